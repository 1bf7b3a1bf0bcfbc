// Small shared helpers: allocation macros, growable byte buffers, UTF-8.
#pragma once

#include <cstring>
#include "py/skconfig.h"

// ---------------------------------------------------------------- allocation
// All of these allocate on the collected heap (py/gc.h). The raising forms
// never return null for a non-zero size.
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);        // contents are not scanned
void *m_malloc_maybe_without_collect(size_t num_bytes);  // contents are not scanned
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
SK_NORETURN void m_malloc_fail(size_t num_bytes);

// Each flag is a separate bit, so a caller can OR several into the flags argument of
// m_malloc_helper; 2 | 4 asks for a raising allocation whose contents are scanned.
enum : unsigned {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,      // contents are scanned for pointers
    M_MALLOC_WITH_FINALISER = 8,
};

// No constructor runs: the macro casts raw bytes to the type. The caller keeps sizeof(type) * num
// within size_t, since the product is passed on as computed.
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
// Sizes a struct that ends in a variable array. Counting starts at the offset of var_field, not at
// sizeof the struct, so trailing padding is not added: a field at offset 8 with three 4-byte
// elements asks for 8 + 12 = 20 bytes.
#define m_new_obj_var(obj_type, var_field, var_type, var_num) \
    ((obj_type *)m_malloc(offsetof(obj_type, var_field) + sizeof(var_type) * (var_num)))
// old_num is accepted but not used in the expansion; the new size comes from new_num alone.
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
// The type and count are dropped by the expansion, so a wrong count here has no effect on what is
// freed.
#define m_del(type, ptr, num) m_free(ptr)
#define m_del_obj(type, ptr) m_free(ptr)

// ---------------------------------------------------------------- growable buffers
struct vstr_t {
    size_t alloc;
    // Bytes in use, as opposed to alloc, the room in buf. Content ends at len, not at a zero byte.
    size_t len;
    char *buf;
    bool fixed_buf;
};

struct sk_print_t;

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, sk_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
// Empties the text but leaves buf and alloc alone, so the same room can be filled again.
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
// Hands out the buffer as it is now, without adding a terminator; use it together with vstr_len.
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, unichar chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---------------------------------------------------------------- UTF-8
// Text in str objects is always valid UTF-8; these helpers rely on that.
unichar utf8_get_char(const uint8_t *s);
const uint8_t *utf8_next_char(const uint8_t *s);
size_t utf8_charlen(const uint8_t *str, size_t len);
static inline bool UTF8_IS_NONASCII(uint8_t ch) { return ch & 0x80; }
// Continuation bytes have the form 10xxxxxx. For the pair C3 A9, 0xC3 & 0xC0 is 0xC0 (a lead byte)
// and 0xA9 & 0xC0 is 0x80 (a continuation).
static inline bool UTF8_IS_CONT(uint8_t ch) { return (ch & 0xC0) == 0x80; }
// True if [str, str+len) is valid UTF-8 (no overlong forms, no surrogates, <= 0x10FFFF).
bool utf8_check(const uint8_t *str, size_t len);

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
int unichar_xdigit_value(unichar c);

// Counting leading zeros etc.
static inline int sk_clz(uint32_t x) { return __builtin_clz(x); }
// The builtin has no defined result for zero, so x must have at least one bit set; 8 gives 3.
static inline int sk_ctz(uint32_t x) { return __builtin_ctz(x); }
