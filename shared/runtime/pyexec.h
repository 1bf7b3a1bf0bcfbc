// The executor: compiles and runs a file, a typed line or a raw-REPL block.
#pragma once

#include <cstddef>
#include "py/obj.h"
#include "py/runtime.h"

enum pyexec_mode_kind_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern pyexec_mode_kind_t pyexec_mode_kind;

enum : int {
    PYEXEC_RESULT_OK = 0,
    PYEXEC_RESULT_EXCEPTION = 1,
    PYEXEC_RESULT_KEYBOARD_INTERRUPT = 130,
    PYEXEC_RESULT_SYSTEM_EXIT = 0x100,
    PYEXEC_RESULT_RELOAD = 0x800,
};

enum : unsigned {
    PYEXEC_PRINT_EOT = 0x01,
    PYEXEC_IS_REPL = 0x04,
    PYEXEC_SOURCE_BUFFER = 0x10,
    PYEXEC_SOURCE_FILE = 0x20,
    PYEXEC_SOURCE_READER = 0x40,
    PYEXEC_NO_INTERRUPT = 0x80,
};

struct pyexec_result_t {
    int return_code;
    sk_obj_t exception;
    int exception_line;
    char exception_filename[33];
};

// Runs a program file (file input). Returns the result code; fills *result when given.
int pyexec_file(const char *filename, pyexec_result_t *result);
// Runs a text buffer as the given input kind with PYEXEC_* flags.
int parse_compile_execute(const char *text, size_t len, sk_parse_input_kind_t kind, unsigned flags,
                          pyexec_result_t *result);
// The REPLs: 0 when the user switched to the other mode, otherwise a result with the
// system-exit flag (Ctrl-D, sys.exit()) or the reload flag.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

// Console input polling for the standard streams: 1 when flag 1 (read) is asked and the
// console has input.
int sk_hal_stdio_poll(uintptr_t poll_flags);
