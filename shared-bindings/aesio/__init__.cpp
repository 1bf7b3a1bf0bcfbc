// The aesio module: AES in ECB, CBC and CTR mode over buffers, in place.
#include "py/runtime.h"
#include "shared-module/aesio/__init__.h"

// Exposes AES to Python code: the constructor and rekey() turn Python arguments into a checked
// key, IV and mode and hand them to the shared-module functions, which do the cipher work.
// encrypt_into() and decrypt_into() take one path: aesio_prepare checks the lengths against the
// object's current mode and copies the source into the destination, then the cipher runs over the
// destination in place. The mode is a writable property, so changing it also changes the length
// rule that the next call applies.
extern const sk_obj_type_t aesio_aes_type;

// Returns a pointer into the key object's own buffer, not a copy, so it must be used while that
// object is alive and unresized. The length is handed back as well because it selects the variant:
// 16, 24 or 32 bytes mean AES-128, AES-192 or AES-256.
static const uint8_t *aesio_key_from(sk_obj_t key_obj, size_t *len) {
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(key_obj, &bufinfo, SK_BUFFER_READ);
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        sk_raise_ValueError(SK_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// None, or a buffer of exactly 16 bytes.
static const uint8_t *aesio_iv_from(sk_obj_t iv_obj) {
    // A null pointer stands for "no IV given", which keeps that case distinct from an IV of 16
    // zero bytes.
    if (iv_obj == sk_const_none) {
        return nullptr;
    }
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(iv_obj, &bufinfo, SK_BUFFER_READ);
    sk_arg_validate_length(bufinfo.len, 16, SK_QSTR_IV);
    return (const uint8_t *)bufinfo.buf;
}

// Shared by the constructor and the mode setter. The comparison is made on the full-width integer
// before it is narrowed to a byte; otherwise 256 + AES_MODE_CBC would wrap round to a valid mode
// instead of being refused.
static uint8_t aesio_mode_from(sk_obj_t mode_obj) {
    sk_int_t mode = sk_obj_get_int(mode_obj);
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (uint8_t)mode;
}

// AES(key, mode=MODE_ECB, IV=None, counter=None, segment_size=8)
static sk_obj_t aesio_aes_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *all_args) {
    // These enumerators index args, so their order must match the rows of allowed_args.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_mode, SK_ARG_OBJ, {.u_rom_obj = SK_ROM_INT(AES_MODE_ECB)}},
        {SK_QSTR_IV, SK_ARG_OBJ, {.u_rom_obj = sk_const_none}},
        {SK_QSTR_counter, SK_ARG_OBJ, {.u_rom_obj = sk_const_none}},
        {SK_QSTR_segment_size, SK_ARG_INT, {.u_int = 8}},  // accepted, not used
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all_kw_array(n_args, n_kw, all_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);

    // Key, mode and IV are all checked before the object is allocated, so a bad argument raises
    // without leaving a half-built one. The counter is passed on as the raw object, with no check
    // here.
    size_t key_len;
    const uint8_t *key = aesio_key_from(args[ARG_key].u_obj, &key_len);
    uint8_t mode = aesio_mode_from(args[ARG_mode].u_obj);
    const uint8_t *iv = aesio_iv_from(args[ARG_IV].u_obj);
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)sk_obj_malloc_helper(sizeof(aesio_aes_obj_t), type);
    shared_module_aesio_aes_construct(self, key, key_len, iv, mode, args[ARG_counter].u_obj);
    return SK_OBJ_FROM_PTR(self);
}

// rekey(key, IV=None): a new key and chaining block; the mode stays.
static sk_obj_t aesio_aes_rekey(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_key, ARG_IV };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, SK_ARG_OBJ | SK_ARG_REQUIRED, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_IV, SK_ARG_OBJ, {.u_rom_obj = sk_const_none}},
    };
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)SK_OBJ_TO_PTR(pos_args[0]);
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, so parsing starts one argument later with the count reduced to match.
    sk_arg_parse_all(n_args - 1, pos_args + 1, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t key_len;
    // Both arguments are checked before the object is touched: a valid key with a 15-byte IV
    // raises and leaves the old key in use.
    const uint8_t *key = aesio_key_from(args[ARG_key].u_obj, &key_len);
    const uint8_t *iv = aesio_iv_from(args[ARG_IV].u_obj);
    shared_module_aesio_aes_rekey(self, key, key_len, iv);
    return sk_const_none;
}
// The minimum of 2 counts self and the key.
static SK_DEFINE_CONST_FUN_OBJ_KW(aesio_aes_rekey_obj, 2, aesio_aes_rekey);

// Checks the two buffers against each other and the mode, and copies src into
// dest (they may overlap); returns dest's buffer.
static sk_buffer_info_t aesio_prepare(aesio_aes_obj_t *self, sk_obj_t src, sk_obj_t dest) {
    sk_buffer_info_t src_info, dest_info;
    sk_get_buffer_raise(src, &src_info, SK_BUFFER_READ);
    sk_get_buffer_raise(dest, &dest_info, SK_BUFFER_WRITE);
    // Every length check comes before the copy, so a rejected call leaves dest unchanged.
    if (src_info.len != dest_info.len) {
        sk_raise_ValueError(SK_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // ECB takes exactly one block per call, so an empty buffer is refused here too.
    if (self->mode == AES_MODE_ECB && src_info.len != 16) {
        sk_raise_ValueError(SK_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // CBC takes whole blocks: 32 bytes pass, 20 leave a remainder of 4 and raise, and 0 passes.
    // CTR has no length rule because it works as a stream cipher.
    if (self->mode == AES_MODE_CBC && src_info.len % 16 != 0) {
        sk_raise_ValueError(SK_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // memmove rather than memcpy, since src and dest may be the same object or overlapping views
    // of one.
    memmove(dest_info.buf, src_info.buf, src_info.len);
    return dest_info;
}

// The result lands in dest and the return value is None. Passing one writable buffer as both src
// and dest encrypts it where it is.
static sk_obj_t aesio_aes_encrypt_into(sk_obj_t self_in, sk_obj_t src, sk_obj_t dest) {
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)SK_OBJ_TO_PTR(self_in);
    sk_buffer_info_t buf = aesio_prepare(self, src, dest);
    shared_module_aesio_aes_encrypt_in_place(self, (uint8_t *)buf.buf, buf.len);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

// Mirrors encrypt_into; the length rules are the same because aesio_prepare does not depend on the
// direction.
static sk_obj_t aesio_aes_decrypt_into(sk_obj_t self_in, sk_obj_t src, sk_obj_t dest) {
    aesio_aes_obj_t *self = (aesio_aes_obj_t *)SK_OBJ_TO_PTR(self_in);
    sk_buffer_info_t buf = aesio_prepare(self, src, dest);
    shared_module_aesio_aes_decrypt_in_place(self, (uint8_t *)buf.buf, buf.len);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

static sk_obj_t aesio_aes_get_mode(sk_obj_t self_in) {
    return SK_OBJ_NEW_SMALL_INT(((aesio_aes_obj_t *)SK_OBJ_TO_PTR(self_in))->mode);
}
static SK_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

// Replaces the mode alone and leaves the key and chaining block as they are. An unsupported value
// raises before the assignment, so the previous mode stays.
static sk_obj_t aesio_aes_set_mode(sk_obj_t self_in, sk_obj_t mode) {
    ((aesio_aes_obj_t *)SK_OBJ_TO_PTR(self_in))->mode = aesio_mode_from(mode);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);
static SK_PROPERTY_GETSET(aesio_aes_mode_obj, (sk_obj_t)&aesio_aes_get_mode_obj, (sk_obj_t)&aesio_aes_set_mode_obj);

static const sk_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_encrypt_into), SK_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {SK_ROM_QSTR(SK_QSTR_decrypt_into), SK_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {SK_ROM_QSTR(SK_QSTR_rekey), SK_ROM_PTR(&aesio_aes_rekey_obj)},
    {SK_ROM_QSTR(SK_QSTR_mode), SK_ROM_PTR(&aesio_aes_mode_obj)},
};
static SK_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

SK_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, SK_QSTR_AES, SK_TYPE_FLAG_ACCESSORS, make_new, aesio_aes_make_new,
                         locals_dict, &aesio_aes_locals_dict);

// Must list the same lengths that aesio_key_from accepts; the 3 is the element count.
static const sk_rom_obj_tuple_t<3> aesio_key_size_obj = {
    {&sk_type_tuple}, 3, {SK_ROM_INT(16), SK_ROM_INT(24), SK_ROM_INT(32)}};

static const sk_rom_map_elem_t aesio_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_aesio)},
    {SK_ROM_QSTR(SK_QSTR_AES), SK_ROM_PTR(&aesio_aes_type)},
    {SK_ROM_QSTR(SK_QSTR_MODE_ECB), SK_ROM_INT(AES_MODE_ECB)},
    {SK_ROM_QSTR(SK_QSTR_MODE_CBC), SK_ROM_INT(AES_MODE_CBC)},
    {SK_ROM_QSTR(SK_QSTR_MODE_CTR), SK_ROM_INT(AES_MODE_CTR)},
    {SK_ROM_QSTR(SK_QSTR_block_size), SK_ROM_INT(16)},
    {SK_ROM_QSTR(SK_QSTR_key_size), SK_ROM_PTR(&aesio_key_size_obj)},
};
static SK_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

extern const sk_obj_module_t sk_module_aesio;  // external linkage for the module table
SK_DEFINE_MODULE(sk_module_aesio, aesio_module_globals);
SK_REGISTER_MODULE(SK_QSTR_aesio, sk_module_aesio);
