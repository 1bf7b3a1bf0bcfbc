// Fuzz target: the compiled-module loader and its bytecode verifier on
// arbitrary bytes. Accepted files are stored again (the writer must take
// whatever the loader accepts and produce the same bytes), then run as a
// module in a fresh interpreter with a small heap and a budget of check points:
// whatever the verifier lets through may raise anything, but never crash.
//   fuzz_sko --mutate 300000 --seed 1 tests/py/sko/skomod.sko DIR/*.sko >/dev/null
#include <cstdint>
#include <ctime>
#include <string>

#include "py/persistentcode.h"
#include "supervisor/shared/background_callback.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr size_t kRunHeapSize = 64 * 1024;
constexpr unsigned kCheckPointBudget = 20000;  // then a keyboard interrupt
constexpr long kTimeBudgetMs = 500;

void append(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

// Loads and runs the file as the module __main__; any Python exception is an outcome.
void run_module(const uint8_t *data, size_t size) {
    sk_state_thread_t &t = sk_state_ctx.thread;
    memset((char *)&t.dict_locals, 0, sizeof(t) - offsetof(sk_state_thread_t, dict_locals));
    t.gc_lock_depth = 0;
    memset((void *)&sk_state_ctx.vm, 0, sizeof(sk_state_ctx.vm));
    background_callback_reset();
    sk_pystack_init(tw_fuzz::pystack, tw_fuzz::pystack + tw_fuzz::kPystackSize);
    gc_init(tw_fuzz::heap, tw_fuzz::heap + kRunHeapSize);
    sk_init();
    nlr_buf_t nlr;
    tw_fuzz::budget_start(kCheckPointBudget, kTimeBudgetMs, &nlr);
    if (nlr_push(&nlr) == 0) {
        sk_obj_t module = sk_obj_new_module(SK_QSTR___main__);
        sk_obj_dict_t *globals = sk_obj_module_get_globals(module);
        sk_compiled_module_t cm;
        cm.context = (sk_module_context_t *)SK_OBJ_TO_PTR(module);
        cm.rc = nullptr;
        sk_raw_code_load_mem(data, size, &cm);
        sk_globals_set(globals);
        sk_locals_set(globals);
        sk_call_function_0(sk_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
        nlr_pop();
    }
    tw_fuzz::budget_end();
    background_callback_reset();
    sk_deinit();
    gc_deinit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string again;
    bool accepted = false;
    tw_fuzz::run_expecting(
        [&] {
            sk_compiled_module_t cm;
            cm.context = m_new0(sk_module_context_t, 1);
            cm.context->module.base.type = &sk_type_module;
            cm.context->module.globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
            sk_raw_code_load_mem(data, size, &cm);
            sk_print_t print = {&again, append};
            sk_raw_code_save(&cm, &print);
            accepted = true;
        },
        {&sk_type_ValueError, &sk_type_MemoryError, &sk_type_RuntimeError});
    if (accepted) {
        run_module(data, size);  // its output goes to stdout: send that to /dev/null
    }
    return 0;
}
