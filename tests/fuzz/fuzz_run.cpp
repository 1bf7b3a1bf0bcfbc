// Fuzz target for the whole source-to-run path: arbitrary bytes go through the lexer,
// parser, compiler and virtual machine by the executor the REPL and the supervisor use,
// on a small fresh heap for every input. An input that starts with ">" is the rest
// typed at the REPL's prompt (single input, expression values printed); one that starts
// with "<" is keys pressed at the prompt, line editor and completion included. A "!"
// before either runs the input on a very small heap.
//
// Endless programs are cut off by a budget of virtual-machine check points (the points
// where pending events are taken: backward jumps, method calls, long big-number loops)
// or of time, whichever runs out first.
// A background callback counts them; when the budget is spent it schedules a keyboard
// interrupt, as Ctrl-C would. A program that catches that and goes on is stopped hard a
// little later: the callback jumps straight to the protecting point of this file, which
// is sound here only because every input starts from a freshly built interpreter.
//
// LLVMFuzzerTestOneInput is the entry point for any libFuzzer-style engine (define
// TW_FUZZ_LIBFUZZER to leave main to it). The interpreter builds with GCC only, so the
// driver at the end brings a small coverage-guided loop of its own:
//   cmake -S . -B build-fuzz -G Ninja -DTW_FUZZ=ON -DTW_SANITIZE=ON
//   cmake --build build-fuzz --target fuzz_run
//   build-fuzz/fuzz_run -fuzz /tmp/fuzz-corpus -seconds 600 tests/py/basics tests/py/programs
//   build-fuzz/fuzz_run FILE...          (replay)
#include <pthread.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/repl.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/background_callback.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr size_t kHeapSize = 48 * 1024;
constexpr size_t kTightHeapSize = 6 * 1024;
constexpr size_t kPystackSize = 4 * 1024;
constexpr unsigned kCheckPointBudget = 200000;   // then a keyboard interrupt
constexpr long kTimeBudgetMs = 2000;  // or after this long

alignas(16) uint8_t heap[kHeapSize];
alignas(16) uint8_t pystack[kPystackSize];

void init_stack_limits(void) {
    pthread_attr_t attr;
    void *lo = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &lo, &size);
    pthread_attr_destroy(&attr);
    if (size > 8 * 1024 * 1024) {
        size = 8 * 1024 * 1024;
    }
    sk_stack_set_top((char *)lo + size);
    // About the board's depth (the sanitizers' frames are larger): a deeper stack only
    // makes every collection scan megabytes of it.
    sk_stack_set_limit(512 * 1024);
}

// Keys typed at the friendly prompt: the line editor (with history and completion), the
// continuation test, and every finished statement run as the REPL runs it.
void type_at_prompt(const uint8_t *keys, size_t n) {
    vstr_t line;
    vstr_init(&line, 32);
    readline_init0();
    readline_init(&line, ">>> ");
    for (size_t i = 0; i < n; ++i) {
        int r = readline_process_char(keys[i]);
        if (r == READLINE_CONTINUE) {
            continue;
        }
        if (r == READLINE_ENTER && sk_repl_continue_with_input(vstr_null_terminated_str(&line))) {
            vstr_add_byte(&line, '\n');
            readline_init(&line, "... ");
            continue;
        }
        if (r == READLINE_ENTER || r == READLINE_CTRL_D) {
            parse_compile_execute(line.buf, line.len, SK_PARSE_SINGLE_INPUT, PYEXEC_SOURCE_BUFFER | PYEXEC_IS_REPL,
                                  nullptr);
        }
        vstr_reset(&line);
        readline_init(&line, ">>> ");
    }
}

void run_program(const uint8_t *data, size_t size, size_t heap_size);

void run_one(const uint8_t *data, size_t size) {
    static bool inited;
    if (!inited) {
        init_stack_limits();
        inited = true;
    }
    // Nothing of the previous input's interpreter survives.
    sk_state_thread_t &t = sk_state_ctx.thread;
    memset((char *)&t.dict_locals, 0, sizeof(t) - offsetof(sk_state_thread_t, dict_locals));
    t.gc_lock_depth = 0;
    memset((void *)&sk_state_ctx.vm, 0, sizeof(sk_state_ctx.vm));
    background_callback_reset();
    // "!" first: a heap so small that most paths meet a MemoryError somewhere.
    const bool tight = size > 0 && data[0] == '!';
    const size_t heap_size = tight ? kTightHeapSize : kHeapSize;
    run_program(data + tight, size - tight, heap_size);
}

// Runs the program on a fresh interpreter over a heap of heap_size bytes.
void run_program(const uint8_t *data, size_t size, size_t heap_size) {
    sk_pystack_init(pystack, pystack + kPystackSize);
    gc_init(heap, heap + heap_size);
    sk_init();

    nlr_buf_t nlr;
    tw_fuzz::budget_start(kCheckPointBudget, kTimeBudgetMs, &nlr);
    if (nlr_push(&nlr) == 0) {
        if (size > 0 && data[0] == '<') {
            type_at_prompt(data + 1, size - 1);
        } else if (size > 0 && data[0] == '>') {
            // A line typed at the prompt: single input, expression values printed.
            parse_compile_execute((const char *)data + 1, size - 1, SK_PARSE_SINGLE_INPUT,
                                  PYEXEC_SOURCE_BUFFER | PYEXEC_IS_REPL, nullptr);
        } else {
            parse_compile_execute((const char *)data, size, SK_PARSE_FILE_INPUT, PYEXEC_SOURCE_BUFFER, nullptr);
        }
        nlr_pop();
    }
    tw_fuzz::budget_end();
    sk_hal_set_interrupt_char(-1);
    background_callback_reset();
    sk_deinit();
    gc_deinit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run_one(data, size);
    return 0;
}

#ifndef TW_FUZZ_LIBFUZZER
// ---------------------------------------------------------------- the driver
// `fuzz_run FILE|DIR...` runs the inputs once (replaying findings). `fuzz_run -fuzz DIR
// [-seconds N] [SEED_FILE|SEED_DIR...]` fuzzes with the edges that tests/fuzz/fuzz_cov.cpp
// collects, keeps the inputs that reach new ones in DIR, and writes the input being run to
// DIR/.current first, so that a crash leaves it behind.
extern "C" uint8_t tw_fuzz_cov_map[1 << 16];
extern "C" uintptr_t tw_fuzz_cov_prev;

namespace {

using bytes_t = std::vector<uint8_t>;

bool read_file(const char *path, bytes_t *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

void write_file(const std::string &path, const bytes_t &data) {
    if (FILE *f = fopen(path.c_str(), "wb")) {
        if (!data.empty()) {
            fwrite(data.data(), 1, data.size(), f);
        }
        fclose(f);
    }
}

// The file named, or the regular files of the directory named.
std::vector<std::string> list_inputs(const char *arg) {
    std::vector<std::string> out;
    struct stat st;
    if (stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(arg)) {
            while (struct dirent *e = readdir(d)) {
                std::string p = std::string(arg) + "/" + e->d_name;
                if (e->d_name[0] != '.' && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    out.push_back(p);
                }
            }
            closedir(d);
        }
    } else {
        out.push_back(arg);
    }
    return out;
}

uint64_t rng_state = 0x9E3779B97F4A7C15ull;
uint32_t rnd(size_t n) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return n ? (uint32_t)(rng_state % n) : 0;
}

const char *const kTokens[] = {
    "def ", "class ", "lambda", "return ", "yield ", "yield from ", "if ", "elif ", "else:", "while ",
    "for ", " in ", "try:", "except", "finally:", "with ", " as ", "raise ", "from ", "import ",
    "global ", "nonlocal ", "del ", "pass", "break", "continue", "assert ", "async ", "await ",
    "not ", " and ", " or ", " is ", "None", "True", "False", ":\n    ", "\n", "    ", "(", ")",
    "[", "]", "{", "}", ",", ":", ";", ".", "=", "==", "!=", "+=", "-=", "*=", "**", "//", "%",
    "<<", ">>", "&", "|", "^", "~", "@", "->", "...", "*", "**kw", "*a", "'", "\"", "'''", "f'{",
    "}'", "b'", "r'", "\\", "0x", "0b", "0o", "1e308", "-1", "2**64", "0.5j", "__init__",
    "__getattr__", "__repr__", "__eq__", "__hash__", "__iter__", "__next__", "__del__",
    "super()", "self", "print(", "len(", "range(", "list(", "dict(", "str(", "bytes(", "int(",
    "isinstance(", "getattr(", "setattr(", "iter(", "next(", "sorted(", "type(", "object",
    "Exception", "BaseException", "KeyboardInterrupt", "StopIteration", ".format(", "%s", "%d",
    "{0}", "{:>10}", ".join(", ".split(", "[::-1]", "[1:]", "x", "y", "f", "g", "a", "b",
    // keys at the prompt
    "\r", "\t", "\x7f", "\x03", "\x04", "\x01", "\x05", "\x0c", "\x1b[A", "\x1b[B", "\x1b[C",
    "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[3~", "\x1bOH", "\xc3\xa9", "\xe2\x82\xac", "\x80",
};

void mutate(bytes_t *d, const std::vector<bytes_t> &corpus) {
    int rounds = 1 + (int)rnd(6);
    for (int i = 0; i < rounds; ++i) {
        size_t len = d->size();
        switch (rnd(9)) {
            case 0:
                if (len) (*d)[rnd(len)] ^= (uint8_t)(1u << rnd(8));
                break;
            case 1:
                if (len) (*d)[rnd(len)] = (uint8_t)rnd(256);
                break;
            case 2:
                d->insert(d->begin() + rnd(len + 1), (uint8_t)(rnd(2) ? rnd(128) : rnd(256)));
                break;
            case 3:
            case 4: {
                const char *t = kTokens[rnd(sizeof(kTokens) / sizeof(kTokens[0]))];
                d->insert(d->begin() + rnd(len + 1), t, t + strlen(t));
                break;
            }
            case 5:
                if (len) {
                    size_t at = rnd(len), k = 1 + rnd(std::min<size_t>(len - at, 16));
                    d->erase(d->begin() + at, d->begin() + at + k);
                }
                break;
            case 6:
                if (len) {  // repeat a piece
                    size_t at = rnd(len), k = 1 + rnd(std::min<size_t>(len - at, 32));
                    bytes_t piece(d->begin() + at, d->begin() + at + k);
                    d->insert(d->begin() + rnd(len + 1), piece.begin(), piece.end());
                }
                break;
            default: {  // a piece of another input
                const bytes_t &o = corpus[rnd(corpus.size())];
                if (!o.empty()) {
                    size_t at = rnd(o.size()), k = 1 + rnd(std::min<size_t>(o.size() - at, 64));
                    d->insert(d->begin() + rnd(len + 1), o.begin() + at, o.begin() + at + k);
                }
                break;
            }
        }
    }
    if (d->size() > 4096) {
        d->resize(4096);
    }
}

uint8_t bucket(uint8_t count) {
    return count >= 128 ? 0x80 : count >= 32 ? 0x40 : count >= 16 ? 0x20 : count >= 8 ? 0x10
         : count >= 4 ? 0x08 : count == 3 ? 0x04 : count == 2 ? 0x02 : 0x01;
}

uint8_t seen[1 << 16];

// Runs one input and folds its edges into `seen`; true when it reached something new.
bool run_with_coverage(const bytes_t &d) {
    memset(tw_fuzz_cov_map, 0, sizeof(tw_fuzz_cov_map));
    tw_fuzz_cov_prev = 0;
    run_one(d.data(), d.size());
    bool fresh = false;
    for (size_t i = 0; i < sizeof(seen); ++i) {
        if (uint8_t c = tw_fuzz_cov_map[i]) {
            uint8_t b = bucket(c);
            if (!(seen[i] & b)) {
                seen[i] |= b;
                fresh = true;
            }
        }
    }
    return fresh;
}

void add_inputs(const char *arg, std::vector<bytes_t> *corpus) {
    for (const std::string &p : list_inputs(arg)) {
        bytes_t d;
        if (read_file(p.c_str(), &d) && d.size() <= 4096) {
            corpus->push_back(d);
        }
    }
}

int fuzz(int argc, char **argv) {
    std::string dir = argv[2];
    long seconds = 60;
    std::vector<bytes_t> corpus;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) {
            seconds = atol(argv[++i]);
        } else {
            add_inputs(argv[i], &corpus);
        }
    }
    mkdir(dir.c_str(), 0777);
    add_inputs(dir.c_str(), &corpus);
    if (corpus.empty()) {
        corpus.push_back(bytes_t{'x', '=', '1', '\n'});
    }
    rng_state ^= (uint64_t)time(nullptr) * 0x2545F4914F6CDD1Dull;
    std::string current = dir + "/.current";
    for (const bytes_t &d : corpus) {
        write_file(current, d);
        run_with_coverage(d);
    }
    time_t end = time(nullptr) + seconds, last_report = 0;
    unsigned long execs = 0, kept = 0;
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%lx", (unsigned long)time(nullptr));
    while (time(nullptr) < end) {
        bytes_t d = corpus[rnd(corpus.size())];
        mutate(&d, corpus);
        write_file(current, d);
        alarm(20);  // a hang outside the check points ends the process, the input left behind
        bool fresh = run_with_coverage(d);
        alarm(0);
        ++execs;
        if (fresh) {
            char name[64];
            snprintf(name, sizeof(name), "/id-%s-%06lu", stamp, kept++);
            write_file(dir + name, d);
            corpus.push_back(d);
        }
        if (time(nullptr) - last_report >= 10) {
            last_report = time(nullptr);
            size_t edges = 0;
            for (uint8_t s : seen) {
                edges += s != 0;
            }
            fprintf(stderr, "execs %lu  corpus %zu  edges %zu\n", execs, corpus.size(), edges);
        }
    }
    unlink(current.c_str());
    printf("%lu runs, %zu inputs in the corpus\n", execs, corpus.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "-fuzz") == 0) {
        return fuzz(argc, argv);
    }
    int count = 0;
    for (int i = 1; i < argc; i++) {
        for (const std::string &p : list_inputs(argv[i])) {
            bytes_t d;
            if (!read_file(p.c_str(), &d)) {
                perror(p.c_str());
                continue;
            }
            fprintf(stderr, "%s\n", p.c_str());
            LLVMFuzzerTestOneInput(d.data(), d.size());
            ++count;
        }
    }
    printf("%d inputs\n", count);
    return 0;
}
#endif
