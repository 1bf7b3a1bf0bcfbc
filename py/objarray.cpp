// array.array, bytearray and memoryview (see py/objarray.h for the record and
// the rules that keep a view inside live memory).
//
// Values that are stored are first converted to a plain int or float: that
// conversion may run Python code (__int__, __float__) which may resize the
// very array being stored into, so no element pointer is taken before it.
#include "py/objarray.h"

#include "py/binary.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"

// ---------------------------------------------------------------- records

static inline sk_obj_array_t *as_array(sk_obj_t o) { return (sk_obj_array_t *)SK_OBJ_TO_PTR(o); }
// This tests the record's exact type, so it must be given the native record. An instance of a
// derived class goes through sk_obj_array_native_maybe or array_native first.
static inline bool is_memview(const sk_obj_array_t *o) { return o->base.type == &sk_type_memoryview; }
// The typecode byte also carries the borrowed and writable flags, so code that compares or passes
// on an element code must take it through this mask. Reading o->typecode directly would miss a
// match on a flagged record.
static inline char array_tc(const sk_obj_array_t *o) { return (char)(o->typecode & SK_ARRAY_TYPECODE_MASK); }
// '@' asks for the machine's native sizes, for example 2 for 'h' and 8 for 'd'. Every byte offset
// in the element storage is an index times this value.
static inline size_t array_elem_size(const sk_obj_array_t *o) {
    return sk_binary_get_size('@', array_tc(o), nullptr);
}

// Finds the native record behind any object, or returns nullptr, so callers can use it as a type
// test as well. The pointer test comes first because small ints and other tagged words have no
// type field to read.
sk_obj_array_t *sk_obj_array_native_maybe(sk_obj_t o) {
    if (!sk_word_is_ptr(o) || o == SK_NO_OBJ) {
        return nullptr;
    }
    const sk_obj_type_t *t = ((sk_obj_base_t *)o)->type;
    if (t == &sk_type_array || t == &sk_type_bytearray || t == &sk_type_memoryview) {
        return as_array(o);
    }
    // An instance of a Python class derived from one of the three types holds the native object
    // inside it. Each base is tried in turn, and a result counts only if it is a different object
    // whose type is exactly that base.
    if (t->flags & SK_TYPE_FLAG_INSTANCE) {
        for (const sk_obj_type_t *base : {&sk_type_bytearray, &sk_type_array, &sk_type_memoryview}) {
            sk_obj_t n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(base));
            if (n != SK_NO_OBJ && n != o && sk_obj_is_type(n, base)) {
                return as_array(n);
            }
        }
    }
    return nullptr;
}

// The raising form, for slots and methods that can't go on without a record. It does not tell the
// three kinds apart, so callers that resize must still refuse a memoryview themselves.
static sk_obj_array_t *array_native(sk_obj_t o) {
    sk_obj_array_t *a = sk_obj_array_native_maybe(o);
    if (a == nullptr) {
        sk_raise_TypeError(SK_ERROR_TEXT("descriptor requires an array object"));
    }
    return a;
}

// n * size in bytes, MemoryError when that does not fit a machine word.
static size_t checked_bytes(size_t n, size_t size) {
    // The test divides instead of multiplying, because the product itself could wrap. With 64-bit
    // words and size 8 the quotient is 2^61 - 1, so n = 2^61 is refused where n * 8 would have
    // become 0.
    if (size != 0 && n > (size_t)-1 / size) {
        m_malloc_fail((size_t)-1);
    }
    return n * size;
}

// The elements are left unset: each caller has to fill all n of them, or lower len, before the
// array can be read.
static sk_obj_array_t *array_alloc(const sk_obj_type_t *type, char typecode, size_t n) {
    size_t size = sk_binary_get_size('@', typecode, nullptr);
    size_t bytes = checked_bytes(n, size);
    sk_obj_array_t *o = sk_obj_malloc(sk_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    // The pointer is null until the allocation returns, so the new record never holds an
    // indeterminate address if that call fails. An empty array still gets a one-byte block.
    o->items = nullptr;
    o->items = m_malloc_without_collect(bytes == 0 ? 1 : bytes);
    return o;
}

sk_obj_t sk_obj_new_array(char typecode, size_t n) {
    sk_obj_array_t *o = array_alloc(&sk_type_array, typecode, n);
    memset(o->items, 0, n * array_elem_size(o));
    return SK_OBJ_FROM_PTR(o);
}

// Copies n bytes from items, so the caller keeps ownership of its buffer. A null items asks for n
// zero bytes instead.
sk_obj_t sk_obj_new_bytearray(size_t n, const void *items) {
    sk_obj_array_t *o = array_alloc(&sk_type_bytearray, BYTEARRAY_TYPECODE, n);
    if (items != nullptr) {
        memcpy(o->items, items, n);
    } else {
        memset(o->items, 0, n);
    }
    return SK_OBJ_FROM_PTR(o);
}

sk_obj_t sk_obj_new_bytearray_of_zeros(size_t n) {
    sk_obj_array_t *o = array_alloc(&sk_type_bytearray, BYTEARRAY_TYPECODE, n);
    memset(o->items, 0, n);
    return SK_OBJ_FROM_PTR(o);
}

// Wraps the caller's memory without copying it, so that memory must stay valid for as long as the
// object uses it. Element stores write straight into it. With free at 0 the first append has to go
// through array_set_room, which moves the contents to a block of the array's own.
sk_obj_t sk_obj_new_bytearray_by_ref(size_t n, void *items) {
    sk_obj_array_t *o = sk_obj_malloc(sk_obj_array_t, &sk_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE | SK_ARRAY_BORROWED;
    o->free = 0;
    o->len = n;
    o->items = items;
    return SK_OBJ_FROM_PTR(o);
}

// In a view the `free` field holds the offset of the first element from items, counted in
// elements, and not spare room. The storage functions (array_set_room, array_reserve, array_push)
// would misread it, so they must never be given a view.
static sk_obj_memoryview_t *memview_alloc(char typecode, bool writable, size_t offset, size_t n, void *items,
                                          sk_obj_t source) {
    // The offset has to fit the narrower `free` field. Without this check it would be cut short
    // and the view would look at the wrong elements.
    if (offset > SK_ARRAY_FREE_MAX) {
        sk_raise_msg(&sk_type_OverflowError, SK_ERROR_TEXT("memoryview offset too large"));
    }
    sk_obj_memoryview_t *v = sk_obj_malloc(sk_obj_memoryview_t, &sk_type_memoryview);
    v->a.typecode = (uint8_t)(typecode | (writable ? (unsigned)SK_MEMVIEW_WRITABLE : 0u));
    v->a.free = offset;
    v->a.len = n;
    v->a.items = items;
    v->source = source;
    return v;
}

// A view with no source object: memview_start then uses items and n as given, with no bounds
// check, so the caller vouches for the memory. No writable flag is added here.
sk_obj_t sk_obj_new_memoryview(char typecode, size_t n, void *items) {
    return SK_OBJ_FROM_PTR(memview_alloc(typecode, false, 0, n, items, SK_NO_OBJ));
}

// ---------------------------------------------------------------- storage

// Sets the room to exactly n_slots elements (n_slots >= len, and the spare
// n_slots - len fits `free`). Borrowed storage is copied, never resized.
static void array_set_room(sk_obj_array_t *o, size_t n_slots) {
    size_t size = array_elem_size(o);
    size_t bytes = checked_bytes(n_slots, size);
    if (bytes == 0) {
        bytes = 1;
    }
    // Only len elements are copied to the new block, since the spare slots hold nothing of value.
    // The borrowed block is left as it is for its owner, and clearing the flag lets later calls
    // use m_realloc.
    if ((o->typecode & SK_ARRAY_BORROWED) || o->items == nullptr) {
        void *p = m_malloc_without_collect(bytes);
        if (o->items != nullptr) {
            memcpy(p, o->items, o->len * size);
        }
        o->items = p;
        o->typecode &= ~SK_ARRAY_BORROWED;
    } else {
        o->items = m_realloc(o->items, bytes);
    }
    // The spare count is derived from len, so a caller that changes the length must set len before
    // calling if it wants no spare room.
    o->free = n_slots - o->len;
}

// Makes room for `extra` more elements: exactly enough when the spare slots
// do not suffice.
static void array_reserve(sk_obj_array_t *o, size_t extra) {
    // Leaves len and free for the caller to adjust once the elements are written. The storage may
    // move here, so any pointer into it has to be taken again afterwards.
    if (extra > o->free) {
        // Guards the sum len + extra against wrapping, which would otherwise ask for a small block
        // and let the caller write past it.
        if (o->len > (size_t)-1 - extra) {
            m_malloc_fail((size_t)-1);
        }
        array_set_room(o, o->len + extra);
    }
}

// After the length dropped: keeps the spare count within its field.
static void array_after_shrink(sk_obj_array_t *o, size_t old_room) {
    // old_room is the whole capacity, len plus free, from before the length changed. When the
    // difference is too large for `free`, the block is cut down to len, so the storage may move
    // here too.
    size_t spare = old_room - o->len;
    if (spare > SK_ARRAY_FREE_MAX) {
        array_set_room(o, o->len);
    } else {
        o->free = spare;
    }
}

// ---------------------------------------------------------------- memoryview access

// The address of a view's first element, after checking that the whole view
// still lies inside its source's current buffer (which may have moved).
static uint8_t *memview_start(sk_obj_array_t *o) {
    size_t size = array_elem_size(o);
    sk_obj_memoryview_t *v = (sk_obj_memoryview_t *)o;
    // The source is asked for its buffer on each access because a resize may have moved it.
    // Example: an 'h' view with offset 2 and length 3 ends at (2 + 3) * 2 = 10 bytes, so a source
    // of 10 bytes passes and one cut to 9 raises.
    if (v->source != SK_NO_OBJ) {
        sk_buffer_info_t bi;
        sk_get_buffer_raise(v->source, &bi, SK_BUFFER_READ);
        size_t end = ((size_t)o->free + o->len) * size;
        if (end > bi.len) {
            sk_raise_msg(&sk_type_IndexError, SK_ERROR_TEXT("memoryview's buffer shrank below the view"));
        }
        // Storing the fresh address also serves callers that ignore the return value: slicing,
        // cast and memoryview() call this first and then hand o->items to the new view.
        o->items = bi.buf;
    }
    return (uint8_t *)o->items + (size_t)o->free * size;
}

// The first element of any of the three kinds.
static uint8_t *array_start(sk_obj_array_t *o) {
    // For a view this can raise and may change items, so it is called for each operation and its
    // result is not kept across anything that can run Python code.
    return is_memview(o) ? memview_start(o) : (uint8_t *)o->items;
}

// The bytes of any buffer, with its element typecode.
struct buf_view_t {
    // Points into the owner's storage and is not a copy. It goes stale as soon as the owner is
    // resized.
    const uint8_t *data;
    // Counted in bytes, not elements; users divide by the element size.
    size_t len;
    int typecode;
};

// Returns false instead of raising, and then leaves `out` untouched, so callers can fall back to
// iterating or report an unsupported operation.
static bool get_bytes_maybe(sk_obj_t o, buf_view_t *out) {
    if (sk_obj_is_str(o)) {
        return false;  // text is not bytes, though it has a buffer
    }
    sk_buffer_info_t bi;
    if (!sk_get_buffer(o, &bi, SK_BUFFER_READ)) {
        return false;
    }
    out->data = (const uint8_t *)bi.buf;
    out->len = bi.len;
    out->typecode = bi.typecode;
    return true;
}

// ---------------------------------------------------------------- values

// A stored value as a plain int or float, converted before any element
// address is taken (the conversion may run Python code).
static sk_obj_t value_for(char typecode, sk_obj_t v) {
    // Float codes accept whatever converts to a float, so an int 3 becomes 3.0. A value that is a
    // float already is returned as it is, without a new object.
    if (typecode == 'f' || typecode == 'd') {
        return sk_word_is_float(v) ? v : sk_obj_new_float(sk_obj_get_float(v));
    }
    // An int object passes through whole, so a large value meant for 'Q' is not squeezed through a
    // machine int here. Other values are converted, for example True to 1.
    if (sk_obj_is_int(v)) {
        return v;
    }
    return sk_obj_new_int(sk_obj_get_int(v));
}

// Appends one converted value.
static void array_push(sk_obj_array_t *o, sk_obj_t v) {
    // Growing in steps of 8 saves a reallocation on most appends. An array with 16 elements and no
    // spare slot gets room for 24, and after this push it has len 17 and free 7.
    if (o->free == 0) {
        // grow by 8 zeroed slots
        size_t size = array_elem_size(o);
        size_t old = o->len;
        array_set_room(o, old + 8);
        memset((uint8_t *)o->items + old * size, 0, 8 * size);
    }
    // The value must already have gone through value_for, as the address of items is used here.
    // The counts change only after the store, so if it raises the array keeps its old length.
    sk_binary_set_val_array(array_tc(o), o->items, o->len, v);
    o->len += 1;
    o->free -= 1;
}

// Shared by extend() and +=. Whatever exposes a buffer, except str, is taken as raw bytes
// regardless of its own element type: four bytes added to an 'h' array become two elements.
// Everything else is iterated and converted item by item.
static void array_extend_from(sk_obj_array_t *o, sk_obj_t arg) {
    buf_view_t src;
    if (get_bytes_maybe(arg, &src)) {
        size_t size = array_elem_size(o);
        size_t n = src.len / size;
        array_reserve(o, n);
        // The source may be this array or a view of it, which the growth may
        // have moved: read its buffer again.
        get_bytes_maybe(arg, &src);
        // When an array is extended with itself the source is its own first n elements. The write
        // starts at the old length, which is still in o->len at this point, and the counts are
        // raised only after the copy.
        memmove((uint8_t *)o->items + o->len * size, src.data, n * size);
        o->len += n;
        o->free -= n;
        return;
    }
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(arg, &iter_buf);
    sk_obj_t item;
    char tc = array_tc(o);
    // Both the iterator and value_for may run Python code that resizes this array. That is
    // harmless here because array_push reads len, free and items afresh for each item.
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        array_push(o, value_for(tc, item));
    }
}

// The argument is converted before array_push looks at the spare count, so a conversion that
// itself appends to this array cannot leave a stale slot number behind.
static sk_obj_t array_append(sk_obj_t self_in, sk_obj_t arg) {
    sk_obj_array_t *o = array_native(self_in);
    if (is_memview(o)) {
        sk_raise_TypeError(SK_ERROR_TEXT("memoryview can't be resized"));
    }
    array_push(o, value_for(array_tc(o), arg));
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_2(array_append_obj, array_append);

static sk_obj_t array_extend(sk_obj_t self_in, sk_obj_t arg) {
    sk_obj_array_t *o = array_native(self_in);
    if (is_memview(o)) {
        sk_raise_TypeError(SK_ERROR_TEXT("memoryview can't be resized"));
    }
    array_extend_from(o, arg);
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

// ---------------------------------------------------------------- construction

static bool is_array_typecode(char c) {
    // The codes a user may name for an array or a cast. Restricting them here means the size
    // looked up for an accepted code is never 0, which the divisions and remainders by item size
    // depend on.
    switch (c) {
        case 'b': case 'B': case 'h': case 'H': case 'i': case 'I':
        case 'l': case 'L': case 'q': case 'Q': case 'f': case 'd':
            return true;
        default:
            return false;
    }
}

// The typecode argument: the first character of a str.
static char typecode_arg(sk_obj_t arg) {
    if (!sk_obj_is_str(arg)) {
        sk_raise_TypeError(SK_ERROR_TEXT("typecode must be a str"));
    }
    GET_STR_DATA_LEN(arg, data, len);
    // An empty str yields 0, which is_array_typecode refuses, so it ends in the same ValueError as
    // an unknown letter.
    char c = len > 0 ? (char)data[0] : 0;
    if (!is_array_typecode(c)) {
        sk_raise_ValueError(SK_ERROR_TEXT("bad typecode"));
    }
    return c;
}

// Builds an array or bytearray from an initialiser in one of two ways: a raw byte copy or an
// iteration. For array.array only exact bytes and bytearray objects are copied raw, so another
// array is iterated and its values are converted to the new code. A bytearray takes the bytes of
// any buffer.
static sk_obj_t array_construct(const sk_obj_type_t *type, char typecode, sk_obj_t init) {
    buf_view_t src;
    bool raw = sk_obj_is_type(init, &sk_type_bytes) || sk_obj_is_type(init, &sk_type_bytearray) ||
               (type == &sk_type_bytearray && get_bytes_maybe(init, &src));
    if (raw && get_bytes_maybe(init, &src)) {
        size_t size = sk_binary_get_size('@', typecode, nullptr);
        // Raw bytes must form whole elements: 6 bytes make three 'h' elements, while 7 raise
        // ValueError.
        if (src.len % size != 0) {
            sk_raise_ValueError(SK_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        sk_obj_array_t *o = array_alloc(type, typecode, src.len / size);
        memcpy(o->items, src.data, src.len);
        return SK_OBJ_FROM_PTR(o);
    }
    // A known length sizes the array at once; the iteration decides what it
    // holds, so a length that does not match the items cannot overrun it.
    sk_obj_t len_in = sk_obj_len_maybe(init);
    size_t n = len_in != SK_NO_OBJ && sk_word_is_small_int(len_in) && SK_OBJ_SMALL_INT_VALUE(len_in) > 0
                   ? (size_t)SK_OBJ_SMALL_INT_VALUE(len_in)
                   : 0;
    sk_obj_array_t *o = array_alloc(type, typecode, n);
    size_t room = n;
    // From here len counts only the elements really stored. The true capacity is kept in `room`,
    // and `free` stays 0 until array_push needs it or the loop ends.
    o->len = 0;
    o->free = 0;
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(init, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        sk_obj_t v = value_for(typecode, item);
        if (o->len < room) {
            sk_binary_set_val_array(typecode, o->items, o->len++, v);
        } else {
            // Reached when the source yields more than its length promised. If it claimed 2 but
            // yields 4, the third item finds len 2 and room 2, array_push grows the storage to 10,
            // and room becomes 3 + 7 = 10. The fourth item is then stored directly.
            o->free = room - o->len;
            array_push(o, v);
            room = o->len + o->free;
        }
    }
    // Turns the unused capacity into the spare count, which covers a source that yielded fewer
    // items than its length said.
    array_after_shrink(o, room);
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t array_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 2, false);
    char tc = typecode_arg(args[0]);
    if (n_args == 1) {
        return SK_OBJ_FROM_PTR(array_alloc(&sk_type_array, tc, 0));
    }
    return array_construct(&sk_type_array, tc, args[1]);
}

static sk_obj_t bytearray_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return sk_obj_new_bytearray(0, nullptr);
    }
    sk_obj_t x = args[0];
    // A str is handled before the general case because get_bytes_maybe refuses text. The encoding
    // argument has to be present, and the str's stored bytes are then copied as they are.
    if (sk_obj_is_str(x)) {
        if (n_args < 2) {
            sk_raise_TypeError(SK_ERROR_TEXT("string argument without an encoding"));
        }
        GET_STR_DATA_LEN(x, data, len);
        return sk_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        sk_raise_TypeError(SK_ERROR_TEXT("encoding without a string argument"));
    }
    // An integer is a count of zero bytes and not an item: bytearray(5) has length 5. The sign is
    // checked before the cast to size_t, which would turn -1 into a huge length.
    if (sk_obj_is_int(x) || sk_obj_is_bool(x)) {
        sk_int_t n = sk_obj_get_int(x);
        if (n < 0) {
            sk_raise_ValueError(SK_ERROR_TEXT("negative count"));
        }
        return sk_obj_new_bytearray_of_zeros((size_t)n);
    }
    return array_construct(&sk_type_bytearray, BYTEARRAY_TYPECODE, x);
}

// Makes a view over any object with a readable buffer. The object is kept as the view's source, so
// that memview_start can ask it for its current buffer later.
static sk_obj_t memoryview_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 1, false);
    sk_obj_t obj = args[0];
    sk_obj_array_t *inner = sk_obj_array_native_maybe(obj);
    if (inner != nullptr) {
        obj = SK_OBJ_FROM_PTR(inner);  // the native object behind a derived class
    }
    // Taking over the inner view's source, here as in slicing and cast, means that a view's source
    // is never itself a native view. The bounds check therefore always needs just one step back.
    if (inner != nullptr && is_memview(inner)) {
        // a view of a view looks at the same source from the same offset
        memview_start(inner);
        sk_obj_memoryview_t *iv = (sk_obj_memoryview_t *)inner;
        return SK_OBJ_FROM_PTR(memview_alloc(array_tc(inner), (inner->typecode & SK_MEMVIEW_WRITABLE) != 0,
                                             inner->free, inner->len, inner->items, iv->source));
    }
    sk_buffer_info_t bi;
    sk_get_buffer_raise(obj, &bi, SK_BUFFER_READ);
    char tc = (char)bi.typecode;
    size_t size = sk_binary_get_size_maybe('@', tc, nullptr);
    if (size == 0 || tc == 'x') {
        tc = 'B';  // a buffer of no known element type is viewed as bytes
        size = 1;
    }
    sk_buffer_info_t wi;
    // Asking for a writable buffer is only a probe: a refusal makes the view read-only and raises
    // nothing. The answer is fixed now and inherited by slices and casts of this view.
    bool writable = sk_get_buffer(obj, &wi, SK_BUFFER_WRITE);
    return SK_OBJ_FROM_PTR(memview_alloc(tc, writable, 0, bi.len / size, bi.buf, obj));
}

// ---------------------------------------------------------------- printing

static void array_print(const sk_print_t *print, sk_obj_t self_in, sk_print_kind_t kind) {
    sk_obj_array_t *o = as_array(self_in);
    bool named = (kind & PRINT_EXC_SUBCLASS) != 0;  // a subclass printed its own name
    if (o->base.type == &sk_type_bytearray) {
        sk_print_str(print, named ? "(b" : "bytearray(b");
        sk_str_print_quoted(print, (const uint8_t *)o->items, o->len, true);
        sk_print_str(print, ")");
        return;
    }
    char tc = array_tc(o);
    sk_printf(print, named ? "('%c'" : "array('%c'", tc);
    if (o->len > 0) {
        sk_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                sk_print_str(print, ", ");
            }
            sk_obj_print_helper(print, sk_binary_get_val_array(tc, o->items, i), PRINT_REPR);
        }
        sk_print_str(print, "]");
    }
    sk_print_str(print, ")");
}

// ---------------------------------------------------------------- unary and binary operators

static sk_obj_t array_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    sk_obj_array_t *o = array_native(self_in);
    switch (op) {
        case SK_UNARY_OP_BOOL:
            return sk_obj_new_bool(o->len != 0);
        case SK_UNARY_OP_LEN:
            return SK_OBJ_NEW_SMALL_INT((sk_int_t)o->len);
        default:
            return SK_NO_OBJ;
    }
}

// Lower-case codes are the signed ones and lie above 'Z' in ASCII: 'b' is 98 and 'B' is 66,
// against 90 for 'Z'. The float codes also pass this test, but array_compare has turned them away
// before using it.
static inline bool code_is_signed(int c) { return c > 'Z'; }
// Drops the signedness from a code so that 'H' and 'h' count as the same element type. A
// bytearray's own code folds to 'b', which lets it be compared with 'B' and 'b' data.
static inline char fold_code(int c) {
    if (c == BYTEARRAY_TYPECODE) {
        return 'b';
    }
    return (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Ordering of two unsigned element sequences by element value (for one-byte
// elements this is the byte order).
static bool compare_unsigned(sk_binary_op_t op, const buf_view_t &a, const buf_view_t &b, size_t size) {
    if (size == 1) {
        return sk_seq_cmp_bytes(op, a.data, a.len, b.data, b.len);
    }
    size_t na = a.len / size, nb = b.len / size;
    int c = 0;
    // Wider elements are compared as numbers because byte order would mislead: on a little-endian
    // machine 256 is stored as 00 01 and 255 as FF 00, so comparing bytes would put 256 first.
    for (size_t i = 0; i < na && i < nb && c == 0; ++i) {
        uint64_t x = (uint64_t)sk_binary_get_int(size, false, false, a.data + i * size);
        uint64_t y = (uint64_t)sk_binary_get_int(size, false, false, b.data + i * size);
        c = x < y ? -1 : x > y ? 1 : 0;
    }
    // With equal common elements the shorter sequence is the smaller, as for Python lists: [1, 2]
    // sorts before [1, 2, 0].
    if (c == 0) {
        c = na < nb ? -1 : na > nb ? 1 : 0;
    }
    switch (op) {
        case SK_BINARY_OP_LESS:
            return c < 0;
        case SK_BINARY_OP_LESS_EQUAL:
            return c <= 0;
        case SK_BINARY_OP_MORE:
            return c > 0;
        default:
            return c >= 0;
    }
}

// Operands without bytes, str included, compare false instead of raising. Otherwise both sides
// need the same folded element code, and floats are refused since equality is tested on raw bytes.
static sk_obj_t array_compare(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    buf_view_t a, b;
    if (!get_bytes_maybe(lhs_in, &a) || !get_bytes_maybe(rhs_in, &b)) {
        return sk_const_false;
    }
    char fa = fold_code(a.typecode), fb = fold_code(b.typecode);
    if (fa != fb || fa == 'f' || fa == 'd') {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("comparison of these array types"));
    }
    // Equality needs only the bytes, so it is settled before the signed codes are refused; those
    // are a problem for ordering alone.
    if (op == SK_BINARY_OP_EQUAL) {
        return sk_obj_new_bool(a.len == b.len && memcmp(a.data, b.data, a.len) == 0);
    }
    if (code_is_signed(a.typecode) || code_is_signed(b.typecode)) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("ordering of signed arrays"));
    }
    return sk_obj_new_bool(compare_unsigned(op, a, b, sk_binary_get_size('@', fa, nullptr)));
}

static sk_obj_t array_repeat(sk_obj_array_t *o, sk_obj_t count, bool in_place) {
    sk_int_t n;
    if (!sk_obj_get_int_maybe(count, &n)) {
        return SK_NO_OBJ;
    }
    // A negative count acts like 0 and gives an empty result, as for other Python sequences.
    if (n < 0) {
        n = 0;
    }
    size_t size = array_elem_size(o);
    size_t len = o->len;
    // Checks both products, len * n and then the byte size, and divides back to elements. With len
    // 3, n 4 and size 2 that is 12, then 24 bytes, then 12 elements.
    size_t total = checked_bytes(checked_bytes(len, (size_t)n), size) / size;
    if (in_place) {
        size_t room = o->len + o->free;
        if (total > room) {
            array_set_room(o, total);
        }
        // The storage serves as both source and destination, with `len` still the old count. For n
        // = 0 there is nothing to copy and the length just drops to 0.
        if (n > 0) {
            sk_seq_multiply(o->items, size, len, (size_t)n, o->items);
        }
        // len has to be set first, because array_set_room works out the spare count from it; in
        // this order free ends at 0.
        o->len = total;
        array_set_room(o, total);  // the spare capacity goes
        return SK_OBJ_FROM_PTR(o);
    }
    sk_obj_array_t *r = array_alloc(o->base.type, array_tc(o), total);
    if (total > 0) {
        sk_seq_multiply(o->items, size, len, (size_t)n, r->items);
    }
    return SK_OBJ_FROM_PTR(r);
}

static sk_obj_t array_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    sk_obj_array_t *o = sk_obj_array_native_maybe(lhs_in);
    if (o == nullptr) {
        return SK_NO_OBJ;
    }
    // Throughout this switch SK_NO_OBJ means that the operator is not handled here. A view
    // supports comparison only; adding, repeating and containment are left to arrays, as a view
    // cannot own or grow storage.
    switch (op) {
        case SK_BINARY_OP_EQUAL:
        case SK_BINARY_OP_LESS:
        case SK_BINARY_OP_LESS_EQUAL:
        case SK_BINARY_OP_MORE:
        case SK_BINARY_OP_MORE_EQUAL:
            return array_compare(op, SK_OBJ_FROM_PTR(o), rhs_in);
        case SK_BINARY_OP_ADD: {
            buf_view_t b;
            if (is_memview(o) || !get_bytes_maybe(rhs_in, &b)) {
                return SK_NO_OBJ;
            }
            // The right side is joined as raw bytes, so it must hold whole elements of the left
            // side's size. The result takes its type and element code from the left operand.
            size_t size = array_elem_size(o);
            if (b.len % size != 0) {
                sk_raise_ValueError(SK_ERROR_TEXT("bytes length not a multiple of item size"));
            }
            sk_obj_array_t *r = array_alloc(o->base.type, array_tc(o), o->len + b.len / size);
            memcpy(r->items, o->items, o->len * size);
            memcpy((uint8_t *)r->items + o->len * size, b.data, b.len);
            return SK_OBJ_FROM_PTR(r);
        }
        case SK_BINARY_OP_INPLACE_ADD:
            if (is_memview(o)) {
                return SK_NO_OBJ;
            }
            // The array is changed in place and returned itself, so other references to it see the
            // added elements.
            array_extend_from(o, rhs_in);
            return SK_OBJ_FROM_PTR(o);
        case SK_BINARY_OP_MULTIPLY:
        case SK_BINARY_OP_REVERSE_MULTIPLY:
        case SK_BINARY_OP_INPLACE_MULTIPLY:
            if (is_memview(o)) {
                return SK_NO_OBJ;
            }
            return array_repeat(o, rhs_in, op == SK_BINARY_OP_INPLACE_MULTIPLY);
        case SK_BINARY_OP_CONTAINS: {
            if (o->base.type != &sk_type_bytearray) {
                return SK_NO_OBJ;  // searched by iteration, element by element
            }
            buf_view_t b;
            if (get_bytes_maybe(rhs_in, &b)) {
                const uint8_t *h = (const uint8_t *)o->items;
                // The empty sequence is found in every bytearray, even an empty one.
                if (b.len == 0) {
                    return sk_const_true;
                }
                // Written as i + b.len <= o->len because o->len - b.len would wrap when the sought
                // bytes are longer than the array.
                for (size_t i = 0; i + b.len <= o->len; ++i) {
                    if (memcmp(h + i, b.data, b.len) == 0) {
                        return sk_const_true;
                    }
                }
                return sk_const_false;
            }
            if (sk_obj_is_int(rhs_in) || sk_obj_is_bool(rhs_in) || sk_word_is_float(rhs_in)) {
                sk_raise_NotImplementedError(SK_ERROR_TEXT("only bytes can be searched in a bytearray"));
            }
            return sk_const_false;
        }
        default:
            return SK_NO_OBJ;
    }
}

// ---------------------------------------------------------------- subscripts

static void array_store_slice(sk_obj_array_t *o, const sk_bound_slice_t &b, sk_obj_t value) {
    size_t size = array_elem_size(o);
    buf_view_t src;
    sk_obj_array_t *sa = sk_obj_array_native_maybe(value);
    // Only the element sizes have to match, not the codes, since bytes are copied unchanged. A
    // bytes object is accepted just for one-byte elements.
    if (sa != nullptr) {
        if (array_elem_size(sa) != size) {
            sk_raise_ValueError(SK_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src.data = array_start(sa);
        src.len = sa->len * size;
    } else if (sk_obj_is_type(value, &sk_type_bytes) && size == 1) {
        GET_STR_DATA_LEN(value, d, l);
        src.data = d;
        src.len = l;
    } else {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t src_n = src.len / size;
    size_t start = (size_t)b.start, stop = (size_t)b.stop;
    uint8_t *dest = array_start(o);  // a view's source is checked here
    // A view cannot change length, so source and target must have the same number of elements.
    // memmove is needed because both may be views of overlapping parts of one buffer.
    if (is_memview(o)) {
        if (src_n != stop - start) {
            sk_raise_ValueError(SK_ERROR_TEXT("memoryview slice assignment needs equal lengths"));
        }
        memmove(dest + start * size, src.data, src_n * size);
        return;
    }
    // A source inside this array's own storage (itself, or a view of it) is
    // copied out first: the storage may move and the tail move overwrites it.
    size_t room = o->len + o->free;
    const uint8_t *lo = (const uint8_t *)o->items;
    // The test covers the whole capacity, spare slots included, and compares addresses, so it also
    // catches a view with a different record.
    if (src.data < lo + room * size && src.data + src.len > lo) {
        uint8_t *copy = (uint8_t *)m_malloc_without_collect(src.len == 0 ? 1 : src.len);
        memcpy(copy, src.data, src.len);
        src.data = copy;
    }
    size_t old_n = stop - start;
    size_t tail = o->len - stop;
    // The tail is moved before the new elements are written, or they would overwrite it. With len
    // 5, replacing [1:3] by four elements needs 2 more slots: elements 3 and 4 move to 5 and 6,
    // and len becomes 7.
    if (src_n > old_n) {
        array_reserve(o, src_n - old_n);
        uint8_t *items = (uint8_t *)o->items;
        memmove(items + (start + src_n) * size, items + stop * size, tail * size);
        o->free -= src_n - old_n;
        o->len += src_n - old_n;
    } else if (src_n < old_n) {
        uint8_t *items = (uint8_t *)o->items;
        // The same move in the other direction: with len 5, replacing [1:3] by one element moves
        // elements 3 and 4 to 2 and 3, and len becomes 4. The move must come before
        // array_after_shrink, which may reallocate to the new length.
        memmove(items + (start + src_n) * size, items + stop * size, tail * size);
        o->len -= old_n - src_n;
        array_after_shrink(o, room);
    }
    // items is read again here because both branches above can have moved the storage.
    memcpy((uint8_t *)o->items + start * size, src.data, src_n * size);
}

// Handles load, store and delete, told apart by `value`: SK_SENTINEL_OBJ loads, SK_NO_OBJ deletes
// and anything else is stored. Returning SK_NO_OBJ reports an unsupported operation, such as a
// store through a read-only view.
static sk_obj_t array_subscr(sk_obj_t self_in, sk_obj_t index, sk_obj_t value) {
    sk_obj_array_t *o = array_native(self_in);
    char tc = array_tc(o);
    if (sk_obj_is_type(index, &sk_type_slice)) {
        sk_bound_slice_t b;
        if (!sk_seq_get_fast_slice_indexes(o->len, index, &b)) {
            sk_raise_NotImplementedError(SK_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // converting the bounds may have run code that shrank the array
        if ((size_t)b.stop > o->len) {
            b.stop = (sk_int_t)o->len;
        }
        // After the clamp above, start may lie past stop. For [6:9] on an array cut to 4 elements,
        // stop and start both become 4, which leaves an empty slice instead of a negative count.
        if (b.start > b.stop) {
            b.start = b.stop;
        }
        if (value == SK_SENTINEL_OBJ) {
            size_t n = (size_t)(b.stop - b.start);
            // A slice of a view is another view of the same source and copies nothing. Offsets add
            // up: start 3 in a view with offset 2 gives offset 5. Arrays and bytearrays copy their
            // elements into a new object instead.
            if (is_memview(o)) {
                memview_start(o);
                sk_obj_memoryview_t *v = (sk_obj_memoryview_t *)o;
                return SK_OBJ_FROM_PTR(memview_alloc(tc, (o->typecode & SK_MEMVIEW_WRITABLE) != 0,
                                                     (size_t)o->free + (size_t)b.start, n, o->items, v->source));
            }
            size_t size = array_elem_size(o);
            sk_obj_array_t *r = array_alloc(o->base.type, tc, n);
            memcpy(r->items, (uint8_t *)o->items + (size_t)b.start * size, n * size);
            return SK_OBJ_FROM_PTR(r);
        }
        if (is_memview(o) && !(o->typecode & SK_MEMVIEW_WRITABLE)) {
            return SK_NO_OBJ;
        }
        if (value == SK_NO_OBJ) {
            if (is_memview(o)) {
                return SK_NO_OBJ;
            }
            // Deleting is storing an empty array of the same element code, so array_store_slice
            // closes the gap through its shrinking branch.
            value = SK_OBJ_FROM_PTR(array_alloc(o->base.type, tc, 0));  // deleting a slice
        }
        array_store_slice(o, b, value);
        return sk_const_none;
    }
    if (value == SK_NO_OBJ) {
        return SK_NO_OBJ;  // items are not deleted
    }
    if (value != SK_SENTINEL_OBJ && is_memview(o) && !(o->typecode & SK_MEMVIEW_WRITABLE)) {
        return SK_NO_OBJ;
    }
    // Converting the value and the index may run Python code that resizes the
    // array, so both come first and the index is checked again after them.
    sk_obj_t v = value == SK_SENTINEL_OBJ ? SK_NO_OBJ : value_for(tc, value);
    // o->len is read as an argument before the index is converted, so it may be out of date on
    // return; the test against the current length is what protects the access below.
    size_t i = sk_get_index(o->base.type, o->len, index, false);
    if (i >= o->len) {
        sk_raise_IndexError(SK_ERROR_TEXT("array index out of range"));
    }
    // Taken last, once no more conversions can run, so that the address is still current when it
    // is used.
    uint8_t *start = array_start(o);
    if (v == SK_NO_OBJ) {
        return sk_binary_get_val_array(tc, start, i);
    }
    sk_binary_set_val_array(tc, start, i, v);
    return sk_const_none;
}

// ---------------------------------------------------------------- iteration

static sk_obj_t array_it_iternext(sk_obj_t self_in) {
    sk_obj_array_it_t *it = (sk_obj_array_it_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_array_t *o = as_array(it->array);
    // The length is read at every step, so an array that shrinks during a loop ends it early, and
    // elements appended meanwhile are still visited.
    if (it->cur >= o->len) {
        return SK_NO_OBJ;
    }
    // a view's offset never changes, so array_start is the iterator's offset too
    return sk_binary_get_val_array(array_tc(o), array_start(o), it->cur++);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_array_it, SK_QSTR_iterator, SK_TYPE_FLAG_ITER_IS_ITERNEXT,
                         iter, (const void *)array_it_iternext);

// The iterator is built in the caller's buffer when one is given, and then lives only as long as
// that buffer; otherwise it is allocated on the heap. It refers to the array itself, not to a copy
// of its elements.
static sk_obj_t array_getiter(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf) {
    sk_obj_array_t *o = array_native(self_in);
    sk_obj_array_it_t *it = iter_buf != nullptr ? (sk_obj_array_it_t *)iter_buf
                                                : (sk_obj_array_it_t *)m_malloc(sizeof(sk_obj_iter_buf_t));
    it->base.type = &sk_type_array_it;
    it->array = SK_OBJ_FROM_PTR(o);
    it->offset = is_memview(o) ? (size_t)o->free : 0;
    it->cur = 0;
    return SK_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------- buffer protocol

static int array_get_buffer(sk_obj_t self_in, sk_buffer_info_t *bufinfo, unsigned flags) {
    sk_obj_array_t *o = array_native(self_in);
    if (is_memview(o) && (flags & SK_BUFFER_WRITE) && !(o->typecode & SK_MEMVIEW_WRITABLE)) {
        return 1;
    }
    // For a view the address already includes the offset. It holds only until the array is
    // resized, so users must ask again after anything that may do that.
    bufinfo->buf = array_start(o);
    bufinfo->len = o->len * array_elem_size(o);
    bufinfo->typecode = array_tc(o);
    return 0;
}

// ---------------------------------------------------------------- memoryview methods

static sk_obj_t memoryview_cast(sk_obj_t self_in, sk_obj_t typecode_in) {
    sk_obj_array_t *o = array_native(self_in);
    char tc = typecode_arg(typecode_in);
    // Checks the view against its source and refreshes items, which is passed to the new view
    // below.
    memview_start(o);
    size_t old_size = array_elem_size(o);
    size_t new_size = sk_binary_get_size('@', tc, nullptr);
    size_t bytes = o->len * old_size;
    size_t offset_bytes = (size_t)o->free * old_size;
    // the offset is kept in elements, so it must be whole elements of the new code too
    if (bytes % new_size != 0 || offset_bytes % new_size != 0) {
        sk_raise_TypeError(SK_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    sk_obj_memoryview_t *v = (sk_obj_memoryview_t *)o;
    return SK_OBJ_FROM_PTR(memview_alloc(tc, (o->typecode & SK_MEMVIEW_WRITABLE) != 0, offset_bytes / new_size,
                                         bytes / new_size, o->items, v->source));
}
static SK_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// hex() is the bytes one, which reads any buffer.
static sk_obj_t memoryview_hex(size_t n_args, const sk_obj_t *args) {
    // SK_MAP_LOOKUP only reads the map, so casting away const does not lead to a write to constant
    // data. The entry is used without a null test, so the bytes dictionary has to keep its hex
    // method.
    sk_map_elem_t *e = sk_map_lookup(const_cast<sk_map_t *>(&sk_obj_bytes_locals_dict.map), SK_OBJ_NEW_QSTR(SK_QSTR_hex),
                                     SK_MAP_LOOKUP);
    return sk_call_function_n_kw(e->value, n_args, 0, args);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

// Holds just the two methods that belong to views; append and extend are not offered here, in line
// with a view's fixed length.
static const sk_rom_map_elem_t memoryview_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_cast), SK_ROM_PTR(&memoryview_cast_obj)},
    {SK_ROM_QSTR(SK_QSTR_hex), SK_ROM_PTR(&memoryview_hex_obj)},
};
static SK_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// ---------------------------------------------------------------- types

SK_DEFINE_CONST_OBJ_TYPE(sk_type_array, SK_QSTR_array, SK_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, array_make_new,
                         print, array_print,
                         iter, (const void *)array_getiter,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         buffer, array_get_buffer,
                         locals_dict, &sk_obj_array_locals_dict);

// Shares its handlers with array apart from construction and the method table, so a change to one
// of them affects both types, and the handlers look at base.type where behaviour differs.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_bytearray, SK_QSTR_bytearray,
                         SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_STACK_SLICE | SK_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, bytearray_make_new,
                         print, array_print,
                         iter, (const void *)array_getiter,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         buffer, array_get_buffer,
                         locals_dict, &sk_obj_bytearray_locals_dict);

// There is no print slot here, which is what lets array_print skip the source check. The other
// shared handlers have to reach elements through array_start or memview_start for this type.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_memoryview, SK_QSTR_memoryview,
                         SK_TYPE_FLAG_EQ_ANY_TYPE | SK_TYPE_FLAG_STACK_SLICE | SK_TYPE_FLAG_ITER_IS_GETITER,
                         make_new, memoryview_make_new,
                         iter, (const void *)array_getiter,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         buffer, array_get_buffer,
                         locals_dict, &memoryview_locals_dict);
