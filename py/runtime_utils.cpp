// Protected calls (finalisers, callbacks) and the call-a-function jump callback.
#include "py/runtime.h"

void sk_call_function_1_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    nlr_jump_callback_node_call_function_1_t *ctx = (nlr_jump_callback_node_call_function_1_t *)node;
    ctx->func(ctx->arg);
}

// An exception is printed with its traceback on the console and swallowed.
sk_obj_t sk_call_function_1_protected(sk_obj_t fun, sk_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_t ret = sk_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    sk_obj_print_exception(&sk_plat_print, SK_OBJ_FROM_PTR(nlr.ret_val));
    return SK_NO_OBJ;
}

sk_obj_t sk_call_function_2_protected(sk_obj_t fun, sk_obj_t arg1, sk_obj_t arg2) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sk_obj_t ret = sk_call_function_2(fun, arg1, arg2);
        nlr_pop();
        return ret;
    }
    sk_obj_print_exception(&sk_plat_print, SK_OBJ_FROM_PTR(nlr.ret_val));
    return SK_NO_OBJ;
}
