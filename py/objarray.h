// array.array, bytearray and memoryview: one record, one implementation.
//
// An array or bytearray owns `items`, room for len + free elements (a heap
// block the collector does not scan), unless the storage is borrowed
// (sk_obj_new_bytearray_by_ref): then it is never reallocated or freed, and the
// first growth moves the contents into a block of the array's own.
//
// A memoryview is the same record followed by the object whose buffer it
// views. Its `free` field is the offset of its first element in elements, and
// before every access the source's buffer is fetched again and the whole view
// checked against it: a bytearray that grew (and moved) under a view is seen
// at its new address, one that shrank below the view makes the access raise.
// A view of native memory (sk_obj_new_memoryview) has no source; the native
// code that made it keeps the memory alive.
#pragma once

#include "py/obj.h"

struct sk_obj_array_t {
    sk_obj_base_t base;
    // array and bytearray: the element typecode, with SK_ARRAY_BORROWED;
    // memoryview: the typecode in bits 0-6 and SK_MEMVIEW_WRITABLE in bit 7
    size_t typecode : 8;
    // array and bytearray: unused element slots after len; memoryview: offset
    // of the first element within items, in elements
    size_t free : 24;
    size_t len;
    void *items;
};

struct sk_obj_memoryview_t {
    sk_obj_array_t a;
    sk_obj_t source;  // the object whose buffer is viewed, or SK_NO_OBJ for native memory
};

struct sk_obj_array_it_t {
    sk_obj_base_t base;
    sk_obj_t array;
    size_t offset;  // a memoryview's offset when the iterator was made
    size_t cur;
};
static_assert(sizeof(sk_obj_array_it_t) <= sizeof(sk_obj_iter_buf_t));

enum : unsigned {
    SK_ARRAY_TYPECODE_MASK = 0x7f,
    SK_MEMVIEW_WRITABLE = 0x80,
    SK_ARRAY_BORROWED = 0x80,
};
constexpr size_t SK_ARRAY_FREE_MAX = 0xffffff;  // the width of `free`

extern const sk_obj_type_t sk_type_array_it;

// A zeroed array of n elements of a typecode (no check of the code).
sk_obj_t sk_obj_new_array(char typecode, size_t n);
sk_obj_t sk_obj_new_bytearray_of_zeros(size_t n);
// A read-only view of native memory; items must outlive the view.
sk_obj_t sk_obj_new_memoryview(char typecode, size_t n, void *items);

// The array record behind an array, bytearray or memoryview (or an instance of
// a class derived from one), or null.
sk_obj_array_t *sk_obj_array_native_maybe(sk_obj_t o);
