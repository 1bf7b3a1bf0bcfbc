// The random module: a subset of the standard functions over one pseudo-random generator.
#include "py/runtime.h"
#include "shared-module/random/__init__.h"

// Checks and converts Python arguments, then draws from the generator in shared-module/random,
// whose state all these functions share. The seed is cut to its low 32 bits, so seeds that differ
// by a multiple of 2**32 start the same sequence. The functions randrange, randint and choice all
// come down to one half-open range draw, and they reject empty ranges or sequences before calling
// it.
static sk_obj_t random_seed(sk_obj_t seed_in) {
    shared_module_random_seed((uint32_t)sk_obj_get_int_truncated(seed_in));
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static sk_obj_t random_getrandbits(sk_obj_t k_in) {
    sk_int_t k = sk_obj_get_int(k_in);
    // Zero bits is accepted; negative counts raise the same error as counts above 32. The check
    // also makes the narrowing to uint8_t below lossless.
    if (k < 0 || k > 32) {
        sk_raise_ValueError(SK_ERROR_TEXT("bits must be 32 or less"));
    }
    // Boxed as unsigned, so a 32-bit draw with its top bit set does not turn negative.
    return sk_obj_new_int_from_uint(shared_module_random_getrandbits((uint8_t)k));
}
static SK_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

SK_NORETURN static void raise_empty_range(void) {
    sk_raise_ValueError(SK_ERROR_TEXT("empty range for randrange()"));
}

static sk_obj_t random_randrange(size_t n_args, const sk_obj_t *args) {
    sk_int_t start = 0, stop, step = 1;
    // A single argument is the stop, with start 0 and step 1.
    if (n_args == 1) {
        stop = sk_obj_get_int(args[0]);
        if (stop <= 0) {
            raise_empty_range();
        }
    } else {
        start = sk_obj_get_int(args[0]);
        stop = sk_obj_get_int(args[1]);
        if (n_args == 3) {
            step = sk_obj_get_int(args[2]);
            // A zero step needs its own test, because it satisfies neither half of the range test
            // below and would get through.
            if (step == 0) {
                sk_raise_ValueError_varg(SK_ERROR_TEXT("zero step for %q()"), (qstr)SK_QSTR_randrange);
            }
        }
        // The stop is exclusive and the step must lead towards it: (10, 0, -3) allows 10, 7, 4 and
        // 1, while (0, 10, -1) is empty.
        if ((step > 0 && start >= stop) || (step < 0 && start <= stop)) {
            raise_empty_range();
        }
    }
    return sk_obj_new_int_from_ll(shared_module_random_randrange(start, stop, (int32_t)step));
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static sk_obj_t random_randint(sk_obj_t a_in, sk_obj_t b_in) {
    sk_int_t a = sk_obj_get_int(a_in);
    sk_int_t b = sk_obj_get_int(b_in);
    if (a > b) {
        raise_empty_range();
    }
    // Both ends are included, so the exclusive stop is b + 1: randint(1, 6) draws from 1 up to but
    // not including 7. Widening before the addition keeps the largest b from overflowing.
    return sk_obj_new_int_from_ll(shared_module_random_randrange(a, (int64_t)b + 1, 1));
}
static SK_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static sk_obj_t random_choice(sk_obj_t seq) {
    sk_int_t len = sk_obj_get_int(sk_obj_len(seq));
    // An empty sequence would otherwise ask for a draw from 0 to 0.
    if (len == 0) {
        sk_raise_IndexError(SK_ERROR_TEXT("Cannot choose from an empty sequence"));
    }
    // The sentinel as the value argument makes the subscript a load rather than a store.
    return sk_obj_subscr(seq, sk_obj_new_int_from_ll(shared_module_random_randrange(0, len, 1)), SK_SENTINEL_OBJ);
}
static SK_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static sk_obj_t random_random(void) { return sk_obj_new_float(shared_module_random_random()); }
static SK_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static sk_obj_t random_uniform(sk_obj_t a_in, sk_obj_t b_in) {
    return sk_obj_new_float(shared_module_random_uniform(sk_obj_get_float(a_in), sk_obj_get_float(b_in)));
}
static SK_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const sk_rom_map_elem_t random_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_random)},
    {SK_ROM_QSTR(SK_QSTR_seed), SK_ROM_PTR(&random_seed_obj)},
    {SK_ROM_QSTR(SK_QSTR_getrandbits), SK_ROM_PTR(&random_getrandbits_obj)},
    {SK_ROM_QSTR(SK_QSTR_randrange), SK_ROM_PTR(&random_randrange_obj)},
    {SK_ROM_QSTR(SK_QSTR_randint), SK_ROM_PTR(&random_randint_obj)},
    {SK_ROM_QSTR(SK_QSTR_choice), SK_ROM_PTR(&random_choice_obj)},
    {SK_ROM_QSTR(SK_QSTR_random), SK_ROM_PTR(&random_random_obj)},
    {SK_ROM_QSTR(SK_QSTR_uniform), SK_ROM_PTR(&random_uniform_obj)},
};
static SK_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);
SK_DEFINE_MODULE(sk_module_random, random_module_globals);
SK_REGISTER_MODULE(SK_QSTR_random, sk_module_random);
