// The stream layer over hand-made streams (short transfers, would-block, errors), the
// in-memory streams' native operations, calendar arithmetic against the host's calendar,
// and the host's idle hook that feeds end-of-input to a waiting program.
#include <chrono>
#include <cstring>
#include <string>

#include "sk_fixture.h"
#include "host/host.h"
#include "os/tw_os.h"
#include "py/stream.h"
#include "py/objstr.h"
#include "shared/timeutils/timeutils.h"

namespace {

// ---------------------------------------------------------------- a scripted stream
// Reads hand out the data `chunk` bytes at a time; after `eagain_at` bytes one read fails
// with EAGAIN (once); after `error_at` bytes every read fails with EIO.
struct script_t {
    std::string data;
    size_t pos = 0;
    // Caps writes as well as reads, since script_write also takes the smallest of size, chunk and
    // the room left.
    size_t chunk = 1;
    // Compared for equality with pos before a transfer, so the stall happens only when a read
    // starts exactly here: reads of 3 bytes stop at offset 6 but step over 5. SIZE_MAX turns it
    // off.
    size_t eagain_at = SIZE_MAX;
    size_t error_at = SIZE_MAX;
    std::string written;
    size_t write_room = SIZE_MAX;  // bytes accepted before writes fail with EAGAIN
};
// Both stream objects share this one script, because the callbacks ignore their object argument.
// Position and pending stall are therefore common to the text and the binary stream.
script_t g_script;

sk_uint_t script_read(sk_obj_t, void *buf, sk_uint_t size, int *errcode) {
    script_t &s = g_script;
    if (s.pos >= s.error_at) {
        *errcode = 5;
        return SK_STREAM_ERROR;
    }
    if (s.pos == s.eagain_at) {
        // Disarmed before returning, so a retry at the same position gets data.
        s.eagain_at = SIZE_MAX;
        *errcode = SK_STREAM_EAGAIN;
        return SK_STREAM_ERROR;
    }
    // At the end of the data the last term is 0, and returning 0 means end of file. The
    // subtraction would wrap if pos passed data.size(); pos only grows by n or is set back to 0.
    size_t n = std::min({(size_t)size, s.chunk, s.data.size() - s.pos});
    memcpy(buf, s.data.data() + s.pos, n);
    s.pos += n;
    return n;
}

sk_uint_t script_write(sk_obj_t, const void *buf, sk_uint_t size, int *errcode) {
    script_t &s = g_script;
    if (s.write_room == 0) {
        *errcode = SK_STREAM_EAGAIN;
        return SK_STREAM_ERROR;
    }
    size_t n = std::min({(size_t)size, s.chunk, s.write_room});
    s.written.append((const char *)buf, n);
    s.write_room -= n;
    return n;
}

// The null fourth entry is the absent control operation that the flush test depends on. The two
// tables differ only in the fifth entry, 1 for text and 0 for bytes.
const sk_stream_p_t text_script_p = {0, script_read, script_write, nullptr, 1, 0, 0, 0};
const sk_stream_p_t bin_script_p = {0, script_read, script_write, nullptr, 0, 0, 0, 0};
SK_DEFINE_CONST_OBJ_TYPE(text_script_type, SK_QSTR_FileIO, SK_TYPE_FLAG_NONE, protocol, &text_script_p);
SK_DEFINE_CONST_OBJ_TYPE(bin_script_type, SK_QSTR_FileIO, SK_TYPE_FLAG_NONE, protocol, &bin_script_p);
const sk_obj_base_t text_script_obj = {&text_script_type};
const sk_obj_base_t bin_script_obj = {&bin_script_type};
sk_obj_t text_stream() { return SK_OBJ_FROM_PTR(const_cast<sk_obj_base_t *>(&text_script_obj)); }
sk_obj_t bin_stream() { return SK_OBJ_FROM_PTR(const_cast<sk_obj_base_t *>(&bin_script_obj)); }

std::string str_of(sk_obj_t o) {
    size_t len;
    const char *p = sk_obj_str_get_data(o, &len);
    return std::string(p, len);
}

class StreamTest : public SkTest {
protected:
    void SetUp() override {
        SkTest::SetUp();
        // The script is global and outlives a test, so a leftover position or armed stall would
        // change the next one.
        g_script = script_t{};
    }
    // Goes through the general call path with no keywords. Whatever the call raises passes through
    // here, so tests run it inside sk_protect, which gives back the exception or SK_NO_OBJ.
    sk_obj_t call(const sk_obj_fun_builtin_var_t &fun, std::initializer_list<sk_obj_t> args) {
        return sk_call_function_n_kw(SK_OBJ_FROM_PTR(const_cast<sk_obj_fun_builtin_var_t *>(&fun)), args.size(), 0,
                                     args.begin());
    }
};

TEST_F(StreamTest, TransfersLoopOverShortCountsAndWouldBlockAfterDataIsNoError) {
    g_script.data = "abcdefgh";
    g_script.chunk = 3;
    g_script.eagain_at = 6;
    char buf[16];
    // Starts at a value that is neither success nor a used error code, so the 0 checked below must
    // have been stored by the call.
    int err = -1;
    EXPECT_EQ(sk_stream_rw(bin_stream(), buf, 8, &err, SK_STREAM_RW_READ), 6u);  // 3 + 3, then EAGAIN
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sk_stream_rw(bin_stream(), buf, 1, &err, SK_STREAM_RW_READ), 1u);
    g_script.pos = 0;
    // With the ONCE flag the first short transfer ends the call, so 3 of the 8 bytes come back.
    EXPECT_EQ(sk_stream_rw(bin_stream(), buf, 8, &err, SK_STREAM_RW_READ | SK_STREAM_RW_ONCE), 3u);
    g_script.pos = 0;
    // Now the stall comes before the first byte. With no partial count to return, the same
    // condition has to surface as an error.
    g_script.eagain_at = 0;
    EXPECT_EQ(sk_stream_rw(bin_stream(), buf, 8, &err, SK_STREAM_RW_READ), SK_STREAM_ERROR);
    EXPECT_EQ(err, SK_STREAM_EAGAIN);
    g_script.error_at = 0;
    EXPECT_EQ(sk_stream_rw(bin_stream(), buf, 8, &err, SK_STREAM_RW_READ), SK_STREAM_ERROR);
    EXPECT_EQ(err, 5);
}

TEST_F(StreamTest, TextReadCountsWholeCharactersWhateverTheChunks) {
    // "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes), "z"
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    // The text is 11 bytes. Chunks of 1 to 3 split characters across reads, while 64 would hand
    // over everything asked for. A read that requested too many bytes would take part of the next
    // character, and the following call would miss it.
    for (size_t chunk : {1u, 2u, 3u, 64u}) {
        g_script = script_t{};
        g_script.data = text;
        g_script.chunk = chunk;
        sk_obj_t r1 = SK_NO_OBJ, r2 = SK_NO_OBJ, r3 = SK_NO_OBJ;
        EXPECT_EQ(sk_protect([&] {
                      r1 = call(sk_stream_read_obj, {text_stream(), SK_OBJ_NEW_SMALL_INT(2)});
                      r2 = call(sk_stream_read_obj, {text_stream(), SK_OBJ_NEW_SMALL_INT(2)});
                      r3 = call(sk_stream_read_obj, {text_stream(), SK_OBJ_NEW_SMALL_INT(5)});
                  }),
                  SK_NO_OBJ)
            << chunk;
        EXPECT_EQ(str_of(r1), "a\xc3\xa9") << chunk;
        EXPECT_EQ(str_of(r2), "\xe2\x82\xac\xf0\x9f\x98\x80") << chunk;
        EXPECT_EQ(str_of(r3), "z") << chunk;  // end of file before 5 characters
    }
}

TEST_F(StreamTest, WouldBlockGivesNoneOrWhatWasRead) {
    g_script.data = "xy\nrest";
    g_script.eagain_at = 0;
    sk_obj_t r = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] { r = call(sk_stream_unbuffered_readline_obj, {bin_stream()}); }), SK_NO_OBJ);
    EXPECT_EQ(r, sk_const_none);
    // The position is still 0, so one read delivers "x" and the next stalls at 1. The following
    // call resumes there and stops after the newline, leaving "rest" unread at offset 3.
    g_script.eagain_at = 1;
    ASSERT_EQ(sk_protect([&] { r = call(sk_stream_unbuffered_readline_obj, {bin_stream()}); }), SK_NO_OBJ);
    EXPECT_EQ(str_of(r), "x");
    ASSERT_EQ(sk_protect([&] { r = call(sk_stream_unbuffered_readline_obj, {bin_stream()}); }), SK_NO_OBJ);
    EXPECT_EQ(str_of(r), "y\n");
    g_script.eagain_at = 5;  // read() in steps: the data before the stall
    ASSERT_EQ(sk_protect([&] { r = call(sk_stream_read_obj, {bin_stream()}); }), SK_NO_OBJ);
    EXPECT_EQ(str_of(r), "re");
    ASSERT_EQ(sk_protect([&] { r = call(sk_stream_read_obj, {bin_stream()}); }), SK_NO_OBJ);
    EXPECT_EQ(str_of(r), "st");
    // The position is already past 0, so the very first read fails, and a real error raises
    // instead of giving None.
    g_script.error_at = 0;
    sk_obj_t exc = sk_protect([&] { call(sk_stream_read_obj, {bin_stream()}); });
    EXPECT_EQ(exc_type(exc), &sk_type_OSError);
}

TEST_F(StreamTest, WriteFormsAndWouldBlock) {
    sk_obj_t data = sk_obj_new_bytes((const uint8_t *)"0123456789", 10);
    g_script.chunk = 4;
    sk_obj_t r[4] = {};
    ASSERT_EQ(sk_protect([&] {
                  r[0] = call(sk_stream_write_obj, {bin_stream(), data});
                  // A single number is the length limit. With two, the first is the offset and the
                  // second the limit, so 8 and 5 select "89".
                  r[1] = call(sk_stream_write_obj, {bin_stream(), data, SK_OBJ_NEW_SMALL_INT(3)});
                  r[2] = call(sk_stream_write_obj, {bin_stream(), data, SK_OBJ_NEW_SMALL_INT(8), SK_OBJ_NEW_SMALL_INT(5)});
                  r[3] = call(sk_stream_write_obj, {bin_stream(), data, SK_OBJ_NEW_SMALL_INT(99), SK_OBJ_NEW_SMALL_INT(5)});
              }),
              SK_NO_OBJ);
    EXPECT_EQ(r[0], SK_OBJ_NEW_SMALL_INT(10));
    EXPECT_EQ(r[1], SK_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(r[2], SK_OBJ_NEW_SMALL_INT(2));  // offset 8: two bytes remain
    EXPECT_EQ(r[3], SK_OBJ_NEW_SMALL_INT(0));  // offset clamped to the end
    EXPECT_EQ(g_script.written, "012345678901289");
    // No room at all stalls the first transfer, which gives None rather than a count of 0 or an
    // exception.
    g_script.write_room = 0;
    sk_obj_t none = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] { none = call(sk_stream_write_obj, {bin_stream(), data}); }), SK_NO_OBJ);
    EXPECT_EQ(none, sk_const_none);
}

TEST_F(StreamTest, PrintToAStreamThatStallsRaisesInsteadOfDroppingText) {
    sk_print_t print = {SK_OBJ_TO_PTR(bin_stream()), sk_stream_write_adaptor};
    g_script.chunk = 3;
    ASSERT_EQ(sk_protect([&] { sk_print_str(&print, "all of it"); }), SK_NO_OBJ);
    EXPECT_EQ(g_script.written, "all of it");
    // Print has no way to return a short count, so the stall after "mo" must raise. The two
    // accepted bytes stay written.
    g_script.write_room = 2;  // takes two bytes, then would block
    sk_obj_t exc = sk_protect([&] { sk_print_str(&print, "more"); });
    ASSERT_EQ(exc_type(exc), &sk_type_OSError);
    EXPECT_EQ(g_script.written, "all of itmo");
}

TEST_F(StreamTest, MissingOperationsAreOSError) {
    // The scripted streams have no control operation.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_stream_flush(bin_stream()); })), &sk_type_OSError);
    // A small integer has no stream protocol at all, so the lookup itself raises.
    EXPECT_EQ(exc_type(sk_protect([&] { sk_get_stream_raise(SK_OBJ_NEW_SMALL_INT(1), SK_STREAM_OP_READ); })),
              &sk_type_OSError);
}

// ---------------------------------------------------------------- in-memory streams
TEST_F(StreamTest, InMemorySeekClampsBackwardsAndRefusesWrapping) {
    sk_obj_t shared = SK_NO_OBJ, empty = SK_NO_OBJ;
    ASSERT_EQ(sk_protect([&] {
                  shared = sk_obj_new_stringio_shared(&sk_type_bytesio, sk_obj_new_bytes((const uint8_t *)"abcdef", 6));
                  empty = sk_call_function_0(SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(&sk_type_bytesio)));
              }),
              SK_NO_OBJ);
    int err = 0;
    // From the end at 6, going back 100 is clamped to 0. Only an absolute negative position is
    // refused.
    EXPECT_EQ(sk_stream_seek(shared, -100, 2, &err), 0);
    EXPECT_EQ(sk_stream_seek(shared, 4, 1, &err), 4);
    EXPECT_EQ(sk_stream_seek(shared, -1, 0, &err), -1);  // below the start
    EXPECT_EQ(err, SK_STREAM_EINVAL);
    // Up to the top of the 32-bit position range (positions print as signed here).
    EXPECT_EQ(sk_stream_seek(empty, 0x7fffffff, 0, &err), 0x7fffffff);
    // 0x7fffffff twice is 0xfffffffe, which reads as -2 when signed. A negative result alone is
    // therefore no proof of failure, and err is checked as well.
    EXPECT_EQ(sk_stream_seek(empty, 0x7fffffff, 1, &err), -2);  // 0xfffffffe
    err = 0;
    EXPECT_EQ(sk_stream_seek(empty, 2, 1, &err), -1);  // would wrap
    EXPECT_EQ(err, SK_STREAM_EINVAL);
    // A write whose end wraps is "file too large" and allocates nothing.
    char two[2] = {'a', 'b'};
    err = 0;
    // The refused seek left the position at 0xfffffffe, so two more bytes would end at
    // 0x100000000. Calling the native write directly shows its raw error code.
    EXPECT_EQ(sk_get_stream(empty)->write(empty, two, 2, &err), SK_STREAM_ERROR);
    EXPECT_EQ(err, SK_STREAM_EFBIG);
}

// ---------------------------------------------------------------- calendar
TEST(Timeutils, EveryDayFrom1970To2099MatchesTheHostCalendar) {
    using namespace std::chrono;
    for (int64_t d = 0; d < 47482; ++d) {  // 1970-01-01 .. 2099-12-31
        // Adds 0 to 22 times 1h 1m 1s, at most 22:22:22, so the time of day varies but never
        // spills into the next day.
        int64_t secs = d * 86400 + 3661 * (d % 23);
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(secs, &tm);
        year_month_day ymd{sys_days{days{d}}};
        ASSERT_EQ(tm.tm_year, (int)ymd.year()) << d;
        ASSERT_EQ(tm.tm_mon, (unsigned)ymd.month()) << d;
        ASSERT_EQ(tm.tm_mday, (unsigned)ymd.day()) << d;
        // The ISO encoding runs from Monday 1 to Sunday 7. 1 January 1970, a Thursday, gives 4 - 1
        // = 3.
        ASSERT_EQ(tm.tm_wday, (weekday{sys_days{days{d}}}.iso_encoding() - 1)) << d;  // Monday 0
        int yday = (sys_days{ymd} - sys_days{year_month_day{ymd.year(), January, day{1}}}).count() + 1;
        ASSERT_EQ(tm.tm_yday, yday) << d;
        ASSERT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 3661 * (d % 23)) << d;
        ASSERT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec),
                  secs)
            << d;
    }
}

TEST(Timeutils, MktimeCarriesOutOfRangeFieldsWithFloorDivision) {
    auto at = [](int y, int m, int d, int64_t h, int64_t mi, int64_t s) { return timeutils_mktime_1970(y, m, d, h, mi, s); };
    const int64_t jan1_2001 = at(2001, 1, 1, 0, 0, 0);
    EXPECT_EQ(jan1_2001, 978307200);
    EXPECT_EQ(at(2000, 13, 1, 0, 0, 0), jan1_2001);
    EXPECT_EQ(at(2001, 1, 0, 24, 0, 0), jan1_2001);      // day 0 = 31 Dec
    EXPECT_EQ(at(2000, 12, 31, 23, 59, 60), jan1_2001);  // second 60 carries all the way
    EXPECT_EQ(at(2001, 1, 1, 0, 0, -1), jan1_2001 - 1);
    EXPECT_EQ(at(2001, 1, 1, -1, 0, 0), jan1_2001 - 3600);
    // Month 0 counts back one year and lands on December. Truncating division would leave the year
    // at 2001 with a negative month index.
    EXPECT_EQ(at(2001, 0, 1, 0, 0, 0), at(2000, 12, 1, 0, 0, 0));
    EXPECT_EQ(at(2001, -11, 1, 0, 0, 0), at(2000, 1, 1, 0, 0, 0));
    EXPECT_EQ(at(2000, 2, 30, 0, 0, 0), at(2000, 3, 1, 0, 0, 0));  // 2000 is a leap year
    // The ten years 2001 to 2010 hold 3650 days plus the leap days of 2004 and 2008.
    EXPECT_EQ(at(2001, 1, 1 + 3652, 0, 0, 0), at(2011, 1, 1, 0, 0, 0));
    EXPECT_EQ(at(2011, 1, 1 - 3652, 0, 0, 0), jan1_2001);
}

// ---------------------------------------------------------------- end of console input
std::atomic<int> g_idle_calls;
void count_idle() { g_idle_calls++; }

TEST(HostIdleHook, RunsOnlyWhenTheMainThreadWaitsWithoutTimeout) {
    g_idle_calls = 0;
    tw_host::set_main_idle_hook(count_idle);
    // Static because the function given to run_main_thread is a lambda without captures and must
    // still reach the event.
    static tw_os_event_t ev;
    tw_os_event_init(&ev);
    // Another thread's forever wait does not count.
    std::thread other([] { tw_os_event_wait(&ev, 2, true, TW_OS_FOREVER); });
    // Gives the other thread time to enter its wait before the bit is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tw_os_event_post(&ev, 2);
    other.join();
    EXPECT_EQ(g_idle_calls, 0);
    int rc = tw_host::run_main_thread(
        [](void *) {
            tw_os_event_wait(&ev, 1, true, tw_os_timeout_ms(1));  // timed: no
            tw_os_event_post(&ev, 1);
            // The bit is already set, yet the hook still counts this wait: what matters is that it
            // has no timeout, not that it blocks.
            tw_os_event_wait(&ev, 1, true, TW_OS_FOREVER);  // yes (and returns at once)
            return (int)g_idle_calls;
        },
        nullptr);
    // Removes the hook so that waits in later tests do not reach the counter.
    tw_host::set_main_idle_hook(nullptr);
    EXPECT_EQ(rc, 1);
}

}  // namespace
