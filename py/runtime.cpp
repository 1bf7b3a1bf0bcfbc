// The runtime core: interpreter start, names, operators (with the small-int fast
// paths), calls, attributes and binding, iteration, unpacking, resumption,
// raising and the import entry points.
#include <cassert>
#include "py/runtime.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/objfun_native.h"
#include "py/objfun.h"
#include "py/builtin.h"
#include "py/lexer.h"
#if __has_include("py/compile.h")
#include "py/compile.h"
// Turns on sk_parse_compile_execute below. Without the compiler's header the name stays undefined,
// which the preprocessor reads as 0.
#define SK_HAVE_COMPILER 1
#endif

// The getiter of run-time classes (class machinery); it needs no iter buffer.
// Declared weak so that this file does not depend on the class machinery
// being linked in: an absent definition reads as a null address.
sk_obj_t sk_obj_instance_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) __attribute__((weak));

// ---------------------------------------------------------------- special-method names
// qstr numbers of the static pool fit one byte: these tables are part of the ABI.
#define QB(q) static_cast<uint8_t>(q)
// QB cuts a number to one byte without any warning: 300 would become 44 and name another string.
// These probes stop the build if one of the three no longer fits.
static_assert(SK_QSTR___rpow__ < 256 && SK_QSTR___complex__ < 256 && SK_QSTR___contains__ < 256);

// Indexed by sk_unary_op_t, so the entries must follow the order of that enum. 0 marks an operator
// without a method name.
const uint8_t sk_unary_op_method_name[SK_UNARY_OP_NUM_RUNTIME] = {
    QB(SK_QSTR___pos__),  QB(SK_QSTR___neg__),   QB(SK_QSTR___invert__), 0,
    QB(SK_QSTR___bool__), QB(SK_QSTR___len__),   QB(SK_QSTR___hash__),   QB(SK_QSTR___abs__),
    QB(SK_QSTR___int__),  QB(SK_QSTR___float__), QB(SK_QSTR___complex__), 0,
};

// Indexed by sk_binary_op_t. The operators form three runs of 13 with the same inner order:
// in-place from 9, plain from 22, reversed from 37. binary_op_generic moves between runs by adding
// a fixed distance, so in-place add (14) becomes plain add (14 + 13 = 27) and then reversed add
// (27 + 15 = 42). Reordering one run alone would turn one operator into another.
const uint8_t sk_binary_op_method_name[SK_BINARY_OP_NOT_IN] = {
    QB(SK_QSTR___lt__), QB(SK_QSTR___gt__), QB(SK_QSTR___eq__), QB(SK_QSTR___le__), QB(SK_QSTR___ge__),
    QB(SK_QSTR___ne__),
    0, 0, 0,                                // IN, IS, EXCEPTION_MATCH
    0, 0, 0, 0, 0,                          // in-place OR .. RSHIFT
    QB(SK_QSTR___iadd__), QB(SK_QSTR___isub__),
    0, 0, 0, 0, 0, 0,                       // in-place MULTIPLY .. POWER
    QB(SK_QSTR___or__), QB(SK_QSTR___xor__), QB(SK_QSTR___and__), QB(SK_QSTR___lshift__), QB(SK_QSTR___rshift__),
    QB(SK_QSTR___add__), QB(SK_QSTR___sub__), QB(SK_QSTR___mul__), QB(SK_QSTR___matmul__),
    QB(SK_QSTR___floordiv__), QB(SK_QSTR___truediv__), QB(SK_QSTR___mod__), QB(SK_QSTR___pow__),
    QB(SK_QSTR___divmod__), QB(SK_QSTR___contains__),
    QB(SK_QSTR___ror__), QB(SK_QSTR___rxor__), QB(SK_QSTR___rand__), QB(SK_QSTR___rlshift__),
    QB(SK_QSTR___rrshift__), QB(SK_QSTR___radd__), QB(SK_QSTR___rsub__), QB(SK_QSTR___rmul__),
    QB(SK_QSTR___rmatmul__), QB(SK_QSTR___rfloordiv__), QB(SK_QSTR___rtruediv__), QB(SK_QSTR___rmod__),
    QB(SK_QSTR___rpow__),
};
// The array takes its size from the enum, so this pins the enum: a new operator placed before
// NOT_IN fails the build here until the table and this count are brought up to date.
static_assert(SK_ARRAY_SIZE(sk_binary_op_method_name) == 50);
#undef QB

// ---------------------------------------------------------------- lifecycle
static void dict_init_embedded(sk_obj_dict_t *dict, size_t n) {
    // The dict is a field of the state record and no constructor runs for it, so its type pointer
    // must be set by hand before it can pass as an object.
    dict->base.type = &sk_type_dict;
    sk_map_init(&dict->map, n);
}

// Builds the state from the ground up: string table, pending exceptions, the embedded exception
// objects, the namespaces, then the sys lists. The later steps allocate dict tables and lists, so
// the heap has to be ready before this is called.
void sk_init(void) {
    qstr_reset();
    SK_STATE_THREAD(sk_pending_exception) = SK_NO_OBJ;
    SK_STATE_THREAD(stop_iteration_arg) = SK_NO_OBJ;
    sk_init_emergency_exception_buf();
    // Both exception objects live in the state record, so they exist before the first interrupt or
    // reload request and scheduling one needs no new object.
    sk_obj_exception_initialize0(&SK_STATE_VM(sk_kbd_exception), &sk_type_KeyboardInterrupt);
    sk_obj_exception_initialize0(&SK_STATE_VM(sk_reload_exception), &sk_type_ReloadException);
    SK_STATE_VM(sk_optimise_value) = 0;

    dict_init_embedded(&SK_STATE_VM(sk_loaded_modules_dict), 3);
    // One slot is enough for the __name__ entry stored next; the map grows as the main program
    // defines names.
    dict_init_embedded(&SK_STATE_VM(dict_main), 1);
    sk_map_lookup(&SK_STATE_VM(dict_main).map, SK_OBJ_NEW_QSTR(SK_QSTR___name__), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = SK_OBJ_NEW_QSTR(SK_QSTR___main__);
    // At module level locals and globals are the same dict. sk_load_name compares the two pointers
    // to avoid searching that dict twice.
    sk_locals_set(&SK_STATE_VM(dict_main));
    sk_globals_set(&SK_STATE_VM(dict_main));
    // Null means that no built-in has been replaced, so the lookups below go straight to the
    // constant table.
    SK_STATE_VM(sk_module_builtins_override_dict) = nullptr;

    sk_obj_t path = sk_obj_new_list(0, nullptr);
    sk_obj_list_append(path, SK_OBJ_NEW_QSTR(SK_QSTR_));
    SK_STATE_VM(sys_mutable)[0] = path;

    // sys.argv is embedded in the state record: give it a real item array so
    // that appending needs no special case.
    sk_obj_list_t *argv = &SK_STATE_VM(sk_sys_argv_obj);
    argv->base.type = &sk_type_list;
    argv->alloc = 4;
    argv->len = 0;
    argv->items = m_new0(sk_obj_t, 4);
}

void sk_deinit(void) {}

#if SK_HAVE_COMPILER
// The cast works because the callback node is the first member of the context, so both have the
// same address. The context sits in the frame of sk_parse_compile_execute and must stay there
// until the callback is popped.
static void restore_globals_locals(nlr_jump_callback_node_t *node) {
    nlr_jump_callback_node_globals_locals_t *ctx = (nlr_jump_callback_node_globals_locals_t *)node;
    sk_globals_set(ctx->globals);
    sk_locals_set(ctx->locals);
}

// Whatever escapes, the caller's namespaces are restored by the jump callback,
// which also runs on the normal path.
sk_obj_t sk_parse_compile_execute(sk_lexer_t *lex, sk_parse_input_kind_t parse_input_kind, sk_obj_dict_t *globals,
                                  sk_obj_dict_t *locals) {
    // The caller's namespaces are saved before the new ones are set, and the callback is pushed
    // once both are in place. From then until the pop, an exception in the parse, the compile or
    // the call goes through restore_globals_locals.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = sk_globals_get();
    ctx.locals = sk_locals_get();
    sk_globals_set(globals);
    sk_locals_set(locals);
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    // The name is copied out before the parse takes the lexer; lex is not touched after that.
    qstr source_name = lex->source_name;
    sk_parse_tree_t parse_tree = sk_parse(lex, parse_input_kind);
    sk_obj_t ret = sk_compile(&parse_tree, source_name, parse_input_kind == SK_PARSE_SINGLE_INPUT);
    // With null globals the text is only compiled: the result is the function object itself, not
    // yet called. Otherwise it is called and its return value replaces it.
    if (globals != nullptr) {
        ret = sk_call_function_0(ret);
    }
    nlr_pop_jump_callback(true);
    return ret;
}
#endif

// ---------------------------------------------------------------- names
sk_obj_t sk_load_name(qstr qst) {
    // Names resolve in the order locals, globals, built-ins. When both namespaces are one dict the
    // first step is skipped, since sk_load_global searches that dict anyway.
    if (sk_locals_get() != sk_globals_get()) {
        sk_map_elem_t *elem = sk_map_lookup(&sk_locals_get()->map, SK_OBJ_NEW_QSTR(qst), SK_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return sk_load_global(qst);
}

sk_obj_t sk_load_builtin(qstr qst) {
    sk_map_elem_t *elem = nullptr;
    // A replaced built-in is kept in a separate dict, because the built-in table itself is
    // constant. The override is searched first, so it hides the constant entry of the same name; a
    // name found in neither raises NameError.
    sk_obj_dict_t *override = SK_STATE_VM(sk_module_builtins_override_dict);
    if (override != nullptr) {
        elem = sk_map_lookup(&override->map, SK_OBJ_NEW_QSTR(qst), SK_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        elem = sk_map_lookup(const_cast<sk_map_t *>(&sk_module_builtins_globals.map), SK_OBJ_NEW_QSTR(qst),
                             SK_MAP_LOOKUP);
        if (elem == nullptr) {
            sk_raise_NameError(qst);
        }
    }
    return elem->value;
}

// Searches the globals dict, then falls back to sk_load_builtin, which either finds a value or
// raises. The result is therefore a real object and callers need no test for null.
sk_obj_t sk_load_global(qstr qst) {
    sk_map_elem_t *elem = sk_map_lookup(&sk_globals_get()->map, SK_OBJ_NEW_QSTR(qst), SK_MAP_LOOKUP);
    if (SK_LIKELY(elem != nullptr)) {
        return elem->value;
    }
    return sk_load_builtin(qst);
}

// Looks up the function that runs class statements. An override is honoured, but the fallback is a
// fixed object rather than a table lookup, so this cannot end in NameError.
sk_obj_t sk_load_build_class(void) {
    sk_obj_dict_t *override = SK_STATE_VM(sk_module_builtins_override_dict);
    if (override != nullptr) {
        sk_map_elem_t *elem = sk_map_lookup(&override->map, SK_OBJ_NEW_QSTR(SK_QSTR___build_class__), SK_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return SK_OBJ_FROM_PTR(&sk_builtin___build_class___obj);
}

// Stores go to the locals alone, whatever the globals hold. At module level this is the same dict,
// so the name becomes a global as well.
void sk_store_name(qstr qst, sk_obj_t obj) {
    sk_obj_dict_store(SK_OBJ_FROM_PTR(sk_locals_get()), SK_OBJ_NEW_QSTR(qst), obj);
}

void sk_delete_name(qstr qst) { sk_obj_dict_delete(SK_OBJ_FROM_PTR(sk_locals_get()), SK_OBJ_NEW_QSTR(qst)); }

void sk_store_global(qstr qst, sk_obj_t obj) {
    sk_obj_dict_store(SK_OBJ_FROM_PTR(sk_globals_get()), SK_OBJ_NEW_QSTR(qst), obj);
}

void sk_delete_global(qstr qst) { sk_obj_dict_delete(SK_OBJ_FROM_PTR(sk_globals_get()), SK_OBJ_NEW_QSTR(qst)); }

// ---------------------------------------------------------------- unary operators
SK_COLD static sk_obj_t unary_op_generic(sk_unary_op_t op, sk_obj_t arg) {
    sk_cstack_check();  // hashing nested tuples recurses through here
    // Strings and bytes are hashed here, ahead of their type's slot. An interned string has no
    // heap object to read a hash from, so its hash comes from the string table by number.
    if (op == SK_UNARY_OP_HASH && sk_obj_is_str_or_bytes(arg)) {
        if (sk_word_is_qstr(arg)) {
            return SK_OBJ_NEW_SMALL_INT(qstr_hash(SK_OBJ_QSTR_VALUE(arg)));
        }
        return SK_OBJ_NEW_SMALL_INT(sk_obj_str_get_hash(arg));
    }
    const sk_obj_type_t *type = sk_obj_get_type(arg);
    // The identity hash further down is for types with no unary_op slot at all. A type that has
    // the slot but answers HASH with SK_NO_OBJ falls through to the TypeError, which is how it
    // declares itself unhashable.
    if (SK_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        sk_obj_t result = SK_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != SK_NO_OBJ) {
            return result;
        }
    } else if (op == SK_UNARY_OP_HASH) {
        return SK_OBJ_NEW_SMALL_INT((sk_int_t)sk_word(arg));  // identity hash
    }
    // Defaults for operators the type did not answer: an object counts as true, and the MAYBE
    // conversions report null so that the caller can try something else. What is left is an error.
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_const_true;
        case SK_UNARY_OP_INT_MAYBE:
        case SK_UNARY_OP_FLOAT_MAYBE:
        case SK_UNARY_OP_COMPLEX_MAYBE:
            return SK_NO_OBJ;
        default:
            break;
    }
    qstr name = op < SK_UNARY_OP_NUM_RUNTIME ? sk_unary_op_method_name[op] : 0;
    sk_raise_TypeError_varg(SK_ERROR_TEXT("unsupported type for %q: '%s'"), name, sk_obj_get_type_str(arg));
}

// Answers small ints in line and leaves the rest to unary_op_generic. NOT comes first because it
// is defined through the truth value of any object, not through a type slot.
sk_obj_t sk_unary_op(sk_unary_op_t op, sk_obj_t arg) {
    if (op == SK_UNARY_OP_NOT) {
        return sk_obj_new_bool(!sk_obj_is_true(arg));
    }
    if (sk_word_is_small_int(arg)) {
        sk_int_t val = SK_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case SK_UNARY_OP_BOOL:
                return sk_obj_new_bool(val != 0);
            case SK_UNARY_OP_HASH:
            case SK_UNARY_OP_POSITIVE:
            case SK_UNARY_OP_INT_MAYBE:
                return arg;
            case SK_UNARY_OP_ABS:
                // A non-negative value is its own absolute value. A negative one falls through to
                // the negation, which also covers the smallest small int.
                if (val >= 0) {
                    return arg;
                }
                [[fallthrough]];
            case SK_UNARY_OP_NEGATIVE:
                // -(-2**30) does not fit 31 bits
                return val == SK_SMALL_INT_MIN ? sk_obj_new_int(-val) : SK_OBJ_NEW_SMALL_INT(-val);
            case SK_UNARY_OP_INVERT:
                // ~val equals -val - 1, which maps the small-int range onto itself: -2**30 becomes
                // 2**30 - 1 and the other way round. No range check is needed.
                return SK_OBJ_NEW_SMALL_INT(~val);
            default:
                break;  // the int type answers the rest
        }
    }
    return unary_op_generic(op, arg);
}

// ---------------------------------------------------------------- binary operators
static inline bool is_inplace_op(unsigned op) {
    return op >= SK_BINARY_OP_INPLACE_OR && op <= SK_BINARY_OP_INPLACE_POWER;
}
// DIVMOD and CONTAINS lie after POWER, outside this range, so binary_op_generic does not try a
// reversed form for them.
static inline bool is_plain_op(unsigned op) { return op >= SK_BINARY_OP_OR && op <= SK_BINARY_OP_POWER; }
static inline bool is_reverse_op(unsigned op) {
    return op >= SK_BINARY_OP_REVERSE_OR && op <= SK_BINARY_OP_REVERSE_POWER;
}

SK_NORETURN SK_COLD static void raise_unsupported_binary(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    // NOT_IN and later operators lie past the end of the name table, so they get 0 instead of an
    // out-of-bounds read.
    qstr name = op < SK_BINARY_OP_NOT_IN ? sk_binary_op_method_name[op] : 0;
    sk_raise_TypeError_varg(SK_ERROR_TEXT("unsupported types for %q: '%s', '%s'"), name, sk_obj_get_type_str(lhs),
                            sk_obj_get_type_str(rhs));
}

// Takes the wide type so that a product is tested before it is narrowed; a 32-bit argument would
// already have lost the high bits.
static inline bool fits_small(long long v) { return v >= SK_SMALL_INT_MIN && v <= SK_SMALL_INT_MAX; }

// Both operands small ints, operators the inline fast path does not finish.
[[gnu::noinline, gnu::cold]] static sk_obj_t small_int_binary_op(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    sk_int_t a = SK_OBJ_SMALL_INT_VALUE(lhs);
    sk_int_t b = SK_OBJ_SMALL_INT_VALUE(rhs);
    // Ints are immutable, so an in-place operator gives the same result as its plain form and the
    // switch needs to list only the plain ones.
    if (is_inplace_op(op)) {
        op = (sk_binary_op_t)(op + (SK_BINARY_OP_OR - SK_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case SK_BINARY_OP_ADD:
            return sk_obj_new_int(a + b);  // cannot overflow 32 bits
        case SK_BINARY_OP_SUBTRACT:
            return sk_obj_new_int(a - b);
        case SK_BINARY_OP_LSHIFT: {
            if (b < 0) {
                sk_raise_ValueError(SK_ERROR_TEXT("negative shift count"));
            }
            // C leaves a shift by 32 or more undefined, so such counts go to the big-int code.
            // Below that the shift is done unsigned and checked by shifting back: 1 << 31 comes
            // back as -1 and is rejected. 1 << 30 survives the round trip but does not fit a small
            // int, hence the second test.
            if (b < 32) {
                sk_int_t r = (sk_int_t)((sk_uint_t)a << b);
                if ((r >> b) == a && SK_SMALL_INT_FITS(r)) {
                    return SK_OBJ_NEW_SMALL_INT(r);
                }
            }
            return sk_obj_int_binary_op(op, lhs, rhs);
        }
        case SK_BINARY_OP_RSHIFT:
            if (b < 0) {
                sk_raise_ValueError(SK_ERROR_TEXT("negative shift count"));
            }
            // Shifting by more than 31 is undefined in C, while the Python result is simply 0 or
            // -1. Capping the count at 31 yields exactly that, as the shift copies the sign bit.
            return SK_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        case SK_BINARY_OP_MULTIPLY: {
            long long p = (long long)a * b;
            if (fits_small(p)) {
                return SK_OBJ_NEW_SMALL_INT((sk_int_t)p);
            }
            return sk_obj_int_binary_op(op, lhs, rhs);
        }
        case SK_BINARY_OP_FLOOR_DIVIDE:
        case SK_BINARY_OP_MODULO:
        case SK_BINARY_OP_DIVMOD: {
            if (b == 0) {
                sk_raise_ZeroDivisionError();
            }
            // C division truncates towards zero. For -7 and 2 it gives q = -3, m = -1; the signs
            // of m and b differ, so they become q = -4, m = 1. For 7 and -2 it gives q = -3, m =
            // 1, which become -4 and -1.
            sk_int_t q = a / b;
            sk_int_t m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;  // round the quotient towards minus infinity
                m += b;  // and give the remainder the sign of the divisor
            }
            if (op == SK_BINARY_OP_MODULO) {
                return SK_OBJ_NEW_SMALL_INT(m);
            }
            sk_obj_t quot = sk_obj_new_int(q);  // -2**30 // -1 needs a big int
            if (op == SK_BINARY_OP_FLOOR_DIVIDE) {
                return quot;
            }
            sk_obj_t items[2] = {quot, SK_OBJ_NEW_SMALL_INT(m)};
            return sk_obj_new_tuple(2, items);
        }
        case SK_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                sk_raise_ZeroDivisionError();
            }
            return sk_obj_new_float((sk_float_t)a / (sk_float_t)b);
        case SK_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so the power is computed in floats.
            if (b < 0) {
                return sk_obj_float_binary_op(op, (sk_float_t)a, rhs);
            }
            // Squares and multiplies along the bits of the exponent. For 3 ** 5: ans = 3, base =
            // 9, then the zero bit is skipped, base = 81, ans = 243. Both factors fit a small int
            // before each multiplication, so a product stays within about 2**60 and cannot
            // overflow long long. When a value outgrows a small int, the big-int code starts again
            // from the original operands.
            long long ans = 1, base = a;
            for (sk_int_t e = b;;) {
                if (e & 1) {
                    ans *= base;
                    if (!fits_small(ans)) {
                        return sk_obj_int_binary_op(op, lhs, rhs);
                    }
                }
                e >>= 1;
                // The test must come before the squaring. For 32768 ** 1 the answer is already
                // complete, and squaring the base to 2**30 would send it to the big-int code for
                // nothing.
                if (e == 0) {
                    break;
                }
                base *= base;
                if (!fits_small(base)) {
                    return sk_obj_int_binary_op(op, lhs, rhs);
                }
            }
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)ans);
        }
        case SK_BINARY_OP_CONTAINS:
        case SK_BINARY_OP_IN:
            break;  // "x in 5": the generic path reports it
        default:
            raise_unsupported_binary(op, lhs, rhs);
    }
    // Null tells binary_op_generic to go on with the generic path.
    return SK_NO_OBJ;
}

// The right side is an exception class or a tuple of them. Tuple items are checked in order up to
// the first match, so an item that is not an exception class raises TypeError only if no earlier
// item matched. An empty tuple matches nothing.
static sk_obj_t exception_match(sk_obj_t lhs, sk_obj_t rhs) {
    if (sk_obj_is_exception_type(rhs)) {
        return sk_obj_new_bool(sk_obj_exception_match(lhs, rhs));
    }
    if (sk_obj_is_type(rhs, &sk_type_tuple)) {
        const sk_obj_tuple_t *t = (const sk_obj_tuple_t *)SK_OBJ_TO_PTR(rhs);
        for (size_t i = 0; i < t->len; i++) {
            if (!sk_obj_is_exception_type(t->items[i])) {
                raise_unsupported_binary(SK_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
            }
            if (sk_obj_exception_match(lhs, t->items[i])) {
                return sk_const_true;
            }
        }
        return sk_const_false;
    }
    raise_unsupported_binary(SK_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

[[gnu::noinline]] static sk_obj_t binary_op_generic(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    sk_cstack_check();  // comparing nested containers recurses through here
    // These three are answered for all types here, before any type slot is looked up. IS compares
    // the object words themselves.
    switch (op) {
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_NOT_EQUAL:
            return sk_obj_equal_not_equal(op, lhs, rhs);
        case SK_BINARY_OP_IS:
            return sk_obj_new_bool(lhs == rhs);
        case SK_BINARY_OP_EXCEPTION_MATCH:
            return exception_match(lhs, rhs);
        default:
            break;
    }
    // A small int on the left is paired here with another small int, a float or a complex number.
    // For the last two the int is converted and the right operand's arithmetic is called directly,
    // and a null result is an error at once. Other right operands go on to the slots below.
    if (sk_word_is_small_int(lhs)) {
        if (sk_word_is_small_int(rhs)) {
            sk_obj_t r = small_int_binary_op(op, lhs, rhs);
            if (r != SK_NO_OBJ) {
                return r;
            }
        } else if (sk_word_is_float(rhs)) {
            sk_int_t v = SK_OBJ_SMALL_INT_VALUE(lhs);
            // Equality was handled above, so the operators up to MORE_EQUAL that arrive here are
            // the four orderings. 16777217 would round to 16777216.0, and 16777217 > 16777216.0
            // would come out false.
            if (op <= SK_BINARY_OP_MORE_EQUAL && (v > (1 << 24) || v < -(1 << 24))) {
                // Beyond 24 bits the int is not exact as a float: compare exactly.
                return sk_obj_int_binary_op(op, lhs, rhs);
            }
            sk_obj_t r = sk_obj_float_binary_op(op, (sk_float_t)v, rhs);
            if (r == SK_NO_OBJ) {
                raise_unsupported_binary(op, lhs, rhs);
            }
            return r;
        } else if (sk_obj_is_type(rhs, &sk_type_complex)) {
            sk_obj_t r = sk_obj_complex_binary_op(op, (sk_float_t)SK_OBJ_SMALL_INT_VALUE(lhs), 0, rhs);
            if (r == SK_NO_OBJ) {
                raise_unsupported_binary(op, lhs, rhs);
            }
            return r;
        }
    }
    // The container stands on the right of "in" but is the one that must answer, so the operands
    // change places and its type is the one asked below.
    if (op == SK_BINARY_OP_IN) {
        op = SK_BINARY_OP_CONTAINS;
        sk_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // Each round asks the type of the left operand and then weakens the operator. For x += y these
    // are in-place add on x, plain add on x, and reversed add on y with the operands swapped. Each
    // change moves to a later run of the enum, so the loop ends after at most three rounds.
    for (;;) {
        const sk_obj_type_t *type = sk_obj_get_type(lhs);
        if (SK_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            sk_obj_t r = SK_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != SK_NO_OBJ) {
                return r;
            }
        }
        if (is_inplace_op(op)) {
            op = (sk_binary_op_t)(op + (SK_BINARY_OP_OR - SK_BINARY_OP_INPLACE_OR));
        } else if (is_plain_op(op)) {
            op = (sk_binary_op_t)(op + (SK_BINARY_OP_REVERSE_OR - SK_BINARY_OP_OR));
            sk_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // The reversed form also failed. Operator and operands are put back in source order so that
    // the TypeError names __add__ with the left type first, rather than __radd__ with the types
    // swapped.
    if (is_reverse_op(op)) {
        op = (sk_binary_op_t)(op - (SK_BINARY_OP_REVERSE_OR - SK_BINARY_OP_OR));
        sk_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (op == SK_BINARY_OP_CONTAINS) {
        // No __contains__: search by iterating the container.
        sk_obj_iter_buf_t iter_buf;
        // An object that cannot be iterated raises TypeError from sk_getiter. The search stops at
        // the first equal item, so the items after it are not consumed.
        sk_obj_t iter = sk_getiter(lhs, &iter_buf);
        sk_obj_t next;
        while ((next = sk_iternext(iter)) != SK_NO_OBJ) {
            if (sk_obj_equal(next, rhs)) {
                return sk_const_true;
            }
        }
        return sk_const_false;
    }
    raise_unsupported_binary(op, lhs, rhs);
}

sk_obj_t sk_binary_op(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    // The common case of two small ints is finished here without a call. A break means that the
    // result does not fit, the divisor is zero or the operator is not listed; binary_op_generic
    // then repeats the whole operation and builds the larger value or raises.
    if (SK_LIKELY(sk_word_is_small_int(lhs) && sk_word_is_small_int(rhs))) {
        sk_int_t a = SK_OBJ_SMALL_INT_VALUE(lhs);
        sk_int_t b = SK_OBJ_SMALL_INT_VALUE(rhs);
        switch (op) {
            case SK_BINARY_OP_ADD:
            case SK_BINARY_OP_INPLACE_ADD: {
                // Two 31-bit values cannot overflow the 32-bit sum, so it is safe to compute first
                // and test afterwards. 2**30 - 1 plus 1 gives 2**30, which does not fit and leaves
                // the fast path.
                sk_int_t r = a + b;
                if (SK_SMALL_INT_FITS(r)) {
                    return SK_OBJ_NEW_SMALL_INT(r);
                }
                break;
            }
            case SK_BINARY_OP_SUBTRACT:
            case SK_BINARY_OP_INPLACE_SUBTRACT: {
                sk_int_t r = a - b;
                if (SK_SMALL_INT_FITS(r)) {
                    return SK_OBJ_NEW_SMALL_INT(r);
                }
                break;
            }
            case SK_BINARY_OP_MULTIPLY:
            case SK_BINARY_OP_INPLACE_MULTIPLY: {
                long long p = (long long)a * b;
                if (fits_small(p)) {
                    return SK_OBJ_NEW_SMALL_INT((sk_int_t)p);
                }
                break;
            }
            case SK_BINARY_OP_FLOOR_DIVIDE:
            case SK_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                if (b != 0) {
                    // Truncation is turned into flooring when there is a remainder and the signs
                    // differ: -7 / 2 gives -3, which becomes -4. The range test catches -2**30 //
                    // -1, whose result 2**30 is one too large for a small int.
                    sk_int_t q = a / b;
                    if ((a % b != 0) && ((a < 0) != (b < 0))) {
                        q -= 1;
                    }
                    if (SK_SMALL_INT_FITS(q)) {
                        return SK_OBJ_NEW_SMALL_INT(q);
                    }
                }
                break;
            case SK_BINARY_OP_MODULO:
            case SK_BINARY_OP_INPLACE_MODULO:
                if (b != 0) {
                    sk_int_t m = a % b;
                    // The remainder takes the sign of the divisor: -7 % 2 gives -1 in C and
                    // becomes 1. It stays smaller in size than b, so it fits a small int without a
                    // test.
                    if (m != 0 && ((m < 0) != (b < 0))) {
                        m += b;
                    }
                    return SK_OBJ_NEW_SMALL_INT(m);
                }
                break;
            case SK_BINARY_OP_LESS:
                return sk_obj_new_bool(a < b);
            case SK_BINARY_OP_MORE:
                return sk_obj_new_bool(a > b);
            case SK_BINARY_OP_LESS_EQUAL:
                return sk_obj_new_bool(a <= b);
            case SK_BINARY_OP_MORE_EQUAL:
                return sk_obj_new_bool(a >= b);
            // A small int is held in the object word itself, so equal values are also identical
            // and both operators share one answer.
            case SK_BINARY_OP_EQUAL:
            case SK_BINARY_OP_IS:
                return sk_obj_new_bool(a == b);
            case SK_BINARY_OP_NOT_EQUAL:
                return sk_obj_new_bool(a != b);
            // Both operands are sign-extended from 31 bits, so their two top bits agree; a bitwise
            // operation keeps that true for the result, which therefore fits. The same holds for
            // OR and XOR.
            case SK_BINARY_OP_AND:
            case SK_BINARY_OP_INPLACE_AND:
                return SK_OBJ_NEW_SMALL_INT(a & b);
            case SK_BINARY_OP_OR:
            case SK_BINARY_OP_INPLACE_OR:
                return SK_OBJ_NEW_SMALL_INT(a | b);
            case SK_BINARY_OP_XOR:
            case SK_BINARY_OP_INPLACE_XOR:
                return SK_OBJ_NEW_SMALL_INT(a ^ b);
            default:
                break;
        }
    }
    return binary_op_generic(op, lhs, rhs);
}

// ---------------------------------------------------------------- calls
SK_NORETURN SK_COLD static void raise_not_callable(sk_obj_t fun_in) {
    sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object isn't callable"), sk_obj_get_type_str(fun_in));
}

// The one gate to a type's call slot. args holds n_args positionals followed by n_kw pairs of key
// and value, so its length is n_args + 2 * n_kw.
sk_obj_t sk_call_function_n_kw(sk_obj_t fun_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    const sk_obj_type_t *type = sk_obj_get_type(fun_in);
    if (SK_LIKELY(SK_OBJ_TYPE_HAS_SLOT(type, call))) {
        return SK_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    raise_not_callable(fun_in);
}

sk_obj_t sk_call_function_0(sk_obj_t fun) { return sk_call_function_n_kw(fun, 0, 0, nullptr); }

sk_obj_t sk_call_function_1(sk_obj_t fun, sk_obj_t arg) { return sk_call_function_n_kw(fun, 1, 0, &arg); }

sk_obj_t sk_call_function_2(sk_obj_t fun, sk_obj_t arg1, sk_obj_t arg2) {
    sk_obj_t args[2] = {arg1, arg2};
    return sk_call_function_n_kw(fun, 2, 0, args);
}

sk_obj_t sk_call_method_n_kw(size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // args[0] is the function and args[1] is self, or null when there is none. With a self the
    // arguments start at args + 1 and count one more; without one they start at args + 2. No
    // copying is needed, because self already lies directly before the first argument.
    size_t adjust = (args[1] == SK_NO_OBJ) ? 0 : 1;
    return sk_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

sk_obj_t sk_call_method_self_n_kw(sk_obj_t meth, sk_obj_t self, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    if (n_kw == 0 && sk_obj_is_type(meth, &sk_type_fun_bc)) {
        // A bytecode function binds self and the positionals straight into its frame:
        // the same binding as of the array below, without building the array.
        sk_cstack_check();
        sk_code_state_t *code_state =
            sk_fun_bc_frame_positional((sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(meth), 1, &self, n_args, args);
        // Null means that this call could not be bound this way. The general path below then makes
        // the call from the beginning.
        if (code_state != nullptr) {
            return sk_fun_bc_execute(code_state);
        }
    }
    // The called function expects self and the arguments side by side in one array, but here self
    // arrives separately, so a joined copy is built on the Python stack for the length of the
    // call.
    size_t n = n_args + 2 * n_kw;
    sk_obj_t *args2 = (sk_obj_t *)sk_pystack_alloc((1 + n) * sizeof(sk_obj_t));
    args2[0] = self;
    if (n != 0) {
        memcpy(args2 + 1, args, n * sizeof(sk_obj_t));  // args may be null when there are none
    }
    sk_obj_t res = sk_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    sk_pystack_free(args2);
    return res;
}

namespace {
// The growing argument array of a star call, on the Python stack. Growing frees
// and re-allocates at the same position, which keeps the contents.
struct star_args_t {
    sk_obj_t *items;
    size_t alloc;
    size_t len;
};
}  // namespace

static void star_args_reserve(star_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    // Doubling keeps the number of regrowths small when items arrive one at a time; a single large
    // request gets exactly the size it needs.
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + extra) {
        new_alloc = a->len + extra;
    }
    // Nothing is copied, so the array has to be the topmost block on the Python stack at this
    // moment. Any block allocated above it, for instance while an iterator runs, must have been
    // released before an item is pushed.
    sk_pystack_free(a->items);
    sk_obj_t *items = (sk_obj_t *)sk_pystack_alloc(new_alloc * sizeof(sk_obj_t));
    assert(items == a->items);
    a->items = items;
    a->alloc = new_alloc;
}

static inline void star_args_push(star_args_t *a, sk_obj_t o) {
    star_args_reserve(a, 1);
    a->items[a->len++] = o;
}

static sk_obj_t keyword_key(sk_obj_t key) {
    // Equal strings share one number once interned, so keyword names can be matched by comparing
    // single words.
    return sk_word_is_qstr(key) ? key : sk_obj_str_intern_checked(key);
}

sk_obj_t sk_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const sk_obj_t *args) {
    // The counts are packed as n_args in the low byte and n_kw in the next one. args holds the
    // function, a self slot when have_self is set, the positionals, the keyword pairs and last a
    // small int, whose bit i says that positional i is starred.
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    sk_obj_t fun = args[0];
    const sk_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const sk_obj_t *kw = pos + n_args;
    sk_uint_t star_mask = (sk_uint_t)SK_OBJ_SMALL_INT_VALUE(kw[2 * n_kw]);
    // The bound keeps the shift within the width of the mask; positions from 31 on count as
    // unstarred.
    auto is_star = [star_mask](size_t i) { return i < 31 && (star_mask & (1u << i)) != 0; };

    // 1. Estimate the size from what has a known length.
    sk_int_t estimate = (have_self ? 1 : 0) + n_args + 2 * n_kw;
    // A starred argument is already counted as 1, so its length adds len - 1; a ** dict is counted
    // as one pair and adds 2 * (len - 1). For f(a, *t, k=v) with three items in t the estimate is
    // 2 + 2 + 2 = 6: a, the three items, k and v. Arguments of unknown length are left to
    // star_args_reserve.
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(i)) {
            sk_obj_t len = sk_obj_len_maybe(pos[i]);
            if (len != SK_NO_OBJ && sk_word_is_small_int(len)) {
                estimate += SK_OBJ_SMALL_INT_VALUE(len) - 1;
            }
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == SK_NO_OBJ && sk_obj_is_dict_or_ordereddict(kw[2 * i + 1])) {
            estimate += 2 * ((sk_int_t)sk_obj_dict_len(kw[2 * i + 1]) - 1);
        }
    }
    star_args_t a;
    a.alloc = estimate > 0 ? (size_t)estimate : 1;
    a.len = 0;
    a.items = (sk_obj_t *)sk_pystack_alloc(a.alloc * sizeof(sk_obj_t));

    // 2. Positionals: self, then the arguments with the starred ones spread.
    if (have_self && args[1] != SK_NO_OBJ) {  // a plain attribute (module function) has no self
        star_args_push(&a, args[1]);
    }
    for (size_t i = 0; i < n_args; i++) {
        sk_obj_t arg = pos[i];
        if (!is_star(i)) {
            star_args_push(&a, arg);
        } else if (sk_obj_is_type(arg, &sk_type_tuple) || sk_obj_is_type(arg, &sk_type_list)) {
            size_t len;
            sk_obj_t *items;
            sk_obj_get_array(arg, &len, &items);
            // One reservation for the whole sequence lets the items be copied in a block, without
            // running an iterator.
            star_args_reserve(&a, len);
            memcpy(a.items + a.len, items, len * sizeof(sk_obj_t));
            a.len += len;
        } else {
            sk_obj_iter_buf_t iter_buf;
            sk_obj_t iter = sk_getiter(arg, &iter_buf);
            sk_obj_t item;
            while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
                star_args_push(&a, item);
            }
        }
    }
    // Everything pushed so far is positional. From here on, pushes come in pairs, so half of what
    // is added is the keyword count for the final call.
    size_t n_pos_out = a.len;

    // 3. Keyword pairs, with ** mappings spread and their keys interned.
    for (size_t i = 0; i < n_kw; i++) {
        sk_obj_t key = kw[2 * i];
        sk_obj_t value = kw[2 * i + 1];
        if (key != SK_NO_OBJ) {
            star_args_push(&a, key);
            star_args_push(&a, value);
        } else if (sk_obj_is_dict_or_ordereddict(value)) {
            sk_map_t *map = sk_obj_dict_get_map(value);
            // Hash tables have unused slots between entries, so the loop runs over alloc and skips
            // the empty ones.
            for (size_t j = 0; j < map->alloc; j++) {
                if (sk_map_slot_is_filled(map, j)) {
                    sk_obj_t k = keyword_key(map->table[j].key);
                    star_args_reserve(&a, 2);
                    a.items[a.len++] = k;
                    a.items[a.len++] = map->table[j].value;
                }
            }
        } else {
            // Any other mapping: its keys() and __getitem__.
            sk_obj_t dest[3];
            sk_load_method(value, SK_QSTR_keys, dest);
            sk_obj_t keys = sk_call_method_n_kw(0, 0, dest);
            sk_obj_iter_buf_t iter_buf;
            sk_obj_t iter = sk_getiter(keys, &iter_buf);
            sk_obj_t k;
            while ((k = sk_iternext(iter)) != SK_NO_OBJ) {
                // The interned key goes into the argument array, while __getitem__ is called with
                // the key object that the mapping itself supplied.
                sk_obj_t qk = keyword_key(k);
                sk_load_method(value, SK_QSTR___getitem__, dest);
                dest[2] = k;
                sk_obj_t v = sk_call_method_n_kw(1, 0, dest);
                star_args_reserve(&a, 2);
                a.items[a.len++] = qk;
                a.items[a.len++] = v;
            }
        }
    }

    sk_obj_t res = sk_call_function_n_kw(fun, n_pos_out, (a.len - n_pos_out) / 2, a.items);
    sk_pystack_free(a.items);
    return res;
}

// ---------------------------------------------------------------- attributes
void sk_convert_member_lookup(sk_obj_t self, const sk_obj_type_t *type, sk_obj_t member, sk_obj_t *dest) {
    // Turns a value found in a class into the pair the call functions expect: dest[0] is the
    // object and dest[1] the self to pass. dest[1] is written only when something is bound, so the
    // caller must have cleared it. A null self means the lookup was made on the class rather than
    // on an instance.
    if (sk_obj_is_fun(member)) {
        const sk_obj_type_t *mtype = ((const sk_obj_base_t *)SK_OBJ_TO_PTR(member))->type;
        if (mtype->flags & SK_TYPE_FLAG_NATIVE_FUN) {
            if (type->flags & SK_TYPE_FLAG_INSTANCE) {
                // A native function stored in a user class acts as a static method.
                dest[0] = member;
            } else if (self == SK_NO_OBJ && type != &sk_type_object) {
                // Looked up on the class: check the receiver when it is called.
                dest[0] = sk_obj_new_checked_fun(type, member);
            } else {
                dest[0] = member;
                dest[1] = self;
            }
        } else {
            // A function written in Python binds to self. On a class lookup self is null, so the
            // same assignment leaves it unbound.
            dest[0] = member;
            dest[1] = self;
        }
    } else if (sk_obj_is_type(member, &sk_type_staticmethod)) {
        dest[0] = ((const sk_obj_static_class_method_t *)SK_OBJ_TO_PTR(member))->fun;
    } else if (sk_obj_is_type(member, &sk_type_classmethod)) {
        dest[0] = ((const sk_obj_static_class_method_t *)SK_OBJ_TO_PTR(member))->fun;
        // A class method receives a class: the one searched when there is no self, self if that is
        // already a class, and otherwise the type of the instance.
        if (self == SK_NO_OBJ) {
            dest[1] = SK_OBJ_FROM_PTR(type);
        } else if (sk_obj_is_type(self, &sk_type_type)) {
            dest[1] = self;
        } else {
            dest[1] = SK_OBJ_FROM_PTR(sk_obj_get_type(self));
        }
    } else if (sk_obj_is_type(member, &sk_type_property) && !(type->flags & SK_TYPE_FLAG_INSTANCE) &&
               self != SK_NO_OBJ) {
        // proxy[0] is the getter. It is called during the lookup, so loading an attribute can run
        // program code and raise whatever that code raises.
        sk_obj_t getter = ((const sk_obj_property_t *)SK_OBJ_TO_PTR(member))->proxy[0];
        if (getter == sk_const_none) {
            sk_raise_AttributeError(SK_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = sk_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// Looks an attribute up without raising when it is absent: dest[0] stays null then. dest[1] is
// non-null when dest[0] must be called with a self. Errors from property getters and attr slots
// still pass through.
void sk_load_method_maybe(sk_obj_t obj, qstr attr, sk_obj_t *dest) {
    dest[0] = SK_NO_OBJ;
    dest[1] = SK_NO_OBJ;
    // (heap objects carry their type: no call for them)
    const sk_obj_type_t *type = sk_word_is_ptr(obj) ? ((const sk_obj_base_t *)obj)->type : sk_obj_get_type(obj);
    if (attr == SK_QSTR___class__) {
        dest[0] = SK_OBJ_FROM_PTR(type);
        return;
    }
    if (type->flags & SK_TYPE_FLAG_INSTANCE) {
        // Instances of run-time classes: no iteration bits, and their attr slot
        // answers every other name without asking to go on.
        SK_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        return;
    }
    // Native iterators of this kind have no __next__ entry of their own; the built-in next
    // function bound to the object stands in for it.
    if (attr == SK_QSTR___next__ && (type->flags & SK_TYPE_FLAG_ITER_STREAM_MODE)) {
        dest[0] = SK_OBJ_FROM_PTR(&sk_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (SK_OBJ_TYPE_HAS_SLOT(type, attr)) {
        SK_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // An attr slot that leaves the sentinel in dest[1] asks for the search to go on in the
        // type's locals dict. The marker must be cleared first, or it would later be taken for a
        // self.
        if (dest[1] != SK_SENTINEL_OBJ) {
            return;
        }
        dest[1] = SK_NO_OBJ;
    }
    if (SK_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const sk_obj_dict_t *locals = SK_OBJ_TYPE_GET_SLOT(type, locals_dict);
        assert(sk_obj_is_dict_or_ordereddict(SK_OBJ_FROM_PTR(const_cast<sk_obj_dict_t *>(locals))));
        sk_map_elem_t *elem =
            sk_map_lookup(const_cast<sk_map_t *>(&locals->map), SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
        if (elem != nullptr) {
            if (sk_obj_is_type(elem->value, &sk_type_property) && !(type->flags & SK_TYPE_FLAG_ACCESSORS)) {
                return;  // a type without the accessor flag exposes no properties
            }
            sk_convert_member_lookup(obj, type, elem->value, dest);
        }
    }
}

SK_NORETURN SK_COLD static void raise_no_attribute(sk_obj_t base, qstr attr) {
    // For a class the message gives the name of that class; its type string would only say what
    // kind of object it is.
    if (sk_obj_is_type(base, &sk_type_type)) {
        sk_raise_msg_varg(&sk_type_AttributeError, SK_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)((const sk_obj_type_t *)SK_OBJ_TO_PTR(base))->name, attr);
    }
    sk_raise_msg_varg(&sk_type_AttributeError, SK_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      sk_obj_get_type_str(base), attr);
}

// Callers that go on to call the method use the pair directly, which saves creating a bound-method
// object.
void sk_load_method(sk_obj_t base, qstr attr, sk_obj_t *dest) {
    sk_load_method_maybe(base, attr, dest);
    if (SK_UNLIKELY(dest[0] == SK_NO_OBJ)) {
        raise_no_attribute(base, attr);
    }
}

sk_obj_t sk_load_attr(sk_obj_t base, qstr attr) {
    sk_obj_t dest[2];
    sk_load_method(base, attr, dest);
    // With a self in dest[1] the two halves must become one value, so a bound method is created.
    if (dest[1] == SK_NO_OBJ) {
        return dest[0];
    }
    return sk_obj_new_bound_meth(dest[0], dest[1]);
}

// For lookups where a raising attribute should count as missing. On any swallowed exception both
// entries are cleared again, because the lookup may have stopped with dest half written.
void sk_load_method_protected(sk_obj_t obj, qstr attr, sk_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        sk_obj_t exc = SK_OBJ_FROM_PTR(nlr.ret_val);
        // Without catch_all_exc only AttributeError and its subclasses mean "not there"; anything
        // else, such as an interrupt, is passed on.
        if (!catch_all_exc && !sk_obj_exception_match(exc, SK_OBJ_FROM_PTR(&sk_type_AttributeError))) {
            nlr_raise(exc);
        }
        dest[0] = SK_NO_OBJ;
        dest[1] = SK_NO_OBJ;
    }
}

// A null value deletes the attribute. Types with an attr slot decide for themselves; the others
// can be changed only through a property with a matching setter or deleter. Every other case ends
// in the AttributeError at the bottom.
void sk_store_attr(sk_obj_t base, qstr attr, sk_obj_t value) {
    const sk_obj_type_t *type = sk_obj_get_type(base);
    if (SK_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or a delete and not a load.
        // The slot reports success by setting dest[0] to null; if it leaves the sentinel, the
        // attribute was refused.
        sk_obj_t dest[2] = {SK_SENTINEL_OBJ, value};
        SK_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == SK_NO_OBJ) {
            return;
        }
    } else if (SK_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        sk_map_t *locals = const_cast<sk_map_t *>(&SK_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
        sk_map_elem_t *elem = sk_map_lookup(locals, SK_OBJ_NEW_QSTR(attr), SK_MAP_LOOKUP);
        if (elem != nullptr && sk_obj_is_type(elem->value, &sk_type_property)) {
            size_t n;
            const sk_obj_t *proxy = sk_obj_property_get(elem->value, &n);
            // proxy[1] is the setter and proxy[2] the deleter. None in the needed place leaves the
            // property read-only for that operation.
            if (value == SK_NO_OBJ) {
                if (proxy[2] != sk_const_none) {
                    sk_call_function_1(proxy[2], base);
                    return;
                }
            } else if (proxy[1] != sk_const_none) {
                sk_call_function_2(proxy[1], base, value);
                return;
            }
        }
    }
    sk_raise_msg_varg(&sk_type_AttributeError, SK_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------- iteration
namespace {
// The __getitem__ iterator: args holds the method pair and the next index.
struct sk_obj_getitem_iter_t {
    sk_obj_base_t base;
    sk_obj_t args[3];
};
}  // namespace
// sk_obj_new_getitem_iter builds the iterator inside the caller's buffer, so a larger structure
// would write past its end.
static_assert(sizeof(sk_obj_getitem_iter_t) <= sizeof(sk_obj_iter_buf_t));

static sk_obj_t it_iternext(sk_obj_t self_in) {
    sk_obj_getitem_iter_t *self = (sk_obj_getitem_iter_t *)SK_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // args has the layout that sk_call_method_n_kw reads: method, self, argument. The index
        // moves on after a successful call only, so an item whose __getitem__ raised is asked for
        // again next time.
        sk_obj_t value = sk_call_method_n_kw(1, 0, self->args);
        self->args[2] = SK_OBJ_NEW_SMALL_INT(SK_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    const sk_obj_type_t *t = sk_obj_get_type(SK_OBJ_FROM_PTR(nlr.ret_val));
    if (t == &sk_type_StopIteration || t == &sk_type_IndexError) {
        return SK_NO_OBJ;  // exactly these two end the iteration
    }
    nlr_raise(nlr.ret_val);
}

// ITER_NEXT says that the iter slot holds the iternext function directly. sk_getiter therefore
// returns such an object unchanged.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_it, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_NEXT, iter, (const void *)it_iternext);

sk_obj_t sk_obj_new_getitem_iter(sk_obj_t *args, sk_obj_iter_buf_t *iter_buf) {
    // With a caller's buffer the iterator lives inside it and may not outlive it. Without one it
    // is placed on the heap.
    sk_obj_getitem_iter_t *o = iter_buf != nullptr ? (sk_obj_getitem_iter_t *)iter_buf
                                                   : (sk_obj_getitem_iter_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    o->base.type = &sk_type_it;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = SK_OBJ_NEW_SMALL_INT(0);
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf) {
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    if (type->flags & SK_TYPE_FLAG_ITER_NEXT) {
        return o_in;  // native iterators and streams are their own iterators
    }
    if (SK_OBJ_TYPE_HAS_SLOT(type, iter)) {
        sk_getiter_fun_t getiter;
        // The iter slot has two forms here: a plain getiter function, or with ITER_PAIR a pointer
        // to a record that holds getiter together with iternext.
        if (type->flags & SK_TYPE_FLAG_ITER_PAIR) {
            getiter = ((const sk_getiter_iternext_custom_t *)SK_OBJ_TYPE_GET_SLOT(type, iter))->getiter;
        } else {
            getiter = (sk_getiter_fun_t)SK_OBJ_TYPE_GET_SLOT(type, iter);
        }
        // Native getiters build their iterator in the buffer, so a caller without one gets a heap
        // buffer. Instances of run-time classes need none. If the weak function is not linked in,
        // its address is null and no slot value equals it.
        if (iter_buf == nullptr && getiter != sk_obj_instance_getiter) {
            iter_buf = m_new_obj(sk_obj_iter_buf_t);
        }
        sk_obj_t iter = getiter(o_in, iter_buf);
        if (iter != SK_NO_OBJ) {
            return iter;
        }
    }
    // The older protocol: an object with only __getitem__ is indexed from 0 until it raises
    // IndexError or StopIteration. A null from getiter above also ends up here.
    sk_obj_t dest[2];
    sk_load_method_maybe(o_in, SK_QSTR___getitem__, dest);
    if (dest[0] != SK_NO_OBJ) {
        return sk_obj_new_getitem_iter(dest, iter_buf);
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object isn't iterable"), sk_obj_get_type_str(o_in));
}

SK_NORETURN SK_COLD static void raise_not_iterator(sk_obj_t o_in) {
    sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object isn't an iterator"), sk_obj_get_type_str(o_in));
}

// The end of the iteration shows either as a null result or as a StopIteration that passes
// through, so the caller must handle both. In return no exception frame is set up.
sk_obj_t sk_iternext_allow_raise(sk_obj_t o_in) {
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    if (type->flags & (SK_TYPE_FLAG_ITER_NEXT | SK_TYPE_FLAG_ITER_PAIR)) {
        // Cleared first, so that a value left by an earlier iterator is not read as the return
        // value of this one.
        SK_STATE_THREAD(stop_iteration_arg) = SK_NO_OBJ;
        return type_get_iternext(type)(o_in);
    }
    sk_obj_t dest[2];
    sk_load_method_maybe(o_in, SK_QSTR___next__, dest);
    if (dest[0] == SK_NO_OBJ) {
        raise_not_iterator(o_in);
    }
    return sk_call_method_n_kw(0, 0, dest);
}

// Unlike sk_iternext_allow_raise, this reports the end as null even when a Python-level __next__
// raises StopIteration.
sk_obj_t sk_iternext(sk_obj_t o_in) {
    sk_cstack_check();
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    if (type->flags & (SK_TYPE_FLAG_ITER_NEXT | SK_TYPE_FLAG_ITER_PAIR)) {
        SK_STATE_THREAD(stop_iteration_arg) = SK_NO_OBJ;
        return type_get_iternext(type)(o_in);
    }
    sk_obj_t dest[2];
    sk_load_method_maybe(o_in, SK_QSTR___next__, dest);
    if (dest[0] == SK_NO_OBJ) {
        raise_not_iterator(o_in);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_t ret = sk_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    sk_obj_t exc = SK_OBJ_FROM_PTR(nlr.ret_val);
    if (sk_obj_exception_match(exc, SK_OBJ_FROM_PTR(&sk_type_StopIteration))) {
        // The exception is dropped, but its value is what a finished generator returned, so it is
        // kept in the thread state.
        SK_STATE_THREAD(stop_iteration_arg) = sk_obj_exception_get_value(exc);
        return SK_NO_OBJ;
    }
    nlr_raise(exc);
}

// ---------------------------------------------------------------- unpacking
static bool get_tuple_or_list(sk_obj_t seq, size_t *len, sk_obj_t **items) {
    if (sk_obj_is_type(seq, &sk_type_tuple) || sk_obj_is_type(seq, &sk_type_list)) {
        sk_obj_get_array(seq, len, items);
        return true;
    }
    return false;
}

SK_NORETURN SK_COLD static void raise_unpack_too_short(size_t seq_len) {
    sk_raise_ValueError_varg(SK_ERROR_TEXT("need more than %d values to unpack"), (int)seq_len);
}

SK_NORETURN SK_COLD static void raise_unpack_too_long(size_t num) {
    sk_raise_ValueError_varg(SK_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
}

// items receives the values in reverse: items[num - 1] is the first.
void sk_unpack_sequence(sk_obj_t seq_in, size_t num, sk_obj_t *items) {
    size_t seq_len;
    sk_obj_t *seq_items;
    if (get_tuple_or_list(seq_in, &seq_len, &seq_items)) {
        if (seq_len < num) {
            raise_unpack_too_short(seq_len);
        }
        if (seq_len > num) {
            raise_unpack_too_long(num);
        }
        // Items are stored backwards: unpacking (1, 2, 3) leaves 3, 2, 1 in items[0] to items[2].
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(seq_in, &iter_buf);
    for (seq_len = 0; seq_len < num; seq_len++) {
        sk_obj_t item = sk_iternext(iter);
        if (item == SK_NO_OBJ) {
            raise_unpack_too_short(seq_len);
        }
        items[num - 1 - seq_len] = item;
    }
    // One more item is requested to detect a surplus, so even an endless iterator fails after num
    // + 1 steps.
    if (sk_iternext(iter) != SK_NO_OBJ) {
        raise_unpack_too_long(num);
    }
}

void sk_unpack_ex(sk_obj_t seq_in, size_t num_in, sk_obj_t *items) {
    // The low byte counts the targets before the star, the next byte those after it. For a, *b, c
    // = 1, 2, 3, 4 both are 1 and items becomes 4, [2, 3], 1: the right-hand targets reversed, the
    // starred list, then the left-hand targets reversed.
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    size_t seq_len;
    sk_obj_t *seq_items;
    if (get_tuple_or_list(seq_in, &seq_len, &seq_items)) {
        if (seq_len < num_left + num_right) {
            raise_unpack_too_short(seq_len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[seq_len - 1 - i];
        }
        items[num_right] = sk_obj_new_list(seq_len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(seq_in, &iter_buf);
    sk_obj_t item;
    for (seq_len = 0; seq_len < num_left; seq_len++) {
        item = sk_iternext(iter);
        if (item == SK_NO_OBJ) {
            raise_unpack_too_short(seq_len);
        }
        items[num_left + num_right - seq_len] = item;
    }
    sk_obj_t rest = sk_obj_new_list(0, nullptr);
    // The length is unknown, so everything after the left-hand targets goes into the list first
    // and the last num_right items are taken back out below.
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        sk_obj_list_append(rest, item);
    }
    size_t rest_len;
    sk_obj_t *rest_items;
    // The item pointer is fetched after the last append, since growing the list may move its
    // storage.
    sk_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        raise_unpack_too_short(num_left + rest_len);
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    // The list is cut only after its tail has been copied out. For 1, 2, 3, 4 it held [2, 3, 4]
    // and keeps [2, 3].
    sk_obj_list_set_len(rest, rest_len - num_right);
}

// ---------------------------------------------------------------- resumption
sk_vm_return_kind_t sk_resume(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value, sk_obj_t *ret_val) {
    // Exactly one of the two values must be given. The result kind says what *ret_val holds: a
    // yielded value, a return value or an exception object. Exceptions raised by the methods
    // called below are not caught here and go straight to the caller's handler.
    assert((send_value != SK_NO_OBJ) != (throw_value != SK_NO_OBJ));
    const sk_obj_type_t *type = sk_obj_get_type(self_in);
    if (type == &sk_type_gen_instance || type == &sk_type_coro_instance) {
        return sk_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    bool has_iter_bits = (type->flags & (SK_TYPE_FLAG_ITER_NEXT | SK_TYPE_FLAG_ITER_PAIR)) != 0;
    if (has_iter_bits && send_value == sk_const_none) {
        SK_STATE_THREAD(stop_iteration_arg) = SK_NO_OBJ;
        sk_obj_t ret = type_get_iternext(type)(self_in);
        if (ret != SK_NO_OBJ) {
            *ret_val = ret;
            return SK_VM_RETURN_YIELD;
        }
        // A native iterator that ended may have left a return value; without one the result is
        // None.
        sk_obj_t arg = SK_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg != SK_NO_OBJ ? arg : sk_const_none;
        return SK_VM_RETURN_NORMAL;
    }
    sk_obj_t dest[3];
    if (send_value != SK_NO_OBJ) {
        // Sending None means the same as asking for the next item, so __next__ is tried first and
        // send is needed only for a real value or when __next__ is missing.
        if (send_value == sk_const_none && !has_iter_bits) {
            sk_load_method_maybe(self_in, SK_QSTR___next__, dest);
            if (dest[0] != SK_NO_OBJ) {
                *ret_val = sk_call_method_n_kw(0, 0, dest);
                return SK_VM_RETURN_YIELD;
            }
        }
        sk_load_method(self_in, SK_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = sk_call_method_n_kw(1, 0, dest);
        return SK_VM_RETURN_YIELD;
    }
    // GeneratorExit asks the object to finish, so close is called and the outcome counts as a
    // normal return. If there is no close method the exception itself is handed back below.
    if (sk_obj_exception_match(throw_value, SK_OBJ_FROM_PTR(&sk_type_GeneratorExit))) {
        sk_load_method_maybe(self_in, SK_QSTR_close, dest);
        if (dest[0] != SK_NO_OBJ) {
            *ret_val = sk_call_method_n_kw(0, 0, dest);
            return SK_VM_RETURN_NORMAL;
        }
    } else {
        sk_load_method_maybe(self_in, SK_QSTR_throw, dest);
        if (dest[0] != SK_NO_OBJ) {
            dest[2] = throw_value;
            *ret_val = sk_call_method_n_kw(1, 0, dest);
            return SK_VM_RETURN_YIELD;
        }
    }
    // The object had no method to receive the exception, so it comes back as the result. A
    // StopIteration would look like an ordinary end of iteration to the caller and is replaced by
    // RuntimeError.
    if (sk_obj_exception_match(throw_value, SK_OBJ_FROM_PTR(&sk_type_StopIteration))) {
        *ret_val = sk_obj_new_exception_msg(&sk_type_RuntimeError, SK_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = sk_make_raise_obj(throw_value);
    }
    return SK_VM_RETURN_EXCEPTION;
}

// Turns the operand of a raise into an instance: a class is called without arguments, an instance
// is used as it is. For anything else a TypeError object is returned, not raised, so the caller
// raises the result in either case.
sk_obj_t sk_make_raise_obj(sk_obj_t o) {
    if (sk_obj_is_exception_type(o)) {
        return sk_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (sk_obj_is_exception_instance(o)) {
        return o;
    }
    return sk_obj_new_exception_msg(&sk_type_TypeError, SK_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---------------------------------------------------------------- imports
sk_obj_t sk_import_name(qstr name, sk_obj_t fromlist, sk_obj_t level) {
    sk_obj_dict_t *globals = sk_globals_get();
    // The argument order of __import__: name, globals, locals, fromlist, level. An override and
    // the default receive the same five. Globals can be null while text is only being compiled,
    // and None is passed then.
    sk_obj_t args[5] = {
        SK_OBJ_NEW_QSTR(name), globals != nullptr ? SK_OBJ_FROM_PTR(globals) : sk_const_none, sk_const_none,
        fromlist, level,
    };
    sk_obj_dict_t *override = SK_STATE_VM(sk_module_builtins_override_dict);
    if (override != nullptr) {
        sk_map_elem_t *elem = sk_map_lookup(&override->map, SK_OBJ_NEW_QSTR(SK_QSTR___import__), SK_MAP_LOOKUP);
        if (elem != nullptr) {
            return sk_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return sk_builtin___import___default(5, args);
}

sk_obj_t sk_import_from(sk_obj_t module, qstr name) {
    sk_obj_t dest[2];
    sk_load_method_maybe(module, name, dest);
    // The name is to hold a single value, so a method found together with its self is joined into
    // one object.
    if (dest[1] != SK_NO_OBJ) {
        return sk_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != SK_NO_OBJ) {
        return dest[0];
    }
    // A package: the name may be a submodule still to import.
    sk_load_method_maybe(module, SK_QSTR___path__, dest);
    // Only a package has __path__. For a plain module the missing name is final.
    if (dest[0] == SK_NO_OBJ) {
        sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("can't import name %q"), name);
    }
    sk_load_method_maybe(module, SK_QSTR___name__, dest);
    if (dest[0] == SK_NO_OBJ || !sk_obj_is_str(dest[0])) {
        sk_raise_msg_varg(&sk_type_ImportError, SK_ERROR_TEXT("can't import name %q"), name);
    }
    GET_STR_DATA_LEN(dest[0], pkg_name, pkg_name_len);
    size_t name_len;
    const uint8_t *name_data = qstr_data(name, &name_len);
    // Builds the full name of the submodule: "pkg" and "sub" need 3 + 1 + 3 = 7 bytes. The length
    // is passed along to the interning call, so no terminating zero is added.
    size_t dotted_len = pkg_name_len + 1 + name_len;
    char *dotted = (char *)sk_local_alloc(dotted_len);
    memcpy(dotted, pkg_name, pkg_name_len);
    dotted[pkg_name_len] = '.';
    memcpy(dotted + pkg_name_len + 1, name_data, name_len);
    qstr dotted_q = qstr_from_strn(dotted, dotted_len);
    sk_local_free(dotted);
    // A true fromlist makes the import return the submodule itself instead of the top-level
    // package; level 0 makes the dotted name absolute.
    return sk_import_name(dotted_q, sk_const_true, SK_OBJ_NEW_SMALL_INT(0));
}

void sk_import_all(sk_obj_t module) {
    sk_map_t *map = &sk_obj_module_get_globals(module)->map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!sk_map_slot_is_filled(map, i)) {
            continue;
        }
        sk_obj_t key = map->table[i].key;
        if (!sk_word_is_qstr(key)) {
            continue;
        }
        qstr q = SK_OBJ_QSTR_VALUE(key);
        // Names that begin with an underscore are private and stay behind. The others are stored
        // in the importer's locals and replace existing names without notice.
        if (*qstr_str(q) != '_') {
            sk_store_name(q, map->table[i].value);
        }
    }
}

// ---------------------------------------------------------------- raising
void sk_raise_msg(const sk_obj_type_t *exc_type, sk_rom_error_text_t msg) {
    // A null message creates the exception without arguments, which differs from one that carries
    // an empty text.
    if (msg == nullptr) {
        nlr_raise(sk_obj_new_exception(exc_type));
    }
    nlr_raise(sk_obj_new_exception_msg(exc_type, msg));
}

void sk_raise_msg_vlist(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, va_list args) {
    nlr_raise(sk_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void sk_raise_msg_varg(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sk_raise_msg_vlist(exc_type, fmt, args);
}

void sk_raise_msg_str(const sk_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        nlr_raise(sk_obj_new_exception(exc_type));
    }
    nlr_raise(sk_obj_new_exception_msg_str(exc_type, msg));
}

// The function name and the exception type are separate parameters because they can differ: the
// OSError_msg functions raise OSError with a text, while sk_raise_OSError takes an error number.
#define DEFINE_RAISE(name, type)                                          \
    void sk_raise_##name(sk_rom_error_text_t msg) { sk_raise_msg(&sk_type_##type, msg); }
#define DEFINE_RAISE_VARG(name, type)                     \
    void sk_raise_##name##_varg(sk_rom_error_text_t fmt, ...) { \
        va_list args;                                     \
        va_start(args, fmt);                              \
        sk_raise_msg_vlist(&sk_type_##type, fmt, args);   \
    }
DEFINE_RAISE(ValueError, ValueError)
DEFINE_RAISE_VARG(ValueError, ValueError)
DEFINE_RAISE(TypeError, TypeError)
DEFINE_RAISE_VARG(TypeError, TypeError)
DEFINE_RAISE(AttributeError, AttributeError)
DEFINE_RAISE(RuntimeError, RuntimeError)
DEFINE_RAISE_VARG(RuntimeError, RuntimeError)
DEFINE_RAISE(IndexError, IndexError)
DEFINE_RAISE_VARG(IndexError, IndexError)
DEFINE_RAISE(NotImplementedError, NotImplementedError)
DEFINE_RAISE_VARG(NotImplementedError, NotImplementedError)
DEFINE_RAISE_VARG(OverflowError, OverflowError)
DEFINE_RAISE(OSError_msg, OSError)
DEFINE_RAISE_VARG(OSError_msg, OSError)
#undef DEFINE_RAISE
#undef DEFINE_RAISE_VARG

void sk_raise_ZeroDivisionError(void) {
    sk_raise_msg(&sk_type_ZeroDivisionError, SK_ERROR_TEXT("divide by zero"));
}

void sk_raise_StopIteration(sk_obj_t arg) {
    // No argument and an argument of None are kept apart: the first creates an exception with no
    // arguments at all.
    if (arg == SK_NO_OBJ) {
        nlr_raise(sk_obj_new_exception(&sk_type_StopIteration));
    }
    nlr_raise(sk_obj_new_exception_arg1(&sk_type_StopIteration, arg));
}

void sk_raise_OSError(int errno_) {
    // The number becomes the only argument of the exception, so a program can read it back as the
    // error code.
    nlr_raise(sk_obj_new_exception_arg1(&sk_type_OSError, SK_OBJ_NEW_SMALL_INT(errno_)));
}

void sk_raise_OSError_errno_str(int errno_, sk_obj_t str) {
    sk_obj_t args[2] = {SK_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(sk_obj_new_exception_args(&sk_type_OSError, 2, args));
}

void sk_raise_type_arg(const sk_obj_type_t *exc_type, sk_obj_t arg) {
    nlr_raise(sk_obj_new_exception_arg1(exc_type, arg));
}

void sk_raise_TypeError_int_conversion(sk_const_obj_t arg) {
    sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert %s to int"), sk_obj_get_type_str(arg));
}

void sk_raise_NameError(qstr name) {
    sk_raise_msg_varg(&sk_type_NameError, SK_ERROR_TEXT("name '%q' isn't defined"), name);
}

void sk_raise_obj(sk_obj_t exc) {
    // Expects a finished instance. A class or an unchecked object has to go through
    // sk_make_raise_obj first.
    assert(sk_obj_is_exception_instance(exc));
    nlr_raise(exc);
}
