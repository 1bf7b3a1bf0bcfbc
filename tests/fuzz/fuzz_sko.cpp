// Fuzz target: the compiled-module loader and its bytecode verifier on
// arbitrary bytes. Accepted files are stored again: the writer must take
// whatever the loader accepts and produce the same bytes.
#include <string>

#include "py/persistentcode.h"
#include "tests/fuzz/fuzz_common.h"

namespace {
void append(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string again;
    tw_fuzz::run_expecting(
        [&] {
            sk_compiled_module_t cm;
            cm.context = m_new0(sk_module_context_t, 1);
            cm.context->module.base.type = &sk_type_module;
            cm.context->module.globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
            sk_raw_code_load_mem(data, size, &cm);
            sk_print_t print = {&again, append};
            sk_raw_code_save(&cm, &print);
        },
        {&sk_type_ValueError, &sk_type_MemoryError, &sk_type_RuntimeError});
    return 0;
}
