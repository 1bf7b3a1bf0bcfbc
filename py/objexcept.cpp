// Exceptions: the native record, the built-in class hierarchy, construction that
// never raises, attributes, matching, the traceback store and the printers.
#include <cassert>
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/gc.h"
#include "py/builtin.h"

// ---------------------------------------------------------------- constants
const sk_obj_traceback_t sk_const_empty_traceback_obj = {{&sk_type_traceback}, 0, 0, nullptr};

// The const_cast only satisfies the non-const field type. The object is shared and must not be
// written through; other methods recognise it by address as "no traceback yet" and replace the
// pointer before storing entries.
static constexpr sk_obj_traceback_t *empty_traceback() {
    return const_cast<sk_obj_traceback_t *>(&sk_const_empty_traceback_obj);
}
// Shared in the same way. A fresh exception points here rather than at null, so readers can take
// args->len without a null test.
static constexpr sk_obj_tuple_t *empty_tuple() { return const_cast<sk_obj_tuple_t *>(&sk_const_empty_tuple_obj); }

// Used only when sk_init could not place the emergency objects on the heap
// (no heap yet). Their contents are never heap pointers in that case: args
// stay the empty tuple and traceback data cannot be allocated without a heap.
static sk_obj_exception_t static_emergency_exception;
static sk_obj_traceback_t static_emergency_traceback;

// Prints only the object's address. The recorded entries are printed by
// sk_obj_print_exception_with_limit.
static void traceback_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_printf(print, "<%q object at %p>", (qstr)SK_QSTR_traceback, o_in);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_traceback, SK_QSTR_traceback, SK_TYPE_FLAG_NONE, print, traceback_print);

// ---------------------------------------------------------------- the hierarchy
// The qstr is spelled out so that the interned-string scan sees it.
#define SK_DEFINE_EXCEPTION(exc_name, exc_qstr, base_name) \
    SK_DEFINE_CONST_OBJ_TYPE(sk_type_##exc_name, exc_qstr, SK_TYPE_FLAG_NONE, make_new, \
                             sk_obj_exception_make_new, print, sk_obj_exception_print, attr, sk_obj_exception_attr, \
                             parent, &sk_type_##base_name)

// The root is written without the macro because it has no parent slot. Its make_new is the one the
// macro gives every other type here, and that shared function pointer is how native exception
// types are recognised further down.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_BaseException, SK_QSTR_BaseException, SK_TYPE_FLAG_NONE, make_new,
                         sk_obj_exception_make_new, print, sk_obj_exception_print, attr, sk_obj_exception_attr);
SK_DEFINE_EXCEPTION(Exception, SK_QSTR_Exception, BaseException);
SK_DEFINE_EXCEPTION(GeneratorExit, SK_QSTR_GeneratorExit, BaseException);
SK_DEFINE_EXCEPTION(KeyboardInterrupt, SK_QSTR_KeyboardInterrupt, BaseException);
SK_DEFINE_EXCEPTION(ReloadException, SK_QSTR_ReloadException, BaseException);
SK_DEFINE_EXCEPTION(SystemExit, SK_QSTR_SystemExit, BaseException);
SK_DEFINE_EXCEPTION(ArithmeticError, SK_QSTR_ArithmeticError, Exception);
SK_DEFINE_EXCEPTION(AssertionError, SK_QSTR_AssertionError, Exception);
SK_DEFINE_EXCEPTION(AttributeError, SK_QSTR_AttributeError, Exception);
SK_DEFINE_EXCEPTION(EOFError, SK_QSTR_EOFError, Exception);
SK_DEFINE_EXCEPTION(ImportError, SK_QSTR_ImportError, Exception);
SK_DEFINE_EXCEPTION(LookupError, SK_QSTR_LookupError, Exception);
SK_DEFINE_EXCEPTION(MemoryError, SK_QSTR_MemoryError, Exception);
SK_DEFINE_EXCEPTION(NameError, SK_QSTR_NameError, Exception);
SK_DEFINE_EXCEPTION(OSError, SK_QSTR_OSError, Exception);
SK_DEFINE_EXCEPTION(RuntimeError, SK_QSTR_RuntimeError, Exception);
SK_DEFINE_EXCEPTION(StopAsyncIteration, SK_QSTR_StopAsyncIteration, Exception);
SK_DEFINE_EXCEPTION(StopIteration, SK_QSTR_StopIteration, Exception);
SK_DEFINE_EXCEPTION(SyntaxError, SK_QSTR_SyntaxError, Exception);
SK_DEFINE_EXCEPTION(TypeError, SK_QSTR_TypeError, Exception);
SK_DEFINE_EXCEPTION(ValueError, SK_QSTR_ValueError, Exception);
SK_DEFINE_EXCEPTION(Warning, SK_QSTR_Warning, Exception);
SK_DEFINE_EXCEPTION(OverflowError, SK_QSTR_OverflowError, ArithmeticError);
SK_DEFINE_EXCEPTION(ZeroDivisionError, SK_QSTR_ZeroDivisionError, ArithmeticError);
SK_DEFINE_EXCEPTION(IndexError, SK_QSTR_IndexError, LookupError);
SK_DEFINE_EXCEPTION(KeyError, SK_QSTR_KeyError, LookupError);
SK_DEFINE_EXCEPTION(ConnectionError, SK_QSTR_ConnectionError, OSError);
SK_DEFINE_EXCEPTION(TimeoutError, SK_QSTR_TimeoutError, OSError);
// The deepest chain in the table: BrokenPipeError, ConnectionError, OSError, Exception,
// BaseException. A match against any of these accepts a BrokenPipeError.
SK_DEFINE_EXCEPTION(BrokenPipeError, SK_QSTR_BrokenPipeError, ConnectionError);
SK_DEFINE_EXCEPTION(NotImplementedError, SK_QSTR_NotImplementedError, RuntimeError);
SK_DEFINE_EXCEPTION(IndentationError, SK_QSTR_IndentationError, SyntaxError);
SK_DEFINE_EXCEPTION(UnicodeError, SK_QSTR_UnicodeError, ValueError);
SK_DEFINE_EXCEPTION(FutureWarning, SK_QSTR_FutureWarning, Warning);

// Thrown into generators by close(); never modified, so it can live in flash.
const sk_obj_exception_t sk_const_GeneratorExit_obj = {
    {&sk_type_GeneratorExit}, empty_tuple(), empty_traceback(), nullptr, nullptr, false, false};

// ---------------------------------------------------------------- construction
void sk_init_emergency_exception_buf(void) {
    // The two objects are obtained independently, so one may be on the heap while the other falls
    // back to its static twin.
    sk_obj_exception_t *exc = nullptr;
    sk_obj_traceback_t *tb = nullptr;
    if (gc_alloc_possible()) {
        // On the heap, so that a traceback array hung from them is traced.
        exc = (sk_obj_exception_t *)m_malloc_maybe(sizeof(sk_obj_exception_t));
        tb = (sk_obj_traceback_t *)m_malloc_maybe(sizeof(sk_obj_traceback_t));
    }
    if (exc == nullptr) {
        exc = &static_emergency_exception;
    }
    if (tb == nullptr) {
        tb = &static_emergency_traceback;
    }
    // This also resets args, chain and marks, so the record is valid whichever memory it came
    // from.
    sk_obj_exception_initialize0(exc, &sk_type_MemoryError);
    tb->base.type = &sk_type_traceback;
    tb->alloc = 0;
    tb->len = 0;
    tb->data = nullptr;
    // Published last, when both objects are fully set up.
    SK_STATE_VM(sk_emergency_exception_obj) = exc;
    SK_STATE_VM(sk_emergency_traceback_obj) = tb;
}

// Resets more than the traceback: cause, context, the suppress flag and the printer's mark go too.
// The args are kept.
void sk_obj_exception_clear_traceback(sk_obj_t self_in) {
    sk_obj_exception_t *self = sk_obj_exception_get_native(self_in);
    self->traceback = empty_traceback();
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

void sk_obj_exception_initialize0(sk_obj_exception_t *exc, const sk_obj_type_t *type) {
    // The type must be set first. The call below finds the native record by looking at the
    // object's type, and new or reused memory does not yet hold the right one.
    exc->base.type = type;
    exc->args = empty_tuple();
    sk_obj_exception_clear_traceback(SK_OBJ_FROM_PTR(exc));
}

static sk_obj_exception_t *emergency_exception() {
    sk_obj_exception_t *exc = SK_STATE_VM(sk_emergency_exception_obj);
    // The pointer is null until sk_init_emergency_exception_buf has run; the static record covers
    // that time.
    return exc != nullptr ? exc : &static_emergency_exception;
}

// Never raises for lack of memory: degrades to the emergency record and empty args.
sk_obj_t sk_obj_exception_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    // The argument check can still raise: the call takes from zero to SK_OBJ_FUN_ARGS_MAX
    // positional arguments and no keywords.
    sk_arg_check_num(n_args, n_kw, 0, SK_OBJ_FUN_ARGS_MAX, false);
    sk_obj_exception_t *o = (sk_obj_exception_t *)m_malloc_maybe(sizeof(sk_obj_exception_t));
    if (o == nullptr) {
        // There is one emergency record for everybody, so a second exception made while memory is
        // short overwrites the type, args and chain of the first.
        o = emergency_exception();
    }
    // Must come before the arguments are attached, as it points args back at the empty tuple. If
    // the tuple cannot be allocated, that is what remains.
    sk_obj_exception_initialize0(o, type);
    if (n_args > 0) {
        // Header and items share one block: for two arguments it is sizeof(sk_obj_tuple_t) plus
        // two object words.
        sk_obj_tuple_t *t = (sk_obj_tuple_t *)m_malloc_maybe(sizeof(sk_obj_tuple_t) + n_args * sizeof(sk_obj_t));
        if (t != nullptr) {
            t->base.type = &sk_type_tuple;
            t->len = n_args;
            // The items are copied, so callers may pass an array on their own stack, as
            // sk_obj_new_exception_arg1 does with the address of its parameter.
            memcpy(t->items, args, n_args * sizeof(sk_obj_t));
            o->args = t;
        }
    }
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_obj_new_exception(const sk_obj_type_t *exc_type) { return sk_obj_new_exception_args(exc_type, 0, nullptr); }

sk_obj_t sk_obj_new_exception_arg1(const sk_obj_type_t *exc_type, sk_obj_t arg) {
    return sk_obj_new_exception_args(exc_type, 1, &arg);
}

sk_obj_t sk_obj_new_exception_args(const sk_obj_type_t *exc_type, size_t n_args, const sk_obj_t *args) {
    // Only native types may come through here. A type with another make_new would be given a bare
    // native record instead of its own instance layout.
    assert(SK_OBJ_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) == sk_obj_exception_make_new);
    return sk_obj_exception_make_new(exc_type, n_args, 0, args);
}

sk_obj_t sk_obj_new_exception_msg(const sk_obj_type_t *exc_type, sk_rom_error_text_t msg) {
    return sk_obj_new_exception_msg_varg(exc_type, msg);
}

sk_obj_t sk_obj_new_exception_msg_varg(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sk_obj_t exc = sk_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

namespace {
// A print sink over a heap buffer that grows when it can and truncates when it cannot.
struct exc_printer_t {
    // Cleared at the first failed growth and not set again, so the text stays an unbroken prefix
    // even if memory becomes free later.
    bool allow_realloc;
    bool truncated;
    size_t alloc;
    size_t len;
    uint8_t *buf;
};
}  // namespace

static void exc_add_strn(void *data, const char *str, size_t len) {
    exc_printer_t *p = (exc_printer_t *)data;
    // With alloc 20, len 15 and a piece of 10, 25 exceeds 20 and the buffer is asked to grow to 20
    // + 10 + 16 = 46. The extra 16 bytes save a reallocation on the next short pieces.
    if (p->len + len > p->alloc) {
        uint8_t *nb = nullptr;
        size_t new_alloc = p->alloc + len + 16;
        if (p->allow_realloc) {
            nb = (uint8_t *)m_realloc_maybe(p->buf, new_alloc, true);
        }
        if (nb != nullptr) {
            p->buf = nb;
            p->alloc = new_alloc;
        } else {
            p->allow_realloc = false;
            p->truncated = true;
            // Only what still fits is copied: 5 bytes in the example above. After that len equals
            // alloc, so later pieces are cut to zero bytes and nothing is written past the end.
            len = p->alloc - p->len;
        }
    }
    memcpy(p->buf + p->len, str, len);
    p->len += len;
}

// A truncated text may end inside a UTF-8 sequence; str objects must stay valid.
static size_t utf8_trim_incomplete(const uint8_t *buf, size_t len) {
    // Steps back over continuation bytes to find the lead byte of the last character. If there is
    // none, no part of the text is a usable character and the length becomes 0.
    size_t i = len;
    while (i > 0 && UTF8_IS_CONT(buf[i - 1])) {
        --i;
    }
    if (i == 0) {
        return 0;
    }
    uint8_t lead = buf[i - 1];
    // The lead byte tells how long the character should be. For the bytes 61 C3, i is 2 and need
    // is 2, but 1 + 2 exceeds the length 2, so only 1 byte is kept. For 61 C3 A9 the sum is 3,
    // which fits, and all 3 stay.
    size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return (i - 1 + need <= len) ? len : i - 1;
}

sk_obj_t sk_obj_new_exception_msg_vlist(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, va_list args) {
    assert(SK_OBJ_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) == sk_obj_exception_make_new);
    // Without a format or a usable heap there is no text to build, so the exception is made with
    // empty args. This test also keeps a null fmt away from decompress_length.
    if (fmt == nullptr || !gc_alloc_possible()) {
        return sk_obj_new_exception(exc_type);
    }
    sk_obj_str_t *o_str = (sk_obj_str_t *)m_malloc_maybe(sizeof(sk_obj_str_t));
    if (o_str == nullptr) {
        return sk_obj_new_exception(exc_type);
    }
    // The first buffer is sized from the decompressed format alone; inserted values make
    // exc_add_strn enlarge it if needed.
    exc_printer_t p = {true, false, decompress_length(fmt), 0, nullptr};
    p.buf = (uint8_t *)m_malloc_maybe(p.alloc);
    // Losing only the buffer still gives the exception one argument, an empty str, whereas losing
    // the str object above gives it none.
    if (p.buf == nullptr) {
        o_str->data = (const uint8_t *)"";
        o_str->len = 0;
    } else {
        sk_print_t print = {&p, exc_add_strn};
        sk_vcprintf(&print, fmt, args);
        // A complete text is left alone; only a cut one can end in half a character.
        if (p.truncated) {
            p.len = utf8_trim_incomplete(p.buf, p.len);
        }
        o_str->data = p.buf;
        o_str->len = p.len;
    }
    o_str->base.type = &sk_type_str;
    // Computed last, because trimming may have shortened the text and the hash must match the
    // final bytes.
    o_str->hash = qstr_compute_hash(o_str->data, o_str->len);
    sk_obj_t arg = SK_OBJ_FROM_PTR(o_str);
    return sk_obj_new_exception_args(exc_type, 1, &arg);
}

sk_obj_t sk_obj_new_exception_msg_str(const sk_obj_type_t *exc_type, const char *msg) {
    // The message is taken literally, with no formatting, so a percent sign in it stays as it is.
    sk_obj_t arg = sk_obj_new_str(msg, strlen(msg));
    return sk_obj_new_exception_args(exc_type, 1, &arg);
}

// ---------------------------------------------------------------- queries
bool sk_obj_is_exception_type(sk_obj_t self_in) {
    // Must come first: the cast below is valid only for type objects.
    if (!sk_obj_is_type(self_in, &sk_type_type)) {
        return false;
    }
    const sk_obj_type_t *t = (const sk_obj_type_t *)self_in;
    // Quick answer for the native types. Classes with another make_new need the walk up their
    // bases that follows.
    if (SK_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == sk_obj_exception_make_new) {
        return true;
    }
    return sk_obj_is_subclass_fast(self_in, SK_OBJ_FROM_PTR(&sk_type_BaseException));
}

bool sk_obj_is_exception_instance(sk_obj_t self_in) {
    return sk_obj_is_exception_type(SK_OBJ_FROM_PTR(sk_obj_get_type(self_in)));
}

bool sk_obj_is_native_exception_instance(sk_obj_t self_in) {
    // True only when the object is itself a sk_obj_exception_t. An instance of a user-defined
    // subclass is an exception too, but has another make_new and gives false here.
    return SK_OBJ_TYPE_GET_SLOT_OR_NULL(sk_obj_get_type(self_in), make_new) == sk_obj_exception_make_new;
}

sk_obj_exception_t *sk_obj_exception_get_native(sk_obj_t self_in) {
    assert(sk_obj_is_exception_instance(self_in));
    if (sk_obj_is_native_exception_instance(self_in)) {
        return (sk_obj_exception_t *)SK_OBJ_TO_PTR(self_in);
    }
    // An instance of a user-defined class keeps its native record as its first subobject. All
    // methods that touch args, traceback or chain go through here so that both layouts work.
    return (sk_obj_exception_t *)SK_OBJ_TO_PTR(((sk_obj_instance_t *)SK_OBJ_TO_PTR(self_in))->subobj[0]);
}

bool sk_obj_exception_match(sk_obj_t exc, sk_const_obj_t exc_type) {
    // Accepts either an instance or an exception class as exc; an instance is replaced by its
    // class before the comparison.
    if (sk_obj_is_exception_instance(exc)) {
        exc = SK_OBJ_FROM_PTR(sk_obj_get_type(exc));
    }
    return sk_obj_is_subclass_fast(exc, exc_type);
}

sk_obj_t sk_obj_exception_get_value(sk_obj_t self_in) {
    sk_obj_exception_t *self = sk_obj_exception_get_native(self_in);
    // The first argument stands for the value. An exception without arguments yields None.
    return self->args->len == 0 ? sk_const_none : self->args->items[0];
}

// ---------------------------------------------------------------- error-number texts
static constexpr struct {
    uint8_t num;
    sk_rom_error_text_t text;
} errno_texts[] = {
    {1, SK_ERROR_TEXT("Operation not permitted")},
    {2, SK_ERROR_TEXT("No such file/directory")},
    {5, SK_ERROR_TEXT("Input/output error")},
    {13, SK_ERROR_TEXT("Permission denied")},
    {17, SK_ERROR_TEXT("File exists")},
    {19, SK_ERROR_TEXT("No such device")},
    {22, SK_ERROR_TEXT("Invalid argument")},
    {28, SK_ERROR_TEXT("No space left on device")},
    {30, SK_ERROR_TEXT("Read-only filesystem")},
};

const char *sk_common_errno_to_str(sk_obj_t errno_val, char *buf, size_t len) {
    // The result may point into buf, so it is valid only as long as the caller's buffer. Null
    // means no text: the value is not a small int, buf is too small, or the number is unknown.
    if (!sk_word_is_small_int(errno_val)) {
        return nullptr;
    }
    sk_int_t n = SK_OBJ_SMALL_INT_VALUE(errno_val);
    // The full phrases of this table win over the short names from sk_errno_to_str, which are
    // consulted only for numbers not listed here.
    for (const auto &e : errno_texts) {
        if (e.num == n) {
            // Checked before decompressing, which is given no size and could otherwise write past
            // the end of buf.
            if (decompress_length(e.text) > len) {
                return nullptr;
            }
            return decompress(e.text, buf);
        }
    }
    qstr name = sk_errno_to_str(errno_val);
    if (name == SK_QSTR_) {
        return nullptr;
    }
    return qstr_str(name);
}

// ---------------------------------------------------------------- printing
static bool print_oserror_errno(const sk_print_t *print, const sk_obj_exception_t *o) {
    // Only OSError itself gets this form, not its subclasses, and only with one or two arguments
    // of which the first is a small int. In every other case the caller prints the args in the
    // ordinary way.
    if (o->base.type != &sk_type_OSError || o->args->len < 1 || o->args->len > 2 ||
        !sk_word_is_small_int(o->args->items[0])) {
        return false;
    }
    char buf[50];
    const char *text = sk_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
    // The text is looked up before anything is printed, so returning false leaves the output
    // untouched for the caller's fallback.
    if (text == nullptr) {
        return false;
    }
    sk_printf(print, "[Errno %d] %s", (int)SK_OBJ_SMALL_INT_VALUE(o->args->items[0]), text);
    // OSError(2, "x.txt") comes out as "[Errno 2] No such file/directory: x.txt"; without the
    // second argument it stops after the text.
    if (o->args->len == 2) {
        sk_print_str(print, ": ");
        sk_obj_print_helper(print, o->args->items[1], PRINT_STR);
    }
    return true;
}

void sk_obj_exception_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind) {
    sk_obj_exception_t *o = sk_obj_exception_get_native(o_in);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The subclass flag travels in the same value as the print kind, so it is masked off before
    // the kind is compared.
    unsigned k = kind & 0x7F;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        sk_print_str(print, qstr_str(o->base.type->name));
    }
    // Written even when the subclass flag has held back the name above.
    if (k == PRINT_EXC) {
        sk_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        // The print_oserror_errno call does the printing itself when it returns true, so there is
        // nothing left to do. For ValueError("bad"), PRINT_STR gives "bad" and PRINT_EXC gives
        // "ValueError: bad".
        if (o->args->len == 0 || print_oserror_errno(print, o)) {
            return;
        }
        if (o->args->len == 1) {
            sk_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    // Reached for PRINT_REPR with any number of arguments, and for the other two kinds with two or
    // more; the whole tuple is shown.
    sk_obj_print_helper(print, SK_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

// ---------------------------------------------------------------- attributes
static sk_obj_t arg_or_none(const sk_obj_exception_t *o, size_t i) {
    return o->args->len > i ? o->args->items[i] : sk_const_none;
}

static void exception_store_attr(sk_obj_exception_t *self, qstr attr, sk_obj_t *dest) {
    // dest[1] carries the new value, or SK_NO_OBJ for a delete. Success is signalled by clearing
    // dest[0]; returning with it untouched tells the caller that the store was not accepted.
    sk_obj_t value = dest[1];
    if (value == SK_NO_OBJ) {
        return;  // these attributes cannot be deleted
    }
    if (attr == SK_QSTR___cause__ || attr == SK_QSTR___context__) {
        sk_obj_exception_t *chained = nullptr;
        if (value != sk_const_none) {
            if (!sk_obj_is_exception_instance(value)) {
                sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be %q or %q, not %q"), attr,
                                        (qstr)SK_QSTR_BaseException, (qstr)SK_QSTR_None,
                                        (qstr)sk_obj_get_type(value)->name);
            }
            // The pointer is to the object as given, which may be a user-class instance and not a
            // native record despite the field's type. Readers must go through
            // sk_obj_exception_get_native before using its fields.
            chained = (sk_obj_exception_t *)SK_OBJ_TO_PTR(value);
        }
        if (attr == SK_QSTR___cause__) {
            self->cause = chained;
            // Set even when the cause is None, which is how "raise X from None" hides the context.
            self->suppress_context = true;
        } else {
            self->context = chained;
        }
    } else if (attr == SK_QSTR___suppress_context__) {
        self->suppress_context = sk_obj_is_true(value);
    } else if (attr == SK_QSTR___traceback__) {
        // None is stored as the shared empty object, and loading turns that object back into None.
        if (value == sk_const_none) {
            self->traceback = empty_traceback();
        } else if (sk_obj_is_type(value, &sk_type_traceback)) {
            self->traceback = (sk_obj_traceback_t *)SK_OBJ_TO_PTR(value);
        } else {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("%q must be %q or %q, not %q"), attr, (qstr)SK_QSTR_traceback,
                                    (qstr)SK_QSTR_None, (qstr)sk_obj_get_type(value)->name);
        }
    } else {
        return;  // unknown: the caller reports it
    }
    dest[0] = SK_NO_OBJ;
}

void sk_obj_exception_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    sk_obj_exception_t *self = sk_obj_exception_get_native(self_in);
    // A dest[0] of SK_NO_OBJ asks for a load; anything else is a store or a delete. A load that
    // leaves dest[0] as it was means there is no such attribute.
    if (dest[0] != SK_NO_OBJ) {
        exception_store_attr(self, attr, dest);
        return;
    }
    // Tests the native record's type, parents included, so a TimeoutError also has errno, strerror
    // and the filenames.
    bool is_oserror = sk_obj_is_subclass_fast(SK_OBJ_FROM_PTR(self->base.type), SK_OBJ_FROM_PTR(&sk_type_OSError));
    switch (attr) {
        case SK_QSTR_args:
            dest[0] = SK_OBJ_FROM_PTR(self->args);
            return;
        case SK_QSTR___cause__:
            dest[0] = self->cause != nullptr ? SK_OBJ_FROM_PTR(self->cause) : sk_const_none;
            return;
        case SK_QSTR___context__:
            dest[0] = self->context != nullptr ? SK_OBJ_FROM_PTR(self->context) : sk_const_none;
            return;
        case SK_QSTR___suppress_context__:
            dest[0] = sk_obj_new_bool(self->suppress_context);
            return;
        case SK_QSTR___traceback__:
            dest[0] = (self->traceback == nullptr || self->traceback == &sk_const_empty_traceback_obj)
                          ? sk_const_none
                          : SK_OBJ_FROM_PTR(self->traceback);
            return;
        case SK_QSTR_value:
            // Only StopIteration has this attribute; for other types dest[0] stays unset.
            if (self->base.type == &sk_type_StopIteration) {
                dest[0] = arg_or_none(self, 0);
            }
            return;
        default:
            break;
    }
    if (!is_oserror) {
        return;
    }
    if (attr == SK_QSTR_errno) {
        dest[0] = arg_or_none(self, 0);
    } else if (attr == SK_QSTR_strerror) {
        // An explicit second argument wins. With a single argument the text is looked up from the
        // number, so OSError(2).strerror is "No such file/directory".
        if (self->args->len >= 2) {
            dest[0] = self->args->items[1];
        } else if (self->args->len == 1) {
            char buf[50];
            const char *text = sk_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
            dest[0] = text != nullptr ? sk_obj_new_str(text, strlen(text)) : sk_const_none;
        } else {
            dest[0] = sk_const_none;
        }
    } else if (attr == SK_QSTR_filename) {
        dest[0] = self->args->len > 2 ? self->args->items[2] : sk_const_none;
    } else if (attr == SK_QSTR_filename2) {
        // The arguments are positional: index 2 is the first filename and index 4 the second, with
        // index 3 passed over.
        dest[0] = self->args->len > 4 ? self->args->items[4] : sk_const_none;
    }
}

// ---------------------------------------------------------------- tracebacks
void sk_obj_exception_add_traceback(sk_obj_t self_in, qstr file, size_t line, qstr block) {
    sk_obj_exception_t *self = sk_obj_exception_get_native(self_in);
    // The shared empty object is constant, so the first entry needs a store belonging to this
    // exception.
    if (self->traceback == nullptr || self->traceback == &sk_const_empty_traceback_obj) {
        sk_obj_traceback_t *tb = (sk_obj_traceback_t *)m_malloc_maybe(sizeof(sk_obj_traceback_t));
        if (tb == nullptr) {
            // The emergency store is shared as well. Taking it resets it below, so entries another
            // exception had put there are dropped. If there is none, the entry is silently lost
            // and the exception itself is unaffected.
            tb = SK_STATE_VM(sk_emergency_traceback_obj);
            if (tb == nullptr) {
                return;
            }
        }
        tb->base.type = &sk_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    sk_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        // The store stays attached with no data, which readers see as zero entries, and the next
        // call tries the allocation again.
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 3 > tb->alloc) {
        // Storage grows by one entry of three words at a time: 3, 6, 9 and so on. From 65532 it
        // can still reach 65535, or 21845 entries, and then it stops.
        if (tb->alloc > 0xFFFF - 3) {
            return;  // the 16-bit counters are full: further entries are lost
        }
        size_t *nd = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        // On failure the old array is still in place, so the entries recorded so far survive and
        // only the new one is lost.
        if (nd == nullptr) {
            return;
        }
        tb->data = nd;
        tb->alloc += 3;
    }
    size_t *entry = &tb->data[tb->len];
    // Entries are appended as the exception travels outwards, so index 0 holds the innermost
    // frame.
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}

void sk_obj_exception_get_traceback(sk_obj_t self_in, size_t *n, size_t **values) {
    sk_obj_exception_t *self = sk_obj_exception_get_native(self_in);
    // The result is the live array, not a copy, and n counts words: two entries give 6. The null
    // data test also covers the shared empty object.
    if (self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = self->traceback->len;
        *values = self->traceback->data;
    }
}

// ---------------------------------------------------------------- the traceback printer
static void print_traceback_entry(const sk_print_t *print, const size_t *entry) {
    sk_cprintf(print, SK_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
    // A zero block name means there is none, and the "in" part is left out.
    if (entry[2] != 0) {
        sk_cprintf(print, SK_ERROR_TEXT(", in %q\n"), (qstr)entry[2]);
    } else {
        sk_print_str(print, "\n");
    }
}

// Machine stack kept free below the last chained exception printed: enough for
// printing one exception and its traceback.
#define CHAIN_PRINT_STACK_MARGIN (2048)

static sk_obj_t protected_load_context(sk_obj_t exc) {
    sk_obj_t dest[2];
    // Goes through attribute lookup on the object instead of reading the native field. The result
    // may be SK_NO_OBJ, which the caller tests for.
    sk_load_method_protected(exc, SK_QSTR___context__, dest, true);
    return dest[0];
}

void sk_obj_print_exception_with_limit(const sk_print_t *print, sk_obj_t exc, sk_int_t limit) {
    if (sk_obj_is_exception_instance(exc)) {
        sk_obj_exception_t *native = sk_obj_exception_get_native(exc);
        // 1. The chained exception first, with the separator that introduces this one.
        sk_obj_t chained = SK_NO_OBJ;
        sk_rom_error_text_t sep = nullptr;
        // The context is preferred unless suppressed; the cause is used only if no context was
        // chosen. Assigning __cause__ sets the suppress flag, so an explicit cause normally wins.
        if (!native->suppress_context) {
            sk_obj_t ctx = protected_load_context(exc);
            if (ctx != SK_NO_OBJ && sk_obj_is_exception_instance(ctx)) {
                chained = ctx;
                sep = SK_ERROR_TEXT("During handling of the above exception, another exception occurred:");
            }
        }
        if (chained == SK_NO_OBJ && native->cause != nullptr) {
            chained = SK_OBJ_FROM_PTR(native->cause);
            sep = SK_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        }
        // Marks stay set on every exception of the chain being printed, so a
        // cycle (even an exception that is its own context) is printed once.
        bool was_marked = native->marked;
        native->marked = true;
        // Each older exception costs one level of recursion here. A chain too long
        // for the machine stack is cut: its oldest part is not printed, and the
        // newest exceptions, the ones that matter, still are.
        bool room = sk_stack_usage() + CHAIN_PRINT_STACK_MARGIN < SK_STATE_THREAD(stack_limit);
        // The instance test must precede the mark test, because sk_obj_exception_get_native
        // accepts only exceptions. If A and B are each other's context, printing A recurses into
        // B, finds A marked and stops, giving B and then A.
        if (room && chained != SK_NO_OBJ && sk_obj_is_exception_instance(chained) &&
            !sk_obj_exception_get_native(chained)->marked) {
            sk_obj_print_exception_with_limit(print, chained, limit);
            sk_print_str(print, "\n");
            sk_cprintf(print, sep);
            sk_print_str(print, "\n\n");
        }
        // Restored only after the recursion, which relies on the mark. Putting back the old value
        // instead of false keeps an enclosing print's mark, and lets the exception be printed
        // again later.
        native->marked = was_marked;
        // 2. The traceback, outermost entry first.
        size_t n, *values;
        sk_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            assert(n % 3 == 0);
            size_t count = n / 3;
            sk_cprintf(print, SK_ERROR_TEXT("Traceback (most recent call last):\n"));
            // With three entries, a limit of -2 prints the words at 0 and 3, the two innermost. A
            // limit of 2 prints those at 6 and 3, the two outermost, and 0 prints all three from 6
            // down to 0.
            if (limit < 0) {
                // Only the innermost |limit| entries, innermost first.
                size_t m = (size_t)-limit < count ? (size_t)-limit : count;
                for (size_t i = 0; i < m; ++i) {
                    print_traceback_entry(print, &values[i * 3]);
                }
            } else {
                size_t m = (limit > 0 && (size_t)limit < count) ? (size_t)limit : count;
                for (size_t i = 0; i < m; ++i) {
                    print_traceback_entry(print, &values[(count - 1 - i) * 3]);
                }
            }
        }
    }
    // Outside the instance test on purpose: an object that is no exception gets just this line,
    // without chain or traceback.
    sk_obj_print_helper(print, exc, PRINT_EXC);
    sk_print_str(print, "\n");
}

void sk_obj_print_exception(const sk_print_t *print, sk_obj_t exc) { sk_obj_print_exception_with_limit(print, exc, 0); }
