// The time module: monotonic clocks, sleeping, and calendar conversion of explicit values.
// The board has no real-time clock, so time() and localtime() without a value raise.
#include "py/runtime.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/objnamedtuple.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/tick.h"
#include "supervisor/port.h"

// ---------------------------------------------------------------- struct_time
// A named tuple of nine fields, built from one sequence of nine items.
static sk_obj_t struct_time_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args);

// The tuple type is the parent and supplies most operations; construction is replaced so that one
// sequence is taken instead of nine arguments. The field names must keep this order, since
// time_localtime fills the items, and time_mktime reads them, by position.
static const sk_rom_namedtuple_type_t<9> time_struct_time_type = {
    {{&sk_type_type}, (uint16_t)(SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_STACK_SLICE), (uint16_t)SK_QSTR_struct_time,
     1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0,
     {{.make_new = struct_time_make_new}, {.print = namedtuple_print}, {.unary_op = sk_obj_tuple_unary_op},
      {.binary_op = sk_obj_tuple_binary_op}, {.attr = namedtuple_attr}, {.subscr = sk_obj_tuple_subscr},
      {.iter = (const void *)sk_obj_tuple_getiter}, {.parent = &sk_type_tuple}}},
    9,
    {SK_QSTR_tm_year, SK_QSTR_tm_mon, SK_QSTR_tm_mday, SK_QSTR_tm_hour, SK_QSTR_tm_min, SK_QSTR_tm_sec,
     SK_QSTR_tm_wday, SK_QSTR_tm_yday, SK_QSTR_tm_isdst},
};

static sk_obj_t struct_time_from_items(const sk_obj_t *items) {
    // A plain tuple is made first and its type pointer is then changed. That works because a
    // struct_time has the same layout as a tuple; the new type adds names, not storage.
    sk_obj_t t = sk_obj_new_tuple(9, items);
    ((sk_obj_tuple_t *)SK_OBJ_TO_PTR(t))->base.type = (const sk_obj_type_t *)&time_struct_time_type;
    return t;
}

static sk_obj_t struct_time_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // Exactly one positional argument and no keywords.
    sk_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    sk_obj_t *items;
    sk_obj_get_array(args[0], &len, &items);
    // Only the length is checked. The items are taken as they are, so a struct_time may hold
    // values that no calendar has.
    if (len != 9) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("time.struct_time() takes a %d-sequence (%d-sequence given)"), 9,
                                (int)len);
    }
    return struct_time_from_items(items);
}

// ---------------------------------------------------------------- helpers
constexpr long long kLastSecondOf2099 = 4102444799;

// An int or float argument as a 64-bit integer (a float is truncated).
static long long get_ll(sk_obj_t arg) {
    // The converted float goes on to the final return, so it passes the same 64-bit reading as an
    // int: -1.9 becomes -1.
    if (sk_obj_is_float(arg)) {
        arg = sk_obj_new_int_from_float(sk_obj_get_float(arg));
    } else if (sk_obj_is_bool(arg)) {
        return arg == sk_const_true;
    } else if (!sk_obj_is_int(arg)) {
        return sk_obj_get_int(arg);  // raises the conversion's TypeError
    }
    return sk_obj_int_get_ll_checked(arg);
}

// ---------------------------------------------------------------- functions
static sk_obj_t time_monotonic(void) {
    // A single-precision float holds 24 significant bits, so beyond 2**24 ms, about 4.7 hours, it
    // cannot tell every millisecond apart. Code that measures short intervals is better served by
    // time_monotonic_ns, which stays in integers.
    return sk_obj_new_float((sk_float_t)supervisor_ticks_ms64() / 1000.0f);
}
static SK_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static sk_obj_t time_monotonic_ns(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);  // 1/1024 s, subticks 1/32768 s
    // One tick is 976562.5 ns, and the half is added as ticks / 2: 1024 ticks give 999999488 +
    // 512, exactly one second. A subtick is rounded up to 30518 ns; 31 of them make 946058 ns,
    // still less than a tick, so the clock does not step back when the tick count advances.
    return sk_obj_new_int_from_ull(ticks * 976562 + ticks / 2 + (uint64_t)subticks * 30518);
}
static SK_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static sk_obj_t time_sleep(sk_obj_t seconds_in) {
    long long ms;
    if (sk_obj_is_float(seconds_in)) {
        // Seconds become milliseconds, rounded by adding a half before the cast truncates: 0.25
        // gives 250, and 0.0004 gives 0, which returns at once.
        sk_float_t f = sk_obj_get_float(seconds_in) * 1000.0f + 0.5f;
        // Only NaN differs from itself. It must be caught before the cast, since it fails both
        // comparisons below and converting it to an integer is undefined.
        if (f != f) {
            sk_raise_ValueError(SK_ERROR_TEXT("can't convert NaN to int"));
        }
        // The bounds lie just inside the 64-bit range of about 9.22e18, so the cast cannot
        // overflow. Infinity becomes the longest delay.
        ms = f >= 9.2e18f ? INT64_MAX : f <= -9.2e18f ? INT64_MIN : (long long)f;
    } else {
        long long s = get_ll(seconds_in);
        // Saturates instead of overflowing in the multiplication. A huge negative value stays
        // negative and is refused below.
        ms = s > INT64_MAX / 1000 ? INT64_MAX : s < INT64_MIN / 1000 ? INT64_MIN : s * 1000;
    }
    if (ms < 0) {
        sk_raise_ValueError_varg(SK_ERROR_TEXT("%q must be >= 0"), (qstr)SK_QSTR_seconds);
    }
    // The delay counts in 32 bits; longer sleeps are made of several.
    while (ms > 0) {
        // One chunk is at most 2147483647 ms, nearly 25 days.
        sk_uint_t chunk = ms > 0x7fffffff ? 0x7fffffff : (sk_uint_t)ms;
        sk_hal_delay_ms(chunk);
        sk_handle_pending(true);  // Ctrl-C ends the delay early and is raised here
        ms -= chunk;
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

SK_NORETURN static void raise_no_time_source(void) {
    sk_raise_RuntimeError(SK_ERROR_TEXT("No time source on this board"));
}

// No return statement is needed, because the helper does not return.
static sk_obj_t time_time(void) { raise_no_time_source(); }
static SK_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static sk_obj_t time_localtime(size_t n_args, const sk_obj_t *args) {
    // An explicit None counts as no value given.
    if (n_args == 0 || args[0] == sk_const_none) {
        raise_no_time_source();
    }
    long long secs = get_ll(args[0]);
    // The calendar is exact from 2000 to 2099 only (2100 is no leap year).
    if (secs <= 946684799 || secs > kLastSecondOf2099) {
        // Second 946684800 is the start of 2000, so 946684799 is the last one refused at the lower
        // end. The check precedes the conversion, which therefore sees supported dates only.
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(secs, &tm);
    // The order follows the field names of time_struct_time_type. The final -1 means that daylight
    // saving is unknown.
    sk_obj_t items[9] = {
        SK_OBJ_NEW_SMALL_INT(tm.tm_year), SK_OBJ_NEW_SMALL_INT(tm.tm_mon),  SK_OBJ_NEW_SMALL_INT(tm.tm_mday),
        SK_OBJ_NEW_SMALL_INT(tm.tm_hour), SK_OBJ_NEW_SMALL_INT(tm.tm_min),  SK_OBJ_NEW_SMALL_INT(tm.tm_sec),
        SK_OBJ_NEW_SMALL_INT(tm.tm_wday), SK_OBJ_NEW_SMALL_INT(tm.tm_yday), SK_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_from_items(items);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static sk_obj_t time_mktime(sk_obj_t t) {
    // Stricter than the struct_time constructor: a list of nine items is refused here.
    if (!sk_obj_is_tuple_compatible(t)) {
        sk_raise_TypeError(SK_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    size_t len;
    sk_obj_t *items;
    sk_obj_get_array(t, &len, &items);
    if (len != 9) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9,
                                (int)len);
    }
    sk_int_t year = sk_obj_get_int(items[0]);
    if (year < 2000) {
        sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("%q out of range"), (qstr)SK_QSTR_tm_year);
    }
    sk_int_t mon = sk_obj_get_int(items[1]);
    sk_int_t mday = sk_obj_get_int(items[2]);
    // Month and day may lie outside the calendar's usual values, even below zero; these wide
    // bounds keep them small enough for the int casts and the date arithmetic. The error names
    // tm_year whichever of the three is too large.
    if (year > 0xFFFFF || mon < -0xFFFFF || mon > 0xFFFFF || mday < -0xFFFFFF || mday > 0xFFFFFF) {
        // Beyond any year the calendar can name: refuse instead of wrapping.
        sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("%q out of range"), (qstr)SK_QSTR_tm_year);
    }
    // The last three items, weekday, day of the year and daylight saving, are not read.
    int64_t secs = timeutils_mktime_1970((int)year, (int)mon, (int)mday, sk_obj_get_int(items[3]),
                                         sk_obj_get_int(items[4]), sk_obj_get_int(items[5]));
    // The upper limit is set on the resulting second. The start of 2100 passes the year tests
    // above and is caught here, being one second past the limit.
    if (secs > kLastSecondOf2099) {
        sk_raise_msg_varg(&sk_type_OverflowError, SK_ERROR_TEXT("%q out of range"), (qstr)SK_QSTR_tm_year);
    }
    return sk_obj_new_int_from_ll(secs);
}
static SK_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const sk_rom_map_elem_t time_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_time)},
    {SK_ROM_QSTR(SK_QSTR_monotonic), SK_ROM_PTR(&time_monotonic_obj)},
    {SK_ROM_QSTR(SK_QSTR_sleep), SK_ROM_PTR(&time_sleep_obj)},
    {SK_ROM_QSTR(SK_QSTR_struct_time), SK_ROM_PTR(&time_struct_time_type)},
    {SK_ROM_QSTR(SK_QSTR_localtime), SK_ROM_PTR(&time_localtime_obj)},
    {SK_ROM_QSTR(SK_QSTR_mktime), SK_ROM_PTR(&time_mktime_obj)},
    {SK_ROM_QSTR(SK_QSTR_time), SK_ROM_PTR(&time_time_obj)},
    {SK_ROM_QSTR(SK_QSTR_monotonic_ns), SK_ROM_PTR(&time_monotonic_ns_obj)},
};
static SK_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);
SK_DEFINE_MODULE(sk_module_time, time_module_globals);
SK_REGISTER_MODULE(SK_QSTR_time, sk_module_time);
