"""The package's and pilote-record's texts in the user's language: English
in the source, French from the catalogue, chosen from the locale as
pilote-diag chooses (LANGUAGE first, except in the C locale)."""

import gettext
import os

TEXT_DOMAIN = "pilote-record"

_translation = None


def _asked_languages(environ):
    """The languages the environment asks for messages, in gettext's order;
    none in the C or POSIX locale, whatever LANGUAGE says."""
    locale = next((environ[v] for v in ("LC_ALL", "LC_MESSAGES", "LANG") if environ.get(v)), "")
    if locale in ("C", "POSIX"):
        return []
    listed = environ.get("LANGUAGE", "")
    names = listed.split(":") if listed else [locale]
    return [n for n in names if n and n not in ("C", "POSIX", "C.UTF-8", "C.utf8")]


def _catalogue_folder():
    """Found from where the package is: a build tree puts the catalogues in
    locale/ beside the package's folder, an install in the share/locale of
    its prefix (lib/python3/dist-packages/pilote/ there), whatever the
    prefix; else where gettext looks by default."""
    package = os.path.dirname(os.path.abspath(__file__))
    for place in (os.path.join(package, "..", "locale"),
                  os.path.join(package, "..", "..", "..", "..", "share", "locale")):
        if os.path.isdir(place):
            return os.path.normpath(place)
    return None


def translation(environ=os.environ):
    return gettext.translation(TEXT_DOMAIN, _catalogue_folder(), languages=_asked_languages(environ),
                               fallback=True)


def _(text):
    global _translation
    if _translation is None:
        _translation = translation()
    return _translation.gettext(text)
