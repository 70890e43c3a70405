"""Which language pilote-diag and pilote-record speak for each locale
setting: both choose as gettext does, from LANGUAGE, LC_ALL, LC_MESSAGES and
LANG, and must agree."""

# (locale settings, the language they get, why)
LANGUAGE_CASES = [
    ({"LANG": "C"}, "en", "the C locale"),
    ({"LC_ALL": "C", "LANGUAGE": "fr"}, "en", "gettext ignores LANGUAGE in the C locale"),
    ({"LANG": "fr_FR.UTF-8"}, "fr", "a French desktop's locale"),
    ({"LANG": "fr_FR@euro"}, "fr", "a French locale in ISO-8859-15: the texts stay UTF-8"),
    ({"LANG": "C.UTF-8", "LANGUAGE": "fr"}, "fr", "LANGUAGE in a locale that is not C"),
    ({"LANG": "fr"}, "fr", "a bare language, which is no locale"),
    ({"LANG": "fr_BE.UTF-8"}, "fr", "a French locale that is not generated"),
    ({"LANG": "C.UTF-8", "LC_MESSAGES": "fr_CA.UTF-8"}, "fr", "LC_MESSAGES over LANG"),
    ({"LC_ALL": "C.UTF-8", "LANG": "fr_FR.UTF-8"}, "en", "LC_ALL over LANG"),
    ({"LANG": "de_DE.UTF-8"}, "en", "a language without a catalogue"),
    ({"LANG": "C.UTF-8", "LANGUAGE": "de"}, "en", "LANGUAGE names a language without a catalogue"),
]
