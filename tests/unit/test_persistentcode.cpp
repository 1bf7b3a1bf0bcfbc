// Compiled-module files: what the writer stores loads back into code that
// behaves the same, and the loader refuses every damaged or foreign file with
// ValueError (headers, truncation, corrupted bytes, bad indices, bad jumps,
// bad locals, bad text) without ever crashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "tests/unit/sk_fixture.h"

namespace {

using namespace std::string_literals;  // byte strings with NULs in them

void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

std::string repr(sk_obj_t o) {
    std::string out;
    sk_print_t print = {&out, append_to_string};
    sk_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

std::string exc_message(sk_obj_t exc) {
    std::string out;
    sk_print_t print = {&out, append_to_string};
    sk_obj_print_helper(&print, exc, PRINT_STR);
    return out;
}

class PersistentCode : public SkTest {
protected:
    size_t HeapSize() const override { return kMaxHeapSize; }

    // A new module context over a fresh globals dict; the dict also becomes the
    // current namespace, as the importer does for a module it executes.
    sk_module_context_t *new_context() {
        sk_module_context_t *ctx = m_new0(sk_module_context_t, 1);
        ctx->module.base.type = &sk_type_module;
        ctx->module.globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
        sk_globals_set(ctx->module.globals);
        sk_locals_set(ctx->module.globals);
        return ctx;
    }

    void compile(const std::string &src, sk_compiled_module_t *cm) {
        sk_obj_dict_t *globals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
        sk_globals_set(globals);
        sk_locals_set(globals);
        sk_lexer_t *lex = sk_lexer_new_from_str_len(qstr_from_str("mod.py"), src.data(), src.size(), 0);
        sk_parse_tree_t tree = sk_parse(lex, SK_PARSE_FILE_INPUT);
        sk_compile_to_raw_code(&tree, qstr_from_str("mod.py"), false, cm);
    }

    static std::string save(const sk_compiled_module_t *cm) {
        std::string out;
        sk_print_t print = {&out, append_to_string};
        sk_raw_code_save(cm, &print);
        return out;
    }

    void load(const std::string &file, sk_compiled_module_t *cm) {
        cm->context = new_context();
        cm->rc = nullptr;
        sk_raw_code_load_mem((const uint8_t *)file.data(), file.size(), cm);
    }

    // Runs a module's top level in its own namespace; the value of `result`.
    std::string run(sk_compiled_module_t *cm) {
        sk_globals_set(cm->context->module.globals);
        sk_locals_set(cm->context->module.globals);
        sk_obj_t fun = sk_make_function_from_proto_fun(cm->rc, cm->context, nullptr);
        sk_call_function_0(fun);
        sk_map_elem_t *e = sk_map_lookup(&cm->context->module.globals->map,
                                         SK_OBJ_NEW_QSTR(qstr_from_str("result")), SK_MAP_LOOKUP);
        return e == nullptr ? "<unbound>" : repr(e->value);
    }

    // The outcome of loading a file: "ok", or "Type: message".
    std::string load_outcome(const std::string &file) {
        sk_compiled_module_t cm;
        sk_obj_t exc = sk_protect([&] { load(file, &cm); });
        if (exc == SK_NO_OBJ) {
            return "ok";
        }
        return std::string(qstr_str(sk_obj_get_type(exc)->name)) + ": " + exc_message(exc);
    }

    std::string compiled(const std::string &src) {
        std::string file;
        sk_obj_t exc = sk_protect([&] {
            sk_compiled_module_t cm;
            compile(src, &cm);
            file = save(&cm);
        });
        EXPECT_EQ(exc, SK_NO_OBJ) << repr(exc);
        return file;
    }
};

// ---------------------------------------------------------------- hand-made files

std::string vuint(size_t v) {
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
    size_t n = sk_encode_uint_buf(buf, v);
    return std::string((const char *)buf, n);
}

// A module whose top level is one function of n_state slots, no arguments, the
// name at qstr index 0 and the given instructions; qstrs and objects as given;
// n_exc (0..3) exception-stack entries.
std::string module_file(const std::string &qstrs, size_t n_qstr, const std::string &objs, size_t n_obj,
                        const std::string &code, size_t n_state = 4, std::string header = std::string("T\x06\x03\x1f", 4),
                        size_t n_exc = 0) {
    std::string fun;
    // S in bits 6..3, E bit 0 in bit 2; E bit 1 in bit 1 of a second byte; no A.
    fun += (char)(((n_state - 1) << 3) | ((n_exc & 1) << 2) | (n_exc > 1 ? 0x80 : 0));
    if (n_exc > 1) {
        fun += (char)(((n_exc >> 1) & 1) << 1);
    }
    fun += (char)(1 << 1);              // n_info = 1, n_cell = 0
    fun += '\0';                        // simple name: qstr index 0
    fun += code;
    return header + vuint(n_qstr) + vuint(n_obj) + qstrs + objs + vuint(fun.size() << 3) + fun;
}

std::string text_qstr(const std::string &s) { return vuint(s.size() << 1) + s + std::string(1, '\0'); }

const std::string kReturnConst0("\x23\x00\x63", 3);  // PUSH_CONST 0; RETURN
const std::string kReturnNone("\x51\x63", 2);        // PUSH_NONE; RETURN

// ---------------------------------------------------------------- round trips

TEST_F(PersistentCode, ProgramsBehaveTheSameAfterStoring) {
    const char *programs[] = {
        "result = [1, -17, 47, 48, 10**30, -2**40, 1.5, -0.0, 2j, b'', b'by', 'caf\\u00e9', (1, (2, (3,)), ()), ..., None, True]",
        "def f(a, b=2, *args, k=3, **kw):\n    return (a, b, args, k, sorted(kw.items()))\n"
        "result = [f(1), f(1, 5, 6, 7, k=0, z=9), f(a=4, k=1)]",
        "def outer():\n    n = 0\n    def inner(step=1):\n        nonlocal n\n        n += step\n        return n\n"
        "    return inner\ng = outer()\ng()\nresult = (g(5), (lambda x, *, y=2: x * y)(3))",
        "def gen(n):\n    for i in range(n):\n        yield i * i\n    yield from [-1, -2]\nresult = list(gen(4))",
        "out = []\nfor i in range(6):\n    try:\n        if i == 1:\n            continue\n        if i == 4:\n            break\n"
        "        try:\n            out.append(10 // (i - 2))\n        except ZeroDivisionError as e:\n            out.append('z')\n"
        "        finally:\n            out.append('f')\n    finally:\n        out.append('F')\nelse:\n    out.append('else')\nresult = out",
        "class C:\n    def __enter__(self):\n        log.append('in')\n        return self\n"
        "    def __exit__(self, t, v, tb):\n        log.append('out')\n        return t is KeyError\n"
        "log = []\ndef f():\n    for i in range(3):\n        with C():\n            if i == 1:\n                continue\n"
        "            if i == 2:\n                return 'r'\n    return 'end'\n"
        "with C():\n    raise KeyError\nresult = (f(), log)",
        "def f():\n    try:\n        return 1\n    finally:\n        log.append('fin')\nlog = []\n"
        "result = (f(), log, {k: v for k, v in zip('ab', (1, 2))}, {x % 3 for x in range(10)}, [y for y in range(3) if y])",
        "class A:\n    x = 5\n    def m(self):\n        return self.x\nclass B(A):\n    def m(self):\n        return super().m() + 1\n"
        "result = (B().m(), A.x, type(B()).__name__)",
        "i = 0\nwhile i < 10:\n    i += 3\nelse:\n    i = -i\nresult = (i, [a for a in range(20) for b in range(2) if a % 7 == 0])",
        "try:\n    raise ValueError('v')\nexcept (TypeError, ValueError) as e:\n    result = repr(e)\n",
    };
    for (const char *src : programs) {
        SCOPED_TRACE(src);
        std::string from_source, from_file, file, file2;
        sk_obj_t exc = sk_protect([&] {
            sk_compiled_module_t cm;
            compile(src, &cm);
            file = save(&cm);
            from_source = run(&cm);
            sk_compiled_module_t loaded;
            load(file, &loaded);
            from_file = run(&loaded);
            file2 = save(&loaded);
        });
        ASSERT_EQ(exc, SK_NO_OBJ) << repr(exc);
        EXPECT_EQ(from_file, from_source);
        EXPECT_NE(from_source, "<unbound>");
        EXPECT_EQ(file2, file);  // what was loaded stores back to the same bytes
    }
}

// Every program of the corpus that compiles is accepted by the verifier and
// stores back to the same bytes.
TEST_F(PersistentCode, CorpusPassesTheVerifier) {
    std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "py";
    size_t checked = 0;
    for (auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".py") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string src = ss.str();
        std::string file, file2, outcome;
        bool compiled_ok = false;
        StartHeap();  // each program on a fresh heap
        sk_protect([&] {
            sk_compiled_module_t cm;
            compile(src, &cm);
            file = save(&cm);
            compiled_ok = true;
        });
        if (!compiled_ok) {
            continue;  // programs about compile errors
        }
        SCOPED_TRACE(entry.path().string());
        sk_obj_t exc = sk_protect([&] {
            sk_compiled_module_t cm;
            load(file, &cm);
            file2 = save(&cm);
        });
        EXPECT_EQ(exc, SK_NO_OBJ) << repr(exc);
        EXPECT_EQ(file2 == file, true);
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

// ---------------------------------------------------------------- the format's own cases

TEST_F(PersistentCode, ConstantsAndQstrEntries) {
    sk_obj_t exc = sk_protect([&] {
        // Odd qstr entry: a built-in name by number, no text. Even with length 0: "".
        std::string qstrs = vuint((SK_QSTR___name__ << 1) | 1) + vuint(0) + std::string(1, '\0');
        // Constant 0: a tuple of (b'', (("x", 7), 1.5), 12345678901234567890)
        std::string objs;
        objs += (char)SK_PERSISTENT_OBJ_TUPLE + vuint(3);
        objs += (char)SK_PERSISTENT_OBJ_BYTES + vuint(0) + std::string(1, '\0');
        objs += (char)SK_PERSISTENT_OBJ_TUPLE + vuint(2);
        objs += (char)SK_PERSISTENT_OBJ_TUPLE + vuint(2);
        objs += (char)SK_PERSISTENT_OBJ_STR + vuint(1) + "x" + std::string(1, '\0');
        objs += (char)SK_PERSISTENT_OBJ_INT + vuint(1) + "7";
        objs += (char)SK_PERSISTENT_OBJ_FLOAT + vuint(3) + "1.5";
        objs += (char)SK_PERSISTENT_OBJ_INT + vuint(20) + "12345678901234567890";
        std::string file = module_file(qstrs, 2, objs, 1, kReturnConst0);
        sk_compiled_module_t cm;
        load(file, &cm);
        EXPECT_EQ(cm.context->constants.qstr_table[0], SK_QSTR___name__);
        EXPECT_EQ(cm.context->constants.qstr_table[1], qstr_from_str(""));
        sk_obj_t v = sk_call_function_0(sk_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
        EXPECT_EQ(repr(v), "(b'', (('x', 7), 1.5), 12345678901234567890)");
        sk_obj_t *items;
        size_t n;
        sk_obj_tuple_get(v, &n, &items);
        EXPECT_EQ(items[0], sk_const_empty_bytes);
    });
    EXPECT_EQ(exc, SK_NO_OBJ) << repr(exc);
}

TEST_F(PersistentCode, HeadersAreChecked) {
    const std::string regenerate = "ValueError: compiled file made for another build; regenerate the compiled files";
    const std::string incompatible = "ValueError: incompatible compiled file";
    const std::string native = "ValueError: native code in compiled file not supported";
    std::string q = text_qstr("m");
    struct {
        std::string header;
        std::string want;
    } cases[] = {
        {std::string("T\x06\x03\x1f", 4), "ok"},
        {std::string("T\x06\x00\x1f", 4), "ok"},  // sub-version is not checked for bytecode
        {std::string("S\x06\x03\x1f", 4), regenerate},
        {std::string("S\x05\x00\x00", 4), regenerate},
        {std::string("X\x06\x03\x1f", 4), incompatible},
        {std::string("T\x05\x03\x1f", 4), incompatible},
        {std::string("T\x07\x03\x1f", 4), incompatible},
        {std::string("T\x06\x03\x20", 4), incompatible},
        {std::string("T\x06\x0f\x1f", 4), native},         // architecture 3, sub-version 3
        {std::string("T\x06\x0c\x1f", 4), incompatible},   // architecture 3, sub-version 0
        {std::string("T\x06", 2), incompatible},           // truncated header
        {std::string(), incompatible},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.header);
        std::string file = c.header.size() == 4 ? module_file(q, 1, "", 0, kReturnNone, 4, c.header) : c.header;
        EXPECT_EQ(load_outcome(file), c.want);
    }
}

// Structural damage that a byte flip could not be relied on to find.
TEST_F(PersistentCode, RejectionTable) {
    const std::string ok = "ok";
    const std::string bad = "ValueError: incompatible compiled file";
    std::string q = text_qstr("m");
    std::string none_obj(1, (char)SK_PERSISTENT_OBJ_NONE);
    auto handler_file = [&](const std::string &code, size_t n_exc = 1) {
        return module_file(q, 1, "", 0, code, 8, std::string("T\x06\x03\x1f", 4), n_exc);
    };
    struct {
        const char *what;
        std::string file;
        std::string want;
    } cases[] = {
        {"valid", module_file(q, 1, none_obj, 1, kReturnConst0), ok},
        {"constant index out of range", module_file(q, 1, none_obj, 1, std::string("\x23\x01\x63", 3)), bad},
        {"qstr index out of range", module_file(q, 1, "", 0, std::string("\x11\x01\x63", 3)), bad},
        {"name index out of range", module_file(q + q, 2, "", 0, kReturnNone).replace(15, 1, "\x05"), bad},
        {"no qstr table", module_file("", 0, "", 0, kReturnNone), bad},
        {"local beyond the frame", module_file(q, 1, "", 0, std::string("\x51\xc4\x51\x63", 4), 4), bad},
        {"local in the frame", module_file(q, 1, "", 0, std::string("\x51\xc2\x51\x63", 4), 4), ok},
        // The value stack stays below the locals the code names (local 3 of 4 leaves it no room).
        {"stack into the locals", module_file(q, 1, "", 0, std::string("\x51\xc3\x51\x63", 4), 4), bad},
        {"wide local beyond the frame", module_file(q, 1, "", 0, std::string("\x51\x26\x10\x51\x63", 5), 16), bad},
        {"child index without children", module_file(q, 1, "", 0, std::string("\x32\x00\x63", 3)), bad},
        {"jump past the end", module_file(q, 1, "", 0, std::string("\x42\x45\x51\x63", 4)), bad},
        {"jump into an operand", module_file(q, 1, "", 0, std::string("\x42\x41\x22\x05\x63", 5)), bad},
        {"jump before the start", module_file(q, 1, "", 0, std::string("\x42\x3d\x51\x63", 4)), bad},
        {"backward jump to the start", module_file(q, 1, "", 0, std::string("\x51\x59\x42\x3c", 4)), ok},
        {"falls off the end", module_file(q, 1, "", 0, std::string("\x51", 1)), bad},
        {"invalid opcode", module_file(q, 1, "", 0, std::string("\x00\x51\x63", 3)), bad},
        {"stack underflow", module_file(q, 1, "", 0, std::string("\x59\x51\x63", 3)), bad},
        {"stack beyond the frame", module_file(q, 1, "", 0, std::string("\x51\x51\x51\x63", 4), 2), bad},
        {"stack grows round a loop", module_file(q, 1, "", 0, std::string("\x51\x42\x3d", 3), 16), bad},
        {"handler without setup", module_file(q, 1, "", 0, std::string("\x51\x5d\x51\x63", 4)), bad},
        {"setup beyond the exception stack", module_file(q, 1, "", 0, std::string("\x48\x00\x51\x63", 4)), bad},
        {"truncated vuint operand", module_file(q, 1, "", 0, std::string("\x51\x63\x23\x80", 4)), bad},
        {"text qstr not UTF-8", module_file(text_qstr("\xff"), 1, "", 0, kReturnNone), bad},
        {"str constant not UTF-8", module_file(q, 1, std::string("\x05\x01\xc3\x00", 4), 1, kReturnConst0), bad},
        {"str constant without NUL", module_file(q, 1, std::string("\x05\x01x\x01", 4), 1, kReturnConst0), bad},
        {"unknown constant type", module_file(q, 1, std::string("\x0b", 1), 1, kReturnConst0), bad},
        {"bad int text", module_file(q, 1, std::string("\x07\x02" "1x", 4), 1, kReturnConst0), bad},
        {"empty int text", module_file(q, 1, std::string("\x07\x00", 2), 1, kReturnConst0), bad},
        {"built-in qstr 0", module_file(vuint(1), 1, "", 0, kReturnNone), bad},
        {"built-in qstr beyond the static pool", module_file(vuint((SK_QSTR_POOL_STATIC_COUNT << 1) | 1), 1, "", 0,
                                                             kReturnNone), bad},
        {"huge qstr count", std::string("T\x06\x03\x1f", 4) + vuint(0xFFFFFFF) + vuint(0), bad},
        {"huge object count", std::string("T\x06\x03\x1f", 4) + vuint(1) + vuint(0xFFFFFFF) + q, bad},
        {"huge string length", std::string("T\x06\x03\x1f", 4) + vuint(1) + vuint(1) + q + "\x05" + vuint(0xFFFFFFF) + "ab", bad},
        {"huge tuple", std::string("T\x06\x03\x1f", 4) + vuint(1) + vuint(1) + q + "\x0a" + vuint(0xFFFFFFF) + "\x01", bad},
        {"huge function length", std::string("T\x06\x03\x1f", 4) + vuint(1) + vuint(0) + q + vuint(0xFFFFFF0), bad},
        {"vuint too long", std::string("T\x06\x03\x1f", 4) + std::string("\x81\x81\x81\x81\x81\x01", 6), bad},
        {"trailing bytes are not read", module_file(q, 1, "", 0, kReturnNone) + "x", ok},
        // Words the VM reads as something other than an object go only where it expects them.
        {"null returned", module_file(q, 1, "", 0, std::string("\x53\x63", 2)), bad},
        {"null called", module_file(q, 1, "", 0, std::string("\x53\x34\x00\x63", 4)), bad},
        {"null moved and returned", module_file(q, 1, "", 0, std::string("\x53\x57\x59\x63", 4)), bad},
        {"iterator word returned", module_file(q, 1, "", 0, std::string("\x51\x5f\x63", 3), 8), bad},
        {"loop over an iterator record", module_file(q, 1, "", 0, std::string("\x51\x5f\x4b\x03\x59\x42\x3b\x51\x63", 9), 8),
         ok},
        // Binary operators and subscripts read both operands: one word is an underflow,
        // and a null below the top is an operand too.
        {"binary operator on one word", module_file(q, 1, "", 0, std::string("\x51\xd7\x63", 3)), bad},
        {"subscript of one word", module_file(q, 1, "", 0, std::string("\x51\x55\x63", 3)), bad},
        {"null as the left operand", module_file(q, 1, "", 0, std::string("\x53\x51\xd7\x63", 4)), bad},
        {"null subscripted", module_file(q, 1, "", 0, std::string("\x53\x51\x55\x63", 4)), bad},
        {"two words compared", module_file(q, 1, "", 0, std::string("\x51\x51\xd7\x63", 4)), ok},
        // A slice has a start and a stop, and a step only as its third word.
        {"slice of one word", module_file(q, 1, "", 0, std::string("\x51\x2e\x01\x63", 4)), bad},
        {"slice of no words", module_file(q, 1, "", 0, std::string("\x2e\x00\x63", 3)), bad},
        {"slice of three words", module_file(q, 1, "", 0, std::string("\x51\x51\x51\x2e\x03\x63", 6)), ok},
        // A finally or with handler's state is None falling in or what the VM put there.
        {"small integer falls into a finally", handler_file("\x49\x01\x80\x5d\x51\x63"s), bad},
        {"None falls into a finally", handler_file("\x49\x01\x51\x5d\x51\x63"s), ok},
        {"finally state replaced", handler_file("\x49\x01\x51\x57\x5d\x51\x63"s), bad},
        {"finally left as an except", handler_file("\x49\x01\x51\x4a\x00\x51\x63"s), bad},
        {"with cleanup outside a with", module_file(q, 1, "", 0, std::string("\x51\x51\x51\x5c\x59\x51\x63", 7), 8), bad},
        {"with cleanup in a finally", handler_file("\x51\x51\x49\x01\x51\x5c\x5d\x51\x63"s), bad},
        // Jumping out of a running finally drops its state, which must be on top.
        {"break from a finally", handler_file("\x49\x01\x51\x40\x41\x01\x51\x63"s), ok},
        {"break from a finally over a value", handler_file("\x49\x01\x51\x51\x40\x41\x01\x51\x63"s), bad},
        {"break from a finally, then a pop", handler_file("\x49\x01\x51\x40\x41\x01\x59\x51\x63"s), bad},
        // A handler's block leaves the words below its saved depth alone: they are
        // what the handler and the code after it find.
        {"except body keeps the words below", handler_file("\x51\x48\x02\x80\x65\x59\x4a\x00\x63"s), ok},
        {"except body puts a null below", handler_file("\x51\x48\x04\x59\x53\x80\x65\x59\x4a\x00\x63"s), bad},
        {"with body keeps its pair", handler_file("\x51\x47\x02\x59\x51\x5c\x5d\x51\x63"s), ok},
        {"with body replaces its pair", handler_file("\x51\x47\x06\x59\x59\x59\x53\x53\x51\x5c\x5d\x51\x63"s), bad},
        // The VM tells running handlers by position: an inner block may not run past
        // the outer handler it started before.
        {"inner block past the outer handler",
         handler_file("\x49\x04\x49\x06\x42\x43\x5d\x51\x63\x51\x5d\x51\x42\x38"s, 2), bad},
        {"loop over plain words", module_file(q, 1, "", 0, std::string("\x51\x51\x51\x51\x4b\x03\x59\x42\x3b\x51\x63", 11), 8),
         bad},
        {"loop over a record cut short", module_file(q, 1, "", 0, std::string("\x51\x5f\x59\x51\x4b\x03\x59\x42\x3b\x51\x63", 11), 8),
         bad},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_outcome(c.file), c.want);
    }
    // Children: a count beyond what the file holds, and a child referenced but absent.
    std::string fun = std::string(1, (char)(3 << 3)) + "\x02" + std::string(1, '\0') + std::string("\x32\x00\x59\x51\x63", 5);
    std::string child = std::string(1, (char)(3 << 3)) + "\x02" + std::string(1, '\0') + kReturnNone;
    std::string head = std::string("T\x06\x03\x1f", 4) + vuint(1) + vuint(0) + q;
    EXPECT_EQ(load_outcome(head + vuint((fun.size() << 3) | 4) + fun + vuint(1) + vuint(child.size() << 3) + child), ok);
    EXPECT_EQ(load_outcome(head + vuint((fun.size() << 3) | 4) + fun + vuint(1000000) + vuint(child.size() << 3) + child),
              bad);
    EXPECT_EQ(load_outcome(head + vuint((fun.size() << 3) | 4) + fun + vuint(0)), bad);
    EXPECT_EQ(load_outcome(head + vuint((fun.size() << 3) | 1) + fun), bad);  // not bytecode
}

// A real module, damaged in every way a byte can be: each prefix, and each byte
// replaced by a few values. The loader either accepts the file or raises
// ValueError; nothing else (no crash, no other exception).
// Instructions the compiler gives an object it built itself check it at run time.
TEST_F(PersistentCode, ForeignOperandsRaise) {
    std::string q = text_qstr("m");
    for (const std::string &code : {std::string("\x51\x69\x51\x63", 4),               // import * from None
                                    std::string("\x2b\x00\x51\x51\x62\x63", 6)}) {  // a map store into a list
        sk_obj_t exc = sk_protect([&] {
            sk_compiled_module_t cm;
            load(module_file(q, 1, "", 0, code), &cm);
            run(&cm);
        });
        ASSERT_NE(exc, SK_NO_OBJ);
        EXPECT_EQ(std::string(qstr_str(sk_obj_get_type(exc)->name)) + ": " + exc_message(exc),
                  "TypeError: bad operand for the instruction");
    }
}

// An asynchronous with's handler moves its state about as a plain value, so it is
// accepted only as the compiler writes it and entered only as a handler or at its
// no-exception entry.
TEST_F(PersistentCode, AsyncWithHandlerIsTheCompilersOwn) {
    std::string file = compiled(
        "class A:\n"
        "    async def __aenter__(self): return 1\n"
        "    async def __aexit__(self, t, v, tb): return False\n"
        "async def g():\n"
        "    async with A():\n"
        "        pass\n");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(load_outcome(file), "ok");
    // PUSH_NONE, ROT_TWO, JUMP to the no-exception entry, then the handler's state test.
    const std::string head("\x57\x60\xdf\x44", 4);
    size_t handler = file.find(head);
    ASSERT_NE(handler, std::string::npos);
    ASSERT_EQ(file.substr(handler - 4, 3), std::string("\x51\x5a\x42", 3));
    const std::string bad = "ValueError: incompatible compiled file";
    std::string forged_state = file;
    forged_state[handler + 5] = (char)0x80;  // a small integer instead of the copy of the state
    EXPECT_EQ(load_outcome(forged_state), bad);
    std::string into_handler = file;
    into_handler[handler - 1] = 0x40;  // the body's end jumps to the handler itself
    EXPECT_EQ(load_outcome(into_handler), bad);
    std::string null_below = file;
    null_below[handler - 4] = (char)BC_PUSH_NULL;  // a null where the no-exception entry wants None
    EXPECT_EQ(load_outcome(null_below), bad);
}

// A state only the VM makes that reaches END_FINALLY where the verifier cannot
// tell: an except handler that ends with None or a small integer instead of its
// exception (a small integer would resume a jump to the word below it).
TEST_F(PersistentCode, ForgedHandlerStatesRaise) {
    std::string q = text_qstr("m");
    for (const std::string &code : {"\x48\x02\x80\x65\x59\x51\x5d\x51\x63"s, "\x48\x02\x80\x65\x59\x80\x5d\x51\x63"s}) {
        sk_obj_t exc = sk_protect([&] {
            sk_compiled_module_t cm;
            load(module_file(q, 1, "", 0, code, 8, std::string("T\x06\x03\x1f", 4), 1), &cm);
            run(&cm);
        });
        ASSERT_NE(exc, SK_NO_OBJ);
        EXPECT_EQ(std::string(qstr_str(sk_obj_get_type(exc)->name)) + ": " + exc_message(exc),
                  "TypeError: bad handler state");
    }
}

TEST_F(PersistentCode, DamagedFilesNeverCrash) {
    std::string file = compiled(
        "def f(a, *b, c=1, **d):\n"
        "    x = [i for i in range(a)]\n"
        "    try:\n"
        "        for i in x:\n"
        "            if i:\n"
        "                break\n"
        "    except KeyError as e:\n"
        "        pass\n"
        "    finally:\n"
        "        y = lambda: x\n"
        "    with open(a) as g:\n"
        "        return (1.5, b'q', 'r', 10**20, (1, 2), y, g, c, d)\n"
        "class K:\n"
        "    def m(self):\n"
        "        return super().m()\n");
    ASSERT_FALSE(file.empty());
    size_t accepted = 0;
    auto check = [&](const std::string &f) {
        StartHeap();
        sk_compiled_module_t cm;
        sk_obj_t exc = sk_protect([&] { load(f, &cm); });
        if (exc == SK_NO_OBJ) {
            ++accepted;
        } else {
            EXPECT_TRUE(sk_obj_exception_match(exc, SK_OBJ_FROM_PTR(&sk_type_ValueError))) << repr(exc);
        }
    };
    for (size_t len = 0; len < file.size(); ++len) {
        check(file.substr(0, len));
    }
    EXPECT_EQ(accepted, 0u);  // no prefix is a whole module
    for (size_t i = 0; i < file.size(); ++i) {
        for (uint8_t v : std::initializer_list<uint8_t>{0x00, 0x01, 0x7f, 0x80, 0xff, (uint8_t)(file[i] ^ 0x01),
                                                        (uint8_t)(file[i] ^ 0x40)}) {
            std::string f = file;
            f[i] = (char)v;
            check(f);
        }
    }
}

}  // namespace
