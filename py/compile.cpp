// The compiler: walks the parse tree once per pass and drives the emitter.
//
// Pass 1 (scope) creates every scope and classifies every name; then, for each
// scope in creation order, the stack-size pass, the code-size pass and the emit
// passes run over the same tree and must make exactly the same sequence of
// emitter calls and label allocations: every decision below depends only on
// the tree and on what the scope pass found, never on the pass.
#include "py/compile.h"

#include <cassert>

#include "py/emit.h"
#include "py/scope.h"

// ---------------------------------------------------------------- state

enum assign_kind_t {
    // The value to store is already on the stack; the target's object and index are evaluated
    // after it and then consumed by the store.
    ASSIGN_STORE = 0,
    // First half of an augmented assignment: evaluates object and index, keeps a copy of them on
    // the stack and loads the current value on top.
    ASSIGN_AUG_LOAD = 1,
    // Second half: evaluates nothing again and works on the operands that ASSIGN_AUG_LOAD left
    // behind, so it is only valid for the same target node after that call.
    ASSIGN_AUG_STORE = 2,
};

// Cannot collide with a real label: comp_next_label gives out at most 0x7FFE, and with the for
// mark in bit 15 that becomes 0xFFFE, still below this value.
#define INVALID_LABEL (0xFFFF)
// Labels live in 15 bits: bit 15 of a break label marks a break out of a for loop.
#define MAX_LABEL (0x7FFF)
// The unwind count of BC_UNWIND_JUMP has 7 bits.
#define MAX_EXCEPT_LEVEL (0x7F)
// Call operands hold 8-bit counts; star masks are small integers.
#define MAX_CALL_ARGS (255)
// star_args holds one bit per positional argument and travels as a small integer constant. Starred
// arguments are accepted at positions 0 to 29, so the highest bit ever set is 1 << 29.
#define MAX_STAR_POSITION (30)

// The state of one compilation, kept on the C stack of sk_compile_to_raw_code. The label, loop and
// block fields are restarted by compile_scope for every pass over every scope; the error, the
// scope list and the emitter data last for the whole compilation.
struct compiler_t {
    uint8_t is_repl;
    // Names are recorded in SK_PASS_SCOPE and turned into instructions in the later passes, so the
    // name helpers and the scope-creating nodes test this field.
    uint8_t pass;
    uint8_t have_star;  // a star was seen in the parameter list being processed
    sk_obj_t compile_error;
    // 0 means not known yet. The error may be raised on a leaf or without a node, and then an
    // enclosing caller fills the line in while unwinding.
    size_t compile_error_line;
    // Restarts at 0 for each pass over a scope, so that the n-th allocation names the same place
    // in every pass.
    uint16_t next_label;
    // This counter and the next describe the parameter list whose defaults are being evaluated
    // now; compile_funcdef_lambdef saves and restores both, because a default may itself contain a
    // lambda with defaults.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;  // INVALID_LABEL outside a loop; | SK_EMIT_BREAK_FROM_FOR in a for loop
    uint16_t continue_label;
    // The number of blocks (try, with, finally) open at the current point of the scope. It has to
    // be back at 0 when the scope ends.
    uint16_t cur_except_level;
    // The value of cur_except_level when the innermost loop began. The difference between the two
    // is the number of blocks a break or continue has to leave.
    uint16_t break_continue_except_level;
    // All scopes in creation order, the module first. Scopes are appended while the scope pass is
    // already walking this list.
    scope_t *scope_head;
    scope_t *scope_cur;
    // Null until compile_all has created the emitter, which compile_free relies on when a raise
    // comes earlier.
    emit_t *emit;
    // Shared by all scopes of the module: the table of used names, the constant objects and the
    // children of the scope being compiled.
    sk_emit_common_t emit_common;
};

// Both macros expect a local variable named comp in the calling function.
#define EMIT(fun) (sk_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (sk_emit_bc_##fun(comp->emit, __VA_ARGS__))

typedef void (*compile_function_t)(compiler_t *, sk_parse_node_struct_t *);
// Declared early because nearly every handler below recurses through it.
static void compile_node(compiler_t *comp, sk_parse_node_t pn);

static inline qstr leaf_qstr(sk_parse_node_t pn) { return SK_PARSE_NODE_LEAF_ARG(pn); }
static inline size_t num_nodes(const sk_parse_node_struct_t *pns) { return SK_PARSE_NODE_STRUCT_NUM_NODES(pns); }
static inline unsigned struct_kind(const sk_parse_node_struct_t *pns) { return SK_PARSE_NODE_STRUCT_KIND(pns); }
// Only a cast: the caller must already know that pn is a struct node, from the grammar rule or
// from a kind test.
static inline sk_parse_node_struct_t *as_struct(sk_parse_node_t pn) { return SK_PARSE_NODE_STRUCT(pn); }

// ---------------------------------------------------------------- errors

static void compile_error_set_line(compiler_t *comp, sk_parse_node_t pn) {
    // Only struct nodes know their line; leaves take the line of an enclosing node.
    if (comp->compile_error_line == 0 && SK_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = as_struct(pn)->source_line;
    }
}

// Records the first error; later ones are ignored. Compilation unwinds at the
// next check and no further code is emitted for the scope.
static void compile_syntax_error(compiler_t *comp, sk_parse_node_t pn, sk_rom_error_text_t msg) {
    // The first error is the one nearest its cause. Handlers may go on for a few calls after an
    // error, and whatever they report then must not replace it.
    if (comp->compile_error == SK_NO_OBJ) {
        comp->compile_error = sk_obj_new_exception_msg(&sk_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// Loops over child nodes test this between items, and compile_node returns at once when it is set,
// so the tree walk unwinds without a C++ exception or a long jump.
static inline bool has_error(compiler_t *comp) { return comp->compile_error != SK_NO_OBJ; }

// Labels are plain counters, so every pass must ask for them in the same order and number. When
// they run out the result is 0, a valid label number, so callers can go on until they notice the
// recorded error.
static uint16_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= MAX_LABEL) {
        compile_syntax_error(comp, SK_PARSE_NODE_NULL, SK_ERROR_TEXT("function too big: too many labels"));
        return 0;
    }
    return comp->next_label++;
}

// Opens a block whose handler is at label and keeps the deepest nesting in the scope's
// exc_stack_size. A try inside a with gives levels 1 and 2, so the scope needs two entries. At the
// limit nothing is opened and the level stays as it was.
static void compile_increase_except_level(compiler_t *comp, uint16_t label, int kind) {
    if (comp->cur_except_level >= MAX_EXCEPT_LEVEL) {
        compile_syntax_error(comp, SK_PARSE_NODE_NULL, SK_ERROR_TEXT("too many nested blocks"));
        return;
    }
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Closes the block opened by the matching compile_increase_except_level. The handler code must
// have been emitted before this call, because the closing instruction ends the handler.
static void compile_decrease_except_level(compiler_t *comp) {
    if (comp->cur_except_level == 0) {
        return;  // only after an error in the matching increase
    }
    comp->cur_except_level -= 1;
    EMIT(end_finally);
}

// Creates a scope as a child of the one being compiled. It goes to the tail of the list, so that
// the scope pass in compile_all, which is still walking the list, reaches it after its parent is
// finished.
static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, sk_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

typedef void (*apply_list_fun_t)(compiler_t *comp, sk_parse_node_t pn);
// Many grammar rules collapse a list of one to the item itself. This calls f for each item in
// either form, in source order, and stops after the first error.
static void apply_to_single_or_list(compiler_t *comp, sk_parse_node_t pn, unsigned rule, apply_list_fun_t f) {
    sk_parse_node_t *nodes;
    size_t n = sk_parse_node_extract_list(&pn, rule, &nodes);
    for (size_t i = 0; i < n && !has_error(comp); i++) {
        f(comp, nodes[i]);
    }
}

// Compiles the children in order. On an error the child that failed supplies the line if none is
// known yet; since the innermost call returns first, the nearest statement with a line wins over
// the blocks around it.
static void compile_generic_all_nodes(compiler_t *comp, sk_parse_node_struct_t *pns) {
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (has_error(comp)) {
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

// ---------------------------------------------------------------- names

static id_info_t *scope_add_checked(compiler_t *comp, scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    // A null result means the scope has no room for another name. The error is recorded here, but
    // the caller still has to test the pointer before it touches the entry.
    id_info_t *id = scope_find_or_add_id(scope, qst, kind, added);
    if (id == nullptr) {
        compile_syntax_error(comp, SK_PARSE_NODE_NULL, SK_ERROR_TEXT("too many names in one scope"));
    }
    return id;
}

// In the scope pass a name that is only read is entered as an implicit global. Once the whole
// scope has been seen, compile_all checks whether an enclosing scope binds it; the later passes
// choose the instruction from that final classification.
static void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == SK_PASS_SCOPE) {
        bool added;
        scope_add_checked(comp, comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    } else {
        sk_emit_common_id_op(comp->emit, &sk_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

// A binding of qst in scope: implicit names become assigned globals at module
// and class level and locals elsewhere.
static id_info_t *scope_declare_binding(compiler_t *comp, scope_t *scope, qstr qst) {
    bool added;
    id_info_t *id = scope_add_checked(comp, scope, qst, ID_INFO_KIND_UNDECIDED, &added);
    // A read may come before the binding: in a function with "print(x)" and then "x = 1", the read
    // enters x as GLOBAL_IMPLICIT and the store turns it into LOCAL, so the earlier read refers to
    // the local as well. Names declared global or nonlocal keep their kind.
    if (id != nullptr && (id->kind == ID_INFO_KIND_UNDECIDED || id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT)) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

// Records the binding in the scope pass and emits the store in the others. The value to store is
// on top of the stack.
static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == SK_PASS_SCOPE) {
        scope_declare_binding(comp, comp->scope_cur, qst);
    } else {
        sk_emit_common_id_op(comp->emit, &sk_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

// Deleting a name counts as binding it, so "del x" in a function makes x a local there, just as an
// assignment does.
static void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == SK_PASS_SCOPE) {
        scope_declare_binding(comp, comp->scope_cur, qst);
    } else {
        sk_emit_common_id_op(comp->emit, &sk_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// UNDECIDED means the caller has just entered the name. Any kind other than GLOBAL_EXPLICIT shows
// that the name was a parameter or was read or bound earlier in this scope, and that is an error.
// Repeating the same global declaration is accepted.
static void compile_declare_global(compiler_t *comp, sk_parse_node_t pn, id_info_t *id) {
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own entry, if any, becomes explicit too.
    id_info_t *id_mod = scope_find_global(comp->scope_cur, id->qst);
    if (id_mod != nullptr) {
        id_mod->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, sk_parse_node_t pn, id_info_t *id) {
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        // scope_check_to_close_over works on implicit globals, so the name takes that kind for the
        // search. If the kind is unchanged afterwards, no enclosing scope could supply a variable
        // for it.
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // The declarations only affect how names are classified. They produce no code, so the later
    // passes have nothing to do.
    if (comp->pass != SK_PASS_SCOPE) {
        return;
    }
    bool is_global = struct_kind(pns) == RULE_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    sk_parse_node_t *nodes;
    size_t n = sk_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &nodes);
    for (size_t i = 0; i < n && !has_error(comp); i++) {
        bool added;
        // Entering the name as UNDECIDED lets the two helpers tell a fresh name from one already
        // used in this scope.
        id_info_t *id = scope_add_checked(comp, comp->scope_cur, leaf_qstr(nodes[i]), ID_INFO_KIND_UNDECIDED, &added);
        if (id == nullptr) {
            return;
        }
        if (is_global) {
            compile_declare_global(comp, (sk_parse_node_t)pns, id);
        } else {
            compile_declare_nonlocal(comp, (sk_parse_node_t)pns, id);
        }
    }
}

// ---------------------------------------------------------------- functions, lambdas, classes

// Loads the cells the new scope closes over and makes the function or closure.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    // The defaults are on the stack by now; only their counts are stored here. The numbers are the
    // same in every pass, so writing them again does no harm.
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= SK_SCOPE_FLAG_DEFKWARGS;
    }
    // Module-level names are globals: only function-like and class scopes hand out cells.
    size_t nfree = 0;
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        // The outer loop runs over the parent's table, so the cells are pushed in the order in
        // which scope_compute_slots numbers the child's free variables. If only one of the two
        // loops changed its order, a closure would receive its variables in the wrong slots.
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    // The cell itself, not its contents.
                    EMIT_ARG(load_local, id->qst, id->local_num, SK_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    // In the scope pass the child has just been created and has no names yet, so nfree is 0 and
    // this branch is taken; the real choice is made in the later passes, when the child has been
    // classified.
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else if (nfree > 255) {
        compile_syntax_error(comp, this_scope->pn, SK_ERROR_TEXT("too many variables captured by a closure"));
    } else {
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a def or lambda, evaluated at the definition: its default.
static void compile_funcdef_lambdef_param(compiler_t *comp, sk_parse_node_t pn) {
    int pn_kind = -1;  // a bare name
    if (!SK_PARSE_NODE_IS_ID(pn)) {
        pn_kind = (int)struct_kind(as_struct(pn));
    }
    // The starred parameter has no default of its own, but every default after it belongs to a
    // keyword-only parameter.
    if (pn_kind == RULE_typedargslist_star || pn_kind == RULE_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (pn_kind == RULE_typedargslist_dbl_star || pn_kind == RULE_varargslist_dbl_star) {
        return;
    }
    sk_parse_node_t pn_id = pn;
    sk_parse_node_t pn_equal = SK_PARSE_NODE_NULL;
    if (pn_kind == RULE_typedargslist_name) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[2];  // nodes[1] is the annotation, not evaluated
    } else if (pn_kind == RULE_varargslist_name) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[1];
    }
    if (SK_PARSE_NODE_IS_NULL(pn_equal)) {
        // Only positional parameters are bound by this order. "def f(a=1, b)" is rejected, while
        // "def f(a=1, *, b)" is fine because b must be passed by name.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    // Both counters are 16 bits wide; this stops them before they can wrap.
    if (comp->num_default_params >= 0xFFFE || comp->num_dict_params >= 0xFFFE) {
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("too many arguments"));
        return;
    }
    if (comp->have_star) {
        // Keyword-only defaults go into a dict built on the stack; the positional
        // defaults seen so far are packed first, below it.
        comp->num_dict_params += 1;
        // For "def f(a=1, *, b=2)" the stack grows as follows: 1, then the tuple (1,), then an
        // empty map, then 2 and 'b', which store_map moves into the map. The tuple and the map are
        // what the function is made from.
        if (comp->num_dict_params == 1) {
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, SK_EMIT_BUILD_TUPLE);
            } else {
                // There are no positional defaults, so a null takes the tuple's place under the
                // map.
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, SK_EMIT_BUILD_MAP);
        }
        // The value goes first and the key on top, the order store_map takes, as in
        // compile_dictorsetmaker_item.
        compile_node(comp, pn_equal);
        EMIT_ARG(load_const_str, leaf_qstr(pn_id));
        EMIT(store_map);
    } else {
        // Positional defaults stay on the stack one by one. They are packed into a tuple at the
        // first keyword-only default or, if there is none, at the end of the list.
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

// Evaluates the defaults in the scope that contains the definition and then makes the function
// object of scope. The parameters themselves are declared later, when compile_scope reaches the
// new scope.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, sk_parse_node_t pn_params, unsigned pn_list_kind) {
    // A default can hold a lambda, which comes back here: keep the outer counts.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    if (!has_error(comp)) {
        // Keyword-only defaults have already packed the tuple. Without them it is packed here with
        // a null beside it: "def f(a=1, b=2)" leaves (1, 2) and null. With no defaults at all
        // nothing is pushed, and the two counts passed on say so.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT_ARG(build, comp->num_default_params, SK_EMIT_BUILD_TUPLE);
            EMIT(load_null);  // no keyword-only defaults
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    // Restored after an error too, so the outer list goes on with its own counts.
    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// funcdef: nodes name, params, return annotation, body, scope slot.
static qstr compile_funcdef_helper(compiler_t *comp, sk_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope is created once and kept in a spare slot of the tree node. The later passes visit
    // the same node and find the scope there instead of making another.
    if (comp->pass == SK_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (sk_parse_node_t)pns, emit_options);
        pns->nodes[4] = (sk_parse_node_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], RULE_typedargslist);
    return fscope->simple_name;
}

static void compile_trailer_paren_helper(compiler_t *comp, sk_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);

// classdef: nodes name, bases, body, scope slot.
static qstr compile_classdef_helper(compiler_t *comp, sk_parse_node_struct_t *pns, uint16_t emit_options) {
    // As for a function: the scope is made in the scope pass and found in the node by the others.
    if (comp->pass == SK_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (sk_parse_node_t)pns, emit_options);
        pns->nodes[3] = (sk_parse_node_t)s;
    }
    // A class statement becomes the call build_class(body function, name, bases..., keywords...),
    // so the callable has to be pushed before the function and the name.
    EMIT(load_build_class);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    // "class C():" leaves an empty classdef_2 node: no arguments.
    sk_parse_node_t parents = pns->nodes[1];
    if (SK_PARSE_NODE_IS_STRUCT_KIND(parents, RULE_classdef_2)) {
        parents = SK_PARSE_NODE_NULL;
    }
    // The body function and the name are already pushed and count as two positional arguments. The
    // helper adds the bases and keywords to them and emits the call.
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, sk_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    // The name is bound only after the function object exists, so a default that mentions the
    // function's own name sees the earlier binding.
    compile_store_id(comp, fname);
}

static void compile_classdef(compiler_t *comp, sk_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

static void compile_lambdef(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // lambdef: nodes params, body, scope slot.
    if (comp->pass == SK_PASS_SCOPE) {
        // A lambda inherits the emit options of the scope it is written in, as an undecorated def
        // or class does.
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, (sk_parse_node_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (sk_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns->nodes[2];
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], RULE_varargslist);
}

// "@skerrow.<name>" decorators act at compile time; true if this was one.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, sk_parse_node_t *name_nodes,
                                       uint16_t *emit_options) {
    // Any decorator whose first name is skerrow is handled here and leaves nothing on the stack,
    // an invalid one included: that records an error and still returns true.
    if (leaf_qstr(name_nodes[0]) != SK_QSTR_skerrow) {
        return false;
    }
    if (name_len == 2 && leaf_qstr(name_nodes[1]) == SK_QSTR_bytecode) {
        *emit_options = SK_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, name_nodes[0], SK_ERROR_TEXT("invalid skerrow decorator"));
    }
    return true;
}

// Decorator expressions are evaluated from top to bottom and stay on the stack below the function
// or class. For "@a" over "@b" over "def f" the stack is a, b, f; the first call gives b(f), the
// second a(b(f)), and the result is stored as f.
static void compile_decorated(compiler_t *comp, sk_parse_node_struct_t *pns) {
    sk_parse_node_t *nodes;
    size_t n = sk_parse_node_extract_list(&pns->nodes[0], RULE_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;

    size_t num_built_in_decorators = 0;
    for (size_t i = 0; i < n && !has_error(comp); i++) {
        // decorator: nodes dotted name, call arguments (or none).
        sk_parse_node_struct_t *pns_decorator = as_struct(nodes[i]);
        sk_parse_node_t *name_nodes;
        size_t name_len = sk_parse_node_extract_list(&pns_decorator->nodes[0], RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            // Compile-time decorators push nothing, so they must not be counted among the calls
            // made at the end.
            num_built_in_decorators += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            // A dotted decorator such as "@x.y" is loaded as the name x followed by one attribute
            // load per further part.
            EMIT_ARG(attr, leaf_qstr(name_nodes[j]), SK_EMIT_ATTR_LOAD);
        }
        if (!SK_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }
    if (has_error(comp)) {
        return;
    }

    sk_parse_node_struct_t *pns_body = as_struct(pns->nodes[1]);
    qstr body_name;
    if (struct_kind(pns_body) == RULE_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (struct_kind(pns_body) == RULE_async_funcdef) {
        sk_parse_node_struct_t *pns0 = as_struct(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        // Setting the flags after the helper is early enough: the helper only creates the scope,
        // and the body is walked later, when the scope's own turn comes.
        fscope->scope_flags |= SK_SCOPE_FLAG_GENERATOR | SK_SCOPE_FLAG_ASYNC;
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }

    // Innermost decorator first: each call takes the result of the previous one.
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// ---------------------------------------------------------------- assignment targets

static void c_assign(compiler_t *comp, sk_parse_node_t pn, assign_kind_t kind);
static void compile_trailer_paren_helper(compiler_t *comp, sk_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);

// The trailers before the stored or deleted one, as in an expression: `.name(...)`
// calls through a (method, self) pair, so `a.f().x = v` allocates no bound method.
static void compile_leading_trailers(compiler_t *comp, sk_parse_node_t *trailers, size_t n) {
    // n leaves out the trailer that is stored to or deleted. In "a.f().x = v" the trailers are .f,
    // () and .x, so n is 2: .f and () become one method call and .x is left to the caller.
    for (size_t i = 0; i < n && !has_error(comp); i++) {
        if (i + 1 < n && SK_PARSE_NODE_IS_STRUCT_KIND(trailers[i], RULE_trailer_period) &&
            SK_PARSE_NODE_IS_STRUCT_KIND(trailers[i + 1], RULE_trailer_paren)) {
            EMIT_ARG(load_method, leaf_qstr(as_struct(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
            // The call trailer was consumed together with the name before it.
            i += 1;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// obj.attr or obj[index] as a target: the object and every trailer but the last
// are evaluated, then the last trailer is stored (or, for augmented assignment,
// loaded first with the object and index kept for the store).
static void c_assign_atom_expr(compiler_t *comp, sk_parse_node_struct_t *pns, assign_kind_t kind) {
    // For the second half of an augmented assignment the object is already on the stack;
    // evaluating it again would repeat its side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (SK_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
        sk_parse_node_struct_t *pns1 = as_struct(pns->nodes[1]);
        if (struct_kind(pns1) == RULE_atom_expr_trailers) {
            size_t n1 = num_nodes(pns1);
            if (kind != ASSIGN_AUG_STORE) {
                compile_leading_trailers(comp, pns1->nodes, n1 - 1);
            }
            // From here on pns1 is the last trailer, whether the node held a single trailer or a
            // list of them.
            pns1 = as_struct(pns1->nodes[n1 - 1]);
        }
        if (struct_kind(pns1) == RULE_trailer_bracket) {
            if (kind == ASSIGN_AUG_STORE) {
                // The stack is object, index, result. Moving the result below the other two gives
                // result, object, index, the order the plain store uses.
                EMIT(rot_three);
                EMIT_ARG(subscr, SK_EMIT_SUBSCR_STORE);
            } else {
                // For a plain store the value lies deepest, then the object, and now the index.
                compile_node(comp, pns1->nodes[0]);
                if (kind == ASSIGN_AUG_LOAD) {
                    // Copies object and index, so that the load consumes the copies and the
                    // originals remain for ASSIGN_AUG_STORE.
                    EMIT(dup_top_two);
                    EMIT_ARG(subscr, SK_EMIT_SUBSCR_LOAD);
                } else {
                    EMIT_ARG(subscr, SK_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (struct_kind(pns1) == RULE_trailer_period) {
            qstr attr = leaf_qstr(pns1->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // One copy of the object is consumed by the load and the other stays below the
                // loaded value for the store.
                EMIT(dup_top);
                EMIT_ARG(attr, attr, SK_EMIT_ATTR_LOAD);
            } else {
                if (kind == ASSIGN_AUG_STORE) {
                    // Turns object, result into result, object, as in a plain attribute store.
                    EMIT(rot_two);
                }
                EMIT_ARG(attr, attr, SK_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    // Reached when the last trailer is a call, as in "f() = 1", or when there is no trailer at
    // all.
    compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("can't assign to expression"));
}

// Unpacks TOS into n targets, one of which may be starred.
static void c_assign_tuple(compiler_t *comp, size_t n, sk_parse_node_t *nodes) {
    // The largest size_t means no starred target. The scan runs before anything is emitted,
    // because the choice of unpack instruction depends on it.
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < n; i++) {
        if (SK_PARSE_NODE_IS_STRUCT_KIND(nodes[i], RULE_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(comp, nodes[i], SK_ERROR_TEXT("multiple starred expressions in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == (size_t)-1) {
        if (n > 0xFFFF) {
            compile_syntax_error(comp, nodes[0], SK_ERROR_TEXT("too many items to unpack"));
            return;
        }
        EMIT_ARG(unpack_sequence, n);
    } else {
        // For "a, *b, c, d" star_index is 1 and n_right is 2: one item is taken from the front,
        // two from the back, and the starred target receives a list of the rest. Each count is
        // limited to 255.
        size_t n_right = n - star_index - 1;
        if (star_index > 255 || n_right > 255) {
            compile_syntax_error(comp, nodes[star_index], SK_ERROR_TEXT("too many items to unpack"));
            return;
        }
        EMIT_ARG(unpack_ex, star_index, n_right);
    }
    // The targets are stored from left to right, so the unpack instruction has to leave the first
    // item on top of the stack. A starred target is stored through the node inside its star.
    for (size_t i = 0; i < n && !has_error(comp); i++) {
        if (i == star_index) {
            c_assign(comp, as_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

static bool has_comp_for(const sk_parse_node_struct_t *pns) {
    // A list of two ordinary items has two nodes as well, so the kind of the second node decides.
    return num_nodes(pns) == 2 && SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], RULE_comp_for);
}

static void c_assign(compiler_t *comp, sk_parse_node_t pn, assign_kind_t kind) {
    // Targets can nest, as in "((a, b), c) = v", and each level recurses. The check raises before
    // the C stack is exhausted.
    sk_cstack_check();
    if (SK_PARSE_NODE_IS_ID(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (!SK_PARSE_NODE_IS_STRUCT(pn)) {
        goto cannot_assign;
    }
    {
        sk_parse_node_struct_t *pns = as_struct(pn);
        switch (struct_kind(pns)) {
            case RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;

            case RULE_testlist_star_expr:
            case RULE_exprlist:
                // A tuple can only be a plain target: "a, b += 1" has no single value to load and
                // store back.
                if (kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                c_assign_tuple(comp, num_nodes(pns), pns->nodes);
                return;

            case RULE_atom_paren:
            case RULE_atom_bracket: {
                // (a, b) and [a, b]: the parser keeps a testlist_comp of all the items;
                // [a] keeps the item itself; () and [] are empty.
                if (kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                sk_parse_node_t inner = pns->nodes[0];
                if (SK_PARSE_NODE_IS_NULL(inner)) {
                    // An empty target still emits an unpack of 0 items, so the value is consumed
                    // and its length is tested at run time.
                    c_assign_tuple(comp, 0, nullptr);
                } else if (SK_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_testlist_comp)) {
                    sk_parse_node_struct_t *pns2 = as_struct(inner);
                    if (has_comp_for(pns2)) {
                        goto cannot_assign;
                    }
                    c_assign_tuple(comp, num_nodes(pns2), pns2->nodes);
                } else if (struct_kind(pns) == RULE_atom_bracket) {
                    // The item sits directly in the bracket node, so the node array of the bracket
                    // itself serves as a list of one target.
                    c_assign_tuple(comp, 1, pns->nodes);
                } else {
                    goto cannot_assign;
                }
                return;
            }

            default:
                break;
        }
    }
cannot_assign:
    compile_syntax_error(comp, pn, SK_ERROR_TEXT("can't assign to expression"));
}

static void compile_namedexpr_helper(compiler_t *comp, sk_parse_node_t pn_name, sk_parse_node_t pn_expr) {
    if (!SK_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, SK_ERROR_TEXT("can't assign to expression"));
        return;
    }
    // The value is duplicated after evaluation: one copy is consumed by the store at the end, the
    // other is the result of the whole expression.
    compile_node(comp, pn_expr);
    EMIT(dup_top);
    qstr target = leaf_qstr(pn_name);

    // Inside a comprehension the name belongs to the enclosing scope.
    if (comp->pass == SK_PASS_SCOPE && SCOPE_IS_COMP_LIKE(comp->scope_cur->kind)) {
        scope_t *parent = comp->scope_cur->parent;
        // The name is bound in the parent first. Only when the parent has an entry can the
        // comprehension's own entry be declared global or nonlocal against it.
        id_info_t *id_parent = scope_declare_binding(comp, parent, target);
        if (id_parent == nullptr) {
            return;
        }
        bool added;
        // If the enclosing function says "global y", the comprehension must store to the same
        // global and not look for a variable in the function.
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            id_info_t *id = scope_add_checked(comp, comp->scope_cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT, &added);
            if (id != nullptr && id->kind != ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
            }
        } else {
            id_info_t *id = scope_add_checked(comp, comp->scope_cur, target, ID_INFO_KIND_UNDECIDED, &added);
            if (id == nullptr) {
                return;
            }
            // Only the module scope has no parent. Its names are globals, so the comprehension
            // declares the target global; otherwise it becomes nonlocal. In a function, "[y :=
            // g(x) for x in s]" makes y a local of the function that the comprehension reaches as
            // a free variable.
            bool parent_is_module = parent->parent == nullptr;
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Read before this point in the comprehension: classify it afresh.
                id->kind = ID_INFO_KIND_UNDECIDED;
            }
            if (parent_is_module) {
                // An iteration variable has already been entered as a local of the comprehension,
                // so assigning to it with ":=" is reported by this helper, or by the nonlocal one,
                // as a redefinition.
                compile_declare_global(comp, pn_name, id);
            } else {
                compile_declare_nonlocal(comp, pn_name, id);
            }
        }
    }
    // In the scope pass this leaves the kind alone, since the name has just been declared global
    // or nonlocal; in the later passes it emits the store.
    compile_store_id(comp, target);
}

static void compile_namedexpr_test(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// ---------------------------------------------------------------- simple statements

static void compile_generic_tuple(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // Used for tuple displays, for the right side of "x = a, b" and for subscripts such as "a[1,
    // 2]", whose index is a tuple.
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    EMIT_ARG(build, n, SK_EMIT_BUILD_TUPLE);
}

static void compile_expr_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    sk_parse_node_t pn_rhs = pns->nodes[1];
    if (SK_PARSE_NODE_IS_NULL(pn_rhs)) {
        // Only statements at module level are shown; an expression statement inside a function or
        // class body follows the ordinary path even in the REPL.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // The REPL shows the value of an expression statement.
            compile_load_id(comp, SK_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            // The call leaves its return value, which is not wanted.
            EMIT(pop_top);
        } else if ((SK_PARSE_NODE_IS_LEAF(pns->nodes[0]) && !SK_PARSE_NODE_IS_ID(pns->nodes[0])) ||
                   SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_const_object)) {
            // a lonely constant: nothing to do
        } else {
            compile_node(comp, pns->nodes[0]);
            // An expression leaves exactly one value, so it is dropped to keep the stack level
            // across statements.
            EMIT(pop_top);
        }
        return;
    }

    if (SK_PARSE_NODE_IS_STRUCT(pn_rhs)) {
        sk_parse_node_struct_t *pns1 = as_struct(pn_rhs);
        unsigned kind = struct_kind(pns1);
        if (kind == RULE_annassign) {
            // annassign: nodes annotation (never evaluated), value or none.
            if (SK_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
                // "x: T" declares x local in a function and does nothing else.
                if (comp->pass == SK_PASS_SCOPE && comp->scope_cur->kind == SCOPE_FUNCTION &&
                    SK_PARSE_NODE_IS_ID(pns->nodes[0])) {
                    scope_declare_binding(comp, comp->scope_cur, leaf_qstr(pns->nodes[0]));
                }
                return;
            }
            // With a value, "x: T = v" goes on as the plain assignment "x = v".
            pn_rhs = pns1->nodes[1];
        } else if (kind == RULE_expr_stmt_augassign) {
            // expr_stmt_augassign: nodes operator token, value.
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            sk_token_kind_t tok = (sk_token_kind_t)SK_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            // The in-place operator tokens and the in-place operators are listed in the same
            // order, so the distance from the first token picks the operator: "|=" has distance 0
            // and gives SK_BINARY_OP_INPLACE_OR.
            EMIT_ARG(binary_op, (sk_binary_op_t)(SK_BINARY_OP_INPLACE_OR + (tok - SK_TOKEN_DEL_PIPE_EQUAL)));
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        } else if (kind == RULE_expr_stmt_assign_list) {
            // a = b = ... = v: the value is the last node; stores go left to right.
            size_t rhs = num_nodes(pns1) - 1;
            // For "a = b = 3" the list node holds b and 3, so rhs is 1. The 3 is pushed and
            // duplicated, a takes the copy, and b, as the last target, takes the original, leaving
            // the stack level.
            compile_node(comp, pns1->nodes[rhs]);
            if (rhs > 0) {
                EMIT(dup_top);
            }
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs && !has_error(comp); i++) {
                // Every target but the last needs its own copy of the value.
                if (i + 1 < rhs) {
                    EMIT(dup_top);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }

    // a, b = c, d: swap on the stack instead of building a tuple.
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, RULE_testlist_star_expr) &&
        SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_testlist_star_expr)) {
        sk_parse_node_struct_t *pns0 = as_struct(pns->nodes[0]);
        sk_parse_node_struct_t *pns1 = as_struct(pn_rhs);
        // The short form needs exactly two items on each side and no star, because a starred item
        // can stand for any number of values.
        if (num_nodes(pns0) == 2 && num_nodes(pns1) == 2 && !SK_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[0], RULE_star_expr) &&
            !SK_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[1], RULE_star_expr) &&
            !SK_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[0], RULE_star_expr) &&
            !SK_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[1], RULE_star_expr)) {
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            // After c and d are pushed, d is on top. The swap brings c up, so that a is stored
            // first, as in the tuple form. Both values are read before either store, which makes
            // "a, b = b, a" work.
            EMIT(rot_two);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

static void c_del_stmt(compiler_t *comp, sk_parse_node_t pn) {
    sk_cstack_check();
    if (SK_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_expr_normal)) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        if (SK_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
            // The object and all trailers but the last are evaluated as in an assignment; only the
            // last trailer is deleted.
            compile_node(comp, pns->nodes[0]);
            sk_parse_node_struct_t *pns1 = as_struct(pns->nodes[1]);
            if (struct_kind(pns1) == RULE_atom_expr_trailers) {
                size_t n = num_nodes(pns1);
                compile_leading_trailers(comp, pns1->nodes, n - 1);
                pns1 = as_struct(pns1->nodes[n - 1]);
            }
            if (struct_kind(pns1) == RULE_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                EMIT_ARG(subscr, SK_EMIT_SUBSCR_DELETE);
                return;
            }
            if (struct_kind(pns1) == RULE_trailer_period) {
                EMIT_ARG(attr, leaf_qstr(pns1->nodes[0]), SK_EMIT_ATTR_DELETE);
                return;
            }
        }
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) || SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_bracket)) {
        sk_parse_node_t inner = as_struct(pn)->nodes[0];
        if (SK_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_testlist_comp)) {
            sk_parse_node_struct_t *pns2 = as_struct(inner);
            // "del (a, b)" deletes each item in turn, but a comprehension has no targets, so it
            // goes on to the error at the end.
            if (!has_comp_for(pns2)) {
                for (size_t i = 0; i < num_nodes(pns2) && !has_error(comp); i++) {
                    c_del_stmt(comp, pns2->nodes[i]);
                }
                return;
            }
        } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_bracket) && !SK_PARSE_NODE_IS_NULL(inner)) {
            // "del [a]" keeps its only item directly in the bracket node.
            c_del_stmt(comp, inner);
            return;
        }
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_exprlist) ||
               SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_star_expr)) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        for (size_t i = 0; i < num_nodes(pns) && !has_error(comp); i++) {
            c_del_stmt(comp, pns->nodes[i]);
        }
        return;
    }
    compile_syntax_error(comp, pn, SK_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], RULE_exprlist, c_del_stmt);
}

// Emits nothing. The function exists because every compiled rule needs an entry in the dispatch
// table.
static void compile_pass_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {}

static void compile_break_cont_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    bool is_break = struct_kind(pns) == RULE_break_stmt;
    uint16_t label = is_break ? comp->break_label : comp->continue_label;
    // compile_scope starts each scope with both labels invalid, so a function defined inside a
    // loop cannot break out of that loop.
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (sk_parse_node_t)pns,
                             is_break ? SK_ERROR_TEXT("'break' outside loop") : SK_ERROR_TEXT("'continue' not properly in loop"));
        return;
    }
    // The second operand is the number of blocks to leave on the way. If the loop started at level
    // 1 and the statement stands in two nested try blocks at level 3, it is 2, and their finally
    // parts run before the jump. MAX_EXCEPT_LEVEL keeps the number within the operand.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

// Class bodies, modules and comprehensions are excluded, so return, yield and await are errors
// there. Generator expressions emit their own yield without asking this function.
static bool scope_is_function_or_lambda(const scope_t *s) { return s->kind == SCOPE_FUNCTION || s->kind == SCOPE_LAMBDA; }

static void compile_return_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    if (!scope_is_function_or_lambda(comp->scope_cur)) {
        compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (SK_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

static void compile_yield_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // As a statement the yield's result, the value sent in, is not used.
    EMIT(pop_top);
}

static void compile_raise_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    if (SK_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // The operand is the number of values on the stack: 0 for a bare raise, 1 for an
        // exception, 2 for an exception with its cause.
        EMIT_ARG(raise_varargs, 0);
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_raise_stmt_arg)) {
        // raise x from y
        sk_parse_node_struct_t *pns1 = as_struct(pns->nodes[0]);
        compile_node(comp, pns1->nodes[0]);
        compile_node(comp, pns1->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Imports the module named by pn (a name, a dotted name, either with "as", or
// nothing for "from . import x") and sets *q_base to the name to bind: the
// first component, or the "as" name, in which case the module of the last
// component is left on the stack.
static void do_import_name(compiler_t *comp, sk_parse_node_t pn, qstr *q_base) {
    // The caller has pushed the import level and the fromlist, in that order, and the import
    // instruction takes both. Without "as" and without a fromlist the import gives the first
    // package, which is also the name to bind.
    bool is_as = false;
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dotted_as_name)) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        *q_base = leaf_qstr(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        *q_base = SK_QSTR_;
        EMIT_ARG(import, SK_QSTR_, SK_EMIT_IMPORT_NAME);
        return;
    }
    if (SK_PARSE_NODE_IS_ID(pn)) {
        if (!is_as) {
            *q_base = leaf_qstr(pn);
        }
        EMIT_ARG(import, leaf_qstr(pn), SK_EMIT_IMPORT_NAME);
        return;
    }
    // a.b.c: import the full dotted name, interned from its parts.
    sk_parse_node_struct_t *pns = as_struct(pn);
    size_t n = num_nodes(pns);
    if (!is_as) {
        *q_base = leaf_qstr(pns->nodes[0]);
    }
    // The n - 1 dots plus the parts: for "a.b.c" this is 2 + 3 = 5 bytes.
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(leaf_qstr(pns->nodes[i]));
    }
    if (len > QSTR_MAX_LEN) {
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("module name too long"));
        return;
    }
    qstr q_full = SK_QSTR_;
    if (comp->pass != SK_PASS_SCOPE) {  // the scope pass emits nothing: no need to intern
        char *q_ptr = (char *)sk_local_alloc(len);
        char *dest = q_ptr;
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                *dest++ = '.';
            }
            size_t part_len;
            const uint8_t *part = qstr_data(leaf_qstr(pns->nodes[i]), &part_len);
            memcpy(dest, part, part_len);
            dest += part_len;
        }
        q_full = qstr_from_strn(q_ptr, len);
        sk_local_free(q_ptr);
    }
    EMIT_ARG(import, q_full, SK_EMIT_IMPORT_NAME);
    // With no fromlist the import returns the package a, even for "import a.b.c as d". Loading the
    // attributes b and c in turn reaches the module that d should name.
    if (is_as) {
        for (size_t i = 1; i < n; i++) {
            EMIT_ARG(attr, leaf_qstr(pns->nodes[i]), SK_EMIT_ATTR_LOAD);
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, sk_parse_node_t pn) {
    EMIT_ARG(load_const_small_int, 0);  // level 0: absolute
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);  // no fromlist
    qstr q_base = SK_QSTR_;
    do_import_name(comp, pn, &q_base);
    // For "import a.b" this binds a, the first component; for "import a.b as m" it binds m.
    compile_store_id(comp, q_base);
}

static void compile_import_name(compiler_t *comp, sk_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], RULE_dotted_as_names, compile_dotted_as_name);
}

static void compile_import_from(compiler_t *comp, sk_parse_node_struct_t *pns) {
    sk_parse_node_t pn_import_source = pns->nodes[0];

    // Leading dots give the level of a relative import ("..." counts three).
    size_t import_level = 0;
    sk_parse_node_t pn_rel = SK_PARSE_NODE_NULL;
    // The source takes three forms: dots only, dots followed by a name, or a plain name. After
    // these branches pn_rel holds the dots, if any, and pn_import_source the name, or null for
    // dots only.
    if (SK_PARSE_NODE_IS_TOKEN(pn_import_source) ||
        SK_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, RULE_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_import_source;  // "from .. import x"
        pn_import_source = SK_PARSE_NODE_NULL;
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, RULE_import_from_2b)) {
        sk_parse_node_struct_t *pns_2b = as_struct(pn_import_source);  // "from .a import x"
        pn_rel = pns_2b->nodes[0];
        pn_import_source = pns_2b->nodes[1];
    }
    if (!SK_PARSE_NODE_IS_NULL(pn_rel)) {
        sk_parse_node_t *nodes;
        size_t n = sk_parse_node_extract_list(&pn_rel, RULE_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; i++) {
            // The lexer joins three dots into one ellipsis token, so "from ....a import x" arrives
            // as an ellipsis and a period and gives level 4.
            import_level += SK_PARSE_NODE_IS_TOKEN_KIND(nodes[i], SK_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    if (SK_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], SK_TOKEN_OP_STAR)) {
        // Names brought in by a star import are unknown at compile time, so they cannot be given
        // local slots in a function.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, (sk_int_t)import_level);
        EMIT_ARG(load_const_str, SK_QSTR__star_);
        EMIT_ARG(build, 1, SK_EMIT_BUILD_TUPLE);
        qstr dummy;
        do_import_name(comp, pn_import_source, &dummy);
        // The star import takes the module off the stack itself, so no pop follows, unlike in the
        // named form below.
        EMIT_ARG(import, SK_QSTR_NULL, SK_EMIT_IMPORT_STAR);
        return;
    }

    // The level goes first and the tuple of requested names second, as do_import_name expects. A
    // fromlist that is not None makes the import return the last module of a dotted name instead
    // of the first.
    EMIT_ARG(load_const_small_int, (sk_int_t)import_level);
    sk_parse_node_t *pn_nodes;
    size_t n = sk_parse_node_extract_list(&pns->nodes[1], RULE_import_as_names, &pn_nodes);
    // import_as_name: nodes name, "as" name or none.
    for (size_t i = 0; i < n; i++) {
        // The fromlist holds the names as they are in the module; the "as" names matter only for
        // the stores below.
        EMIT_ARG(load_const_str, leaf_qstr(as_struct(pn_nodes[i])->nodes[0]));
    }
    EMIT_ARG(build, n, SK_EMIT_BUILD_TUPLE);
    qstr dummy;
    do_import_name(comp, pn_import_source, &dummy);
    for (size_t i = 0; i < n; i++) {
        sk_parse_node_struct_t *pns3 = as_struct(pn_nodes[i]);
        qstr id2 = leaf_qstr(pns3->nodes[0]);
        // Each such import pushes the attribute and keeps the module under it, so the module
        // serves all names and is dropped once at the end.
        EMIT_ARG(import, id2, SK_EMIT_IMPORT_FROM);
        compile_store_id(comp, SK_PARSE_NODE_IS_NULL(pns3->nodes[1]) ? id2 : leaf_qstr(pns3->nodes[1]));
    }
    EMIT(pop_top);
}

static void c_if_cond(compiler_t *comp, sk_parse_node_t pn, bool jump_if, uint16_t label);

static void compile_assert_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // At a nonzero optimisation level nothing is emitted, so neither the condition nor the message
    // is evaluated.
    if (SK_STATE_VM(sk_optimise_value) != 0) {
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, SK_QSTR_AssertionError, SK_EMIT_IDOP_GLOBAL_GLOBAL);
    // With a message AssertionError is called to make an instance; without one the class itself is
    // raised.
    if (!SK_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---------------------------------------------------------------- conditions and loops

// Jumps to label when pn is true (jump_if) or false; and/or/not become
// short-circuit jumps, constant conditions become a plain jump or nothing.
static void c_if_cond(compiler_t *comp, sk_parse_node_t pn, bool jump_if, uint16_t label) {
    // Nested and/or/not conditions recurse here without passing through compile_node, so the stack
    // depth is checked separately.
    sk_cstack_check();
    if (sk_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (sk_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (SK_PARSE_NODE_IS_STRUCT(pn)) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        size_t n = num_nodes(pns);
        unsigned kind = struct_kind(pns);
        if (kind == RULE_or_test || kind == RULE_and_test) {
            // "a or b" jumps on the first true operand; "a and b" on the first false one.
            bool any_jumps = (kind == RULE_or_test) == jump_if;
            // In this case any single operand can decide for label, so each jumps there directly.
            // With "while a or b" the loop jumps back as soon as one operand is true.
            if (any_jumps) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here a single operand can only rule the jump out. For "if a or b" with a jump to
                // L when false: a, if true, jumps to label2 just after the test; b, if false,
                // jumps to L. Only when both are false is L reached.
                uint16_t label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, label2);
            }
            return;
        }
        if (kind == RULE_not_test_2) {
            // The sense of the jump is reversed instead of computing the negated value.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

static void compile_if_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // if_stmt: nodes condition, body, elif list, else.
    uint16_t l_end = comp_next_label(comp);
    sk_parse_node_t *pn_elif;
    size_t n_elif = sk_parse_node_extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &pn_elif);
    bool have_else = !SK_PARSE_NODE_IS_NULL(pns->nodes[3]);

    // A body under a constant false condition is skipped in every pass, the scope pass included,
    // so it adds neither names nor child scopes.
    if (!sk_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (sk_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(label_assign, l_end);
            return;  // nothing after "if True" can run
        }
        // The jump over the rest is needed only when an elif or else part follows; otherwise the
        // body runs straight on to l_end.
        if (n_elif > 0 || have_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }

    for (size_t i = 0; i < n_elif && !has_error(comp); i++) {
        // if_stmt_elif: nodes condition, body.
        sk_parse_node_struct_t *pns_elif = as_struct(pn_elif[i]);
        // The test uses the tree alone, so all passes skip the same clause and allocate the same
        // labels.
        if (sk_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        // Nothing after an "elif True" can be reached, so the remaining clauses and the else part
        // are left out.
        if (sk_parse_node_is_const_true(pns_elif->nodes[0])) {
            EMIT_ARG(label_assign, l_end);
            return;
        }
        if (i + 1 < n_elif || have_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }

    // Without an else part the node is null and compile_node does nothing.
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_end);
}

// Loops keep their break and continue labels and the handler depth at their start.
struct loop_labels_t {
    // The first three fields are the enclosing loop's values, put back by
    // end_break_continue_block. The last two are this loop's own labels.
    uint16_t old_break_label;
    uint16_t old_continue_label;
    uint16_t old_break_continue_except_level;
    // Kept without the for mark: compile_for_stmt sets the mark only in comp->break_label, and the
    // label itself is placed under this plain number.
    uint16_t break_label;
    uint16_t continue_label;
};

// Opens a loop: saves the outer loop's state, allocates the two labels and notes how many blocks
// are open, so that a break counts only blocks opened inside this loop.
static loop_labels_t start_break_continue_block(compiler_t *comp) {
    loop_labels_t l;
    l.old_break_label = comp->break_label;
    l.old_continue_label = comp->continue_label;
    l.old_break_continue_except_level = comp->break_continue_except_level;
    l.break_label = comp_next_label(comp);
    l.continue_label = comp_next_label(comp);
    comp->break_label = l.break_label;
    comp->continue_label = l.continue_label;
    comp->break_continue_except_level = comp->cur_except_level;
    return l;
}

// Must run before the else part of a loop is compiled, because a break there leaves the enclosing
// loop.
static void end_break_continue_block(compiler_t *comp, const loop_labels_t &l) {
    comp->break_label = l.old_break_label;
    comp->continue_label = l.old_continue_label;
    comp->break_continue_except_level = l.old_break_continue_except_level;
}

static void compile_while_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // while_stmt: nodes condition, body, else.
    loop_labels_t l = start_break_continue_block(comp);
    // With "while False" the body and the test are skipped, and only the else part remains.
    if (!sk_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t top_label = comp_next_label(comp);
        if (!sk_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, l.continue_label);  // the test sits at the bottom
        }
        // The body comes first and the test last, so each further round costs one conditional
        // jump. Continue goes to the test. For "while True" the test at the bottom turns into a
        // plain jump.
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, l.continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    end_break_continue_block(comp, l);
    compile_node(comp, pns->nodes[2]);  // break/continue there belong to an outer loop
    // Placed after the else part, so that break skips it, while a test that fails runs into it.
    EMIT_ARG(label_assign, l.break_label);
}

// for name in range(start, end, step) without an iterator: the counter stays on
// the stack (with the end below it unless the end is a literal).
static void compile_for_stmt_optimised_range(compiler_t *comp, sk_parse_node_t pn_var, sk_parse_node_t pn_start,
                                             sk_parse_node_t pn_end, sk_parse_node_t pn_step, sk_parse_node_t pn_body,
                                             sk_parse_node_t pn_else) {
    loop_labels_t l = start_break_continue_block(comp);
    uint16_t top_label = comp_next_label(comp);
    uint16_t entry_label = comp_next_label(comp);

    // A literal end can be loaded again for each test. Any other expression is evaluated once,
    // before the loop, and kept, so that later changes to its variables do not affect the loop.
    bool end_on_stack = !SK_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first test happens before the body, so an empty range runs no round and leaves the loop
    // variable untouched.
    EMIT_ARG(jump, entry_label);

    EMIT_ARG(label_assign, top_label);
    // The variable gets a copy of the counter. Assigning to the variable in the body therefore
    // does not change how many rounds follow.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    EMIT_ARG(label_assign, l.continue_label);
    // Continue lands here, so the counter advances on that path too.
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, SK_BINARY_OP_INPLACE_ADD);

    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        // From end, counter this makes end, counter, counter, end, which puts the operands of the
        // comparison in the order counter < end.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the step is known, because only literal steps get here. With range(5, 0, -2) the
    // tests are 5 > 0, 3 > 0 and 1 > 0, then -1 > 0 fails and the loop ends.
    EMIT_ARG(binary_op, SK_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0 ? SK_BINARY_OP_LESS : SK_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, top_label);

    end_break_continue_block(comp, l);

    // The else part runs after the counter (and end) are dropped: it may break
    // or continue an outer loop.
    uint16_t end_label = 0;
    if (!SK_PARSE_NODE_IS_NULL(pn_else)) {
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        EMIT_ARG(jump, end_label);
        // The pops before the else part lowered the tracked stack depth, but a break arrives with
        // the counter (and the end) still in place. This restores the depth for the code at the
        // break label: by 2 with a stored end, by 1 without.
        EMIT_ARG(adjust_stack_size, 1 + (end_on_stack ? 1 : 0));
    }

    // A break arrives here, and so does the normal end when there is no else part. Both still have
    // the counter on the stack.
    EMIT_ARG(label_assign, l.break_label);
    EMIT(pop_top);
    if (end_on_stack) {
        EMIT(pop_top);
    }
    if (!SK_PARSE_NODE_IS_NULL(pn_else)) {
        EMIT_ARG(label_assign, end_label);
    }
}

// Excludes *x, **x, keyword arguments and bare generator arguments, which only a real call can
// handle.
static bool is_plain_range_arg(sk_parse_node_t pn) {
    if (!SK_PARSE_NODE_IS_STRUCT(pn)) {
        return true;
    }
    unsigned k = struct_kind(as_struct(pn));
    return k != RULE_arglist_star && k != RULE_arglist_dbl_star && k != RULE_argument;
}

static void compile_for_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // for_stmt: nodes target, iterable, body, else.
    // The counting form is chosen by the name "range" alone.
    if (SK_PARSE_NODE_IS_ID(pns->nodes[0]) && SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], RULE_atom_expr_normal)) {
        // The loop variable must be a simple name and the iterable exactly one call, range(...),
        // with no further trailers; anything else takes the general path below.
        sk_parse_node_struct_t *pns_it = as_struct(pns->nodes[1]);
        if (SK_PARSE_NODE_IS_ID(pns_it->nodes[0]) && leaf_qstr(pns_it->nodes[0]) == SK_QSTR_range &&
            SK_PARSE_NODE_IS_STRUCT_KIND(pns_it->nodes[1], RULE_trailer_paren)) {
            sk_parse_node_t pn_range_args = as_struct(pns_it->nodes[1])->nodes[0];
            sk_parse_node_t *args;
            size_t n_args = sk_parse_node_extract_list(&pn_range_args, RULE_arglist, &args);
            if (n_args >= 1 && n_args <= 3) {
                sk_parse_node_t pn_start = sk_parse_node_new_small_int(0);
                sk_parse_node_t pn_end = args[0];
                sk_parse_node_t pn_step = sk_parse_node_new_small_int(1);
                if (n_args >= 2) {
                    pn_start = args[0];
                    pn_end = args[1];
                }
                bool optimise = true;
                if (n_args == 3) {
                    pn_step = args[2];
                    // The direction of the comparison is fixed at compile time, so the step must
                    // be a literal. A step of 0 is left to the real range call.
                    optimise = SK_PARSE_NODE_IS_SMALL_INT(pn_step) && SK_PARSE_NODE_LEAF_SMALL_INT(pn_step) != 0;
                }
                optimise = optimise && is_plain_range_arg(pn_start) && is_plain_range_arg(pn_end);
                if (optimise) {
                    compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                                     pns->nodes[3]);
                    return;
                }
            }
        }
    }

    loop_labels_t l = start_break_continue_block(comp);
    comp->break_label |= SK_EMIT_BREAK_FROM_FOR;  // a break drops the iterator
    uint16_t pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // True asks for the iterator to be kept as a record on the stack, which for_iter uses in
    // place. The else part runs only when for_iter finds the iterator exhausted and jumps to
    // pop_label.
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, l.continue_label);
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l.continue_label);
    EMIT_ARG(label_assign, pop_label);
    // Exhaustion ends here, and the tracked stack depth must no longer include the iterator
    // record.
    EMIT(for_iter_end);

    end_break_continue_block(comp, l);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l.break_label);
}

// ---------------------------------------------------------------- exceptions

static void compile_try_except(compiler_t *comp, sk_parse_node_t pn_body, size_t n_except, sk_parse_node_t *pn_excepts,
                               sk_parse_node_t pn_else) {
    // Three exits are kept apart: l1 is the handler entry, success_label leads to the else part
    // when the body did not raise, and l2 lies behind the else part for clauses that handled the
    // exception.
    uint16_t l1 = comp_next_label(comp);
    uint16_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, SK_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, success_label);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);  // the exception is on the stack

    uint16_t l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except && !has_error(comp); i++) {
        // try_stmt_except: nodes exception expression (or none), body.
        sk_parse_node_struct_t *pns_except = as_struct(pn_excepts[i]);
        // 0 stands for a clause without an "as" name.
        qstr qstr_exception_local = 0;
        uint16_t end_finally_label = comp_next_label(comp);

        if (SK_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except matches everything, so clauses after it could not be reached.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], SK_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            sk_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (SK_PARSE_NODE_IS_STRUCT_KIND(pns_exception_expr, RULE_try_stmt_as_name)) {
                sk_parse_node_struct_t *pns3 = as_struct(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = leaf_qstr(pns3->nodes[1]);
            }
            // The test consumes a copy of the exception and keeps the original, either for binding
            // it to the name or for the next clause.
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, SK_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        // Whichever way is taken, the exception leaves the stack before the clause's body runs.
        if (qstr_exception_local == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // "except E as e": the body runs in a finally region that clears e, so
        // that the name is gone whichever way the body is left.
        uint16_t l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            compile_increase_except_level(comp, l3, SK_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // Takes the place of the exception or unwind state when the body ends normally, so the
            // cleanup code finds the same layout on every path.
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(adjust_stack_size, 1);  // a return value may sit below the state
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
            // None is stored before the delete so that the name certainly exists: the body may
            // already have executed "del e", and the delete would then fail.
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
        }
        EMIT_ARG(pop_except_jump, l2);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1);  // the exception again, for the next clause
    }

    compile_decrease_except_level(comp);  // re-raises an exception no clause took
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, success_label);
    // The else part lies outside the block, so an exception raised there is not taken by the
    // clauses above.
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

static void compile_try_finally(compiler_t *comp, sk_parse_node_t pn_body, size_t n_except, sk_parse_node_t *pn_except,
                                sk_parse_node_t pn_else, sk_parse_node_t pn_finally) {
    // For try/except/finally the whole except construct, its else part included, is placed inside
    // the finally block. An exception raised in a clause or in the else part therefore still runs
    // the finally code.
    uint16_t l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, SK_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        EMIT_ARG(adjust_stack_size, 3);  // room for an unwind or return state
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // Normal completion pushes None where an exception would lie, and both paths run the one copy
    // of the finally code. The closing instruction then either goes on after the statement or
    // continues the interrupted raise, return or jump.
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    // The handler may be entered with a two-slot state (value and kind).
    EMIT_ARG(adjust_stack_size, 1);
    // try_stmt_finally: nodes body.
    compile_node(comp, as_struct(pn_finally)->nodes[0]);
    EMIT_ARG(adjust_stack_size, -1);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // try_stmt: nodes body, then either a finally part or except clauses with
    // optional else and finally.
    sk_parse_node_t pn2 = pns->nodes[1];
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn2, RULE_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, SK_PARSE_NODE_NULL, pn2);
        return;
    }
    sk_parse_node_t pn_list = pn2;
    sk_parse_node_t pn_else = SK_PARSE_NODE_NULL;
    sk_parse_node_t pn_finally = SK_PARSE_NODE_NULL;
    // This wrapper is present when the clauses are followed by else or finally. Otherwise pn2 is
    // the single clause or the list of clauses itself.
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn2, RULE_try_stmt_except_and_more)) {
        sk_parse_node_struct_t *pns2 = as_struct(pn2);
        pn_list = pns2->nodes[0];
        pn_else = pns2->nodes[1];
        pn_finally = pns2->nodes[2];
    }
    sk_parse_node_t *pn_excepts;
    size_t n_except = sk_parse_node_extract_list(&pn_list, RULE_try_stmt_except_list, &pn_excepts);
    if (SK_PARSE_NODE_IS_NULL(pn_finally)) {
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pn_else);
    } else {
        compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pn_else, pn_finally);
    }
}

// "with a, b:" is compiled as a with statement for b nested inside the one for a: each call
// handles the first item and recurses on the rest, and the body is compiled when no item is left.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, sk_parse_node_t *nodes, sk_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    if (SK_PARSE_NODE_IS_STRUCT_KIND(nodes[0], RULE_with_item)) {
        // with_item: nodes context expression, target.
        sk_parse_node_struct_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The block opens after the context expression and before the target is assigned. If the
        // expression raises there is nothing to clean up, whereas a failing assignment to the
        // target still runs the cleanup.
        compile_increase_except_level(comp, l_end, SK_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, SK_EMIT_SETUP_BLOCK_WITH);
        // Without a target the value of entering the context is dropped.
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // with_stmt: nodes items, body.
    sk_parse_node_t *nodes;
    size_t n = sk_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---------------------------------------------------------------- async

static void compile_yield_from(compiler_t *comp) {
    // False asks for an ordinary iterator object rather than a record on the stack. The None
    // pushed after it is the first value sent into the iterator.
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    EMIT_ARG(yield, SK_EMIT_YIELD_FROM);
}

// TOS.method() awaited.
static void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_yield_from(comp);
}

static void compile_async_for_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // for_stmt: nodes target, iterable, body, else. The async iterator lives in a
    // hidden local whose name no source text can spell.
    uint16_t while_else_label = comp_next_label(comp);
    // The four labels are allocated before the loop's own labels, and while_else_label also takes
    // part in the hidden name below.
    uint16_t try_exception_label = comp_next_label(comp);
    uint16_t try_else_label = comp_next_label(comp);
    uint16_t try_finally_label = comp_next_label(comp);
    // Each async for in a function has a different label number, so nested loops get different
    // hidden locals. Labels repeat exactly in every pass, so the name found in the scope pass is
    // found again later.
    qstr context = (qstr)0x80000000u | while_else_label;

    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, SK_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_store_id(comp, context);

    // The iterable is evaluated and its __aiter__ called before the loop begins, so continue does
    // not repeat them.
    loop_labels_t l = start_break_continue_block(comp);
    EMIT_ARG(label_assign, l.continue_label);

    // The block covers only fetching the next item and assigning it. The loop body is compiled
    // after the block is closed, so a StopAsyncIteration raised by the body is not taken for the
    // end of the loop.
    compile_increase_except_level(comp, try_exception_label, SK_EMIT_SETUP_BLOCK_EXCEPT);
    compile_load_id(comp, context);
    compile_await_object_method(comp, SK_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, try_else_label);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, SK_QSTR_StopAsyncIteration, SK_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, SK_BINARY_OP_EXCEPTION_MATCH);
    // Any other exception goes to the end of the handler, where closing the block raises it again.
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    EMIT(pop_top);
    // Exhaustion leaves the handler for the else part.
    EMIT_ARG(pop_except_jump, while_else_label);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1);  // the exception is on the stack here
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, try_else_label);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, l.continue_label);
    // As in the other loops, the else part already belongs to the surrounding loop.
    end_break_continue_block(comp, l);

    EMIT_ARG(label_assign, while_else_label);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l.break_label);
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, sk_parse_node_t *nodes, sk_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_finally_block = comp_next_label(comp);
    uint16_t l_aexit_no_exc = comp_next_label(comp);
    uint16_t l_ret_unwind_jump = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);

    // The context manager stays on the stack; __aexit__ is looked up when needed.
    if (SK_PARSE_NODE_IS_STRUCT_KIND(nodes[0], RULE_with_item)) {
        sk_parse_node_struct_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // One copy of the context manager is used up by the __aenter__ call; the other stays below
        // for __aexit__.
        EMIT(dup_top);
        compile_await_object_method(comp, SK_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT(dup_top);
        compile_await_object_method(comp, SK_QSTR___aenter__);
        EMIT(pop_top);
    }

    // Opened after __aenter__ has finished and the target is assigned. Inner items and the body
    // run inside this block.
    compile_increase_except_level(comp, l_finally_block, SK_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3);  // room for an unwind or return state
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // Three ways to arrive here: (1) normally, stack (ctx); (2) with an exception,
    // (ctx, exc); (3) by return or unwind, (ctx, X, kind).
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // (2): await ctx.__aexit__(type(exc), exc, None); a true result swallows exc.
    EMIT(dup_top);
    // Trace, top at the right: ctx, exc, exc becomes exc, ctx, exc and then exc, exc, ctx. Loading
    // the method replaces ctx by a method pair, and the two rotations that follow bring the pair
    // below the second exc, which becomes the argument. The first exc stays at the bottom.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, SK_QSTR___aexit__, false);
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    // The class is loaded from a copy of the exception and swapped below it, which gives the
    // arguments type, exception, None.
    EMIT_ARG(attr, SK_QSTR___class__, SK_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // A false result jumps with the exception still on the stack, so closing the block raises it
    // again. A true result replaces the exception by None, which means there is nothing to raise.
    EMIT_ARG(pop_jump_if, false, l_end);
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    // The jump above left one tracked slot, but the code at l_ret_unwind_jump starts with three:
    // ctx, X and kind.
    EMIT_ARG(adjust_stack_size, 2);

    // (3): bring ctx to the top, then as (1).
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    // Two rotations turn ctx, X, kind into X, kind, ctx, so the saved return or unwind state
    // survives below the __aexit__ call.
    EMIT(rot_three);
    EMIT(rot_three);
    // (1): await ctx.__aexit__(None, None, None).
    EMIT_ARG(label_assign, l_aexit_no_exc);
    EMIT_ARG(load_method, SK_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // In these cases there is no exception to swallow, so the result of __aexit__ is ignored.
    EMIT(pop_top);
    // Two slots, X and kind, are counted at this point, while the jumps to l_end arrive with one.
    // The count is brought down to match.
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, sk_parse_node_struct_t *pns) {
    sk_parse_node_struct_t *pns0 = as_struct(pns->nodes[0]);
    if (struct_kind(pns0) == RULE_funcdef) {
        compile_funcdef(comp, pns0);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        // The flags are set before the body is walked, because the new scope waits in the list
        // until the current one is finished. The checks inside the body can therefore rely on
        // them.
        fscope->scope_flags |= SK_SCOPE_FLAG_GENERATOR | SK_SCOPE_FLAG_ASYNC;
        return;
    }
    if (!(comp->scope_cur->scope_flags & SK_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, (sk_parse_node_t)pns0, SK_ERROR_TEXT("'async for' or 'async with' outside async function"));
        return;
    }
    if (struct_kind(pns0) == RULE_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        sk_parse_node_t *nodes;
        size_t n = sk_parse_node_extract_list(&pns0->nodes[0], RULE_with_stmt_list, &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}

// ---------------------------------------------------------------- expressions

static void compile_test_if_expr(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // test_if_expr: nodes true value, test_if_else (condition, false value).
    sk_parse_node_struct_t *pns_test_if_else = as_struct(pns->nodes[1]);
    // The condition comes first although it stands in the middle of the source text; then exactly
    // one of the two values is evaluated.
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1);  // the other branch starts without the value
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

static void compile_or_and_test(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // The result of and/or is the operand that decided, not a boolean. The instruction jumps and
    // keeps the operand if it settles the result, and otherwise drops it. For "a or b or c" there
    // are two such jumps, and c is the result if both are passed.
    bool cond = struct_kind(pns) == RULE_or_test;
    uint16_t l_end = comp_next_label(comp);
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

static void compile_not_test_2(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, SK_UNARY_OP_NOT);
}

static void compile_comparison(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // comparison: operands with the operators between them.
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // The node holds operands and operators together: "a < b" has 3 entries, "a < b < c" has 5.
    // Only a chain needs to keep middle operands.
    bool multi = n > 3;
    uint16_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        bool last = i + 2 >= n;
        if (!last) {
            // In "a < b < c" the stack a, b becomes b, a, b, so the comparison uses a and b while
            // the spare b waits below for the next one. Each middle operand is evaluated just
            // once.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        sk_parse_node_t pn_op = pns->nodes[i];
        sk_binary_op_t op;
        if (SK_PARSE_NODE_IS_TOKEN(pn_op)) {
            sk_token_kind_t tok = (sk_token_kind_t)SK_PARSE_NODE_LEAF_ARG(pn_op);
            // The comparison tokens and operators run in the same order from LESS on, so the
            // distance between tokens is the distance between operators; only "in" is mapped by
            // hand.
            op = tok == SK_TOKEN_KW_IN ? SK_BINARY_OP_IN : (sk_binary_op_t)(SK_BINARY_OP_LESS + (tok - SK_TOKEN_OP_LESS));
        } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn_op, RULE_comp_op_not_in)) {
            op = SK_BINARY_OP_NOT_IN;
        } else {
            // comp_op_is: its child is present for "is not"
            op = SK_PARSE_NODE_IS_NULL(as_struct(pn_op)->nodes[0]) ? SK_BINARY_OP_IS : SK_BINARY_OP_IS_NOT;
        }
        EMIT_ARG(binary_op, op);
        if (!last) {
            // A false result ends the chain with the spare operand still below it; a true one is
            // dropped and the chain goes on.
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        uint16_t l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        // The jump from inside the chain arrives with two values, spare operand and result. The
        // spare one is swapped up and dropped, so both ways reach l_end with the result alone.
        EMIT_ARG(label_assign, l_fail);
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // Assignment targets and call arguments unwrap their stars themselves, so a star that gets
    // here stands in a place where no unpacking is supported.
    compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("can't use starred expression here"));
}

static void compile_binary_op(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // expr, xor_expr, and_expr: operands only (the operator is the rule).
    static_assert(RULE_xor_expr == RULE_expr + 1 && RULE_and_expr == RULE_expr + 2);
    // Relies on the three rules and the three operators having the same order: expr is "|",
    // xor_expr is "^" and and_expr is "&".
    sk_binary_op_t op = (sk_binary_op_t)(SK_BINARY_OP_OR + (struct_kind(pns) - RULE_expr));
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // The operator is emitted after each further operand, which groups from the left: "a | b | c"
    // is (a | b) | c.
    for (size_t i = 1; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

static void compile_term(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // shift_expr, arith_expr, term: operands with operator tokens between them.
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        sk_token_kind_t tok = (sk_token_kind_t)SK_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        // One formula serves shifts, sums and products, since the tokens from "<<" on and the
        // operators from LSHIFT on are listed in the same order. "a - b + c" emits the subtraction
        // before c is even loaded.
        EMIT_ARG(binary_op, (sk_binary_op_t)(SK_BINARY_OP_LSHIFT + (tok - SK_TOKEN_OP_DBL_LESS)));
    }
}

static void compile_factor_2(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // The operand is the second node; the first is the operator token.
    compile_node(comp, pns->nodes[1]);
    sk_token_kind_t tok = (sk_token_kind_t)SK_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    sk_unary_op_t op;
    if (tok == SK_TOKEN_OP_TILDE) {
        op = SK_UNARY_OP_INVERT;
    } else {
        op = tok == SK_TOKEN_OP_MINUS ? SK_UNARY_OP_NEGATIVE : SK_UNARY_OP_POSITIVE;
    }
    EMIT_ARG(unary_op, op);
}

static void compile_power(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_generic_all_nodes(comp, pns);  // base, exponent
    EMIT_ARG(binary_op, SK_BINARY_OP_POWER);
}

static void compile_comprehension(compiler_t *comp, sk_parse_node_struct_t *pns, scope_kind_t kind);
static void compile_atom_brace_helper(compiler_t *comp, sk_parse_node_struct_t *pns, bool create_map);

static void compile_trailer_paren_helper(compiler_t *comp, sk_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra) {
    // The callable (or method pair) is on the stack.
    sk_parse_node_t *args;
    // Walks the arguments in source order, pushing values and counting positional and keyword
    // ones, and ends with the call instruction. A missing argument list gives no items and a call
    // with the extra arguments only.
    size_t n_args = sk_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);

    // Arguments the caller has pushed already shift all later positions. In "class C(*bases)" the
    // starred argument has position 2, after the body function and the name, and sets bit 2.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned star_flags = 0;
    sk_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        sk_parse_node_t pn = args[i];
        unsigned kind = SK_PARSE_NODE_IS_STRUCT(pn) ? struct_kind(as_struct(pn)) : (unsigned)RULE_NUMBER_OF;
        if (kind == RULE_arglist_star) {
            if (star_flags & SK_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, pn, SK_ERROR_TEXT("iterable argument unpacking follows keyword argument unpacking"));
                return;
            }
            if (n_positional >= MAX_STAR_POSITION) {
                compile_syntax_error(comp, pn, SK_ERROR_TEXT("too many arguments before a starred argument"));
                return;
            }
            star_flags |= SK_EMIT_STAR_FLAG_SINGLE;
            // Marks which positional values have to be unpacked by the call: for "f(a, *b, c)" the
            // mask is binary 010, that is 2.
            star_args |= (sk_uint_t)1 << n_positional;
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_positional++;
        } else if (kind == RULE_arglist_dbl_star) {
            // a ** mapping is a keyword pair with a null key
            star_flags |= SK_EMIT_STAR_FLAG_DOUBLE;
            EMIT(load_null);
            compile_node(comp, as_struct(pn)->nodes[0]);
            n_keyword++;
        } else if (kind == RULE_argument) {
            // argument: nodes expression, then "=value", a comprehension or ":=value".
            sk_parse_node_struct_t *pns_arg = as_struct(pn);
            if (SK_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], RULE_argument_3)) {
                if (star_flags & SK_EMIT_STAR_FLAG_DOUBLE) {
                    compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument unpacking"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument"));
                    return;
                }
                // "f(y := 1)" passes the value by position and also binds y, so the usual order
                // rules for positional arguments apply.
                compile_namedexpr_helper(comp, pns_arg->nodes[0], as_struct(pns_arg->nodes[1])->nodes[0]);
                n_positional++;
            } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], RULE_comp_for)) {
                if (star_flags & SK_EMIT_STAR_FLAG_DOUBLE) {
                    compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument unpacking"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument"));
                    return;
                }
                // "f(x for x in s)" passes a generator as a single positional argument without
                // extra parentheses.
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                n_positional++;
            } else {
                if (!SK_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, pn, SK_ERROR_TEXT("keyword argument name must be an identifier"));
                    return;
                }
                // For calls the name is pushed before its value, the reverse of the order used for
                // dict items.
                EMIT_ARG(load_const_str, leaf_qstr(pns_arg->nodes[0]));
                compile_node(comp, pns_arg->nodes[1]);
                n_keyword++;
            }
        } else {
            if (star_flags & SK_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument unpacking"));
                return;
            }
            // The call instruction receives two counts, not a list of kinds. A positional value
            // pushed after a name and value pair would be taken for part of the keywords.
            if (n_keyword > 0) {
                compile_syntax_error(comp, pn, SK_ERROR_TEXT("positional argument follows keyword argument"));
                return;
            }
            compile_node(comp, pn);
            n_positional++;
        }
        // Tested after every argument and with the extra ones included, so the counts passed to
        // the emitter fit their operands.
        if (n_positional > MAX_CALL_ARGS || n_keyword > MAX_CALL_ARGS) {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("too many arguments"));
            return;
        }
    }

    if (star_flags != 0) {
        // The mask is loaded last, on top of all arguments, and only when the flags tell the call
        // to expect it.
        EMIT_ARG(load_const_small_int, (sk_int_t)star_args);
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

// A dict display (not a set and not a comprehension) of an atom_brace node.
static bool is_dict_display(sk_parse_node_struct_t *pns_brace) {
    // True for "{}", for a single pair and for several pairs. A first pair followed by a
    // comprehension fails the test for dictorsetmaker_list.
    sk_parse_node_t pn = pns_brace->nodes[0];
    if (SK_PARSE_NODE_IS_NULL(pn) || SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker_item)) {
        return true;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker)) {
        sk_parse_node_struct_t *pns = as_struct(pn);
        return SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_dictorsetmaker_item) &&
               SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], RULE_dictorsetmaker_list);
    }
    return false;
}

static void compile_atom_expr_normal(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // atom_expr_normal (and atom_expr_await): nodes atom, trailers.
    compile_node(comp, pns->nodes[0]);
    if (SK_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        return;
    }
    size_t num_trail = 1;
    sk_parse_node_t *pn_trail = &pns->nodes[1];
    // Several trailers are wrapped in one node, while a single trailer is stored directly.
    // Afterwards pn_trail and num_trail describe both forms alike.
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[0], RULE_atom_expr_trailers)) {
        num_trail = num_nodes(as_struct(pn_trail[0]));
        pn_trail = &as_struct(pn_trail[0])->nodes[0];
    }
    size_t i = 0;

    // The short form is recognised by the name super with an empty argument list, directly in a
    // function. In a lambda or comprehension the call is compiled like any other.
    if (comp->scope_cur->kind == SCOPE_FUNCTION && SK_PARSE_NODE_IS_ID(pns->nodes[0]) &&
        leaf_qstr(pns->nodes[0]) == SK_QSTR_super && SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[0], RULE_trailer_paren) &&
        SK_PARSE_NODE_IS_NULL(as_struct(pn_trail[0])->nodes[0])) {
        // super() in a function: super(__class__, <first parameter>). Loading
        // __class__ makes the class body keep it in a cell.
        compile_load_id(comp, SK_QSTR___class__);
        bool found = false;
        for (size_t k = 0; k < comp->scope_cur->id_info_len; ++k) {
            id_info_t *id = &comp->scope_cur->id_info[k];
            if (id->flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, id->qst);
                found = true;
                break;
            }
        }
        // A function without parameters has no object to pass as self.
        if (!found) {
            compile_syntax_error(comp, pn_trail[0], SK_ERROR_TEXT("super() can't find self"));
            return;
        }
        // At least the trailers (), .f and (...) must be present. The stack then holds super,
        // __class__ and self, and the method load works from these three directly.
        if (num_trail >= 3 && SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[1], RULE_trailer_period) &&
            SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[2], RULE_trailer_paren)) {
            // super().f(...): a method pair without a super object on the heap
            EMIT_ARG(load_method, leaf_qstr(as_struct(pn_trail[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(pn_trail[2])->nodes[0], true, 0);
            // Three trailers are done; the loop below continues with whatever follows the call.
            i = 3;
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (SK_PARSE_NODE_IS_ID(pns->nodes[0]) && leaf_qstr(pns->nodes[0]) == SK_QSTR_OrderedDict &&
               SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[0], RULE_trailer_paren) &&
               SK_PARSE_NODE_IS_STRUCT_KIND(as_struct(pn_trail[0])->nodes[0], RULE_atom_brace) &&
               is_dict_display(as_struct(as_struct(pn_trail[0])->nodes[0]))) {
        // OrderedDict({...}): store the items in their written order.
        EMIT_ARG(call_function, 0, 0, 0);
        // The new OrderedDict is on the stack and the helper stores each pair straight into it.
        // Going through an ordinary dict first would lose the written order.
        compile_atom_brace_helper(comp, as_struct(as_struct(pn_trail[0])->nodes[0]), false);
        i = 1;
    }

    // Handles the trailers not consumed above, from left to right, joining each name that is
    // directly followed by a call.
    for (; i < num_trail && !has_error(comp); i++) {
        if (i + 1 < num_trail && SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[i], RULE_trailer_period) &&
            SK_PARSE_NODE_IS_STRUCT_KIND(pn_trail[i + 1], RULE_trailer_paren)) {
            // a.f(...) calls through a (method, self) pair, with no bound method
            EMIT_ARG(load_method, leaf_qstr(as_struct(pn_trail[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(pn_trail[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, pn_trail[i]);
        }
    }
}

static void compile_atom_expr_await(compiler_t *comp, sk_parse_node_struct_t *pns) {
    if (!scope_is_function_or_lambda(comp->scope_cur)) {
        compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    // The operand is complete with all its trailers before it is awaited, so "await a.f()" awaits
    // the result of the call.
    compile_await_object_method(comp, SK_QSTR___await__);
}

static void compile_atom_paren(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // Empty parentheses are the empty tuple.
    if (SK_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, SK_EMIT_BUILD_TUPLE);
        return;
    }
    sk_parse_node_struct_t *pns1 = as_struct(pns->nodes[0]);  // testlist_comp: the parser drops other parens
    if (has_comp_for(pns1)) {
        compile_comprehension(comp, pns1, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns1);
    }
}

static void compile_atom_bracket(compiler_t *comp, sk_parse_node_struct_t *pns) {
    sk_parse_node_t pn = pns->nodes[0];
    // An empty list, a testlist_comp of several items and a single item stored directly are told
    // apart here, the same three forms c_assign knows for targets.
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        EMIT_ARG(build, 0, SK_EMIT_BUILD_LIST);
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
        sk_parse_node_struct_t *pns1 = as_struct(pn);
        if (has_comp_for(pns1)) {
            compile_comprehension(comp, pns1, SCOPE_LIST_COMP);
        } else {
            size_t n = num_nodes(pns1);
            for (size_t i = 0; i < n; i++) {
                compile_node(comp, pns1->nodes[i]);
            }
            EMIT_ARG(build, n, SK_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        EMIT_ARG(build, 1, SK_EMIT_BUILD_LIST);
    }
}

// {...}: a dict, a set or a comprehension. With create_map false the map is
// already on the stack (OrderedDict).
static void compile_atom_brace_helper(compiler_t *comp, sk_parse_node_struct_t *pns, bool create_map) {
    sk_parse_node_t pn = pns->nodes[0];
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        if (create_map) {
            EMIT_ARG(build, 0, SK_EMIT_BUILD_MAP);
        }
        return;
    }
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker_item)) {
        if (create_map) {
            EMIT_ARG(build, 1, SK_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (!SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker)) {
        compile_node(comp, pn);  // a set of one
        EMIT_ARG(build, 1, SK_EMIT_BUILD_SET);
        return;
    }
    // dictorsetmaker: nodes first item, then a comprehension or the other items.
    sk_parse_node_struct_t *pns0 = as_struct(pn);
    bool first_is_kv = SK_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[0], RULE_dictorsetmaker_item);
    if (SK_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[1], RULE_comp_for)) {
        // The first item decides between a dict and a set comprehension, and the whole node, item
        // and comp_for, is handed on.
        compile_comprehension(comp, pns0, first_is_kv ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    sk_parse_node_t pn_rest = as_struct(pns0->nodes[1])->nodes[0];  // dictorsetmaker_list
    sk_parse_node_t *nodes;
    size_t n = sk_parse_node_extract_list(&pn_rest, RULE_dictorsetmaker_list2, &nodes);
    if (first_is_kv) {
        if (create_map) {
            // n counts the items after the first: "{1: 2, 3: 4}" has n = 1 and announces 2
            // entries.
            EMIT_ARG(build, 1 + n, SK_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns0->nodes[0]);
        EMIT(store_map);
    } else {
        compile_node(comp, pns0->nodes[0]);
    }
    for (size_t i = 0; i < n; i++) {
        // A display has to be all pairs or all single values. The first item sets the kind, and
        // each later one is checked against it.
        bool is_kv = SK_PARSE_NODE_IS_STRUCT_KIND(nodes[i], RULE_dictorsetmaker_item);
        if (first_is_kv && !is_kv) {
            compile_syntax_error(comp, nodes[i], SK_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        if (!first_is_kv && is_kv) {
            compile_syntax_error(comp, nodes[i], SK_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, nodes[i]);
        if (first_is_kv) {
            EMIT(store_map);
        }
    }
    if (!first_is_kv) {
        EMIT_ARG(build, 1 + n, SK_EMIT_BUILD_SET);
    }
}

static void compile_atom_brace(compiler_t *comp, sk_parse_node_struct_t *pns) { compile_atom_brace_helper(comp, pns, true); }

static void compile_trailer_paren(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, sk_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, SK_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, sk_parse_node_struct_t *pns) {
    EMIT_ARG(attr, leaf_qstr(pns->nodes[0]), SK_EMIT_ATTR_LOAD);
}

static void compile_subscript(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // subscript_2: nodes start, subscript_3; subscript_3: node after the colon.
    if (struct_kind(pns) == RULE_subscript_2) {
        // "a[x:...]" has a start value; afterwards pns is the part from the colon on, so the code
        // below is shared with the form that has no start, where None is pushed instead.
        compile_node(comp, pns->nodes[0]);
        pns = as_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    }
    sk_parse_node_t pn = pns->nodes[0];
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        // [a:]
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        // A slice is built from two values, start and stop, or three with a step. Parts missing
        // from the source are None.
        EMIT_ARG(build, 2, SK_EMIT_BUILD_SLICE);
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_subscript_3c)) {
        // [a::c]
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        sk_parse_node_t pn_step = as_struct(pn)->nodes[0];
        if (SK_PARSE_NODE_IS_NULL(pn_step)) {
            EMIT_ARG(build, 2, SK_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, SK_EMIT_BUILD_SLICE);
        }
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_subscript_3d)) {
        // [a:b:c]; subscript_3d: nodes stop, sliceop (step or none)
        sk_parse_node_struct_t *pns3d = as_struct(pn);
        compile_node(comp, pns3d->nodes[0]);
        // The step sits one level deeper, in the node of the second colon, and is null for
        // "[a:b:]".
        sk_parse_node_t pn_step = as_struct(pns3d->nodes[1])->nodes[0];
        if (SK_PARSE_NODE_IS_NULL(pn_step)) {
            EMIT_ARG(build, 2, SK_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, SK_EMIT_BUILD_SLICE);
        }
    } else {
        // [a:b]
        compile_node(comp, pn);
        EMIT_ARG(build, 2, SK_EMIT_BUILD_SLICE);
    }
}

static void compile_dictorsetmaker_item(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // key: value is stored as value, then key
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

static void compile_yield_expr(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // Generator expressions do not come through here; their yield is emitted by
    // compile_scope_comp_iter.
    if (!scope_is_function_or_lambda(comp->scope_cur)) {
        compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (SK_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        EMIT_ARG(yield, SK_EMIT_YIELD_VALUE);
    } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_yield_arg_from)) {
        // Await also uses compile_yield_from but calls it directly, so this test affects only a
        // written "yield from".
        if (comp->scope_cur->scope_flags & SK_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (sk_parse_node_t)pns, SK_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, as_struct(pns->nodes[0])->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, SK_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, sk_parse_node_struct_t *pns) {
    // The first slot of this node holds an object, not another parse node, so it must not be
    // passed to compile_node.
    EMIT_ARG(load_const_obj, (sk_obj_t)pns->nodes[0]);
}

// ---------------------------------------------------------------- comprehensions

// pns holds the element and the comp_for; the comprehension is a function of
// one argument, the iterator of the first iterable, which is evaluated here.
static void compile_comprehension(compiler_t *comp, sk_parse_node_struct_t *pns, scope_kind_t kind) {
    sk_parse_node_struct_t *pns_comp_for = as_struct(pns->nodes[1]);
    if (comp->pass == SK_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, (sk_parse_node_t)pns, comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = (sk_parse_node_t)s;  // comp_for: target, iterable, next, scope slot
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    // The function is pushed before its argument. The iterable is then evaluated in the
    // surrounding scope, so names in it are looked up there and not among the comprehension's own
    // variables.
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // A generator expression calls for the iterator at once, so a value that cannot be
        // iterated raises here and not at the first next(). The other kinds pass the iterable
        // itself, and compile_scope makes the iterator inside the function.
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

static void compile_scope_comp_iter(compiler_t *comp, sk_parse_node_struct_t *pns_comp_for, sk_parse_node_t pn_inner_expr,
                                    size_t for_depth) {
    // Compiles one "for" of a comprehension, whose iterator is already on the stack, along with
    // its conditions and, by recursion, the loops inside it. l_top fetches the next item and l_end
    // is reached when there are none left.
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    sk_parse_node_t pn_iter = pns_comp_for->nodes[2];

    // Follows the chain of clauses after the target: each "if" moves on to the next clause, a
    // nested "for" recurses and ends the walk, and a null marks the innermost element.
    for (;;) {
        if (SK_PARSE_NODE_IS_NULL(pn_iter)) {
            // the innermost element
            compile_node(comp, pn_inner_expr);
            // A generator hands out the element and drops the value sent back. The other kinds add
            // it to the collection, whose distance grows by 4 per loop: 5 at depth 0, 9 at depth
            // 1.
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(yield, SK_EMIT_YIELD_VALUE);
                EMIT(pop_top);
            } else {
                // the collection lies below this loop's and every outer loop's iterator
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        sk_parse_node_struct_t *pns_iter = as_struct(pn_iter);
        if (struct_kind(pns_iter) == RULE_comp_if) {
            // comp_if: nodes condition, next
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        // a nested for
        compile_node(comp, pns_iter->nodes[1]);
        EMIT_ARG(get_iter, true);
        // The inner loop leaves its iterator record on top of this one, which the depth accounts
        // for when the element is stored.
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }

    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// ---------------------------------------------------------------- dispatch

static void compile_decorated(compiler_t *comp, sk_parse_node_struct_t *pns);

// Indexed by the rule number, so the entries must stand in exactly the order of the compiled
// rules. Adding or moving a rule means changing this table in the same place.
static const compile_function_t compile_function[SK_PARSE_NUM_COMPILED_RULES] = {
    compile_generic_all_nodes,  // file_input
    compile_generic_all_nodes,  // file_input_2
    compile_decorated,
    compile_funcdef,
    compile_generic_all_nodes,  // simple_stmt_2
    compile_expr_stmt,
    compile_generic_tuple,  // testlist_star_expr
    compile_del_stmt,
    compile_pass_stmt,
    compile_break_cont_stmt,  // break_stmt
    compile_break_cont_stmt,  // continue_stmt
    compile_return_stmt,
    compile_yield_stmt,
    compile_raise_stmt,
    compile_import_name,
    compile_import_from,
    compile_global_nonlocal_stmt,  // global_stmt
    compile_global_nonlocal_stmt,  // nonlocal_stmt
    compile_assert_stmt,
    compile_async_stmt,
    compile_if_stmt,
    compile_while_stmt,
    compile_for_stmt,
    compile_try_stmt,
    compile_with_stmt,
    compile_generic_all_nodes,  // suite_block_stmts
    compile_namedexpr_test,
    compile_test_if_expr,
    compile_lambdef,
    compile_lambdef,  // lambdef_nocond
    compile_or_and_test,  // or_test
    compile_or_and_test,  // and_test
    compile_not_test_2,
    compile_comparison,
    compile_star_expr,
    compile_binary_op,  // expr
    compile_binary_op,  // xor_expr
    compile_binary_op,  // and_expr
    compile_term,  // shift_expr
    compile_term,  // arith_expr
    compile_term,  // term
    compile_factor_2,
    compile_power,
    compile_atom_expr_await,
    compile_atom_expr_normal,
    compile_atom_paren,
    compile_atom_bracket,
    compile_atom_brace,
    compile_trailer_paren,
    compile_trailer_bracket,
    compile_trailer_period,
    compile_generic_tuple,  // subscriptlist
    compile_subscript,  // subscript_2
    compile_subscript,  // subscript_3
    compile_generic_tuple,  // testlist
    compile_dictorsetmaker_item,
    compile_classdef,
    compile_yield_expr,
};
// These assertions pin several positions across the table, so that a shift in the rule numbers
// stops the build instead of calling a wrong handler.
static_assert(RULE_file_input == 0 && RULE_decorated == 2 && RULE_expr_stmt == 5 && RULE_assert_stmt == 18);
static_assert(RULE_suite_block_stmts == 25 && RULE_star_expr == 34 && RULE_atom_expr_normal == 44);
static_assert(RULE_testlist == 54 && RULE_classdef == 56 && RULE_yield_expr == 57);

static void compile_node(compiler_t *comp, sk_parse_node_t pn) {
    // Makes every later call after an error return at once, so handlers need not test after each
    // child.
    if (has_error(comp)) {
        return;
    }
    sk_cstack_check();
    // Optional parts that are absent in the source are null nodes, and callers pass them here
    // without testing.
    if (SK_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (SK_PARSE_NODE_IS_SMALL_INT(pn)) {
        EMIT_ARG(load_const_small_int, SK_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (SK_PARSE_NODE_IS_LEAF(pn)) {
        size_t arg = SK_PARSE_NODE_LEAF_ARG(pn);
        switch (SK_PARSE_NODE_LEAF_KIND(pn)) {
            case SK_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                break;
            case SK_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, arg);
                break;
            case SK_PARSE_NODE_TOKEN:
                // Newline tokens are left over from blank statements and produce no code. Other
                // tokens that get here are loaded as constants.
                if (arg != SK_TOKEN_NEWLINE) {
                    EMIT_ARG(load_const_tok, (sk_token_kind_t)arg);
                }
                break;
            default:
                break;
        }
        return;
    }
    sk_parse_node_struct_t *pns = as_struct(pn);
    // Set before the handler runs, so the instructions it emits are attributed to the line of this
    // node.
    EMIT_ARG(set_source_line, pns->source_line);
    unsigned kind = struct_kind(pns);
    // This rule lies outside the table and is therefore tested before the range check.
    if (kind == RULE_const_object) {
        compile_const_object(comp, pns);
    } else if (kind < SK_PARSE_NUM_COMPILED_RULES) {
        compile_function[kind](comp, pns);
    } else {
        // Rules without a compile function only appear inside the rules above.
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("invalid syntax"));
    }
}

// ---------------------------------------------------------------- scopes

// Declares one parameter of a def (typed forms) or lambda (plain forms).
static void compile_scope_func_lambda_param(compiler_t *comp, sk_parse_node_t pn, unsigned pn_name, unsigned pn_star,
                                            unsigned pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    // Checked at the next parameter: once **kwargs has been seen, anything after it is an error.
    if (scope->scope_flags & SK_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, SK_ERROR_TEXT("invalid syntax"));  // nothing may follow **kwargs
        return;
    }
    qstr param_name = SK_QSTR_NULL;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    bool counts = false;  // a named positional or keyword-only parameter
    if (SK_PARSE_NODE_IS_ID(pn)) {
        param_name = leaf_qstr(pn);
        counts = true;
    } else {
        sk_parse_node_struct_t *pns = as_struct(pn);
        unsigned kind = struct_kind(pns);
        if (kind == pn_name) {
            param_name = leaf_qstr(pns->nodes[0]);
            counts = true;
        } else if (kind == pn_star) {
            if (comp->have_star) {
                // have_star was cleared by compile_scope before the list, so a value already set
                // means a star earlier in the same list, named or bare.
                compile_syntax_error(comp, pn, SK_ERROR_TEXT("invalid syntax"));  // a second *
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            sk_parse_node_t pn_star_name = pns->nodes[0];
            if (SK_PARSE_NODE_IS_ID(pn_star_name)) {
                scope->scope_flags |= SK_SCOPE_FLAG_VARARGS;
                param_name = leaf_qstr(pn_star_name);
            } else if (SK_PARSE_NODE_IS_STRUCT_KIND(pn_star_name, RULE_tfpdef)) {
                scope->scope_flags |= SK_SCOPE_FLAG_VARARGS;
                param_name = leaf_qstr(as_struct(pn_star_name)->nodes[0]);
            }
            // a bare * only starts the keyword-only parameters
        } else if (kind == pn_dbl_star) {
            param_name = leaf_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= SK_SCOPE_FLAG_VARKEYWORDS;
        } else {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("invalid syntax"));
            return;
        }
    }
    // *args and **kwargs are described by scope flags and do not count. "def f(a, *args, k, **kw)"
    // has one positional and one keyword-only parameter.
    if (counts) {
        if ((size_t)scope->num_pos_args + scope->num_kwonly_args >= 0xFFFF) {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("too many arguments"));
            return;
        }
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    }
    // A bare star has no name and so takes no entry.
    if (param_name != SK_QSTR_NULL) {
        bool added;
        id_info_t *id = scope_add_checked(comp, scope, param_name, ID_INFO_KIND_UNDECIDED, &added);
        if (id == nullptr) {
            return;
        }
        // The parameters are the first names entered into the scope, so an entry that already
        // exists can only be an earlier parameter.
        if (!added) {
            compile_syntax_error(comp, pn, SK_ERROR_TEXT("argument name reused"));
            return;
        }
        // Capture by an inner function may change the kind later, but the flag remains, and
        // scope_compute_slots uses it to keep the parameter in its slot.
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = param_flag;
    }
}

static void compile_scope_func_param(compiler_t *comp, sk_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, RULE_typedargslist_name, RULE_typedargslist_star,
                                    RULE_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, sk_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, RULE_varargslist_name, RULE_varargslist_star, RULE_varargslist_dbl_star);
}

// One pass over one scope; returns what the emitter's end of pass says.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    // Everything that counts within a scope starts afresh here. Each pass then sees the same
    // labels and the same nesting, and the loop of a surrounding scope is not visible.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;

    sk_emit_common_t *ec = &comp->emit_common;
    ec->pass = pass;
    if (pass == SK_PASS_CODE_SIZE) {
        // The stack-size pass counted the children of this scope.
        ec->children = ec->ct_cur_child == 0 ? nullptr : m_new0(sk_raw_code_t *, ec->ct_cur_child);
    }
    // Children are counted anew in each pass. The count left by the stack-size pass was used just
    // above to size the table.
    ec->ct_cur_child = 0;

    sk_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == SK_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        // For an eval input the expression's value stays on the stack and is returned; any other
        // module returns None.
        if (SK_PARSE_NODE_IS_STRUCT_KIND(scope->pn, RULE_eval_input)) {
            compile_node(comp, as_struct(scope->pn)->nodes[0]);  // its value is the result
        } else {
            compile_node(comp, scope->pn);
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        }
    } else if (scope->kind == SCOPE_FUNCTION) {
        sk_parse_node_struct_t *pns = as_struct(scope->pn);
        // Parameters first, so that they get the first slots.
        if (pass == SK_PASS_SCOPE) {
            // Set before the parameters are declared and changed by
            // compile_scope_func_lambda_param at the star.
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], RULE_typedargslist, compile_scope_func_param);
        }
        compile_node(comp, pns->nodes[3]);  // nodes[2], the return annotation, is not evaluated
        // Reached when the body runs off its end, which gives the implicit "return None".
        EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
    } else if (scope->kind == SCOPE_LAMBDA) {
        sk_parse_node_struct_t *pns = as_struct(scope->pn);
        EMIT_ARG(set_source_line, pns->source_line);
        if (pass == SK_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], RULE_varargslist, compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        if (scope->scope_flags & SK_SCOPE_FLAG_GENERATOR) {
            // a generator lambda returns None, not its expression
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        }
    } else if (scope->kind == SCOPE_CLASS) {
        sk_parse_node_struct_t *pns = as_struct(scope->pn);
        if (pass == SK_PASS_SCOPE) {
            bool added;
            // __class__ exists in every class scope as a local from the start, so a method that
            // uses super() finds it in the enclosing scope and turns it into a cell.
            id_info_t *id = scope_add_checked(comp, scope, SK_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
            if (id != nullptr) {
                id->kind = ID_INFO_KIND_LOCAL;
            }
        }
        EMIT_ARG(set_source_line, pns->source_line);
        // The class body begins by copying the module's __name__ to __module__ and by setting
        // __qualname__ to the plain class name, before any statement of the body runs.
        compile_load_id(comp, SK_QSTR___name__);
        compile_store_id(comp, SK_QSTR___module__);
        EMIT_ARG(load_const_str, leaf_qstr(pns->nodes[0]));
        compile_store_id(comp, SK_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        // Methods that use super() captured __class__: hand its cell to the
        // class builder, which fills it with the new class.
        id_info_t *id = scope_find(scope, SK_QSTR___class__);
        // Still LOCAL means that no method captured the name, and then None is returned instead of
        // a cell.
        if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        } else {
            EMIT_ARG(load_local, SK_QSTR___class__, id->local_num, SK_EMIT_IDOP_LOCAL_FAST);
        }
    } else {
        // A comprehension: one positional parameter (the iterator) with the empty name.
        sk_parse_node_struct_t *pns = as_struct(scope->pn);
        sk_parse_node_struct_t *pns_comp_for = as_struct(pns->nodes[1]);
        qstr qstr_arg = SK_QSTR_;
        if (pass == SK_PASS_SCOPE) {
            bool added;
            id_info_t *id = scope_add_checked(comp, scope, qstr_arg, ID_INFO_KIND_LOCAL, &added);
            if (id != nullptr) {
                id->kind = ID_INFO_KIND_LOCAL;
                id->flags = ID_FLAG_IS_PARAM;
            }
            scope->num_pos_args = 1;
        }
        EMIT_ARG(set_source_line, pns->source_line);
        // The collection is created first and so lies below all iterators, which is what the
        // store_comp offset counts on. It is also what remains to be returned when the loops are
        // finished.
        if (scope->kind == SCOPE_LIST_COMP) {
            EMIT_ARG(build, 0, SK_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            EMIT_ARG(build, 0, SK_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            EMIT_ARG(build, 0, SK_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The argument is already an iterator: lay it out like a stack
            // iterator record, a null marker with the iterator in the next slot.
            EMIT(load_null);
            compile_load_id(comp, qstr_arg);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            compile_load_id(comp, qstr_arg);
            EMIT_ARG(get_iter, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            // A generator has no collection to return; the other kinds return the one left on the
            // stack.
            EMIT_ARG(load_const_tok, SK_TOKEN_KW_NONE);
        }
    }
    EMIT(return_value);

    // Returning true also ends the loop in compile_all that repeats the emit pass.
    if (has_error(comp)) {
        return true;  // the emitter's state is meaningless now
    }
    bool done = sk_emit_bc_end_pass(comp->emit);
    // Every opened block must have been closed by the end of the scope. After an error this need
    // not hold, so the test comes after the early return.
    assert(comp->cur_except_level == 0);
    return done;
}

// Numbers the slots of a scope once every scope has been classified.
static void scope_compute_slots(compiler_t *comp, scope_t *scope) {
    // *args comes after the keyword-only parameters: swap it with the last plain
    // parameter that follows it.
    if (scope->scope_flags & SK_SCOPE_FLAG_VARARGS) {
        // For "def f(a, *args, b, **kw)" the table is a, args, b, kw. Searching from the end, kw
        // is passed over because of its extra flag, b is remembered, and at args the two change
        // places: a, b, args, kw. With nothing keyword-only after the star nothing moves.
        id_info_t *id_param = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t temp = *id_param;
                    *id_param = *id;
                    *id = temp;
                }
                break;
            }
            if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }

    size_t num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == SK_QSTR___class__) {
            continue;  // no slot unless a method captured it (below)
        }
        // No enclosing scope supplied the name, or scope_check_to_close_over would have changed
        // its kind, so in a function it can only be a global.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter keeps its slot even when it is a cell.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // Cells that are not parameters are numbered after all parameters and plain locals.
        // __class__ gets its slot here when a method has captured it.
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }

    // Free variables come first, like leading arguments, in the order in which
    // the parent lists its cells and free variables (the order the closure
    // receives them in).
    if (scope->parent != nullptr) {
        // If the parent has a cell x and the child is "def g(a)" using x, then x gets slot 0, a
        // moves from 0 to 1, and the child takes 2 positional arguments, the first supplied by the
        // closure.
        size_t num_free = 0;
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            id_info_t *id = &scope->parent->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id2 = &scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    id2->local_num = (uint16_t)num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                // Everything that is not a free variable moves up to make room for the free ones
                // at the bottom.
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
            scope->num_pos_args = (uint16_t)(scope->num_pos_args + num_free);
            num_locals += num_free;
        }
    }

    if (num_locals >= 0xFFFF) {
        compile_syntax_error(comp, scope->pn, SK_ERROR_TEXT("too many local variables"));
        return;
    }
    scope->num_locals = (uint16_t)num_locals;
    // Cells are listed by local number in one byte each.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].kind == ID_INFO_KIND_CELL && scope->id_info[i].local_num > 255) {
            compile_syntax_error(comp, scope->pn, SK_ERROR_TEXT("too many local variables captured by closures"));
            return;
        }
    }
}

// ---------------------------------------------------------------- driver

static void compile_populate_module_context(compiler_t *comp, sk_module_context_t *context) {
    sk_emit_common_t *ec = &comp->emit_common;
    size_t n_qstr = ec->qstr_map.used;
    size_t n_obj;
    sk_obj_t *objs;
    sk_obj_list_get(ec->const_obj_list, &n_obj, &objs);
    // One block: the qstr table rounded up to whole words, then the objects.
    size_t qstr_bytes = SK_ALIGN(n_qstr * sizeof(qstr_short_t), sizeof(sk_obj_t));
    // The extra byte keeps the request above zero when there are neither names nor objects.
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + n_obj * sizeof(sk_obj_t) + 1);
    qstr_short_t *qstr_table = (qstr_short_t *)block;
    for (size_t i = 0; i < ec->qstr_map.alloc; i++) {
        if (sk_map_slot_is_filled(&ec->qstr_map, i)) {
            // The map goes from name to table index, so its iteration order does not matter: each
            // name is written to the place the emitted code refers to.
            size_t idx = SK_OBJ_SMALL_INT_VALUE(ec->qstr_map.table[i].value);
            qstr q = SK_OBJ_QSTR_VALUE(ec->qstr_map.table[i].key);
            // The narrowing loses nothing, because compile_all calls qstr_table_fits before it
            // gets here.
            qstr_table[idx] = (qstr_short_t)q;
        }
    }
    sk_obj_t *obj_table = (sk_obj_t *)(block + qstr_bytes);
    for (size_t i = 0; i < n_obj; i++) {
        obj_table[i] = objs[i];
    }
    context->constants.qstr_table = qstr_table;
    context->constants.obj_table = obj_table;
}

// The module's name table has 16-bit entries, so names with larger numbers cannot be stored in it.
static bool qstr_table_fits(compiler_t *comp) {
    sk_map_t *map = &comp->emit_common.qstr_map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (sk_map_slot_is_filled(map, i) && SK_OBJ_QSTR_VALUE(map->table[i].key) > 0xFFFF) {
            return false;
        }
    }
    return true;
}

// Runs all passes over all scopes and fills cm. On a syntax error it returns normally with cm->rc
// null and the exception, its traceback entry included, in comp->compile_error.
static void compile_all(compiler_t *comp, sk_parse_tree_t *parse_tree, qstr source_file, sk_compiled_module_t *cm) {
    sk_module_context_t *context = m_new0(sk_module_context_t, 1);
    context->module.base.type = &sk_type_module;
    // The code will use the globals that are current at compile time, so the caller must have set
    // them before.
    context->module.globals = sk_globals_get();
    cm->context = context;
    cm->rc = nullptr;

    sk_map_init(&comp->emit_common.qstr_map, 1);
    sk_emit_common_use_qstr(&comp->emit_common, source_file);  // index 0
    comp->emit_common.const_obj_list = sk_obj_new_list(0, nullptr);

    comp->scope_cur = nullptr;
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, SK_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // Scope pass: scopes are appended as their parents are compiled, so every
    // child is classified after its parent.
    size_t max_num_labels = 0;
    // The list grows while this loop walks it, so newly found functions, classes and
    // comprehensions are reached without recursion.
    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        compile_scope(comp, s, SK_PASS_SCOPE);
        // Done only after the whole scope has been seen, because a later assignment could still
        // make the name local. The parents are complete by now, so their bindings are final when
        // they are searched.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // One emitter serves all scopes, so its label storage is sized for the scope with the most
        // labels.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // A separate loop, because an inner scope can turn a local of an outer one into a cell. No
    // slot can be numbered until every scope has been classified.
    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        comp->scope_cur = s;
        scope_compute_slots(comp, s);
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        compile_scope(comp, s, SK_PASS_STACK_SIZE);
        if (has_error(comp)) {
            break;
        }
        // The stack size is known only after the pass just run. Locals and stack together must
        // stay below 0xFFFF, and the number of children must fit as well.
        if ((size_t)s->num_locals + s->stack_size >= 0xFFFF || comp->emit_common.ct_cur_child == 0xFFFF) {
            compile_syntax_error(comp, s->pn, SK_ERROR_TEXT("function too big"));
            break;
        }
        compile_scope(comp, s, SK_PASS_CODE_SIZE);
        // The emit pass is repeated until the emitter reports that it is done. Each round makes
        // the same calls with the same labels, so only what the emitter itself decides can change.
        while (!has_error(comp) && !compile_scope(comp, s, SK_PASS_EMIT)) {
        }
    }
    if (!has_error(comp) && !qstr_table_fits(comp)) {
        compile_syntax_error(comp, SK_PARSE_NODE_NULL, SK_ERROR_TEXT("too many names"));
    }

    if (has_error(comp)) {
        scope_t *s = comp->scope_cur != nullptr ? comp->scope_cur : module_scope;
        if (comp->compile_error_line == 0) {
            compile_error_set_line(comp, s->pn);
        }
        size_t line = comp->compile_error_line != 0 ? comp->compile_error_line : 1;
        sk_obj_exception_add_traceback(comp->compile_error, source_file, line, s->simple_name);
    } else {
        compile_populate_module_context(comp, context);
        // The module's own code is the root; the code of functions and classes hangs below it as
        // children.
        cm->rc = module_scope->raw_code;
    }
}

// Frees what the compiler owns; the raw codes live on in their functions.
static void compile_free(compiler_t *comp) {
    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // The link has to be read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    sk_map_deinit(&comp->emit_common.qstr_map);
}

// Takes over parse_tree: it is cleared whether the compilation succeeds, finds a syntax error or
// is left by a raise, so the caller must not use it afterwards. The result in cm is valid only if
// this function returns.
void sk_compile_to_raw_code(sk_parse_tree_t *parse_tree, qstr source_file, bool is_repl, sk_compiled_module_t *cm) {
    compiler_t comp_state;
    // Zeroing leaves the emitter and the scope list null, so that compile_free can run no matter
    // how early compile_all is left.
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->compile_error = SK_NO_OBJ;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;

    // Out of memory or too deep a nesting leaves through a raise: the tree and
    // the compiler's own data are released on that path too.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        compile_all(comp, parse_tree, source_file, cm);
        // The handler is removed before the normal cleanup below, so compile_free runs once on
        // each path.
        nlr_pop();
    } else {
        compile_free(comp);
        sk_parse_tree_clear(parse_tree);
        nlr_raise(nlr.ret_val);
    }
    compile_free(comp);
    sk_parse_tree_clear(parse_tree);
    // A syntax error is raised only now, after the tree and the compiler's data have been
    // released.
    if (comp->compile_error != SK_NO_OBJ) {
        nlr_raise(comp->compile_error);
    }
}

// Gives back the module as a function without arguments; nothing of the program runs until it is
// called. Errors leave through a raise, so cm.rc is set when the function is made.
sk_obj_t sk_compile(sk_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    sk_compiled_module_t cm;
    sk_compile_to_raw_code(parse_tree, source_file, is_repl, &cm);
    return sk_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
}
