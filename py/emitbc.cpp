// The bytecode emitter: turns the compiler's operations into function data.
//
// Passes. The stack-size pass measures; the code-size pass fixes an upper bound
// of the code info and the instruction stream and allocates the buffer; emit
// passes write into it and repeat until the layout is a fixed point.
//
// Jump sizing. A jump has a 2-byte (short) and a 3-byte (long) form. A backward
// jump knows its target exactly (the label was assigned earlier in this pass). A
// forward jump only knows where its label was in the previous pass: it takes the
// distance from its own end to the label in the previous layout (the shrink
// counter says how far this pass has moved the code so far), a distance that
// does not depend on the jump's own size. Distances computed this way never grow
// from one pass to the next, so a jump never grows and sizes only shrink. They
// are exact once nothing moves any more: a pass ends the emitter only when every
// label sits where the previous pass put it and every size is unchanged; total
// sizes alone would not do, since the code info can absorb a change. The result
// is the fixed point in which every jump is short exactly when its final
// distance allows it.
#include "py/emit.h"
#include "py/scope.h"

#include <cassert>

// Each emit pass shrinks something or ends the emitter; this only bounds the
// number of passes should a fault in the sizing ever stop that from holding.
#define EMIT_MAX_EMIT_PASSES (64)

struct emit_t {
    // Fake write target of the measuring passes: large enough for the longest
    // single write (an opcode with a two-byte offset and its extra byte).
    uint8_t dummy_data[5];

    uint8_t pass;
    bool suppress;  // after an unconditional jump, return or raise: jumps are dead code
    sk_int_t stack_size;

    sk_emit_common_t *emit_common;
    scope_t *scope;

    size_t last_source_line_offset;
    size_t last_source_line;

    size_t max_num_labels;
    size_t *label_offsets;

    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;  // the function data being written (emit passes)
    bool overflow;       // a long jump did not fit 15 bits

    size_t n_info;
    size_t n_cell;

    // ---- sizing bookkeeping
    uint8_t *label_seen;      // bit per label: assigned in the current pass
    size_t code_info_start;   // offset of the simple name in the code info
    size_t n_info_written;    // the n_info the size prelude of this pass carries
    size_t n_jumps;           // jumps written so far in this pass
    size_t n_jumps_counted;   // jumps of the scope, counted in the stack-size pass
    size_t jump_alloc;        // bits available in jump_long
    uint8_t *jump_long;       // bit per jump: long form in the previous pass
    sk_int_t shrink;          // bytes saved so far in this pass relative to the previous one
    bool layout_changed;      // a label moved or a jump changed its form in this pass
    bool grew;                // a write did not fit the buffer (never expected)
    size_t n_emit_passes;
    size_t buffer_size;       // bytes allocated at code_base
};

static inline bool bit_get(const uint8_t *bits, size_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
static inline void bit_put(uint8_t *bits, size_t i, bool v) {
    if (v) {
        bits[i >> 3] |= (uint8_t)(1 << (i & 7));
    } else {
        bits[i >> 3] &= (uint8_t)~(1 << (i & 7));
    }
}

// ---------------------------------------------------------------- shared compiler tables

size_t sk_emit_common_use_qstr(sk_emit_common_t *emit, qstr qst) {
    sk_map_elem_t *elem = sk_map_lookup(&emit->qstr_map, SK_OBJ_NEW_QSTR(qst), SK_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == SK_NO_OBJ) {
        elem->value = SK_OBJ_NEW_SMALL_INT(emit->qstr_map.used - 1);
    }
    return SK_OBJ_SMALL_INT_VALUE(elem->value);
}

static bool float_bits_equal(sk_float_t a, sk_float_t b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Strict equality of constants: 1 and True, 1 and 1.0, 0.0 and -0.0 stay apart.
static bool const_strictly_equal(sk_obj_t a, sk_obj_t b) {
    if (a == b) {
        return true;
    }
    // Float words encode the value exactly (one word per NaN): different words differ.
    if (sk_word_is_float(a) || sk_word_is_float(b)) {
        return false;
    }
    const sk_obj_type_t *ta = sk_obj_get_type(a);
    if (ta != sk_obj_get_type(b)) {
        return false;
    }
    if (ta == &sk_type_tuple) {
        size_t la, lb;
        sk_obj_t *ia, *ib;
        sk_obj_tuple_get(a, &la, &ia);
        sk_obj_tuple_get(b, &lb, &ib);
        if (la != lb) {
            return false;
        }
        for (size_t i = 0; i < la; ++i) {
            if (!const_strictly_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    if (ta == &sk_type_complex) {
        const sk_obj_complex_t *ca = (const sk_obj_complex_t *)SK_OBJ_TO_PTR(a);
        const sk_obj_complex_t *cb = (const sk_obj_complex_t *)SK_OBJ_TO_PTR(b);
        return float_bits_equal(ca->real, cb->real) && float_bits_equal(ca->imag, cb->imag);
    }
    return sk_obj_equal(a, b);
}

size_t sk_emit_common_use_const_obj(sk_emit_common_t *emit, sk_obj_t const_obj) {
    size_t len;
    sk_obj_t *items;
    sk_obj_list_get(emit->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; ++i) {
        if (const_strictly_equal(items[i], const_obj)) {
            return i;
        }
    }
    sk_obj_list_append(emit->const_obj_list, const_obj);
    return len;
}

size_t sk_emit_common_alloc_const_child(sk_emit_common_t *emit, sk_raw_code_t *rc) {
    if (emit->pass == SK_PASS_EMIT) {
        emit->children[emit->ct_cur_child] = rc;
    }
    return emit->ct_cur_child++;
}

void sk_emit_common_id_op(emit_t *emit, const sk_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    // Every name was classified in the scope pass; treat an unknown one as a global name.
    unsigned kind = id != nullptr ? (unsigned)id->kind : (unsigned)ID_INFO_KIND_GLOBAL_IMPLICIT;
    switch (kind) {
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            table->global(emit, qst, SK_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            table->local(emit, qst, id->local_num, SK_EMIT_IDOP_LOCAL_FAST);
            break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            table->local(emit, qst, id->local_num, SK_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:  // implicit globals, assigned or not
            table->global(emit, qst, SK_EMIT_IDOP_GLOBAL_NAME);
            break;
    }
}

// ---------------------------------------------------------------- lifecycle

emit_t *emit_bc_new(sk_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = (size_t *)m_malloc_without_collect(max_num_labels * sizeof(size_t) + 1);
    emit->label_seen = (uint8_t *)m_malloc_without_collect(max_num_labels / 8 + 1);
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->label_seen);
    m_free(emit->jump_long);
    m_del_obj(emit_t, emit);
}

// ---------------------------------------------------------------- raw writers

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t num_bytes_to_write) {
    size_t off = emit->code_info_offset;
    emit->code_info_offset += num_bytes_to_write;
    if (emit->pass < SK_PASS_EMIT) {
        return emit->dummy_data;
    }
    if (emit->code_info_offset > emit->code_info_size) {
        emit->grew = true;  // the pass is redone with a larger buffer
        return emit->dummy_data;
    }
    return emit->code_base + off;
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t val) { *emit_get_cur_to_write_code_info(emit, 1) = val; }

static void emit_write_code_info_bytes(emit_t *emit, const uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        emit_write_code_info_byte(emit, buf[i]);
    }
}

// Table indices of operands. The scope pass writes nothing, so it registers
// nothing either: indices follow the order of first use in the later passes.
static size_t emit_qstr_index(emit_t *emit, qstr qst) {
    return emit->pass == SK_PASS_SCOPE ? 0 : sk_emit_common_use_qstr(emit->emit_common, qst);
}
static size_t emit_const_index(emit_t *emit, sk_obj_t obj) {
    return emit->pass == SK_PASS_SCOPE ? 0 : sk_emit_common_use_const_obj(emit->emit_common, obj);
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
    size_t n = sk_encode_uint_buf(buf, emit_qstr_index(emit, qst));
    memcpy(emit_get_cur_to_write_code_info(emit, n), buf, n);
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t num_bytes_to_write) {
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += num_bytes_to_write;
    if (emit->pass < SK_PASS_EMIT) {
        return emit->dummy_data;
    }
    if (emit->bytecode_offset > emit->bytecode_size) {
        emit->grew = true;
        return emit->dummy_data;
    }
    return emit->code_base + emit->code_info_size + off;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b1) { *emit_get_cur_to_write_bytecode(emit, 1) = b1; }

// Stack accounting of every instruction.
static void emit_bc_pre(emit_t *emit, sk_int_t stack_size_delta) {
    if (emit->pass == SK_PASS_SCOPE) {
        return;
    }
    emit->stack_size += stack_size_delta;
    assert(emit->stack_size >= 0);
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)(emit->stack_size > 0xFFFF ? 0xFFFF : emit->stack_size);
    }
}

static void emit_write_bytecode_byte(emit_t *emit, sk_int_t stack_adj, uint8_t b1) {
    emit_bc_pre(emit, stack_adj);
    emit_write_bytecode_raw_byte(emit, b1);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, sk_int_t stack_adj, uint8_t b1, sk_uint_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b1);
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
    size_t n = sk_encode_uint_buf(buf, val);
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

static void emit_write_bytecode_byte_sint(emit_t *emit, sk_int_t stack_adj, uint8_t b1, sk_int_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b1);
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = sk_encode_sint_buf(buf, val);
    assert(n <= sizeof(emit->dummy_data));  // 31-bit values take at most 5 groups
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, sk_int_t stack_adj, uint8_t b1, qstr qst) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b1, emit_qstr_index(emit, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, sk_int_t stack_adj, uint8_t b1, sk_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b1, emit_const_index(emit, obj));
}

static void emit_write_bytecode_byte_child(emit_t *emit, sk_int_t stack_adj, uint8_t b1, sk_raw_code_t *rc) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b1, sk_emit_common_alloc_const_child(emit->emit_common, rc));
}

// Writes a jump (and, for BC_UNWIND_JUMP, its extra byte). See the file comment
// for how the form is chosen.
static void emit_write_bytecode_byte_label(emit_t *emit, sk_int_t stack_adj, uint8_t b1, size_t label, int extra) {
    emit_bc_pre(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    bool is_signed = sk_bc_jump_is_signed(sk_bc_opcode_table[b1].format);
    size_t pos = emit->bytecode_offset;
    bool is_long = true;
    // The offset counts from the end of the opcode and offset bytes.
    sk_int_t off = 0;
    if (emit->pass >= SK_PASS_CODE_SIZE) {
        size_t j = emit->n_jumps;
        bool was_long = j < emit->jump_alloc ? bit_get(emit->jump_long, j) : true;
        if (bit_get(emit->label_seen, label)) {
            // Backward: the target is exact; the offset depends on this jump's size.
            sk_int_t target = (sk_int_t)emit->label_offsets[label];
            sk_int_t off_short = target - (sk_int_t)(pos + 2);
            is_long = is_signed ? off_short < -SK_BC_JUMP_SHORT_SIGNED_BIAS : off_short < 0;
            off = is_long ? off_short - 1 : off_short;
        } else {
            // Forward: the distance from the end of this jump to the label in the
            // previous layout; it does not depend on this jump's own size.
            sk_int_t prev_end = (sk_int_t)pos + emit->shrink + (was_long ? 3 : 2);
            off = (sk_int_t)emit->label_offsets[label] - prev_end;
            is_long = is_signed ? off >= SK_BC_JUMP_SHORT_SIGNED_BIAS : off > 0x7F;
            // An unsigned jump never goes backwards.
            assert(is_signed || off >= 0);
        }
        if (is_long != was_long) {
            emit->layout_changed = true;
            // A jump only ever loses its long form (see the file comment).
            assert(was_long);
            emit->shrink += was_long ? 1 : -1;
        }
        if (j < emit->jump_alloc) {
            bit_put(emit->jump_long, j, is_long);
        }
    }
    emit->n_jumps += 1;

    size_t n = (is_long ? 3 : 2) + (extra >= 0 ? 1 : 0);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, n);
    c[0] = b1;
    if (is_long) {
        sk_int_t v = is_signed ? off + SK_BC_JUMP_LONG_SIGNED_BIAS : off;
        if (emit->pass == SK_PASS_EMIT && (v < 0 || v > SK_BC_JUMP_LONG_MAX)) {
            emit->overflow = true;
        }
        c[1] = (uint8_t)(0x80 | (v & 0x7F));
        c[2] = (uint8_t)((v >> 7) & 0xFF);
    } else {
        c[1] = (uint8_t)(is_signed ? off + SK_BC_JUMP_SHORT_SIGNED_BIAS : off);
    }
    if (extra >= 0) {
        c[n - 1] = (uint8_t)extra;
    }
}

// ---------------------------------------------------------------- passes

void sk_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->n_jumps = 0;
    emit->shrink = 0;
    emit->layout_changed = false;
    emit->grew = false;
    if (pass == SK_PASS_STACK_SIZE) {
        emit->n_emit_passes = 0;
    }
    if (pass == SK_PASS_CODE_SIZE) {
        // The stack-size pass counted the jumps; every one of them was long there.
        if (emit->n_jumps_counted > emit->jump_alloc) {
            m_free(emit->jump_long);
            emit->jump_long = (uint8_t *)m_malloc_without_collect(emit->n_jumps_counted / 8 + 1);
            emit->jump_alloc = emit->n_jumps_counted;
        }
        if (emit->jump_long != nullptr) {
            memset(emit->jump_long, 0xFF, emit->jump_alloc / 8 + 1);
        }
    }
    if (emit->label_seen != nullptr) {
        memset(emit->label_seen, 0, emit->max_num_labels / 8 + 1);
    }

    // Signature prelude.
    sk_bc_prelude_sig_t sig;
    sig.n_state = scope->num_locals + scope->stack_size;
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[SK_BC_PRELUDE_SIG_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, sk_bc_prelude_sig_encode(buf, &sig));

    // Size prelude, from what the previous pass measured.
    if (pass >= SK_PASS_CODE_SIZE) {
        emit->n_info_written = emit->n_info;
        emit_write_code_info_bytes(emit, buf, sk_bc_prelude_size_encode(buf, emit->n_info, emit->n_cell));
    }

    // Code info: the simple name and the parameter names, needed to bind keyword
    // arguments. Slots without a parameter name (closed-over cells) get "*".
    emit->code_info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        qstr qst = SK_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

bool sk_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == SK_PASS_SCOPE) {
        return true;
    }
    // Every path of the scope ends with a return that empties the stack.
    assert(emit->stack_size == 0);

    emit->n_info = emit->code_info_offset - emit->code_info_start;

    // Cell list: locals that are wrapped in a cell on entry.
    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            assert(id->local_num <= 255);  // the compiler refuses more
            emit_write_code_info_byte(emit, (uint8_t)id->local_num);
            emit->n_cell += 1;
        }
    }

    if (emit->pass == SK_PASS_STACK_SIZE) {
        emit->n_jumps_counted = emit->n_jumps;
    } else if (emit->pass == SK_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->buffer_size = emit->code_info_size + emit->bytecode_size;
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->buffer_size + 1);
        emit->n_emit_passes = 0;
    } else if (emit->pass == SK_PASS_EMIT) {
        emit->n_emit_passes += 1;
        bool settled = !emit->grew && !emit->layout_changed && emit->code_info_offset == emit->code_info_size &&
                       emit->bytecode_offset == emit->bytecode_size && emit->n_info == emit->n_info_written;
        if (!settled) {
            if (emit->n_emit_passes >= EMIT_MAX_EMIT_PASSES) {
                sk_raise_RuntimeError(SK_ERROR_TEXT("bytecode jump sizes did not settle"));
            }
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            size_t total = emit->code_info_size + emit->bytecode_size;
            if (total > emit->buffer_size) {
                emit->code_base = (uint8_t *)m_realloc(emit->code_base, total + 1);
                emit->buffer_size = total;
            }
            return false;
        }
        if (emit->overflow) {
            sk_raise_RuntimeError(SK_ERROR_TEXT("function too big: a jump does not fit the bytecode"));
        }
        sk_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, emit->emit_common->children,
                                     emit->scope->scope_flags);
        emit->scope->raw_code->fun_data_len = emit->code_info_size + emit->bytecode_size;
        emit->code_base = nullptr;  // owned by the raw code now
    }
    return true;
}

// ---------------------------------------------------------------- line numbers and labels

void sk_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    if (SK_STATE_VM(sk_optimise_value) >= 3) {
        return;
    }
    if (source_line <= emit->last_source_line) {
        return;  // the table only moves forward
    }
    size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines_to_skip = source_line - emit->last_source_line;
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        uint8_t buf[2];
        emit_write_code_info_bytes(emit, buf, sk_bc_line_entry_encode(buf, &bytes_to_skip, &lines_to_skip));
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = source_line;
}

void sk_emit_bc_label_assign(emit_t *emit, size_t label) {
    emit->suppress = false;
    if (emit->pass == SK_PASS_SCOPE) {
        return;
    }
    assert(label < emit->max_num_labels);
    size_t off = emit->bytecode_offset;
    if (emit->pass == SK_PASS_STACK_SIZE) {
        emit->label_offsets[label] = off;
    } else {
        // Labels only move towards the start.
        assert(off <= emit->label_offsets[label]);
        if (off != emit->label_offsets[label]) {
            emit->layout_changed = true;
        }
        // Exact again: everything before this label has shrunk by this much.
        emit->shrink = (sk_int_t)emit->label_offsets[label] - (sk_int_t)off;
        emit->label_offsets[label] = off;
    }
    bit_put(emit->label_seen, label, true);
}

void sk_emit_bc_adjust_stack_size(emit_t *emit, sk_int_t delta) { emit_bc_pre(emit, delta); }

// ---------------------------------------------------------------- loads and stores

void sk_emit_bc_load_const_tok(emit_t *emit, sk_token_kind_t tok) {
    switch (tok) {
        case SK_TOKEN_KW_FALSE:
        case SK_TOKEN_KW_NONE:
        case SK_TOKEN_KW_TRUE:
            static_assert(SK_TOKEN_KW_FALSE + 66 == BC_PUSH_FALSE && SK_TOKEN_KW_TRUE + 66 == BC_PUSH_TRUE);
            emit_write_bytecode_byte(emit, 1, (uint8_t)(tok + 66));
            break;
        default:
            assert(tok == SK_TOKEN_ELLIPSIS);
            emit_write_bytecode_byte_obj(emit, 1, BC_PUSH_CONST, SK_CONST_ELLIPSIS);
            break;
    }
}

void sk_emit_bc_load_const_small_int(emit_t *emit, sk_int_t arg) {
    assert(SK_SMALL_INT_FITS(arg));
    if (arg >= BC_PUSH_SMALL_INT_MIN && arg <= BC_PUSH_SMALL_INT_MAX) {
        emit_write_bytecode_byte(emit, 1, (uint8_t)(BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_sint(emit, 1, BC_PUSH_INT, arg);
    }
}

void sk_emit_bc_load_const_str(emit_t *emit, qstr qst) { emit_write_bytecode_byte_qstr(emit, 1, BC_PUSH_STR, qst); }

void sk_emit_bc_load_const_obj(emit_t *emit, sk_obj_t obj) { emit_write_bytecode_byte_obj(emit, 1, BC_PUSH_CONST, obj); }

void sk_emit_bc_load_null(emit_t *emit) { emit_write_bytecode_byte(emit, 1, BC_PUSH_NULL); }

void sk_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    if (kind == SK_EMIT_IDOP_LOCAL_FAST) {
        if (local_num <= BC_LOAD_LOCAL_FAST_MAX) {
            emit_write_bytecode_byte(emit, 1, (uint8_t)(BC_LOAD_LOCAL_BASE + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, BC_LOAD_LOCAL, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, BC_LOAD_CELL, local_num);
    }
}

void sk_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == SK_EMIT_IDOP_GLOBAL_NAME ? BC_LOAD_NAME : BC_LOAD_GLOBAL, qst);
}

void sk_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    if (is_super) {
        emit_write_bytecode_byte_qstr(emit, -1, BC_LOAD_SUPER_METHOD, qst);
    } else {
        emit_write_bytecode_byte_qstr(emit, 1, BC_LOAD_METHOD, qst);
    }
}

void sk_emit_bc_load_build_class(emit_t *emit) { emit_write_bytecode_byte(emit, 1, BC_LOAD_BUILD_CLASS); }

void sk_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    if (kind == SK_EMIT_IDOP_LOCAL_FAST) {
        if (local_num <= BC_LOAD_LOCAL_FAST_MAX) {
            emit_write_bytecode_byte(emit, -1, (uint8_t)(BC_STORE_LOCAL_BASE + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, BC_STORE_LOCAL, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, BC_STORE_CELL, local_num);
    }
}

void sk_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == SK_EMIT_IDOP_GLOBAL_NAME ? BC_STORE_NAME : BC_STORE_GLOBAL, qst);
}

void sk_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    emit_write_bytecode_byte_uint(emit, 0, kind == SK_EMIT_IDOP_LOCAL_FAST ? BC_DELETE_LOCAL : BC_DELETE_CELL,
                                  local_num);
}

void sk_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == SK_EMIT_IDOP_GLOBAL_NAME ? BC_DELETE_NAME : BC_DELETE_GLOBAL,
                                  qst);
}

const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_load_id_ops = {sk_emit_bc_load_local,
                                                                           sk_emit_bc_load_global};
const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_store_id_ops = {sk_emit_bc_store_local,
                                                                            sk_emit_bc_store_global};
const sk_emit_method_table_id_ops_t sk_emit_bc_method_table_delete_id_ops = {sk_emit_bc_delete_local,
                                                                             sk_emit_bc_delete_global};

void sk_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == SK_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, BC_LOAD_ATTR, qst);
    } else {
        if (kind == SK_EMIT_ATTR_DELETE) {
            // A null value stored into the attribute deletes it.
            sk_emit_bc_load_null(emit);
            sk_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, BC_STORE_ATTR, qst);
    }
}

void sk_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == SK_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, BC_LOAD_SUBSCR);
    } else {
        if (kind == SK_EMIT_SUBSCR_DELETE) {
            sk_emit_bc_load_null(emit);
            sk_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, BC_STORE_SUBSCR);
    }
}

void sk_emit_bc_store_map(emit_t *emit) { emit_write_bytecode_byte(emit, -2, BC_STORE_MAP); }

void sk_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_stack_index) {
    unsigned t;
    sk_int_t n;  // extra slots the element takes: a dict entry is value and key
    if (kind == SCOPE_LIST_COMP) {
        t = 0;
        n = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        t = 1;
        n = 1;
    } else {
        t = 2;
        n = 0;
    }
    emit_write_bytecode_byte_uint(emit, -1 - n, BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

// ---------------------------------------------------------------- stack shuffles

void sk_emit_bc_dup_top(emit_t *emit) { emit_write_bytecode_byte(emit, 1, BC_DUP_TOP); }
void sk_emit_bc_dup_top_two(emit_t *emit) { emit_write_bytecode_byte(emit, 2, BC_DUP_TOP_TWO); }
void sk_emit_bc_pop_top(emit_t *emit) { emit_write_bytecode_byte(emit, -1, BC_POP_TOP); }
void sk_emit_bc_rot_two(emit_t *emit) { emit_write_bytecode_byte(emit, 0, BC_ROT_TWO); }
void sk_emit_bc_rot_three(emit_t *emit) { emit_write_bytecode_byte(emit, 0, BC_ROT_THREE); }

// ---------------------------------------------------------------- control flow

void sk_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, BC_JUMP, label, -1);
    emit->suppress = true;
}

void sk_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? BC_POP_BRANCH_IF_TRUE : BC_POP_BRANCH_IF_FALSE, label, -1);
}

void sk_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? BC_BRANCH_IF_TRUE_OR_POP : BC_BRANCH_IF_FALSE_OR_POP, label, -1);
}

void sk_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    bool from_for = (label & SK_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~(size_t)SK_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (from_for && !emit->suppress) {
            // Drop the four iterator slots; the stack depth of the loop body is
            // what the following (unreachable) code sees, so no accounting.
            for (int i = 0; i < 4; ++i) {
                emit_write_bytecode_raw_byte(emit, BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, BC_JUMP, label, -1);
    } else {
        emit_write_bytecode_byte_label(emit, 0, BC_UNWIND_JUMP, label,
                                       (int)((from_for ? 0x80 : 0) | (except_depth & 0x7F)));
    }
    emit->suppress = true;
}

void sk_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    static_assert(BC_SETUP_WITH + SK_EMIT_SETUP_BLOCK_EXCEPT == BC_SETUP_EXCEPT);
    static_assert(BC_SETUP_WITH + SK_EMIT_SETUP_BLOCK_FINALLY == BC_SETUP_FINALLY);
    // SETUP_WITH replaces the context manager by the __exit__ pair and pushes the
    // __enter__ result: two more slots.
    sk_int_t stack_adj = kind == SK_EMIT_SETUP_BLOCK_WITH ? 2 : 0;
    emit_write_bytecode_byte_label(emit, stack_adj, (uint8_t)(BC_SETUP_WITH + kind), label, -1);
}

void sk_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    sk_emit_bc_load_const_tok(emit, SK_TOKEN_KW_NONE);
    sk_emit_bc_label_assign(emit, label);
    // Room for an unwind or return state (two slots) while __exit__ runs.
    emit_write_bytecode_byte(emit, 2, BC_WITH_CLEANUP);
    emit_bc_pre(emit, -4);
}

void sk_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump) {
    // The no-exception path: None as the state, under the context manager.
    sk_emit_bc_load_const_tok(emit, SK_TOKEN_KW_NONE);
    sk_emit_bc_rot_two(emit);
    sk_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally block: an exception (or an unwind state) is on the stack. The
    // test names the class by an opcode, never by a global a module could rebind:
    // the two kinds of state differ in size, so a wrong answer would misalign the stack.
    sk_emit_bc_label_assign(emit, label_finally_block);
    sk_emit_bc_dup_top(emit);
    emit_write_bytecode_byte(emit, 1, BC_PUSH_BASE_EXCEPTION);
    sk_emit_bc_binary_op(emit, SK_BINARY_OP_EXCEPTION_MATCH);
    sk_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void sk_emit_bc_end_finally(emit_t *emit) { emit_write_bytecode_byte(emit, -1, BC_END_FINALLY); }

void sk_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_write_bytecode_byte(emit, 3, BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, BC_GET_ITER);
    }
}

void sk_emit_bc_for_iter(emit_t *emit, size_t label) { emit_write_bytecode_byte_label(emit, 1, BC_FOR_ITER, label, -1); }

void sk_emit_bc_for_iter_end(emit_t *emit) { emit_bc_pre(emit, -4); }

void sk_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, BC_POP_EXCEPT_JUMP, label, -1);
    emit->suppress = true;
}

// The handler is entered with the exception on the stack, and three more slots
// may hold an unwind state.
void sk_emit_bc_start_except_handler(emit_t *emit) { emit_bc_pre(emit, 4); }
void sk_emit_bc_end_except_handler(emit_t *emit) { emit_bc_pre(emit, -3); }

// ---------------------------------------------------------------- operators and builders

void sk_emit_bc_unary_op(emit_t *emit, sk_unary_op_t op) {
    assert(op <= SK_UNARY_OP_NOT);
    emit_write_bytecode_byte(emit, 0, (uint8_t)(BC_UNARY_OP_BASE + op));
}

void sk_emit_bc_binary_op(emit_t *emit, sk_binary_op_t op) {
    bool invert = false;
    if (op == SK_BINARY_OP_NOT_IN) {
        invert = true;
        op = SK_BINARY_OP_IN;
    } else if (op == SK_BINARY_OP_IS_NOT) {
        invert = true;
        op = SK_BINARY_OP_IS;
    }
    assert(op <= SK_BINARY_OP_POWER);
    emit_write_bytecode_byte(emit, -1, (uint8_t)(BC_BINARY_OP_BASE + op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, (uint8_t)(BC_UNARY_OP_BASE + SK_UNARY_OP_NOT));
    }
}

void sk_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static_assert(BC_BUILD_TUPLE + SK_EMIT_BUILD_LIST == BC_BUILD_LIST);
    static_assert(BC_BUILD_TUPLE + SK_EMIT_BUILD_MAP == BC_BUILD_MAP);
    static_assert(BC_BUILD_TUPLE + SK_EMIT_BUILD_SET == BC_BUILD_SET);
    static_assert(BC_BUILD_TUPLE + SK_EMIT_BUILD_SLICE == BC_BUILD_SLICE);
    sk_int_t stack_adj = kind == SK_EMIT_BUILD_MAP ? 1 : 1 - (sk_int_t)n_args;
    emit_write_bytecode_byte_uint(emit, stack_adj, (uint8_t)(BC_BUILD_TUPLE + kind), n_args);
}

void sk_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + (sk_int_t)n_args, BC_UNPACK_SEQUENCE, n_args);
}

void sk_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    emit_write_bytecode_byte_uint(emit, -1 + (sk_int_t)(n_left + n_right + 1), BC_UNPACK_EX, n_left | (n_right << 8));
}

void sk_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1, BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void sk_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    assert(n_closed_over <= 255);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        sk_int_t stack_adj = -(sk_int_t)n_closed_over + 1;
        emit_write_bytecode_byte_child(emit, stack_adj, BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        sk_int_t stack_adj = -2 - (sk_int_t)n_closed_over + 1;
        emit_write_bytecode_byte_child(emit, stack_adj, BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    emit_write_bytecode_raw_byte(emit, (uint8_t)n_closed_over);
}

static void emit_bc_call_function_method_helper(emit_t *emit, sk_int_t stack_adj, uint8_t bytecode_base,
                                                size_t n_positional, size_t n_keyword, unsigned star_flags) {
    assert(n_positional <= 255 && n_keyword <= 255);
    if (star_flags) {
        // The star mask is one more slot.
        stack_adj -= (sk_int_t)n_positional + 2 * (sk_int_t)n_keyword + 1;
        emit_write_bytecode_byte_uint(emit, stack_adj, (uint8_t)(bytecode_base + 1), (n_keyword << 8) | n_positional);
    } else {
        stack_adj -= (sk_int_t)n_positional + 2 * (sk_int_t)n_keyword;
        emit_write_bytecode_byte_uint(emit, stack_adj, bytecode_base, (n_keyword << 8) | n_positional);
    }
}

void sk_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_bc_call_function_method_helper(emit, 0, BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void sk_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_bc_call_function_method_helper(emit, -1, BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void sk_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, BC_RETURN);
    emit->suppress = true;
}

void sk_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static_assert(BC_RERAISE + 1 == BC_RAISE && BC_RERAISE + 2 == BC_RAISE_FROM);
    assert(n_args <= 2);
    emit_write_bytecode_byte(emit, -(sk_int_t)n_args, (uint8_t)(BC_RERAISE + n_args));
    emit->suppress = true;
}

void sk_emit_bc_yield(emit_t *emit, int kind) {
    static_assert(BC_YIELD + 1 == BC_YIELD_FROM);
    emit_write_bytecode_byte(emit, -kind, (uint8_t)(BC_YIELD + kind));
    emit->scope->scope_flags |= SK_SCOPE_FLAG_GENERATOR;
}

void sk_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == SK_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, BC_IMPORT_NAME, qst);
    } else if (kind == SK_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, BC_IMPORT_STAR);
    }
}
