// The math module: the single-precision maths library behind Python calls.
// Only sqrt and log check their domain; every other function returns what the
// library gives (NaN or infinity) for arguments outside it.
#include <bit>
#include <cmath>

#include "py/runtime.h"

// Each Python-callable function converts its arguments with math_arg, computes in single precision
// and boxes the result as a float, int, bool or tuple. The MATH_FUN macros generate the plain
// wrappers, while functions with a domain check, a tuple result or a constant factor are written
// out. Either way a constant object named math_..._obj results, which the globals table binds to
// its Python name. Nothing is kept between calls. The constants e and pi have no function object:
// math_float_word encodes them at compile time by replacing the low two bits of the float with the
// tag 2 and adding an offset, so they lose those two bits of precision.
static constexpr sk_uint_t math_float_word(float f) {
    // The float word encoding of py/obj.h, for constant tables.
    return ((std::bit_cast<uint32_t>(f) & ~3u) | 2u) + 0x80800000u;
}
// Worked check: 1.0f has the bits 0x3F800000, the tag makes it 0x3F800002, and adding 0x80800000
// gives 0xC0000002. A change to the encoding that misses this function's result stops the build
// here.
static_assert(math_float_word(1.0f) == 0xC0000002u);

SK_NORETURN static void math_error(void) { sk_raise_ValueError(SK_ERROR_TEXT("math domain error")); }

static inline sk_float_t math_arg(sk_obj_t o) { return sk_obj_get_float(o); }

// Defines the wrapper and its function object together. The last line has no semicolon, so each
// use supplies it.
#define MATH_FUN_1(py_name, c_name)                                                      \
    static sk_obj_t math_##py_name(sk_obj_t x) { return sk_obj_new_float(c_name(math_arg(x))); } \
    static SK_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// C++ leaves the order of evaluating call arguments open, so when both x and y are unsuitable,
// either conversion may be the one that raises.
#define MATH_FUN_2(py_name, c_name)                                                 \
    static sk_obj_t math_##py_name(sk_obj_t x, sk_obj_t y) {                        \
        return sk_obj_new_float(c_name(math_arg(x), math_arg(y)));                  \
    }                                                                               \
    static SK_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// For functions whose C result is a whole number still held as a float; the extra conversion makes
// it a Python int, as Python's own ceil, floor and trunc return.
#define MATH_FUN_1_TO_INT(py_name, c_name)                                                           \
    static sk_obj_t math_##py_name(sk_obj_t x) { return sk_obj_new_int_from_float(c_name(math_arg(x))); } \
    static SK_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// The test is pasted in as text, so an overloaded name such as std::isnan is resolved by the float
// argument.
#define MATH_FUN_1_TO_BOOL(py_name, test)                                                     \
    static sk_obj_t math_##py_name(sk_obj_t x) { return sk_obj_new_bool(test(math_arg(x))); } \
    static SK_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

static sk_obj_t math_sqrt(sk_obj_t x_in) {
    sk_float_t x = math_arg(x_in);
    // Negative zero and NaN both fail this comparison and go on to sqrtf, which returns them as
    // they are.
    if (x < 0.0f) {
        math_error();
    }
    return sk_obj_new_float(sqrtf(x));
}
static SK_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// log(x[, base]) = ln x / ln base
static sk_obj_t math_log(size_t n_args, const sk_obj_t *args) {
    sk_float_t x = math_arg(args[0]);
    if (x <= 0.0f) {
        math_error();
    }
    sk_float_t l = logf(x);
    // Without a base the natural logarithm is returned. With one, log(8, 2) is 2.0794 / 0.6931,
    // about 3.
    if (n_args == 2) {
        sk_float_t base = math_arg(args[1]);
        // Base 1 is refused because its logarithm is 0 and would be the divisor below. Bases
        // between 0 and 1 are valid: log(8, 0.5) is -3.
        if (base <= 0.0f || base == 1.0f) {
            math_error();
        }
        l /= logf(base);
    }
    return sk_obj_new_float(l);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

MATH_FUN_2(pow, powf);
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
// The first argument is y and the second x, as in C.
MATH_FUN_2(atan2, atan2f);
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_2(copysign, copysignf);
MATH_FUN_1(fabs, fabsf);
MATH_FUN_1_TO_INT(floor, floorf);
// The result takes the sign of the first argument: fmod(-7, 3) is -1, while Python's -7 % 3 is 2.
MATH_FUN_2(fmod, fmodf);
MATH_FUN_1_TO_BOOL(isfinite, std::isfinite);
MATH_FUN_1_TO_BOOL(isinf, std::isinf);
MATH_FUN_1_TO_BOOL(isnan, std::isnan);
MATH_FUN_1_TO_INT(trunc, truncf);

// frexp(x) -> (mantissa, exponent) with x == mantissa * 2**exponent
static sk_obj_t math_frexp(sk_obj_t x) {
    int e = 0;
    // For 8.0 this gives 0.5 and 4; zero gives 0 and 0. A finite float's exponent lies between
    // -148 and 128, so a small int holds it.
    sk_float_t m = frexpf(math_arg(x), &e);
    sk_obj_t items[2] = {sk_obj_new_float(m), SK_OBJ_NEW_SMALL_INT(e)};
    return sk_obj_new_tuple(2, items);
}
static SK_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// The inverse of math_frexp: ldexp(0.5, 4) is 8.0. The exponent is read as an int, not as a float.
static sk_obj_t math_ldexp(sk_obj_t x, sk_obj_t e) {
    return sk_obj_new_float(ldexpf(math_arg(x), (int)sk_obj_get_int(e)));
}
static SK_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// modf(x) -> (fractional part, integral part), both with the sign of x
static sk_obj_t math_modf(sk_obj_t x) {
    sk_float_t int_part = 0.0f;
    // For -3.25 the parts are -0.25 and -3.0. The integral part stays a float, so large values
    // need no int conversion.
    sk_float_t frac = modff(math_arg(x), &int_part);
    sk_obj_t items[2] = {sk_obj_new_float(frac), sk_obj_new_float(int_part)};
    return sk_obj_new_tuple(2, items);
}
static SK_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// The factor is worked out in double and rounded once to float, leaving a single-precision
// multiplication at run time.
static sk_obj_t math_radians(sk_obj_t x) { return sk_obj_new_float(math_arg(x) * (float)(M_PI / 180.0)); }
static SK_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static sk_obj_t math_degrees(sk_obj_t x) { return sk_obj_new_float(math_arg(x) * (float)(180.0 / M_PI)); }
static SK_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// The words for e and pi sit directly in the value slots, so they must be constant expressions. A
// function missing from this table cannot be reached by name from Python.
static const sk_rom_map_elem_t math_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_math)},
    {SK_ROM_QSTR(SK_QSTR_e), (sk_obj_t)math_float_word((float)M_E)},
    {SK_ROM_QSTR(SK_QSTR_pi), (sk_obj_t)math_float_word((float)M_PI)},
    {SK_ROM_QSTR(SK_QSTR_sqrt), SK_ROM_PTR(&math_sqrt_obj)},
    {SK_ROM_QSTR(SK_QSTR_pow), SK_ROM_PTR(&math_pow_obj)},
    {SK_ROM_QSTR(SK_QSTR_exp), SK_ROM_PTR(&math_exp_obj)},
    {SK_ROM_QSTR(SK_QSTR_log), SK_ROM_PTR(&math_log_obj)},
    {SK_ROM_QSTR(SK_QSTR_cos), SK_ROM_PTR(&math_cos_obj)},
    {SK_ROM_QSTR(SK_QSTR_sin), SK_ROM_PTR(&math_sin_obj)},
    {SK_ROM_QSTR(SK_QSTR_tan), SK_ROM_PTR(&math_tan_obj)},
    {SK_ROM_QSTR(SK_QSTR_acos), SK_ROM_PTR(&math_acos_obj)},
    {SK_ROM_QSTR(SK_QSTR_asin), SK_ROM_PTR(&math_asin_obj)},
    {SK_ROM_QSTR(SK_QSTR_atan), SK_ROM_PTR(&math_atan_obj)},
    {SK_ROM_QSTR(SK_QSTR_atan2), SK_ROM_PTR(&math_atan2_obj)},
    {SK_ROM_QSTR(SK_QSTR_ceil), SK_ROM_PTR(&math_ceil_obj)},
    {SK_ROM_QSTR(SK_QSTR_copysign), SK_ROM_PTR(&math_copysign_obj)},
    {SK_ROM_QSTR(SK_QSTR_fabs), SK_ROM_PTR(&math_fabs_obj)},
    {SK_ROM_QSTR(SK_QSTR_floor), SK_ROM_PTR(&math_floor_obj)},
    {SK_ROM_QSTR(SK_QSTR_fmod), SK_ROM_PTR(&math_fmod_obj)},
    {SK_ROM_QSTR(SK_QSTR_frexp), SK_ROM_PTR(&math_frexp_obj)},
    {SK_ROM_QSTR(SK_QSTR_ldexp), SK_ROM_PTR(&math_ldexp_obj)},
    {SK_ROM_QSTR(SK_QSTR_modf), SK_ROM_PTR(&math_modf_obj)},
    {SK_ROM_QSTR(SK_QSTR_isfinite), SK_ROM_PTR(&math_isfinite_obj)},
    {SK_ROM_QSTR(SK_QSTR_isinf), SK_ROM_PTR(&math_isinf_obj)},
    {SK_ROM_QSTR(SK_QSTR_isnan), SK_ROM_PTR(&math_isnan_obj)},
    {SK_ROM_QSTR(SK_QSTR_trunc), SK_ROM_PTR(&math_trunc_obj)},
    {SK_ROM_QSTR(SK_QSTR_radians), SK_ROM_PTR(&math_radians_obj)},
    {SK_ROM_QSTR(SK_QSTR_degrees), SK_ROM_PTR(&math_degrees_obj)},
};
static SK_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless it was first declared
// extern, so this declaration comes before the definition.
extern const sk_obj_module_t sk_module_math;  // external linkage for the module table
SK_DEFINE_MODULE(sk_module_math, math_module_globals);
SK_REGISTER_MODULE(SK_QSTR_math, sk_module_math);
