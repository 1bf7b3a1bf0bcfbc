// Opcode constants and the per-byte opcode table, all built from py/opcodes.def.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Operand formats (see py/opcodes.def).
enum sk_bc_format_t : uint8_t {
    SK_BC_FMT_NONE,
    SK_BC_FMT_Q,
    SK_BC_FMT_U,
    SK_BC_FMT_S,
    SK_BC_FMT_C,
    SK_BC_FMT_K,
    SK_BC_FMT_CB,
    SK_BC_FMT_JS,
    SK_BC_FMT_JU,
    SK_BC_FMT_JSB,
    SK_BC_FMT_INVALID,  // byte values that are not opcodes
};

// Stack effect that depends on the operand.
#define SK_BC_STACK_VAR (127)

// Opcode byte values: BC_<NAME>; for ranges BC_<NAME> is the first byte.
// Plain constants (not an enum) so that BC_X_BASE + op mixes with any operand enum.
#define SK_BC_OP(name, byte, fmt, stack) inline constexpr uint8_t BC_##name = (byte);
#define SK_BC_OP_RANGE(name, first, count, fmt, stack) inline constexpr uint8_t BC_##name = (first);
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE

// Sizes of the ranges: BC_<NAME>_NUM.
#define SK_BC_OP(name, byte, fmt, stack)
#define SK_BC_OP_RANGE(name, first, count, fmt, stack) inline constexpr unsigned BC_##name##_NUM = (count);
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE

// One-byte small integers: byte = BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS + v.
#define BC_PUSH_SMALL_INT_EXCESS (16)
#define BC_PUSH_SMALL_INT_MIN (-16)
#define BC_PUSH_SMALL_INT_MAX (47)
#define BC_LOAD_LOCAL_FAST_MAX (15)

// Dense opcode ids (one per list entry; ranges have one id), for tables that
// are indexed by opcode kind rather than by byte, such as a dispatch table.
enum class sk_bc_op_id : uint8_t {
#define SK_BC_OP(name, byte, fmt, stack) name,
#define SK_BC_OP_RANGE(name, first, count, fmt, stack) name,
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE
    INVALID,
};
#define SK_BC_NUM_OP_IDS ((size_t)sk_bc_op_id::INVALID)

struct sk_bc_opcode_info_t {
    sk_bc_format_t format;
    int8_t stack;  // SK_BC_STACK_VAR: computed from the operand
    sk_bc_op_id id;
};

namespace sk_bc_detail {
constexpr std::array<sk_bc_opcode_info_t, 256> make_opcode_table() {
    std::array<sk_bc_opcode_info_t, 256> t{};
    for (auto &e : t) {
        e = {SK_BC_FMT_INVALID, 0, sk_bc_op_id::INVALID};
    }
#define SK_BC_OP(name, byte, fmt, stack) t[(byte)] = {SK_BC_FMT_##fmt, (int8_t)(stack), sk_bc_op_id::name};
#define SK_BC_OP_RANGE(name, first, count, fmt, stack) \
    for (int i = 0; i < (count); ++i) { \
        t[(first) + i] = {SK_BC_FMT_##fmt, (int8_t)(stack), sk_bc_op_id::name}; \
    }
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE
    return t;
}
}  // namespace sk_bc_detail

// Operand format, stack effect and dense id of every byte value.
inline constexpr std::array<sk_bc_opcode_info_t, 256> sk_bc_opcode_table = sk_bc_detail::make_opcode_table();

static_assert(BC_PUSH_FALSE == 0x50 && BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS == 0x80);
static_assert((unsigned)BC_BINARY_OP_BASE + BC_BINARY_OP_BASE_NUM == 0xFA);
static_assert(sk_bc_opcode_table[0x41].format == SK_BC_FMT_INVALID);

static inline bool sk_bc_is_jump_format(sk_bc_format_t f) {
    return f == SK_BC_FMT_JS || f == SK_BC_FMT_JU || f == SK_BC_FMT_JSB;
}
static inline bool sk_bc_jump_is_signed(sk_bc_format_t f) { return f == SK_BC_FMT_JS || f == SK_BC_FMT_JSB; }
