// Host system services: configuration, the kernel log, warm reboot, the simulated RAM
// regions with the system heap, the unique ID and entropy.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/kernel_internal.h"
#include "os/tw_os.h"
#include "supervisor/tlsf.h"

#ifndef MAP_FIXED_NOREPLACE
// For headers that lack the flag. A kernel that does not know it treats the address as a mere
// hint, which map_region copes with because it uses whatever address comes back.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// log_lock guards the three klog fields, entropy_lock the generator state. config and
// reboot_handler have no lock, so they must be set before other threads use them.
struct system_t {
    tw_host::config_t config;
    std::mutex log_lock;
    int klog_fd = -1;
    bool klog_line_start = true;
    std::string *klog_sink = nullptr;
    void (*reboot_handler)() = nullptr;
    std::mutex entropy_lock;
    uint64_t entropy_state = 0;
};

// Allocated once and never freed, so it works during static initialisation and for threads still
// running at exit.
system_t &sys() {
    static system_t *s = new system_t;
    return *s;
}

int64_t monotonic_now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Fixed at the first use in a process: the session base unless one was carried over.
int64_t &session_base() {
    // Handed out by reference so that configure can replace it with the base carried over a warm
    // reboot.
    static int64_t base = monotonic_now_ns();
    return base;
}

// Continues after short writes and interruptions. Any other error silently drops the rest, as the
// log has nowhere to report it.
void write_all(int fd, const char *data, size_t length) {
    while (length) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        length -= (size_t)n;
    }
}

// The SplitMix64 generator: the state moves on by a fixed step and the result is a scrambled copy
// of it, so equal starting states give equal sequences.
uint64_t splitmix64(uint64_t *state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// ---------------------------------------------------------------- simulated RAM
// The board's free regions: internal SRAM after static data, SDRAM after the frame buffers.
constexpr tw_os_ram_region_t kBoardRegions[2] = {
    {0x2200EC90, 0x220E0000},
    {0x68190500, 0x6C000000},
};

// heap_lock serialises every use of system_heap. The regions do not change once memory() has built
// them.
struct memory_t {
    tw_os_ram_region_t regions[2];
    std::mutex heap_lock;
    tlsf_control_t *system_heap = nullptr;
};

// Maps a region at the board's address when that range is free, anywhere else otherwise
// (the offset within the page is kept, so alignment is the board's).
tw_os_ram_region_t map_region(const tw_os_ram_region_t &want) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // Widens the range to whole pages. With 4 KiB pages 0x2200EC90 gives lo 0x2200E000 and offset
    // 0xC90; if the mapping lands at p instead, the region starts at p + 0xC90.
    uintptr_t lo = want.start & ~(page - 1);
    uintptr_t hi = (want.end + page - 1) & ~(page - 1);
    size_t length = hi - lo;
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // Fails if something already occupies the range, where plain MAP_FIXED would silently replace
    // it.
    void *p = mmap((void *)lo, length, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) {
        p = mmap(nullptr, length, prot, flags, -1, 0);
    }
    if (p == MAP_FAILED) {
        fprintf(stderr, "tarnwick: cannot map %zu bytes of simulated RAM\n", length);
        abort();
    }
    uintptr_t start = (uintptr_t)p + (want.start - lo);
    return {start, start + (want.end - want.start)};
}

memory_t &memory() {
    // Built on first use. If several threads arrive together, one runs the initialiser and the
    // others wait for it.
    static memory_t *m = [] {
        memory_t *mem = new memory_t;
        for (int i = 0; i < 2; i++) {
            mem->regions[i] = map_region(kBoardRegions[i]);
        }
        // The system heap takes all of the internal SRAM, as on the board.
        const tw_os_ram_region_t &sram = mem->regions[0];
        mem->system_heap = tlsf_create_with_pool((void *)sram.start, sram.end - sram.start,
                                                 sram.end - sram.start);
        if (!mem->system_heap) {
            fprintf(stderr, "tarnwick: system heap set-up failed\n");
            abort();
        }
        return mem;
    }();
    return *m;
}

// The default unique ID: stable for one desktop, different between desktops.
void host_unique_id(uint8_t *out) {
    // Zero-filled and read one byte short of its size, so the text is always terminated.
    char seed_text[256] = {};
    int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, seed_text, sizeof seed_text - 1) : -1;
    if (fd >= 0) {
        close(fd);
    }
    // Without a readable machine ID the host name is used instead.
    if (n <= 0) {
        gethostname(seed_text, sizeof seed_text - 1);
    }
    // FNV-1a over the text gives the starting state; four generator steps of 8 bytes each then
    // fill the 32-byte ID.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char *p = seed_text; *p; p++) {
        h = (h ^ (uint8_t)*p) * 0x100000001b3ull;
    }
    for (int i = 0; i < 32; i += 8) {
        uint64_t v = splitmix64(&h);
        memcpy(out + i, &v, 8);
    }
}

}  // namespace

// ---------------------------------------------------------------- configuration

namespace tw_host {

void configure(const config_t &config) {
    system_t &s = sys();
    s.config = config;
    // 0 means no base was carried over. The one actually in use is then written back, because
    // warm_reboot reads it from configuration().
    if (config.session_base_ns) {
        session_base() = config.session_base_ns;
    } else {
        s.config.session_base_ns = session_base();
    }
    detail::set_uptime_offset_ms(config.uptime_offset_ms);
    std::lock_guard<std::mutex> lk(s.entropy_lock);
    // Depends on the seed alone, so a warm reboot with the same arguments restarts the same
    // sequence.
    s.entropy_state = config.seed ^ 0x5441524e5749434bull;
}

const config_t &configuration() { return sys().config; }

int64_t monotonic_ns() { return monotonic_now_ns(); }

// Keeps counting across warm reboots, because the base is handed on and the monotonic clock is not
// reset by execv.
int64_t session_ns() { return monotonic_now_ns() - session_base(); }

void set_reboot_handler(void (*handler)()) { sys().reboot_handler = handler; }

std::string default_klog_path() {
    return "/tmp/tarnwick-" + std::to_string(getuid()) + ".klog";
}

bool klog_open(const char *path, bool truncate) {
    // Opened before the lock is taken and the old log closed, so a failure leaves the current log
    // in use.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        return false;
    }
    system_t &s = sys();
    std::lock_guard<std::mutex> lk(s.log_lock);
    if (s.klog_fd >= 0) {
        close(s.klog_fd);
    }
    s.klog_fd = fd;
    s.klog_line_start = true;
    return true;
}

// The caller keeps ownership: the string must outlive the capture, which a null sink ends. It
// receives the text without time stamps.
void klog_capture(std::string *sink) {
    system_t &s = sys();
    std::lock_guard<std::mutex> lk(s.log_lock);
    s.klog_sink = sink;
}

}  // namespace tw_host

// ---------------------------------------------------------------- kernel log

void tw_os_vprintk(const char *fmt, va_list ap) {
    char small[512];
    va_list copy;
    // The first pass consumes the copy, so ap is still usable if the text has to be formatted
    // again.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    std::string text;
    // n leaves out the terminator: 511 characters fit. For 512 the string grows to 513 for the
    // second pass and is then cut back to 512.
    if ((size_t)n < sizeof small) {
        text.assign(small, (size_t)n);
    } else {
        text.resize((size_t)n + 1);
        vsnprintf(text.data(), text.size(), fmt, ap);
        text.resize((size_t)n);
    }

    system_t &s = sys();
    std::lock_guard<std::mutex> lk(s.log_lock);
    if (s.klog_sink) {
        s.klog_sink->append(text);
    }
    // Messages logged before klog_open, or after it failed, go to the default file in append mode.
    // If that cannot be opened either, the next message tries again.
    if (s.klog_fd < 0) {
        std::string path = tw_host::default_klog_path();
        s.klog_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (s.klog_fd < 0) {
            return;
        }
    }
    // Each line gets the session time, so lines of several boots read in order.
    std::string out;
    int64_t ns = tw_host::session_ns();
    char stamp[40];
    for (char c : text) {
        if (s.klog_line_start) {
            // One clock reading serves the whole call. 1234567890 ns prints as 1.234567, the
            // seconds padded to six places.
            snprintf(stamp, sizeof stamp, "[%6lld.%06lld] ", (long long)(ns / 1000000000),
                     (long long)(ns / 1000 % 1000000));
            out += stamp;
            // Kept between calls, so a line printed in several pieces gets a single stamp, at its
            // beginning.
            s.klog_line_start = false;
        }
        out += c;
        if (c == '\n') {
            s.klog_line_start = true;
        }
    }
    write_all(s.klog_fd, out.data(), out.size());
}

void tw_os_printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tw_os_vprintk(fmt, ap);
    va_end(ap);
}

void tw_os_reboot_warm(void) {
    tw_os_printk("warm reboot\n");
    void (*handler)() = sys().reboot_handler;
    // The handler set by boot_board does not come back. Without one, as in the development
    // commands, a reboot simply ends the process with status 0.
    if (handler) {
        handler();
    }
    _exit(0);
}

// ---------------------------------------------------------------- system heap

void *tw_os_malloc(size_t size) {
    memory_t &m = memory();
    std::lock_guard<std::mutex> lk(m.heap_lock);
    return tlsf_malloc(m.system_heap, size);
}

void tw_os_free(void *ptr) {
    // Returns before memory() is called, so freeing null never sets up the simulated RAM.
    if (!ptr) {
        return;
    }
    memory_t &m = memory();
    std::lock_guard<std::mutex> lk(m.heap_lock);
    tlsf_free(m.system_heap, ptr);
}

void *tw_os_realloc(void *ptr, size_t size) {
    memory_t &m = memory();
    std::lock_guard<std::mutex> lk(m.heap_lock);
    return tlsf_realloc(m.system_heap, ptr, size);
}

size_t tw_os_board_ram_regions(const tw_os_ram_region_t **regions) {
    *regions = memory().regions;
    // The array belongs to memory() and stays valid for the life of the process.
    return 2;
}

void tw_os_ram_discard(void *start, size_t length) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // Rounds inwards, so bytes sharing a page with the range's ends keep their contents. With 4
    // KiB pages, start 0x1010 and length 0x2000 give just the page from 0x2000 to 0x3000; a range
    // without a whole page does nothing.
    uintptr_t lo = ((uintptr_t)start + page - 1) & ~(page - 1);
    uintptr_t hi = ((uintptr_t)start + length) & ~(page - 1);
    if (hi <= lo) {
        return;
    }
    for (const tw_os_ram_region_t &r : memory().regions) {
        // The rounded range must lie entirely inside one region; anything else is ignored.
        if (lo >= r.start && hi <= r.end) {
            // Private anonymous pages: dropped now, zero-filled when next touched.
            madvise((void *)lo, hi - lo, MADV_DONTNEED);
            return;
        }
    }
}

// ---------------------------------------------------------------- unique ID and entropy

int tw_os_hwinfo_device_id(uint8_t *buffer, size_t length) {
    uint8_t id[32];
    if (sys().config.deterministic) {
        for (int i = 0; i < 32; i++) {
            // The fixed ID is the byte run 0xa0 to 0xbf.
            id[i] = (uint8_t)(0xa0 + i);
        }
    } else {
        host_unique_id(id);
    }
    // Copies at most 32 bytes and returns how many; the rest of a longer buffer is left as it was.
    size_t n = length < sizeof id ? length : sizeof id;
    memcpy(buffer, id, n);
    return (int)n;
}

int tw_os_entropy_get(uint8_t *buffer, size_t length) {
    system_t &s = sys();
    if (s.config.deterministic || s.config.seeded) {
        std::lock_guard<std::mutex> lk(s.entropy_lock);
        for (size_t i = 0; i < length; i += 8) {
            uint64_t v = splitmix64(&s.entropy_state);
            // Each step yields 8 bytes and an unused tail is thrown away: 12 bytes take two steps
            // and drop 4. The sequence therefore depends on how requests are divided, not just on
            // their total.
            size_t n = length - i < 8 ? length - i : 8;
            memcpy(buffer + i, &v, n);
        }
        return 0;
    }
    // getrandom may deliver less than asked, so the loop goes on until the buffer is full. On an
    // error the buffer may be partly filled.
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -TW_OS_EIO;
        }
        done += (size_t)n;
    }
    return 0;
}
