// Shared helpers of the container and interpreter tests: an interpreter over a
// static heap, protected calls, method calls by name and repr text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/runtime.h"

namespace vm_test {

inline void print_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

inline std::string repr(sk_obj_t o, sk_print_kind_t kind = PRINT_REPR) {
    std::string out;
    sk_print_t print = {&out, print_to_string};
    sk_obj_print_helper(&print, o, kind);
    return out;
}

inline sk_obj_t I(sk_int_t v) { return SK_OBJ_NEW_SMALL_INT(v); }
inline sk_obj_t Q(const char *s) { return SK_OBJ_NEW_QSTR(qstr_from_str(s)); }

class Interp : public ::testing::Test {
  protected:
    static constexpr size_t HEAP_SIZE = 1 << 20;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    alignas(16) static inline uint8_t pystack[16384];

    void SetUp() override {
        sk_stack_ctrl_init();
        sk_stack_set_limit(256 * 1024);
        gc_init(heap, heap + HEAP_SIZE);
        sk_pystack_init(pystack, pystack + sizeof(pystack));
        sk_init();
    }
    void TearDown() override { sk_deinit(); }

    // Runs f under a protecting point; returns the exception raised, or null.
    template <class F>
    sk_obj_t raises(F &&f) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            f();
            nlr_pop();
            return SK_NO_OBJ;
        }
        return SK_OBJ_FROM_PTR(nlr.ret_val);
    }
    // The name of the exception type f raises, or "" when it returns normally.
    template <class F>
    std::string raised_type(F &&f) {
        sk_obj_t e = raises(f);
        return e == SK_NO_OBJ ? std::string() : std::string(qstr_str(sk_obj_get_type(e)->name));
    }

    // obj.name(*args, **kw): positional args, then n_kw (qstr word, value) pairs.
    sk_obj_t call(sk_obj_t obj, const char *name, std::initializer_list<sk_obj_t> args, size_t n_kw = 0) {
        sk_obj_t a[16];
        sk_load_method(obj, qstr_from_str(name), a);
        size_t n = 2;
        for (sk_obj_t x : args) {
            a[n++] = x;
        }
        return sk_call_method_n_kw(args.size() - 2 * n_kw, n_kw, a);
    }
    sk_obj_t eq_list(std::initializer_list<sk_obj_t> items) {
        return sk_obj_new_list(items.size(), const_cast<sk_obj_t *>(items.begin()));
    }
    sk_obj_t tuple(std::initializer_list<sk_obj_t> items) {
        return sk_obj_new_tuple(items.size(), items.begin());
    }
};

}  // namespace vm_test
