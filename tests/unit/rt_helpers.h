// Helpers for the runtime tests: text of printed objects and exceptions.
#pragma once

#include <string>
#include "sk_fixture.h"
#include "py/runtime.h"

namespace rt {

inline void string_sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

// Prints o into out; call only under a protecting point.
inline void print_into(std::string *out, sk_obj_t o, sk_print_kind_t kind) {
    sk_print_t p = {out, string_sink};
    sk_obj_print_helper(&p, o, kind);
}

}  // namespace rt

class RtTest : public SkTest {
protected:
    // The printed form of o, or "<raised>" if printing raised.
    std::string text(sk_obj_t o, sk_print_kind_t kind = PRINT_REPR) {
        static std::string out;
        out.clear();
        sk_obj_t exc = sk_protect([&] { rt::print_into(&out, o, kind); });
        return exc == SK_NO_OBJ ? out : std::string("<raised>");
    }
    // The message part of an exception, as str(e).
    std::string msg(sk_obj_t exc) { return text(exc, PRINT_STR); }

    sk_obj_t str(const char *s) { return sk_obj_new_str(s, strlen(s)); }
};
