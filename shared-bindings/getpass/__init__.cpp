// The getpass module: a line from the console without echo.
#include "py/runtime.h"
#include "py/stream.h"

// Prints a prompt, then reads the console byte by byte into a growable buffer until a carriage
// return, and returns the text as a str. Typed bytes are never echoed. The optional stream
// receives only the prompt and the final line break; input still comes from the console.
static sk_obj_t getpass_getpass(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_prompt, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_stream, ARG_KIND_OBJ, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);

    // Used only when a stream is passed; its data pointer stays null until the object has been
    // checked for write support.
    sk_print_t stream_print = {nullptr, sk_stream_write_adaptor};
    const sk_print_t *print = &sk_sys_stdout_print;
    if (vals[ARG_stream].u_obj != sk_const_none) {
        sk_get_stream_raise(vals[ARG_stream].u_obj, SK_STREAM_OP_WRITE);
        stream_print.data = SK_OBJ_TO_PTR(vals[ARG_stream].u_obj);
        print = &stream_print;
    }
    if (vals[ARG_prompt].u_obj == sk_const_none) {
        sk_print_str(print, "Password: ");
    } else {
        sk_obj_print_helper(print, vals[ARG_prompt].u_obj, PRINT_STR);
    }

    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = sk_hal_stdin_rx_chr();
        if (c == 0x03) {
            sk_raise_msg(&sk_type_KeyboardInterrupt, nullptr);
        } else if (c == 0x04) {
            // Ctrl-D means end of input only on an empty line; after some text it is ignored and
            // reading goes on.
            if (line.len == 0) {
                sk_raise_msg(&sk_type_EOFError, nullptr);
            }
        } else if (c == 0x08 || c == 0x7F) {
            // Backspace and DEL both erase: "ab", DEL, "c" gives "ac".
            if (line.len > 0) {
                vstr_cut_tail_bytes(&line, 1);
            }
        } else if (c == '\r') {
            // Enter was not echoed either, so the cursor is moved to a new line here.
            sk_print_str(print, "\r\n");
            return sk_obj_new_str_from_vstr(&line);
        } else if (c >= 0x20) {
            // Other control bytes, such as tab and line feed, match no branch and are dropped.
            vstr_add_byte(&line, (uint8_t)c);
        }
    }
}
static SK_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const sk_rom_map_elem_t getpass_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_getpass)},
    {SK_ROM_QSTR(SK_QSTR_getpass), SK_ROM_PTR(&getpass_getpass_obj)},
};
static SK_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);
SK_DEFINE_MODULE(sk_module_getpass, getpass_module_globals);
SK_REGISTER_MODULE(SK_QSTR_getpass, sk_module_getpass);
