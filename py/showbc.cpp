// The disassembler: prints a code object's preludes, tables and instructions,
// and the `dis` development command built on it.
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/reader.h"

// Opcode names by byte, built from the instruction list. Ranges print their
// name without the _BASE suffix and their argument.
namespace {
// Expands the instruction list once, at compile time, storing each single instruction's name at
// its own byte. The braces start the table out as nulls, and bytes the list does not name stay
// null, so an entry may be printed only after such bytes have been ruled out.
constexpr std::array<const char *, 256> make_opcode_names() {
    std::array<const char *, 256> t{};
#define SK_BC_OP(name, byte, fmt, stack) t[(byte)] = #name;
// Expands to nothing, so bytes that belong to a range keep a null name; the printer works those
// out from the base byte instead.
#define SK_BC_OP_RANGE(name, first, count, fmt, stack)
#include "py/opcodes.def"
#undef SK_BC_OP
#undef SK_BC_OP_RANGE
    return t;
}
constexpr std::array<const char *, 256> opcode_names = make_opcode_names();

// Indexed by the distance of the opcode from its range base, so the order here must follow the
// numbering of the operators.
constexpr const char *unary_op_names[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};
constexpr const char *binary_op_names[] = {
    "LESS", "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL", "NOT_EQUAL", "IN", "IS", "EXCEPTION_MATCH",
    "INPLACE_OR", "INPLACE_XOR", "INPLACE_AND", "INPLACE_LSHIFT", "INPLACE_RSHIFT", "INPLACE_ADD",
    "INPLACE_SUBTRACT", "INPLACE_MULTIPLY", "INPLACE_MAT_MULTIPLY", "INPLACE_FLOOR_DIVIDE",
    "INPLACE_TRUE_DIVIDE", "INPLACE_MODULO", "INPLACE_POWER", "OR", "XOR", "AND", "LSHIFT", "RSHIFT", "ADD",
    "SUBTRACT", "MULTIPLY", "MAT_MULTIPLY", "FLOOR_DIVIDE", "TRUE_DIVIDE", "MODULO", "POWER",
};
// These catch an operator added on one side only. They compare counts, not order: two names
// swapped would still build and print wrongly.
static_assert(SK_ARRAY_SIZE(unary_op_names) == BC_UNARY_OP_BASE_NUM);
static_assert(SK_ARRAY_SIZE(binary_op_names) == BC_BINARY_OP_BASE_NUM);

// Without a module's qstr table the index cannot be turned into a name, so it is printed raw, as
// in "#7".
void print_qstr_index(const sk_print_t *print, const sk_module_constants_t *cm, size_t idx) {
    if (cm != nullptr && cm->qstr_table != nullptr) {
        sk_print_str(print, qstr_str(cm->qstr_table[idx]));
    } else {
        sk_printf(print, "#%u", (unsigned)idx);
    }
}
}  // namespace

// Prints one instruction and returns the address of the next, which is how sk_bytecode_dump walks
// the code. ip must point at an opcode byte, not into operands. Offsets are printed relative to
// code_start, and cm may be null, in which case names and constants appear as bare indexes.
const uint8_t *sk_bytecode_print_instruction(const sk_print_t *print, const uint8_t *ip, const uint8_t *code_start,
                                             const sk_module_constants_t *cm) {
    uint8_t op = *ip;
    const sk_bc_opcode_info_t &info = sk_bc_opcode_table[op];
    // The step to the next instruction comes from this length, not from how far p moves below, so
    // a format that decodes no operand still advances correctly.
    size_t len = sk_bc_opcode_length(ip);
    sk_printf(print, "  %04u:", (unsigned)(ip - code_start));
    // Pads the byte dump to five columns so the names line up: a two-byte instruction prints two
    // bytes and three blanks. Bytes after the fifth are left out and marked by "+".
    for (size_t i = 0; i < 5; ++i) {
        if (i < len) {
            sk_printf(print, " %02x", ip[i]);
        } else {
            sk_print_str(print, "   ");
        }
    }
    sk_print_str(print, len > 5 ? "+ " : "  ");

    const uint8_t *p = ip + 1;
    // The ranges are tested first because they have no entry in opcode_names. Here the value is
    // the distance from the base less the excess: the base byte prints as minus the excess, and
    // the byte at base plus excess prints as 0.
    if (op >= BC_PUSH_SMALL_INT_BASE && op < BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_BASE_NUM) {
        sk_printf(print, "PUSH_SMALL_INT %d\n", (int)op - (BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS));
        return ip + len;
    }
    if (op >= BC_LOAD_LOCAL_BASE && op < BC_LOAD_LOCAL_BASE + BC_LOAD_LOCAL_BASE_NUM) {
        sk_printf(print, "LOAD_LOCAL %u\n", (unsigned)(op - BC_LOAD_LOCAL_BASE));
        return ip + len;
    }
    if (op >= BC_STORE_LOCAL_BASE && op < BC_STORE_LOCAL_BASE + BC_STORE_LOCAL_BASE_NUM) {
        sk_printf(print, "STORE_LOCAL %u\n", (unsigned)(op - BC_STORE_LOCAL_BASE));
        return ip + len;
    }
    if (op >= BC_UNARY_OP_BASE && op < BC_UNARY_OP_BASE + BC_UNARY_OP_BASE_NUM) {
        sk_printf(print, "UNARY_OP %s\n", unary_op_names[op - BC_UNARY_OP_BASE]);
        return ip + len;
    }
    if (op >= BC_BINARY_OP_BASE && op < BC_BINARY_OP_BASE + BC_BINARY_OP_BASE_NUM) {
        sk_printf(print, "BINARY_OP %s\n", binary_op_names[op - BC_BINARY_OP_BASE]);
        return ip + len;
    }
    // Must come before the name lookup, which has null entries. Only one byte is skipped, so the
    // dump moves on and tries the next byte as an opcode.
    if (info.format == SK_BC_FMT_INVALID) {
        sk_printf(print, "INVALID 0x%02x\n", op);
        return ip + 1;
    }

    sk_print_str(print, opcode_names[op]);
    switch (info.format) {
        case SK_BC_FMT_Q: {
            sk_print_str(print, " ");
            print_qstr_index(print, cm, sk_decode_uint(&p));
            break;
        }
        case SK_BC_FMT_U: {
            sk_uint_t u = sk_decode_uint(&p);
            if (op == BC_CALL_FUNCTION || op == BC_CALL_FUNCTION_STAR || op == BC_CALL_METHOD ||
                op == BC_CALL_METHOD_STAR) {
                // Two counts share the operand, positional in the low byte and keyword in the
                // next: 0x0203 prints as n=3 nkw=2.
                sk_printf(print, " n=%u nkw=%u", (unsigned)(u & 0xFF), (unsigned)((u >> 8) & 0xFF));
            } else if (op == BC_UNPACK_EX) {
                sk_printf(print, " left=%u right=%u", (unsigned)(u & 0xFF), (unsigned)((u >> 8) & 0xFF));
            } else if (op == BC_STORE_COMP) {
                // The low two bits choose the container kind and the rest is the position: operand
                // 9 gives 9 & 3 = 1 and 9 >> 2 = 2, printed as "dict at 2". The fourth entry keeps
                // the index in range for the unassigned value 3.
                static const char *const kinds[] = {"list", "dict", "set", "?"};
                sk_printf(print, " %s at %u", kinds[u & 3], (unsigned)(u >> 2));
            } else {
                sk_printf(print, " %u", (unsigned)u);
            }
            break;
        }
        case SK_BC_FMT_S:
            sk_printf(print, " %d", (int)sk_decode_sint(&p));
            break;
        case SK_BC_FMT_C:
            sk_printf(print, " child %u", (unsigned)sk_decode_uint(&p));
            break;
        case SK_BC_FMT_K: {
            sk_uint_t k = sk_decode_uint(&p);
            sk_printf(print, " %u", (unsigned)k);
            // The index is printed in either case; the value's repr follows only when the
            // constants are at hand.
            if (cm != nullptr && cm->obj_table != nullptr) {
                sk_print_str(print, " ");
                sk_obj_print_helper(print, cm->obj_table[k], PRINT_REPR);
            }
            break;
        }
        case SK_BC_FMT_CB: {
            sk_uint_t c = sk_decode_uint(&p);
            // Decoding the child number leaves p on the byte after it, which holds the cell count.
            sk_printf(print, " child %u cells %u", (unsigned)c, (unsigned)*p);
            break;
        }
        case SK_BC_FMT_JS:
        case SK_BC_FMT_JU:
        case SK_BC_FMT_JSB: {
            // A jump is relative to the end of its offset bytes, where p stands after decoding, so
            // the sum must use the advanced p. If the offset ends at 12 and holds -5, the target
            // prints as 0007.
            sk_int_t off = sk_bc_decode_jump(&p, sk_bc_jump_is_signed(info.format));
            sk_printf(print, " -> %04d", (int)(p - code_start + off));
            if (info.format == SK_BC_FMT_JSB) {
                // One more byte follows the offset, the low seven bits a count and the top bit a
                // flag: 0x83 prints as "unwind 3 for".
                sk_printf(print, " unwind %u%s", (unsigned)(*p & 0x7F), (*p & 0x80) ? " for" : "");
            }
            break;
        }
        default:
            break;
    }
    sk_print_str(print, "\n");
    return ip + len;
}

// Prints one code object in the order its data is laid out, then calls itself for the children
// with the same constants. Null or non-bytecode code gets a one-line note, which also ends the
// recursion for such a child.
void sk_bytecode_dump(const sk_print_t *print, const sk_raw_code_t *rc, const sk_module_constants_t *cm) {
    if (rc == nullptr || rc->kind != SK_CODE_BYTECODE) {
        sk_print_str(print, "(no bytecode)\n");
        return;
    }
    const uint8_t *fun_data = rc->fun_data;
    sk_bytecode_prelude_t prelude;
    sk_bytecode_prelude_decode(fun_data, &prelude);
    const sk_bc_prelude_sig_t &sig = prelude.sig;

    sk_print_str(print, "code ");
    print_qstr_index(print, cm, prelude.name_index);
    // Entry 0 of the qstr table is printed as the place the code belongs to. Without the table it
    // would only read "#0", so it is left out.
    if (cm != nullptr && cm->qstr_table != nullptr) {
        sk_print_str(print, " in ");
        print_qstr_index(print, cm, 0);
    }
    sk_printf(print, ": n_state=%u n_exc_stack=%u flags=0x%02x args=%u+%u defaults=%u\n", (unsigned)sig.n_state,
              (unsigned)sig.n_exc_stack, sig.scope_flags, (unsigned)sig.n_pos_args, (unsigned)sig.n_kwonly_args,
              (unsigned)sig.n_def_pos_args);

    sk_print_str(print, "  prelude:");
    for (const uint8_t *p = fun_data; p < prelude.code_info; ++p) {
        sk_printf(print, " %02x", *p);
    }
    sk_printf(print, " (n_info=%u n_cell=%u)\n", (unsigned)prelude.n_info, (unsigned)prelude.n_cell);

    if (sig.n_pos_args + sig.n_kwonly_args > 0) {
        sk_print_str(print, "  args:");
        // Argument names are variable-length numbers stored back to back; each decode moves p to
        // the next one.
        const uint8_t *p = prelude.arg_names;
        for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; ++i) {
            sk_print_str(print, " ");
            print_qstr_index(print, cm, sk_decode_uint(&p));
        }
        sk_print_str(print, "\n");
    }
    if (prelude.n_cell > 0) {
        sk_print_str(print, "  cells:");
        // Cell entries are single bytes filling the gap between the line table and the first
        // opcode, so the two addresses bound the loop.
        for (const uint8_t *p = prelude.line_info_top; p < prelude.opcodes; ++p) {
            sk_printf(print, " %u", *p);
        }
        sk_print_str(print, "\n");
    }
    sk_print_str(print, "  lines:");
    {
        const uint8_t *p = prelude.line_info;
        size_t bc = 0, line = 1;
        sk_printf(print, " %u:%u", 0u, 1u);
        while (p < prelude.line_info_top) {
            size_t b, l;
            sk_bc_line_entry_decode(&p, &b, &l);
            bc += b;
            line += l;
            // An entry that adds no lines only carries the offset further, so it is summed but not
            // printed.
            if (l > 0) {
                sk_printf(print, " %u:%u", (unsigned)bc, (unsigned)line);
            }
        }
    }
    sk_print_str(print, "\n");

    // Children are numbered by the operands that make them.
    const uint8_t *ip = prelude.opcodes;
    size_t n_children = 0;
    // The length counts from the start of the prelude, so the end is measured from fun_data
    // although the walk starts at the opcodes.
    size_t code_len = rc->fun_data_len;
    const uint8_t *end = fun_data + code_len;
    while (ip < end) {
        uint8_t op = *ip;
        sk_bc_format_t f = sk_bc_opcode_table[op].format;
        if (f == SK_BC_FMT_C || f == SK_BC_FMT_CB) {
            const uint8_t *p = ip + 1;
            size_t c = sk_decode_uint(&p);
            // Keeps the highest child number plus one, whatever order the children are made in:
            // operands 2 and 0 give 3.
            if (c + 1 > n_children) {
                n_children = c + 1;
            }
        }
        ip = sk_bytecode_print_instruction(print, ip, prelude.opcodes, cm);
    }
    for (size_t i = 0; i < n_children; ++i) {
        sk_print_str(print, "\n");
        sk_bytecode_dump(print, rc->children[i], cm);
    }
}

// ---------------------------------------------------------------- the dis command
#if TW_HOST_BUILD
#include "py/persistentcode.h"

#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"

// Adapts the console output to the print interface; the data pointer is not needed.
static void dis_print_strn(void *data, const char *str, size_t len) { sk_hal_stdout_tx_strn(str, len); }

// `tarnwick dis FILE.py`: compiles a file of the host in a fresh interpreter
// and prints its code; a compile error is printed as a traceback.
int tarnwick_dis_file(const char *path) {
    // The port, its heap and the serial console are brought up before the interpreter, and the
    // interpreter before anything is compiled.
    port_init();
    port_heap_init();
    serial_early_init();
    serial_init();
    start_sk(SAFE_MODE_NONE);
    int rc = 0;
    const sk_print_t print = {nullptr, dis_print_strn};
    nlr_buf_t nlr;
    // Zero means the guarded code is about to run. An exception raised in it comes back here with
    // a nonzero result and takes the else branch, with the exception in nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        sk_compiled_module_t cm;
        sk_compile_host_file(path, qstr_from_str(path), &cm);
        sk_bytecode_dump(&print, cm.rc, &cm.context->constants);
        nlr_pop();
    } else {
        sk_obj_print_exception(&print, (sk_obj_t)nlr.ret_val);
        rc = 1;
    }
    // Reached after success and after a caught exception alike, so the interpreter is shut down
    // before the exit code, 0 or 1, is returned.
    cleanup_after_vm(SK_SENTINEL_OBJ);
    return rc;
}
#endif
