// The compiler: a parse tree to bytecode, one function per scope.
#pragma once

#include "py/parse.h"
#include "py/emitglue.h"

// Compiles a whole parse tree and returns the function of the top-level code,
// bound to a new module context over the current globals. The tree is cleared
// before this returns or raises. Raises the first SyntaxError found; is_repl
// makes module-level expression statements print their value.
sk_obj_t sk_compile(sk_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same, stopping at the raw code: fills cm->context (a new module context
// over the current globals, with the constant tables) and cm->rc.
void sk_compile_to_raw_code(sk_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            sk_compiled_module_t *cm);
