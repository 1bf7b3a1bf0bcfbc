// Generator and coroutine instances: the resume entry used by the runtime.
#pragma once

#include "py/runtime.h"
#include "py/bc.h"

// A suspended (or running, or finished) activation of a generator or coroutine
// function. The frame is embedded: its state words and exception stack follow
// code_state in the same heap block, so the frame lives as long as the instance.
// pend_exc: None while suspended with nothing pending, null while the frame runs,
// or an exception to raise at the next resumption. code_state.ip is null once the
// body has finished.
struct sk_obj_gen_instance_t {
    sk_obj_base_t base;
    sk_obj_t pend_exc;
    sk_code_state_t code_state;
};

// Resumes a generator or coroutine instance; exactly one of send_value and
// throw_value is non-null.
sk_vm_return_kind_t sk_obj_gen_resume(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value,
                                      sk_obj_t *ret_val);
