// sys.stdin, sys.stdout and sys.stderr: three text streams over the console. Reading is
// allowed on descriptor 0 only (Enter, 0x0D, reads as "\n"); writing on 1 and 2 only,
// through the output's newline conversion. Anything else fails with EPERM.
#include "py/stream.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

// Three constant objects share one type and differ only in the descriptor number they hold. The
// stream protocol table leads reads, writes and control requests to the functions below, and
// reading and writing check that number before they touch the console. No other state is kept, so
// there is nothing to open or release.
static int stdio_fd(sk_obj_t self_in) {
    return ((const sk_obj_sys_stdio_t *)SK_OBJ_TO_PTR(self_in))->fd;
}

static sk_uint_t stdio_read(sk_obj_t self_in, void *buf, sk_uint_t size, int *errcode) {
    if (stdio_fd(self_in) != 0) {
        *errcode = SK_STREAM_EPERM;
        return SK_STREAM_ERROR;
    }
    uint8_t *p = (uint8_t *)buf;
    // Waits until all `size` bytes have arrived, so there is no short read; a size of 0 returns at
    // once. A pending exception can surface while waiting, and then the caller gets no count for
    // the bytes already stored.
    for (sk_uint_t i = 0; i < size; ++i) {
        int c = sk_hal_stdin_rx_chr();
        // Each byte is mapped on its own: 'a', 0x0D, 0x0A is stored as 'a', '\n', '\n'.
        p[i] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return size;
}

static sk_uint_t stdio_write(sk_obj_t self_in, const void *buf, sk_uint_t size, int *errcode) {
    int fd = stdio_fd(self_in);
    if (fd != 1 && fd != 2) {
        *errcode = SK_STREAM_EPERM;
        return SK_STREAM_ERROR;
    }
    sk_hal_stdout_tx_strn_cooked((const char *)buf, size);
    // Counts the caller's bytes, not those that newline conversion adds.
    return size;
}

static sk_uint_t stdio_ioctl(sk_obj_t self_in, sk_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case SK_STREAM_POLL:
            return (sk_uint_t)sk_hal_stdio_poll(arg);
        // Closing succeeds without effect, and the stream stays usable.
        case SK_STREAM_CLOSE:
        case SK_STREAM_FLUSH:  // output is never held back, so print(flush=True) has nothing to do
            return 0;
        default:
            *errcode = SK_STREAM_EINVAL;
            return SK_STREAM_ERROR;
    }
}

// sys.stdin, for example, prints as <io.FileIO 0>.
static void stdio_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    (void)kind;
    sk_printf(print, "<io.%s %d>", sk_obj_get_type_str(self_in), stdio_fd(self_in));
}

// close() and __enter__ both give the object back and do nothing else.
static sk_obj_t stdio_obj_self(sk_obj_t self_in) { return self_in; }
static SK_DEFINE_CONST_FUN_OBJ_1(stdio_obj_self_obj, stdio_obj_self);

// `close` maps to the function that returns the object, so a program's close() does not pass
// through stdio_ioctl.
static const sk_rom_map_elem_t stdio_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_read), SK_ROM_PTR(&sk_stream_read_obj)},
    {SK_ROM_QSTR(SK_QSTR_readinto), SK_ROM_PTR(&sk_stream_readinto_obj)},
    {SK_ROM_QSTR(SK_QSTR_readline), SK_ROM_PTR(&sk_stream_unbuffered_readline_obj)},
    {SK_ROM_QSTR(SK_QSTR_readlines), SK_ROM_PTR(&sk_stream_unbuffered_readlines_obj)},
    {SK_ROM_QSTR(SK_QSTR_write), SK_ROM_PTR(&sk_stream_write_obj)},
    {SK_ROM_QSTR(SK_QSTR_flush), SK_ROM_PTR(&sk_stream_flush_obj)},
    {SK_ROM_QSTR(SK_QSTR_close), SK_ROM_PTR(&stdio_obj_self_obj)},
    {SK_ROM_QSTR(SK_QSTR___enter__), SK_ROM_PTR(&stdio_obj_self_obj)},
    {SK_ROM_QSTR(SK_QSTR___exit__), SK_ROM_PTR(&sk_stream___exit___obj)},
};
static SK_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

// The initialiser is positional: entries must follow the order of the struct's fields.
static const sk_stream_p_t stdio_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

SK_DEFINE_CONST_OBJ_TYPE(sk_type_sys_stdio, SK_QSTR_FileIO, SK_TYPE_FLAG_ITER_STREAM_MODE, print, stdio_print,
                         protocol, &stdio_stream_p, locals_dict, &stdio_locals_dict);

// The numbers matter: stdio_read accepts only 0, stdio_write only 1 and 2, and both of those reach
// the same console output.
const sk_obj_sys_stdio_t sk_sys_stdin_obj = {{&sk_type_sys_stdio}, 0};
const sk_obj_sys_stdio_t sk_sys_stdout_obj = {{&sk_type_sys_stdio}, 1};
const sk_obj_sys_stdio_t sk_sys_stderr_obj = {{&sk_type_sys_stdio}, 2};
