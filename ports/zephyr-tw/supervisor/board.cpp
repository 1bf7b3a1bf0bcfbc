// Board hooks of the reference board: nothing to set up, and no boot button.
#include "supervisor/port.h"

bool port_boot_button_pressed(void) {
    return false;
}
