// Input continuation and name completion for the friendly REPL. Completion runs object
// code (properties, __getattr__) while it looks names up; nothing such code raises may
// leave it, since it runs under the line editor in the middle of a key press.
#include "py/repl.h"

#include <cstring>

#include "py/builtin.h"
#include "py/runtime.h"

// ---------------------------------------------------------------- continuation
bool str_startswith_word(const char *text, const char *word) {
    size_t n = strlen(word);
    if (strncmp(text, word, n) != 0) {
        return false;
    }
    unsigned char next = (unsigned char)text[n];
    return !(unichar_isalnum(next) || next == '_');
}

bool sk_repl_continue_with_input(const char *input) {
    if (input[0] == 0) {
        return false;
    }
    static const char *const compound_keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    bool compound = input[0] == '@';
    for (const char *kw : compound_keywords) {
        compound = compound || str_startswith_word(input, kw);
    }

    enum class quote_t { none, single, dbl, triple_single, triple_dbl };
    quote_t in_quote = quote_t::none;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    const char *i = input;
    for (; *i; ++i) {
        char c = *i;
        if (c == '\'' || c == '"') {
            quote_t one = c == '\'' ? quote_t::single : quote_t::dbl;
            quote_t three = c == '\'' ? quote_t::triple_single : quote_t::triple_dbl;
            if ((in_quote == quote_t::none || in_quote == three) && i[1] == c && i[2] == c) {
                i += 2;
                in_quote = in_quote == three ? quote_t::none : three;
            } else if (in_quote == quote_t::none || in_quote == one) {
                in_quote = in_quote == one ? quote_t::none : one;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != quote_t::none) {
                ++i;
            }
        } else if (in_quote == quote_t::none) {
            switch (c) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (in_quote == quote_t::triple_single || in_quote == quote_t::triple_dbl) {
        return true;
    }
    if ((n_paren > 0 || n_brack > 0 || n_brace > 0) && in_quote == quote_t::none) {
        return true;
    }
    char last = i[-1];
    return last == '\\' || (compound && last != '\n');
}

// ---------------------------------------------------------------- completion
namespace {

// Set when Ctrl-C stopped a lookup: completion then gives up. (A property or
// __getattr__ that never returns would otherwise hang the prompt, since no program is
// running that Ctrl-C could stop.)
bool completion_interrupted;

// The attribute `name` of obj, or SK_NO_OBJ; whatever the lookup raises stays here.
sk_obj_t lookup_quietly(sk_obj_t obj, qstr name) {
    if (completion_interrupted) {
        return SK_NO_OBJ;
    }
    sk_obj_t saved_action = SK_STATE_THREAD(warnings_action);
    SK_STATE_THREAD(warnings_action) = SK_OBJ_NEW_SMALL_INT(WARNINGS_IGNORE);
    sk_obj_t dest[2] = {SK_NO_OBJ, SK_NO_OBJ};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_load_method_maybe(obj, name, dest);
        nlr_pop();
    } else {
        sk_obj_t exc = SK_OBJ_FROM_PTR(nlr.ret_val);
        if (sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(sk_obj_get_type(exc)), SK_OBJ_FROM_PTR(&sk_type_KeyboardInterrupt))) {
            completion_interrupted = true;
        }
        dest[0] = SK_NO_OBJ;
    }
    SK_STATE_THREAD(warnings_action) = saved_action;
    return dest[0];
}

inline bool is_word_byte(char c) {
    return unichar_isalnum((unsigned char)c) || c == '_' || c == '.';
}

size_t qstr_count(void) {
    const qstr_pool_t *pool = SK_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// A name is offered when it starts with the prefix, exists, and (for an empty prefix) is
// not private.
bool is_candidate(sk_obj_t obj, qstr q, const char *prefix, size_t prefix_len) {
    size_t len;
    const char *name = (const char *)qstr_data(q, &len);
    if (len < prefix_len || memcmp(name, prefix, prefix_len) != 0) {
        return false;
    }
    if (prefix_len == 0 && name[0] == '_') {
        return false;
    }
    return test_qstr(obj, q);
}

constexpr size_t WORD_SLOT_LEN = 16;
constexpr size_t MAX_LINE_LEN = 64;

void print_candidates(const sk_print_t *print, sk_obj_t obj, qstr first, qstr last, const char *prefix,
                      size_t prefix_len) {
    sk_print_str(print, "\n");
    size_t line_len = 0;
    bool first_on_line = true;
    for (qstr q = first; q <= last; ++q) {
        if (!is_candidate(obj, q, prefix, prefix_len)) {
            continue;
        }
        size_t d = qstr_len(q);
        if (!first_on_line) {
            size_t gap = ((line_len + WORD_SLOT_LEN) & ~(WORD_SLOT_LEN - 1)) - line_len;
            if (gap < 2) {
                gap += WORD_SLOT_LEN;
            }
            if (line_len + gap + d > MAX_LINE_LEN) {
                sk_print_str(print, "\n");
                line_len = 0;
            } else {
                for (size_t i = 0; i < gap; ++i) {
                    sk_print_str(print, " ");
                }
                line_len += gap;
            }
        }
        sk_print_strn(print, qstr_str(q), d, 0, ' ', 0);
        line_len += d;
        first_on_line = false;
    }
    sk_print_str(print, "\n");
}

int autocomplete(const char *str, size_t len, const sk_print_t *print, const char **compl_str) {
    // The word before the end: letters, digits, "_" and dots.
    const char *top = str + len;
    const char *org_str = top;
    while (org_str > str && is_word_byte(org_str[-1])) {
        --org_str;
    }
    size_t word_len = (size_t)(top - org_str);

    // Follow the dotted parts before the last one, starting at __main__.
    sk_obj_t obj = SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module___main__));
    const char *s = org_str;
    for (;;) {
        const char *dot = static_cast<const char *>(memchr(s, '.', (size_t)(top - s)));
        if (!dot) {
            break;
        }
        qstr q = qstr_find_strn(s, (size_t)(dot - s));
        if (q == SK_QSTR_NULL) {
            return 0;  // never interned: nothing can be called that
        }
        obj = lookup_quietly(obj, q);
        if (obj == SK_NO_OBJ) {
            return 0;
        }
        s = dot + 1;
    }
    const char *prefix = s;
    size_t prefix_len = (size_t)(top - s);

    // After "import " complete module names.
    if (len > 6 && strncmp(str, "import ", 7) == 0) {
        obj = SK_NO_OBJ;
    }

    qstr q_first = 0, q_last = 0;
    const char *match_str = nullptr;
    size_t match_len = 0;
    size_t n_qstr = qstr_count();
    for (qstr q = 2; q < n_qstr; ++q) {
        if (!is_candidate(obj, q, prefix, prefix_len)) {
            continue;
        }
        size_t d;
        const char *name = (const char *)qstr_data(q, &d);
        if (match_str == nullptr) {
            match_str = name;
            match_len = d;
            q_first = q;
        } else {
            // The common prefix of all candidates so far.
            size_t j = prefix_len;
            while (j < match_len && j < d && match_str[j] == name[j]) {
                ++j;
            }
            match_len = j;
        }
        q_last = q;
    }

    if (q_first == 0) {
        // Nothing exists: the first word of a line may be the start of "import".
        static const char import_str[] = "import ";
        if (org_str == str && word_len >= 1 && word_len <= 6 && strncmp(str, import_str, word_len) == 0) {
            *compl_str = import_str + word_len;
            return (int)(sizeof(import_str) - 1 - word_len);
        }
        return 0;
    }
    if (q_first == q_last || match_len > prefix_len) {
        *compl_str = match_str + prefix_len;
        return (int)(match_len - prefix_len);
    }
    print_candidates(print, obj, q_first, q_last, prefix, prefix_len);
    return -1;
}

}  // namespace

bool test_qstr(sk_obj_t obj, qstr name) {
    if (obj != SK_NO_OBJ) {
        return lookup_quietly(obj, name) != SK_NO_OBJ;
    }
    sk_obj_t key = SK_OBJ_NEW_QSTR(name);
    return sk_map_lookup(const_cast<sk_map_t *>(&sk_builtin_module_map), key, SK_MAP_LOOKUP) != nullptr ||
           sk_map_lookup(const_cast<sk_map_t *>(&sk_builtin_extensible_module_map), key, SK_MAP_LOOKUP) != nullptr;
}

int sk_repl_autocomplete(const char *str, size_t len, const sk_print_t *print, const char **compl_str) {
    // Lookups run program code: Ctrl-C may stop it, and then nothing is completed.
    completion_interrupted = false;
    sk_hal_set_interrupt_char(0x03);
    // A last guard: the lookups are protected one by one, but a name being interned or a
    // candidate list being printed may still run out of memory.
    int result = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result = autocomplete(str, len, print, compl_str);
        nlr_pop();
    }
    sk_hal_set_interrupt_char(-1);
    // A Ctrl-C that came after the last lookup is dropped with the rest (anything else
    // pending, such as a reload, stays).
    if (SK_STATE_THREAD(sk_pending_exception) == SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception))) {
        sk_handle_pending(false);
    }
    return completion_interrupted ? 0 : result;
}
