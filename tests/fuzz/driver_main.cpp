// Plain driver for builds without a coverage-guided engine (the firmware needs
// GCC, and this host has no 32-bit engine runtime for it):
//   fuzz_X FILE...                      run the target once on each file
//   fuzz_X --mutate N [--seed S] FILE... run N random mutations of the files
//                                       (flips, interesting bytes, inserts,
//                                       deletes, splices, truncation); the
//                                       input of a crash is kept in crash-X.bin
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_common.h"

namespace {

// Any file that cannot be opened ends the process with status 2. main loads all files before it
// runs the target, so one bad path means that nothing is run.
std::vector<uint8_t> read_file(const char *path) {
    std::vector<uint8_t> data;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        perror(path);
        exit(2);
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    fclose(f);
    return data;
}

std::string g_crash_path = "crash-input.bin";
// The input now being run. It is global because a signal handler receives only the signal number.
std::vector<uint8_t> g_current;

// Works both as a signal handler and as a plain call, so the argument is ignored. Mode "wb"
// truncates, so the file holds just the latest input.
void save_current(int) {
    FILE *f = fopen(g_crash_path.c_str(), "wb");
    if (f != nullptr) {
        fwrite(g_current.data(), 1, g_current.size(), f);
        fclose(f);
    }
}

// Works on a copy, so the seeds stay as loaded. seeds must not be empty, since its size is the
// divisor that picks one.
std::vector<uint8_t> mutate(std::mt19937 &rng, const std::vector<std::vector<uint8_t>> &seeds) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x20, 0x40, 0x22, 0x5b, 0x5d, 0x7b, 0x7d,
                                          0x5c, 0x2c, 0x3a, 0xc0, 0xc1, 0xdc, 0xdd, 0xde, 0xdf, 0xd9, 0xdb, 0xc4};
    int rounds = 1 + (int)(rng() % 6);
    for (int r = 0; r < rounds; ++r) {
        // Index of an existing byte, or 0 when d is empty. Cases that need a byte test for empty
        // first; the inserts also work at the start of an empty vector.
        size_t pos = d.empty() ? 0 : rng() % d.size();
        switch (rng() % 7) {
            case 0:
                if (!d.empty()) {
                    d[pos] ^= (uint8_t)(1u << (rng() % 8));
                }
                break;
            case 1:
                if (!d.empty()) {
                    d[pos] = interesting[rng() % sizeof(interesting)];
                }
                break;
            case 2:
                d.insert(d.begin() + (long)pos, interesting[rng() % sizeof(interesting)]);
                break;
            case 3:
                if (!d.empty()) {
                    // Removes 1 to 8 bytes, clamped to the end: with 10 bytes, pos 7 and a draw of
                    // 5, the end would be 13 and becomes 10, so 3 bytes go.
                    d.erase(d.begin() + (long)pos, d.begin() + (long)std::min(d.size(), pos + 1 + rng() % 8));
                }
                break;
            case 4: {  // duplicate a chunk (deep nesting, long runs)
                if (!d.empty()) {
                    size_t len = 1 + rng() % std::min<size_t>(16, d.size() - pos);
                    // The chunk is copied out because inserting into d invalidates iterators into
                    // it.
                    std::vector<uint8_t> chunk(d.begin() + (long)pos, d.begin() + (long)(pos + len));
                    size_t times = 1 + rng() % 64;
                    for (size_t i = 0; i < times; ++i) {
                        d.insert(d.begin() + (long)pos, chunk.begin(), chunk.end());
                    }
                }
                break;
            }
            case 5: {  // splice another seed in
                const std::vector<uint8_t> &o = seeds[rng() % seeds.size()];
                if (!o.empty()) {
                    size_t from = rng() % o.size();
                    d.insert(d.begin() + (long)pos, o.begin() + (long)from, o.end());
                }
                break;
            }
            case 6:
                // pos is below the size, so a non-empty input loses at least one byte, and pos 0
                // empties it.
                d.resize(pos);
                break;
        }
    }
    // The cap comes after all rounds, so an input may grow past it in between.
    if (d.size() > 65536) {
        d.resize(65536);
    }
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    long mutations = 0;
    unsigned seed = 1;
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--mutate") == 0 && i + 1 < argc) {
            mutations = atol(argv[++i]);
        } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = (unsigned)atol(argv[++i]);
        } else {
            inputs.push_back(read_file(argv[i]));
        }
    }
    // Without mutations this is a replay: each file runs once, unchanged, and no crash file is
    // written.
    if (mutations == 0) {
        for (auto &in : inputs) {
            LLVMFuzzerTestOneInput(in.data(), in.size());
        }
        return 0;
    }
    // One empty seed keeps the modulo in mutate from dividing by zero; inserts then build inputs
    // from nothing.
    if (inputs.empty()) {
        inputs.push_back({});
    }
    // A program started as build/fuzz_json gives crash-fuzz_json.bin in the current directory.
    const char *base = strrchr(argv[0], '/');
    g_crash_path = std::string("crash-") + (base != nullptr ? base + 1 : argv[0]) + ".bin";
    signal(SIGABRT, save_current);
    signal(SIGSEGV, save_current);
    // The same seed number and the same files in the same order repeat the same sequence of
    // inputs.
    std::mt19937 rng(seed);
    for (long n = 0; n < mutations; ++n) {
        g_current = mutate(rng, inputs);
        save_current(0);  // sanitizer reports end the process: keep the input first
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
    }
    // Reached only after every input has returned, so the last saved input is no longer needed.
    remove(g_crash_path.c_str());
    printf("%ld inputs, no faults\n", mutations);
    return 0;
}
