// The executor: compiles and runs a file, a typed line or a raw-REPL block.
#pragma once

#include "py/obj.h"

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

int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
