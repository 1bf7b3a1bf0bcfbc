// The port layer: memory outside the collected heap, time, idling, stack bounds and reset.
// Everything above calls these; everything below is the operating system (os/tw_os.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Start-up: sets the main thread's priority and prepares the tick timer. The result is the
// safe-mode reason the port found (always 0, none, on this board).
int port_init(void);
// Builds the outer memory pools over the board's free RAM regions.
void port_heap_init(void);

// Pool memory that outlives program runs and large buffers. Falls back to the system heap
// when no pool can serve the request. dma_capable is accepted and ignored here.
void *port_malloc(size_t size, bool dma_capable);
// Null is ignored; every block goes back to the allocator that produced it.
void port_free(void *ptr);
// Null behaves as port_malloc; size 0 frees and returns null. On failure null is returned
// and the old block stays valid.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request the pools can serve now; 65536 when no pool exists.
size_t port_heap_get_largest_free_size(void);

// Monotonic time since boot in 1/1024 s, and optionally the 1/32768 s steps below it (0-31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
// The 1 ms tick that calls supervisor_tick() while enabled.
void port_enable_tick(void);
void port_disable_tick(void);
// Arm a wake-up `ticks` raw ticks from now for the next idle; the earliest one armed wins.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleep until port_wake_main_task() or the armed wake-up; a wake posted at any time before
// ends the sleep at once. Disarms the wake-up.
void port_idle_until_interrupt(void);
// Callable from any thread and from interrupt context.
void port_wake_main_task(void);

// The calling thread's lowest stack address, and the top of its usable stack.
char *port_stack_get_limit(void);
char *port_stack_get_top(void);

// Warm reboot.
[[noreturn]] void reset_cpu(void);
// Reset-time hooks; nothing to do on this board.
void reset_port(void);
void reset_port_early(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);

// A word kept across resets; this board keeps none: set is ignored, get returns 0.
void port_set_saved_word(uint32_t value);
uint32_t port_get_saved_word(void);

// Hooks of the background-work machinery; nothing to do on this board.
void port_start_background_tick(void);
void port_finish_background_tick(void);
void port_background_tick(void);
void port_background_task(void);

// Free an object that was allocated with port_malloc.
void tarnwick_free_obj(void *obj);

// The boot button, polled during the safe-mode window (this board has none).
bool port_boot_button_pressed(void);
