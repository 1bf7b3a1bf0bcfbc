// Fuzz target for the inflate engine (shared-module/zlib/inflate.cpp).
//
// Every input is decoded in each of the three framings, and for each:
// - the engine must end, with INFLATE_DONE or a negative status (a hang shows
//   as a fuzzer timeout, a memory error under the sanitizers);
// - an output buffer that grows one byte at a time (so the engine stops and
//   resumes at every point where it can run out of room) must give the same
//   status, output and consumed input as a buffer that grows by half again;
// - built with TW_FUZZ_ZLIB_ORACLE and linked with the reference inflater
//   (-lz), the reference must accept exactly the streams the engine accepts,
//   produce the same bytes and consume the same input.
//
// With -fsanitize=fuzzer this is a libFuzzer target (afl++'s libFuzzer driver
// runs it as well); without it, main() below runs it over the files named on
// the command line, which is how findings are replayed.
//
// By hand, for a 64-bit differential run (one line):
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DTW_FUZZ_LIBFUZZER
//       -DTW_FUZZ_ZLIB_ORACLE -I. tests/fuzz/fuzz_inflate.cpp shared-module/zlib/inflate.cpp -lz
//       -o fuzz_inflate
// Seeds: tests/fuzz/make_seeds.py DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared-module/zlib/inflate.h"

#ifdef TW_FUZZ_ZLIB_ORACLE
#include <zlib.h>
#endif

namespace {

constexpr size_t kMaxOutput = 4 << 20;  // longer outputs are only decoded, not compared

struct Result {
    int status;
    std::vector<uint8_t> out;
    size_t consumed;
};

Result decode(const uint8_t *data, size_t size, inflate_framing_t framing, bool byte_steps) {
    static inflate_ctx_t ctx;
    inflate_init(&ctx, data, size, framing);
    Result r{INFLATE_NEED_OUTPUT, {}, 0};
    size_t cap = byte_steps ? 0 : 16;
    for (;;) {
        r.out.resize(cap);
        r.status = inflate_run(&ctx, r.out.data(), cap);
        if (r.status != INFLATE_NEED_OUTPUT) {
            break;
        }
        if (ctx.dest_len != cap) {
            fprintf(stderr, "stopped for room with %zu of %zu bytes used\n", ctx.dest_len, cap);
            abort();
        }
        if (cap >= kMaxOutput) {
            break;
        }
        cap += byte_steps ? 1 : cap / 2 + 256;
    }
    r.out.resize(ctx.dest_len);
    r.consumed = (size_t)(ctx.src - data);
    return r;
}

#ifdef TW_FUZZ_ZLIB_ORACLE
Result reference(const uint8_t *data, size_t size, inflate_framing_t framing) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    int wbits = framing == inflate_framing_t::raw ? -15 : framing == inflate_framing_t::gzip ? 31 : 15;
    inflateInit2(&s, wbits);
    Result r{INFLATE_NEED_OUTPUT, {}, 0};
    s.next_in = const_cast<uint8_t *>(data);
    s.avail_in = (uInt)size;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        s.next_out = buf.data();
        s.avail_out = (uInt)buf.size();
        int ret = inflate(&s, Z_NO_FLUSH);
        r.out.insert(r.out.end(), buf.data(), s.next_out);
        if (ret == Z_STREAM_END) {
            r.status = INFLATE_DONE;
            break;
        }
        bool progress = s.avail_out == 0;
        if ((ret != Z_OK && ret != Z_BUF_ERROR) || !progress || r.out.size() >= kMaxOutput) {
            r.status = r.out.size() >= kMaxOutput ? INFLATE_NEED_OUTPUT : INFLATE_ERR_DATA;
            break;
        }
    }
    r.consumed = s.total_in;
    inflateEnd(&s);
    return r;
}
#endif

void check(const uint8_t *data, size_t size, inflate_framing_t framing) {
    Result a = decode(data, size, framing, false);
    if (a.status == INFLATE_NEED_OUTPUT) {
        return;  // too long to compare
    }
    if (a.status > 0 || a.status < INFLATE_ERR_CHECKSUM) {
        fprintf(stderr, "unknown status %d\n", a.status);
        abort();
    }
    if (a.out.size() <= (1 << 16)) {  // one stop per output byte: keep it affordable
        Result b = decode(data, size, framing, true);
        if (a.status != b.status || a.out != b.out || (a.status == INFLATE_DONE && a.consumed != b.consumed)) {
            fprintf(stderr, "framing %d: growing by bytes gave status %d, %zu bytes; by half: %d, %zu bytes\n",
                    (int)framing, b.status, b.out.size(), a.status, a.out.size());
            abort();
        }
    }
#ifdef TW_FUZZ_ZLIB_ORACLE
    Result z = reference(data, size, framing);
    if (z.status == INFLATE_NEED_OUTPUT) {
        return;
    }
    bool ok = a.status == INFLATE_DONE, zok = z.status == INFLATE_DONE;
    if (ok != zok || (ok && (a.out != z.out || a.consumed != z.consumed))) {
        fprintf(stderr, "framing %d: engine status %d (%zu bytes, %zu consumed), reference %s (%zu bytes, %zu consumed)\n",
                (int)framing, a.status, a.out.size(), a.consumed, zok ? "accepts" : "rejects", z.out.size(),
                z.consumed);
        abort();
    }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size, inflate_framing_t::raw);
    check(data, size, inflate_framing_t::zlib);
    check(data, size, inflate_framing_t::gzip);
    return 0;
}

#ifndef TW_FUZZ_LIBFUZZER
int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == nullptr) {
            perror(argv[i]);
            return 2;
        }
        std::vector<uint8_t> data;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            data.insert(data.end(), buf, buf + n);
        }
        fclose(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("%d inputs\n", argc - 1);
    return 0;
}
#endif
