// The bytecode format: variable-length numbers, the two preludes, the
// line-number table, jump operands and the interpreter's frame record.
//
// Layout of the function data of one compiled scope (one contiguous byte array):
//
//   signature prelude   n_state-1, exception depth, scope flags, arg counts (variable length)
//   size prelude        n_info and n_cell (variable length)
//   code info           n_info bytes: simple name (vuint qstr index), one vuint qstr index
//                       per positional and keyword-only parameter, the line-number table
//   cell list           n_cell bytes: local numbers to wrap in a cell on entry
//   instructions        the opcode stream (py/opcodes.def)
//
// Signature prelude bits. First byte: 7 more, 6..3 S bits 0..3, 2 E bit 0, 1..0 A bits 0..1.
// Following byte n: 7 more, 6 F bit n, 5..4 S bits 4+2n..5+2n, 3 K bit n, 2 A bit 2+n,
// 1 E bit 1+n, 0 D bit n. S = n_state - 1, E = exception-stack entries, F = scope flags,
// A = positional parameters, K = keyword-only parameters, D = positional defaults.
//
// Size prelude bits, byte n: 7 more, 6..1 n_info bits 6n..6n+5, 0 n_cell bit n.
//
// Line-number table: (bytes, lines) steps from (offset 0, line 1), offsets counted from
// the first instruction. One-byte entry (bit 7 clear): bits 4..0 bytes, 6..5 lines.
// Two-byte entry: first byte 1lll bbbb (lines bits 8..10, bytes 0..15), second byte lines 0..7.
#pragma once

#include "py/bc0.h"
#include "py/runtime.h"

// Scope flags recorded in the signature prelude (the F bits).
enum : uint8_t {
    SK_SCOPE_FLAG_GENERATOR = 0x01,
    SK_SCOPE_FLAG_VARKEYWORDS = 0x02,
    SK_SCOPE_FLAG_VARARGS = 0x04,
    SK_SCOPE_FLAG_DEFKWARGS = 0x08,
    SK_SCOPE_FLAG_ASYNC = 0x10,
};
#define SK_SCOPE_FLAG_ALL_SIG (0x1F)

// ---------------------------------------------------------------- variable-length numbers
// Unsigned: 7-bit groups, most significant first, bit 7 set on all but the last byte.
// Signed (BC_PUSH_INT only): the same groups, sign-extended from bit 6 of the first group.
#define SK_ENCODE_UINT_MAX_BYTES (5)

typedef uint8_t *(*sk_encode_uint_allocator_t)(void *env, size_t n);
// Writes value through allocator(env, n), which returns where to put n bytes.
void sk_encode_uint(void *env, sk_encode_uint_allocator_t allocator, sk_uint_t value);
// Buffer forms: write at most SK_ENCODE_UINT_MAX_BYTES bytes, return the count.
size_t sk_encode_uint_buf(uint8_t *buf, sk_uint_t value);
size_t sk_encode_sint_buf(uint8_t *buf, sk_int_t value);
size_t sk_encode_uint_len(sk_uint_t value);
size_t sk_encode_sint_len(sk_int_t value);

static inline sk_uint_t sk_decode_uint(const uint8_t **ptr) {
    sk_uint_t v = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    return v;
}
static inline sk_uint_t sk_decode_uint_value(const uint8_t *ptr) { return sk_decode_uint(&ptr); }
static inline const uint8_t *sk_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}
static inline sk_int_t sk_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    sk_uint_t v = (*p & 0x40) ? (sk_uint_t)-1 : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return (sk_int_t)v;
}

// ---------------------------------------------------------------- preludes
struct sk_bc_prelude_sig_t {
    size_t n_state;  // S + 1: locals plus the deepest value stack, at least 1
    size_t n_exc_stack;
    unsigned scope_flags;
    size_t n_pos_args;  // includes closed-over cells passed as leading arguments
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};
struct sk_bc_prelude_size_t {
    size_t n_info;
    size_t n_cell;
};

// Longest possible encodings for 32-bit values.
#define SK_BC_PRELUDE_SIG_MAX_BYTES (34)
#define SK_BC_PRELUDE_SIZE_MAX_BYTES (33)

// Encoders write into buf and return the number of bytes. n_state 0 is stored as 1.
size_t sk_bc_prelude_sig_encode(uint8_t *buf, const sk_bc_prelude_sig_t *sig);
size_t sk_bc_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell);

// One field's bits placed at a shift. The fields are spread over the bytes at different
// rates, so the last bytes of a long prelude (a function with many cells) carry only zero bits
// of the slower fields at shifts past the word: those contribute nothing.
static inline size_t sk_bc_bits_at(size_t bits, unsigned shift) {
    return shift < sizeof(size_t) * 8 ? bits << shift : 0;
}

// Decoders advance *ip past the prelude. Almost every prelude is one or two bytes
// (a signature past two bytes needs a big frame, many parameters or many defaults), so
// those are decoded inline and the rest of a longer one by the general loop.
// Adds the fields of signature bytes n = first.. (each byte past the first two) at p.
const uint8_t *sk_bc_prelude_sig_decode_tail(const uint8_t *p, unsigned first, sk_bc_prelude_sig_t *sig);
const uint8_t *sk_bc_prelude_size_decode_tail(const uint8_t *p, sk_bc_prelude_size_t *sz);

static inline void sk_bc_prelude_sig_decode(const uint8_t **ip, sk_bc_prelude_sig_t *sig) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    size_t S = (z >> 3) & 0xF;
    size_t E = (z >> 2) & 1;
    unsigned F = 0;
    size_t A = z & 3;
    size_t K = 0, D = 0;
    bool more = false;
    if (z & 0x80) {
        // following byte 0
        z = *p++;
        F = (z >> 6) & 1;
        S |= (size_t)((z >> 4) & 3) << 4;
        K = (z >> 3) & 1;
        A |= (size_t)((z >> 2) & 1) << 2;
        E |= (size_t)((z >> 1) & 1) << 1;
        D = z & 1;
        more = (z & 0x80) != 0;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    if (SK_UNLIKELY(more)) {
        p = sk_bc_prelude_sig_decode_tail(p, 1, sig);
    }
    *ip = p;
}
static inline void sk_bc_prelude_size_decode(const uint8_t **ip, sk_bc_prelude_size_t *sz) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    sz->n_info = (z >> 1) & 0x3F;
    sz->n_cell = z & 1;
    if (SK_UNLIKELY(z & 0x80)) {
        p = sk_bc_prelude_size_decode_tail(p, sz);
    }
    *ip = p;
}
// Just the scope flags (the F bits), as the compiled-module loader needs them.
static inline unsigned sk_bc_prelude_sig_scope_flags(const uint8_t *fun_data) {
    sk_bc_prelude_sig_t sig;
    sk_bc_prelude_sig_decode(&fun_data, &sig);
    return sig.scope_flags;
}

// Everything the preludes and the code info say about a function.
struct sk_bytecode_prelude_t {
    sk_bc_prelude_sig_t sig;
    size_t n_info;
    size_t n_cell;
    size_t name_index;          // qstr-table index of the simple name
    const uint8_t *code_info;   // the simple name
    const uint8_t *arg_names;   // n_pos_args + n_kwonly_args vuint qstr indices
    const uint8_t *line_info;   // the line-number table
    const uint8_t *line_info_top;  // end of the line table = start of the cell list
    const uint8_t *opcodes;     // first instruction
};
void sk_bytecode_prelude_decode(const uint8_t *fun_data, sk_bytecode_prelude_t *out);

// ---------------------------------------------------------------- line numbers
// The source line of the instruction at bc_offset (bytes from the first instruction).
size_t sk_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);
// Encodes one entry of a step of *bytes bytes and *lines lines into out (2 bytes room),
// subtracts what it covered and returns the entry length. Call while either is non-zero.
size_t sk_bc_line_entry_encode(uint8_t *out, size_t *bytes, size_t *lines);
// Decodes one entry at *p.
static inline void sk_bc_line_entry_decode(const uint8_t **p, size_t *bytes, size_t *lines) {
    const uint8_t *q = *p;
    uint8_t c = *q++;
    if ((c & 0x80) == 0) {
        *bytes = c & 0x1F;
        *lines = (c >> 5) & 3;
    } else {
        *bytes = c & 0xF;
        *lines = ((size_t)(c & 0x70) << 4) | *q++;
    }
    *p = q;
}

// ---------------------------------------------------------------- jump operands
// Short form: one byte v < 0x80, signed offset v - 64 or unsigned v.
// Long form: 0x80 | (v & 0x7F), v >> 7; signed offset v - 0x4000 or unsigned v.
#define SK_BC_JUMP_SHORT_SIGNED_BIAS (64)
#define SK_BC_JUMP_LONG_SIGNED_BIAS (0x4000)
#define SK_BC_JUMP_LONG_MAX (0x7FFF)

static inline sk_int_t sk_bc_decode_jump(const uint8_t **ip, bool is_signed) {
    const uint8_t *p = *ip;
    sk_int_t v = *p++;
    if (v & 0x80) {
        v = (v & 0x7F) | ((sk_int_t)*p++ << 7);
        if (is_signed) {
            v -= SK_BC_JUMP_LONG_SIGNED_BIAS;
        }
    } else if (is_signed) {
        v -= SK_BC_JUMP_SHORT_SIGNED_BIAS;
    }
    *ip = p;
    return v;
}

// Total length in bytes of the instruction at ip (opcode and operands); 1 for
// byte values that are not opcodes.
size_t sk_bc_opcode_length(const uint8_t *ip);

// ---------------------------------------------------------------- disassembler
struct sk_raw_code_t;
struct sk_module_constants_t;
// Prints a raw code (preludes, argument names, cells, line table, instructions)
// and then its children; cm may be null (indices are printed instead of names).
void sk_bytecode_dump(const sk_print_t *print, const sk_raw_code_t *rc, const sk_module_constants_t *cm);
// Prints the instruction at ip (offsets relative to code_start); returns the next one.
const uint8_t *sk_bytecode_print_instruction(const sk_print_t *print, const uint8_t *ip, const uint8_t *code_start,
                                             const sk_module_constants_t *cm);

// ---------------------------------------------------------------- the frame (interpreter)
// Exception-stack entry. val_sp has bit 1 set for finally/with handlers.
struct sk_exc_stack_t {
    const uint8_t *handler;
    sk_obj_t *val_sp;
    sk_obj_base_t *prev_exc;
};
#define SK_TAGPTR_PTR(x) ((void *)((uintptr_t)(x) & ~((uintptr_t)3)))
#define SK_TAGPTR_TAG0(x) ((uintptr_t)(x) & 1)
#define SK_TAGPTR_TAG1(x) (((uintptr_t)(x) & 2) >> 1)
#define SK_TAGPTR_MAKE(ptr, tag) ((void *)((uintptr_t)(ptr) | (tag)))

struct sk_obj_fun_bc_t;
// One activation of a bytecode function. Local n lives at state[n_state - 1 - n];
// the value stack grows upwards from state[0]; the exception stack follows state.
struct sk_code_state_t {
    sk_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    sk_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    sk_obj_dict_t *old_globals;
    sk_obj_t state[];
};

sk_vm_return_kind_t sk_execute_bytecode(sk_code_state_t *code_state, sk_obj_t inject_exc);
// The rest of sk_load_global once the name is known to be absent from the globals: the
// builtins (an override dict first, if set), else NameError.
sk_obj_t sk_load_builtin(qstr qst);
void sk_setup_code_state(sk_code_state_t *code_state, size_t n_args, size_t n_kw, const sk_obj_t *args);
