// Compiled files with random damage: every mutation the loader accepts is run, and
// whatever the verifier let through may raise anything but must not crash. Each input
// runs in a child process (a crash there fails the test instead of the test binary),
// bounded by a budget of check points and, as a backstop, an alarm.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "supervisor/shared/background_callback.h"
#include "tests/unit/sk_fixture.h"

namespace {

constexpr unsigned kCheckPointBudget = 5000;  // then a keyboard interrupt
// About ten seconds on two cores; the sanitizer build runs each child far slower.
#ifdef TW_SANITIZE
constexpr int kMutations = 1500;
#else
constexpr int kMutations = 20000;
#endif
constexpr unsigned kHardStop = 2 * kCheckPointBudget;

background_callback_t budget_cb;
unsigned check_points;
nlr_buf_t *outer;

// A program that catches the interrupt and goes on is cut off by a jump straight to
// the child's protecting point; the child exits right after.
void budget_tick(void *) {
    ++check_points;
    if (check_points == kCheckPointBudget) {
        sk_sched_keyboard_interrupt();
    } else if (check_points >= kHardStop) {
        background_callback_allow();
        SK_STATE_THREAD(nlr_top) = outer;
        nlr_jump(SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception)));
    }
    background_callback_add(&budget_cb, budget_tick, nullptr);
}

void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

class SkoMutate : public SkTest {
protected:
    static constexpr int kRan = 0, kRejected = 3;
    size_t HeapSize() const override { return 64 * 1024; }

    std::string compile_file(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string src = ss.str(), file;
        StartHeap();
        sk_protect([&] {
            sk_obj_dict_t *globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
            sk_globals_set(globals);
            sk_locals_set(globals);
            sk_lexer_t *lex = sk_lexer_new_from_str_len(qstr_from_str("mod.py"), src.data(), src.size(), 0);
            sk_parse_tree_t tree = sk_parse(lex, SK_PARSE_FILE_INPUT);
            sk_compiled_module_t cm;
            sk_compile_to_raw_code(&tree, qstr_from_str("mod.py"), false, &cm);
            sk_print_t print = {&file, append_to_string};
            sk_raw_code_save(&cm, &print);
        });
        return file;
    }

    // In the child: load and, when accepted, run as a module on a fresh heap.
    [[noreturn]] void run_child(const std::string &data) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        alarm(5);
        StartHeap();
        background_callback_reset();
        check_points = 0;
        budget_cb = {};
        background_callback_add(&budget_cb, budget_tick, nullptr);
        nlr_buf_t nlr;
        outer = &nlr;
        static bool accepted;  // survives the hard stop's jump
        accepted = false;
        if (nlr_push(&nlr) == 0) {
            sk_obj_t module = sk_obj_new_module(SK_QSTR___main__);
            sk_obj_dict_t *globals = sk_obj_module_get_globals(module);
            sk_compiled_module_t cm;
            cm.context = (sk_module_context_t *)SK_OBJ_TO_PTR(module);
            cm.rc = nullptr;
            sk_raw_code_load_mem((const uint8_t *)data.data(), data.size(), &cm);
            accepted = true;
            sk_globals_set(globals);
            sk_locals_set(globals);
            sk_call_function_0(sk_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
            nlr_pop();
        }
        _exit(accepted ? kRan : kRejected);
    }
};

std::string mutate(std::mt19937 &rng, std::string d) {
    static const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x7f, 0x80, 0xff, 0x40, 0x4b, 0x5d, 0x5c,
                                          0x5f, 0x53, 0x57, 0x59, 0x5a, 0x5b, 0x42, 0x49, 0x47, 0x33};
    int rounds = 1 + (int)(rng() % 4);
    for (int r = 0; r < rounds && !d.empty(); ++r) {
        size_t pos = rng() % d.size();
        switch (rng() % 4) {
            case 0:
                d[pos] = (char)(d[pos] ^ (1 << (rng() % 8)));
                break;
            case 1:
                d[pos] = (char)interesting[rng() % sizeof(interesting)];
                break;
            case 2:
                d.insert(d.begin() + (long)pos, (char)interesting[rng() % sizeof(interesting)]);
                break;
            default:
                d.erase(pos, 1 + rng() % 3);
                break;
        }
    }
    return d;
}

// ---------------------------------------------------------------- instruction damage

// Where each function's instructions lie in a file the writer made (no checks:
// the seeds are well formed).
struct byte_reader_t {
    const std::string &d;
    size_t pos;
    size_t uint() {
        size_t v = 0;
        uint8_t b;
        do {
            b = (uint8_t)d[pos++];
            v = (v << 7) | (b & 0x7F);
        } while (b & 0x80);
        return v;
    }
    void skip_obj() {
        uint8_t type = (uint8_t)d[pos++];
        if (type == 5 || type == 6) {
            pos += uint() + 1;  // and the NUL
        } else if (type >= 7 && type <= 9) {
            pos += uint();
        } else if (type == 10) {
            for (size_t n = uint(); n > 0; --n) {
                skip_obj();
            }
        }
    }
    void raw_code(std::vector<std::pair<size_t, size_t>> *code) {
        size_t kind_len = uint(), start = pos, end = pos + (kind_len >> 3);
        while (d[pos++] & 0x80) {  // signature prelude
        }
        size_t n_info = 0, n_cell = 0;
        for (unsigned n = 0;; ++n) {
            uint8_t z = (uint8_t)d[pos++];
            n_info |= (size_t)((z >> 1) & 0x3F) << (6 * n);
            n_cell |= (size_t)(z & 1) << n;
            if (!(z & 0x80)) {
                break;
            }
        }
        code->emplace_back(pos + n_info + n_cell, end);
        pos = start + (kind_len >> 3);
        if (kind_len & 4) {
            for (size_t n = uint(); n > 0; --n) {
                raw_code(code);
            }
        }
    }
};

std::vector<std::pair<size_t, size_t>> code_ranges(const std::string &file) {
    byte_reader_t r{file, 4};
    size_t n_qstr = r.uint(), n_obj = r.uint();
    for (size_t i = 0; i < n_qstr; ++i) {
        size_t v = r.uint();
        if (!(v & 1)) {
            r.pos += (v >> 1) + 1;
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        r.skip_obj();
    }
    std::vector<std::pair<size_t, size_t>> code;
    r.raw_code(&code);
    return code;
}

// Some instruction of exactly len bytes, operands chosen at random; jumps land on
// instruction starts of the same function (code_at is where it begins).
std::string random_instruction(std::mt19937 &rng, size_t len, size_t at, size_t code_at,
                               const std::vector<size_t> &starts) {
    for (int tries = 0; tries < 64; ++tries) {
        uint8_t op = (uint8_t)rng();
        sk_bc_format_t f = sk_bc_opcode_table[op].format;
        std::string r(1, (char)op);
        if (f == SK_BC_FMT_INVALID) {
            continue;
        }
        if (sk_bc_is_jump_format(f)) {
            size_t body = len - (f == SK_BC_FMT_JSB ? 1 : 0);  // opcode and offset bytes
            if (body != 2 && body != 3) {
                continue;
            }
            sk_int_t off = (sk_int_t)starts[rng() % starts.size()] - (sk_int_t)(at - code_at + body);
            sk_int_t v = off + (sk_bc_jump_is_signed(f) ? (body == 2 ? 64 : 0x4000) : 0);
            if (v < 0 || v >= (body == 2 ? 128 : 0x8000)) {
                continue;
            }
            r += body == 2 ? std::string(1, (char)v) : std::string{(char)(0x80 | (v & 0x7F)), (char)(v >> 7)};
            if (f == SK_BC_FMT_JSB) {
                static const uint8_t counts[] = {0, 1, 2, 3, 0x80, 0x81, 0x82};
                r += (char)counts[rng() % sizeof(counts)];
            }
        } else if (f != SK_BC_FMT_NONE) {
            // a one- or two-group vuint, then the cell count of a closure
            size_t groups = len - 1 - (f == SK_BC_FMT_CB ? 1 : 0);
            if (groups != 1 && groups != 2) {
                continue;
            }
            static const uint8_t small[] = {0, 1, 2, 3, 4, 5, 8, 0x0B, 0x10, 0x7F};
            if (groups == 2) {
                r += (char)(0x80 | (rng() % 4));
            }
            r += (char)(rng() % 2 ? small[rng() % sizeof(small)] : rng() % 128);
            if (f == SK_BC_FMT_CB) {
                r += (char)(rng() % 4);
            }
        }
        if (r.size() == len) {
            return r;
        }
    }
    return std::string();
}

// Replaces one instruction, or a short run of them, by others of the same length,
// so that the other jumps still land where they did: damage that gets past the
// operand checks far more often than stray bytes do and reaches the flow analysis.
// The instruction boundaries are the seed's (a second round may cut across the
// first one's instructions, which is damage too).
std::string mutate_instructions(std::mt19937 &rng, const std::string &seed) {
    std::string d = seed;
    std::vector<std::pair<size_t, size_t>> code = code_ranges(seed);
    for (int rounds = 1 + (int)(rng() % 2); rounds > 0; --rounds) {
        auto [code_at, code_end] = code[rng() % code.size()];
        std::vector<size_t> starts;  // relative to code_at
        for (size_t at = code_at; at < code_end; at += sk_bc_opcode_length((const uint8_t *)seed.data() + at)) {
            starts.push_back(at - code_at);
        }
        if (starts.empty()) {
            continue;
        }
        size_t first = rng() % starts.size(), last = first + rng() % 3;
        if (last >= starts.size()) {
            last = starts.size() - 1;
        }
        size_t from = code_at + starts[first];
        size_t to = last + 1 < starts.size() ? code_at + starts[last + 1] : code_end;
        std::string run;
        while (run.size() < to - from) {
            size_t left = to - from - run.size();
            size_t len = left == 1 ? 1 : 1 + rng() % (left < 3 ? left : 3);
            std::string ins = random_instruction(rng, len, from + run.size(), code_at, starts);
            run += ins.empty() ? std::string(1, (char)BC_PUSH_NONE) : ins;
        }
        d.replace(from, to - from, run);
    }
    return d;
}

TEST_F(SkoMutate, AcceptedMutationsRunWithoutCrashing) {
    std::filesystem::path py = std::filesystem::path(__FILE__).parent_path().parent_path() / "py";
    std::vector<std::string> seeds;
    for (const char *name : {"sko/_src/skomod.py", "basics/finally_flows.py", "compile/flow.py",
                             "compile/with_rebound_names.py", "generators/basics.py", "compile/unpack_calls.py"}) {
        std::string file = compile_file(py / name);
        ASSERT_FALSE(file.empty()) << name;
        seeds.push_back(file);
    }
    // A longer search, for local runs: TW_SKO_MUTATIONS=N TW_SKO_SEED=S.
    const char *count_env = getenv("TW_SKO_MUTATIONS");
    const char *seed_env = getenv("TW_SKO_SEED");
    int count = count_env != nullptr ? atoi(count_env) : kMutations;
    std::mt19937 rng(seed_env != nullptr ? (unsigned)strtoul(seed_env, nullptr, 10) : 20261220u);
    int failures = 0, ran = 0;
    for (int i = 0; i < count && failures < 3; ++i) {
        const std::string &seed = seeds[rng() % seeds.size()];
        std::string data = i % 2 ? mutate_instructions(rng, seed) : mutate(rng, seed);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run_child(data);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        bool exited = WIFEXITED(status) && (WEXITSTATUS(status) == kRan || WEXITSTATUS(status) == kRejected);
        ran += exited && WEXITSTATUS(status) == kRan;
        bool ok = exited || (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
        if (!ok) {
            ++failures;
            std::string path = testing::TempDir() + "sko_mutate_" + std::to_string(i) + ".sko";
            std::ofstream(path, std::ios::binary) << data;
            ADD_FAILURE() << "input " << i << " crashed (status " << status << "), kept in " << path;
        }
    }
    EXPECT_GT(ran, 30);  // enough of the damage gets past the loader to test the interpreter
    printf("%d of the mutated files ran\n", ran);
}

}  // namespace
