// Bytecode format helpers shared by the emitter, the interpreter, tracebacks,
// the disassembler and the compiled-module loader.
#include "py/bc.h"

// ---------------------------------------------------------------- variable-length numbers

size_t sk_encode_uint_len(sk_uint_t value) {
    size_t n = 1;
    // Testing after the shift means zero still counts as one byte: 127 gives 1, 128 gives 2.
    while (value >>= 7) {
        ++n;
    }
    return n;
}

// Groups are produced lowest first but stored highest first, so they are built backwards in a
// scratch buffer and then copied. For example, 300 leaves 0x2C as the last byte and 2 above it,
// giving 0x82 0x2C.
size_t sk_encode_uint_buf(uint8_t *buf, sk_uint_t value) {
    uint8_t tmp[SK_ENCODE_UINT_MAX_BYTES];
    uint8_t *p = tmp + sizeof(tmp);
    // Least significant group last, without a continuation bit.
    *--p = value & 0x7F;
    value >>= 7;
    while (value != 0) {
        *--p = 0x80 | (value & 0x7F);
        value >>= 7;
    }
    size_t n = tmp + sizeof(tmp) - p;
    memcpy(buf, p, n);
    return n;
}

size_t sk_encode_sint_buf(uint8_t *buf, sk_int_t value) {
    uint8_t tmp[SK_ENCODE_UINT_MAX_BYTES + 1];
    uint8_t *p = tmp + sizeof(tmp);
    // Emit groups from the least significant end until only sign bits remain.
    *--p = value & 0x7F;
    // Negative values settle at -1 rather than 0, which is why the loop stops on either.
    value >>= 7;  // arithmetic shift keeps the sign
    while (value != 0 && value != -1) {
        *--p = 0x80 | (value & 0x7F);
        value >>= 7;
    }
    // The decoder takes the sign from bit 6 of the first group: add a group if it disagrees.
    bool top_says_negative = (*p & 0x40) != 0;
    // 64 would be the single byte 0x40, which decodes as -64, so it becomes 0x80 0x40. Likewise
    // -65 ends as 0x3F and needs 0xFF in front.
    if (value == -1 && !top_says_negative) {
        *--p = 0x80 | 0x7F;
    } else if (value == 0 && top_says_negative) {
        *--p = 0x80;
    }
    size_t n = tmp + sizeof(tmp) - p;
    memcpy(buf, p, n);
    return n;
}

size_t sk_encode_sint_len(sk_int_t value) {
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES + 1];
    return sk_encode_sint_buf(buf, value);
}

// Encoding into a local buffer first gives the exact length, so the allocator is called once with
// the final size.
void sk_encode_uint(void *env, sk_encode_uint_allocator_t allocator, sk_uint_t value) {
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
    size_t n = sk_encode_uint_buf(buf, value);
    uint8_t *dest = allocator(env, n);
    memcpy(dest, buf, n);
}

// ---------------------------------------------------------------- preludes

size_t sk_bc_prelude_sig_encode(uint8_t *buf, const sk_bc_prelude_sig_t *sig) {
    // The guard keeps a zero n_state from wrapping round to a huge S.
    size_t S = sig->n_state > 0 ? sig->n_state - 1 : 0;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags & SK_SCOPE_FLAG_ALL_SIG;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    size_t n = 0;
    // F, K and D have no room in the first byte, so a non-zero value in one of them forces a
    // second byte.
    uint8_t z = (uint8_t)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each byte is held in z until the remaining bits are known, because only then can its
    // continuation bit be decided. With n_state 20 and all else zero, S is 19: the first byte
    // holds 3 and the second holds 1, giving 0x98 0x10.
    while (S | E | F | A | K | D) {
        buf[n++] = z | 0x80;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    buf[n++] = z;
    return n;
}

size_t sk_bc_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    // The body runs at least once, so two zeros still produce a byte. For n_info 70 and n_cell 1
    // the result is 0x8D 0x02.
    do {
        uint8_t z = (uint8_t)(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        buf[n++] = z;
    } while (n_info | n_cell);
    return n;
}

const uint8_t *sk_bc_prelude_sig_decode_tail(const uint8_t *p, unsigned first, sk_bc_prelude_sig_t *sig) {
    // Takes the partial fields already in sig and ORs higher bits into them. The +1 bias on
    // n_state must come off first, or the new bits would merge with the wrong number.
    size_t S = sig->n_state - 1, E = sig->n_exc_stack, A = sig->n_pos_args, K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    unsigned F = sig->scope_flags;
    uint8_t z;
    unsigned n = first;
    do {
        z = *p++;
        F |= (unsigned)sk_bc_bits_at((z >> 6) & 1, n);
        S |= sk_bc_bits_at((z >> 4) & 3, 4 + 2 * n);
        K |= sk_bc_bits_at((z >> 3) & 1, n);
        A |= sk_bc_bits_at((z >> 2) & 1, 2 + n);
        E |= sk_bc_bits_at((z >> 1) & 1, 1 + n);
        D |= sk_bc_bits_at(z & 1, n);
        ++n;
    } while (z & 0x80);
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return p;
}

// The bytes of a size prelude after the first (which gave bits 0..5 and bit 0).
const uint8_t *sk_bc_prelude_size_decode_tail(const uint8_t *p, sk_bc_prelude_size_t *sz) {
    size_t I = sz->n_info, C = sz->n_cell;
    uint8_t z;
    // Byte 0 is already in sz, so this starts with n_info bits 6..11 and n_cell bit 1.
    unsigned n = 1;
    do {
        z = *p++;
        I |= sk_bc_bits_at((z >> 1) & 0x3F, 6 * n);
        C |= sk_bc_bits_at(z & 1, n);
        ++n;
    } while (z & 0x80);
    sz->n_info = I;
    sz->n_cell = C;
    return p;
}

void sk_bytecode_prelude_decode(const uint8_t *fun_data, sk_bytecode_prelude_t *out) {
    const uint8_t *ip = fun_data;
    sk_bc_prelude_sig_decode(&ip, &out->sig);
    sk_bc_prelude_size_t sz;
    sk_bc_prelude_size_decode(&ip, &sz);
    out->n_info = sz.n_info;
    out->n_cell = sz.n_cell;
    // n_info counts from here, after both preludes.
    out->code_info = ip;
    const uint8_t *p = ip;
    out->name_index = sk_decode_uint(&p);
    out->arg_names = p;
    // The indices vary in width, so the line table can only be found by stepping over each one.
    for (size_t i = 0; i < out->sig.n_pos_args + out->sig.n_kwonly_args; ++i) {
        p = sk_decode_uint_skip(p);
    }
    out->line_info = p;
    // Measured from ip, the start of the code info, not from p, which has moved past the names.
    out->line_info_top = ip + sz.n_info;
    out->opcodes = out->line_info_top + sz.n_cell;
}

// ---------------------------------------------------------------- line numbers

size_t sk_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        sk_bc_line_entry_decode(&line_info, &b, &l);
        // An entry's lines apply only once all its bytes are passed, so an offset equal to b
        // already belongs to the next line. Entries with zero bytes never stop the loop and just
        // add lines.
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

// A large step takes repeated calls. For 20 bytes and 10 lines, the first call writes 0x74 (20
// bytes, 3 lines) and leaves 0 and 7, which the second writes as 0x80 0x07.
size_t sk_bc_line_entry_encode(uint8_t *out, size_t *bytes, size_t *lines) {
    size_t b = *bytes;
    size_t l = *lines;
    if (l < 7 || b > 15) {
        // One byte: up to 31 bytes; lines only ride along when all bytes fit.
        size_t bw = b < 31 ? b : 31;
        size_t lw = b < 32 ? (l < 3 ? l : 3) : 0;
        out[0] = (uint8_t)(bw | (lw << 5));
        *bytes = b - bw;
        *lines = l - lw;
        return 1;
    }
    // Here b is at most 15, so it fits the low four bits beside line bits 8..10.
    size_t lw = l < 2047 ? l : 2047;
    out[0] = (uint8_t)(0x80 | ((lw >> 4) & 0x70) | b);
    out[1] = (uint8_t)(lw & 0xFF);
    *bytes = 0;
    *lines = l - lw;
    return 2;
}

// ---------------------------------------------------------------- instruction lengths

size_t sk_bc_opcode_length(const uint8_t *ip) {
    const uint8_t *p = ip + 1;
    switch (sk_bc_opcode_table[*ip].format) {
        case SK_BC_FMT_Q:
        case SK_BC_FMT_U:
        case SK_BC_FMT_S:
        case SK_BC_FMT_C:
        case SK_BC_FMT_K:
            p = sk_decode_uint_skip(p);
            break;
        case SK_BC_FMT_CB:
            p = sk_decode_uint_skip(p) + 1;
            break;
        case SK_BC_FMT_JS:
        case SK_BC_FMT_JU:
            // Bit 7 of the first operand byte selects the two-byte jump form.
            p += (*p & 0x80) ? 2 : 1;
            break;
        case SK_BC_FMT_JSB:
            // One more byte follows the jump operand in this format.
            p += (*p & 0x80) ? 3 : 2;
            break;
        case SK_BC_FMT_NONE:
        case SK_BC_FMT_INVALID:
            // No operand is read, so a scan over an unknown byte still advances by one.
            break;
    }
    return p - ip;
}
