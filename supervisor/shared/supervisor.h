// The supervisor's state shared between its parts.
#pragma once

#include <cstdint>
#include "py/obj.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/safe_mode.h"

#define TW_MAKER_NAME "Orvane"
#define TW_PRODUCT_NAME "Tarnwick"
#define TW_VERSION "0.1.0"
#define TW_BUILD_DATE "2026-12-20"
#define TW_BOARD_NAME "RA8D1 Evaluation Kit"
#define TW_MCU_NAME "r7fa8d1bhecbd"
#define TW_BOARD_ID "renesas_ek_ra8d1"

enum : uint8_t {
    NEXT_CODE_RELOAD_ON_SUCCESS = 0x01,
    NEXT_CODE_RELOAD_ON_ERROR = 0x02,
    NEXT_CODE_STICKY_ON_SUCCESS = 0x04,
    NEXT_CODE_STICKY_ON_ERROR = 0x08,
    NEXT_CODE_STICKY_ON_RELOAD = 0x10,
    NEXT_CODE_NEWLY_SET = 0x20,
};

struct supervisor_next_code_info_t {
    uint8_t options;
    char *working_directory;
    char filename[];
};
extern supervisor_next_code_info_t *next_code_configuration;
extern pyexec_result_t _exec_result;

const char *supervisor_firmware_banner(void);
bool vm_is_running(void);
const char *supervisor_current_executing_filename(void);
const char *supervisor_get_previous_traceback(void);
void start_sk(safe_mode_t safe_mode);
// When set (the simulator's heap profile), called after every collection, and with
// at_end once more at the end of a run command; null on the board.
extern void (*supervisor_heap_profile_hook)(bool at_end);
void cleanup_after_vm(sk_obj_t exception);
// sys.path for a fresh instance: "", "/", "/lib".
void supervisor_init_sys_path(void);
// Runs a program from a file of the host (the simulator's run command).
int pyexec_file_host(const char *path, pyexec_result_t *result);
