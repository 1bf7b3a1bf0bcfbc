// Generator and coroutine instances: the resume entry used by the runtime.
#pragma once

#include "py/runtime.h"

// Resumes a generator or coroutine instance; exactly one of send_value and
// throw_value is non-null.
sk_vm_return_kind_t sk_obj_gen_resume(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value,
                                      sk_obj_t *ret_val);
