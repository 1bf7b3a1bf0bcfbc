// Fuzz target: the MessagePack decoder on arbitrary bytes (every value of the
// stream until its end), and a repacking of each value it returns.
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tw_fuzz::run_expecting(
        [&] {
            sk_obj_t io = sk_import_name(qstr_from_str("io"), sk_const_none, SK_OBJ_NEW_SMALL_INT(0));
            sk_obj_t msgpack = sk_import_name(qstr_from_str("msgpack"), sk_const_none, SK_OBJ_NEW_SMALL_INT(0));
            sk_obj_t bytes_io = sk_load_attr(io, qstr_from_str("BytesIO"));
            sk_obj_t unpack = sk_load_attr(msgpack, qstr_from_str("unpack"));
            sk_obj_t pack = sk_load_attr(msgpack, qstr_from_str("pack"));
            sk_obj_t in = sk_call_function_1(bytes_io, sk_obj_new_bytes(data, size));
            sk_obj_t out = sk_call_function_0(bytes_io);
            for (;;) {
                nlr_buf_t nlr;
                sk_obj_t value = SK_NO_OBJ;
                if (nlr_push(&nlr) == 0) {
                    value = sk_call_function_1(unpack, in);
                    nlr_pop();
                } else {
                    if (sk_obj_exception_match((sk_obj_t)nlr.ret_val, SK_OBJ_FROM_PTR(&sk_type_EOFError))) {
                        break;
                    }
                    nlr_raise(nlr.ret_val);
                }
                sk_obj_t args[2] = {value, out};
                sk_call_function_n_kw(pack, 2, 0, args);
            }
        },
        // Decoding: malformed data, invalid text (UnicodeError), unhashable keys,
        // depth, memory. Repacking: values pack itself cannot write (big integers
        // from the 64-bit formats) raise ValueError.
        {&sk_type_ValueError, &sk_type_EOFError, &sk_type_TypeError, &sk_type_RuntimeError, &sk_type_MemoryError});
    return 0;
}
