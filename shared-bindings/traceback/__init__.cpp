// The traceback module: the system's own traceback printer for programs.
#include "py/runtime.h"
#include "py/stream.h"

// The arguments of print_exception; format_exception takes the same without `file`.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// Prints exception `value` (or `exc`) as the arguments say, then restores its traceback
// and chain, also when printing raises.
static void traceback_exception_common(const sk_print_t *print, const sk_arg_val_t *vals, bool tb_given) {
    // A given value takes precedence over exc, so both the one-argument form and the older form
    // with type, value and traceback work.
    sk_obj_t exc = vals[ARG_value].u_obj != SK_NO_OBJ ? vals[ARG_value].u_obj : vals[ARG_exc].u_obj;
    if (!sk_obj_is_exception_instance(exc)) {
        sk_raise_TypeError(SK_ERROR_TEXT("invalid exception"));
    }
    sk_int_t limit = 0;  // no limit
    bool suppress_tb = false;
    if (vals[ARG_limit].u_obj != sk_const_none) {
        limit = sk_obj_get_int(vals[ARG_limit].u_obj);
        // The printer takes 0 as no limit, but a caller's 0 asks for no traceback entries. That
        // case is therefore handled by printing with an empty traceback.
        suppress_tb = limit == 0;
    }
    sk_obj_traceback_t *tb = nullptr;  // null: the exception's own
    // An absent tb leaves the exception's own traceback in use, while an explicit None prints
    // none. With a limit of 0 the tb argument is ignored, even if it has the wrong type.
    if (tb_given || suppress_tb) {
        sk_obj_t tb_obj = vals[ARG_tb].u_obj;
        if (suppress_tb || tb_obj == sk_const_none) {
            // The empty traceback is a shared constant. The cast merely fits the field's type; the
            // object must not be written through this pointer.
            tb = const_cast<sk_obj_traceback_t *>(&sk_const_empty_traceback_obj);
        } else if (sk_obj_is_type(tb_obj, &sk_type_traceback)) {
            tb = (sk_obj_traceback_t *)SK_OBJ_TO_PTR(tb_obj);
        } else {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be of type %q"), (qstr)SK_QSTR_tb, (qstr)SK_QSTR_traceback);
        }
    }

    sk_obj_exception_t *native = sk_obj_exception_get_native(exc);
    // The printer takes the exception object and not a separate traceback, so the requested view
    // is made by changing the object for a while. All three fields are saved before the first
    // change, and the argument errors above are raised before it too.
    sk_obj_traceback_t *saved_tb = native->traceback;
    sk_obj_exception_t *saved_cause = native->cause;
    sk_obj_exception_t *saved_context = native->context;
    if (tb != nullptr) {
        native->traceback = tb;
    }
    if (!vals[ARG_chain].u_bool) {
        native->cause = nullptr;
        native->context = nullptr;
    }
    nlr_buf_t nlr;
    bool raised = false;
    // nlr_push returns 0 at first and nonzero when something raised below jumps back to it, for
    // example a write method of the target file. Without this the exception would keep the
    // borrowed traceback and the cut chain.
    if (nlr_push(&nlr) == 0) {
        sk_obj_print_exception_with_limit(print, exc, limit);
        // Needed on the normal path only; a raise has already removed the buffer.
        nlr_pop();
    } else {
        raised = true;
    }
    native->traceback = saved_tb;
    native->cause = saved_cause;
    native->context = saved_context;
    // Raised again once the fields are restored, so the caller sees the printing error with the
    // exception unchanged.
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
}

static sk_obj_t traceback_print_exception(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    // The order must match the ARG_ enum, because the common function reads these values by those
    // indexes.
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_exc, ARG_KIND_OBJ | ARG_FLAG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_value, ARG_KIND_OBJ, {.u_rom_obj = SK_NO_OBJ}},
        {SK_QSTR_tb, ARG_KIND_OBJ, {.u_rom_obj = SK_NO_OBJ}},
        {SK_QSTR_limit, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_file, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_chain, ARG_KIND_BOOL, {.u_bool = true}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // SK_NO_OBJ as the default keeps a missing tb apart from tb=None.
    bool tb_given = vals[ARG_tb].u_obj != SK_NO_OBJ;
    sk_print_t file_print = {nullptr, sk_stream_write_adaptor};
    const sk_print_t *print = &sk_sys_stdout_print;
    if (vals[ARG_file].u_obj != sk_const_none) {
        // Raises for an object that cannot be written to, before any output is made.
        sk_get_stream_raise(vals[ARG_file].u_obj, SK_STREAM_OP_WRITE);
        file_print.data = SK_OBJ_TO_PTR(vals[ARG_file].u_obj);
        print = &file_print;
    }
    traceback_exception_common(print, vals, tb_given);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static sk_obj_t traceback_format_exception(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    // No `file`: passing it is an unexpected keyword. The values land in the same slots.
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_exc, ARG_KIND_OBJ | ARG_FLAG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_value, ARG_KIND_OBJ, {.u_rom_obj = SK_NO_OBJ}},
        {SK_QSTR_tb, ARG_KIND_OBJ, {.u_rom_obj = SK_NO_OBJ}},
        {SK_QSTR_limit, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_chain, ARG_KIND_BOOL, {.u_bool = true}},
    };
    sk_arg_val_t parsed[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, parsed);
    // Moves the five parsed values into the six-slot layout that the common function reads.
    // Without a file entry, chain is parsed as number 4 but belongs in slot 5, so the parsed array
    // cannot be passed on directly.
    sk_arg_val_t vals[6];
    vals[ARG_exc] = parsed[0];
    vals[ARG_value] = parsed[1];
    vals[ARG_tb] = parsed[2];
    vals[ARG_limit] = parsed[3];
    vals[ARG_file].u_obj = sk_const_none;
    vals[ARG_chain] = parsed[4];
    vstr_t vstr;
    sk_print_t print;
    // Sends the printer's output into a growing buffer that starts at 64 bytes.
    vstr_init_print(&vstr, 64, &print);
    traceback_exception_common(&print, vals, parsed[2].u_obj != SK_NO_OBJ);
    sk_obj_t text = sk_obj_new_str_from_vstr(&vstr);
    // The whole text is one list item with its line breaks inside. Joining the list gives the full
    // message, but an item is not a single line.
    return sk_obj_new_list(1, &text);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const sk_rom_map_elem_t traceback_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_traceback)},
    {SK_ROM_QSTR(SK_QSTR_format_exception), SK_ROM_PTR(&traceback_format_exception_obj)},
    {SK_ROM_QSTR(SK_QSTR_print_exception), SK_ROM_PTR(&traceback_print_exception_obj)},
};
static SK_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);
SK_DEFINE_MODULE(sk_module_traceback, traceback_module_globals);
SK_REGISTER_MODULE(SK_QSTR_traceback, sk_module_traceback);
