// Events delivered to the interpreter from interrupt and callback context: the pending
// exception, taken at the virtual machine's check points.
#include "py/runtime.h"
#include "supervisor/port.h"
#include "os/tw_os.h"

void sk_sched_keyboard_interrupt(void) {
    // The pre-made exception needs no allocation here; the constant empty traceback
    // drops whatever traceback a previous raise attached.
    sk_obj_exception_t *kbd = &SK_STATE_VM(sk_kbd_exception);
    kbd->traceback = const_cast<sk_obj_traceback_t *>(&sk_const_empty_traceback_obj);
    SK_STATE_THREAD(sk_pending_exception) = SK_OBJ_FROM_PTR(kbd);
    // A sleeping interpreter wakes to take it.
    port_wake_main_task();
}

void sk_handle_pending_internal(sk_handle_pending_behaviour_t behavior) {
    if (behavior == SK_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;  // there is no scheduled-callback queue
    }
    if (SK_STATE_THREAD(sk_pending_exception) == SK_NO_OBJ) {
        return;
    }
    // Take and clear in one step with interrupts masked, so that an event arriving now
    // is neither lost nor delivered twice.
    unsigned key = tw_os_irq_lock();
    sk_obj_t obj = SK_STATE_THREAD(sk_pending_exception);
    SK_STATE_THREAD(sk_pending_exception) = SK_NO_OBJ;
    tw_os_irq_unlock(key);
    if (obj != SK_NO_OBJ && behavior == SK_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(obj);
    }
}

bool sk_hal_is_interrupted(void) { return SK_STATE_THREAD(sk_pending_exception) != SK_NO_OBJ; }
