// Shared helpers of the lexer and parser tests: an interpreter instance over a
// static heap, token streams and parse trees as text, exceptions as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "sk_fixture.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace parse_test {

inline void print_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Repr-style text of an object.
inline std::string obj_repr(sk_obj_t o, sk_print_kind_t kind = PRINT_REPR) {
    std::string out;
    sk_print_t print = {&out, print_to_string};
    sk_obj_print_helper(&print, o, kind);
    return out;
}

// "TypeName: message @line" of a caught exception; the line is that of the
// last traceback entry (0 without one).
inline std::string exc_text(sk_obj_t exc) {
    std::string out = qstr_str(sk_obj_get_type(exc)->name);
    std::string msg = obj_repr(exc, PRINT_STR);
    if (!msg.empty()) {
        out += ": " + msg;
    }
    size_t n = 0;
    size_t *values = nullptr;
    sk_obj_exception_get_traceback(exc, &n, &values);
    out += " @" + std::to_string(n >= 3 ? values[n - 2] : 0);
    return out;
}

class Interp : public SkTest {
  protected:
    // room for the deliberately large inputs of the robustness tests
    size_t HeapSize() const override { return kMaxHeapSize; }

    // A lexer over a heap copy of src that the lexer owns and frees.
    sk_lexer_t *lexer(const std::string &src) {
        char *buf = (char *)m_malloc(src.size() + 1);
        memcpy(buf, src.data(), src.size());
        return sk_lexer_new_from_str_len(qstr_from_str("<test>"), buf, src.size(), src.size() + 1);
    }

    // The token stream: kinds without their prefix, with the text of names,
    // numbers and literals after a colon; stops after END (at most 500 tokens).
    std::string tokens(const std::string &src) {
        std::string out;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            sk_lexer_t *lex = lexer(src);
            for (int n = 0; n < 500; ++n) {
                if (!out.empty()) {
                    out += ' ';
                }
                out += sk_token_kind_name(lex->tok_kind);
                if (lex->tok_kind >= SK_TOKEN_NAME && lex->tok_kind <= SK_TOKEN_BYTES) {
                    out += ':';
                    out.append(lex->vstr.buf, lex->vstr.len);
                }
                if (lex->tok_kind == SK_TOKEN_END) {
                    break;
                }
                sk_lexer_to_next(lex);
            }
            sk_lexer_free(lex);
            nlr_pop();
        } else {
            out += "!" + exc_text((sk_obj_t)nlr.ret_val);
        }
        return out;
    }

    // "" when src parses, else the exception; the tree is not printed.
    std::string outcome(const std::string &src, sk_parse_input_kind_t kind = SK_PARSE_FILE_INPUT) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            sk_parse_tree_t t = sk_parse(lexer(src), kind);
            sk_parse_tree_clear(&t);
            nlr_pop();
            return "";
        }
        return "!" + exc_text((sk_obj_t)nlr.ret_val);
    }

    // The simplified tree in the debug printer's form, or the exception.
    std::string tree(const std::string &src, sk_parse_input_kind_t kind = SK_PARSE_FILE_INPUT,
                     unsigned flags = 0) {
        std::string out;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            sk_parse_tree_t t = sk_parse(lexer(src), kind);
            sk_print_t print = {&out, print_to_string};
            sk_parse_node_print(&print, t.root, flags);
            sk_parse_tree_clear(&t);
            nlr_pop();
        } else {
            out = "!" + exc_text((sk_obj_t)nlr.ret_val);
        }
        return out;
    }
};

}  // namespace parse_test
