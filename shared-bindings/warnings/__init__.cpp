// The warnings module: one global action decides whether a warning is printed (every
// time, with no memory of earlier ones), ignored or raised.
#include "py/runtime.h"

// A warning's category is checked first, then the action held in the thread state decides its
// fate. warnings_simplefilter stores that action as a small int, and this reader turns it back
// into the enum. Any other object in the slot, as before a filter is set, counts as
// WARNINGS_DEFAULT, which prints. The setting stays in force for later warnings until another call
// replaces it.
static sk_warnings_action_t warnings_action(void) {
    sk_obj_t a = SK_STATE_THREAD(warnings_action);
    return sk_word_is_small_int(a) ? (sk_warnings_action_t)SK_OBJ_SMALL_INT_VALUE(a) : WARNINGS_DEFAULT;
}

static sk_obj_t warnings_warn(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_message, ARG_KIND_OBJ | ARG_FLAG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_category, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_PTR(&sk_type_Warning)}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_t category = vals[ARG_category].u_obj;
    // The first test makes sure that category is a class, which the subclass test relies on. It
    // runs before the action is looked up, so a bad category raises even when warnings are
    // ignored.
    if (!sk_obj_is_type(category, &sk_type_type) ||
        !sk_obj_is_subclass_fast(category, SK_OBJ_FROM_PTR(&sk_type_Warning))) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be a subclass of %q"), (qstr)SK_QSTR_category,
                                (qstr)SK_QSTR_Warning);
    }
    sk_obj_t message = vals[ARG_message].u_obj;
    switch (warnings_action()) {
        case WARNINGS_IGNORE:
            return sk_const_none;
        case WARNINGS_ERROR:
            // Builds category(message) and raises it; control does not go on to the next case.
            sk_raise_obj(sk_call_function_1(category, message));
        // WARNINGS_ALWAYS and WARNINGS_DEFAULT both come here and print.
        default:
            break;
    }
    // The line is the class name and the text: warn("low") prints "Warning: low". PRINT_STR below
    // leaves out the quotes.
    sk_printf(&sk_sys_stdout_print, "%q: ", (qstr)((const sk_obj_type_t *)SK_OBJ_TO_PTR(category))->name);
    sk_obj_print_helper(&sk_sys_stdout_print, message, PRINT_STR);
    sk_print_str(&sk_sys_stdout_print, "\n");
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

static sk_obj_t warnings_simplefilter(sk_obj_t action_in) {
    size_t len;
    const char *action = sk_obj_str_get_data(action_in, &len);
    static constexpr struct {
        const char *name;
        sk_warnings_action_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    // An object that yields string data without being a str is refused, even if its letters match.
    if (sk_obj_is_str(action_in)) {
        for (const auto &a : actions) {
            // Comparing lengths first rules out prefixes such as "err" and keeps memcmp within
            // both strings.
            if (len == strlen(a.name) && memcmp(action, a.name, len) == 0) {
                SK_STATE_THREAD(warnings_action) = SK_OBJ_NEW_SMALL_INT(a.action);
                return sk_const_none;
            }
        }
    }
    // Reached for an unknown name, with the earlier action still in force. The name "default" is
    // not in the table and ends here as well.
    sk_raise_ValueError(SK_ERROR_TEXT("invalid action"));
}
static SK_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const sk_rom_map_elem_t warnings_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_warnings)},
    {SK_ROM_QSTR(SK_QSTR_warn), SK_ROM_PTR(&warnings_warn_obj)},
    {SK_ROM_QSTR(SK_QSTR_simplefilter), SK_ROM_PTR(&warnings_simplefilter_obj)},
};
static SK_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);
SK_DEFINE_MODULE(sk_module_warnings, warnings_module_globals);
SK_REGISTER_MODULE(SK_QSTR_warnings, sk_module_warnings);
