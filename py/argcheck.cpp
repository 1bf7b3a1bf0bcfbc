// Argument checking for native functions and constructors: the signature word,
// the declarative argument tables and the standard validators.
#include <cassert>
#include "py/runtime.h"

// Unpacks the signature word: the minimum count sits in the bits from 17 up, the maximum in bits 1
// to 16 and the keyword flag in bit 0. For example, 131077 is (1 << 17) | (2 << 1) | 1, which
// means one or two positionals with keywords accepted. Only counts are tested here; values and
// keyword names are left to the argument tables.
void sk_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = sig & 1;
    // Keywords are rejected before any counting, so a call with both mistakes reports the keyword
    // one.
    if (n_kw > 0 && !takes_kw) {
        sk_arg_error_terse_mismatch();
    }
    // A fixed count gets the exact message. With a range such as 1 to 3, zero arguments report 1
    // missing, and four report "at most 3".
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

void sk_arg_error_terse_mismatch(void) { sk_raise_TypeError(SK_ERROR_TEXT("function doesn't take keyword arguments")); }

void sk_arg_error_unimpl_kw(void) { sk_raise_NotImplementedError(SK_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead")); }

void sk_arg_error_invalid(qstr arg_name) { sk_raise_ValueError_varg(SK_ERROR_TEXT("Invalid %q"), arg_name); }

// Fills out_vals[i] for each allowed[i], so out_vals needs n_allowed slots and the table order is
// the positional order. Positionals are used first, then keywords, then defaults. Conversions can
// raise midway, with later slots still unwritten.
void sk_arg_parse_all(size_t n_pos, const sk_obj_t *pos, sk_map_t *kws, size_t n_allowed, const sk_arg_t *allowed,
                      sk_arg_val_t *out_vals) {
    // These count the inputs that a table entry consumed; comparing them with the inputs given
    // exposes leftovers after the loop. With one positional, keyword c and a table a, b, c, slot a
    // takes the positional, b its default and c the keyword, so both counts end at 1.
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        sk_obj_t given_arg;
        if (i < n_pos) {
            // A keyword-only entry ends the positional part of the table, so a positional reaching
            // it is as surplus as one past the table's end and shares that error.
            if (allowed[i].flags & ARG_FLAG_KW_ONLY) {
                goto extra_positional;
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            sk_map_elem_t *kw = kws != nullptr ? sk_map_lookup(kws, SK_OBJ_NEW_QSTR(allowed[i].qst), SK_MAP_LOOKUP)
                                               : nullptr;
            if (kw == nullptr) {
                // Tested only when neither a positional nor a keyword supplied the entry, so
                // either one satisfies a required argument.
                if (allowed[i].flags & ARG_FLAG_REQUIRED) {
                    sk_raise_TypeError_varg(SK_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default skips the conversion below, so defval must already hold the member
                // that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        // The kind decides which member is written, and the caller must read that same member
        // back.
        switch (allowed[i].flags & ARG_KIND_MASK) {
            case ARG_KIND_BOOL:
                out_vals[i].u_bool = sk_obj_is_true(given_arg);
                break;
            case ARG_KIND_INT:
                out_vals[i].u_int = sk_obj_get_int(given_arg);
                break;
            case ARG_KIND_OBJ:
                out_vals[i].u_obj = given_arg;
                break;
            default:
                assert(!"bad argument kind");
        }
    }
    // The loop stops at n_allowed, so three positionals against a two-entry table leave pos_found
    // at 2.
    if (pos_found < n_pos) {
    extra_positional:
        sk_raise_TypeError(SK_ERROR_TEXT("extra positional arguments given"));
    }
    // A keyword repeating a positional is never looked up above, so it stays uncounted and lands
    // here too.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword (in map order) that the table does not accept past
        // the positionals; one that repeats a positional is therefore "unexpected".
        for (size_t j = 0; j < kws->alloc; ++j) {
            // The scan covers alloc slots, not used, because filled slots need not be contiguous.
            if (!sk_map_slot_is_filled(kws, j)) {
                continue;
            }
            sk_obj_t key = kws->table[j].key;
            bool found = false;
            for (size_t i = n_pos; i < n_allowed; ++i) {
                // The qstr test must come first, since the value can be extracted only from a qstr
                // word.
                if (sk_word_is_qstr(key) && SK_OBJ_QSTR_VALUE(key) == allowed[i].qst) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (sk_word_is_qstr(key)) {
                    sk_raise_TypeError_varg(SK_ERROR_TEXT("unexpected keyword argument '%q'"), SK_OBJ_QSTR_VALUE(key));
                }
                // A key that is not a qstr cannot be printed with %q, so the general message below
                // serves instead.
                break;
            }
        }
        sk_raise_TypeError(SK_ERROR_TEXT("extra keyword arguments given"));
    }
}

void sk_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const sk_obj_t *args, size_t n_allowed,
                               const sk_arg_t *allowed, sk_arg_val_t *out_vals) {
    sk_map_t kw_args;
    // The keyword entries follow the positionals directly in args. The map is needed only during
    // this call, as the parser copies values out and keeps no pointer to it.
    sk_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    sk_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---------------------------------------------------------------- validators
sk_int_t sk_arg_validate_int(sk_int_t i, sk_int_t required_i, qstr arg_name) {
    // Like the validators below, this hands the checked value back so that a call can be used
    // inside an expression or assignment.
    if (i != required_i) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be %d"), arg_name, (int)required_i);
    }
    return i;
}

sk_int_t sk_arg_validate_int_min(sk_int_t i, sk_int_t min, qstr arg_name) {
    if (i < min) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

sk_int_t sk_arg_validate_int_max(sk_int_t i, sk_int_t max, qstr arg_name) {
    if (i > max) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be <= %d"), arg_name, (int)max);
    }
    return i;
}

// Both ends are allowed: with 0 and 255, the values 0 and 255 pass while -1 and 256 raise.
sk_int_t sk_arg_validate_int_range(sk_int_t i, sk_int_t min, sk_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

// Same inclusive test as sk_arg_validate_int_range, but failure raises IndexError instead of
// ValueError.
sk_int_t sk_arg_validate_index_range(sk_int_t i, sk_int_t min, sk_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        sk_raise_IndexError_varg(SK_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

size_t sk_arg_validate_length(size_t len, size_t required, qstr arg_name) {
    if (len != required) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q length must be %d"), arg_name, (int)required);
    }
    return len;
}

size_t sk_arg_validate_length_min(size_t len, size_t min, qstr arg_name) {
    if (len < min) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return len;
}

size_t sk_arg_validate_length_max(size_t len, size_t max, qstr arg_name) {
    if (len > max) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return len;
}

size_t sk_arg_validate_length_range(size_t len, size_t min, size_t max, qstr arg_name) {
    if (len < min || len > max) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return len;
}

// Only for types whose values are always pointers.
static void assert_pointer_type(const sk_obj_type_t *type) {
    // Passing one of these types is a mistake in the calling native code, not in the user's
    // arguments, hence an assert. Integers have sk_arg_validate_type_int instead.
    assert(type != &sk_type_bool && type != &sk_type_int && type != &sk_type_str && type != &sk_type_NoneType);
    (void)type;
}

sk_obj_t sk_arg_validate_type(sk_obj_t obj, const sk_obj_type_t *type, qstr arg_name) {
    assert_pointer_type(type);
    if (!sk_obj_is_type(obj, type)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)sk_obj_get_type(obj)->name);
    }
    return obj;
}

sk_obj_t sk_arg_validate_type_or_none(sk_obj_t obj, const sk_obj_type_t *type, qstr arg_name) {
    assert_pointer_type(type);
    // None is recognised by identity before the type test, and is returned as it is, so callers
    // must still handle it.
    if (obj != sk_const_none && !sk_obj_is_type(obj, type)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)SK_QSTR_None, (qstr)sk_obj_get_type(obj)->name);
    }
    return obj;
}

// The test is whether the object converts to an integer. The converted value is dropped and the
// original object returned, so the caller converts again.
sk_obj_t sk_arg_validate_type_int(sk_obj_t obj, qstr arg_name) {
    sk_int_t unused;
    if (!sk_obj_get_int_maybe(obj, &unused)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)SK_QSTR_int,
                                (qstr)sk_obj_get_type(obj)->name);
    }
    return obj;
}

sk_obj_t sk_arg_validate_type_float(sk_obj_t obj, qstr arg_name) {
    sk_float_t unused;
    if (!sk_obj_get_float_maybe(obj, &unused)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)SK_QSTR_float,
                                (qstr)sk_obj_get_type(obj)->name);
    }
    return obj;
}

// Unlike the two validators above, this returns the converted number.
sk_float_t sk_arg_validate_obj_float_non_negative(sk_obj_t float_in, sk_float_t default_for_null, qstr arg_name) {
    if (float_in == SK_NO_OBJ) {
        // The default is returned unchecked, so a caller may use a negative one to mark an omitted
        // argument.
        return default_for_null;
    }
    sk_float_t f;
    if (!sk_obj_get_float_maybe(float_in, &f)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)SK_QSTR_float,
                                (qstr)sk_obj_get_type(float_in)->name);
    }
    // Written as a negation so that NaN, which fails every ordered comparison, is rejected too; f
    // < 0 would let it pass.
    if (!(f >= 0)) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}
