// The simulated board's front end: build/tarnwick.
//
// Boots the board with its console on the user's terminal (raw mode) or on a pseudo-terminal,
// or runs one development command (run, dis, compile) with the console on standard input and
// output. A warm reboot re-executes the process, so that all static state starts fresh as it
// does on the board; the pseudo-terminal and the session clock are handed to the new image.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/host.h"
#include "host/sim.h"
#include "os/tw_os.h"

// ---------------------------------------------------------------- placeholders
// The supervisor provides the real entry points; until it is part of the build these keep
// the front end usable.

__attribute__((weak)) int tarnwick_main(void) {
    const tw_os_device_t *console = tw_os_device_get("cdc_acm_console");
    static const char message[] = "Tarnwick: no supervisor in this build; the board idles.\r\n";
    for (const char *p = message; *p; p++) {
        tw_os_uart_poll_out(console, (unsigned char)*p);
    }
    for (;;) {
        tw_os_sleep(TW_OS_FOREVER);
    }
}

// Weak, so a normal definition with the same signature replaces it at link time without any change
// here. The 1 travels back through command_entry and run_command and becomes the exit status.
__attribute__((weak)) int tarnwick_run_file(const char *path, size_t heap_bytes, size_t pystack_bytes) {
    (void)path;
    (void)heap_bytes;
    (void)pystack_bytes;
    fprintf(stderr, "tarnwick: run: not available in this build\n");
    return 1;
}

__attribute__((weak)) int tarnwick_dis_file(const char *path) {
    (void)path;
    fprintf(stderr, "tarnwick: dis: not available in this build\n");
    return 1;
}

__attribute__((weak)) int tarnwick_compile_file(const char *in, const char *out) {
    (void)in;
    (void)out;
    fprintf(stderr, "tarnwick: compile: not available in this build\n");
    return 1;
}

namespace {

const char kHelp[] =
    "usage: tarnwick [options]                       boot the simulated board\n"
    "       tarnwick run FILE.py [--heap BYTES] [--pystack BYTES]\n"
    "                                                run one program, console on stdin/stdout\n"
    "                                                (the board's / is FILE's directory)\n"
    "       tarnwick dis FILE.py                     print the compiled bytecode\n"
    "       tarnwick compile FILE.py -o OUT          write a compiled-module file\n"
    "\n"
    "options:\n"
    "  --console tty|pty     console on this terminal in raw mode (default), or on a new\n"
    "                        pseudo-terminal; its path is printed on stderr as\n"
    "                        'console: /dev/pts/N' and stays the same across resets\n"
    "  --led-log FILE        log status LED changes with timestamps (seconds) to FILE\n"
    "  --klog FILE           kernel log file (default: /tmp/tarnwick-UID.klog)\n"
    "  --deterministic       fixed unique ID and seeded entropy (seed 0 unless --seed)\n"
    "  --seed N              entropy seed (implies seeded entropy)\n"
    "  --uptime-offset MS    the board's uptime starts at MS milliseconds\n"
    "  --heap BYTES, --pystack BYTES\n"
    "                        sizes for 'run' (suffix k or m allowed; default: the board's)\n"
    "  --heap-profile        'run' prints a census by type of the largest live heap seen\n"
    "                        after a collection on stderr\n"
    "  -h, --help            this text\n"
    "\n"
    "escape key (board console): Ctrl-] followed by\n"
    "  q   quit            r   press reset (warm reboot)\n"
    "  l   show the LED    Ctrl-]  send Ctrl-] itself\n"
    "When standard input is not a terminal, its end quits the board once the console has\n"
    "been quiet for a second. In 'run', Ctrl-C is passed to the program as a keyboard\n"
    "interrupt; three within a second end the process.\n";

// Internal argument that warm_reboot adds and parse_args strips again, so resets do not pile up
// copies of it. Its value is descriptor, session base and boot count joined by colons, as in
// --warm-boot=5:1000:3.
constexpr const char *kWarmBootFlag = "--warm-boot=";

enum class run_mode_t { boot, run, dis, compile };

// Filled by parse_args before the reader thread exists. The one later write is setup_pty storing a
// new pty_master, also before that thread starts, so the fields need no lock.
struct options_t {
    run_mode_t mode = run_mode_t::boot;
    std::string file;
    std::string out;
    size_t heap = 0;
    size_t pystack = 0;
    bool pty = false;
    std::string led_log;
    std::string klog;
    bool deterministic = false;
    bool heap_profile = false;
    bool seeded = false;
    uint64_t seed = 0;
    int64_t uptime_offset_ms = 0;
    // Carried across a warm reboot.
    bool warm = false;
    // -1 means there is no pseudo-terminal to adopt; otherwise it is the descriptor number
    // inherited through execv.
    int pty_master = -1;
    // 0 tells configure to use this process's own base.
    int64_t session_base = 0;
    unsigned boot_count = 1;
};

options_t g_opts;
// An option whose value is a separate argument takes two entries here, so that warm_reboot can
// replay the command line unchanged.
std::vector<std::string> g_args;  // argv without the warm-boot flag

// ---------------------------------------------------------------- terminal

int g_tty_fd = -1;
// Holds real settings only once g_tty_fd is not negative; boot_board sets both before it turns raw
// mode on.
struct termios g_saved_termios;
// Signal handlers read and write this flag, hence its type. It is 1 only while our raw settings
// are in force.
volatile sig_atomic_t g_raw_active = 0;
// Indexed by signal number: the actions that install_terminal_guards displaced, for chain_signal
// to hand the signal on to.
struct sigaction g_old_actions[NSIG];

// May be called repeatedly and from a signal handler: the flag turns later calls into no-ops, and
// tcsetattr is async-signal-safe.
void restore_terminal() {
    if (g_raw_active) {
        tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
        g_raw_active = 0;
    }
}

// Starts from the saved settings, not the current ones, so entering again after a stop gives the
// same mode. Raw mode turns off signal keys, so Ctrl-C reaches the board as byte 0x03 instead of
// raising SIGINT. Does nothing when no terminal was recorded.
void enter_raw_mode() {
    if (g_tty_fd < 0) {
        return;
    }
    struct termios raw = g_saved_termios;
    cfmakeraw(&raw);
    // A read returns as soon as one byte is there, with no timer, so single key presses are not
    // held back.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(g_tty_fd, TCSANOW, &raw) == 0) {
        g_raw_active = 1;
    }
}

// Carries on with whatever action was in place before the guards. SA_SIGINFO decides which member
// of the handler union is valid, so it has to be tested before either pointer is used.
void chain_signal(int sig, siginfo_t *info, void *ctx) {
    const struct sigaction &old = g_old_actions[sig];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) {
            old.sa_sigaction(sig, info, ctx);
            return;
        }
    } else if (old.sa_handler == SIG_IGN) {
        return;
    } else if (old.sa_handler != SIG_DFL && old.sa_handler) {
        old.sa_handler(sig);
        return;
    }
    // The signal is blocked while its own handler runs, so raise only leaves it pending. Resetting
    // the action first keeps it from coming back into on_fatal_signal.
    signal(sig, SIG_DFL);
    raise(sig);  // delivered with the default action once this handler returns
}

// The terminal comes first because the chained action may end the process and never return here.
void on_fatal_signal(int sig, siginfo_t *info, void *ctx) {
    restore_terminal();
    chain_signal(sig, info, ctx);
}

// Handles SIGTSTP. SIGSTOP cannot be caught, so raising it really stops the process, and execution
// resumes after the raise on SIGCONT. The raw state is copied beforehand because restore_terminal
// clears the flag.
void on_stop_signal(int sig) {
    (void)sig;
    bool was_raw = g_raw_active;
    restore_terminal();
    raise(SIGSTOP);
    if (was_raw) {  // continued
        enter_raw_mode();
    }
}

// Must run after the settings are saved and before raw mode starts, or a signal in between would
// leave the shell with a raw terminal. The atexit hook covers exit and a return from main;
// quit_board and warm_reboot leave by _exit or execv, which skip it, and so restore the terminal
// themselves.
void install_terminal_guards() {
    static const int kFatal[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                 SIGBUS,  SIGFPE, SIGILL, SIGABRT, SIGSYS};
    for (int sig : kFatal) {
        struct sigaction sa = {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &g_old_actions[sig]);
    }
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    atexit(restore_terminal);
}

// A notice from the front end itself (not console output). In raw mode lines need "\r\n".
void notice(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off. The leading line break in raw mode separates the notice
// from console output that may have stopped in the middle of a line.
void notice(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, g_raw_active ? "\r\n%s\r\n" : "%s\n", text);
    fflush(stderr);
}

// ---------------------------------------------------------------- leaving

[[noreturn]] void quit_board(int status) {
    // The output gets a bounded chance to drain, so a reader that has stopped cannot hold up the
    // exit for good.
    tw_host::console_flush(500);
    restore_terminal();
    fflush(stdout);
    fflush(stderr);
    // This can run on the reader thread while the board's thread is still working. _exit avoids
    // running static destructors beneath it, and since it does not flush stdio either, that is
    // done by hand above.
    _exit(status);
}

// Re-executes this program with the original arguments plus the state a reset keeps: the
// console pseudo-terminal, the session clock and the boot count.
[[noreturn]] void warm_reboot() {
    // The board's reboot call and the escape key can both arrive here, on different threads. The
    // exchange lets the first one through; a later one must park, because this function may not
    // return to its caller.
    static std::atomic<bool> rebooting{false};
    if (rebooting.exchange(true)) {
        for (;;) {
            pause();  // another thread is already re-executing the process
        }
    }
    tw_host::console_flush(500);
    restore_terminal();
    fflush(stdout);
    fflush(stderr);
    // The master was opened close-on-exec. Clearing the flag lets it survive execv under the same
    // number, so the path clients use stays the same.
    if (g_opts.pty_master >= 0) {
        int flags = fcntl(g_opts.pty_master, F_GETFD);
        fcntl(g_opts.pty_master, F_SETFD, flags & ~FD_CLOEXEC);
    }
    std::vector<std::string> args = g_args;
    char state[96];
    // The base comes from configuration() because g_opts.session_base is still 0 after a power-up.
    // With master 4 and boot count 1, the string is the flag followed by 4, the base and 2; with a
    // tty console the first field is -1.
    snprintf(state, sizeof state, "%s%d:%" PRId64 ":%u", kWarmBootFlag, g_opts.pty_master,
             tw_host::configuration().session_base_ns, g_opts.boot_count + 1);
    args.insert(args.begin() + 1, state);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execv.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Names the running executable itself, so neither a relative argv[0] nor a changed directory
    // matters. execv returns only on failure.
    execv("/proc/self/exe", argv.data());
    fprintf(stderr, "tarnwick: warm reboot failed: %s\n", strerror(errno));
    _exit(1);
}

// ---------------------------------------------------------------- arguments

[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    // fmt must contain exactly one %s, which arg fills.
    fprintf(stderr, "tarnwick: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\ntry 'tarnwick --help'\n");
    exit(2);
}

// Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. A first character of '-' is refused
// because strtoull would take "-1" and wrap it to the largest value. Overflow shows in errno,
// trailing text such as "12x" in *end; on failure *out is left alone.
bool parse_u64(const char *text, uint64_t *out) {
    if (!text || !*text || *text == '-') {
        return false;
    }
    errno = 0;
    char *end;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || *end) {
        return false;
    }
    *out = v;
    return true;
}

// Same rules as parse_u64, but a sign is allowed, so callers check the range themselves.
bool parse_i64(const char *text, int64_t *out) {
    if (!text || !*text) {
        return false;
    }
    errno = 0;
    char *end;
    long long v = strtoll(text, &end, 0);
    if (errno || *end) {
        return false;
    }
    *out = v;
    return true;
}

// Bytes with an optional k or m suffix; at most what a 32-bit size can hold.
bool parse_bytes(const char *text, size_t *out) {
    // Null becomes the empty string, which parse_u64 refuses; a bare "k" ends up the same way once
    // its suffix is removed.
    std::string s = text ? text : "";
    uint64_t scale = 1;
    if (!s.empty() && (s.back() == 'k' || s.back() == 'K')) {
        scale = 1024;
        s.pop_back();
    } else if (!s.empty() && (s.back() == 'm' || s.back() == 'M')) {
        scale = 1024 * 1024;
        s.pop_back();
    }
    uint64_t v;
    // Dividing the limit, rather than multiplying v, keeps the check itself from overflowing. For
    // the m suffix UINT32_MAX / scale is 4095, so "4095m" passes and "4096m" fails; "64k" gives
    // 65536.
    if (!parse_u64(s.c_str(), &v) || v > UINT32_MAX / scale) {
        return false;
    }
    *out = (size_t)(v * scale);
    return true;
}

// Reads back what warm_reboot wrote. "-1:1000:3" is valid too: a tty console, session base 1000,
// third boot.
void parse_warm_boot(const char *state) {
    int fd;
    long long base;
    unsigned count;
    if (sscanf(state, "%d:%lld:%u", &fd, &base, &count) != 3) {
        usage_error("bad internal reboot state '%s'", state);
    }
    g_opts.warm = true;
    g_opts.pty_master = fd;
    g_opts.session_base = base;
    g_opts.boot_count = count;
}

// Options and positional words may come in any order, and a repeated option overwrites the earlier
// value. Help and errors leave the process from here, before any log is opened or terminal
// changed.
void parse_args(int argc, char **argv) {
    g_args.push_back(argv[0]);
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the value from "--seed=7" or from the next argument. In the second form it also
        // advances i, so the loop does not read the value as a word of its own, and records it in
        // g_args. The result points into argv and stays valid after the call.
        auto value = [&](const char *name) -> const char * {
            size_t n = strlen(name);
            if (a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=') {
                return argv[i] + n + 1;
            }
            if (i + 1 >= argc) {
                usage_error("%s needs a value", name);
            }
            g_args.push_back(argv[i + 1]);
            return argv[++i];
        };
        // Needs the whole name or the name followed by '='. That keeps "--heap-profile" from
        // matching "--heap": the character after the sixth is '-'.
        auto is = [&](const char *name) {
            size_t n = strlen(name);
            return a == name || (a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=');
        };
        // Handled before the push into g_args, which is how the flag stays out of the next
        // reboot's arguments.
        if (a.compare(0, strlen(kWarmBootFlag), kWarmBootFlag) == 0) {
            parse_warm_boot(argv[i] + strlen(kWarmBootFlag));
            continue;
        }
        g_args.push_back(a);
        if (a == "-h" || a == "--help") {
            fputs(kHelp, stdout);
            exit(0);
        } else if (is("--console")) {
            std::string v = value("--console");
            if (v == "pty") {
                g_opts.pty = true;
            } else if (v == "tty" || v == "stdio") {
                g_opts.pty = false;
            } else {
                usage_error("--console takes 'tty' or 'pty', not '%s'", v.c_str());
            }
        } else if (is("--led-log")) {
            g_opts.led_log = value("--led-log");
        } else if (is("--klog")) {
            g_opts.klog = value("--klog");
        } else if (a == "--deterministic") {
            g_opts.deterministic = true;
        } else if (is("--seed")) {
            const char *v = value("--seed");
            if (!parse_u64(v, &g_opts.seed)) {
                usage_error("--seed takes a non-negative integer, not '%s'", v);
            }
            g_opts.seeded = true;
        } else if (is("--uptime-offset")) {
            const char *v = value("--uptime-offset");
            if (!parse_i64(v, &g_opts.uptime_offset_ms) || g_opts.uptime_offset_ms < 0 ||
                g_opts.uptime_offset_ms > INT64_MAX / 100000) {
                usage_error("--uptime-offset takes milliseconds >= 0, not '%s'", v);
            }
        } else if (is("--heap")) {
            const char *v = value("--heap");
            if (!parse_bytes(v, &g_opts.heap)) {
                usage_error("--heap takes a byte count, not '%s'", v);
            }
        } else if (is("--pystack")) {
            const char *v = value("--pystack");
            if (!parse_bytes(v, &g_opts.pystack)) {
                usage_error("--pystack takes a byte count, not '%s'", v);
            }
        } else if (a == "--heap-profile") {
            g_opts.heap_profile = true;
        } else if (is("-o")) {
            g_opts.out = value("-o");
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option '%s'", a.c_str());
        } else {
            // A lone "-" also lands here, since the option test asks for more than one character.
            positional.push_back(a);
        }
    }
    // No command word means the board boots.
    if (positional.empty()) {
        g_opts.mode = run_mode_t::boot;
        return;
    }
    const std::string &cmd = positional[0];
    if (cmd == "run") {
        g_opts.mode = run_mode_t::run;
    } else if (cmd == "dis") {
        g_opts.mode = run_mode_t::dis;
    } else if (cmd == "compile") {
        g_opts.mode = run_mode_t::compile;
    } else {
        usage_error("unknown command '%s'", cmd.c_str());
    }
    if (positional.size() != 2) {
        usage_error("%s takes exactly one FILE", cmd.c_str());
    }
    g_opts.file = positional[1];
    if (g_opts.mode == run_mode_t::compile && g_opts.out.empty()) {
        usage_error("%s needs -o OUT", "compile");
    }
}

// ---------------------------------------------------------------- console input

int g_sigint_pipe[2] = {-1, -1};

// Each press is compared with the one before it. Presses at 0.0, 0.8 and 1.6 s count 1, 2 and 3
// and end the process; a gap of a second or more starts again at 1. The very first press counts as
// 1 on either branch, since count starts at 0.
void on_run_sigint(int sig) {
    (void)sig;
    static struct timespec last;
    static int count;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    bool quick = (now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000 < 1000;
    count = quick ? count + 1 : 1;
    last = now;
    if (count >= 3) {
        // Leaves straight from the handler, so it works even when the program no longer reads its
        // console. 130 is the shell convention of 128 plus SIGINT's number, 2.
        _exit(130);
    }
    const char ctrl_c = 0x03;
    if (write(g_sigint_pipe[1], &ctrl_c, 1) < 0) {
        // Nothing sensible to do in a signal handler.
    }
}

// Runs on the reader thread. QUIT and RESET need no break because the functions they call do not
// return.
void handle_escape(tw_host::escape_filter_t::action_t action) {
    using esc = tw_host::escape_filter_t;
    switch (action) {
        case esc::QUIT:
            notice("tarnwick: quit");
            quit_board(0);
        case esc::RESET:
            notice("tarnwick: reset");
            warm_reboot();
        case esc::SHOW_LED: {
            double t = tw_host::led_last_change();
            // A negative time selects the message without a "since" part.
            if (t < 0) {
                notice("tarnwick: LED P6_00 is %s", tw_host::led_is_on() ? "on" : "off");
            } else {
                notice("tarnwick: LED P6_00 is %s (since %.3f s)", tw_host::led_is_on() ? "on" : "off", t);
            }
            break;
        }
        case esc::HELP:
            notice("tarnwick: Ctrl-] then: q quit, r reset, l LED state, Ctrl-] send Ctrl-]");
            break;
        case esc::NONE:
            break;
    }
}

// Set on the reader thread and read by the idle hook on the program's main thread.
std::atomic<bool> g_input_ended{false};

void on_input_end() {
    if (g_opts.mode == run_mode_t::boot) {
        // Scripted input has run out: let the board take what it will of the input and
        // finish talking, then stop.
        size_t pending = tw_host::console_rx_pending();
        // Time of the last change in the amount of unread input. A board that leaves 20 bytes
        // unread would never reach zero pending, so a full second without change counts as
        // finished too. Either way the output must also have been quiet for a second. This loop
        // occupies the reader thread, so no new input is fed meanwhile.
        int64_t settled_since = tw_host::monotonic_ns();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            size_t now_pending = tw_host::console_rx_pending();
            if (now_pending != pending) {
                pending = now_pending;
                settled_since = tw_host::monotonic_ns();
            }
            bool input_settled = tw_host::monotonic_ns() - settled_since >= 1000000000;
            if ((pending == 0 || input_settled) && tw_host::console_output_idle_ms() >= 1000) {
                break;
            }
        }
        quit_board(0);
    }
    // A program reading past the end of its input sees Ctrl-D, as if someone pressed it:
    // now, in case it already waits, and from then on each time it waits for input.
    g_input_ended.store(true);
    // The flag has to be set before this byte is fed. The other way round, the program could
    // consume the Ctrl-D and go idle again before the flag was visible, and then wait with nothing
    // left to wake it.
    const uint8_t ctrl_d = 0x04;
    tw_host::console_feed(&ctrl_d, 1);
}

// In 'run' the program's main thread idles without a timeout only while it waits for
// console input, so after the end of the input every such wait gets a Ctrl-D (one at a
// time: none while one is still on its way).
void on_run_main_idle() {
    if (g_input_ended.load() && tw_host::console_rx_pending() == 0) {
        const uint8_t ctrl_d = 0x04;
        tw_host::console_feed(&ctrl_d, 1);
    }
}

// One detached thread feeds the console in both modes. With escapes false, as in 'run', Ctrl-]
// goes to the program like any other byte.
void reader_main(int in_fd, bool escapes, bool is_pty) {
    pthread_setname_np(pthread_self(), "tw-console-in");
    // Lives outside the loop because Ctrl-] can end one read and its command key begin the next.
    tw_host::escape_filter_t filter;
    uint8_t buffer[4096];
    bool input_open = true;
    for (;;) {
        // poll ignores negative descriptors. After the end of the input that leaves just the
        // signal pipe; a closed pipe left in the set would make every poll return at once.
        struct pollfd fds[2] = {{input_open ? in_fd : -1, POLLIN, 0}, {g_sigint_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Served even after the input has ended, so Ctrl-C still reaches a running program.
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(g_sigint_pipe[0], buffer, sizeof buffer);
            if (n > 0) {
                tw_host::console_feed(buffer, (size_t)n);
            }
        }
        // A hang-up or error also goes on to read, which is where the end of the input is
        // recognised.
        if (!input_open || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        ssize_t n = read(in_fd, buffer, sizeof buffer);
        // EAGAIN is ordinary for the pseudo-terminal master, which is non-blocking.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            if (is_pty) {
                // Nobody on the other end right now (we hold it open, so this is brief).
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // In boot mode on_input_end does not return; in 'run' the loop goes on for the signal
            // pipe alone.
            input_open = false;
            on_input_end();
            continue;
        }
        if (!escapes) {
            tw_host::console_feed(buffer, (size_t)n);
            continue;
        }
        std::string data;
        // Bytes ahead of an escape are delivered before its action. For "ab", Ctrl-], "l", "cd"
        // the board gets "ab", the LED notice appears, and "cd" is fed after the loop.
        for (ssize_t i = 0; i < n; i++) {
            auto action = filter.feed(buffer[i], &data);
            if (action != tw_host::escape_filter_t::NONE) {
                tw_host::console_feed((const uint8_t *)data.data(), data.size());
                data.clear();
                handle_escape(action);
            }
        }
        tw_host::console_feed((const uint8_t *)data.data(), data.size());
    }
}

// ---------------------------------------------------------------- pseudo-terminal

int g_pty_slave_hold = -1;

// An empty result makes the open in setup_pty fail, which reports the error.
std::string pty_path(int master) {
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        return "";
    }
    return name;
}

// Opens (or, after a warm reboot, adopts) the console pseudo-terminal. The slave side is
// kept open here too, so that the master never sees a hang-up while no client is attached.
bool setup_pty() {
    bool fresh = g_opts.pty_master < 0;
    if (fresh) {
        // grantpt and unlockpt must both succeed before the slave can be opened. O_NOCTTY keeps
        // the new terminal from becoming this process's controlling terminal.
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            fprintf(stderr, "tarnwick: cannot create a pseudo-terminal: %s\n", strerror(errno));
            return false;
        }
        g_opts.pty_master = m;
    } else {
        // Sets again what warm_reboot cleared for the exec.
        fcntl(g_opts.pty_master, F_SETFD, FD_CLOEXEC);
    }
    std::string path = pty_path(g_opts.pty_master);
    // The previous image's slave descriptor closed at execv, so it is opened anew on every boot.
    g_pty_slave_hold = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_pty_slave_hold < 0) {
        fprintf(stderr, "tarnwick: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // An adopted pseudo-terminal keeps its present settings, including any that an attached client
    // has made.
    if (fresh) {
        // A serial line carries bytes untouched: no echo, no line editing, no translation.
        struct termios t;
        if (tcgetattr(g_pty_slave_hold, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(g_pty_slave_hold, TCSANOW, &t);
        }
    }
    // Input and output share this master. Non-blocking mode keeps a full buffer, with no client
    // reading, from stalling the writer.
    int flags = fcntl(g_opts.pty_master, F_GETFL);
    fcntl(g_opts.pty_master, F_SETFL, flags | O_NONBLOCK);
    fprintf(stderr, "console: %s\n", path.c_str());
    fflush(stderr);
    return true;
}

// ---------------------------------------------------------------- firmware entry

int boot_entry(void *) { return tarnwick_main(); }

// Runs on the simulated main thread; the result becomes the process's exit status. The boot case
// is listed for completeness, since main sends that mode to boot_board.
int command_entry(void *) {
    switch (g_opts.mode) {
        case run_mode_t::run:
            tw_host::files_map_program(g_opts.file.c_str());  // imports come from its directory
            if (g_opts.heap_profile) {
                tarnwick_heap_profile_enable();
            }
            return tarnwick_run_file(g_opts.file.c_str(), g_opts.heap, g_opts.pystack);
        case run_mode_t::dis:
            return tarnwick_dis_file(g_opts.file.c_str());
        case run_mode_t::compile:
            return tarnwick_compile_file(g_opts.file.c_str(), g_opts.out.c_str());
        case run_mode_t::boot:
            break;
    }
    return 1;
}

void configure_host() {
    tw_host::config_t config;
    config.deterministic = g_opts.deterministic;
    // Deterministic mode implies seeded entropy, with seed 0 unless one was given.
    config.seeded = g_opts.seeded || g_opts.deterministic;
    config.seed = g_opts.seed;
    config.uptime_offset_ms = g_opts.uptime_offset_ms;
    config.session_base_ns = g_opts.session_base;
    config.boot_count = g_opts.boot_count;
    // Has to precede the first log line, whose time stamp is measured from the session base set
    // here.
    tw_host::configure(config);

    std::string klog = g_opts.klog.empty() ? tw_host::default_klog_path() : g_opts.klog;
    // Truncated at power-up but appended to after a warm reboot, so one session's boots share a
    // file. A failure ends the process only if the user named the file; with the default path it
    // is just reported.
    if (!tw_host::klog_open(klog.c_str(), !g_opts.warm)) {
        fprintf(stderr, "tarnwick: cannot open kernel log %s: %s\n", klog.c_str(), strerror(errno));
        if (!g_opts.klog.empty()) {
            exit(2);
        }
    }
    if (!g_opts.led_log.empty() && !tw_host::led_log_open(g_opts.led_log.c_str(), !g_opts.warm)) {
        fprintf(stderr, "tarnwick: cannot open LED log %s: %s\n", g_opts.led_log.c_str(), strerror(errno));
        exit(2);
    }
    tw_os_printk("boot %u (%s)\n", g_opts.boot_count, g_opts.warm ? "warm reboot" : "power-up");
}

int run_command() {
    // Without the pipe SIGINT keeps its default action, so Ctrl-C still ends the process.
    if (pipe2(g_sigint_pipe, O_CLOEXEC) == 0) {
        signal(SIGINT, on_run_sigint);
    }
    // Output and idle hook are in place before the reader or the program can use them.
    tw_host::console_set_output(STDOUT_FILENO, false);
    tw_host::set_main_idle_hook(on_run_main_idle);
    std::thread(reader_main, STDIN_FILENO, false, false).detach();
    int status = tw_host::run_main_thread(command_entry, nullptr);
    // Repeats until the flush reports success, unlike the bounded flush in quit_board.
    while (!tw_host::console_flush(1000)) {
        // A slow reader: keep waiting, the output must not be lost.
    }
    return status;
}

int boot_board() {
    tw_host::set_reboot_handler(warm_reboot);
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    bool is_pty = false;
    if (g_opts.pty) {
        if (!setup_pty()) {
            return 1;
        }
        in_fd = out_fd = g_opts.pty_master;
        is_pty = true;
    } else if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
        // The order matters: settings saved, descriptor recorded, guards installed, and only then
        // raw mode.
        g_tty_fd = STDIN_FILENO;
        install_terminal_guards();
        enter_raw_mode();
    }
    if (pipe2(g_sigint_pipe, O_CLOEXEC) != 0) {
        // A pair of -1 is harmless to the reader, whose poll skips it; in boot mode nothing writes
        // to this pipe.
        g_sigint_pipe[0] = g_sigint_pipe[1] = -1;
    }
    tw_host::console_set_output(out_fd, is_pty);
    std::thread(reader_main, in_fd, true, is_pty).detach();
    int status = tw_host::run_main_thread(boot_entry, nullptr);
    tw_host::console_flush(2000);
    restore_terminal();
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    parse_args(argc, argv);
    configure_host();
    if (g_opts.mode != run_mode_t::boot) {
        return run_command();
    }
    return boot_board();
}
