// Native entry points of the array types: bytearrays over borrowed memory,
// read-only views of native memory, and what the buffer protocol hands out.
#include <cstring>

#include "sk_fixture.h"

#include "py/binary.h"
#include "py/objarray.h"

namespace {

class ArrayTest : public SkTest {};

sk_obj_t call_method(sk_obj_t obj, qstr name, sk_obj_t arg) {
    sk_obj_t dest[3];
    sk_load_method(obj, name, dest);
    dest[2] = arg;
    return sk_call_method_n_kw(1, 0, dest);
}

}  // namespace

// A bytearray made over borrowed memory writes through to it, but growing
// moves the contents into a block of its own: the borrowed memory is never
// resized, freed or written past its end.
TEST_F(ArrayTest, BorrowedStorageIsCopiedOnGrowth) {
    static uint8_t native[6] = {'a', 'b', 'c', 0xee, 0xee, 0xee};
    sk_obj_t ba = sk_obj_new_bytearray_by_ref(3, native);
    EXPECT_EQ(sk_protect([&] { sk_obj_subscr(ba, SK_OBJ_NEW_SMALL_INT(0), SK_OBJ_NEW_SMALL_INT('A')); }), SK_NO_OBJ);
    EXPECT_EQ(native[0], 'A');
    EXPECT_EQ(sk_protect([&] { call_method(ba, SK_QSTR_append, SK_OBJ_NEW_SMALL_INT('d')); }), SK_NO_OBJ);
    EXPECT_EQ(native[3], 0xee);
    sk_buffer_info_t bi;
    ASSERT_TRUE(sk_get_buffer(ba, &bi, SK_BUFFER_RW));
    EXPECT_NE(bi.buf, (void *)native);
    ASSERT_EQ(bi.len, 4u);
    EXPECT_EQ(memcmp(bi.buf, "Abcd", 4), 0);
    EXPECT_EQ(bi.typecode, BYTEARRAY_TYPECODE);
    // from here on the bytearray no longer touches the native memory
    sk_obj_subscr(ba, SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT('B'));
    EXPECT_EQ(native[1], 'b');
}

TEST_F(ArrayTest, NativeViewsAreReadOnlyAndKeepTheirOffset) {
    static uint16_t words[4] = {1, 2, 3, 0xffff};
    sk_obj_t mv = sk_obj_new_memoryview('H', 4, words);
    EXPECT_EQ(sk_obj_subscr(mv, SK_OBJ_NEW_SMALL_INT(-1), SK_SENTINEL_OBJ), SK_OBJ_NEW_SMALL_INT(0xffff));
    sk_obj_t exc = sk_protect([&] { sk_obj_subscr(mv, SK_OBJ_NEW_SMALL_INT(0), SK_OBJ_NEW_SMALL_INT(5)); });
    EXPECT_EQ(exc_type(exc), &sk_type_TypeError);
    EXPECT_EQ(words[0], 1);
    sk_buffer_info_t bi;
    EXPECT_FALSE(sk_get_buffer(mv, &bi, SK_BUFFER_WRITE));

    // a slice of a view is a view at an offset: the buffer starts there
    sk_obj_t part = SK_NO_OBJ;
    EXPECT_EQ(sk_protect([&] {
                  sk_obj_t sl = sk_obj_new_slice(SK_OBJ_NEW_SMALL_INT(1), SK_OBJ_NEW_SMALL_INT(3), sk_const_none);
                  part = sk_obj_subscr(mv, sl, SK_SENTINEL_OBJ);
              }),
              SK_NO_OBJ);
    ASSERT_TRUE(sk_get_buffer(part, &bi, SK_BUFFER_READ));
    EXPECT_EQ(bi.buf, (void *)&words[1]);
    EXPECT_EQ(bi.len, 4u);
    EXPECT_EQ(bi.typecode, 'H');
}

// The element codec of the array types: bytearray elements are unsigned
// bytes, and an unknown typecode reads as 0 instead of touching memory.
TEST_F(ArrayTest, ElementAccessByTypecode) {
    uint8_t items[8] = {0x80, 0xff, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(sk_binary_get_val_array(BYTEARRAY_TYPECODE, items, 0), SK_OBJ_NEW_SMALL_INT(0x80));
    EXPECT_EQ(sk_binary_get_val_array('b', items, 1), SK_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(sk_binary_get_val_array('h', items, 0), SK_OBJ_NEW_SMALL_INT(-128));
    sk_binary_set_val_array_from_int('H', items, 1, 0x1234);
    EXPECT_EQ(items[2], 0x34);
    EXPECT_EQ(items[3], 0x12);
    sk_binary_set_val_array_from_int('f', items, 1, 3);
    EXPECT_EQ(sk_binary_get_val_array('f', items, 1), sk_obj_new_float(3.0f));
    EXPECT_EQ(sk_binary_get_val_array(0, items, 0), SK_OBJ_NEW_SMALL_INT(0));
}
