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
constexpr int kMutations = 16000;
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
        std::string data = mutate(rng, seeds[rng() % seeds.size()]);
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
