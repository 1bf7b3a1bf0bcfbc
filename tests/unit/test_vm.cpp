// The interpreter on hand-assembled bytecode: unwinding through finally and
// with blocks, exception handlers, tracebacks, check points, stack-resident
// iterators, and the binding of call arguments into frames.
#include <cstring>
#include <vector>

#include "vm_helpers.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objrange.h"
#include "py/objexcept.h"

namespace {

using namespace vm_test;

// A tiny assembler: long-form jumps only, labels patched at the end.
struct Asm {
    std::vector<uint8_t> code;
    // Label numbers must stay below 32, and every label a jump names has to be placed before
    // finish runs, since -1 marks one not placed yet.
    std::vector<long> labels = std::vector<long>(32, -1);
    struct Fixup {
        size_t at;    // first offset byte
        size_t end;   // offsets count from here
        int label;
        bool is_signed;
    };
    std::vector<Fixup> fixups;

    Asm &op(uint8_t b) {
        code.push_back(b);
        return *this;
    }
    Asm &uint(sk_uint_t v) {
        uint8_t buf[8];
        size_t n = sk_encode_uint_buf(buf, v);
        code.insert(code.end(), buf, buf + n);
        return *this;
    }
    Asm &op_u(uint8_t b, sk_uint_t v) { return op(b).uint(v); }
    // The excess shifts the value range so that negative integers also map to opcodes from the
    // base upwards. The value must fit the range of this one-byte form.
    Asm &small(int v) { return op((uint8_t)(BC_PUSH_SMALL_INT_BASE + BC_PUSH_SMALL_INT_EXCESS + v)); }
    Asm &load(int n) { return op((uint8_t)(BC_LOAD_LOCAL_BASE + n)); }
    Asm &store(int n) { return op((uint8_t)(BC_STORE_LOCAL_BASE + n)); }
    Asm &binop(sk_binary_op_t o) { return op((uint8_t)(BC_BINARY_OP_BASE + o)); }
    Asm &jump(uint8_t b, int label, int extra = -1) {
        // Only these four opcodes store a biased offset that can point backwards. The others hold
        // a plain forward distance, so their label must come after them.
        bool is_signed = b == BC_JUMP || b == BC_POP_BRANCH_IF_TRUE || b == BC_POP_BRANCH_IF_FALSE ||
                         b == BC_UNWIND_JUMP;
        op(b);
        size_t at = code.size();
        code.push_back(0);
        code.push_back(0);
        // Recorded before the extra byte is added: the offset counts from the end of the two
        // offset bytes, not from the end of the instruction.
        fixups.push_back({at, code.size(), label, is_signed});
        if (extra >= 0) {
            code.push_back((uint8_t)extra);
        }
        return *this;
    }
    Asm &label(int l) {
        labels[l] = (long)code.size();
        return *this;
    }
    void finish() {
        for (const Fixup &f : fixups) {
            long off = labels[f.label] - (long)f.end;
            // The bias of 0x4000 keeps a backward offset non-negative. A BC_JUMP to its own first
            // byte has offset -3, so v is 0x3FFD and the bytes are 0xFD and 0x7F. The set top bit
            // of the first byte marks the two-byte form.
            long v = f.is_signed ? off + 0x4000 : off;
            code[f.at] = (uint8_t)(0x80 | (v & 0x7F));
            code[f.at + 1] = (uint8_t)(v >> 7);
        }
    }
};

class Vm : public Interp {
  protected:
    sk_module_context_t ctx;
    // Adding entries can move this table and consts, and ctx keeps raw pointers to both. make
    // stores the pointers again, so constants for a function have to be added before its make
    // call.
    std::vector<qstr_short_t> qstrs;
    std::vector<sk_obj_t> consts;
    // Functions point straight into these buffers. Growing the outer vector moves the inner ones
    // without moving their bytes, so functions made earlier stay valid.
    std::vector<std::vector<uint8_t>> datas;

    void SetUp() override {
        Interp::SetUp();
        // Index 0 is the file name and index 1 the function name. make encodes the 1 and
        // tracebacks show both, so the order matters.
        qstrs = {(qstr_short_t)qstr_from_str("test.py"), (qstr_short_t)qstr_from_str("f")};
        ctx.module.base.type = &sk_type_module;
        ctx.module.globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
    }
    size_t qidx(const char *s) {
        qstrs.push_back((qstr_short_t)qstr_from_str(s));
        return qstrs.size() - 1;
    }
    size_t kidx(sk_obj_t o) {
        consts.push_back(o);
        return consts.size() - 1;
    }

    struct Sig {
        size_t n_locals = 0;
        size_t n_exc = 2;
        unsigned flags = 0;
        size_t A = 0, K = 0, D = 0;
        std::vector<const char *> arg_names;
        std::vector<uint8_t> line_table;
        std::vector<uint8_t> cells;
    };

    // A bytecode function over the assembled code.
    sk_obj_t make(Asm &a, const Sig &s, sk_obj_t def_pos = SK_NO_OBJ, sk_obj_t def_kw = SK_NO_OBJ) {
        // Jumps must be patched before the code is copied into the function's data below.
        a.finish();
        std::vector<uint8_t> info;
        uint8_t buf[40];
        size_t n = sk_encode_uint_buf(buf, 1);  // simple name "f"
        info.insert(info.end(), buf, buf + n);
        for (const char *name : s.arg_names) {
            n = sk_encode_uint_buf(buf, qidx(name));
            info.insert(info.end(), buf, buf + n);
        }
        info.insert(info.end(), s.line_table.begin(), s.line_table.end());
        // The 12 extra slots are room for the value stack. Nothing here computes the depth of the
        // assembled code, so a test has to stay within them.
        sk_bc_prelude_sig_t sig = {s.n_locals + 12, s.n_exc, s.flags, s.A, s.K, s.D};
        std::vector<uint8_t> data;
        // The layout is signature, sizes, info, cells, code. Info holds the function name, the
        // argument names and the line table, and its length goes into the sizes, so it must be
        // complete before they are encoded.
        n = sk_bc_prelude_sig_encode(buf, &sig);
        data.insert(data.end(), buf, buf + n);
        n = sk_bc_prelude_size_encode(buf, info.size(), s.cells.size());
        data.insert(data.end(), buf, buf + n);
        data.insert(data.end(), info.begin(), info.end());
        data.insert(data.end(), s.cells.begin(), s.cells.end());
        data.insert(data.end(), a.code.begin(), a.code.end());
        datas.push_back(data);
        // Taken only now because qidx above may have moved the table.
        ctx.constants.qstr_table = qstrs.data();
        ctx.constants.obj_table = consts.data();
        sk_obj_t defs[2] = {def_pos, def_kw};
        return sk_obj_new_fun_bc(defs, datas.back().data(), &ctx, nullptr);
    }

    sk_obj_t run(sk_obj_t f, std::initializer_list<sk_obj_t> args = {}, size_t n_kw = 0) {
        // Keywords come last as name and value pairs, so each uses two entries. Three arguments
        // with one keyword leave 3 - 2 = 1 positional.
        return sk_call_function_n_kw(f, args.size() - 2 * n_kw, n_kw, args.begin());
    }
    // A missing exception becomes an empty name, so the comparison fails instead of reading the
    // type of nothing.
    std::string type_of(sk_obj_t e) { return e == SK_NO_OBJ ? "" : qstr_str(sk_obj_get_type(e)->name); }
    // An entry is three words: file name, line and function name. A count of 3 therefore means
    // exactly one entry.
    size_t traceback_words(sk_obj_t e, size_t **values) {
        size_t n = 0;
        sk_obj_exception_get_traceback(e, &n, values);
        return n;
    }
};

TEST_F(Vm, ArithmeticAndReturn) {
    Asm a;
    a.small(40).small(2).binop(SK_BINARY_OP_ADD).op(BC_RETURN);
    EXPECT_EQ(run(make(a, {})), I(42));
    // overflow of the small-int fast path goes to the general operator
    Asm b;
    b.op(BC_PUSH_INT);
    uint8_t buf[8];
    size_t n = sk_encode_sint_buf(buf, SK_SMALL_INT_MAX);
    b.code.insert(b.code.end(), buf, buf + n);
    // The addition leaves the small-int range and the subtraction comes back into it. The result
    // must be the small int again, because it is compared as an object and not by value.
    b.small(1).binop(SK_BINARY_OP_ADD).small(1).binop(SK_BINARY_OP_SUBTRACT).op(BC_RETURN);
    EXPECT_EQ(run(make(b, {})), I(SK_SMALL_INT_MAX));
}

TEST_F(Vm, UnboundLocalRaisesNameErrorWithLine) {
    Asm a;
    a.small(0).op(BC_POP_TOP).load(0).op(BC_RETURN);
    Sig s;
    s.n_locals = 1;
    s.line_table = {0x42};  // 2 bytes on line 1, then line 3
    sk_obj_t f = make(a, s);
    sk_obj_t e = raises([&] { run(f); });
    EXPECT_EQ(type_of(e), "NameError");
    size_t *tb;
    ASSERT_EQ(traceback_words(e, &tb), 3u);
    EXPECT_EQ(tb[0], (size_t)qstr_from_str("test.py"));
    EXPECT_EQ(tb[1], 3u);
    EXPECT_EQ(tb[2], (size_t)qstr_from_str("f"));
}

TEST_F(Vm, BreakOutOfForThroughFinallyPopsIterator) {
    // n = 0; 7 stays below the loop; for x in range(3): try: break finally: n += 1
    // return (7, n)
    Asm a;
    a.small(0).store(0).small(7);
    a.op_u(BC_PUSH_CONST, kidx(sk_obj_new_range(0, 3, 1))).op(BC_GET_ITER_STACK);
    a.label(0).jump(BC_FOR_ITER, 1).store(1);
    a.jump(BC_SETUP_FINALLY, 2);
    // The extra byte says how many handlers to unwind, here one. Bit 0x80 also pops the iterator,
    // because label 1 lies outside the loop, where BC_FOR_ITER would have removed it. With the
    // iterator left behind, the tuple would not find the 7.
    a.jump(BC_UNWIND_JUMP, 1, 1 | 0x80);
    // None tells BC_END_FINALLY that the body ended normally. The jump above skips it, so the
    // finally block runs with that jump still pending.
    a.op(BC_PUSH_NONE);
    a.label(2).load(0).small(1).binop(SK_BINARY_OP_INPLACE_ADD).store(0).op(BC_END_FINALLY);
    a.jump(BC_JUMP, 0);
    a.label(1).load(0).op_u(BC_BUILD_TUPLE, 2).op(BC_RETURN);
    Sig s;
    s.n_locals = 2;
    EXPECT_EQ(repr(run(make(a, s))), "(7, 1)");
}

TEST_F(Vm, ContinueThroughFinallyRunsItEveryTime) {
    // for x in range(4): try: continue finally: n += x ; return n
    Asm a;
    a.small(0).store(0);
    a.op_u(BC_PUSH_CONST, kidx(sk_obj_new_range(0, 4, 1))).op(BC_GET_ITER_STACK);
    a.label(0).jump(BC_FOR_ITER, 1).store(1);
    a.jump(BC_SETUP_FINALLY, 2);
    // The target is the BC_FOR_ITER of the same loop, which still needs its iterator, so bit 0x80
    // is absent. The finally block adds 0 + 1 + 2 + 3 = 6.
    a.jump(BC_UNWIND_JUMP, 0, 1);
    a.op(BC_PUSH_NONE);
    a.label(2).load(0).load(1).binop(SK_BINARY_OP_INPLACE_ADD).store(0).op(BC_END_FINALLY);
    a.jump(BC_JUMP, 0);
    a.label(1).load(0).op(BC_RETURN);
    Sig s;
    s.n_locals = 2;
    EXPECT_EQ(run(make(a, s)), I(6));
}

TEST_F(Vm, ReturnInFinallyReplacesReturn) {
    // try: return 1 finally: return 2
    Asm a;
    // The return first runs the block at label 0. The second return there discards the pending one
    // and never reaches BC_END_FINALLY.
    a.jump(BC_SETUP_FINALLY, 0).small(1).op(BC_RETURN).op(BC_PUSH_NONE);
    a.label(0).small(2).op(BC_RETURN).op(BC_END_FINALLY).op(BC_PUSH_NONE).op(BC_RETURN);
    EXPECT_EQ(run(make(a, {})), I(2));
    // try: return 1 finally: n = 5 -> the pending return completes with 1
    Asm b;
    b.jump(BC_SETUP_FINALLY, 0).small(1).op(BC_RETURN).op(BC_PUSH_NONE);
    // Here BC_END_FINALLY is reached and resumes the pending return with its value 1. The 5 only
    // lands in the local.
    b.label(0).small(5).store(0).op(BC_END_FINALLY).op(BC_PUSH_NONE).op(BC_RETURN);
    Sig s;
    s.n_locals = 1;
    EXPECT_EQ(run(make(b, s)), I(1));
}

TEST_F(Vm, ExceptHandlerCatchesAndReraise) {
    // try: <unbound local> except: r = 42 ; return r
    Asm a;
    // Local 0 is never stored, so loading it raises NameError. The jump after it would skip the
    // handler on success.
    a.jump(BC_SETUP_EXCEPT, 0).load(0).op(BC_POP_TOP).jump(BC_POP_EXCEPT_JUMP, 1);
    // The handler starts with the exception on the stack, and the pop discards it because the
    // handler does not bind it.
    a.label(0).op(BC_POP_TOP).small(42).store(1).jump(BC_POP_EXCEPT_JUMP, 1);
    a.label(1).load(1).op(BC_RETURN);
    Sig s;
    s.n_locals = 2;
    EXPECT_EQ(run(make(a, s)), I(42));

    // a bare raise with nothing being handled
    Asm b;
    b.op(BC_RERAISE);
    EXPECT_EQ(type_of(raises([&] { run(make(b, {})); })), "RuntimeError");

    // raise inside the handler: the new exception's context is the handled one,
    // and a re-raise inside a handler adds no second traceback entry
    Asm c;
    c.jump(BC_SETUP_EXCEPT, 0).load(0).op(BC_POP_TOP).jump(BC_POP_EXCEPT_JUMP, 1);
    c.label(0).op(BC_POP_TOP).op(BC_RERAISE);
    c.label(1).op(BC_PUSH_NONE).op(BC_RETURN);
    Sig s2;
    s2.n_locals = 1;
    sk_obj_t e = raises([&] { run(make(c, s2)); });
    EXPECT_EQ(type_of(e), "NameError");
    size_t *tb;
    // Three words are one entry: raising the same exception again in the same frame must not
    // append a second.
    EXPECT_EQ(traceback_words(e, &tb), 3u);

    Asm d;
    sk_obj_t type_error = SK_OBJ_FROM_PTR(&sk_type_TypeError);
    d.jump(BC_SETUP_EXCEPT, 0).load(0).op(BC_POP_TOP).jump(BC_POP_EXCEPT_JUMP, 1);
    // The constant is the class itself, not an instance; the type checked below shows that raising
    // it produced an exception object.
    d.label(0).op(BC_POP_TOP).op_u(BC_PUSH_CONST, kidx(type_error)).op(BC_RAISE);
    d.label(1).op(BC_PUSH_NONE).op(BC_RETURN);
    e = raises([&] { run(make(d, s2)); });
    EXPECT_EQ(type_of(e), "TypeError");
    sk_obj_t ctx_exc = sk_load_attr(e, SK_QSTR___context__);
    EXPECT_EQ(type_of(ctx_exc), "NameError");
}

// A context manager whose __exit__ answers g_exit_result and records its arguments.
static sk_obj_t g_exit_result;
// File scope, because cm_exit is a plain native function with no access to the fixture.
static sk_obj_t g_exit_type;
static sk_obj_t cm_enter(sk_obj_t self) { return I(11); }
static SK_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
static sk_obj_t cm_exit(size_t n, const sk_obj_t *args) {
    // args[0] is the context manager itself, so the exception type comes second.
    g_exit_type = args[1];
    return g_exit_result;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
static const sk_rom_map_elem_t cm_locals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___enter__), SK_ROM_PTR(&cm_enter_obj)},
    {SK_ROM_QSTR(SK_QSTR___exit__), SK_ROM_PTR(&cm_exit_obj)},
};
static SK_DEFINE_CONST_DICT(cm_locals, cm_locals_table);
SK_DEFINE_CONST_OBJ_TYPE(cm_type, SK_QSTR_object, SK_TYPE_FLAG_NONE, locals_dict, &cm_locals);
static const sk_obj_base_t cm_obj = {&cm_type};

TEST_F(Vm, WithExitSwallowsOrReraises) {
    // with cm as v: raise TypeError ; return v-less 5
    auto build = [&](Asm &a) {
        // BC_SETUP_WITH calls __enter__ and leaves its result, 11, for the store. Label 0 is
        // entered after an exception as well as after normal completion, with None pushed
        // beforehand in the normal case.
        a.op_u(BC_PUSH_CONST, kidx(SK_OBJ_FROM_PTR(&cm_obj))).jump(BC_SETUP_WITH, 0).store(0);
        a.op_u(BC_PUSH_CONST, kidx(SK_OBJ_FROM_PTR(&sk_type_TypeError))).op(BC_RAISE);
        a.op(BC_PUSH_NONE).label(0).op(BC_WITH_CLEANUP).op(BC_END_FINALLY);
        a.load(0).op(BC_RETURN);
    };
    Sig s;
    s.n_locals = 1;
    Asm a;
    build(a);
    sk_obj_t f = make(a, s);
    // A true answer swallows the exception, so execution goes on after BC_END_FINALLY and returns
    // local 0. The same function runs again below with a false answer.
    g_exit_result = sk_const_true;
    EXPECT_EQ(run(f), I(11));
    EXPECT_EQ(g_exit_type, SK_OBJ_FROM_PTR(&sk_type_TypeError));

    g_exit_result = sk_const_false;
    sk_obj_t e = raises([&] { run(f); });
    EXPECT_EQ(type_of(e), "TypeError");
    size_t *tb;
    EXPECT_EQ(traceback_words(e, &tb), 3u);  // the re-raise adds no entry

    // normal completion calls __exit__(None, None, None)
    Asm b;
    b.op_u(BC_PUSH_CONST, kidx(SK_OBJ_FROM_PTR(&cm_obj))).jump(BC_SETUP_WITH, 0).store(0);
    b.op(BC_PUSH_NONE).label(0).op(BC_WITH_CLEANUP).op(BC_END_FINALLY).load(0).op(BC_RETURN);
    // Cleared so that the None found afterwards must come from this call and not from an earlier
    // one.
    g_exit_type = SK_NO_OBJ;
    EXPECT_EQ(run(make(b, s)), I(11));
    EXPECT_EQ(g_exit_type, sk_const_none);

    // return from inside the with block still calls __exit__ and returns the value
    Asm c;
    // The result of __enter__ is not stored but returned directly from the stack, so 11 has to
    // survive the call to __exit__.
    c.op_u(BC_PUSH_CONST, kidx(SK_OBJ_FROM_PTR(&cm_obj))).jump(BC_SETUP_WITH, 0).op(BC_RETURN);
    c.op(BC_PUSH_NONE).label(0).op(BC_WITH_CLEANUP).op(BC_END_FINALLY).op(BC_PUSH_NONE).op(BC_RETURN);
    g_exit_type = SK_NO_OBJ;
    EXPECT_EQ(run(make(c, s)), I(11));
    EXPECT_EQ(g_exit_type, sk_const_none);
}

TEST_F(Vm, BackwardJumpDeliversPendingInterrupt) {
    Asm a;
    a.label(0).jump(BC_JUMP, 0);
    sk_obj_t f = make(a, {});
    // The loop has no exit of its own. The exception is set before the run, and only the check
    // made on a backward jump can end it.
    SK_STATE_THREAD(sk_pending_exception) = SK_OBJ_FROM_PTR(&SK_STATE_VM(sk_kbd_exception));
    EXPECT_EQ(type_of(raises([&] { run(f); })), "KeyboardInterrupt");
    // Delivery empties the slot; otherwise the next check would raise the same interrupt again.
    EXPECT_EQ(SK_STATE_THREAD(sk_pending_exception), SK_NO_OBJ);
}

TEST_F(Vm, InvalidOpcodeEndsFunction) {
    Asm a;
    // The bad opcode sits inside a try block whose handler would return None. The exception still
    // leaves the function, so the handler is not consulted.
    a.jump(BC_SETUP_EXCEPT, 0).op(0x41).label(0).op(BC_PUSH_NONE).op(BC_RETURN);
    EXPECT_EQ(type_of(raises([&] { run(make(a, {})); })), "NotImplementedError");
}

TEST_F(Vm, SlicesAndUnpacking) {
    // a, b = [10, 20, 30][1:3] ; return b - a
    Asm a;
    a.small(10).small(20).small(30).op_u(BC_BUILD_LIST, 3);
    a.small(1).small(3).op_u(BC_BUILD_SLICE, 2).op(BC_LOAD_SUBSCR);
    // The slice is [20, 30]. Unpacking leaves the first element on top, so local 0 gets 20, local
    // 1 gets 30 and the difference is 10.
    a.op_u(BC_UNPACK_SEQUENCE, 2).store(0).store(1).load(1).load(0).binop(SK_BINARY_OP_SUBTRACT).op(BC_RETURN);
    Sig s;
    s.n_locals = 2;
    EXPECT_EQ(run(make(a, s)), I(10));
    // l = [1, 2, 3]; l[0:2] = (9,); return l
    Asm b;
    b.small(1).small(2).small(3).op_u(BC_BUILD_LIST, 3).store(0);
    // The stack order for the store is value, container, index. One element replaces two, so the
    // list shrinks to [9, 3].
    b.small(9).op_u(BC_BUILD_TUPLE, 1).load(0).small(0).small(2).op_u(BC_BUILD_SLICE, 2).op(BC_STORE_SUBSCR);
    b.load(0).op(BC_RETURN);
    EXPECT_EQ(repr(run(make(b, s))), "[9, 3]");
}

class Binding : public Vm {
  protected:
    // A function returning the tuple of its first n locals.
    sk_obj_t locals_tuple(Sig s, size_t n, sk_obj_t def_pos = SK_NO_OBJ, sk_obj_t def_kw = SK_NO_OBJ) {
        Asm a;
        for (size_t i = 0; i < n; ++i) {
            a.load((int)i);
        }
        a.op_u(BC_BUILD_TUPLE, n).op(BC_RETURN);
        // Overrides whatever the caller set, since every slot is loaded. A slot left unbound by
        // argument binding would raise, so getting the tuple back proves that all were filled.
        s.n_locals = n;
        return make(a, s, def_pos, def_kw);
    }
};

TEST_F(Binding, PositionalDefaultsAndKeywords) {
    Sig s;
    s.A = 2;
    s.D = 1;
    s.arg_names = {"a", "b"};
    // The one default belongs to the last argument, so b may be left out but a may not.
    sk_obj_t f = locals_tuple(s, 2, tuple({I(2)}));
    EXPECT_EQ(repr(run(f, {I(1)})), "(1, 2)");
    EXPECT_EQ(repr(run(f, {I(1), Q("b"), I(3)}, 1)), "(1, 3)");
    EXPECT_EQ(repr(run(f, {Q("b"), I(3), Q("a"), I(4)}, 2)), "(4, 3)");
    EXPECT_EQ(type_of(raises([&] { run(f, {I(1), I(2), Q("b"), I(3)}, 1); })), "TypeError");  // multiple values
    EXPECT_EQ(type_of(raises([&] { run(f, {}); })), "TypeError");
    EXPECT_EQ(type_of(raises([&] { run(f, {Q("b"), I(3)}, 1); })), "TypeError");  // a missing
    EXPECT_EQ(type_of(raises([&] { run(f, {I(1), I(2), I(3)}); })), "TypeError");
    EXPECT_EQ(type_of(raises([&] { run(f, {I(1), Q("c"), I(3)}, 1); })), "TypeError");  // unexpected
}

TEST_F(Binding, KeywordOnlyVarargsAndKwargs) {
    Sig s;
    s.K = 1;
    s.arg_names = {"k"};
    sk_obj_t f = locals_tuple(s, 1);
    EXPECT_EQ(type_of(raises([&] { run(f, {}); })), "TypeError");
    EXPECT_EQ(repr(run(f, {Q("k"), I(1)}, 1)), "(1,)");

    Sig kd = s;
    kd.flags = SK_SCOPE_FLAG_DEFKWARGS;
    sk_obj_t kw_defaults = sk_obj_new_dict(0);
    sk_obj_dict_store(kw_defaults, Q("k"), I(8));
    sk_obj_t g = locals_tuple(kd, 1, SK_NO_OBJ, kw_defaults);
    EXPECT_EQ(repr(run(g, {})), "(8,)");

    Sig kw;
    kw.flags = SK_SCOPE_FLAG_VARKEYWORDS;
    // With no named arguments the keyword dictionary takes slot 0, and it is there, empty, even
    // when no keywords are passed.
    sk_obj_t h = locals_tuple(kw, 1);
    EXPECT_EQ(repr(run(h, {Q("x"), I(1)}, 1)), "({'x': 1},)");
    EXPECT_EQ(repr(run(h, {})), "({},)");
    EXPECT_EQ(type_of(raises([&] { run(h, {I(1)}); })), "TypeError");

    Sig va;
    va.A = 1;
    va.flags = SK_SCOPE_FLAG_VARARGS;
    va.arg_names = {"a"};
    // Two slots for one named argument: the surplus positional values are collected as a tuple in
    // the second, which is () when there are none.
    sk_obj_t v = locals_tuple(va, 2);
    EXPECT_EQ(repr(run(v, {I(1), I(2), I(3)})), "(1, (2, 3))");
    EXPECT_EQ(repr(run(v, {I(1)})), "(1, ())");
}

TEST_F(Binding, CellsWrapCapturedLocals) {
    // def f(a): (a is a cell) return a's contents via LOAD_CELL
    Sig s;
    s.A = 1;
    s.arg_names = {"a"};
    // Local 0 is wrapped in a cell on entry, so the argument 4 is read and written through the
    // cell operations: 4 + 1 is stored and then loaded back.
    s.cells = {0};
    s.n_locals = 1;
    Asm a;
    a.op_u(BC_LOAD_CELL, 0).small(1).binop(SK_BINARY_OP_ADD).op_u(BC_STORE_CELL, 0).op_u(BC_LOAD_CELL, 0).op(BC_RETURN);
    EXPECT_EQ(run(make(a, s), {I(4)}), I(5));
    // a closure passes its cells as leading arguments
    Asm b;
    b.load(0).op(BC_RETURN);
    Sig cs;
    cs.A = 2;
    cs.arg_names = {"c", "x"};
    cs.n_locals = 2;
    sk_obj_t inner = make(b, cs);
    sk_obj_t cell = sk_obj_new_cell(I(3));
    sk_obj_t clo = sk_obj_new_closure(inner, 1, &cell);
    // The captured cell arrives ahead of the 9 as the first argument. A plain load does not look
    // inside it, so the result is the cell object and not 3.
    EXPECT_EQ(run(clo, {I(9)}), cell);
}

}  // namespace

// ---------------------------------------------------------------- from source
#include "py/lexer.h"

namespace {

class Source : public vm_test::Interp {
  protected:
    // Runs the program in a fresh module namespace and returns its global r
    // (or the exception type name and message, as "!Type").
    std::string run(const std::string &src) {
        std::string out;
        nlr_buf_t nlr;
        // Returns 0 at first and non-zero when something raises. Only the normal path calls
        // nlr_pop, because a raise has already removed the entry.
        if (nlr_push(&nlr) == 0) {
            sk_obj_t globals = sk_obj_new_dict(0);
            sk_obj_dict_store(globals, SK_OBJ_NEW_QSTR(SK_QSTR___name__), SK_OBJ_NEW_QSTR(SK_QSTR___main__));
            sk_lexer_t *lex = sk_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
            sk_obj_dict_t *g = (sk_obj_dict_t *)SK_OBJ_TO_PTR(globals);
            sk_parse_compile_execute(lex, SK_PARSE_FILE_INPUT, g, g);
            // Still inside the protected region, so a program that never sets r shows up as an
            // exception name and not as a crash.
            out = vm_test::repr(sk_obj_dict_get(globals, SK_OBJ_NEW_QSTR(qstr_from_str("r"))));
            nlr_pop();
        } else {
            out = std::string("!") + qstr_str(sk_obj_get_type(SK_OBJ_FROM_PTR(nlr.ret_val))->name);
        }
        return out;
    }
    // Cases that define classes need the class machinery of the runtime.
    bool classes_available() { return run("class A:\n    pass\nr = 1\n") == "1"; }
};

TEST_F(Source, ControlFlowThroughFinallyAndWith) {
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"def f():\n    n = 0\n    for x in range(3):\n        try:\n            break\n        finally:\n"
         "            n += 1\n    return n\nr = f()\n",
         "1"},
        {"def f():\n    n = 0\n    for x in range(5):\n        try:\n            if x % 2:\n                continue\n"
         "            n += 10\n        finally:\n            n += 1\n    return n\nr = f()\n",
         "35"},
        {"def f():\n    try:\n        return 1\n    finally:\n        return 2\nr = f()\n", "2"},
        {"def f():\n    for i in range(3):\n        for j in range(3):\n            try:\n                return (i, j)\n"
         "            finally:\n                pass\nr = f()\n",
         "(0, 0)"},
        {"def f():\n    x\n    x = 1\ntry:\n    f()\n    r = 0\nexcept NameError:\n    r = 'unbound'\n", "'unbound'"},
        {"class CM:\n    def __enter__(self):\n        return 5\n    def __exit__(self, t, v, tb):\n        return True\n"
         "with CM() as v:\n    raise ValueError\nr = v\n",
         "5"},
        {"class CM:\n    def __enter__(self):\n        return 5\n    def __exit__(self, t, v, tb):\n        return False\n"
         "try:\n    with CM():\n        raise ValueError\n    r = 0\nexcept ValueError:\n    r = 'raised'\n",
         "'raised'"},
        {"r = []\nfor i in range(10):\n    if i == 2:\n        continue\n    if i == 5:\n        break\n    r.append(i)\n",
         "[0, 1, 3, 4]"},
        {"r = [x * x for x in [1, 2, 3] if x != 2]\n", "[1, 9]"},
        {"def g(a, b=2, *c, d, **e):\n    return (a, b, c, d, e)\nr = g(1, d=4)\n", "(1, 2, (), 4, {})"},
        {"def f():\n    x = 1\n    def g():\n        nonlocal x\n        x += 1\n        return x\n    return g() + g()\n"
         "r = f()\n",
         "5"},
        {"try:\n    raise\nexcept RuntimeError:\n    r = 'rt'\n", "'rt'"},
        {"try:\n    raise ValueError from None\nexcept ValueError as e:\n    r = (e.__cause__, e.__suppress_context__)\n",
         "(None, True)"},
        {"a, *b, c = range(5)\nr = b\n", "[1, 2, 3]"},
        {"l = [0, 1, 2, 3]\nl[1:3] = [9]\ndel l[0]\nr = l[::-1]\n", "[3, 9]"},
        {"d = {}\nfor k, v in [(1, 2), (3, 4)]:\n    d[k] = v\nr = sorted(d.items())\n", "[(1, 2), (3, 4)]"},
    };
    bool have_classes = classes_available();
    for (auto &c : cases) {
        // Cases are picked by their text, so one that defines a class must contain the word
        // "class" followed by a space.
        if (!have_classes && strstr(c.src, "class ") != nullptr) {
            continue;
        }
        // In the second case x = 0, 2 and 4 add 11 each and x = 1 and 3 add 1 each, because
        // finally also runs after continue: 33 + 2 = 35.
        EXPECT_EQ(run(c.src), c.want) << c.src;
    }
}

TEST_F(Source, StopIterationFromUserIteratorEndsLoop) {
    if (!classes_available()) {
        GTEST_SKIP() << "classes not available yet";
    }
    // The fourth __next__ raises StopIteration, which ends the comprehension after 1, 2 and 3
    // without escaping.
    EXPECT_EQ(run("class It:\n    def __init__(self):\n        self.n = 0\n    def __iter__(self):\n        return self\n"
                  "    def __next__(self):\n        self.n += 1\n        if self.n > 3:\n            raise StopIteration\n"
                  "        return self.n\nr = [x for x in It()]\n"),
              "[1, 2, 3]");
}

TEST_F(Source, SortSafety) {
    // The key function changes the list while it is being sorted. That raises ValueError, and
    // afterwards the list holds its own three elements in order without the appended ones.
    EXPECT_EQ(run("l = [3, 1, 2]\ndef k(x):\n    l.append(x)\n    return x\ntry:\n    l.sort(key=k)\n    r = 0\n"
                  "except ValueError:\n    r = l\n"),
              "[1, 2, 3]");
    EXPECT_EQ(run("r = [3, 1, 2]\nr.sort(key=lambda x: -x)\n"), "[3, 2, 1]");
    EXPECT_EQ(run("r = [1, 'a']\nr.sort()\n"), "!TypeError");
}

}  // namespace

namespace {

// Frames of calls live on the Python stack: whatever way the calls end (returns,
// exceptions caught some levels up, exceptions escaping the program, exhaustion),
// the stack is back at its level afterwards and the caller's globals are current.
TEST_F(Source, CallsReleaseTheirFramesHoweverTheyEnd) {
    const char *cases[][2] = {
        {"def f(n):\n    return 0 if n == 0 else 1 + f(n - 1)\nr = f(60)\n", "60"},
        {"def f(n):\n    if n == 0:\n        raise KeyError\n    return f(n - 1)\n"
         "def g(n):\n    try:\n        return f(n)\n    except KeyError:\n        return -n\nr = [g(i) for i in (1, 40, 70)]\n",
         "[-1, -40, -70]"},
        {"def f(n):\n    if n == 0:\n        raise KeyError\n    return f(n - 1)\nf(50)\n", "!KeyError"},
        {"def f(n):\n    return f(n + 1)\nf(0)\n", "!RuntimeError"},
        {"def f(a, b):\n    return a\nr = f(1)\n", "!TypeError"},
        // a raise after a call has returned releases no more than the raising frame owns
        {"def f():\n    return 1\ndef g():\n    n = 0\n    for i in range(3000):\n        n += f()\n        try:\n"
         "            raise KeyError\n        except KeyError:\n            pass\n    return n\nr = g()\n",
         "3000"},
        {"def f(n):\n    try:\n        return f(n + 1)\n    except RuntimeError:\n        return n\nr = f(0) > 10\n", "True"},
    };
    for (auto &c : cases) {
        // Taken anew for each case, so a leak is reported for the program that caused it.
        uint8_t *before = SK_STATE_THREAD(pystack_cur);
        sk_obj_dict_t *globals_before = sk_globals_get();
        // An exception thrown from 70 calls deep passes all those frames at once, so they must be
        // released together. In the 3000-round case a slip of even one frame per round would add
        // up.
        EXPECT_EQ(run(c[0]), c[1]) << c[0];
        EXPECT_EQ(SK_STATE_THREAD(pystack_cur), before) << c[0];
        // The program ran with its own fresh dictionary as globals, so an exit path that fails to
        // restore the caller's shows here.
        EXPECT_EQ(sk_globals_get(), globals_before) << c[0];
    }
}

}  // namespace
