// pilote-diag speaks the user's language: English in the source, other
// languages from the catalogues of the text domain "pilote-diag".
#pragma once

#include <libintl.h>

#define _(text) gettext(text)

// Sets the locale from the environment and opens the catalogues; call it
// before anything is printed.
void follow_user_language();
