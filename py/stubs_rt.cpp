// Weak placeholders for symbols of other areas that the runtime core refers to
// and that have not landed yet. Real definitions always win at link time; this
// file goes away at integration. Each placeholder covers only what the runtime's
// unit tests touch.
#include <cmath>
#include "py/runtime.h"

#define SK_WEAK __attribute__((weak))

// ---- floats: enough arithmetic and comparison for the mixed int/float paths
SK_WEAK sk_obj_t sk_obj_float_binary_op(sk_binary_op_t op, sk_float_t lhs, sk_obj_t rhs_in) {
    sk_float_t rhs;
    if (!sk_obj_get_float_maybe(rhs_in, &rhs)) {
        return SK_NO_OBJ;
    }
    switch (op) {
        case SK_BINARY_OP_EQUAL:
            return sk_obj_new_bool(lhs == rhs);
        case SK_BINARY_OP_LESS:
            return sk_obj_new_bool(lhs < rhs);
        case SK_BINARY_OP_ADD:
            return sk_obj_new_float(lhs + rhs);
        case SK_BINARY_OP_MULTIPLY:
            return sk_obj_new_float(lhs * rhs);
        case SK_BINARY_OP_TRUE_DIVIDE:
            return sk_obj_new_float(lhs / rhs);
        case SK_BINARY_OP_POWER:
            return sk_obj_new_float(powf(lhs, rhs));
        default:
            return SK_NO_OBJ;
    }
}

static sk_obj_t stub_float_binary_op(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs) {
    return sk_obj_float_binary_op(op, sk_obj_float_get(lhs), rhs);
}

extern const sk_obj_type_t sk_type_float SK_WEAK;
SK_DEFINE_CONST_OBJ_TYPE(sk_type_float, SK_QSTR_float, SK_TYPE_FLAG_EQ_IRREFLEXIVE | SK_TYPE_FLAG_EQ_ANY_TYPE,
                         binary_op, stub_float_binary_op);
extern const sk_obj_type_t sk_type_complex SK_WEAK;
SK_DEFINE_CONST_OBJ_TYPE(sk_type_complex, SK_QSTR_complex, SK_TYPE_FLAG_EQ_IRREFLEXIVE);

SK_WEAK sk_obj_t sk_obj_complex_binary_op(sk_binary_op_t op, sk_float_t lhs_real, sk_float_t lhs_imag,
                                          sk_obj_t rhs_in) {
    return SK_NO_OBJ;
}

// ---- classes

SK_WEAK sk_obj_t sk_obj_new_type(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict) {
    sk_raise_NotImplementedError(nullptr);
}

sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base);
SK_WEAK sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base) {
    sk_raise_NotImplementedError(nullptr);
}


// ---- containers
static const sk_rom_map_elem_t stub_empty_table[1] = {};
extern const sk_obj_dict_t sk_const_empty_dict_obj SK_WEAK;
const sk_obj_dict_t sk_const_empty_dict_obj = {{&sk_type_dict}, {1, 1, 1, 0, 0, (sk_map_elem_t *)stub_empty_table}};
