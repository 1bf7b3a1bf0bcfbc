// Generic object helpers: type of a word, printing, equality, truth, numeric
// conversions, length, subscripting, buffers, protocols and the shared iterators.
#include <cassert>
#include "py/runtime.h"
#include "py/objexcept.h"
#include "supervisor/shared/background_callback.h"
// Supplied by the streams: the line iterator of stream types.
sk_obj_t sk_stream_unbuffered_iter(sk_obj_t self);

// ---------------------------------------------------------------- type and identity
// Indexed by bits 3-4 of a qstr or immediate word: qstr words have bit 3 clear.
static const sk_obj_type_t *const immediate_types[4] = {&sk_type_str, &sk_type_NoneType, &sk_type_str, &sk_type_bool};

// Classifies the word by its bits alone, and a word that fails the first three tests is taken for
// a float. SK_NO_OBJ and SK_SENTINEL_OBJ end in bits 00, so they would be followed as records
// here; a caller that may hold one must test for it first.
const sk_obj_type_t *sk_obj_get_type(sk_const_obj_t o_in) {
    if (sk_word_is_small_int(o_in)) {
        return &sk_type_int;
    }
    if (sk_word_is_ptr(o_in)) {
        return ((const sk_obj_base_t *)o_in)->type;
    }
    // The mask leaves out bit 3, so it accepts qstr words and immediates together. Bits 3-4 then
    // pick the type: None 0x0E gives index 1, False 0x1E and True 0x3E both give 3, and a qstr
    // gives 0 or 2 depending on the lowest bit of its number, which is why str fills two table
    // entries.
    if ((sk_word(o_in) & 0xFF800007) == 6) {  // qstr or immediate
        return immediate_types[(sk_word(o_in) >> 3) & 3];
    }
    return &sk_type_float;
}

const char *sk_obj_get_type_str(sk_const_obj_t o_in) { return qstr_str(sk_obj_get_type(o_in)->name); }

// The identity is the object word itself, read as unsigned so that a word with its top bit set
// does not turn into a negative number.
sk_obj_t sk_obj_id(sk_obj_t o_in) { return sk_obj_new_int_from_uint(sk_word(o_in)); }

// A filled call slot settles the matter for built-in types. Classes made at run time carry
// SK_TYPE_FLAG_INSTANCE and need the further lookup below, because their slot says nothing about
// the particular class.
bool sk_obj_is_callable(sk_obj_t o_in) {
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    if (!SK_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    if (!(type->flags & SK_TYPE_FLAG_INSTANCE)) {
        return true;
    }
    // A run-time class instance is callable only if its class defines __call__.
    sk_obj_t dest[2];
    sk_load_method_protected(o_in, SK_QSTR___call__, dest, true);
    return dest[0] != SK_NO_OBJ;
}

sk_obj_t sk_identity(sk_obj_t self) { return self; }
SK_DEFINE_CONST_FUN_OBJ_1(sk_identity_obj, sk_identity);

// ---------------------------------------------------------------- allocation
void *sk_obj_malloc_helper(size_t num_bytes, const sk_obj_type_t *type) {
    // The type word is the one field written here; the caller fills in the rest of its layout.
    // num_bytes covers the whole record, header included.
    sk_obj_base_t *base = (sk_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}

void *sk_obj_malloc_with_finaliser_helper(size_t num_bytes, const sk_obj_type_t *type) {
    sk_obj_base_t *base = (sk_obj_base_t *)m_malloc_with_finaliser(num_bytes);
    base->type = type;
    return base;
}

// ---------------------------------------------------------------- printing
void sk_obj_print_helper(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    // Print slots of containers come back through this function for their items, so deep nesting
    // has to be caught here before it exhausts the machine stack.
    sk_cstack_check();
    background_callback_run_all();
    if (sk_hal_is_interrupted()) {
        return;  // a pending Ctrl-C stops long output at once
    }
    // This test must precede the type lookup, since the null word passes for a pointer and would
    // be dereferenced.
    if (o_in == SK_NO_OBJ) {
        sk_print_str(print, "(nil)");
        return;
    }
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    // JSON output is limited to types that carry the flag; without this check the type's ordinary
    // print slot would write text that is not JSON.
    if (kind == PRINT_JSON && !(type->flags & SK_TYPE_FLAG_JSON)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert %q to json"), (qstr)type->name);
    }
    if (SK_OBJ_TYPE_HAS_SLOT(type, print)) {
        SK_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        sk_printf(print, "<%q>", (qstr)type->name);
    }
}

void sk_obj_print(sk_obj_t o_in, sk_print_kind_t kind) { sk_obj_print_helper(&sk_sys_stdout_print, o_in, kind); }

// ---------------------------------------------------------------- truth and equality
bool sk_obj_is_true(sk_obj_t arg) {
    // The singletons are settled by comparing words, with no type lookup. None is false, like
    // False.
    if (arg == sk_const_false || arg == sk_const_none) {
        return false;
    }
    if (arg == sk_const_true) {
        return true;
    }
    if (sk_word_is_small_int(arg)) {
        return SK_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const sk_obj_type_t *type = sk_obj_get_type(arg);
    if (SK_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // SK_NO_OBJ from the slot means the type has no opinion on truth, and the decision passes
        // on to the length. An actual answer counts as true only when it is the True word.
        sk_obj_t result = SK_OBJ_TYPE_GET_SLOT(type, unary_op)(SK_UNARY_OP_BOOL, arg);
        if (result != SK_NO_OBJ) {
            return result == sk_const_true;
        }
    }
    sk_obj_t len = sk_obj_len_maybe(arg);
    if (len == SK_NO_OBJ) {
        return true;  // neither __bool__ nor __len__
    }
    // Compares words, not values: a zero length is the small int word 1, and a length in another
    // form is taken as non-empty.
    return len != SK_OBJ_NEW_SMALL_INT(0);
}

// Answers both == and !=. The two results are swapped up front for !=, so the rest of the function
// can reason in terms of equality and return local_true when the operands are equal.
sk_obj_t sk_obj_equal_not_equal(sk_binary_op_t op, sk_obj_t o1, sk_obj_t o2) {
    sk_obj_t local_true = (op == SK_BINARY_OP_NOT_EQUAL) ? sk_const_false : sk_const_true;
    sk_obj_t local_false = (op == SK_BINARY_OP_NOT_EQUAL) ? sk_const_true : sk_const_false;
    // Identical words are equal without asking the type, unless the type is flagged as possibly
    // unequal to itself; such a value has to go through its own comparison.
    if (o1 == o2 && (sk_word_is_small_int(o1) || !(sk_obj_get_type(o1)->flags & SK_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return local_true;
    }
    // Counts the operand orders already dealt with. Starting at 1 leaves a single round of the
    // loop below.
    int pass = 0;
    if (sk_obj_is_str(o1)) {
        if (sk_obj_is_str(o2)) {
            return sk_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        // A str facing something that is not a str is not asked itself. The operands are swapped
        // and the other object's type gets the one remaining round; a small int on the left is
        // treated the same way.
        pass = 1;
    } else if (sk_word_is_small_int(o1)) {
        if (sk_word_is_small_int(o2)) {
            return local_false;  // equal small ints are equal words, caught above
        }
        pass = 1;
    }
    if (pass == 1) {
        sk_obj_t t = o1;
        o1 = o2;
        o2 = t;
    }
    sk_cstack_check();  // comparing nested containers recurses through here
    // Asks the type of o1, then swaps and asks the type of the other operand. A round ends without
    // an answer when the type has no binary_op, does not accept the other type, or returns
    // SK_NO_OBJ.
    for (; pass < 2; ++pass) {
        const sk_obj_type_t *type = sk_obj_get_type(o1);
        // A type's comparison sees a foreign operand only if it declares EQ_ANY_TYPE. Other types
        // may therefore assume that both operands share their layout.
        if (SK_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & SK_TYPE_FLAG_EQ_ANY_TYPE) || sk_obj_get_type(o2) == type)) {
            sk_binary_op_fun_t fun = SK_OBJ_TYPE_GET_SLOT(type, binary_op);
            // Types with their own != are asked for it first. If that gives no answer, the code
            // goes on to derive one from ==.
            if (op == SK_BINARY_OP_NOT_EQUAL && (type->flags & SK_TYPE_FLAG_EQ_HAS_NE)) {
                sk_obj_t r = fun(SK_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != SK_NO_OBJ) {
                    return r;
                }
            }
            sk_obj_t r = fun(SK_BINARY_OP_EQUAL, o1, o2);
            if (r != SK_NO_OBJ) {
                if (op == SK_BINARY_OP_EQUAL) {
                    // The result of == is handed back as the type produced it, so it need not be a
                    // bool.
                    return r;
                }
                // Here != is derived from ==: if the type answered True, is_true holds and
                // local_true, which is False for this operator, is returned.
                return sk_obj_is_true(r) ? local_true : local_false;
            }
        }
        sk_obj_t t = o1;
        o1 = o2;
        o2 = t;
    }
    // Neither side could compare, so identity decides.
    return (o1 == o2) ? local_true : local_false;
}

// Tests for the True word itself, so a comparison that returns some other object counts as not
// equal.
bool sk_obj_equal(sk_obj_t o1, sk_obj_t o2) {
    return sk_obj_equal_not_equal(SK_BINARY_OP_EQUAL, o1, o2) == sk_const_true;
}

// ---------------------------------------------------------------- numeric conversions
bool sk_obj_get_int_maybe(sk_const_obj_t arg_in, sk_int_t *value) {
    sk_obj_t arg = const_cast<sk_obj_t>(arg_in);
    // Bools are immediates, not ints, so they are mapped to 0 and 1 by hand before the integer
    // forms are tried.
    if (arg == sk_const_false) {
        *value = 0;
    } else if (arg == sk_const_true) {
        *value = 1;
    } else if (sk_word_is_small_int(arg)) {
        *value = SK_OBJ_SMALL_INT_VALUE(arg);
    } else if (sk_obj_is_type(arg, &sk_type_int)) {
        *value = sk_obj_int_get_checked(arg);
    } else {
        // Other types get a chance to convert themselves. The result must be an int in one of its
        // two forms, and on failure *value is left unwritten.
        sk_obj_t r = sk_unary_op(SK_UNARY_OP_INT_MAYBE, arg);
        if (r == SK_NO_OBJ || !sk_obj_is_int(r)) {
            return false;
        }
        *value = sk_word_is_small_int(r) ? SK_OBJ_SMALL_INT_VALUE(r) : sk_obj_int_get_checked(r);
    }
    return true;
}

sk_int_t sk_obj_get_int(sk_const_obj_t arg) {
    sk_int_t val;
    if (!sk_obj_get_int_maybe(arg, &val)) {
        sk_raise_TypeError_int_conversion(arg);
    }
    return val;
}

// Differs from sk_obj_get_int only for heap integers, which are cut down to the machine word.
// Small ints, bools and convertible objects take the ordinary path.
sk_int_t sk_obj_get_int_truncated(sk_const_obj_t arg) {
    if (sk_obj_is_type(arg, &sk_type_int)) {
        return sk_obj_int_get_truncated(arg);
    }
    return sk_obj_get_int(arg);
}

// Tries the word forms first, then heap integers, then the type's own conversion. *value is
// written only when true is returned.
bool sk_obj_get_float_maybe(sk_obj_t arg, sk_float_t *value) {
    if (arg == sk_const_false) {
        *value = 0;
    } else if (arg == sk_const_true) {
        *value = 1;
    } else if (sk_word_is_small_int(arg)) {
        *value = (sk_float_t)SK_OBJ_SMALL_INT_VALUE(arg);
    } else if (sk_word_is_float(arg)) {
        *value = sk_obj_float_get(arg);
    } else if (sk_obj_is_type(arg, &sk_type_int)) {
        *value = sk_obj_int_as_float_impl(arg);
    } else {
        sk_obj_t r = sk_unary_op(SK_UNARY_OP_FLOAT_MAYBE, arg);
        if (r == SK_NO_OBJ || !sk_word_is_float(r)) {
            return false;
        }
        *value = sk_obj_float_get(r);
    }
    return true;
}

sk_float_t sk_obj_get_float(sk_obj_t arg) {
    sk_float_t val;
    if (!sk_obj_get_float_maybe(arg, &val)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert %s to float"), sk_obj_get_type_str(arg));
    }
    return val;
}

// Whatever converts to a float becomes a complex number with imaginary part 0. Only after that
// fails are complex records and the type's own complex conversion tried.
bool sk_obj_get_complex_maybe(sk_obj_t arg, sk_float_t *real, sk_float_t *imag) {
    if (sk_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    sk_obj_t c = arg;
    if (!sk_obj_is_type(c, &sk_type_complex)) {
        c = sk_unary_op(SK_UNARY_OP_COMPLEX_MAYBE, arg);
        if (c == SK_NO_OBJ || !sk_obj_is_type(c, &sk_type_complex)) {
            return false;
        }
    }
    const sk_obj_complex_t *o = (const sk_obj_complex_t *)SK_OBJ_TO_PTR(c);
    *real = o->real;
    *imag = o->imag;
    return true;
}

void sk_obj_get_complex(sk_obj_t arg, sk_float_t *real, sk_float_t *imag) {
    if (!sk_obj_get_complex_maybe(arg, real, imag)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("can't convert %s to complex"), sk_obj_get_type_str(arg));
    }
}

// ---------------------------------------------------------------- arrays and indices
static bool is_tuple_like(const sk_obj_type_t *type) {
    if (type == &sk_type_tuple) {
        return true;
    }
    // Named tuples share the tuple's layout and its getiter.
    return (type->flags & (SK_TYPE_FLAG_ITER_NEXT | SK_TYPE_FLAG_ITER_PAIR)) == 0 && SK_OBJ_TYPE_HAS_SLOT(type, iter) &&
           (sk_getiter_fun_t)SK_OBJ_TYPE_GET_SLOT(type, iter) == sk_obj_tuple_getiter;
}

// Hands out the object's own item array, not a copy, so a write through *items changes the tuple
// or list.
void sk_obj_get_array(sk_obj_t o, size_t *len, sk_obj_t **items) {
    // The null word passes the pointer test, hence the second condition before the type is read.
    if (sk_word_is_ptr(o) && o != SK_NO_OBJ) {
        const sk_obj_type_t *type = sk_obj_get_type(o);
        if (is_tuple_like(type)) {
            sk_obj_tuple_t *t = (sk_obj_tuple_t *)SK_OBJ_TO_PTR(o);
            *len = t->len;
            *items = t->items;
            return;
        }
        if (type == &sk_type_list) {
            sk_obj_list_t *l = (sk_obj_list_t *)SK_OBJ_TO_PTR(o);
            *len = l->len;
            *items = l->items;
            return;
        }
    }
    sk_raise_TypeError_varg(SK_ERROR_TEXT("object '%s' isn't a tuple or list"), sk_obj_get_type_str(o));
}

// For unpacking a known number of items: a normal return guarantees that *items holds exactly len
// of them.
void sk_obj_get_array_fixed_n(sk_obj_t o, size_t len, sk_obj_t **items) {
    size_t seq_len;
    sk_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("requested length %d but object has length %d"), (int)len,
                                 (int)seq_len);
    }
}

// Turns an index object into a position. With len 5, index -1 gives 4; for a slice bound, -7
// becomes -2 and is clamped to 0, and 9 is clamped to 5; for a plain index, 5 and -7 fall outside
// 0 to 4 and go to the range check.
size_t sk_get_index(const sk_obj_type_t *type, size_t len, sk_obj_t index, bool is_slice) {
    sk_int_t i;
    if (sk_word_is_small_int(index)) {
        i = SK_OBJ_SMALL_INT_VALUE(index);
    } else if (!sk_obj_get_int_maybe(index, &i)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                sk_obj_get_type_str(index));
    }
    if (i < 0) {
        i += (sk_int_t)len;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((size_t)i > len) {
            // len itself is a valid slice bound, one past the last item, whereas a plain index
            // must stay below it.
            i = (sk_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        // i has already had len added if it was negative, so the check sees the shifted value, -2
        // for an index of -7 in a sequence of 5.
        sk_arg_validate_index_range(i, 0, (sk_int_t)len - 1, SK_QSTR_index);
    }
    return (size_t)i;
}

// ---------------------------------------------------------------- containers
sk_obj_t sk_obj_len_maybe(sk_obj_t o_in) {
    // Exact bytes objects have their length read straight from the record, without a call through
    // the slot.
    if (sk_obj_is_type(o_in, &sk_type_bytes)) {
        return SK_OBJ_NEW_SMALL_INT(((const sk_obj_str_t *)SK_OBJ_TO_PTR(o_in))->len);
    }
    const sk_obj_type_t *type = sk_obj_get_type(o_in);
    if (SK_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // The slot may itself answer SK_NO_OBJ, which callers treat the same as having no slot.
        return SK_OBJ_TYPE_GET_SLOT(type, unary_op)(SK_UNARY_OP_LEN, o_in);
    }
    return SK_NO_OBJ;
}

sk_obj_t sk_obj_len(sk_obj_t o_in) {
    sk_obj_t len = sk_obj_len_maybe(o_in);
    if (len == SK_NO_OBJ) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("object of type '%s' has no len()"), sk_obj_get_type_str(o_in));
    }
    return len;
}

// One entry point for three operations, selected by value: SK_SENTINEL_OBJ loads, SK_NO_OBJ
// deletes, and another object is stored. A slot that returns SK_NO_OBJ declines, and value then
// selects the matching error message.
sk_obj_t sk_obj_subscr(sk_obj_t base, sk_obj_t index, sk_obj_t value) {
    const sk_obj_type_t *type = sk_obj_get_type(base);
    if (SK_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        sk_obj_t ret = SK_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != SK_NO_OBJ) {
            return ret;
        }
    }
    if (value == SK_SENTINEL_OBJ) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object isn't subscriptable"), sk_obj_get_type_str(base));
    } else if (value == SK_NO_OBJ) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object doesn't support item deletion"),
                                sk_obj_get_type_str(base));
    } else {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%s' object doesn't support item assignment"),
                                sk_obj_get_type_str(base));
    }
}

// The slot reports success with 0. It receives just the read and write bits: flags 5, read plus
// raise, reaches it as 1, and the raise bit is acted on here.
bool sk_get_buffer(sk_obj_t obj, sk_buffer_info_t *bufinfo, unsigned flags) {
    const sk_obj_type_t *type = sk_obj_get_type(obj);
    if (SK_OBJ_TYPE_HAS_SLOT(type, buffer) && SK_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & SK_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & SK_BUFFER_RAISE_IF_UNSUPPORTED) {
        sk_raise_TypeError(SK_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void sk_get_buffer_raise(sk_obj_t obj, sk_buffer_info_t *bufinfo, unsigned flags) {
    sk_get_buffer(obj, bufinfo, flags | SK_BUFFER_RAISE_IF_UNSUPPORTED);
}

// A protocol record begins with a 16-bit name, which is compared before the pointer is handed out,
// so a caller can cast the result to the protocol it asked for.
const void *sk_proto_get(uint16_t name, sk_const_obj_t obj) {
    const sk_obj_type_t *type = sk_obj_get_type(obj);
    if (!SK_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = SK_OBJ_TYPE_GET_SLOT(type, protocol);
    if (proto == nullptr || *(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

const void *sk_proto_get_or_throw(uint16_t name, sk_const_obj_t obj) {
    const void *proto = sk_proto_get(name, obj);
    if (proto == nullptr) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("'%q' object doesn't support '%q' protocol"),
                                (qstr)sk_obj_get_type(obj)->name, (qstr)name);
    }
    return proto;
}

// ---------------------------------------------------------------- iterators
sk_fun_1_t type_get_iternext(const sk_obj_type_t *type) {
    // Stream mode is both iteration bits set, so it must be tested first; otherwise the next test
    // would match it and take its slot for an iternext function.
    if ((type->flags & SK_TYPE_FLAG_ITER_STREAM_MODE) == SK_TYPE_FLAG_ITER_STREAM_MODE) {
        return sk_stream_unbuffered_iter;
    }
    if (type->flags & SK_TYPE_FLAG_ITER_NEXT) {
        return (sk_fun_1_t)SK_OBJ_TYPE_GET_SLOT(type, iter);
    }
    if (type->flags & SK_TYPE_FLAG_ITER_PAIR) {
        return ((const sk_getiter_iternext_custom_t *)SK_OBJ_TYPE_GET_SLOT(type, iter))->iternext;
    }
    // The slot holds a plain getiter, so objects of this type cannot be stepped directly.
    return nullptr;
}

// The one iternext of every polymorphic iterator: the function stored in the object.
static sk_obj_t polymorph_it_iternext(sk_obj_t self_in) {
    // The finaliser variant passes through here too. That works because both layouts keep iternext
    // directly after the header.
    sk_obj_polymorph_iter_t *self = (sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_polymorph_iter, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_NEXT, iter,
                         (const void *)polymorph_it_iternext);

// Exposed as __del__ of the finaliser variant. A null finaliser is allowed and makes this a no-op.
static sk_obj_t polymorph_it_del(sk_obj_t self_in) {
    sk_obj_polymorph_iter_with_finaliser_t *self = (sk_obj_polymorph_iter_with_finaliser_t *)SK_OBJ_TO_PTR(self_in);
    if (self->finaliser != nullptr) {
        self->finaliser(self_in);
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);
static const sk_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR___del__), SK_ROM_PTR(&polymorph_it_del_obj)},
};
static SK_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

// Shares the stepping function with the plain iterator and differs in its locals dict, which
// supplies __del__.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_polymorph_iter_with_finaliser, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_NEXT, iter,
                         (const void *)polymorph_it_iternext, locals_dict, &polymorph_it_locals_dict);

// Each step re-reads the length, so a sequence that shrinks ends the loop early.
static sk_obj_t generic_subscript_iternext(sk_obj_t self_in) {
    sk_obj_polymorph_iter_t *self = (sk_obj_polymorph_iter_t *)SK_OBJ_TO_PTR(self_in);
    sk_int_t len = sk_obj_get_int(sk_obj_len(self->seq));
    if ((sk_int_t)self->cur < len) {
        // The position advances after the item has been fetched, so a subscript that raises leaves
        // the iterator where it was.
        sk_obj_t item = sk_obj_subscr(self->seq, SK_OBJ_NEW_SMALL_INT(self->cur), SK_SENTINEL_OBJ);
        self->cur += 1;
        return item;
    }
    // SK_NO_OBJ signals the end of the iteration without raising an exception.
    return SK_NO_OBJ;
}

sk_obj_t sk_obj_new_polymorph_iter(sk_obj_iter_buf_t *iter_buf, sk_fun_1_t iternext, sk_obj_t seq) {
    // An iterator built in iter_buf lives no longer than the caller's buffer. The heap case
    // allocates the size of that same buffer, which is at least as large as the iterator.
    sk_obj_polymorph_iter_t *o = iter_buf != nullptr ? (sk_obj_polymorph_iter_t *)iter_buf
                                                     : (sk_obj_polymorph_iter_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    o->base.type = &sk_type_polymorph_iter;
    o->iternext = iternext;
    o->seq = seq;
    o->cur = 0;
    return SK_OBJ_FROM_PTR(o);
}

// Gives iteration to types that have only a length and a subscript. The iterator keeps obj itself,
// so changes made during the loop are visible to it.
sk_obj_t sk_obj_generic_subscript_getiter(sk_obj_t obj, sk_obj_iter_buf_t *iter_buf) {
    return sk_obj_new_polymorph_iter(iter_buf, generic_subscript_iternext, obj);
}
