// The bytecode format and the emitter: number encodings, preludes, the line
// table, and jump sizing driven directly through the emitter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/scope.h"
#include "tests/unit/sk_fixture.h"

namespace {

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------- numbers

TEST(BcNumbers, UnsignedEncodings) {
    struct {
        sk_uint_t v;
        const char *bytes;
    } cases[] = {
        {0, "00"}, {1, "01"}, {127, "7F"}, {128, "81 00"}, {300, "82 2C"}, {16383, "FF 7F"},
        {16384, "81 80 00"}, {0xFFFFFFFF, "8F FF FF FF 7F"},
    };
    for (auto &c : cases) {
        uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
        size_t n = sk_encode_uint_buf(buf, c.v);
        EXPECT_EQ(hex(buf, n), c.bytes) << c.v;
        EXPECT_EQ(n, sk_encode_uint_len(c.v));
        const uint8_t *p = buf;
        EXPECT_EQ(sk_decode_uint(&p), c.v);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(sk_decode_uint_value(buf), c.v);
        EXPECT_EQ(sk_decode_uint_skip(buf), buf + n);
    }
}

TEST(BcNumbers, UnsignedThroughAllocator) {
    struct sink_t {
        uint8_t buf[16];
        size_t len;
    } sink = {{}, 0};
    auto alloc = [](void *env, size_t n) -> uint8_t * {
        sink_t *s = (sink_t *)env;
        uint8_t *p = s->buf + s->len;
        s->len += n;
        return p;
    };
    sk_encode_uint(&sink, alloc, 300);
    sk_encode_uint(&sink, alloc, 5);
    EXPECT_EQ(hex(sink.buf, sink.len), "82 2C 05");
}

TEST(BcNumbers, SignedEncodings) {
    struct {
        sk_int_t v;
        const char *bytes;
    } cases[] = {
        {100, "80 64"}, {-100, "FF 1C"}, {-50, "4E"}, {200, "81 48"}, {48, "30"}, {-17, "6F"},
        {63, "3F"}, {64, "80 40"}, {-64, "40"}, {-65, "FF 3F"}, {0, "00"}, {-1, "7F"},
    };
    for (auto &c : cases) {
        uint8_t buf[SK_ENCODE_UINT_MAX_BYTES + 1];
        size_t n = sk_encode_sint_buf(buf, c.v);
        EXPECT_EQ(hex(buf, n), c.bytes) << c.v;
        const uint8_t *p = buf;
        EXPECT_EQ(sk_decode_sint(&p), c.v);
        EXPECT_EQ(p, buf + n);
    }
}

TEST(BcNumbers, SignedRoundTripOverSmallIntRange) {
    // Every power-of-two boundary of the 31-bit small integers, both signs.
    std::vector<sk_int_t> values;
    for (int b = 0; b <= 30; ++b) {
        sk_int_t p = (sk_int_t)1 << b;
        for (sk_int_t d = -1; d <= 1; ++d) {
            values.push_back(p + d);
            values.push_back(-p + d);
        }
    }
    values.push_back(SK_SMALL_INT_MIN);
    values.push_back(SK_SMALL_INT_MAX);
    for (sk_int_t v : values) {
        uint8_t buf[SK_ENCODE_UINT_MAX_BYTES + 1];
        size_t n = sk_encode_sint_buf(buf, v);
        ASSERT_LE(n, (size_t)SK_ENCODE_UINT_MAX_BYTES) << v;
        const uint8_t *p = buf;
        EXPECT_EQ(sk_decode_sint(&p), v);
        uint8_t insn[1 + sizeof(buf)] = {BC_PUSH_INT};
        memcpy(insn + 1, buf, n);
        EXPECT_EQ(sk_bc_opcode_length(insn), n + 1);
    }
}

// ---------------------------------------------------------------- preludes

TEST(BcPrelude, SignatureRoundTrip) {
    const size_t states[] = {1, 2, 16, 17, 64, 65, 1000, 0xFFFF};
    const size_t small[] = {0, 1, 2, 3, 4, 7, 8, 127, 255, 300};
    for (size_t s : states) {
        for (size_t e : small) {
            for (unsigned f : {0u, 1u, 0x02u, 0x05u, 0x11u, 0x1Fu}) {
                for (size_t a : small) {
                    sk_bc_prelude_sig_t in = {s, e, f, a, a / 2, a / 3};
                    uint8_t buf[SK_BC_PRELUDE_SIG_MAX_BYTES];
                    size_t n = sk_bc_prelude_sig_encode(buf, &in);
                    ASSERT_LE(n, sizeof(buf));
                    const uint8_t *p = buf;
                    sk_bc_prelude_sig_t out;
                    sk_bc_prelude_sig_decode(&p, &out);
                    ASSERT_EQ(p, buf + n);
                    ASSERT_EQ(out.n_state, s);
                    ASSERT_EQ(out.n_exc_stack, e);
                    ASSERT_EQ(out.scope_flags, f);
                    ASSERT_EQ(out.n_pos_args, a);
                    ASSERT_EQ(out.n_kwonly_args, a / 2);
                    ASSERT_EQ(out.n_def_pos_args, a / 3);
                    ASSERT_EQ(sk_bc_prelude_sig_scope_flags(buf), f);
                }
            }
        }
    }
}

TEST(BcPrelude, SignatureBitLayout) {
    // No parameters, no handlers, n_state <= 16: one byte.
    sk_bc_prelude_sig_t sig = {16, 0, 0, 0, 0, 0};
    uint8_t buf[SK_BC_PRELUDE_SIG_MAX_BYTES];
    ASSERT_EQ(sk_bc_prelude_sig_encode(buf, &sig), 1u);
    EXPECT_EQ(buf[0], 0x78);
    sig.n_state = 17;  // S = 16 needs a second byte with S bits 4..5
    ASSERT_EQ(sk_bc_prelude_sig_encode(buf, &sig), 2u);
    EXPECT_EQ(hex(buf, 2), "80 10");
    // Generator with 2 positional args and one default, n_state 3, one handler.
    sig = {3, 1, SK_SCOPE_FLAG_GENERATOR, 2, 0, 1};
    ASSERT_EQ(sk_bc_prelude_sig_encode(buf, &sig), 2u);
    EXPECT_EQ(hex(buf, 2), "96 41");
    sig.n_state = 0;  // an empty frame is stored as one state word
    sk_bc_prelude_sig_encode(buf, &sig);
    const uint8_t *p = buf;
    sk_bc_prelude_sig_t out;
    sk_bc_prelude_sig_decode(&p, &out);
    EXPECT_EQ(out.n_state, 1u);
}

TEST(BcPrelude, SizeRoundTrip) {
    for (size_t info : {0u, 1u, 63u, 64u, 4095u, 4096u, 100000u}) {
        for (size_t cell : {0u, 1u, 2u, 3u, 255u}) {
            uint8_t buf[SK_BC_PRELUDE_SIZE_MAX_BYTES];
            size_t n = sk_bc_prelude_size_encode(buf, info, cell);
            const uint8_t *p = buf;
            sk_bc_prelude_size_t out;
            sk_bc_prelude_size_decode(&p, &out);
            ASSERT_EQ(p, buf + n);
            EXPECT_EQ(out.n_info, info);
            EXPECT_EQ(out.n_cell, cell);
        }
    }
    uint8_t buf[SK_BC_PRELUDE_SIZE_MAX_BYTES];
    EXPECT_EQ(sk_bc_prelude_size_encode(buf, 5, 1), 1u);
    EXPECT_EQ(buf[0], 0x0B);
    EXPECT_EQ(sk_bc_prelude_size_encode(buf, 0, 0), 1u);
}

// ---------------------------------------------------------------- line table

std::string encode_step(size_t bytes, size_t lines) {
    std::vector<uint8_t> out;
    while (bytes > 0 || lines > 0) {
        uint8_t buf[2];
        size_t n = sk_bc_line_entry_encode(buf, &bytes, &lines);
        out.insert(out.end(), buf, buf + n);
    }
    return hex(out.data(), out.size());
}

TEST(BcLineTable, StepEncodings) {
    EXPECT_EQ(encode_step(3, 7), "83 07");       // many lines, few bytes: two-byte entry
    EXPECT_EQ(encode_step(40, 2), "1F 49");      // 31 bytes and no lines, then 9 bytes 2 lines
    EXPECT_EQ(encode_step(5, 1), "25");
    EXPECT_EQ(encode_step(31, 3), "7F");
    EXPECT_EQ(encode_step(0, 3000), "F0 FF B0 B9");  // 2047 lines, then the rest
    EXPECT_EQ(encode_step(16, 7), "70 60 20");  // more than 15 bytes: one-byte entries
}

TEST(BcLineTable, LookupWalksEntries) {
    // Steps (offset, line): (0,1) (3,2) (3,9) (50,10) (50,3010).
    std::vector<uint8_t> table;
    auto add = [&](size_t b, size_t l) {
        while (b > 0 || l > 0) {
            uint8_t buf[2];
            size_t n = sk_bc_line_entry_encode(buf, &b, &l);
            table.insert(table.end(), buf, buf + n);
        }
    };
    add(3, 1);
    add(0, 7);
    add(47, 1);
    add(0, 3000);
    const uint8_t *t = table.data();
    const uint8_t *top = t + table.size();
    struct {
        size_t off, line;
    } cases[] = {{0, 1}, {2, 1}, {3, 9}, {49, 9}, {50, 3010}, {1000, 3010}};
    for (auto &c : cases) {
        EXPECT_EQ(sk_bytecode_get_source_line(t, top, c.off), c.line) << c.off;
    }
    EXPECT_EQ(sk_bytecode_get_source_line(t, t, 10), 1u);  // an empty table is line 1
}

// ---------------------------------------------------------------- instruction table

TEST(BcOpcodes, TableMatchesTheFixedByteValues) {
    EXPECT_EQ(BC_PUSH_STR, 0x10);
    EXPECT_EQ(BC_IMPORT_FROM, 0x1C);
    EXPECT_EQ(BC_MAKE_CLOSURE, 0x20);
    EXPECT_EQ(BC_CALL_METHOD_STAR, 0x37);
    EXPECT_EQ(BC_UNWIND_JUMP, 0x40);
    EXPECT_EQ(BC_FOR_ITER, 0x4B);
    EXPECT_EQ(BC_IMPORT_STAR, 0x69);
    EXPECT_EQ(BC_BINARY_OP_BASE, 0xD7);
    // The invalid byte values of the format.
    std::vector<int> invalid;
    for (int b = 0; b < 256; ++b) {
        if (sk_bc_opcode_table[b].format == SK_BC_FMT_INVALID) {
            invalid.push_back(b);
        }
    }
    std::vector<int> expect;
    auto range = [&](int a, int z) {
        for (int b = a; b <= z; ++b) {
            expect.push_back(b);
        }
    };
    range(0x00, 0x0F);
    range(0x1D, 0x1F);
    range(0x38, 0x3F);
    range(0x41, 0x41);
    range(0x4C, 0x4F);
    range(0x61, 0x61);
    range(0x6A, 0x6F);
    range(0xD4, 0xD6);
    range(0xFA, 0xFF);
    EXPECT_EQ(invalid, expect);
    EXPECT_EQ(sk_bc_opcode_table[BC_LOAD_LOCAL_BASE + 15].id, sk_bc_op_id::LOAD_LOCAL_BASE);
    EXPECT_EQ(sk_bc_opcode_table[BC_CALL_FUNCTION].stack, SK_BC_STACK_VAR);
    EXPECT_EQ(sk_bc_opcode_table[BC_SETUP_WITH].stack, 2);
}

TEST(BcOpcodes, InstructionLengths) {
    const uint8_t jump_short[] = {BC_JUMP, 0x40};
    const uint8_t jump_long[] = {BC_JUMP, 0x80, 0x40};
    const uint8_t unwind_long[] = {BC_UNWIND_JUMP, 0x81, 0x01, 0x82};
    const uint8_t closure[] = {BC_MAKE_CLOSURE, 0x81, 0x00, 0x02};
    const uint8_t name[] = {BC_LOAD_NAME, 0x82, 0x2C};
    EXPECT_EQ(sk_bc_opcode_length(jump_short), 2u);
    EXPECT_EQ(sk_bc_opcode_length(jump_long), 3u);
    EXPECT_EQ(sk_bc_opcode_length(unwind_long), 4u);
    EXPECT_EQ(sk_bc_opcode_length(closure), 4u);
    EXPECT_EQ(sk_bc_opcode_length(name), 3u);
    const uint8_t *p = jump_long + 1;
    EXPECT_EQ(sk_bc_decode_jump(&p, true), -0x2000);
    EXPECT_EQ(p, jump_long + 3);
}

// ---------------------------------------------------------------- jump sizing

// A synthetic scope driven straight through the emitter. Every label is followed
// by a marker PUSH_INT carrying the label's number, so that each decoded jump
// can be checked to land on the marker of the label it was given.
struct Op {
    enum Kind { MARK, PAD, BYTE, CJUMP, JUMP, UNWIND, OR_POP, BREAK_FOR } kind;
    int arg;
};

struct DecodedJump {
    size_t pos;
    size_t len;
    uint8_t op;
    sk_int_t target;
};

class EmitJumps : public SkTest {
  protected:
    size_t HeapSize() const override { return 256 * 1024; }

    static void emit_ops(emit_t *emit, const std::vector<Op> &prog) {
        for (const Op &op : prog) {
            switch (op.kind) {
                case Op::MARK:
                    sk_emit_bc_label_assign(emit, op.arg);
                    sk_emit_bc_load_const_small_int(emit, 1000 + op.arg);
                    sk_emit_bc_pop_top(emit);
                    break;
                case Op::PAD:
                    for (int i = 0; i < op.arg; ++i) {
                        sk_emit_bc_load_const_small_int(emit, 0);
                        sk_emit_bc_pop_top(emit);
                    }
                    break;
                case Op::BYTE:
                    for (int i = 0; i < op.arg; ++i) {
                        sk_emit_bc_rot_two(emit);  // one byte, no stack effect
                    }
                    break;
                case Op::CJUMP:
                    sk_emit_bc_load_const_small_int(emit, 1);
                    sk_emit_bc_pop_jump_if(emit, true, op.arg);
                    break;
                case Op::OR_POP:
                    sk_emit_bc_load_const_small_int(emit, 1);
                    sk_emit_bc_jump_if_or_pop(emit, false, op.arg);
                    break;
                case Op::JUMP:
                    sk_emit_bc_jump(emit, op.arg);
                    break;
                case Op::UNWIND:
                    sk_emit_bc_unwind_jump(emit, op.arg, 2);
                    break;
                case Op::BREAK_FOR:
                    sk_emit_bc_unwind_jump(emit, op.arg | SK_EMIT_BREAK_FROM_FOR, 0);
                    break;
            }
        }
        sk_emit_bc_load_const_tok(emit, SK_TOKEN_KW_NONE);
        sk_emit_bc_return_value(emit);
    }

    // Runs every pass; returns the raw code and the number of emit passes.
    // The shared state lives on the machine stack, where the collector sees it.
    sk_raw_code_t *assemble(const std::vector<Op> &prog, size_t n_labels, int *n_emit_passes) {
        sk_emit_common_t ec_;
        memset(&ec_, 0, sizeof(ec_));
        sk_map_init(&ec_.qstr_map, 1);
        sk_emit_common_use_qstr(&ec_, SK_QSTR__lt_string_gt_);
        ec_.const_obj_list = sk_obj_new_list(0, nullptr);
        scope_t *scope = scope_new(SCOPE_MODULE, SK_PARSE_NODE_NULL, 0);
        emit_t *emit = emit_bc_new(&ec_);
        emit_bc_set_max_num_labels(emit, n_labels);
        for (pass_kind_t pass : {SK_PASS_SCOPE, SK_PASS_STACK_SIZE, SK_PASS_CODE_SIZE}) {
            ec_.pass = pass;
            sk_emit_bc_start_pass(emit, pass, scope);
            emit_ops(emit, prog);
            sk_emit_bc_end_pass(emit);
        }
        int n = 0;
        bool done = false;
        while (!done) {
            ++n;
            ec_.pass = SK_PASS_EMIT;
            sk_emit_bc_start_pass(emit, SK_PASS_EMIT, scope);
            emit_ops(emit, prog);
            done = sk_emit_bc_end_pass(emit);
        }
        *n_emit_passes = n;
        emit_bc_free(emit);
        return scope->raw_code;
    }

    // Decodes the instruction stream: jumps in order, and marker offsets by label.
    static void decode(const sk_raw_code_t *rc, std::vector<DecodedJump> *jumps, std::vector<sk_int_t> *marks) {
        sk_bytecode_prelude_t pre;
        sk_bytecode_prelude_decode(rc->fun_data, &pre);
        const uint8_t *ip = pre.opcodes;
        const uint8_t *end = rc->fun_data + rc->fun_data_len;
        while (ip < end) {
            uint8_t op = *ip;
            size_t len = sk_bc_opcode_length(ip);
            sk_bc_format_t f = sk_bc_opcode_table[op].format;
            ASSERT_NE(f, SK_BC_FMT_INVALID) << "at " << (ip - pre.opcodes);
            if (sk_bc_is_jump_format(f)) {
                const uint8_t *p = ip + 1;
                sk_int_t off = sk_bc_decode_jump(&p, sk_bc_jump_is_signed(f));
                jumps->push_back({(size_t)(ip - pre.opcodes), len, op, (sk_int_t)(p - pre.opcodes) + off});
            } else if (op == BC_PUSH_INT) {
                const uint8_t *p = ip + 1;
                sk_int_t v = sk_decode_sint(&p);
                if (v >= 1000) {
                    if (marks->size() <= (size_t)(v - 1000)) {
                        marks->resize(v - 1000 + 1, -1);
                    }
                    (*marks)[v - 1000] = ip - pre.opcodes;
                }
            }
            ip += len;
        }
        ASSERT_EQ(ip, end);
    }

    // Every jump lands on its label's marker, and uses the long form only when
    // the short one cannot reach (the layout is a fixed point).
    void check(const std::vector<Op> &prog, const sk_raw_code_t *rc) {
        std::vector<DecodedJump> jumps;
        std::vector<sk_int_t> marks;
        decode(rc, &jumps, &marks);
        std::vector<int> expect_targets;
        for (const Op &op : prog) {
            if (op.kind != Op::MARK && op.kind != Op::PAD && op.kind != Op::BYTE) {
                expect_targets.push_back(op.arg);
            }
        }
        ASSERT_EQ(jumps.size(), expect_targets.size());
        for (size_t i = 0; i < jumps.size(); ++i) {
            const DecodedJump &j = jumps[i];
            ASSERT_LT((size_t)expect_targets[i], marks.size());
            EXPECT_EQ(j.target, marks[expect_targets[i]]) << "jump " << i << " at " << j.pos;
            // The distance the short form would have: a forward jump's distance
            // from its end does not change with its size, a backward one's does.
            bool is_signed = sk_bc_jump_is_signed(sk_bc_opcode_table[j.op].format);
            size_t extra = j.op == BC_UNWIND_JUMP ? 1 : 0;
            sk_int_t end = (sk_int_t)(j.pos + j.len - extra);
            sk_int_t short_off = j.target >= end ? j.target - end : j.target - (sk_int_t)(j.pos + 2);
            bool fits = is_signed ? (short_off >= -64 && short_off <= 63) : (short_off >= 0 && short_off <= 127);
            EXPECT_EQ(j.len == 2 + extra, fits) << "jump " << i << " at " << j.pos << " distance " << short_off;
        }
    }
};

TEST_F(EmitJumps, ThresholdsOfBothForms) {
    // Backward jumps of 64 bytes (short, v = 0) and 65 bytes (long), measured
    // from the end of the 2-byte form; forward jumps of 127 and 128 bytes.
    for (int pad_back = 28; pad_back <= 34; ++pad_back) {
        for (int pad_fwd = 60; pad_fwd <= 66; ++pad_fwd) {
            std::vector<Op> prog = {
                {Op::MARK, 0}, {Op::PAD, pad_back}, {Op::CJUMP, 0},
                {Op::OR_POP, 1}, {Op::PAD, pad_fwd}, {Op::MARK, 1},
            };
            int passes;
            sk_raw_code_t *rc = nullptr;
            sk_obj_t exc = sk_protect([&] { rc = assemble(prog, 2, &passes); });
            ASSERT_EQ(exc, SK_NO_OBJ);
            ASSERT_EQ(rc->kind, SK_CODE_BYTECODE);
            check(prog, rc);
        }
    }
}

TEST_F(EmitJumps, ExactBoundaries) {
    // Backward: the marker (4 bytes with its pop), the pads, the bytes and the
    // PUSH before the branch lie between label and jump. Forward: the pads and
    // bytes. The offset is from the end of the jump as it was emitted.
    struct {
        Op::Kind kind;
        int pad, bytes;
        bool backward;
        sk_int_t offset;
        size_t len;
        uint8_t v;
    } cases[] = {
        {Op::CJUMP, 28, 1, true, -64, 2, 0x00},    // exactly 64 back from its end: short, v = 0
        {Op::CJUMP, 28, 2, true, -66, 3, 0x00},    // 65 back from a short end: long
        {Op::CJUMP, 31, 1, false, 63, 2, 0x7F},    // 63 forward: short
        {Op::CJUMP, 31, 2, false, 64, 3, 0x00},    // 64 forward: long
        {Op::OR_POP, 63, 1, false, 127, 2, 0x7F},  // unsigned: 127 forward is short
        {Op::OR_POP, 63, 2, false, 128, 3, 0x00},
    };
    for (auto &c : cases) {
        std::vector<Op> prog;
        if (c.backward) {
            prog = {{Op::MARK, 0}, {Op::PAD, c.pad}, {Op::BYTE, c.bytes}, {c.kind, 0}};
        } else {
            // after the jump: pad, bytes, then the marker
            prog = {{c.kind, 0}, {Op::PAD, c.pad}, {Op::BYTE, c.bytes}, {Op::MARK, 0}};
        }
        int passes;
        sk_raw_code_t *rc = nullptr;
        ASSERT_EQ(sk_protect([&] { rc = assemble(prog, 1, &passes); }), SK_NO_OBJ);
        check(prog, rc);
        std::vector<DecodedJump> jumps;
        std::vector<sk_int_t> marks;
        decode(rc, &jumps, &marks);
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_EQ(jumps[0].target - (sk_int_t)(jumps[0].pos + jumps[0].len), c.offset) << c.pad << "/" << c.bytes;
        EXPECT_EQ(jumps[0].len, c.len) << c.offset;
        if (c.len == 2) {
            sk_bytecode_prelude_t pre;
            sk_bytecode_prelude_decode(rc->fun_data, &pre);
            EXPECT_EQ(pre.opcodes[jumps[0].pos + 1], c.v) << c.offset;
        }
    }
}

TEST_F(EmitJumps, RandomLayoutsNearTheThresholds) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 300; ++trial) {
        const int n_labels = 12;
        std::vector<Op> prog;
        for (int l = 0; l < n_labels; ++l) {
            prog.push_back({Op::MARK, l});
            int items = 1 + rng() % 4;
            for (int k = 0; k < items; ++k) {
                int r = rng() % 10;
                int target = (int)(rng() % n_labels);
                if (r < 4) {
                    prog.push_back({Op::PAD, 5 + (int)(rng() % 30)});
                } else if (r < 7) {
                    prog.push_back({Op::CJUMP, target});
                } else if (r < 9 && target > l) {
                    prog.push_back({Op::OR_POP, target});
                } else {
                    prog.push_back({Op::PAD, 1 + (int)(rng() % 8)});
                }
            }
            // An unconditional jump may end the group: the next label makes the
            // following code reachable again.
            int r = rng() % 6;
            if (r == 0) {
                prog.push_back({Op::JUMP, (int)(rng() % n_labels)});
            } else if (r == 1) {
                prog.push_back({Op::UNWIND, (int)(rng() % n_labels)});
            } else if (r == 2) {
                prog.push_back({Op::BREAK_FOR, (int)(rng() % n_labels)});
            }
        }
        int passes;
        sk_raw_code_t *rc = nullptr;
        ASSERT_EQ(sk_protect([&] { rc = assemble(prog, n_labels, &passes); }), SK_NO_OBJ) << trial;
        check(prog, rc);
        if (HasFailure()) {
            FAIL() << "trial " << trial;
        }
    }
}

TEST_F(EmitJumps, ShrinkingInnerJumpsNeedASecondEmitPass) {
    // The outer forward jump spans 8 inner jumps to their next labels. The
    // code-size pass makes the inner jumps short but measures the outer one over
    // their long forms (66 bytes): long. The emit pass sees 58 bytes, makes it
    // short, and a second emit pass settles the labels that moved.
    std::vector<Op> prog = {{Op::CJUMP, 0}};
    for (int i = 0; i < 8; ++i) {
        prog.push_back({Op::CJUMP, 1 + i});
        prog.push_back({Op::MARK, 1 + i});
    }
    prog.push_back({Op::PAD, 1});
    prog.push_back({Op::MARK, 0});
    int passes;
    sk_raw_code_t *rc = nullptr;
    ASSERT_EQ(sk_protect([&] { rc = assemble(prog, 9, &passes); }), SK_NO_OBJ);
    check(prog, rc);
    std::vector<DecodedJump> jumps;
    std::vector<sk_int_t> marks;
    decode(rc, &jumps, &marks);
    EXPECT_EQ(jumps[0].len, 2u);  // the outer jump ended short
    EXPECT_EQ(passes, 2);
}

TEST_F(EmitJumps, JumpBeyondItsRangeIsARuntimeError) {
    // Signed jumps reach 16383 bytes forward, unsigned ones 32767.
    struct {
        Op::Kind kind;
        int pad;
        bool ok;
    } cases[] = {{Op::CJUMP, 8100, true}, {Op::CJUMP, 8300, false}, {Op::OR_POP, 16300, true},
                 {Op::OR_POP, 16500, false}};
    for (auto &c : cases) {
        std::vector<Op> prog = {{c.kind, 0}, {Op::PAD, c.pad}, {Op::MARK, 0}};
        int passes;
        sk_raw_code_t *rc = nullptr;
        sk_obj_t exc = sk_protect([&] { rc = assemble(prog, 1, &passes); });
        if (c.ok) {
            ASSERT_EQ(exc, SK_NO_OBJ) << c.pad;
            check(prog, rc);
        } else {
            EXPECT_EQ(exc_type(exc), &sk_type_RuntimeError) << c.pad;
        }
    }
}

TEST_F(EmitJumps, BreakOutOfForDropsTheIteratorSlots) {
    std::vector<Op> prog = {{Op::BREAK_FOR, 0}, {Op::MARK, 0}, {Op::UNWIND, 0}, {Op::MARK, 1}};
    int passes;
    sk_raw_code_t *rc = nullptr;
    ASSERT_EQ(sk_protect([&] { rc = assemble(prog, 2, &passes); }), SK_NO_OBJ);
    sk_bytecode_prelude_t pre;
    sk_bytecode_prelude_decode(rc->fun_data, &pre);
    // POP_TOP x4, JUMP +0; marker; UNWIND_JUMP back to the marker with 2 levels.
    EXPECT_EQ(hex(pre.opcodes, 13), "59 59 59 59 42 40 22 87 68 59 40 3A 02");
}

}  // namespace
