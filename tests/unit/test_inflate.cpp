// The inflate engine on its own: streams of each block type and framing
// decoded with an output buffer that grows one byte at a time (the engine
// stops and resumes at every point where room can run out) must give the same
// bytes as with one large buffer; the input after a stream is left unread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared-module/zlib/inflate.h"

namespace {

#include "inflate_fixtures.inc"

std::string Payload() {
    std::string s;
    for (int i = 0; i < 400; i++) {
        s += std::to_string(i * i % 1000) + ",";
    }
    return s;
}

struct Decoded {
    int status;
    std::string out;
    size_t consumed;
};

Decoded Decode(const uint8_t *data, size_t len, inflate_framing_t framing, size_t step) {
    inflate_ctx_t ctx;
    inflate_init(&ctx, data, len, framing);
    std::vector<uint8_t> buf;
    int st;
    do {
        buf.resize(buf.size() + step);
        st = inflate_run(&ctx, buf.data(), buf.size());
    } while (st == INFLATE_NEED_OUTPUT);
    return {st, std::string(buf.begin(), buf.begin() + ctx.dest_len), (size_t)(ctx.src - data)};
}

struct Stream {
    const char *name;
    const uint8_t *data;
    size_t len;
    inflate_framing_t framing;
};

const Stream kStreams[] = {
    {"zlib, dynamic codes", kZlibDynamic, sizeof(kZlibDynamic), inflate_framing_t::zlib},
    {"raw, fixed codes", kRawFixed, sizeof(kRawFixed), inflate_framing_t::raw},
    {"gzip, stored blocks", kGzipStored, sizeof(kGzipStored), inflate_framing_t::gzip},
};

TEST(Inflate, ResumesAtEveryStop) {
    const std::string want = Payload();
    for (const Stream &s : kStreams) {
        for (size_t step : {(size_t)1, (size_t)7, (size_t)100000}) {
            Decoded d = Decode(s.data, s.len, s.framing, step);
            EXPECT_EQ(d.status, INFLATE_DONE) << s.name << " step " << step;
            EXPECT_EQ(d.out, want) << s.name << " step " << step;
            EXPECT_EQ(d.consumed, s.len) << s.name << " step " << step;
        }
    }
}

TEST(Inflate, LeavesWhatFollowsTheStream) {
    std::vector<uint8_t> data(kRawFixed, kRawFixed + sizeof(kRawFixed));
    data.insert(data.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    Decoded d = Decode(data.data(), data.size(), inflate_framing_t::raw, 64);
    EXPECT_EQ(d.status, INFLATE_DONE);
    EXPECT_EQ(d.consumed, sizeof(kRawFixed));
}

// Every cut of a stream is truncated, whatever the buffer does; an error
// stays the answer if the caller calls again.
TEST(Inflate, EveryCutIsAnError) {
    for (const Stream &s : kStreams) {
        for (size_t cut = 0; cut < s.len; cut += 1 + cut / 8) {
            Decoded d = Decode(s.data, cut, s.framing, 64);
            EXPECT_LT(d.status, 0) << s.name << " cut " << cut;
        }
    }
    inflate_ctx_t ctx;
    inflate_init(&ctx, kZlibDynamic, 10, inflate_framing_t::zlib);
    uint8_t buf[4096];
    EXPECT_EQ(inflate_run(&ctx, buf, sizeof(buf)), INFLATE_ERR_TRUNCATED);
    EXPECT_EQ(inflate_run(&ctx, buf, sizeof(buf)), INFLATE_ERR_TRUNCATED);
}

TEST(Inflate, Checksums) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(inflate_adler32(1, abc, 3), 0x024d0127u);
    EXPECT_EQ(inflate_crc32(0, abc, 3), 0x352441c2u);
    // Long runs: the Adler sums are reduced before they can overflow.
    std::vector<uint8_t> ff(100000, 0xFF);
    EXPECT_EQ(inflate_adler32(1, ff.data(), ff.size()), 0x149A302Cu);
}

}  // namespace
