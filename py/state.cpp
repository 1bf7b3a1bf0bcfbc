// The one interpreter state record, and the core's fatal-error exit.
#include <cstdlib>
#include "py/obj.h"
#include "py/fatal.h"
#include "os/tw_os.h"

sk_state_ctx_t sk_state_ctx;

void sk_fatal_error(const char *what) {
    tw_os_printk("fatal: %s\n", what);
    abort();
}
