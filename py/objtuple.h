// Tuples: fixed arrays stored inline in the object.
#pragma once

#include "py/obj.h"

// Builds a tuple iterator in iter_buf (never allocates when a buffer is given).
sk_obj_t sk_obj_tuple_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf);
// True for tuples, their subclasses and tuple-like types (same iterator).
bool sk_obj_is_tuple_compatible(sk_obj_t o);
