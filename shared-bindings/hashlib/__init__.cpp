// The hashlib module: SHA-1 and SHA-256 digests through the PSA hash interface.
#include <psa/crypto.h>

#include "py/runtime.h"

// Wraps a running PSA hash operation in a Python object. hashlib_new picks the algorithm, sets the
// operation up and feeds it any initial data; update() then adds more, and digest() reads the
// result from a clone, so the two can be called in any order and repeatedly. Failures reported by
// these PSA hash calls surface as RuntimeError.
struct hashlib_hash_obj_t {
    sk_obj_base_t base;
    psa_hash_operation_t operation;  // the running state
    // Kept beside the operation so that digest_size can be answered without finishing a hash.
    psa_algorithm_t hash_alg;
};

// A const object at namespace scope is local to its file in C++ unless an earlier declaration
// makes it extern, as this one does.
extern const sk_obj_type_t hashlib_hash_type;

// Successive calls act as one over the joined data: update(b"ab") then update(b"c") hashes the
// same as update(b"abc"). hashlib_new also calls this for its data argument.
static sk_obj_t hashlib_hash_update(sk_obj_t self_in, sk_obj_t data) {
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)SK_OBJ_TO_PTR(self_in);
    sk_buffer_info_t bufinfo;
    sk_get_buffer_raise(data, &bufinfo, SK_BUFFER_READ);
    if (psa_hash_update(&self->operation, (const uint8_t *)bufinfo.buf, bufinfo.len) != PSA_SUCCESS) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("hash operation failed"));
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

// Finishes a copy of the running operation, so that update() may follow.
static sk_obj_t hashlib_hash_digest(sk_obj_t self_in) {
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)SK_OBJ_TO_PTR(self_in);
    // Large enough for any hash the PSA build supports; out_len then gives the bytes really
    // written, 20 for SHA-1 and 32 for SHA-256.
    uint8_t out[PSA_HASH_MAX_SIZE];
    size_t out_len = 0;
    // PSA requires the target of a clone to be initialised and inactive.
    psa_hash_operation_t clone = PSA_HASH_OPERATION_INIT;
    if (psa_hash_clone(&self->operation, &clone) != PSA_SUCCESS) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("hash operation failed"));
    }
    psa_status_t st = psa_hash_finish(&clone, out, sizeof(out), &out_len);
    if (st != PSA_SUCCESS) {
        // A failed finish leaves the clone in an error state, and aborting releases what it holds.
        // After a successful finish it is already inactive and needs no abort.
        psa_hash_abort(&clone);
        sk_raise_RuntimeError(SK_ERROR_TEXT("hash operation failed"));
    }
    return sk_obj_new_bytes(out, out_len);
}
static SK_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static sk_obj_t hashlib_hash_get_digest_size(sk_obj_t self_in) {
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)SK_OBJ_TO_PTR(self_in);
    // Derived from the algorithm alone, so it is the same before and after any update: 20 for
    // SHA-1, 32 for SHA-256.
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)PSA_HASH_LENGTH(self->hash_alg));
}
static SK_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_get_digest_size_obj, hashlib_hash_get_digest_size);
static SK_PROPERTY_GETTER(hashlib_hash_digest_size_obj, (sk_obj_t)&hashlib_hash_get_digest_size_obj);

static const sk_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {SK_ROM_QSTR(SK_QSTR_digest_size), SK_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {SK_ROM_QSTR(SK_QSTR_update), SK_ROM_PTR(&hashlib_hash_update_obj)},
    {SK_ROM_QSTR(SK_QSTR_digest), SK_ROM_PTR(&hashlib_hash_digest_obj)},
};
static SK_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

// There is no make_new slot here; objects of this type are built by hashlib_new.
SK_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, SK_QSTR_Hash, SK_TYPE_FLAG_ACCESSORS, locals_dict,
                         &hashlib_hash_locals_dict);

// new(name, data=None): name is "sha1" or "sha256", compared byte for byte.
static sk_obj_t hashlib_new(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_name, SK_ARG_REQUIRED | SK_ARG_OBJ, {.u_obj = SK_NO_OBJ}},
        {SK_QSTR_data, SK_ARG_OBJ, {.u_rom_obj = sk_const_none}},
    };
    sk_arg_val_t args[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(n_args, pos_args, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, args);

    size_t len;
    const char *name = sk_obj_str_get_data(args[ARG_name].u_obj, &len);
    psa_algorithm_t alg;
    // The length is tested first, which keeps memcmp inside the name and rejects longer names that
    // merely start the same, such as "sha1x". "SHA1" fails as well, because case counts.
    if (len == 4 && memcmp(name, "sha1", 4) == 0) {
        alg = PSA_ALG_SHA_1;
    } else if (len == 6 && memcmp(name, "sha256", 6) == 0) {
        alg = PSA_ALG_SHA_256;
    } else {
        sk_raise_ValueError(SK_ERROR_TEXT("unsupported hash type"));
    }
    psa_crypto_init();  // hashing needs no keys or randomness; repeated calls are cheap
    hashlib_hash_obj_t *self = (hashlib_hash_obj_t *)sk_obj_malloc_helper(sizeof(hashlib_hash_obj_t), &hashlib_hash_type);
    // psa_hash_setup needs an operation already in its initial state, so this must come before it.
    self->operation = PSA_HASH_OPERATION_INIT;
    self->hash_alg = alg;
    if (psa_hash_setup(&self->operation, alg) != PSA_SUCCESS) {
        sk_raise_RuntimeError(SK_ERROR_TEXT("hash operation failed"));
    }
    sk_obj_t self_obj = SK_OBJ_FROM_PTR(self);
    // Leaving data out and passing None are the same; an empty buffer goes through update and adds
    // nothing to the hash.
    if (args[ARG_data].u_obj != sk_const_none) {
        hashlib_hash_update(self_obj, args[ARG_data].u_obj);
    }
    return self_obj;
}
// The minimum of 1 is the name; data may be left out.
static SK_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const sk_rom_map_elem_t hashlib_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_hashlib)},
    {SK_ROM_QSTR(SK_QSTR_new), SK_ROM_PTR(&hashlib_new_obj)},
};
static SK_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

extern const sk_obj_module_t sk_module_hashlib;  // external linkage for the module table
SK_DEFINE_MODULE(sk_module_hashlib, hashlib_module_globals);
SK_REGISTER_MODULE(SK_QSTR_hashlib, sk_module_hashlib);
