// Heap profile of a run command (`tarnwick run --heap-profile FILE.py`).
//
// After every collection the live heap is measured; the largest live heap seen (after a
// collection, so garbage does not count) gets a census by type, printed at the end of
// the run on standard error. Allocations that are not objects (tables, item arrays,
// string and number data) are charged to the type of the first object found holding a
// pointer to them, so an instance's member table counts under its class.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/sim.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "supervisor/shared/supervisor.h"

extern "C" char __ehdr_start;
extern "C" char _end;

namespace {

struct alloc_t {
    uint32_t bytes;
    bool scanned;
    const sk_obj_type_t *type;  // null: not an object
};

struct row_t {
    size_t objects = 0;
    size_t object_bytes = 0;
    size_t buffers = 0;
    size_t buffer_bytes = 0;
};

struct profile_t {
    size_t collections = 0;
    size_t peak_collection = 0;
    size_t peak_live = 0;
    size_t peak_heap = 0;          // pool bytes of all areas at the peak census
    size_t largest_heap = 0;       // largest pool total seen after any collection
    size_t final_live = 0;
    std::vector<std::pair<std::string, row_t>> rows;  // census at the peak
};

profile_t profile;

bool in_image(uintptr_t p) { return p >= (uintptr_t)&__ehdr_start && p + sizeof(sk_obj_type_t) <= (uintptr_t)&_end; }

// A type record: a word-aligned record in the program image or a heap allocation
// whose own type is `type`.
const sk_obj_type_t *as_type(uintptr_t w, const std::unordered_map<uintptr_t, alloc_t> &heap) {
    if (w == 0 || (w & 3) != 0) {
        return nullptr;
    }
    if (!in_image(w)) {
        auto it = heap.find(w);
        if (it == heap.end() || it->second.bytes < sizeof(sk_obj_type_t)) {
            return nullptr;
        }
    }
    const sk_obj_type_t *t = (const sk_obj_type_t *)w;
    return t->base.type == &sk_type_type ? t : nullptr;
}

std::string type_name(const sk_obj_type_t *t) {
    std::string name = qstr_str(t->name);
    return name;
}

void take_census(size_t live, size_t heap_total) {
    std::unordered_map<uintptr_t, alloc_t> heap;
    std::vector<uintptr_t> order;
    gc_walk_allocations(
        [](void *ctx, void *ptr, size_t n_bytes, bool scanned) {
            auto *h = (std::unordered_map<uintptr_t, alloc_t> *)ctx;
            (*h)[(uintptr_t)ptr] = alloc_t{(uint32_t)n_bytes, scanned, nullptr};
        },
        &heap);
    order.reserve(heap.size());
    for (auto &[p, a] : heap) {
        order.push_back(p);
    }
    std::sort(order.begin(), order.end());
    // Class records are heap objects too; their own test needs the map complete.
    for (uintptr_t p : order) {
        alloc_t &a = heap[p];
        if (a.bytes >= sizeof(sk_obj_base_t)) {
            a.type = as_type(*(const uintptr_t *)p, heap);
        }
    }
    std::unordered_map<std::string, row_t> rows;
    std::unordered_set<uintptr_t> charged;
    for (uintptr_t p : order) {
        const alloc_t &a = heap[p];
        if (a.type == nullptr) {
            continue;
        }
        row_t &r = rows[type_name(a.type)];
        r.objects += 1;
        r.object_bytes += a.bytes;
        if (!a.scanned) {
            continue;
        }
        for (size_t i = 1; i < a.bytes / sizeof(uintptr_t); i++) {
            uintptr_t w = ((const uintptr_t *)p)[i];
            auto it = heap.find(w);
            if (it == heap.end() || it->second.type != nullptr || charged.count(w)) {
                continue;
            }
            charged.insert(w);
            r.buffers += 1;
            r.buffer_bytes += it->second.bytes;
            // A table's own buffers (an index beside a hash table) go with it.
            if (it->second.scanned) {
                for (size_t j = 0; j < it->second.bytes / sizeof(uintptr_t); j++) {
                    uintptr_t v = ((const uintptr_t *)w)[j];
                    auto jt = heap.find(v);
                    if (jt != heap.end() && jt->second.type == nullptr && !jt->second.scanned && !charged.count(v)) {
                        charged.insert(v);
                        r.buffers += 1;
                        r.buffer_bytes += jt->second.bytes;
                    }
                }
            }
        }
    }
    row_t other;
    for (uintptr_t p : order) {
        const alloc_t &a = heap[p];
        if (a.type == nullptr && !charged.count(p)) {
            other.buffers += 1;
            other.buffer_bytes += a.bytes;
        }
    }
    profile.rows.assign(rows.begin(), rows.end());
    if (other.buffers != 0) {
        profile.rows.emplace_back("(not held by an object)", other);
    }
    std::sort(profile.rows.begin(), profile.rows.end(), [](const auto &x, const auto &y) {
        size_t a = x.second.object_bytes + x.second.buffer_bytes;
        size_t b = y.second.object_bytes + y.second.buffer_bytes;
        return a != b ? a > b : x.first < y.first;
    });
    profile.peak_live = live;
    profile.peak_heap = heap_total;
    profile.peak_collection = profile.collections;
}

void print_profile() {
    auto mb = [](size_t b) { return (double)b / (1024.0 * 1024.0); };
    fprintf(stderr,
            "heap profile: %zu collections; largest live heap %.2f MB after collection %zu (heap %.2f MB then, "
            "largest heap %.2f MB); live at the end %.2f MB\n",
            profile.collections, mb(profile.peak_live), profile.peak_collection, mb(profile.peak_heap),
            mb(profile.largest_heap), mb(profile.final_live));
    fprintf(stderr, "%-28s %10s %10s %10s %10s %10s %6s\n", "type", "objects", "obj MB", "buffers", "buf MB", "total MB",
            "share");
    for (const auto &[name, r] : profile.rows) {
        size_t total = r.object_bytes + r.buffer_bytes;
        if (total * 1000 < profile.peak_live) {
            continue;  // under a thousandth
        }
        fprintf(stderr, "%-28s %10zu %10.2f %10zu %10.2f %10.2f %5.1f%%\n", name.c_str(), r.objects, mb(r.object_bytes),
                r.buffers, mb(r.buffer_bytes), mb(total), 100.0 * (double)total / (double)profile.peak_live);
    }
}

void after_collect(bool at_end) {
    gc_info_t info;
    gc_info(&info);
    if (at_end) {
        profile.final_live = info.used;
        if (info.used > profile.peak_live) {
            take_census(info.used, info.total);
        }
        print_profile();
        return;
    }
    profile.collections += 1;
    profile.largest_heap = std::max(profile.largest_heap, info.total);
    if (info.used > profile.peak_live) {
        take_census(info.used, info.total);
    }
}

}  // namespace

void tarnwick_heap_profile_enable(void) { supervisor_heap_profile_hook = after_collect; }
