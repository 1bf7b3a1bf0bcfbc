// Compiled-module files: the loader, its verifier, and the writer.
//
// The loader never trusts the file. Counts only bound loops: tables, payloads
// and child arrays grow as their entries actually arrive. Every function's
// bytecode is walked before it is accepted: operands must index the module's
// tables and the function's own children and locals, jumps must land on
// instructions inside the function, and a flow analysis over the jumps and the
// handler entries bounds the value stack by the frame size the prelude claims
// and the exception stack by its declared depth. Anything else is ValueError.
#include "py/persistentcode.h"

#include "py/bc.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------- errors

SK_NORETURN void raise_incompatible_at(int line) {
    sk_raise_ValueError(SK_ERROR_TEXT("incompatible compiled file"));
}
#define raise_incompatible() raise_incompatible_at(__LINE__)

// ---------------------------------------------------------------- reading

struct loader_t {
    sk_reader_t *reader;
    size_t n_qstr;
    size_t n_obj;
    qstr_short_t *qstr_table;
    sk_obj_t *obj_table;
};

uint8_t read_byte(loader_t *ld) {
    int c = ld->reader->readbyte(ld->reader->data);
    if (c == SK_READER_EOF) {
        raise_incompatible();  // truncated
    }
    return (uint8_t)c;
}

// A vuint of at most 32 bits; longer or wider encodings are malformed.
size_t read_uint(loader_t *ld) {
    size_t v = 0;
    for (int i = 0;; ++i) {
        uint8_t b = read_byte(ld);
        if (i == 4 && (b & 0x80 || (v >> 25) != 0)) {
            raise_incompatible();
        }
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return v;
        }
    }
}

// Reads n bytes into vstr (reset first), growing it as the bytes come: a length
// claimed by the file allocates no more than the file really holds.
void read_bytes_vstr(loader_t *ld, vstr_t *vstr, size_t n) {
    vstr_reset(vstr);
    while (n > 0) {
        size_t chunk = n < 256 ? n : 256;
        char *dest = vstr_add_len(vstr, chunk);
        for (size_t i = 0; i < chunk; ++i) {
            dest[i] = (char)read_byte(ld);
        }
        n -= chunk;
    }
}

void read_nul(loader_t *ld) {
    if (read_byte(ld) != 0) {
        raise_incompatible();
    }
}

// A growable array of words on the collected heap (scanned), for tables whose
// final size is known only when all their entries have been read.
struct word_array_t {
    sk_obj_t *items;
    size_t len;
    size_t alloc;
};

void word_array_push(word_array_t *a, sk_obj_t v) {
    if (a->len == a->alloc) {
        size_t alloc = a->alloc == 0 ? 4 : a->alloc * 2;
        a->items = (sk_obj_t *)m_realloc(a->items, alloc * sizeof(sk_obj_t));
        a->alloc = alloc;
    }
    a->items[a->len++] = v;
}

sk_obj_t load_obj(loader_t *ld, vstr_t *vstr);

sk_obj_t load_obj_tuple(loader_t *ld, vstr_t *vstr) {
    size_t n = read_uint(ld);
    word_array_t items = {};
    for (size_t i = 0; i < n; ++i) {
        word_array_push(&items, load_obj(ld, vstr));
    }
    sk_obj_t t = sk_obj_new_tuple(items.len, items.items);
    m_free(items.items);
    return t;
}

// Number texts go to the number readers; their complaints about a bad text
// become the file's complaint.
sk_obj_t parse_number_protected(vstr_t *vstr, uint8_t type) {
    nlr_buf_t nlr;
    sk_obj_t value = SK_NO_OBJ;
    if (nlr_push(&nlr) == 0) {
        if (type == SK_PERSISTENT_OBJ_INT) {
            value = sk_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
        } else {
            value = sk_parse_num_decimal(vstr->buf, vstr->len, type == SK_PERSISTENT_OBJ_COMPLEX, false, nullptr);
        }
        nlr_pop();
    } else {
        if (!sk_obj_exception_match((sk_obj_t)nlr.ret_val, &sk_type_ValueError) &&
            !sk_obj_exception_match((sk_obj_t)nlr.ret_val, &sk_type_SyntaxError)) {
            nlr_raise(nlr.ret_val);
        }
        raise_incompatible();
    }
    return value;
}

sk_obj_t load_obj(loader_t *ld, vstr_t *vstr) {
    sk_cstack_check();  // tuples nest
    uint8_t type = read_byte(ld);
    switch (type) {
        case SK_PERSISTENT_OBJ_NONE:
            return sk_const_none;
        case SK_PERSISTENT_OBJ_FALSE:
            return sk_const_false;
        case SK_PERSISTENT_OBJ_TRUE:
            return sk_const_true;
        case SK_PERSISTENT_OBJ_ELLIPSIS:
            return SK_CONST_ELLIPSIS;
        case SK_PERSISTENT_OBJ_STR:
        case SK_PERSISTENT_OBJ_BYTES: {
            read_bytes_vstr(ld, vstr, read_uint(ld));
            read_nul(ld);
            if (type == SK_PERSISTENT_OBJ_BYTES) {
                if (vstr->len == 0) {
                    return sk_const_empty_bytes;
                }
                return sk_obj_new_bytes((const uint8_t *)vstr->buf, vstr->len);
            }
            if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
                raise_incompatible();
            }
            return sk_obj_new_str_copy(&sk_type_str, (const uint8_t *)vstr->buf, vstr->len);
        }
        case SK_PERSISTENT_OBJ_INT:
        case SK_PERSISTENT_OBJ_FLOAT:
        case SK_PERSISTENT_OBJ_COMPLEX: {
            size_t len = read_uint(ld);
            if (len == 0 || len > 4096) {
                raise_incompatible();  // no number text is empty or that long
            }
            read_bytes_vstr(ld, vstr, len);
            return parse_number_protected(vstr, type);
        }
        case SK_PERSISTENT_OBJ_TUPLE:
            return load_obj_tuple(ld, vstr);
        default:
            raise_incompatible();
    }
}

// ---------------------------------------------------------------- verifying bytecode

// Bounded decoding over [p, end): every read checks the end first.
struct cursor_t {
    const uint8_t *p;
    const uint8_t *end;
};

uint8_t cur_byte(cursor_t *c) {
    if (c->p >= c->end) {
        raise_incompatible();
    }
    return *c->p++;
}

size_t cur_uint(cursor_t *c) {
    size_t v = 0;
    for (int i = 0;; ++i) {
        uint8_t b = cur_byte(c);
        if (i == 4 && (b & 0x80 || (v >> 25) != 0)) {
            raise_incompatible();
        }
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return v;
        }
    }
}

// What kind of word each of the top value-stack slots holds, four bits a slot,
// slot 0 the top. The VM reads some words as something other than an object: an
// iterator record is four words laid out as a buffer, a null marks an absent
// value. Only the slots an opcode is known to accept may hold them.
enum kind_t : uint8_t {
    K_VALUE,  // an object
    K_NULL,
    K_MAYBE_NULL,  // an object or a null
    K_ITER0,       // the four words of an iterator record, deepest first
    K_ITER1,
    K_ITER2,
    K_ITER3,
    // The state word of a running finally or with handler: an object that only the
    // handler's own cleanup may remove, so that its body never reaches the words
    // below (on a return or unwind they sit one word lower than the analysis sees).
    K_STATE,
    K_ANY,  // unknown: below the window, a raw handler word, or kinds that differ between paths
    // None pushed by its own instruction: the one object besides a genuine state
    // that may fall into a finally or with handler, where it becomes the state.
    K_NONE,
};
// 31 slots of the window; the last nibble sums up every slot below it (the join of
// their kinds), so a deep value stack loses precision, never soundness.
constexpr size_t kKindSlots = 31;
struct kinds_t {
    uint64_t w[2];
};
constexpr kinds_t kAllValues = {{0, 0}};

kind_t kind_join(kind_t a, kind_t b);
kind_t kind_at(const kinds_t &k, size_t i) {
    size_t n = i >= kKindSlots ? kKindSlots : i;
    return (kind_t)((k.w[n / 16] >> (4 * (n % 16))) & 0xF);
}
void kind_set(kinds_t *k, size_t i, kind_t kind) {
    uint64_t &w = k->w[i / 16];
    w = (w & ~(0xFULL << (4 * (i % 16)))) | ((uint64_t)kind << (4 * (i % 16)));
}
kinds_t kinds_pop(kinds_t k, size_t n) {
    kinds_t r = k;
    for (size_t i = 0; i < kKindSlots; ++i) {
        kind_set(&r, i, kind_at(k, i + n));
    }
    return r;
}
kinds_t kinds_push(kinds_t k, kind_t kind) {
    kinds_t r = k;
    kind_set(&r, kKindSlots, kind_join(kind_at(k, kKindSlots), kind_at(k, kKindSlots - 1)));
    for (size_t i = kKindSlots - 1; i > 0; --i) {
        kind_set(&r, i, kind_at(k, i - 1));
    }
    kind_set(&r, 0, kind);
    return r;
}
bool is_value(kind_t k) { return k == K_VALUE || k == K_NONE; }
bool is_object_or_null(kind_t k) { return is_value(k) || k == K_NULL || k == K_MAYBE_NULL; }
kind_t kind_join(kind_t a, kind_t b) {
    if (a == b) {
        return a;
    }
    if ((a == K_STATE && b == K_NONE) || (a == K_NONE && b == K_STATE)) {
        return K_STATE;  // None falling into a handler is its state; any other object is not
    }
    if (is_value(a) && is_value(b)) {
        return K_VALUE;
    }
    return is_object_or_null(a) && is_object_or_null(b) ? K_MAYBE_NULL : K_ANY;
}
kinds_t kinds_join(const kinds_t &a, const kinds_t &b) {
    kinds_t r = kAllValues;
    for (size_t i = 0; i <= kKindSlots; ++i) {
        kind_set(&r, i, kind_join(kind_at(a, i), kind_at(b, i)));
    }
    return r;
}
bool kinds_equal(const kinds_t &a, const kinds_t &b) { return a.w[0] == b.w[0] && a.w[1] == b.w[1]; }

// The handlers active at a point form a stack; the analysis names each stack
// by a node of a tree (parent = the stack without its innermost entry), so
// that a state is a few words and equal stacks have equal names.
constexpr size_t kMaxExcDepth = 255;
constexpr uint32_t kNoNode = 0xFFFFFFFF;

// async_with: a finally handler that starts with the asynchronous with's state
// test; it consumes the context manager word below its saved depth.
enum class handler_kind_t : uint8_t { except, finally, with, async_with };

struct exc_node_t {
    uint32_t parent;   // kNoNode for the outermost entry
    uint32_t handler;  // offset of the handler in the instruction stream
    uint16_t depth;    // entries in the stack this node names
    handler_kind_t kind;
    // Value-stack depths the handler restores (widened as the analysis learns).
    uint16_t saved_lo;
    uint16_t saved_hi;
    kinds_t saved_kinds;  // of the slots below the saved depth
    // The saved depth above the parent's, counting a handler's state as one slot
    // (see flow_state_t::rel), and the setup instruction.
    int16_t saved_rel;
    uint32_t setup_at;
    // Where the block's instructions may lie: on the side of each outer handler
    // that its setup is on (the VM tells a running handler by position).
    uint32_t region_lo;
    uint32_t region_hi;
};

// What the analysis knows before an instruction.
struct flow_state_t {
    uint32_t exc;  // node of the active handlers, kNoNode for none
    uint16_t lo;   // least and greatest possible value-stack depth
    uint16_t hi;
    // The depth above the innermost handler's saved depth, counting its state as
    // one slot as the kinds do (an unwind or return state is two words): the same
    // on every path, and never negative before the handler's own cleanup, so that
    // the words a handler restores are those its setup saw.
    int16_t rel;
    kinds_t kinds;
};

struct verifier_t {
    const uint8_t *code;  // first instruction
    size_t code_len;
    size_t n_state;
    size_t n_locals;     // locals the function names: the top of the state words
    size_t stack_limit;  // the value stack grows from the bottom and must stay below them
    size_t n_exc_stack;
    size_t n_qstr;
    size_t n_obj;
    size_t n_children;
    const qstr_short_t *qstr_table;
    uint8_t *flags;        // per code byte: FLAG_START, FLAG_SEEN, FLAG_QUEUED
    flow_state_t *states;  // per code byte (only instruction starts are used)
    uint32_t *work;        // work list of offsets, each queued at most once
    size_t n_work;
    exc_node_t *nodes;     // at most one per SETUP instruction and handler stack
    size_t n_nodes;
    size_t max_nodes;
    size_t n_setups;  // SETUP instructions: compiled code has one node for each
    bool generator;   // only generator functions may yield: others are called plainly
    // Asynchronous with handlers, which move their state word about as a plain
    // value: each must be the compiler's sequence exactly, entered only as a
    // handler or at the body's end (which puts None below the context manager
    // and joins the handler), so that no other word can become the state its
    // END_FINALLY reads.
    uint16_t *guard;  // per code byte: 1 + the index of the handler sequence holding it, or 0
    struct async_with_t {
        uint32_t start;     // the handler
        uint32_t body_end;  // PUSH_NONE, ROT_TWO, JUMP to the no-exception entry; all ones if none
    } *async_withs;
    size_t n_async_withs;
    uint16_t cur_guard;  // guard of the instruction being analysed
    bool entering;       // the flow being merged enters a handler
};

enum : uint8_t { FLAG_START = 1, FLAG_SEEN = 2, FLAG_QUEUED = 4, FLAG_WIDEN_ONE = 0x10 };
// Compiled code reaches an instruction by a handful of kinds of path, so its depth
// range settles after a few widenings; a range that keeps growing is a stack that
// grows round a loop.
constexpr uint8_t kMaxWidenings = 15;

size_t exc_depth(const verifier_t *v, uint32_t node) { return node == kNoNode ? 0 : v->nodes[node].depth; }

uint32_t exc_push(verifier_t *v, uint32_t parent, uint32_t handler, handler_kind_t kind, size_t saved_lo,
                  size_t saved_hi, const kinds_t &saved_kinds, int saved_rel, size_t setup_at) {
    for (size_t i = 0; i < v->n_nodes; ++i) {
        exc_node_t &n = v->nodes[i];
        if (n.parent == parent && n.handler == handler && n.kind == kind) {
            if (n.setup_at != setup_at || n.saved_rel != saved_rel) {
                raise_incompatible();  // compiled code sets each handler up once
            }
            if (saved_lo < n.saved_lo) {
                n.saved_lo = (uint16_t)saved_lo;
            }
            if (saved_hi > n.saved_hi) {
                n.saved_hi = (uint16_t)saved_hi;
            }
            n.saved_kinds = kinds_join(n.saved_kinds, saved_kinds);
            return (uint32_t)i;
        }
    }
    if (v->n_nodes == v->max_nodes) {
        raise_incompatible();
    }
    uint32_t region_lo = 0, region_hi = 0xFFFFFFFF;
    if (parent != kNoNode) {
        const exc_node_t &p = v->nodes[parent];
        region_lo = p.region_lo;
        region_hi = p.region_hi;
        if (setup_at >= p.handler) {
            region_lo = p.handler > region_lo ? p.handler : region_lo;
        } else {
            region_hi = p.handler < region_hi ? p.handler : region_hi;
        }
    }
    v->nodes[v->n_nodes] = {parent,
                            handler,
                            (uint16_t)(exc_depth(v, parent) + 1),
                            kind,
                            (uint16_t)saved_lo,
                            (uint16_t)saved_hi,
                            saved_kinds,
                            (int16_t)saved_rel,
                            (uint32_t)setup_at,
                            region_lo,
                            region_hi};
    return (uint32_t)v->n_nodes++;
}

void check_local(verifier_t *v, size_t n) {
    if (n >= v->n_state) {
        raise_incompatible();
    }
    if (n + 1 > v->n_locals) {
        v->n_locals = n + 1;
    }
}

// Merges (exc, lo, hi) into the state before the instruction at target.
void flow_to(verifier_t *v, size_t target, uint32_t exc, size_t lo, size_t hi, const kinds_t &kinds, int rel) {
    if (target >= v->code_len || !(v->flags[target] & FLAG_START)) {
        raise_incompatible();  // a jump into the middle of an instruction or out of the function
    }
    if (hi > v->stack_limit) {
        raise_incompatible();  // the value stack would leave the frame or run into the locals
    }
    uint16_t g = v->guard[target];
    if (g != 0 && g != v->cur_guard) {
        const verifier_t::async_with_t &w = v->async_withs[g - 1];
        bool ok = false;
        if (target == w.start) {
            ok = v->entering;
        } else if (target == w.body_end && exc != kNoNode) {
            // The body's end, with the context manager on top at the handler's depth.
            const exc_node_t &e = v->nodes[exc];
            ok = e.handler == w.start && e.saved_lo == e.saved_hi && lo == hi && lo == e.saved_lo && rel == 0;
        }
        if (!ok) {
            raise_incompatible();
        }
    }
    flow_state_t *t = &v->states[target];
    uint8_t *f = &v->flags[target];
    if (rel < -2 || rel > 0x7FFF) {
        raise_incompatible();
    }
    if (!(*f & FLAG_SEEN)) {
        *f |= FLAG_SEEN;
        *t = {exc, (uint16_t)lo, (uint16_t)hi, (int16_t)rel, kinds};
    } else {
        // Every path to an instruction must have the same handlers active, at the
        // same depth above the innermost one's saved words (an asynchronous with's
        // own sequence counts its state words itself).
        if (t->exc != exc || (t->rel != rel && g == 0)) {
            raise_incompatible();
        }
        kinds_t joined = kinds_join(t->kinds, kinds);
        bool kinds_grew = !kinds_equal(joined, t->kinds);
        t->kinds = joined;
        if (lo >= t->lo && hi <= t->hi) {
            // Kinds only grow, a few steps a slot, so they settle without a limit.
            if (kinds_grew && !(*f & FLAG_QUEUED)) {
                *f |= FLAG_QUEUED;
                v->work[v->n_work++] = (uint32_t)target;
            }
            return;
        }
        t->lo = (uint16_t)(lo < t->lo ? lo : t->lo);
        t->hi = (uint16_t)(hi > t->hi ? hi : t->hi);
        if ((*f >> 4) >= kMaxWidenings) {
            raise_incompatible();
        }
        *f = (uint8_t)(*f + FLAG_WIDEN_ONE);
    }
    if (!(*f & FLAG_QUEUED)) {
        *f |= FLAG_QUEUED;
        v->work[v->n_work++] = (uint32_t)target;
    }
}

// Values an instruction reads from the stack, and the change of depth it makes on
// the path to the next instruction.
struct stack_use_t {
    size_t reads;
    int delta;
};

stack_use_t stack_use(uint8_t op, size_t u) {
    const sk_bc_opcode_info_t &info = sk_bc_opcode_table[op];
    size_t lo8 = u & 0xFF, hi8 = (u >> 8) & 0xFF;
    switch (op) {
        case BC_MAKE_CLOSURE:
            return {u, 1 - (int)u};
        case BC_MAKE_CLOSURE_DEFARGS:
            return {u + 2, -1 - (int)u};
        case BC_BUILD_TUPLE:
        case BC_BUILD_LIST:
        case BC_BUILD_SET:
            return {u, 1 - (int)u};
        case BC_BUILD_SLICE:
            // The VM takes a step only for 3 and always a start and a stop, so
            // any other count is refused by the operand walk.
            return {u, 1 - (int)u};
        case BC_STORE_COMP: {
            // The collection sits u >> 2 below the top; the item (or key and value)
            // are taken from above it.
            size_t below = (u >> 2) + 1;
            size_t items = (u & 3) == 1 ? 2 : 1;
            return {below > items ? below : items, (u & 3) == 1 ? -2 : -1};
        }
        case BC_UNPACK_SEQUENCE:
            return {1, (int)u - 1};
        case BC_UNPACK_EX:
            return {1, (int)(lo8 + hi8)};
        case BC_CALL_FUNCTION:
            return {1 + lo8 + 2 * hi8, -(int)(lo8 + 2 * hi8)};
        case BC_CALL_FUNCTION_STAR:
            return {2 + lo8 + 2 * hi8, -(int)(lo8 + 2 * hi8) - 1};
        case BC_CALL_METHOD:
            return {2 + lo8 + 2 * hi8, -1 - (int)(lo8 + 2 * hi8)};
        case BC_CALL_METHOD_STAR:
            return {3 + lo8 + 2 * hi8, -2 - (int)(lo8 + 2 * hi8)};
        case BC_LOAD_ATTR:
        case BC_LOAD_METHOD:
        case BC_IMPORT_FROM:
        case BC_GET_ITER:
        case BC_GET_ITER_STACK:
        case BC_DUP_TOP:
        case BC_YIELD:
        case BC_SETUP_WITH:
            return {1, info.stack};
        case BC_LOAD_SUPER_METHOD:
            return {3, info.stack};
        case BC_IMPORT_NAME:
        case BC_DUP_TOP_TWO:
        case BC_ROT_TWO:
        case BC_YIELD_FROM:
        case BC_MAKE_FUNCTION_DEFARGS:
            return {2, info.stack};
        case BC_LOAD_SUBSCR:
            return {2, info.stack};
        case BC_ROT_THREE:
        case BC_STORE_MAP:
            return {3, info.stack};
        case BC_WITH_CLEANUP:
            return {3, -2};
        case BC_FOR_ITER:
            return {4, 1};
        default:
            break;
    }
    if (op >= BC_UNARY_OP_BASE && op < BC_UNARY_OP_BASE + BC_UNARY_OP_BASE_NUM) {
        return {1, 0};
    }
    if (op >= BC_BINARY_OP_BASE && op < BC_BINARY_OP_BASE + BC_BINARY_OP_BASE_NUM) {
        return {2, -1};  // both operands are read; the result replaces the lower one
    }
    // What remains reads exactly the words it removes.
    int d = info.stack;
    return {d < 0 ? (size_t)-d : 0, d};
}

// Checks the kinds of the words an instruction reads and gives the kinds after it
// on the path to the next instruction. The slots an opcode accepts other than
// objects are those the compiler gives it: nulls for absent defaults, deletions,
// ** mappings and plain-function self slots, iterator records for FOR_ITER only.
kinds_t kinds_after(uint8_t op, size_t u, const kinds_t &k, const stack_use_t &use) {
    auto copy_kind = [](kind_t kk) { return kk == K_STATE ? K_VALUE : kk; };
    auto movable = [&](size_t i) {
        kind_t kk = kind_at(k, i);
        if ((kk >= K_ITER0 && kk <= K_ITER3) || (kk == K_STATE && op != BC_DUP_TOP && op != BC_DUP_TOP_TWO)) {
            raise_incompatible();  // moving a piece of a record could forge one
        }
    };
    auto need = [&](size_t i, bool null_ok) {
        kind_t kk = kind_at(k, i);
        if (!(is_value(kk) || (null_ok && is_object_or_null(kk)))) {
            raise_incompatible();
        }
    };
    size_t lo8 = u & 0xFF, hi8 = (u >> 8) & 0xFF;
    switch (op) {
        case BC_POP_TOP:
            if (kind_at(k, 0) == K_STATE || kind_at(k, 0) == K_ANY) {
                raise_incompatible();
            }
            return kinds_pop(k, 1);
        case BC_WITH_CLEANUP:
            // A with handler's state stays its state: None, the exception or the
            // unwind or return pair that END_FINALLY takes next.
            return kinds_push(kinds_pop(k, use.reads), K_STATE);
        case BC_END_FINALLY:
        case BC_RERAISE:
        case BC_POP_EXCEPT_JUMP:
        case BC_UNWIND_JUMP: {
            // Handler state words: their own paths give the kinds after.
            kinds_t r = kinds_pop(k, use.reads);
            for (int i = 0; i < (int)use.reads + use.delta; ++i) {
                r = kinds_push(r, K_ANY);
            }
            return r;
        }
        // Words that are moved keep their kinds: unknown ones stay unknown.
        case BC_DUP_TOP:
            movable(0);
            return kinds_push(k, copy_kind(kind_at(k, 0)));
        case BC_DUP_TOP_TWO:
            if (kind_at(k, 0) == K_STATE) {
                raise_incompatible();  // the word below a handler's state is not the analysis's to read
            }
            movable(0);
            movable(1);
            return kinds_push(kinds_push(k, copy_kind(kind_at(k, 1))), copy_kind(kind_at(k, 0)));
        case BC_ROT_TWO: {
            movable(0);
            movable(1);
            kinds_t r = k;
            kind_set(&r, 0, kind_at(k, 1));
            kind_set(&r, 1, kind_at(k, 0));
            return r;
        }
        case BC_ROT_THREE: {
            // (a, b, c) -> (c, a, b)
            movable(0);
            movable(1);
            movable(2);
            kinds_t r = k;
            kind_set(&r, 2, kind_at(k, 0));
            kind_set(&r, 1, kind_at(k, 2));
            kind_set(&r, 0, kind_at(k, 1));
            return r;
        }
        case BC_PUSH_NULL:
            return kinds_push(k, K_NULL);
        case BC_PUSH_NONE:
            return kinds_push(k, K_NONE);
        case BC_LOAD_METHOD:
        case BC_LOAD_SUPER_METHOD: {
            need(0, false);
            if (op == BC_LOAD_SUPER_METHOD) {
                need(1, false);
                need(2, true);  // the placeholder is overwritten
            }
            return kinds_push(kinds_push(kinds_pop(k, use.reads), K_VALUE), K_MAYBE_NULL);
        }
        case BC_GET_ITER_STACK: {
            need(0, false);
            kinds_t r = kinds_pop(k, 1);
            for (kind_t kk : {K_ITER0, K_ITER1, K_ITER2, K_ITER3}) {
                r = kinds_push(r, kk);
            }
            return r;
        }
        case BC_FOR_ITER: {
            // A record from GET_ITER_STACK, or a null marker with an iterator object
            // above it (how a generator expression lays out its argument).
            bool record = kind_at(k, 3) == K_ITER0 && kind_at(k, 2) == K_ITER1 && kind_at(k, 1) == K_ITER2 &&
                          kind_at(k, 0) == K_ITER3;
            bool marked = kind_at(k, 3) == K_NULL && is_value(kind_at(k, 2));
            if (!record && !marked) {
                raise_incompatible();
            }
            return kinds_push(k, K_VALUE);
        }
        case BC_SETUP_WITH:
            need(0, false);
            return kinds_push(kinds_push(kinds_push(kinds_pop(k, 1), K_VALUE), K_MAYBE_NULL), K_VALUE);
        case BC_STORE_ATTR:
            need(0, false);
            need(1, true);
            return kinds_pop(k, 2);
        case BC_STORE_SUBSCR:
            need(0, false);
            need(1, false);
            need(2, true);
            return kinds_pop(k, 3);
        case BC_MAKE_FUNCTION_DEFARGS:
            need(0, true);
            need(1, true);
            return kinds_push(kinds_pop(k, 2), K_VALUE);
        case BC_MAKE_CLOSURE_DEFARGS:
            for (size_t i = 0; i < use.reads; ++i) {
                need(i, i >= u);
            }
            return kinds_push(kinds_pop(k, use.reads), K_VALUE);
        case BC_STORE_COMP: {
            // The collection may sit above an iterator record; only it and the
            // item words are read.
            size_t items = (u & 3) == 1 ? 2 : 1;
            for (size_t i = 0; i < items; ++i) {
                need(i, false);
            }
            // Nothing in between may be a handler's state: the words below one are
            // not those the analysis sees on every path.
            for (size_t i = items; i < (u >> 2); ++i) {
                if (kind_at(k, i) == K_STATE || kind_at(k, i) == K_ANY) {
                    raise_incompatible();
                }
            }
            need(u >> 2, false);
            return kinds_pop(k, items);
        }
        case BC_CALL_FUNCTION:
        case BC_CALL_METHOD:
        case BC_CALL_FUNCTION_STAR:
        case BC_CALL_METHOD_STAR: {
            bool star = op == BC_CALL_FUNCTION_STAR || op == BC_CALL_METHOD_STAR;
            bool method = op == BC_CALL_METHOD || op == BC_CALL_METHOD_STAR;
            size_t i = 0;
            if (star) {
                need(i++, false);  // the star mask
            }
            for (size_t j = 0; j < hi8; ++j) {
                need(i++, false);  // value
                need(i++, star);   // key: a null one marks a ** mapping
            }
            for (size_t j = 0; j < lo8; ++j) {
                need(i++, false);
            }
            if (method) {
                need(i++, true);  // self, null for a plain function
            }
            need(i++, false);
            return kinds_push(kinds_pop(k, use.reads), K_VALUE);
        }
        default:
            break;
    }
    for (size_t i = 0; i < use.reads; ++i) {
        need(i, false);
    }
    kinds_t r = kinds_pop(k, use.reads);
    for (int i = 0; i < (int)use.reads + use.delta; ++i) {
        r = kinds_push(r, K_VALUE);
    }
    return r;
}

bool is_terminator(uint8_t op) {
    return op == BC_RETURN || op == BC_RAISE || op == BC_RAISE_FROM || op == BC_RERAISE || op == BC_JUMP ||
           op == BC_UNWIND_JUMP || op == BC_POP_EXCEPT_JUMP;
}

bool is_local_op(uint8_t op) {
    return op == BC_LOAD_LOCAL || op == BC_LOAD_CELL || op == BC_STORE_LOCAL || op == BC_STORE_CELL ||
           op == BC_DELETE_LOCAL || op == BC_DELETE_CELL;
}

// First walk: instruction boundaries and every operand that indexes something.
void verify_operands(verifier_t *v) {
    cursor_t c = {v->code, v->code + v->code_len};
    uint8_t last_op = 0;
    while (c.p < c.end) {
        size_t at = (size_t)(c.p - v->code);
        v->flags[at] = FLAG_START;
        uint8_t op = cur_byte(&c);
        last_op = op;
        if (op == BC_SETUP_EXCEPT || op == BC_SETUP_FINALLY || op == BC_SETUP_WITH) {
            v->n_setups += 1;
        }
        if ((op == BC_YIELD || op == BC_YIELD_FROM) && !v->generator) {
            raise_incompatible();
        }
        const sk_bc_opcode_info_t &info = sk_bc_opcode_table[op];
        switch (info.format) {
            case SK_BC_FMT_INVALID:
                raise_incompatible();
            case SK_BC_FMT_NONE:
                if (op >= BC_LOAD_LOCAL_BASE && op < BC_LOAD_LOCAL_BASE + BC_LOAD_LOCAL_BASE_NUM) {
                    check_local(v, op - BC_LOAD_LOCAL_BASE);
                } else if (op >= BC_STORE_LOCAL_BASE && op < BC_STORE_LOCAL_BASE + BC_STORE_LOCAL_BASE_NUM) {
                    check_local(v, op - BC_STORE_LOCAL_BASE);
                }
                break;
            case SK_BC_FMT_Q:
                if (cur_uint(&c) >= v->n_qstr) {
                    raise_incompatible();
                }
                break;
            case SK_BC_FMT_K:
                if (cur_uint(&c) >= v->n_obj) {
                    raise_incompatible();
                }
                break;
            case SK_BC_FMT_C:
            case SK_BC_FMT_CB:
                if (cur_uint(&c) >= v->n_children) {
                    raise_incompatible();
                }
                if (info.format == SK_BC_FMT_CB) {
                    cur_byte(&c);
                }
                break;
            case SK_BC_FMT_U: {
                size_t u = cur_uint(&c);
                if (is_local_op(op)) {
                    check_local(v, u);
                } else if (op == BC_BUILD_SLICE && u != 2 && u != 3) {
                    raise_incompatible();
                }
                break;
            }
            case SK_BC_FMT_S:
                // Any value of at most five groups; the sign comes from the first.
                for (int i = 0; cur_byte(&c) & 0x80; ++i) {
                    if (i == 4) {
                        raise_incompatible();
                    }
                }
                break;
            case SK_BC_FMT_JS:
            case SK_BC_FMT_JU:
            case SK_BC_FMT_JSB:
                if (cur_byte(&c) & 0x80) {
                    cur_byte(&c);
                }
                if (info.format == SK_BC_FMT_JSB) {
                    cur_byte(&c);
                }
                break;
        }
    }
    // Execution must never run off the end of the function.
    if (v->code_len == 0 || !is_terminator(last_op)) {
        raise_incompatible();
    }
}

// The head of an asynchronous with's handler tests the state against the
// BaseException class (pushed by its own opcode) and branches away when it is not an exception: the branch is
// taken only by the return and unwind entries, which sit one word higher than
// an exception does.
bool starts_async_with_handler(const verifier_t *v, size_t handler) {
    const uint8_t *p = v->code + handler;
    return handler + 4 <= v->code_len && p[0] == BC_DUP_TOP && p[1] == BC_PUSH_BASE_EXCEPTION &&
           p[2] == BC_BINARY_OP_BASE + SK_BINARY_OP_EXCEPTION_MATCH && p[3] == BC_POP_BRANCH_IF_FALSE;
}

// The asynchronous with's handler as the compiler writes it: its opcodes, the
// operands that vary (any name; three arguments), and its three inner labels.
enum class aw_t : uint8_t { plain, name, three, to_unwind, to_end, at_unwind, at_no_exc, at_end };
struct aw_step_t {
    uint8_t op;
    aw_t what;
};
constexpr aw_step_t kAsyncWithHandler[] = {
    {BC_DUP_TOP, aw_t::plain},
    {BC_PUSH_BASE_EXCEPTION, aw_t::plain},
    {BC_BINARY_OP_BASE + SK_BINARY_OP_EXCEPTION_MATCH, aw_t::plain},
    {BC_POP_BRANCH_IF_FALSE, aw_t::to_unwind},
    // An exception: await __aexit__(type, exc, None); a true answer swallows it.
    {BC_DUP_TOP, aw_t::plain},
    {BC_ROT_THREE, aw_t::plain},
    {BC_ROT_TWO, aw_t::plain},
    {BC_LOAD_METHOD, aw_t::name},
    {BC_ROT_THREE, aw_t::plain},
    {BC_ROT_THREE, aw_t::plain},
    {BC_DUP_TOP, aw_t::plain},
    {BC_LOAD_ATTR, aw_t::name},
    {BC_ROT_TWO, aw_t::plain},
    {BC_PUSH_NONE, aw_t::plain},
    {BC_CALL_METHOD, aw_t::three},
    {BC_GET_ITER, aw_t::plain},
    {BC_PUSH_NONE, aw_t::plain},
    {BC_YIELD_FROM, aw_t::plain},
    {BC_POP_BRANCH_IF_FALSE, aw_t::to_end},
    {BC_POP_TOP, aw_t::plain},
    {BC_PUSH_NONE, aw_t::plain},
    {BC_JUMP, aw_t::to_end},
    // A return or an unwind: the context manager to the top, then as no exception.
    {BC_ROT_THREE, aw_t::at_unwind},
    {BC_ROT_THREE, aw_t::plain},
    {BC_LOAD_METHOD, aw_t::at_no_exc},
    {BC_PUSH_NONE, aw_t::plain},
    {BC_DUP_TOP, aw_t::plain},
    {BC_DUP_TOP, aw_t::plain},
    {BC_CALL_METHOD, aw_t::three},
    {BC_GET_ITER, aw_t::plain},
    {BC_PUSH_NONE, aw_t::plain},
    {BC_YIELD_FROM, aw_t::plain},
    {BC_POP_TOP, aw_t::plain},
    {BC_END_FINALLY, aw_t::at_end},
};

// Checks the handler at start against the sequence and guards its instructions.
void guard_async_with_handler(verifier_t *v, size_t start) {
    if (v->guard[start] != 0) {
        return;  // a second setup for the same handler
    }
    size_t unwind = 0, no_exc = 0, end = 0;
    size_t to_unwind = 0, to_end[2] = {0, 0}, n_to_end = 0;
    uint16_t id = (uint16_t)(v->n_async_withs + 1);
    size_t at = start;
    for (const aw_step_t &step : kAsyncWithHandler) {
        if (at >= v->code_len || !(v->flags[at] & FLAG_START) || v->code[at] != step.op || v->guard[at] != 0) {
            raise_incompatible();
        }
        v->guard[at] = id;
        const uint8_t *p = v->code + at + 1;
        switch (step.what) {
            case aw_t::to_unwind:
            case aw_t::to_end: {
                sk_int_t off = sk_bc_decode_jump(&p, true);
                size_t target = (size_t)((sk_int_t)(p - v->code) + off);
                if (step.what == aw_t::to_unwind) {
                    to_unwind = target;
                } else {
                    to_end[n_to_end++] = target;
                }
                break;
            }
            case aw_t::three: {
                size_t u = sk_decode_uint(&p);
                if (u != 3) {
                    raise_incompatible();
                }
                break;
            }
            case aw_t::name:
            case aw_t::at_no_exc:
                sk_decode_uint(&p);
                break;
            default:
                break;
        }
        if (step.what == aw_t::at_unwind) {
            unwind = at;
        } else if (step.what == aw_t::at_no_exc) {
            no_exc = at;
        } else if (step.what == aw_t::at_end) {
            end = at;
        }
        at = (size_t)(p - v->code);
    }
    if (to_unwind != unwind || to_end[0] != end || to_end[1] != end) {
        raise_incompatible();
    }
    // The body's end right before the handler: PUSH_NONE, ROT_TWO and a short or
    // long JUMP to the no-exception entry. After a body that cannot end normally
    // the compiler leaves out the jump: the two instructions left are never run.
    size_t body_end = SIZE_MAX;
    size_t guarded_from = start;
    for (size_t len : {4, 5}) {
        if (start >= len && (v->flags[start - len] & FLAG_START) && (v->flags[start - len + 2] & FLAG_START)) {
            const uint8_t *p = v->code + start - len;
            if (p[0] == BC_PUSH_NONE && p[1] == BC_ROT_TWO && p[2] == BC_JUMP) {
                p += 3;
                sk_int_t off = sk_bc_decode_jump(&p, true);
                if ((size_t)(p - v->code) == start && (size_t)((sk_int_t)start + off) == no_exc) {
                    body_end = guarded_from = start - len;
                }
            }
        }
    }
    if (body_end == SIZE_MAX && start >= 2 && (v->flags[start - 2] & FLAG_START) && (v->flags[start - 1] & FLAG_START) &&
        v->code[start - 2] == BC_PUSH_NONE && v->code[start - 1] == BC_ROT_TWO) {
        guarded_from = start - 2;
    }
    for (size_t i = guarded_from; i < start; ++i) {
        if (v->guard[i] != 0) {
            raise_incompatible();
        }
        v->guard[i] = id;
    }
    v->async_withs[v->n_async_withs++] = {(uint32_t)start, (uint32_t)body_end};
}

// Finds every asynchronous with's handler (a finally handler that starts with
// the state test) and checks it.
void guard_async_with_handlers(verifier_t *v) {
    for (size_t at = 0; at < v->code_len; ++at) {
        if ((v->flags[at] & FLAG_START) && v->code[at] == BC_SETUP_FINALLY) {
            const uint8_t *p = v->code + at + 1;
            sk_int_t off = sk_bc_decode_jump(&p, false);
            size_t target = (size_t)((sk_int_t)(p - v->code) + off);
            if (target < v->code_len && starts_async_with_handler(v, target)) {
                guard_async_with_handler(v, target);
            }
        }
    }
}

bool is_base_exception_filter(const verifier_t *v, size_t at, uint32_t node) {
    if (node == kNoNode || v->nodes[node].kind != handler_kind_t::async_with) {
        return false;
    }
    return at == v->nodes[node].handler + 3 && v->states[v->nodes[node].handler].lo == v->nodes[node].saved_lo + 1;
}

// Words below the saved depth that a handler's cleanup consumes before it ends.
size_t handler_drop(handler_kind_t kind) {
    return kind == handler_kind_t::with ? 2 : kind == handler_kind_t::async_with ? 1 : 0;
}

// Instructions that end a handler and consume its words.
bool is_cleanup(uint8_t op) {
    return op == BC_WITH_CLEANUP || op == BC_END_FINALLY || op == BC_RETURN || op == BC_RAISE ||
           op == BC_RAISE_FROM || op == BC_UNWIND_JUMP;
}

// The top words an instruction takes off or overwrites (it may read more).
size_t words_taken(uint8_t op, size_t u, const stack_use_t &use) {
    switch (op) {
        case BC_DUP_TOP:
        case BC_DUP_TOP_TWO:
        case BC_FOR_ITER:  // on its exit path, checked there
            return 0;
        case BC_STORE_COMP:
            return (u & 3) == 1 ? 2 : 1;  // the collection is only read
        default:
            return use.reads;
    }
}

// Second walk: the flow analysis from the entry over all reachable instructions.
void verify_flow(verifier_t *v) {
    flow_to(v, 0, kNoNode, 0, 0, kAllValues, 0);  // slots above the depth are never read
    while (v->n_work > 0) {
        size_t at = v->work[--v->n_work];
        v->flags[at] &= (uint8_t)~FLAG_QUEUED;
        v->cur_guard = v->guard[at];
        const flow_state_t s = v->states[at];
        const uint8_t *ip = v->code + at;
        uint8_t op = *ip;
        const sk_bc_opcode_info_t &info = sk_bc_opcode_table[op];
        const uint8_t *p = ip + 1;
        size_t u = 0;
        sk_int_t jump = 0;
        uint8_t extra = 0;
        if (info.format == SK_BC_FMT_U || info.format == SK_BC_FMT_C || info.format == SK_BC_FMT_CB) {
            u = sk_decode_uint(&p);
            if (info.format == SK_BC_FMT_CB) {
                u = *p++;  // the number of closed-over cells
            }
        } else if (sk_bc_is_jump_format(info.format)) {
            jump = sk_bc_decode_jump(&p, sk_bc_jump_is_signed(info.format));
        } else if (info.format != SK_BC_FMT_NONE) {
            p = ip + sk_bc_opcode_length(ip);
        }
        if (info.format == SK_BC_FMT_JSB) {
            extra = *p++;
        }
        size_t next = (size_t)(p - v->code);
        // Jump targets are relative to the end of the offset (the byte of
        // UNWIND_JUMP after it is not counted).
        sk_int_t target = (sk_int_t)(next - (info.format == SK_BC_FMT_JSB ? 1 : 0)) + jump;
        if (sk_bc_is_jump_format(info.format) && (target < 0 || (size_t)target >= v->code_len)) {
            raise_incompatible();
        }

        stack_use_t use = stack_use(op, u);
        if (s.lo < use.reads) {
            raise_incompatible();  // the value stack would underflow
        }
        size_t lo = (size_t)((int)s.lo + use.delta);
        size_t hi = (size_t)((int)s.hi + use.delta);
        int rel = s.rel + use.delta;
        kinds_t out = kinds_after(op, u, s.kinds, use);
        if (s.exc != kNoNode) {
            // Inside a handler's block nothing takes or replaces the words it will
            // restore (its own cleanup, and an asynchronous with's fixed sequence,
            // aside): what it finds below its state are the words its setup saw,
            // and what follows it sees them too.
            if (v->cur_guard == 0 && !is_cleanup(op) && s.rel < (int)words_taken(op, u, use)) {
                raise_incompatible();
            }
            // The VM tells a running handler from one still to run by where the
            // instruction is: every instruction under a handler must lie on the
            // same side of each outer handler as the setup of the block holding it.
            if (at < v->nodes[s.exc].region_lo || at >= v->nodes[s.exc].region_hi) {
                raise_incompatible();
            }
        }

        switch (op) {
            case BC_RETURN:
            case BC_RAISE:
            case BC_RAISE_FROM:
            case BC_RERAISE:
                continue;
            case BC_JUMP:
                flow_to(v, (size_t)target, s.exc, lo, hi, out, rel);
                continue;
            case BC_POP_BRANCH_IF_TRUE:
            case BC_POP_BRANCH_IF_FALSE:
                if (is_base_exception_filter(v, at, s.exc)) {
                    // The branch carries the two-word states, the fall-through the
                    // exception, one word lower.
                    flow_to(v, (size_t)target, s.exc, lo + 1, hi, out, rel);
                    hi -= 1;
                    out = kinds_push(v->nodes[s.exc].saved_kinds, K_VALUE);
                } else {
                    flow_to(v, (size_t)target, s.exc, lo, hi, out, rel);
                }
                break;
            case BC_WITH_CLEANUP: {
                // It reads the __exit__ pair below the state: only a with handler's
                // own state, where that handler's entries put it, has the pair there.
                if (s.exc == kNoNode) {
                    raise_incompatible();
                }
                const exc_node_t &e = v->nodes[s.exc];
                if (e.kind != handler_kind_t::with || kind_at(s.kinds, 0) != K_STATE || s.rel != 1 ||
                    s.lo != (size_t)e.saved_lo + 1 || s.hi > (size_t)e.saved_hi + 2) {
                    raise_incompatible();
                }
                break;
            }
            case BC_BRANCH_IF_TRUE_OR_POP:
            case BC_BRANCH_IF_FALSE_OR_POP:
                flow_to(v, (size_t)target, s.exc, s.lo, s.hi, s.kinds, s.rel);  // keeps the value when jumping
                break;
            case BC_FOR_ITER:
                if (s.exc != kNoNode && s.rel < 4) {
                    raise_incompatible();  // the record would be below the handler's words
                }
                // the iterator slots go
                flow_to(v, (size_t)target, s.exc, s.lo - 4, s.hi - 4, kinds_pop(s.kinds, 4), s.rel - 4);
                break;
            case BC_SETUP_EXCEPT:
            case BC_SETUP_FINALLY:
            case BC_SETUP_WITH: {
                if (exc_depth(v, s.exc) >= v->n_exc_stack) {
                    raise_incompatible();
                }
                // The handler restores the depth at the setup (with: after its first
                // push) and finds the exception above it; a finally or with handler is
                // also entered with None (falling in) or a return value and marker.
                handler_kind_t kind = op == BC_SETUP_EXCEPT   ? handler_kind_t::except
                                      : op == BC_SETUP_WITH ? handler_kind_t::with
                                      : starts_async_with_handler(v, (size_t)target) ? handler_kind_t::async_with
                                                                                       : handler_kind_t::finally;
                size_t with_pair = kind == handler_kind_t::with ? 1 : 0;
                size_t saved_lo = s.lo + with_pair;
                size_t saved_hi = s.hi + with_pair;
                // The saved words of a with are its __exit__ pair.
                kinds_t saved_kinds = kind == handler_kind_t::with ? kinds_pop(out, 1) : s.kinds;
                uint32_t inner = exc_push(v, s.exc, (uint32_t)target, kind, saved_lo, saved_hi, saved_kinds,
                                          s.rel + (int)with_pair, at);
                // An exception is an object; a finally is also entered with a return
                // value or a raw jump target below a count.
                // An asynchronous with's handler consumes a word below its state, so
                // both entry depths are described; any other handler leaves them
                // alone and is described as entered with one word.
                kinds_t entry = kinds_push(saved_kinds, kind == handler_kind_t::except      ? K_VALUE
                                                        : kind == handler_kind_t::async_with ? K_VALUE
                                                                                             : K_STATE);
                if (kind == handler_kind_t::async_with) {
                    entry = kinds_join(entry, kinds_push(kinds_push(saved_kinds, K_ANY), K_VALUE));
                }
                v->entering = true;
                flow_to(v, (size_t)target, inner, saved_lo + 1, saved_hi + (kind == handler_kind_t::except ? 1 : 2),
                        entry, 1);
                v->entering = false;
                // The body starts at the saved depth (a with's: above the pair, with
                // __enter__'s result).
                flow_to(v, next, inner, lo, hi, out, (int)with_pair);
                continue;
            }
            case BC_POP_EXCEPT_JUMP: {
                // Only an except handler is left this way: a finally's state would
                // stay behind on the stack with no handler to end it.
                if (s.exc == kNoNode || v->nodes[s.exc].kind != handler_kind_t::except) {
                    raise_incompatible();
                }
                flow_to(v, (size_t)target, v->nodes[s.exc].parent, lo, hi, out, s.rel + v->nodes[s.exc].saved_rel);
                continue;
            }
            case BC_END_FINALLY: {
                if (s.exc == kNoNode) {
                    raise_incompatible();
                }
                // Only the None state continues with the next instruction: the handler's
                // restored depth (with: less the __exit__ pair and the state). An
                // exception is raised again, a return or unwind goes on elsewhere.
                const exc_node_t &e = v->nodes[s.exc];
                if (e.kind == handler_kind_t::except) {
                    continue;  // the VM accepts only an exception here, and raises it again
                }
                size_t drop = handler_drop(e.kind);
                if (e.kind != handler_kind_t::async_with) {
                    // The state must be the handler's own, where its entries put it
                    // (a with's after its cleanup took the pair): None that fell in,
                    // or a word the VM put there (an exception, an unwind or a
                    // return pair).
                    if (kind_at(s.kinds, 0) != K_STATE || s.rel != 1 - (int)drop) {
                        raise_incompatible();
                    }
                }
                // The VM resumes at whatever depth the handler left: it must be the
                // one the jumps and returns that go through the handler assume.
                if (e.saved_lo < drop || s.lo != e.saved_lo - drop + 1 || s.hi > e.saved_hi - drop + 2) {
                    raise_incompatible();
                }
                // A finally or with body kept the words below its state: after
                // it (and a with's cleanup) they are what the analysis sees.
                flow_to(v, next, e.parent, e.saved_lo - drop, e.saved_hi - drop,
                        e.kind == handler_kind_t::async_with ? kinds_pop(e.saved_kinds, drop) : kinds_pop(s.kinds, 1),
                        e.saved_rel - (int)drop);
                continue;
            }
            case BC_UNWIND_JUMP: {
                size_t levels = extra & 0x7F;
                if (levels > exc_depth(v, s.exc) || (size_t)s.hi + 2 > v->stack_limit) {
                    raise_incompatible();
                }
                // Each finally or with handler left on the way runs with the jump
                // target and the remaining count above the depth at that point, and
                // resumes the jump; a with handler's __exit__ pair goes with it.
                uint32_t node = s.exc;
                size_t lo_k = s.lo, hi_k = s.hi;
                int rel_k = s.rel;
                kinds_t kinds_k = s.kinds;
                for (size_t i = 0; i < levels; ++i) {
                    const exc_node_t &e = v->nodes[node];
                    if (e.kind != handler_kind_t::except && e.handler > at) {
                        // The handler finds its state right above its saved words.
                        if (rel_k != 0) {
                            raise_incompatible();
                        }
                        v->entering = true;
                        flow_to(v, e.handler, node, lo_k + 2, hi_k + 2,
                                e.kind == handler_kind_t::async_with ? kinds_push(kinds_push(kinds_k, K_ANY), K_VALUE)
                                                                     : kinds_push(kinds_k, K_STATE),
                                1);
                        v->entering = false;
                    } else if (e.kind != handler_kind_t::except) {
                        // Leaving a running handler: the VM drops the state on top (one
                        // word, or two for an unwind or return pair), which must be
                        // this handler's. Compiled code leaves only finally bodies so;
                        // a with handler's own code never jumps.
                        if (e.kind != handler_kind_t::finally || kind_at(kinds_k, 0) != K_STATE || rel_k != 1 ||
                            lo_k != (size_t)e.saved_lo + 1 || hi_k > (size_t)e.saved_hi + 2) {
                            raise_incompatible();
                        }
                        lo_k = e.saved_lo;
                        hi_k = e.saved_hi;
                        rel_k = 0;
                        kinds_k = kinds_pop(kinds_k, 1);
                    }
                    size_t drop_k = handler_drop(e.kind);
                    if (lo_k < drop_k) {
                        raise_incompatible();
                    }
                    lo_k -= drop_k;
                    hi_k -= drop_k;
                    kinds_k = kinds_pop(kinds_k, drop_k);
                    // In the outer handler's terms (an except handler's words stay).
                    rel_k = rel_k + e.saved_rel - (int)drop_k;
                    node = e.parent;
                }
                size_t drop = (extra & 0x80) ? 4 : 0;
                if (lo_k < drop || (node != kNoNode && rel_k < (int)drop)) {
                    raise_incompatible();
                }
                flow_to(v, (size_t)target, node, lo_k - drop, hi_k - drop, kinds_pop(kinds_k, drop), rel_k - (int)drop);
                continue;
            }
            default:
                break;
        }
        if (next >= v->code_len) {
            raise_incompatible();  // falls off the end
        }
        // Intermediate values some instructions build above their result.
        size_t peak = hi;
        if (op == BC_WITH_CLEANUP) {
            // __exit__'s arguments go above the state: two words after None or an
            // exception (at the handler's lowest entry depth), one after the pair
            // that a return or an unwind left.
            peak = (size_t)s.hi + 1 > (size_t)s.lo + 2 ? (size_t)s.hi + 1 : (size_t)s.lo + 2;
        }
        if (peak > v->stack_limit) {
            raise_incompatible();
        }
        flow_to(v, next, s.exc, lo, hi, out, rel);
    }
}

// Checks one function's data against the module's tables; n_children is the
// number of raw codes the file gives it.
void verify_fun_data(const uint8_t *data, size_t len, const qstr_short_t *qstr_table, size_t n_qstr, size_t n_obj,
                     size_t n_children) {
    cursor_t c = {data, data + len};
    // Signature prelude, decoded with bounds; shifts are limited so nothing overflows.
    uint8_t z = cur_byte(&c);
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, K = 0, D = 0;
    unsigned F = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        if (n >= 8) {
            raise_incompatible();
        }
        z = cur_byte(&c);
        F |= (unsigned)((z >> 6) & 1) << n;
        S |= (size_t)((z >> 4) & 3) << (4 + 2 * n);
        K |= (size_t)((z >> 3) & 1) << n;
        A |= (size_t)((z >> 2) & 1) << (2 + n);
        E |= (size_t)((z >> 1) & 1) << (1 + n);
        D |= (size_t)(z & 1) << n;
    }
    size_t n_state = S + 1;
    size_t n_locals_min = A + K + ((F & SK_SCOPE_FLAG_VARARGS) ? 1 : 0) + ((F & SK_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (n_state > 0xFFFF || E > kMaxExcDepth || D > A || n_locals_min > n_state) {
        raise_incompatible();
    }
    // Size prelude.
    size_t n_info = 0, n_cell = 0;
    for (unsigned n = 0;; ++n) {
        if (n >= 5) {
            raise_incompatible();
        }
        z = cur_byte(&c);
        n_info |= (size_t)((z >> 1) & 0x3F) << (6 * n);
        n_cell |= (size_t)(z & 1) << n;
        if (!(z & 0x80)) {
            break;
        }
    }
    if (n_info == 0 || n_info > (size_t)(c.end - c.p) || n_cell > (size_t)(c.end - c.p) - n_info) {
        raise_incompatible();
    }
    // Code info: the name, the parameter names, the line table.
    cursor_t info = {c.p, c.p + n_info};
    if (cur_uint(&info) >= n_qstr) {
        raise_incompatible();
    }
    for (size_t i = 0; i < A + K; ++i) {
        if (cur_uint(&info) >= n_qstr) {
            raise_incompatible();
        }
    }
    while (info.p < info.end) {
        uint8_t b = cur_byte(&info);
        if (b & 0x80) {
            cur_byte(&info);
        }
    }
    // Cells: local numbers.
    const uint8_t *cells = c.p + n_info;
    for (size_t i = 0; i < n_cell; ++i) {
        if (cells[i] >= n_state) {
            raise_incompatible();
        }
    }
    const uint8_t *code = cells + n_cell;
    size_t code_len = (size_t)(c.end - code);

    verifier_t v = {};
    v.code = code;
    v.code_len = code_len;
    v.n_state = n_state;
    v.n_exc_stack = E;
    v.n_qstr = n_qstr;
    v.n_obj = n_obj;
    v.n_children = n_children;
    v.qstr_table = qstr_table;
    v.generator = (F & SK_SCOPE_FLAG_GENERATOR) != 0;
    // Scratch proportional to bytes that were actually read.
    v.flags = (uint8_t *)m_malloc_without_collect(code_len + 1);
    memset(v.flags, 0, code_len + 1);
    v.states = (flow_state_t *)m_malloc_without_collect(sizeof(flow_state_t) * (code_len + 1));
    v.work = (uint32_t *)m_malloc_without_collect(sizeof(uint32_t) * (code_len + 1));
    v.n_locals = n_locals_min;
    for (size_t i = 0; i < n_cell; ++i) {
        check_local(&v, cells[i]);
    }
    verify_operands(&v);
    v.guard = (uint16_t *)m_malloc_without_collect(sizeof(uint16_t) * (code_len + 1));
    memset(v.guard, 0, sizeof(uint16_t) * (code_len + 1));
    v.async_withs = (verifier_t::async_with_t *)m_malloc_without_collect(sizeof(verifier_t::async_with_t) *
                                                                          (v.n_setups + 1));
    guard_async_with_handlers(&v);
    v.stack_limit = n_state - v.n_locals;
    // A handler reached under two different outer handler stacks would need a
    // second node; compiled code never does that, so a little slack is plenty.
    v.max_nodes = 2 * v.n_setups + 1;
    v.nodes = (exc_node_t *)m_malloc_without_collect(sizeof(exc_node_t) * v.max_nodes);
    verify_flow(&v);
    m_free(v.nodes);
    m_free(v.async_withs);
    m_free(v.guard);
    m_free(v.work);
    m_free(v.states);
    m_free(v.flags);
}

// ---------------------------------------------------------------- raw codes

sk_raw_code_t *load_raw_code(loader_t *ld, vstr_t *vstr) {
    sk_cstack_check();  // children nest
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        raise_incompatible();  // only bytecode
    }
    bool has_children = (kind_len & 4) != 0;
    size_t fun_data_len = kind_len >> 3;
    if (fun_data_len == 0) {
        raise_incompatible();
    }
    // The function data grows as it is read, then moves into a block of its own.
    read_bytes_vstr(ld, vstr, fun_data_len);
    uint8_t *fun_data = (uint8_t *)m_malloc_without_collect(fun_data_len + 1);
    memcpy(fun_data, vstr->buf, fun_data_len);

    word_array_t children = {};
    if (has_children) {
        size_t n_children = read_uint(ld);
        for (size_t i = 0; i < n_children; ++i) {
            word_array_push(&children, (sk_obj_t)load_raw_code(ld, vstr));
        }
    }
    verify_fun_data(fun_data, fun_data_len, ld->qstr_table, ld->n_qstr, ld->n_obj, children.len);

    sk_raw_code_t **child_table = nullptr;
    if (children.len > 0) {
        child_table = (sk_raw_code_t **)m_realloc(children.items, children.len * sizeof(sk_raw_code_t *));
    }
    sk_raw_code_t *rc = sk_emit_glue_new_raw_code();
    sk_emit_glue_assign_bytecode(rc, fun_data, child_table, (uint16_t)sk_bc_prelude_sig_scope_flags(fun_data));
    rc->fun_data_len = fun_data_len;
    return rc;
}

void close_reader_callback(nlr_jump_callback_node_t *node) {
    nlr_jump_callback_node_call_function_1_t *n = (nlr_jump_callback_node_call_function_1_t *)node;
    sk_reader_t *reader = (sk_reader_t *)n->arg;
    reader->close(reader->data);
}

}  // namespace

void sk_raw_code_load(sk_reader_t *reader, sk_compiled_module_t *cm) {
    // The reader is closed however this ends.
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = nullptr;
    ctx.arg = reader;
    nlr_push_jump_callback(&ctx.callback, close_reader_callback);

    loader_t ld = {};
    ld.reader = reader;
    uint8_t header[4];
    for (int i = 0; i < 4; ++i) {
        header[i] = read_byte(&ld);
    }
    if (header[0] == SK_PERSISTENT_CODE_FOREIGN_LETTER) {
        sk_raise_ValueError(SK_ERROR_TEXT("compiled file made for another build; regenerate the compiled files"));
    }
    if (header[0] != SK_PERSISTENT_CODE_FORMAT_LETTER || header[1] != SK_PERSISTENT_CODE_VERSION || header[3] >= 32) {
        raise_incompatible();
    }
    if ((header[2] >> 2) != 0) {
        if ((header[2] & 3) == SK_PERSISTENT_CODE_SUB_VERSION) {
            sk_raise_ValueError(SK_ERROR_TEXT("native code in compiled file not supported"));
        }
        raise_incompatible();
    }

    size_t n_qstr = read_uint(&ld);
    size_t n_obj = read_uint(&ld);
    if (n_qstr == 0) {
        raise_incompatible();  // entry 0 is the source file
    }
    vstr_t vstr;
    vstr_init(&vstr, 32);

    // The qstr table grows entry by entry, then becomes the head of the one block.
    word_array_t qstrs = {};
    for (size_t i = 0; i < n_qstr; ++i) {
        size_t v = read_uint(&ld);
        qstr q;
        if (v & 1) {
            q = v >> 1;
            if (q == 0 || q >= SK_QSTR_POOL_STATIC_COUNT) {
                raise_incompatible();
            }
        } else {
            size_t len = v >> 1;
            if (len > QSTR_MAX_LEN) {
                raise_incompatible();
            }
            read_bytes_vstr(&ld, &vstr, len);
            read_nul(&ld);
            if (!utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
                raise_incompatible();
            }
            q = qstr_from_strn(vstr.buf, vstr.len);
        }
        if (q > 0xFFFF) {
            raise_incompatible();
        }
        word_array_push(&qstrs, SK_OBJ_NEW_SMALL_INT((sk_int_t)q));
    }
    size_t qstr_bytes = SK_ALIGN(n_qstr * sizeof(qstr_short_t), sizeof(sk_obj_t));
    // The objects follow the qstrs in the same block; it grows as they are read.
    uint8_t *block = (uint8_t *)m_malloc0(qstr_bytes + sizeof(sk_obj_t));
    qstr_short_t *qstr_table = (qstr_short_t *)block;
    for (size_t i = 0; i < n_qstr; ++i) {
        qstr_table[i] = (qstr_short_t)SK_OBJ_SMALL_INT_VALUE(qstrs.items[i]);
    }
    m_free(qstrs.items);
    size_t obj_alloc = 1;
    for (size_t i = 0; i < n_obj; ++i) {
        sk_obj_t o = load_obj(&ld, &vstr);
        if (i == obj_alloc) {
            obj_alloc *= 2;
            block = (uint8_t *)m_realloc(block, qstr_bytes + obj_alloc * sizeof(sk_obj_t));
            memset(block + qstr_bytes + i * sizeof(sk_obj_t), 0, (obj_alloc - i) * sizeof(sk_obj_t));
        }
        ((sk_obj_t *)(block + qstr_bytes))[i] = o;
    }
    ld.n_qstr = n_qstr;
    ld.n_obj = n_obj;
    ld.qstr_table = (qstr_short_t *)block;
    ld.obj_table = (sk_obj_t *)(block + qstr_bytes);

    const sk_raw_code_t *rc = load_raw_code(&ld, &vstr);
    vstr_clear(&vstr);

    cm->context->constants.qstr_table = ld.qstr_table;
    cm->context->constants.obj_table = ld.obj_table;
    cm->rc = rc;
    nlr_pop_jump_callback(true);
}

void sk_raw_code_load_file(qstr filename, sk_compiled_module_t *cm) {
    sk_reader_t reader;
    sk_reader_new_file(&reader, filename);
    sk_raw_code_load(&reader, cm);
}

void sk_raw_code_load_mem(const uint8_t *buf, size_t len, sk_compiled_module_t *cm) {
    sk_reader_t reader;
    sk_reader_new_mem(&reader, buf, len, SK_READER_MEM_NOT_OWNED);
    sk_raw_code_load(&reader, cm);
}

// ---------------------------------------------------------------- writing

namespace {

struct saver_t {
    const sk_print_t *print;
    const sk_module_constants_t *constants;
};

void save_bytes(saver_t *sv, const void *data, size_t len) {
    if (len > 0) {
        sv->print->print_strn(sv->print->data, (const char *)data, len);
    }
}

void save_byte(saver_t *sv, uint8_t b) { save_bytes(sv, &b, 1); }

void save_uint(saver_t *sv, size_t v) {
    uint8_t buf[SK_ENCODE_UINT_MAX_BYTES];
    save_bytes(sv, buf, sk_encode_uint_buf(buf, v));
}

SK_NORETURN void raise_unsavable(void) {
    sk_raise_ValueError(SK_ERROR_TEXT("module cannot be stored in a compiled file"));
}

void save_text(saver_t *sv, const char *data, size_t len, bool nul) {
    save_uint(sv, len);
    save_bytes(sv, data, len);
    if (nul) {
        save_byte(sv, 0);
    }
}

void save_obj(saver_t *sv, sk_obj_t o) {
    sk_cstack_check();
    if (o == sk_const_none) {
        save_byte(sv, SK_PERSISTENT_OBJ_NONE);
    } else if (o == sk_const_false) {
        save_byte(sv, SK_PERSISTENT_OBJ_FALSE);
    } else if (o == sk_const_true) {
        save_byte(sv, SK_PERSISTENT_OBJ_TRUE);
    } else if (o == SK_CONST_ELLIPSIS) {
        save_byte(sv, SK_PERSISTENT_OBJ_ELLIPSIS);
    } else if (sk_obj_is_str(o) || sk_obj_is_type(o, &sk_type_bytes)) {
        size_t len;
        const char *data = sk_obj_str_get_data(o, &len);
        save_byte(sv, sk_obj_is_str(o) ? SK_PERSISTENT_OBJ_STR : SK_PERSISTENT_OBJ_BYTES);
        save_text(sv, data, len, true);
    } else if (sk_obj_is_int(o) || sk_obj_is_float(o) || sk_obj_is_type(o, &sk_type_complex)) {
        uint8_t type = SK_PERSISTENT_OBJ_INT;
        if (sk_obj_is_float(o)) {
            type = SK_PERSISTENT_OBJ_FLOAT;
        } else if (!sk_obj_is_int(o)) {
            type = SK_PERSISTENT_OBJ_COMPLEX;
            const sk_obj_complex_t *c = (const sk_obj_complex_t *)SK_OBJ_TO_PTR(o);
            uint32_t real_bits;
            memcpy(&real_bits, &c->real, 4);
            if (real_bits != 0) {
                raise_unsavable();  // only imaginary literals are stored
            }
        }
        vstr_t vstr;
        sk_print_t print;
        vstr_init_print(&vstr, 16, &print);
        if (type == SK_PERSISTENT_OBJ_COMPLEX) {
            sk_obj_print_helper(&print, sk_obj_new_float(((const sk_obj_complex_t *)SK_OBJ_TO_PTR(o))->imag),
                                PRINT_REPR);
            vstr_add_byte(&vstr, 'j');
        } else {
            sk_obj_print_helper(&print, o, PRINT_REPR);
        }
        save_byte(sv, type);
        save_text(sv, vstr.buf, vstr.len, false);
        vstr_clear(&vstr);
    } else if (sk_obj_is_type(o, &sk_type_tuple)) {
        size_t len;
        sk_obj_t *items;
        sk_obj_tuple_get(o, &len, &items);
        save_byte(sv, SK_PERSISTENT_OBJ_TUPLE);
        save_uint(sv, len);
        for (size_t i = 0; i < len; ++i) {
            save_obj(sv, items[i]);
        }
    } else {
        raise_unsavable();
    }
}

// Table sizes are not recorded in a compiled module: the largest index that
// any code uses tells them.
struct table_use_t {
    size_t n_qstr;
    size_t n_obj;
};

size_t count_children(const sk_raw_code_t *rc, table_use_t *use) {
    sk_bytecode_prelude_t prelude;
    sk_bytecode_prelude_decode(rc->fun_data, &prelude);
    const uint8_t *p = prelude.code_info;
    auto note_qstr = [&](size_t q) {
        if (q + 1 > use->n_qstr) {
            use->n_qstr = q + 1;
        }
    };
    note_qstr(sk_decode_uint(&p));
    for (size_t i = 0; i < prelude.sig.n_pos_args + prelude.sig.n_kwonly_args; ++i) {
        note_qstr(sk_decode_uint(&p));
    }
    size_t n_children = 0;
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    for (const uint8_t *ip = prelude.opcodes; ip < end; ip += sk_bc_opcode_length(ip)) {
        sk_bc_format_t f = sk_bc_opcode_table[*ip].format;
        const uint8_t *q = ip + 1;
        if (f == SK_BC_FMT_Q) {
            note_qstr(sk_decode_uint(&q));
        } else if (f == SK_BC_FMT_K) {
            size_t k = sk_decode_uint(&q);
            if (k + 1 > use->n_obj) {
                use->n_obj = k + 1;
            }
        } else if (f == SK_BC_FMT_C || f == SK_BC_FMT_CB) {
            size_t c = sk_decode_uint(&q);
            if (c + 1 > n_children) {
                n_children = c + 1;
            }
        }
    }
    return n_children;
}

void measure(const sk_raw_code_t *rc, table_use_t *use) {
    sk_cstack_check();
    size_t n = count_children(rc, use);
    for (size_t i = 0; i < n; ++i) {
        measure(rc->children[i], use);
    }
}

void save_raw_code(saver_t *sv, const sk_raw_code_t *rc) {
    sk_cstack_check();
    if (rc == nullptr || rc->kind != SK_CODE_BYTECODE || rc->fun_data_len == 0) {
        raise_unsavable();
    }
    table_use_t ignore = {};
    size_t n_children = count_children(rc, &ignore);
    save_uint(sv, (rc->fun_data_len << 3) | (n_children > 0 ? 4 : 0));
    save_bytes(sv, rc->fun_data, rc->fun_data_len);
    if (n_children > 0) {
        save_uint(sv, n_children);
        for (size_t i = 0; i < n_children; ++i) {
            save_raw_code(sv, rc->children[i]);
        }
    }
}

}  // namespace

void sk_raw_code_save(const sk_compiled_module_t *cm, const sk_print_t *print) {
    saver_t sv = {print, &cm->context->constants};
    if (cm->rc == nullptr || cm->rc->kind != SK_CODE_BYTECODE) {
        raise_unsavable();
    }
    table_use_t use = {1, 0};  // entry 0, the source file, always exists
    measure(cm->rc, &use);

    const uint8_t header[4] = {SK_PERSISTENT_CODE_FORMAT_LETTER, SK_PERSISTENT_CODE_VERSION,
                               SK_PERSISTENT_CODE_SUB_VERSION, 31};
    save_bytes(&sv, header, 4);
    save_uint(&sv, use.n_qstr);
    save_uint(&sv, use.n_obj);
    for (size_t i = 0; i < use.n_qstr; ++i) {
        qstr q = cm->context->constants.qstr_table[i];
        if (q != 0 && q < SK_QSTR_POOL_STATIC_COUNT) {
            save_uint(&sv, (q << 1) | 1);
        } else {
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            save_uint(&sv, len << 1);
            save_bytes(&sv, data, len);
            save_byte(&sv, 0);
        }
    }
    for (size_t i = 0; i < use.n_obj; ++i) {
        save_obj(&sv, cm->context->constants.obj_table[i]);
    }
    save_raw_code(&sv, cm->rc);
}

#if TW_HOST_BUILD
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"

namespace {
struct fd_sink_t {
    int fd;
    int err;
};

void fd_print_strn(void *data, const char *str, size_t len) {
    fd_sink_t *sink = (fd_sink_t *)data;
    while (len > 0 && sink->err == 0) {
        ssize_t n = write(sink->fd, str, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            sink->err = errno;
            break;
        }
        str += n;
        len -= (size_t)n;
    }
    if (sink->err != 0) {
        sk_raise_OSError(sink->err);
    }
}

void close_fd_callback(void *arg) { close((int)(intptr_t)arg); }

void print_strn_console(void *data, const char *str, size_t len) { sk_hal_stdout_tx_strn(str, len); }
}  // namespace

void sk_raw_code_save_file(const sk_compiled_module_t *cm, const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        sk_raise_OSError(errno);
    }
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = close_fd_callback;
    ctx.arg = (void *)(intptr_t)fd;
    nlr_push_jump_callback(&ctx.callback, sk_call_function_1_from_nlr_jump_callback);
    fd_sink_t sink = {fd, 0};
    const sk_print_t print = {&sink, fd_print_strn};
    sk_raw_code_save(cm, &print);
    nlr_pop_jump_callback(true);
}

// `tarnwick compile FILE.py -o OUT`: compiles a host file in a fresh interpreter
// and writes the compiled-module file; errors are printed as a traceback.
void sk_compile_host_file(const char *path, qstr source, sk_compiled_module_t *cm) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        sk_raise_OSError(errno);
    }
    sk_reader_t reader;
    sk_reader_new_file_from_fd(&reader, fd, true);
    sk_lexer_t *lex = sk_lexer_new(source, reader);
    sk_parse_tree_t tree = sk_parse(lex, SK_PARSE_FILE_INPUT);
    sk_compile_to_raw_code(&tree, source, false, cm);
}

int tarnwick_compile_file(const char *in, const char *out) {
    port_init();
    port_heap_init();
    serial_early_init();
    serial_init();
    start_sk(SAFE_MODE_NONE);
    int rc = 0;
    const sk_print_t print = {nullptr, print_strn_console};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The source name stored is the file's own name, as an import would give it.
        const char *base = strrchr(in, '/');
        qstr source = qstr_from_str(base != nullptr ? base + 1 : in);
        sk_compiled_module_t cm;
        sk_compile_host_file(in, source, &cm);
        sk_raw_code_save_file(&cm, out);
        nlr_pop();
    } else {
        sk_obj_print_exception(&print, (sk_obj_t)nlr.ret_val);
        rc = 1;
    }
    cleanup_after_vm(SK_SENTINEL_OBJ);
    return rc;
}
#endif
