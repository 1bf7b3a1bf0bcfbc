// Bound methods: a function paired with its receiver.
#include "py/runtime.h"
#include "py/objfun_native.h"

// Calls, compares and hashes a pair of function and receiver, which sk_obj_new_bound_meth stores
// and nothing here changes afterwards. A call passes the stored receiver along with the caller's
// arguments, and attribute loads are answered by the function. Equality and hash both use the
// identity of the two words, so two objects made separately from the same pair are equal.
static sk_obj_t bound_meth_call(sk_obj_t self_in, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_obj_bound_meth_t *self = (sk_obj_bound_meth_t *)SK_OBJ_TO_PTR(self_in);
    return sk_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest) {
    if (dest[0] != SK_NO_OBJ) {
        return;  // loads only
    }
    sk_obj_bound_meth_t *self = (sk_obj_bound_meth_t *)SK_OBJ_TO_PTR(self_in);
    sk_load_method_maybe(self->meth, attr, dest);
}

static sk_obj_t bound_meth_unary_op(sk_unary_op_t op, sk_obj_t self_in) {
    if (op != SK_UNARY_OP_HASH) {
        return SK_NO_OBJ;
    }
    sk_obj_bound_meth_t *self = (sk_obj_bound_meth_t *)SK_OBJ_TO_PTR(self_in);
    // Mixes the same two words that equality compares, so equal bound methods hash alike.
    return SK_OBJ_NEW_SMALL_INT((sk_int_t)(sk_word(self->meth) ^ sk_word(self->self)));
}

static sk_obj_t bound_meth_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in) {
    if (op != SK_BINARY_OP_EQUAL || !sk_obj_is_type(rhs_in, &sk_type_bound_meth)) {
        return SK_NO_OBJ;
    }
    sk_obj_bound_meth_t *lhs = (sk_obj_bound_meth_t *)SK_OBJ_TO_PTR(lhs_in);
    sk_obj_bound_meth_t *rhs = (sk_obj_bound_meth_t *)SK_OBJ_TO_PTR(rhs_in);
    // Receivers are compared as words, so no equality method of the receiver runs.
    return sk_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_bound_meth, SK_QSTR_bound_method, SK_TYPE_FLAG_NONE, call, bound_meth_call, attr,
                         bound_meth_attr, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op);

sk_obj_t sk_obj_new_bound_meth(sk_obj_t meth, sk_obj_t self) {
    sk_obj_bound_meth_t *o = sk_obj_malloc(sk_obj_bound_meth_t, &sk_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return SK_OBJ_FROM_PTR(o);
}
