// The executor: source text to a finished run and how the run ended; the friendly REPL
// with paste mode, and the raw REPL with raw paste for host-side tools.
//
// Every path that waits for console input or grows a buffer runs under a protecting
// point: a pending exception or a MemoryError there is reported and the REPL goes on.
// Nothing raised may leave a REPL, since the supervisor has no handler around it.
#include <cstring>

#include "shared/runtime/pyexec.h"
#include "shared/readline/readline.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

// Written by the main thread only; the receive callback reads it with one word load.
int sk_interrupt_char = -1;

void sk_hal_set_interrupt_char(int c) {
    sk_interrupt_char = c;
}

namespace {

constexpr int CHAR_CTRL_A = 0x01;
constexpr int CHAR_CTRL_B = 0x02;
constexpr int CHAR_CTRL_C = 0x03;
constexpr int CHAR_CTRL_D = 0x04;
constexpr int CHAR_CTRL_E = 0x05;

// What the executor runs: a text buffer, a reader or a file.
struct pyexec_source_t {
    unsigned kind;  // PYEXEC_SOURCE_*
    const char *text;
    size_t len;
    sk_reader_t reader;
    qstr filename;
};

void write_eot(void) {
    sk_hal_stdout_tx_strn("\x04", 1);
}

bool is_instance_of(sk_obj_t exc, const sk_obj_type_t *type) {
    return sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(sk_obj_get_type(exc)), SK_OBJ_FROM_PTR(type));
}

bool is_reload(sk_obj_t exc) {
    return exc == SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_reload_exception));
}

// Prints an exception with its traceback. Printing runs the program's __str__ and
// __repr__ methods, which may raise in turn: the line then ends with a note instead (the
// type's name has been printed by then).
void print_exception_guarded(sk_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_print_exception(&sk_plat_print, exc);
        nlr_pop();
    } else {
        sk_handle_pending(false);
        sk_cprintf(&sk_plat_print, SK_ERROR_TEXT("(the exception could not be printed)\n"));
    }
}

// The exit status carried by a SystemExit: None is 0, an integer its value, anything
// else is printed and gives 1. Only the low 8 bits are kept, so that the status can
// never be mistaken for one of the result flags.
int exit_value_of(sk_obj_t exc) {
    sk_obj_t val = sk_obj_exception_get_value(exc);
    if (val == sk_const_none) {
        return 0;
    }
    if (sk_obj_is_int(val)) {
        return (int)(sk_obj_get_int_truncated(val) & 0xFF);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_print_helper(&sk_plat_print, val, PRINT_STR);
        sk_print_str(&sk_plat_print, "\n");
        nlr_pop();
    } else {
        print_exception_guarded(SK_OBJ_FROM_PTR(nlr.ret_val));
    }
    return 1;
}

// The reader's close may wait for console input, where a pending exception can surface.
void close_reader_guarded(const sk_reader_t *reader) {
    if (!reader->close) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        reader->close(reader->data);
        nlr_pop();
    } else {
        sk_handle_pending(false);
    }
}

void record_result(pyexec_result_t *result, int ret, sk_obj_t exc) {
    if (!result) {
        return;
    }
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    if (exc != SK_NO_OBJ && sk_obj_is_exception_instance(exc)) {
        size_t n, *values;
        sk_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            // values[0..2] is the innermost entry: file, line, block.
            result->exception_line = (int)values[1];
            const char *fn = qstr_str(values[0]);
            strncpy(result->exception_filename, fn, sizeof(result->exception_filename) - 1);
            result->exception_filename[sizeof(result->exception_filename) - 1] = 0;
        }
    }
}

// Compiles and runs the source; SK_NO_OBJ when it finished, else what it raised.
sk_obj_t compile_and_run(const pyexec_source_t *src, sk_parse_input_kind_t input_kind, unsigned exec_flags) {
    nlr_buf_t nlr;
    nlr.ret_val = nullptr;
    if (nlr_push(&nlr) == 0) {
        sk_lexer_t *lex;
        if (src->kind & PYEXEC_SOURCE_BUFFER) {
            lex = sk_lexer_new_from_str_len(SK_QSTR__lt_stdin_gt_, src->text, src->len, 0);
        } else if (src->kind & PYEXEC_SOURCE_READER) {
            lex = sk_lexer_new(SK_QSTR__lt_stdin_gt_, src->reader);
        } else {
            lex = sk_lexer_new_from_file(src->filename);
        }
        qstr source_name = lex->source_name;
        if (input_kind == SK_PARSE_FILE_INPUT && (src->kind & PYEXEC_SOURCE_FILE)) {
            sk_store_global(SK_QSTR___file__, SK_OBJ_NEW_QSTR(source_name));
        }
        sk_parse_tree_t parse_tree = sk_parse(lex, input_kind);
        sk_obj_t module_fun = sk_compile(&parse_tree, source_name, (exec_flags & PYEXEC_IS_REPL) != 0);
        // The compiler's dead frames hold pointers into the parse tree and its own tables,
        // and the collector's into areas it may give back; the program's outermost frames
        // are made over them.
        sk_cstack_clear_below();
        if (src->kind & PYEXEC_SOURCE_FILE) {
            gc_collect();  // the parse tree is garbage by now
            sk_cstack_clear_below();
        }
        if (!(exec_flags & PYEXEC_NO_INTERRUPT)) {
            sk_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        sk_call_function_0(module_fun);
        sk_hal_set_interrupt_char(-1);
        // A Ctrl-C that arrived during the last instructions still counts.
        sk_handle_pending(true);
        nlr_pop();
        return SK_NO_OBJ;
    }
    return SK_OBJ_FROM_PTR(nlr.ret_val);
}

int execute(const pyexec_source_t *src, sk_parse_input_kind_t input_kind, unsigned exec_flags,
            pyexec_result_t *result) {
    sk_obj_t exc = compile_and_run(src, input_kind, exec_flags);
    int ret = 0;
    if (exc == SK_NO_OBJ) {
        if (exec_flags & PYEXEC_PRINT_EOT) {
            write_eot();
        }
    } else {
        sk_hal_set_interrupt_char(-1);
        sk_handle_pending(false);
        if (src->kind & PYEXEC_SOURCE_READER) {
            close_reader_guarded(&src->reader);
        }
        if (exec_flags & PYEXEC_PRINT_EOT) {
            write_eot();
        }
        if (is_instance_of(exc, &sk_type_SystemExit)) {
            ret = exit_value_of(exc) | PYEXEC_RESULT_SYSTEM_EXIT;
        } else if (is_reload(exc)) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            print_exception_guarded(exc);
            ret = is_instance_of(exc, &sk_type_KeyboardInterrupt) ? PYEXEC_RESULT_KEYBOARD_INTERRUPT
                                                                  : PYEXEC_RESULT_EXCEPTION;
        }
    }
    record_result(result, ret, exc);
    if (exec_flags & PYEXEC_PRINT_EOT) {
        write_eot();  // the end of the error output
    }
    return ret;
}

int execute_buffer(const char *text, size_t len, sk_parse_input_kind_t kind, unsigned flags) {
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_BUFFER;
    src.text = text;
    src.len = len;
    return execute(&src, kind, flags, nullptr);
}

bool ends_repl(int ret) {
    return (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) != 0;
}

// An exception that surfaced while a REPL waited for input or grew its buffer. The reload
// exception ends the REPL (its result); anything else is printed.
int report_input_exception(sk_obj_t exc) {
    sk_handle_pending(false);
    if (is_reload(exc)) {
        return PYEXEC_RESULT_RELOAD;
    }
    sk_hal_stdout_tx_str("\r\n");
    print_exception_guarded(exc);
    return 0;
}

bool is_memory_error(sk_obj_t exc) {
    return is_instance_of(exc, &sk_type_MemoryError);
}

// A buffer given up after a MemoryError is made usable again (small, now that the large
// one is free). Should even that fail, a small static buffer stands in: a line that does
// not fit it is reported like any other that outgrows memory.
void ensure_buffer(vstr_t *line) {
    if (line->buf != nullptr) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_init(line, 32);
        nlr_pop();
    } else {
        static char fallback[64];
        vstr_init_fixed_buf(line, sizeof(fallback), fallback);
    }
}

void drop_buffer(vstr_t *line) {
    if (line->buf != nullptr) {
        vstr_clear(line);
    }
}

// One console byte under a protecting point: false with *exc when a pending exception
// surfaced instead.
bool rx_guarded(int *c, sk_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *c = sk_hal_stdin_rx_chr();
        nlr_pop();
        return true;
    }
    *exc = SK_OBJ_FROM_PTR(nlr.ret_val);
    return false;
}

// Appends one byte; false with *exc when the buffer cannot grow.
bool add_byte_guarded(vstr_t *line, uint8_t b, sk_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(line, b);
        nlr_pop();
        return true;
    }
    *exc = SK_OBJ_FROM_PTR(nlr.ret_val);
    return false;
}

// ---------------------------------------------------------------- friendly REPL
void write_friendly_banner(void) {
    sk_hal_stdout_tx_str("\r\n");
    sk_hal_stdout_tx_str(supervisor_firmware_banner());
    sk_hal_stdout_tx_str("\r\n");
}

constexpr int READLINE_RAISED = -2;

int readline_guarded(vstr_t *line, const char *prompt, sk_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = readline(line, prompt);
        nlr_pop();
        return r;
    }
    *exc = SK_OBJ_FROM_PTR(nlr.ret_val);
    return READLINE_RAISED;
}

enum class statement_t { execute, drop };

// Asks for more lines while the statement is unfinished. Runs under the caller's
// protecting point.
statement_t read_continuation_lines(vstr_t *line) {
    while (sk_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int ret = readline(line, "... ");
        // Keys that only mean something on the first line of a statement are ignored.
        while (ret == READLINE_CTRL_A || ret == READLINE_CTRL_B || ret == READLINE_CTRL_E) {
            ret = readline_resume();
        }
        if (ret == READLINE_CTRL_C) {
            sk_hal_stdout_tx_str("\r\n");
            return statement_t::drop;
        }
        if (ret == READLINE_CTRL_D) {
            sk_hal_stdout_tx_str("\r\n");
            break;  // run what there is
        }
    }
    return statement_t::execute;
}

// Paste mode echoes what arrives; a carriage return starts the next "=== " line.
void echo_paste_byte(int c) {
    if (c == '\r') {
        sk_hal_stdout_tx_str("\r\n=== ");
    } else {
        char ch = (char)c;
        sk_hal_stdout_tx_strn(&ch, 1);
    }
}

// Reads and drops console bytes up to the end of a paste (Ctrl-D) or its cancellation
// (Ctrl-C), echoing them as paste mode does. Returns the byte that ended it, or -1 when a
// pending exception surfaced (in *exc).
int drain_paste(sk_obj_t *exc) {
    for (;;) {
        int c;
        if (!rx_guarded(&c, exc)) {
            return -1;
        }
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return c;
        }
        echo_paste_byte(c);
    }
}

// Paste mode: raw bytes, echoed, up to Ctrl-D; then the text runs as a file. Returns the
// execution's result, or 0 when nothing ran.
int paste_mode(vstr_t *line) {
    sk_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    sk_obj_t exc = SK_NO_OBJ;
    for (;;) {
        int c;
        if (!rx_guarded(&c, &exc)) {
            return report_input_exception(exc);
        }
        if (c == CHAR_CTRL_C) {
            sk_hal_stdout_tx_str("\r\n");
            return 0;
        }
        if (c == CHAR_CTRL_D) {
            break;
        }
        if (!add_byte_guarded(line, (uint8_t)c, &exc)) {
            // The paste does not fit: give the buffer up, let the rest of the paste pass
            // and report the error where its output would have been.
            drop_buffer(line);
            echo_paste_byte(c);  // the byte that did not fit is shown like the rest
            sk_obj_t rx_exc = SK_NO_OBJ;
            int end = drain_paste(&rx_exc);
            ensure_buffer(line);
            if (end < 0) {
                return report_input_exception(rx_exc);
            }
            sk_hal_stdout_tx_str("\r\n");
            if (end == CHAR_CTRL_D) {
                print_exception_guarded(exc);
            }
            return 0;
        }
        echo_paste_byte(c);
    }
    sk_hal_stdout_tx_str("\r\n");
    return execute_buffer(line->buf, line->len, SK_PARSE_FILE_INPUT, PYEXEC_SOURCE_BUFFER | PYEXEC_IS_REPL);
}

// ---------------------------------------------------------------- raw paste
struct sk_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

constexpr uint16_t RAW_PASTE_WINDOW = 128;

// The host sends at most one window of bytes per grant (0x01); 0x04 ends the program and
// 0x03 cancels it.
int stdin_reader_readbyte(void *data) {
    sk_reader_stdin_t *r = (sk_reader_stdin_t *)data;
    if (r->eof) {
        return SK_READER_EOF;
    }
    int c = sk_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        r->eof = true;
        write_eot();
        if (c == CHAR_CTRL_C) {
            sk_obj_t kbd = SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception));
            sk_obj_exception_clear_traceback(kbd);
            nlr_raise(kbd);
        }
        return SK_READER_EOF;
    }
    if (--r->window_remain == 0) {
        sk_hal_stdout_tx_strn("\x01", 1);
        r->window_remain = r->window_max;
    }
    return c;
}

// Closing before the end (a syntax error, an exception): acknowledge and drop the rest
// that the host is still sending.
void stdin_reader_close(void *data) {
    sk_reader_stdin_t *r = (sk_reader_stdin_t *)data;
    if (r->eof) {
        return;
    }
    r->eof = true;
    write_eot();
    for (;;) {
        int c = sk_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            break;
        }
    }
}

int raw_paste(void) {
    static const char grant[] = {'R', 0x01, (char)(RAW_PASTE_WINDOW & 0xFF), (char)(RAW_PASTE_WINDOW >> 8), 0x01};
    sk_hal_stdout_tx_strn(grant, sizeof(grant));
    sk_reader_stdin_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_READER;
    src.reader.data = &state;
    src.reader.readbyte = stdin_reader_readbyte;
    src.reader.close = stdin_reader_close;
    return execute(&src, SK_PARSE_FILE_INPUT, PYEXEC_SOURCE_READER | PYEXEC_PRINT_EOT, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- entry points
int pyexec_file(const char *filename, pyexec_result_t *result) {
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_FILE;
    src.filename = qstr_from_str(filename);
    return execute(&src, SK_PARSE_FILE_INPUT, PYEXEC_SOURCE_FILE, result);
}

int pyexec_file_host(const char *path, pyexec_result_t *result) {
    return pyexec_file(path, result);
}

int parse_compile_execute(const char *text, size_t len, sk_parse_input_kind_t kind, unsigned flags,
                          pyexec_result_t *result) {
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_BUFFER;
    src.text = text;
    src.len = len;
    return execute(&src, kind, flags | PYEXEC_SOURCE_BUFFER, result);
}

int pyexec_friendly_repl(void) {
    vstr_t line = {};
    ensure_buffer(&line);
    write_friendly_banner();
    for (;;) {
        // An interrupted program may have left the heap locked.
        if (SK_STATE_THREAD(gc_lock_depth) != 0) {
            SK_STATE_THREAD(gc_lock_depth) = 0;
        }
        ensure_buffer(&line);
        vstr_reset(&line);
        sk_obj_t exc = SK_NO_OBJ;
        int ret = readline_guarded(&line, ">>> ", &exc);
        if (ret == READLINE_RAISED) {
            int r = report_input_exception(exc);
            if (r != 0) {
                drop_buffer(&line);
                return r;
            }
            if (is_memory_error(exc)) {
                continue;  // the line did not fit
            }
            ret = READLINE_ENTER;  // go on with what was typed
        }
        switch (ret) {
            case READLINE_CTRL_A:
                sk_hal_stdout_tx_str("\r\n");
                drop_buffer(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            case READLINE_CTRL_B:
                sk_hal_stdout_tx_str("\r\n");
                write_friendly_banner();
                continue;
            case READLINE_CTRL_C:
                sk_hal_stdout_tx_str("\r\n");
                continue;
            case READLINE_CTRL_D:
                sk_hal_stdout_tx_str("\r\n");
                drop_buffer(&line);
                return PYEXEC_RESULT_SYSTEM_EXIT;
            case READLINE_CTRL_E: {
                int r = paste_mode(&line);
                if (ends_repl(r)) {
                    drop_buffer(&line);
                    return r;
                }
                continue;
            }
            default:
                break;
        }
        if (line.len == 0) {
            continue;
        }
        statement_t what = statement_t::drop;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            what = read_continuation_lines(&line);
            nlr_pop();
        } else {
            what = statement_t::drop;
            int r = report_input_exception(SK_OBJ_FROM_PTR(nlr.ret_val));
            if (r != 0) {
                drop_buffer(&line);
                return r;
            }
        }
        if (what == statement_t::drop) {
            continue;
        }
        int r = execute_buffer(line.buf, line.len, SK_PARSE_SINGLE_INPUT, PYEXEC_SOURCE_BUFFER | PYEXEC_IS_REPL);
        if (ends_repl(r)) {
            drop_buffer(&line);
            return r;
        }
    }
}

int pyexec_raw_repl(void) {
    vstr_t line = {};
    for (;;) {  // the banner
        sk_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        bool reset = false;
        while (!reset) {  // one block of code
            ensure_buffer(&line);
            vstr_reset(&line);
            // Set when the block outgrew the heap: the rest of it is read and dropped,
            // and the error is reported in the block's error output.
            sk_obj_t overflow = SK_NO_OBJ;
            sk_hal_stdout_tx_str(">");
            for (;;) {
                int c;
                sk_obj_t exc = SK_NO_OBJ;
                if (!rx_guarded(&c, &exc)) {
                    int r = report_input_exception(exc);
                    if (r != 0) {
                        drop_buffer(&line);
                        return r;
                    }
                    continue;
                }
                if (c == CHAR_CTRL_A) {
                    if (overflow == SK_NO_OBJ && line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        if (line.buf[1] != 'A') {
                            sk_hal_stdout_tx_strn("R\x00", 2);  // this variant is not supported
                            break;
                        }
                        int r = raw_paste();
                        if (r & PYEXEC_RESULT_SYSTEM_EXIT) {
                            drop_buffer(&line);
                            return r;
                        }
                        break;
                    }
                    reset = true;
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    sk_hal_stdout_tx_str("\r\n");
                    drop_buffer(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                }
                if (c == CHAR_CTRL_C) {
                    ensure_buffer(&line);
                    vstr_reset(&line);
                    overflow = SK_NO_OBJ;
                    continue;
                }
                if (c == CHAR_CTRL_D) {
                    sk_hal_stdout_tx_str("OK");
                    if (overflow != SK_NO_OBJ) {
                        write_eot();
                        print_exception_guarded(overflow);
                        write_eot();
                        break;
                    }
                    if (line.len == 0) {
                        sk_hal_stdout_tx_str("\r\n");
                        drop_buffer(&line);
                        return PYEXEC_RESULT_SYSTEM_EXIT;
                    }
                    int r = execute_buffer(line.buf, line.len, SK_PARSE_FILE_INPUT,
                                           PYEXEC_SOURCE_BUFFER | PYEXEC_PRINT_EOT);
                    if (ends_repl(r)) {
                        drop_buffer(&line);
                        return r;
                    }
                    break;
                }
                if (overflow == SK_NO_OBJ && !add_byte_guarded(&line, (uint8_t)c, &overflow)) {
                    drop_buffer(&line);
                }
            }
        }
    }
}
