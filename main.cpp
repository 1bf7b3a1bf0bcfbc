// The supervisor's spine: start-up, the boot stage, and the run loop of program runs,
// waiting states and REPL stages. Every program run and REPL stage gets a fresh
// interpreter instance that is torn down completely afterwards.
#include <cstdio>
#include <cstring>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/compressed.h"
#include "shared/runtime/pyexec.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/settings.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/supervisor.h"
#include "os/tw_os.h"

// ---------------------------------------------------------------- state outside the heap
pyexec_result_t _exec_result;
// Null except while maybe_run_list or the friendly REPL is running. It borrows its text, so it
// must be cleared before the configuration that holds a chosen name is freed.
static const char *_current_executing_filename;
static bool _vm_is_running;
// Owned here and kept in port memory, because the heap that held the exception is gone once
// cleanup_after_vm returns. Null means there is no traceback to show.
static char *prev_traceback_string;
// The two regions of the current instance: start_sk allocates them and cleanup_after_vm frees them
// and sets them back to null.
static uint8_t *_heap;
static uint8_t *_pystack;
// Must come from port memory: it outlives interpreter instances, and run_code_py releases it with
// port_free.
supervisor_next_code_info_t *next_code_configuration;

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
// Order is priority: the first name that exists as a file is run and the rest are ignored, so
// code.txt wins over code.py.
static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when none of the regular names exists; a hit is still run, but followed by a warning.
static const char *const double_extension_filenames[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};

// Terminal sequences that erase the current line and return the cursor to its start, so the next
// text does not follow leftovers.
static const char line_clear[] = "\x1b[2K\x1b[0G";

// Sizes of the next interpreter instance (the run command may choose them).
static size_t forced_heap_size;
// Zero means no choice was made, for both sizes.
static size_t forced_pystack_size;

const char *supervisor_firmware_banner(void) {
    return TW_MAKER_NAME " " TW_PRODUCT_NAME " " TW_VERSION " on " TW_BUILD_DATE "; " TW_BOARD_NAME
                         " with " TW_MCU_NAME;
}

bool vm_is_running(void) {
    return _vm_is_running;
}

const char *supervisor_current_executing_filename(void) {
    return _current_executing_filename;
}

// The pointer is borrowed: the next cleanup_after_vm that replaces or clears the traceback frees
// the text.
const char *supervisor_get_previous_traceback(void) {
    return prev_traceback_string;
}

// ---------------------------------------------------------------- collection roots
void gc_collect(void) {
    // Every root must be marked between this call and gc_collect_end, since whatever is still
    // unmarked then is freed.
    gc_collect_start();
    // An object may be referenced only from a register or a C++ local, so these count as roots
    // too.
    gc_helper_collect_regs_and_stack();
    // The mount table: every mount record stays alive even with no Python reference.
    gc_collect_root((void **)&SK_STATE_VM(vfs_mount_table), 1);
    background_callback_gc_collect();
    gc_collect_end();
    // Called after the sweep, so the hook sees only what survived.
    if (supervisor_heap_profile_hook) {
        supervisor_heap_profile_hook(false);
    }
}

void (*supervisor_heap_profile_hook)(bool at_end);

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// Reached when an exception is raised with no nlr handler in place; there is no frame to return
// to, so the board restarts in safe mode.
void nlr_jump_fail(void *val) {
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// ---------------------------------------------------------------- interpreter instances
static size_t choose_size(const char *key, size_t forced, size_t default_size, safe_mode_t safe_mode) {
    // A forced size wins over everything, safe mode included.
    if (forced) {
        return forced;
    }
    size_t size = default_size;
    sk_int_t value;
    // Settings are ignored in safe mode, so a bad value cannot spoil recovery as well. A missing,
    // unreadable, zero or negative value leaves the default: 8192 is taken as it is, -1 is not.
    if (safe_mode == SAFE_MODE_NONE && settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
        size = (size_t)value;
    }
    return size;
}

// The size is passed by pointer because it may change here: callers compute the region's end from
// it, so it must describe what was really allocated.
static uint8_t *allocate_region(size_t *size, size_t default_size) {
    uint8_t *p = (uint8_t *)port_malloc(*size, false);
    // A configured size may be too big for the free memory. The default gets a second try, unless
    // it was the size that has just failed.
    if (!p && *size != default_size) {
        *size = default_size;
        p = (uint8_t *)port_malloc(*size, false);
    }
    if (!p) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return p;
}

void start_sk(safe_mode_t safe_mode) {
    // Machine-stack guard: the top of the main thread's stack and its usable depth.
    char *top = (char *)port_stack_get_top();
    sk_stack_set_top(top);
    // The limit is the stack's depth less a reserve, so the check trips while there is still room
    // to raise and handle the error. With 8192 bytes of stack and a reserve of 1024, the limit
    // would be 7168.
    sk_stack_set_limit((size_t)(top - (char *)port_stack_get_limit()) - SK_STACK_RESERVE);
    readline_init0();  // the history of the last instance points into its heap

    size_t pystack_size =
        choose_size("TARNWICK_PYSTACK_SIZE", forced_pystack_size, SK_DEFAULT_PYSTACK_SIZE, safe_mode);
    _pystack = allocate_region(&pystack_size, SK_DEFAULT_PYSTACK_SIZE);
    sk_pystack_init(_pystack, _pystack + pystack_size);

    size_t heap_size = choose_size("TARNWICK_HEAP_START_SIZE", forced_heap_size, SK_DEFAULT_HEAP_SIZE, safe_mode);
    _heap = allocate_region(&heap_size, SK_DEFAULT_HEAP_SIZE);
    gc_init(_heap, _heap + heap_size);

    // Needs both regions in place, as the runtime's own set-up may already allocate from them.
    sk_init();
    supervisor_init_sys_path();
    _vm_is_running = true;
}

// Renders the exception exactly as the traceback printer does, into port memory.
static void store_traceback(sk_obj_t exception) {
    // Two passes: the first only counts the bytes, the second prints into a buffer of exactly that
    // size plus the terminator. Both must use the same printer, or the count would not fit.
    size_t n = 0;
    sk_print_t counter = {&n, sk_print_counter_strn};
    sk_obj_print_exception(&counter, exception);
    char *text = (char *)port_malloc(n + 1, false);
    // Without memory the traceback is dropped; the caller has already cleared the old one, so
    // readers get null.
    if (!text) {
        return;
    }
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, n + 1, text);
    sk_print_t print = {&vstr, sk_print_vstr_strn};
    sk_obj_print_exception(&print, exception);
    // The index is capped at n, the last byte of the buffer. For a count of 120 the buffer has 121
    // bytes and the terminator goes to 120 at the latest.
    text[vstr.len < n ? vstr.len : n] = 0;
    prev_traceback_string = text;
}

// The argument selects what happens to the stored traceback: SK_SENTINEL_OBJ keeps it, SK_NO_OBJ
// or the reload exception clears it, and any other exception replaces it. This has to happen
// before gc_deinit, while the exception object still exists.
void cleanup_after_vm(sk_obj_t exception) {
    reset_port_early();
    if (exception != SK_SENTINEL_OBJ) {
        if (prev_traceback_string) {
            port_free(prev_traceback_string);
            prev_traceback_string = nullptr;
        }
        if (exception != SK_NO_OBJ && exception != SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_reload_exception))) {
            nlr_buf_t nlr;
            // Printing an exception can itself raise; that is caught here so that the teardown
            // below still runs.
            if (nlr_push(&nlr) == 0) {
                store_traceback(exception);
                nlr_pop();
            }
        }
    }
    reset_port();
    _vm_is_running = false;
    background_callback_reset();
    qstr_reset();
    // The collector lets go of its heap before the memory goes back to the port.
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
}

// ---------------------------------------------------------------- running files
static bool maybe_run_list(const char *const *filenames, size_t n) {
    // Reset first, so that a run that finds no file reports success instead of the previous run's
    // result.
    _exec_result.return_code = 0;
    _exec_result.exception = SK_NO_OBJ;
    _exec_result.exception_line = 0;
    const char *filename = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (sk_import_stat(filenames[i]) == SK_IMPORT_STAT_FILE) {
            filename = filenames[i];
            break;
        }
    }
    if (!filename) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = filename;
    serial_write(line_clear);
    sk_hal_stdout_tx_str(filename);
    serial_write_compressed(SK_ERROR_TEXT(" output:\n"));
    pyexec_file(filename, &_exec_result);
    _current_executing_filename = nullptr;
    return true;
}

// Runs the program if allowed, then waits for a key or a reload. Returns true if the caller should
// run code again, false if it should start the REPL.
static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    uint8_t stickiness = NEXT_CODE_NEWLY_SET;
    uint8_t run_options = 0;
    bool ran_program = false;

    // With a reload already pending the program is not started; the wait loop below picks the
    // reload up once it is ready.
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_sk(SAFE_MODE_NONE);
        ran_program = true;
        bool found = false;
        if (next_code_configuration) {
            // Marks this configuration as used. The test at the end keeps anything still carrying
            // the flag, so one set by the program for the next run survives, while this one stays
            // only if its sticky options match how the run ended.
            next_code_configuration->options &= ~NEXT_CODE_NEWLY_SET;
            run_options = next_code_configuration->options;
            if (next_code_configuration->filename[0]) {
                const char *name = next_code_configuration->filename;
                found = maybe_run_list(&name, 1);
                if (!found) {
                    sk_hal_stdout_tx_str(name);
                    serial_write_compressed(SK_ERROR_TEXT(" not found.\n"));
                }
            }
        }
        // Also taken when the chosen file was not found or the configuration names none.
        if (!found) {
            found = maybe_run_list(supported_filenames, SK_ARRAY_SIZE(supported_filenames));
            if (!found) {
                found = maybe_run_list(double_extension_filenames, SK_ARRAY_SIZE(double_extension_filenames));
                if (found) {
                    serial_write_compressed(SK_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
                }
            }
        }
        int rc = _exec_result.return_code;
        if ((rc & PYEXEC_RESULT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(SK_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(SK_ERROR_TEXT("\nCode done running.\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = SK_NO_OBJ;

        if (rc & PYEXEC_RESULT_RELOAD) {
            stickiness |= NEXT_CODE_STICKY_ON_RELOAD;
            // An auto-reload still goes through the wait loop, which holds until the reload is
            // ready; any other reload starts over at once.
            skip_repl = skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (rc != 0) {
            stickiness |= NEXT_CODE_STICKY_ON_ERROR;
            skip_repl = skip_wait = (run_options & NEXT_CODE_RELOAD_ON_ERROR) != 0;
        } else {
            stickiness |= NEXT_CODE_STICKY_ON_SUCCESS;
            skip_repl = skip_wait = (run_options & NEXT_CODE_RELOAD_ON_SUCCESS) != 0;
        }
        // Overrides the choices above: a system exit goes to the REPL without waiting for a key.
        if (rc & PYEXEC_RESULT_SYSTEM_EXIT) {
            skip_repl = false;
            skip_wait = true;
        }
    }
    (void)ran_program;

    // LED pattern for the waiting state.
    uint32_t color;
    int blinks;
    int rc = _exec_result.return_code;
    if (rc == PYEXEC_RESULT_EXCEPTION || rc == PYEXEC_RESULT_KEYBOARD_INTERRUPT) {
        color = 0x300000;
        blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = 0x303000;
        blinks = 3;
    } else {
        color = 0x003000;
        blinks = 1;
    }

    bool led_lit = false;
    if (!skip_wait) {
        uint64_t cycle_start = supervisor_ticks_ms64();
        // Each blink takes 400 ms, 100 lit and 300 dark, and 5000 ms of darkness follow. Three
        // blinks make a cycle of 1200 + 5000 = 6200 ms.
        const uint64_t blink_time = (uint64_t)blinks * 400;
        bool printed = false;
        status_led_init();
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                stickiness |= NEXT_CODE_STICKY_ON_RELOAD;
                autoreload_reset();
                supervisor_set_run_reason(RUN_REASON_AUTO_RELOAD);
                skip_repl = true;
                break;
            }
            // The key that ends the wait is consumed here and does not reach the REPL. CTRL-D
            // (0x04) runs the code again.
            if (serial_connected() && serial_bytes_available() && !autoreload_pending()) {
                char c = serial_read();
                if (c == 0x04) {
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                    skip_repl = true;
                } else {
                    skip_repl = false;
                }
                break;
            }
            if (!printed && serial_connected() && !autoreload_pending()) {
                serial_write(line_clear);
                if (autoreload_is_enabled()) {
                    serial_write_compressed(
                        SK_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
                } else {
                    serial_write_compressed(SK_ERROR_TEXT("Auto-reload is off.\n"));
                }
                if (safe_mode != SAFE_MODE_NONE) {
                    serial_write_compressed(SK_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
                    print_safe_mode_message(safe_mode);
                }
                serial_write("\r\n");
                serial_write_compressed(SK_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed = true;
            }
            // Forgets the message when the console disconnects, so the next connection sees it
            // again.
            printed = printed && serial_connected();

            uint64_t now = supervisor_ticks_ms64();
            uint64_t t = now - cycle_start;
            uint64_t sleep_ms = 0;
            if (t < blink_time) {
                // At t = 450 the phase is 50: the second blink is lit and the sleep lasts the
                // remaining 50 ms.
                uint64_t phase = t % 400;
                if (phase < 100) {
                    if (!led_lit) {
                        new_status_color(color);
                        led_lit = true;
                    }
                    sleep_ms = 100 - phase;
                } else {
                    if (led_lit) {
                        new_status_color(0);
                        led_lit = false;
                    }
                    sleep_ms = 400 - phase;
                }
            } else if (t <= blink_time + 5000) {
                if (led_lit) {
                    new_status_color(0);
                    led_lit = false;
                }
                sleep_ms = cycle_start + blink_time + 5000 - now;
            } else {
                cycle_start = now;
                continue;
            }
            if (sleep_ms > 0) {
                // Converts milliseconds to ticks of 1/1024 s, rounding up so the wake-up does not
                // come before the phase has ended: 100 ms is 102.4 ticks and becomes 103.
                port_interrupt_after_ticks((uint32_t)((sleep_ms * 1024 + 999) / 1000));
                port_idle_until_interrupt();
            }
        }
    }

    if (next_code_configuration && (next_code_configuration->options & stickiness) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    if (led_lit) {
        new_status_color(0);
    }
    status_led_deinit();
    return skip_repl;
}

static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    // The drive does not exist yet on this board build, so there is no boot file to run
    // and no boot_out.txt to write; the interpreter instance is still built and torn down.
    start_sk(safe_mode);
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = SK_NO_OBJ;
}

static int run_repl(safe_mode_t safe_mode) {
    start_sk(safe_mode);
    // Held until the instance is torn down, so saving files does not restart the board under the
    // user; the resume below must name the same reason.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_py[] = {"repl.py"};
        maybe_run_list(repl_py, 1);
    }
    status_led_init();
    new_status_color(0x303030);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        exit_code = pyexec_raw_repl();
    } else {
        _current_executing_filename = "REPL";
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
    }
    // The sentinel keeps the last program's traceback, so a REPL session does not erase it.
    cleanup_after_vm(SK_SENTINEL_OBJ);
    status_led_init();
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

int tarnwick_main(void) {
    safe_mode_t safe_mode = (safe_mode_t)port_init();
    set_safe_mode(safe_mode);
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_init();  // on this board the console channel exists from power-up
    serial_write(line_clear);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        // No drive yet: nothing can stop the board from starting normally except the
        // start-up window.
        set_safe_mode(wait_for_safe_mode_reset());
    }
    safe_mode = get_safe_mode();
    reset_port();
    serial_write(line_clear);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    run_boot_py(safe_mode);

    // Starts as if a program had exited, so the first pass runs the saved code; first_run
    // suppresses the reboot message.
    int exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
    bool first_run = true;
    for (;;) {
        // Without either bit, the REPL ended for another reason, such as a change of mode, and is
        // started again without running code.
        if (exit_code & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!first_run) {
                serial_write_compressed(SK_ERROR_TEXT("soft reboot\n"));
            }
            first_run = false;
            // In raw mode a soft reboot leads straight back to the REPL without running the saved
            // code.
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL) {
                if (run_code_py(safe_mode)) {
                    exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
                    continue;
                }
            }
        }
        exit_code = run_repl(safe_mode);
    }
}

// ---------------------------------------------------------------- the host's run command
int tarnwick_run_file(const char *path, size_t heap_bytes, size_t pystack_bytes) {
    port_init();
    port_heap_init();
    serial_early_init();
    serial_init();
    forced_heap_size = heap_bytes;
    forced_pystack_size = pystack_bytes;
    start_sk(SAFE_MODE_NONE);
    pyexec_result_t result = {};
    int rc = pyexec_file_host(path, &result);
    // Collects once more so that the final report covers live objects only, and does so before the
    // teardown takes the heap away.
    if (supervisor_heap_profile_hook) {
        gc_collect();
        supervisor_heap_profile_hook(true);
    }
    cleanup_after_vm(SK_SENTINEL_OBJ);
    // After a system exit only the low byte, the exit status, is handed to the host; the flag bits
    // above it are dropped.
    if (rc & PYEXEC_RESULT_SYSTEM_EXIT) {
        return rc & 0xFF;
    }
    return rc;
}
