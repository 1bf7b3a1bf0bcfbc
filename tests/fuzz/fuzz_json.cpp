// Fuzz target: the JSON decoder on arbitrary bytes, and the encoder on what it
// returns, whose text must decode again.
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tw_fuzz::run_expecting(
        [&] {
            sk_obj_t json = sk_import_name(qstr_from_str("json"), sk_const_none, SK_OBJ_NEW_SMALL_INT(0));
            sk_obj_t loads = sk_load_attr(json, qstr_from_str("loads"));
            sk_obj_t dumps = sk_load_attr(json, qstr_from_str("dumps"));
            sk_obj_t value = sk_call_function_1(loads, sk_obj_new_bytes(data, size));
            sk_obj_t text = sk_call_function_1(dumps, value);
            // Only floats the format cannot spell (inf, nan) may fail to come back.
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) {
                sk_call_function_1(loads, text);
                nlr_pop();
            } else {
                const char *t = sk_obj_str_get_str(text);
                if (strstr(t, "inf") == nullptr && strstr(t, "nan") == nullptr) {
                    fprintf(stderr, "dumps output does not load: %s\n", t);
                    abort();
                }
            }
        },
        {&sk_type_ValueError, &sk_type_MemoryError, &sk_type_RuntimeError});
    return 0;
}
