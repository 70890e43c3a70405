// The users' commands (pilote-diag, pilote-sim) speak the user's language:
// English in the source, other languages from the catalogues of the
// program's text domain.
#pragma once

#include <libintl.h>

#include <string>

#define _(text) translated(text)
// A text translated later, where it is used (in a table of constants).
#define N_(text) text

// Sets the locale from the environment and opens the catalogues of
// `text_domain` (the program's name); call it before anything is printed.
void follow_user_language(const char* text_domain);

// The text in the user's language (what _() calls).
__attribute__((format_arg(1))) const char* translated(const char* text);

// The folder of the running program, with its final "/", or the empty text
// when it cannot be read: the commands find their catalogues and data files
// from there, in the build tree as in any install prefix.
std::string program_folder();
