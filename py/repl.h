// Helpers of the friendly REPL: does the typed text need another line, and which names
// complete the word before the cursor.
#pragma once

#include <cstddef>
#include "py/obj.h"

// True when the text so far is an unfinished statement (the REPL asks for another line).
bool sk_repl_continue_with_input(const char *input);

// Completes the word at the end of str[0..len): 0 when nothing completes; -1 when several
// names fit and nothing can be added (the candidates have been printed to `print` on lines
// of their own); n > 0 when the n bytes at *compl_str complete the word.
int sk_repl_autocomplete(const char *str, size_t len, const sk_print_t *print, const char **compl_str);

// True when text begins with the word and the word is not followed by an identifier byte.
bool str_startswith_word(const char *text, const char *word);

// Whether `name` exists: as an attribute of obj (looked up without raising, warnings
// silenced), or, with a null obj, as a built-in module.
bool test_qstr(sk_obj_t obj, qstr name);
