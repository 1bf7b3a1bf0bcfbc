// The executor: source text to a finished run, and how the run ended.
#include <cstring>

#include "shared/runtime/pyexec.h"
#include "py/runtime.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

// What the executor runs: a text buffer, a reader or a file.
struct pyexec_source_t {
    unsigned kind;  // PYEXEC_SOURCE_*
    const char *text;
    size_t len;
    sk_reader_t reader;
    qstr filename;
};

static void write_eot(void) {
    sk_hal_stdout_tx_strn("\x04", 1);
}

static int exit_value_of(sk_obj_t exc) {
    sk_obj_t val = sk_obj_exception_get_value(exc);
    if (val == sk_const_none) {
        return 0;
    }
    sk_int_t v;
    if (sk_obj_is_int(val) && sk_obj_get_int_maybe(val, &v)) {
        return (int)v;
    }
    if (sk_obj_is_int(val)) {
        return (int)sk_obj_get_int_truncated(val);
    }
    sk_obj_print_helper(&sk_plat_print, val, PRINT_STR);
    sk_print_str(&sk_plat_print, "\n");
    return 1;
}

static int execute(const pyexec_source_t *src, sk_parse_input_kind_t input_kind, unsigned exec_flags,
                   pyexec_result_t *result) {
    int ret = 0;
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
        if (src->kind & PYEXEC_SOURCE_FILE) {
            gc_collect();
        }
        if (!(exec_flags & PYEXEC_NO_INTERRUPT)) {
            sk_hal_set_interrupt_char(0x03);
        }
        sk_call_function_0(module_fun);
        sk_hal_set_interrupt_char(-1);
        sk_handle_pending(true);
        nlr_pop();
        ret = 0;
        if (exec_flags & PYEXEC_PRINT_EOT) {
            write_eot();
        }
    } else {
        sk_hal_set_interrupt_char(-1);
        sk_handle_pending(false);
        if ((src->kind & PYEXEC_SOURCE_READER) && src->reader.close) {
            src->reader.close(src->reader.data);
        }
        if (exec_flags & PYEXEC_PRINT_EOT) {
            write_eot();
        }
        sk_obj_t exc = SK_OBJ_FROM_PTR(nlr.ret_val);
        if (sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(sk_obj_get_type(exc)), SK_OBJ_FROM_PTR(&sk_type_SystemExit))) {
            ret = (exit_value_of(exc) & 0xFF) | PYEXEC_RESULT_SYSTEM_EXIT;
        } else if (exc == SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_reload_exception))) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            sk_obj_print_exception(&sk_plat_print, exc);
            if (sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(sk_obj_get_type(exc)),
                                        SK_OBJ_FROM_PTR(&sk_type_KeyboardInterrupt))) {
                ret = PYEXEC_RESULT_KEYBOARD_INTERRUPT;
            } else {
                ret = PYEXEC_RESULT_EXCEPTION;
            }
        }
        if (result) {
            result->exception = exc;
        }
    }
    if (result) {
        result->return_code = ret;
        if (ret != 0) {
            result->exception_line = -1;
            sk_obj_t exc = result->exception;
            if (sk_obj_is_exception_instance(exc)) {
                size_t n, *values;
                sk_obj_exception_get_traceback(exc, &n, &values);
                if (n >= 3) {
                    result->exception_line = (int)values[1];
                    const char *fn = qstr_str(values[0]);
                    strncpy(result->exception_filename, fn, sizeof(result->exception_filename) - 1);
                    result->exception_filename[sizeof(result->exception_filename) - 1] = 0;
                }
            }
        }
    }
    if (exec_flags & PYEXEC_PRINT_EOT) {
        write_eot();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_FILE;
    src.filename = qstr_from_str(filename);
    return execute(&src, SK_PARSE_FILE_INPUT, 0, result);
}

int pyexec_file_host(const char *path, pyexec_result_t *result) {
    return pyexec_file(path, result);
}

int pyexec_source_buffer(const char *text, size_t len, sk_parse_input_kind_t kind, unsigned flags,
                         pyexec_result_t *result) {
    pyexec_source_t src = {};
    src.kind = PYEXEC_SOURCE_BUFFER;
    src.text = text;
    src.len = len;
    return execute(&src, kind, flags, result);
}

// A minimal friendly REPL until the line editor lands: reads lines and runs them.
int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    sk_hal_stdout_tx_str("\r\n");
    sk_hal_stdout_tx_str(supervisor_firmware_banner());
    sk_hal_stdout_tx_str("\r\n");
    for (;;) {
        SK_STATE_THREAD(gc_lock_depth) = 0;
        vstr_reset(&line);
        sk_hal_stdout_tx_str(">>> ");
        for (;;) {
            int c = sk_hal_stdin_rx_chr();
            if (c == 0x04 && line.len == 0) {
                sk_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_RESULT_SYSTEM_EXIT;
            }
            if (c == '\r' || c == '\n') {
                sk_hal_stdout_tx_str("\r\n");
                break;
            }
            if (c == 0x7F || c == 0x08) {
                if (line.len) {
                    line.len--;
                    sk_hal_stdout_tx_str("\b \b");
                }
                continue;
            }
            char ch = (char)c;
            vstr_add_byte(&line, (uint8_t)c);
            sk_hal_stdout_tx_strn(&ch, 1);
        }
        if (line.len == 0) {
            continue;
        }
        int ret = pyexec_source_buffer(line.buf, line.len, SK_PARSE_SINGLE_INPUT, PYEXEC_IS_REPL, nullptr);
        if (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

int pyexec_raw_repl(void) {
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    return 0;
}
