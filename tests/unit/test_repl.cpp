// The REPL's helpers that need no console: the continuation test, and printing that stops
// when Ctrl-C is pending.
#include <string>

#include "rt_helpers.h"
#include "py/repl.h"

namespace {

TEST(ReplContinue, Table) {
    struct Case {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n    y\n", false},
        {"iffy = 1", false},           // a keyword only as a whole word
        {"@decorator", true},
        {"x = (1,", true},
        {"x = [1,\n2]", false},
        {"x = \"((\"", false},
        {"x = '[' + \"{\"", false},
        {"x = \"\"\"abc", true},
        {"x = '''a\n'''", false},
        {"x = 1 \\", true},
        {"s = 'it\\'s ('", false},     // an escaped quote does not end the string
        {"class C:\n    pass", true},
        {"async def f():", true},
        {"x = )", false},              // a closing bracket too many is not more input
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sk_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

TEST(ReplWords, StartsWithWord) {
    EXPECT_TRUE(str_startswith_word("import sys", "import"));
    EXPECT_TRUE(str_startswith_word("if", "if"));
    EXPECT_FALSE(str_startswith_word("imported", "import"));
    EXPECT_FALSE(str_startswith_word("if_", "if"));
    EXPECT_FALSE(str_startswith_word("i", "if"));
}

class InterruptedPrint : public RtTest {};

struct interrupting_sink_t {
    std::string out;
    size_t after;  // bytes written before Ctrl-C arrives
};

void interrupting_sink(void *data, const char *str, size_t len) {
    interrupting_sink_t *s = (interrupting_sink_t *)data;
    s->out.append(str, len);
    if (s->out.size() >= s->after) {
        SK_STATE_THREAD(sk_pending_exception) = SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception));
    }
}

// A long container stops printing (items and separators alike) once Ctrl-C is pending,
// so the traceback follows at once instead of after megabytes of separators.
TEST_F(InterruptedPrint, ContainersStop) {
    sk_obj_t list = SK_NO_OBJ, tuple = SK_NO_OBJ, set = SK_NO_OBJ, dict = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  sk_obj_t range = sk_call_function_1(SK_OBJ_FROM_PTR(&sk_type_range), SK_OBJ_NEW_SMALL_INT(1000));
                  list = sk_call_function_1(SK_OBJ_FROM_PTR(&sk_type_list), range);
                  tuple = sk_call_function_1(SK_OBJ_FROM_PTR(&sk_type_tuple), range);
                  set = sk_call_function_1(SK_OBJ_FROM_PTR(&sk_type_set), range);
                  dict = sk_obj_new_dict(0);
                  for (int i = 0; i < 1000; ++i) {
                      sk_obj_dict_store(dict, SK_OBJ_NEW_SMALL_INT(i), SK_OBJ_NEW_SMALL_INT(i));
                  }
              }),
              SK_NO_OBJ);
    for (sk_obj_t o : {list, tuple, set, dict}) {
        interrupting_sink_t s = {std::string(), 20};
        sk_print_t p = {&s, interrupting_sink};
        sk_obj_t exc = sk_protect([&] { sk_obj_print_helper(&p, o, PRINT_REPR); });
        EXPECT_EQ(exc, SK_NO_OBJ);
        EXPECT_LT(s.out.size(), 40u) << s.out.substr(0, 80);
        SK_STATE_THREAD(sk_pending_exception) = SK_NO_OBJ;
    }
}

}  // namespace
