// Byte-order and ring helpers, H.264 and AAC helpers, the memory and null
// streams. Parameter sets come from an x264-made stream and ADTS headers are
// checked by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/system/mw_system.h"
#include "src/drivers/dma.h"

namespace {

// Checks the small helpers that container writers build on, mostly by writing through a memory
// stream, seeking back and comparing bytes. Tests that need streams call start_streams inside the
// rig's run, then open a MemOpen, which closes itself at the end of its scope. Parameter tables
// cover byte orders, ring arithmetic, AAC rates, seeks and copies; the ring tests place data so
// that it crosses the end. Where a format has an outside reader or writer, shell commands run
// x264, ffmpeg or ffprobe on files under a per-process name. The copy tests at the end go through
// the system command entry instead.
std::string run_cmd(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The shell's command -v exits with 0 when it finds the name; its output is thrown away.
bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error, so callers must check the size
// or the contents.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The process id keeps test processes running side by side from overwriting each other's files.
// Within one process the name must differ, which is why the AAC cases put their rate into it.
std::string tmp_path(const std::string& name) {
  const char* d = std::getenv("TMPDIR");
  return std::string(d != nullptr ? d : "/tmp") + "/vireo_" + std::to_string(getpid()) + "_" + name;
}

// A memory stream registered and opened for the body.
struct MemOpen {
  const STREAM_DESC* s = str_mem_desc();
  STREAM_CONTEXT* h = nullptr;
  // Needs start_streams to have run in the same body. It uses EXPECT because the ASSERT macros
  // contain a return that a constructor does not allow.
  explicit MemOpen(const char16_t* mode = u"w") {
    h = stream_context_get();
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(s->open(h, u"mem", mode), 0);
  }
  ~MemOpen() {
    // Close comes first because it works on the instance held by the context, which must not have
    // been given back yet.
    s->close(h);
    stream_context_release(h);
  }
};

// The resets let each test register the streams afresh, although they are module-wide and can be
// initialised only once. Registering also initialises the stream: a later init on the memory
// stream returns -1.
void start_streams() {
  str_mem_reset();
  str_null_reset();
  // Starts at a value that fails the check below, so a registration that returns 0 without storing
  // an id is noticed.
  int id = -2;
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_mem_desc()), mw_arg_of(&id)), 0);
  ASSERT_GE(id, 0);
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_null_desc()), mw_arg_of(&id)), 0);
  ASSERT_GE(id, 0);
}

}  // namespace

// One helper pair and its expected bytes. read_back is separate from value because a put may drop
// bits: put_byte of 0x1a5 stores 0xa5, and 0xa5 comes back.
struct OrderCase {
  const char* name;
  int (*put)(const STREAM_DESC*, STREAM_CONTEXT*, uint32_t);
  uint32_t (*get)(const STREAM_DESC*, STREAM_CONTEXT*);
  uint32_t value;
  std::vector<uint8_t> bytes;
  uint32_t read_back;
};

class ByteOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ByteOrder, WritesTheBytesAndReadsTheValueBack) {
  const OrderCase c = GetParam();
  mwrig::run([&] {
    start_streams();
    MemOpen m;
    // A put returns the number of bytes it wrote, which is checked against the length of the
    // table's byte list.
    EXPECT_EQ(c.put(m.s, m.h, c.value), static_cast<int>(c.bytes.size()));
    ASSERT_EQ(m.s->length(m.h), c.bytes.size());
    std::vector<uint8_t> got(c.bytes.size());
    ASSERT_EQ(m.s->seek(m.h, 0, 0), 0);
    ASSERT_EQ(m.s->read(m.h, static_cast<uint32_t>(got.size()), got.data()), static_cast<int>(got.size()));
    EXPECT_EQ(got, c.bytes);
    ASSERT_EQ(m.s->seek(m.h, 0, 0), 0);
    EXPECT_EQ(c.get(m.s, m.h), c.read_back);
    // A read at the end gives 0 for the bytes it could not read.
    EXPECT_EQ(c.get(m.s, m.h), 0u);
  });
}

// The 64-bit helpers take and return 32 bits: the upper four bytes are written as zeros, last in
// little-endian order and first in big-endian. The case names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteOrder,
    ::testing::Values(OrderCase{"byte", put_byte, get_byte, 0x1a5, {0xa5}, 0xa5},
                      OrderCase{"le16", put_le16, get_le16, 0x1234, {0x34, 0x12}, 0x1234},
                      OrderCase{"le32", put_le32, get_le32, 0x89abcdef, {0xef, 0xcd, 0xab, 0x89}, 0x89abcdef},
                      OrderCase{
                          "le64", put_le64, get_le64, 0xfedcba98, {0x98, 0xba, 0xdc, 0xfe, 0, 0, 0, 0}, 0xfedcba98},
                      OrderCase{"be16", put_be16, get_be16, 0xbeef, {0xbe, 0xef}, 0xbeef},
                      OrderCase{"be32", put_be32, get_be32, 0x01020304, {1, 2, 3, 4}, 0x01020304},
                      OrderCase{"be64", put_be64, get_be64, 0x80000001, {0, 0, 0, 0, 0x80, 0, 0, 1}, 0x80000001}),
    [](const auto& info) { return std::string(info.param.name); });

// Padding zeros that a full card does not take are a failure of the
// write, not the count asked for: a refused write, a short one on the
// first piece and a short one on the third.
TEST(ByteOrder, ZerosTheSinkDoesNotTakeAreAFailure) {
  struct Case {
    const char* name;
    int (*write)(STREAM_CONTEXT*, uint32_t, const void*);
  };
  // Static because the lambdas are assigned to a plain function pointer and so cannot capture; a
  // static local is reachable without capture. It is reset for each case.
  static int calls = 0;
  const Case cases[] = {
      {"refused", [](STREAM_CONTEXT*, uint32_t, const void*) { return -1; }},
      {"short_first", [](STREAM_CONTEXT*, uint32_t size, const void*) { return int(size) - 1; }},
      {"short_third", [](STREAM_CONTEXT*, uint32_t size, const void*) { return ++calls == 3 ? 0 : int(size); }},
  };
  for (const Case& c : cases) {
    calls = 0;
    // All the other function pointers stay null, so put_zeros can get by only with write. The
    // handle may be null too, as these sinks ignore it.
    STREAM_DESC d{};
    d.write = c.write;
    // For short_third to fail as expected, 1300 zeros must take at least three write calls; a
    // larger chunk size in put_zeros would need a larger count here.
    EXPECT_LT(put_zeros(&d, nullptr, 1300), 0) << c.name;
  }
}

TEST(ByteOrder, Be64DropsTheHighWordAndZerosAreChunked) {
  mwrig::run([] {
    start_streams();
    MemOpen m;
    const uint8_t wide[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ASSERT_EQ(m.s->write(m.h, 8, wide), 8);
    m.s->seek(m.h, 0, 0);
    // Only the low 32 bits survive: read big-endian these are the last four bytes, 55 66 77 88,
    // and read little-endian the first four, giving 0x44332211.
    EXPECT_EQ(get_be64(m.s, m.h), 0x55667788u);
    m.s->seek(m.h, 0, 0);
    EXPECT_EQ(get_le64(m.s, m.h), 0x44332211u);
    m.s->seek(m.h, 0, 0);
    EXPECT_EQ(put_zeros(m.s, m.h, 1300), 1300);
    EXPECT_EQ(m.s->length(m.h), 1300u);
    // Filled with 0xff beforehand, so a byte the read failed to deliver cannot pass for a zero.
    std::vector<uint8_t> back(1300, 0xff);
    m.s->seek(m.h, 0, 0);
    m.s->read(m.h, 1300, back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(1300, 0));
    EXPECT_EQ(bswap32(0x12345678u), 0x78563412u);
  });
}

// add and sub are the offsets expected after moving ptr forward or back by n.
struct RingCase {
  const char* name;
  uint32_t n, ptr;  // ptr as an offset in a ring of 100 bytes
  uint32_t add, sub;
};

class Ring : public ::testing::TestWithParam<RingCase> {};

TEST_P(Ring, PointerArithmeticWraps) {
  const RingCase c = GetParam();
  static uint8_t ring[100];
  // end is one past the last byte, the convention used for each ring in these tests.
  const auto start = reinterpret_cast<uintptr_t>(ring), end = start + sizeof ring;
  EXPECT_EQ(fmt_ring_ptr_add(c.n, start + c.ptr, start, end) - start, c.add);
  EXPECT_EQ(fmt_ring_ptr_sub(c.n, start + c.ptr, start, end) - start, c.sub);
}

// Landing on the end counts as wrapping: 70 + 30 = 100 becomes 0. Beyond it, 70 + 45 = 115 becomes
// 15, and below the start, 10 - 30 = -20 becomes 80.
INSTANTIATE_TEST_SUITE_P(Table, Ring,
                         ::testing::Values(RingCase{"inside", 10, 20, 30, 10},
                                           RingCase{"exactly_to_end", 30, 70, 0, 40},
                                           RingCase{"past_end", 45, 70, 15, 25},
                                           RingCase{"below_start", 30, 10, 40, 80}, RingCase{"zero", 0, 99, 99, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ring, WriteAndStreamCopiesSplitAtTheEnd) {
  mwrig::run([] {
    start_streams();
    static uint8_t ring[64];
    const auto start = reinterpret_cast<uintptr_t>(ring), end = start + sizeof ring;
    uint8_t src[40];
    for (int i = 0; i < 40; ++i) src[i] = static_cast<uint8_t>(i + 1);
    std::memset(ring, 0, sizeof ring);
    // 14 bytes fit at offsets 50 to 63 and the other 26 go to 0 to 25. The result is the next
    // write position, here offset 26.
    uintptr_t p = fmt_ring_write(src, 40, start + 50, start, end);
    EXPECT_EQ(p, start + 26);
    EXPECT_EQ(ring[50], 1);
    EXPECT_EQ(ring[63], 14);
    EXPECT_EQ(ring[0], 15);
    EXPECT_EQ(ring[25], 40);
    // Ring to stream and back: the bytes come out in order.
    MemOpen m;
    // Reports 0 for success, whereas fmt_read_stream below returns the advanced ring pointer and
    // uses 0 for failure.
    EXPECT_EQ(fmt_write_stream(m.s, m.h, 40, start + 50, start, end), 0);
    std::vector<uint8_t> out(40);
    m.s->seek(m.h, 0, 0);
    m.s->read(m.h, 40, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(src, src + 40));
    std::memset(ring, 0, sizeof ring);
    m.s->seek(m.h, 0, 0);
    // The split differs from the write's: 4 bytes go to 60 to 63 and 36 to the front, so the
    // pointer ends at 36.
    EXPECT_EQ(fmt_read_stream(m.s, m.h, 40, start + 60, start, end), start + 36);
    EXPECT_EQ(ring[60], 1);
    EXPECT_EQ(ring[35], 40);
    // A size of 0 is no error: the pointer comes back unchanged and stays distinct from the
    // failure value 0.
    EXPECT_EQ(fmt_read_stream(m.s, m.h, 0, start + 5, start, end), start + 5);
    mwtest::log_take();
    // A short read (only 0 bytes left) gives 0 with its message.
    EXPECT_EQ(fmt_read_stream(m.s, m.h, 8, start, start, end), 0u);
    EXPECT_NE(mwtest::log_take().find("fmt_read_stream(): Detect reading error, size 8, r 0"), std::string::npos);
    // A pointer equal to end is already outside the ring, so the call logs a message; the test
    // checks the message, not the result.
    fmt_ring_ptr_add(1, end, start, end);
    EXPECT_NE(mwtest::log_take().find("FMT: ptr"), std::string::npos);
    // A damaged descriptor's piece, longer than the ring or outside it, is
    // refused before anything is read from memory beyond the ring.
    MemOpen w;
    // In turn: one byte more than the ring's 64, a huge size from a valid address, an address at
    // the end, and one before the start. The sizes of the last two would fit, so the address must
    // be checked as well.
    for (const auto& [n, at] :
         {std::pair<uint32_t, uintptr_t>{65, start}, {0xc16c7b5fu, start + 8}, {4, end}, {4, start - 4}}) {
      EXPECT_EQ(fmt_write_stream(w.s, w.h, n, at, start, end), -1) << n;
      EXPECT_NE(mwtest::log_take().find("does not lie in its ring"), std::string::npos) << n;
    }
    // With nothing to copy, even an address at the end is accepted.
    EXPECT_EQ(fmt_write_stream(w.s, w.h, 0, end, start, end), 0);
  });
}

TEST(H264, ParameterSetsOfAnX264Stream) {
  mwrig::run([&] {
    ASSERT_TRUE(have_tool("x264")) << "x264 is needed (apt-get install x264)";
    ASSERT_TRUE(have_tool("ffprobe")) << "ffprobe is needed (apt-get install ffmpeg)";
    const std::string yuv = tmp_path("in.yuv"), es = tmp_path("out.264");
    {
      // Four 4:2:0 frames: 176 * 144 * 3 / 2 is 38,016 bytes each.
      std::vector<uint8_t> frames(176 * 144 * 3 / 2 * 4);
      for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i * 7 + i / 176);
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before x264 opens it.
      std::ofstream(yuv, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), frames.size());
    }
    ASSERT_EQ(
        std::system(("x264 --quiet --profile high --input-res 176x144 --frames 4 -o " + es + " " + yuv + " 2>/dev/null")
                        .c_str()),
        0);
    const std::vector<uint8_t> au = slurp(es);
    ASSERT_GT(au.size(), 100u);
    const std::string profile = run_cmd(
        "ffprobe -v error -select_streams v:0 -show_entries stream=profile -of "
        "default=nw=1:nk=1 " +
        es);
    // The NALs as the file has them: SPS, PPS, then the rest.
    // x264 opens SEI and slices with three-byte start codes.
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i + 3 <= au.size(); ++i)
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
        // A zero just before 00 00 01 belongs to a four-byte start code, so the previous NAL ends
        // one byte earlier. The first start code has no predecessor, which keeps au[i - 1] from
        // being read at i = 0. The last NAL gets no entry in ends.
        if (!starts.empty()) ends.push_back(au[i - 1] == 0 ? i - 1 : i);
        starts.push_back(i + 3);
      }
    ASSERT_GE(starts.size(), 3u);
    // The low five bits of a NAL's first byte are its type: 7 is an SPS, 8 a PPS.
    ASSERT_EQ(au[starts[0]] & 0x1f, 7);
    ASSERT_EQ(au[starts[1]] & 0x1f, 8);
    const size_t sps_len = ends[0] - starts[0], pps_len = ends[1] - starts[1];

    int sps_size = 0, pps_size = 0;
    int16_t sps_pad = -1, pps_pad = -1;
    uint8_t sps[256], pps[256];
    std::memset(sps, 0xee, sizeof sps);
    std::memset(pps, 0xee, sizeof pps);
    const int total = fmt_extract_sps_pps(&sps_size, &pps_size, sps, pps, au.data(), static_cast<uint32_t>(au.size()),
                                          &sps_pad, &pps_pad);
    // The sum counts each set with a four-byte start code and leaves out the padding.
    EXPECT_EQ(total, static_cast<int>(sps_len + pps_len + 8));
    EXPECT_EQ(sps_size % 4, 0);
    EXPECT_EQ(pps_size % 4, 0);
    // The reported size includes the zero padding up to a multiple of four; taking the pad count
    // off gives the true length.
    EXPECT_EQ(static_cast<size_t>(sps_size - sps_pad), sps_len);
    EXPECT_EQ(static_cast<size_t>(pps_size - pps_pad), pps_len);
    EXPECT_EQ(0, std::memcmp(sps, &au[starts[0]], sps_len));
    EXPECT_EQ(0, std::memcmp(pps, &au[starts[1]], pps_len));
    for (int i = static_cast<int>(sps_len); i < sps_size; ++i) EXPECT_EQ(sps[i], 0);
    // profile_idc of the SPS agrees with ffprobe's reading of the stream.
    EXPECT_EQ(sps[1], 100);
    EXPECT_NE(profile.find("High"), std::string::npos) << profile;
    // Already taken: nothing copied, the same sum.
    sps[0] = 0;
    // The sizes still hold the first call's results, and that makes this call leave the buffers
    // alone: sps[0] was cleared and must stay so. The calls further down pass zero sizes to ask
    // afresh.
    EXPECT_EQ(fmt_extract_sps_pps(&sps_size, &pps_size, sps, pps, au.data(), static_cast<uint32_t>(au.size()), &sps_pad,
                                  &pps_pad),
              total);
    EXPECT_EQ(sps[0], 0);
    // An access unit that does not open with an SPS.
    int z = 0;
    // Starts at the PPS's start code. The result 0 means no SPS in front, as opposed to -1 for a
    // set that is too long.
    EXPECT_EQ(fmt_extract_sps_pps(&z, &z, sps, pps, &au[starts[1] - 4], 64, &sps_pad, &pps_pad), 0);
    // A parameter set longer than the buffers is refused, nothing copied.
    std::vector<uint8_t> longer = {0, 0, 0, 1, 0x67};
    // The SPS runs for 596 bytes to the end of the data with no further start code, and must still
    // be measured and refused.
    longer.resize(600, 0x42);
    sps[0] = 0;
    EXPECT_EQ(fmt_extract_sps_pps(&z, &z, sps, pps, longer.data(), 600, &sps_pad, &pps_pad), -1);
    EXPECT_EQ(sps[0], 0);
    // x264's SEI (user data) is the third NAL: its size up to the next start code.
    if ((au[starts[2]] & 0x1f) == 6) {
      std::vector<uint8_t> ring(au.begin(), au.end());
      const auto s = reinterpret_cast<uintptr_t>(ring.data());
      // The address handed over lies four bytes before the NAL's header byte; with a three-byte
      // start code that is one byte before the code itself. The size counts from the header byte
      // up to the next start code.
      EXPECT_EQ(fmt_sei_nal_size(s + starts[2] - 4, s, s + ring.size()), ends[2] - starts[2]);
    }
    // This address holds the SPS, so a NAL of another type gives size 0.
    EXPECT_EQ(fmt_sei_nal_size(reinterpret_cast<uintptr_t>(au.data()), reinterpret_cast<uintptr_t>(au.data()),
                               reinterpret_cast<uintptr_t>(au.data()) + au.size()),
              0u);
    std::remove(yuv.c_str());
    std::remove(es.c_str());
  });
}

// Parameter sets up to the buffers' 256 bytes with their padding are
// taken; one byte more in either is refused with nothing copied (the
// muxer then stops instead of writing them into the slice's NAL).
TEST(H264, ParameterSetsAtTheBufferBound) {
  struct Case {
    const char* name;
    uint32_t sps_len, pps_len;
    bool taken;
  };
  // 253 is the longest set taken: padded to a multiple of four it fills 256 bytes. 254 is refused
  // for either set.
  const Case cases[] = {
      {"small", 20, 5, true},      {"sps_fills", 253, 4, true},  {"pps_fills", 12, 253, true},
      {"sps_over", 254, 4, false}, {"pps_over", 12, 254, false}, {"both_over", 300, 300, false},
  };
  mwrig::run([&] {
    for (const Case& c : cases) {
      std::vector<uint8_t> au = {0, 0, 0, 1, 0x67};
      au.resize(4 + c.sps_len, 0x42);
      for (uint8_t b : {0, 0, 0, 1, 0x68}) au.push_back(b);
      // The header byte 0x68 is already in place, hence the minus one. The slice appended next
      // gives the PPS a start code to end at.
      au.resize(au.size() + c.pps_len - 1, 0x43);
      for (uint8_t b : {0, 0, 0, 1, 0x65, 0x88, 0x84}) au.push_back(b);
      int sps_size = 0, pps_size = 0;
      int16_t sps_pad = -1, pps_pad = -1;
      // Eight spare bytes behind each buffer keep their 0xee fill, so an overrun shows up without
      // damaging the stack.
      uint8_t sps[FMT_PARAM_SET_MAX + 8], pps[FMT_PARAM_SET_MAX + 8];
      std::memset(sps, 0xee, sizeof sps);
      std::memset(pps, 0xee, sizeof pps);
      const int r =
          fmt_extract_sps_pps(&sps_size, &pps_size, sps, pps, au.data(), uint32_t(au.size()), &sps_pad, &pps_pad);
      if (c.taken) {
        EXPECT_EQ(r, int(c.sps_len + c.pps_len + 8)) << c.name;
        EXPECT_EQ(sps_size - sps_pad, int(c.sps_len)) << c.name;
        EXPECT_EQ(pps_size - pps_pad, int(c.pps_len)) << c.name;
        EXPECT_LE(sps_size, int(FMT_PARAM_SET_MAX)) << c.name;
        EXPECT_LE(pps_size, int(FMT_PARAM_SET_MAX)) << c.name;
        EXPECT_EQ(sps[0], 0x67) << c.name;
        EXPECT_EQ(pps[0], 0x68) << c.name;
      } else {
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(sps_size, 0) << c.name;
        // Both buffers must be untouched even if only the PPS is too long, so both lengths have to
        // be checked before the first copy.
        EXPECT_EQ(sps[0], 0xee) << c.name;
        EXPECT_EQ(pps[0], 0xee) << c.name;
      }
      EXPECT_EQ(sps[FMT_PARAM_SET_MAX], 0xee) << c.name << ": nothing past the buffer";
      EXPECT_EQ(pps[FMT_PARAM_SET_MAX], 0xee) << c.name << ": nothing past the buffer";
    }
  });
}

TEST(H264, SeiSizeWrapsAroundTheRing) {
  mwrig::run([&] {
    static uint8_t ring[16];
    const uint8_t nal[] = {0, 0, 0, 1, 0x06, 5, 1, 0x80, 0, 0, 0, 1, 0x65};
    std::memset(ring, 0xaa, sizeof ring);
    // Six bytes land at 10 to 15 and seven at 0 to 6, so the NAL itself is split: 06 05 before the
    // end, 01 80 after it. The next start code at offset 2 stops the count at 4.
    for (size_t i = 0; i < sizeof nal; ++i) ring[(10 + i) % 16] = nal[i];
    const auto s = reinterpret_cast<uintptr_t>(ring);
    EXPECT_EQ(fmt_sei_nal_size(s + 10, s, s + 16), 4u);
  });
}

TEST(H264, ControlAndEndOfSequenceNals) {
  mwrig::run([&] {
    static uint8_t ring[32];
    const auto s = reinterpret_cast<uintptr_t>(ring), e = s + sizeof ring;
    std::memset(ring, 0xcc, sizeof ring);
    // The NAL is 22 bytes: 12 fit from offset 20 to the end and 10 wrap, so the next position is
    // offset 10.
    EXPECT_EQ(fmt_put_ctrl_nal(s + 20, s, e, 1, 0, 0xa, 0x5b, 0, 3003, 90000), s + 10);
    uint8_t nal[22];
    for (int i = 0; i < 22; ++i) nal[i] = ring[(20 + i) % 32];
    const uint8_t head[] = {0, 0, 0, 1, 0x7a, 1, 1};
    EXPECT_EQ(0, std::memcmp(nal, head, sizeof head));
    // The argument 0x5b fills byte 20, and 0xa ends up in the upper half of byte 21.
    EXPECT_EQ(nal[20], 0x5b);
    EXPECT_EQ(nal[21], 0xa0);
    // Bits: A B, tpf hi, 1, tpf lo, 1, scale hi, 1, scale lo, 1, X hi, 1, X lo, 1.
    auto bit = [&](int i) { return (nal[7 + i / 8] >> (7 - i % 8)) & 1; };
    auto field = [&](int from, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 1 | static_cast<uint32_t>(bit(from + i));
      return v;
    };
    EXPECT_EQ(bit(0), 1);
    EXPECT_EQ(bit(1), 0);
    // Each 32-bit value is cut into two 16-bit halves with a 1 bit after each: bits 2 to 17, a one
    // at 18, bits 19 to 34, a one at 35.
    EXPECT_EQ(field(2, 16) << 16 | field(19, 16), 3003u);
    EXPECT_EQ(field(36, 16) << 16 | field(53, 16), 90000u);
    EXPECT_EQ(field(70, 16) << 15 | field(87, 15), 0u);
    // These fixed ones limit a run of zeros in this part to 16 bits, while a start code needs 23,
    // so zero-valued fields cannot imitate one.
    for (int m : {18, 35, 52, 69, 86, 102}) EXPECT_EQ(bit(m), 1) << m;
    // X rounds to whole frames: 3003 ticks per frame at 90 kHz, pts 10 frames
    // minus a little rounds to 10 frames.
    fmt_put_ctrl_nal(s, s, e, 0, 0, 0, 0, 30030 - 100, 3003, 90000);
    std::memcpy(nal, ring, 22);
    EXPECT_EQ(field(70, 16) << 15 | field(87, 15), 30030u);
    // Five bytes from offset 30: two before the end and three after it, so the next position is 3.
    EXPECT_EQ(fmt_put_eos_nal(s + 30, s, e), s + 3);
    const uint8_t eos[] = {ring[30], ring[31], ring[0], ring[1], ring[2]};
    const uint8_t want[] = {0, 0, 0, 1, 0x0a};
    EXPECT_EQ(0, std::memcmp(eos, want, 5));
  });
}

// index is the MPEG-4 sampling frequency index and asc the two-byte AudioSpecificConfig for the
// rate and channel count.
struct AacCase {
  uint32_t rate, channels, index, asc;
};

class Aac : public ::testing::TestWithParam<AacCase> {};

TEST_P(Aac, ConfigWordsAndAnAdtsStreamFfprobeReads) {
  const AacCase c = GetParam();
  EXPECT_EQ(fmt_aac_freq_index(c.rate), c.index);
  // Five bits of object type 2 (LC), four of rate index, four of channels, three zeros: 48000 Hz
  // stereo is 00010 0011 0010 000, or 0x1190.
  EXPECT_EQ(fmt_aac_audio_specific_config(c.rate, c.channels), c.asc);
  const uint32_t w = fmt_adts_header_word(c.rate);
  // The rate index sits above two low bits that stay zero: index 3 gives 0xF94C.
  EXPECT_EQ(w, 0xF940u | c.index << 2);
  ASSERT_TRUE(have_tool("ffmpeg") && have_tool("ffprobe")) << "ffmpeg and ffprobe are needed (apt-get install ffmpeg)";
  // ffmpeg's AAC frames, their headers' bytes 1 and 2 replaced by ours.
  const std::string src = tmp_path("src" + std::to_string(c.rate) + ".aac"),
                    ours = tmp_path("ours" + std::to_string(c.rate) + ".aac");
  // The audio is mono in every case; the table's channel count matters only for the config word
  // above.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                         ":duration=0.5 -ac 1 -c:a aac -f adts " + src)
                            .c_str()),
            0);
  std::vector<uint8_t> a = slurp(src);
  size_t frames = 0;
  for (size_t i = 0; i + 7 <= a.size(); ++frames) {
    ASSERT_EQ(a[i], 0xff);
    // The 13-bit frame length spans three header bytes and includes the header. Requiring at least
    // 7 also guarantees that the loop moves on.
    const size_t len = (a[i + 3] & 3u) << 11 | a[i + 4] << 3 | a[i + 5] >> 5;
    ASSERT_GE(len, 7u);
    a[i + 1] = static_cast<uint8_t>(w >> 8);
    // Byte 0 is left as it is. Bit 0 of byte 2 is the top bit of the channel field and is kept
    // from ffmpeg's header.
    a[i + 2] = static_cast<uint8_t>((w & 0xfe) | (a[i + 2] & 1));  // channel bit 2 stays ours (0)
    i += len;
  }
  // Half a second at 8000 Hz is 4000 samples, nearly four frames of 1024, so three is a bound that
  // the lowest rate also meets.
  EXPECT_GE(frames, 3u);
  std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char*>(a.data()), a.size());
  const std::string info = run_cmd(
      "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate -of "
      "default=nw=1 " +
      ours);
  EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
  EXPECT_NE(info.find("profile=LC"), std::string::npos) << info;
  EXPECT_NE(info.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << info;
  std::remove(src.c_str());
  std::remove(ours.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, Aac,
                         ::testing::Values(AacCase{48000, 2, 3, 0x1190}, AacCase{44100, 2, 4, 0x1210},
                                           AacCase{32000, 1, 5, 0x1288}, AacCase{16000, 1, 8, 0x1408},
                                           AacCase{8000, 2, 11, 0x1590}),
                         [](const auto& info) { return std::to_string(info.param.rate) + "Hz"; });

TEST(Aac, RatesOutsideTheTable) {
  // 0xff stands for "no index", even for 96000, which MPEG-4 itself does list. It does not fit the
  // four-bit field, so it must not be shifted into a header.
  EXPECT_EQ(fmt_aac_freq_index(96000), 0xffu);
  EXPECT_EQ(fmt_aac_freq_index(0), 0xffu);
  EXPECT_EQ(fmt_adts_header_word(44100), 0xF950u);
}

TEST(Extension, FoundAfterTheLastDot) {
  mwrig::run([] {
    // The directory contains a dot as well, so a search from the front would return the wrong
    // part.
    const char16_t* url = u"C:\\DCIM\\A.B\\MOV0001.MP4";
    const char16_t* e = fmt_get_extension(url);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e), u"MP4");
    mwtest::log_take();
    EXPECT_EQ(fmt_get_extension(u"NODOT"), nullptr);
    EXPECT_NE(mwtest::log_take().find("fmt_get_extension(): Cannot found entension"), std::string::npos);
    EXPECT_EQ(fmt_get_extension(u""), nullptr);
    EXPECT_NE(mwtest::log_take().find("fmt_get_extension(): url length is zero"), std::string::npos);
  });
}

struct SeekCase {
  const char* name;
  int64_t offset;
  int origin;
  uint32_t from;  // position before the seek
  uint32_t want;
};

class MemSeek : public ::testing::TestWithParam<SeekCase> {};

// 1000 bytes written; the seek is made from position `from`.
TEST_P(MemSeek, FromEachOriginAndPastTheEnds) {
  const SeekCase c = GetParam();
  mwrig::run([&] {
    start_streams();
    MemOpen m;
    std::vector<uint8_t> data(1000);
    // Neighbouring bytes differ by 13, so reading one position off gives a wrong value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(m.s->write(m.h, 1000, data.data()), 1000);
    ASSERT_EQ(m.s->seek(m.h, c.from, 0), static_cast<int>(c.from));
    // Seek on the memory stream returns the new position, unlike the file stream, whose seek
    // returns 0.
    EXPECT_EQ(m.s->seek(m.h, c.offset, c.origin), static_cast<int>(c.want));
    EXPECT_EQ(m.s->position(m.h), c.want);
    EXPECT_EQ(m.s->eos(m.h), c.want == 1000 ? 1 : 0);
    uint8_t b = 0;
    if (c.want < 1000) {
      EXPECT_EQ(m.s->read(m.h, 1, &b), 1);
      EXPECT_EQ(b, data[c.want]);
    } else {
      EXPECT_EQ(m.s->read(m.h, 1, &b), 0);
    }
  });
}

// Targets outside the data are clamped, not refused: 500 - 600 becomes 0 and 500 + 600 becomes
// 1000. An unknown origin goes to the start and ignores the offset 40.
INSTANTIATE_TEST_SUITE_P(
    Table, MemSeek,
    ::testing::Values(SeekCase{"start", 123, 0, 500, 123}, SeekCase{"start_negative", -5, 0, 500, 0},
                      SeekCase{"start_past_end", 5000, 0, 0, 1000}, SeekCase{"current_forward", 100, 1, 500, 600},
                      SeekCase{"current_back", -200, 1, 500, 300}, SeekCase{"current_below_start", -600, 1, 500, 0},
                      SeekCase{"current_past_end", 600, 1, 500, 1000}, SeekCase{"end", 0, 2, 10, 1000},
                      SeekCase{"end_back", -5, 2, 10, 995}, SeekCase{"end_past_end", 7, 2, 10, 1000},
                      SeekCase{"end_before_start", -2000, 2, 10, 0}, SeekCase{"unknown_origin", 40, 7, 500, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemStream, CapacityModesInstancesAndCache) {
  mwrig::run([] {
    start_streams();
    const STREAM_DESC* s = str_mem_desc();
    mw_arg v = 0;
    ASSERT_EQ(s->get(nullptr, MW_STREAM_BUF_SIZE, &v), 0);
    EXPECT_EQ(v, STR_MEM_DEFAULT_SIZE);
    // Set with a null handle, for the module as a whole, and before the opens below, whose buffers
    // take this size.
    ASSERT_EQ(s->set(nullptr, MW_STREAM_BUF_SIZE, 4096), 0);
    {
      MemOpen w;
      EXPECT_EQ(s->length(w.h), 0u);
      EXPECT_EQ(s->eos(w.h), 1);
      std::vector<uint8_t> big(5000, 0x5a);
      // A full buffer shortens the write to what fits; the next write returns 0, not -1.
      EXPECT_EQ(s->write(w.h, 5000, big.data()), 4096);
      EXPECT_EQ(s->write(w.h, 1, big.data()), 0);
      EXPECT_EQ(s->length(w.h), 4096u);
      EXPECT_EQ(s->func(MW_STREAM_GET_UNSAVED, mw_arg_of(w.h->inst), 0), 0);
      mw_arg buf = 0;
      ASSERT_EQ(s->get(w.h, MW_STREAM_GET_BUF, &buf), 0);
      EXPECT_EQ(buf % 32, 0u);
    }
    {
      MemOpen r(u"r");
      EXPECT_EQ(s->length(r.h), 4096u);  // the whole buffer reads as data
      EXPECT_EQ(s->eos(r.h), 0);
      EXPECT_EQ(s->func(MW_STREAM_GET_UNSAVED, mw_arg_of(r.h->inst), 0), 0);
    }
    // Four instances; the fifth open fails and leaves the others alone.
    std::vector<STREAM_CONTEXT*> hs;
    for (int i = 0; i < 4; ++i) {
      hs.push_back(stream_context_get());
      ASSERT_EQ(s->open(hs.back(), u"m", u"w"), 0);
      // Each instance stores its own number, so the reads below would reveal two instances sharing
      // a buffer.
      s->write(hs.back(), 1, &i);
    }
    STREAM_CONTEXT* extra = stream_context_get();
    mwtest::log_take();
    EXPECT_EQ(s->open(extra, u"m", u"w"), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA MEM IO stream has too many instances"), std::string::npos);
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0xff;
      s->seek(hs[i], 0, 0);
      EXPECT_EQ(s->read(hs[i], 1, &b), 1);
      EXPECT_EQ(b, i);
      EXPECT_EQ(s->close(hs[i]), 0);
      EXPECT_EQ(hs[i]->inst, nullptr);
      stream_context_release(hs[i]);
    }
    // Closed handles and NULL handles are refused with their messages.
    EXPECT_EQ(s->read(extra, 1, &v), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA MEM IO stream peivate_context of stream has NULL in read"),
              std::string::npos);
    EXPECT_EQ(s->seek(nullptr, 0, 0), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA MEM IO stream context of stream has NULL in seek"), std::string::npos);
    EXPECT_EQ(s->length(nullptr), ~0ull);
    stream_context_release(extra);
    // The instance count is fixed once registered.
    EXPECT_EQ(s->set(nullptr, MW_STREAM_INSTANCE_NUM, 6), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA MEM IO stream set MW_STREAM_INSTANCE_NUM must before register"),
              std::string::npos);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_RELEASE_MEM, 0, 0), 0);
    EXPECT_EQ(s->func(0xb2001777, 0, 0), -1);
    EXPECT_EQ(s->init(), -1);  // once only
  });
}

TEST(MemStream, BuffersGoBackToThePool) {
  mwrig::run([] {
    start_streams();
    const uint32_t before = mw_mpl_chk(1);
    // Twenty rounds are more than the four instances available, so an instance that is not given
    // back makes an open fail, and a lost buffer shows in the pool figure.
    for (int i = 0; i < 20; ++i) {
      MemOpen m;
      uint8_t x = 1;
      m.s->write(m.h, 1, &x);
    }
    EXPECT_EQ(mw_mpl_chk(1), before);
  });
}

TEST(NullStream, SwallowsEverything) {
  mwrig::run([] {
    start_streams();
    const STREAM_DESC* s = str_null_desc();
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_EQ(s->open(h, u"null", u"w"), 0);
    std::vector<uint8_t> buf(1000, 0x77);
    EXPECT_EQ(s->write(h, 1000, buf.data()), 1000);
    // The full count is reported although nothing is stored, so a caller cannot tell from the
    // result that its buffer was not filled.
    EXPECT_EQ(s->read(h, 1000, buf.data()), 1000);
    EXPECT_EQ(buf, std::vector<uint8_t>(1000, 0x77));  // not touched
    EXPECT_EQ(put_be32(s, h, 1), 4);
    EXPECT_EQ(s->eos(h), 1);
    EXPECT_EQ(s->seek(h, 99, 0), 0);
    EXPECT_EQ(s->position(h), 0u);
    EXPECT_EQ(s->length(h), 0u);
    EXPECT_EQ(s->status(h), 0);
    mwtest::log_take();
    EXPECT_EQ(s->set(nullptr, 0xb2002000, 1), 0);
    EXPECT_NE(mwtest::log_take().find("/dev/null has nothing to set"), std::string::npos);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_GET_UNSAVED, 0, 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_RELEASE_MEM, 0, 0), -1);
    // Two instances at most.
    STREAM_CONTEXT* h2 = stream_context_get();
    STREAM_CONTEXT* h3 = stream_context_get();
    EXPECT_EQ(s->open(h2, u"null", u"w"), 0);
    EXPECT_EQ(s->open(h3, u"null", u"w"), -1);
    EXPECT_EQ(s->close(h), 0);
    // h3 gets in only after h is closed, so the close must free the instance. Closing h again then
    // fails.
    EXPECT_EQ(s->open(h3, u"null", u"w"), 0);
    EXPECT_EQ(s->close(h), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA null IO stream peivate_context of stream has NULL in close"),
              std::string::npos);
    s->close(h2);
    s->close(h3);
  });
}

// ---- Copy services ----------------------------------------------------------------------

struct CopyCase {
  const char* name;
  uint32_t code;
  // dst_off shifts the target off its alignment; threshold, width and height stay 0 for the codes
  // that are tested without them.
  uint32_t len, dst_off, threshold, width, height;
};

class CopyService : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyService, CopiesExactlyTheBytesAsked) {
  const CopyCase c = GetParam();
  mwrig::run_with_board_io([&] {
    ASSERT_EQ(gdma_init(), 0);
    void *src_raw = nullptr, *dst_raw = nullptr, *src = nullptr, *dst = nullptr;
    // The 64 extra bytes leave room for the source offset of 3 and a guard zone behind the target.
    const uint32_t room = c.len + 64;
    ASSERT_EQ(mw_mpl_get(1, &src, &src_raw, room), 0);
    ASSERT_EQ(mw_mpl_get(1, &dst, &dst_raw, room), 0);
    auto* s = static_cast<uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // i * 7 alone repeats every 256 bytes. The i >> 9 term changes every 512, so a block copied
    // from a wrong multiple of 512 is caught.
    for (uint32_t i = 0; i < room; ++i) s[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::memset(d, 0xee, room);
    MW_COPY_REQ req{s + 3, d + c.dst_off, c.len, c.threshold, c.width, c.height};
    EXPECT_EQ(QMV_system_cmd(c.code, mw_arg_of(&req), 0), 0);
    EXPECT_EQ(0, std::memcmp(d + c.dst_off, s + 3, c.len));
    for (uint32_t i = 0; i < c.dst_off; ++i) EXPECT_EQ(d[i], 0xee) << "before " << i;
    for (uint32_t i = c.dst_off + c.len; i < room; ++i) ASSERT_EQ(d[i], 0xee) << "after " << i;
    // The pool takes back the raw pointer from mw_mpl_get, not the one used for the data.
    mw_mpl_rel(1, src_raw);
    mw_mpl_rel(1, dst_raw);
  });
}

// Lengths are chosen to leave a remainder: 100,003 is seven times 130 * 99 = 12,870 plus 9,913,
// and 64 * 1024 + 7 is sixteen 64 x 64 blocks plus 7 bytes. With length 0 the whole target must
// keep its fill.
INSTANTIATE_TEST_SUITE_P(Table, CopyService,
                         ::testing::Values(CopyCase{"one_byte_to_unaligned", 0xb0001094, 1, 2, 0, 0, 0},
                                           CopyCase{"zero_length", 0xb0001094, 0, 0, 0, 0, 0},
                                           CopyCase{"rows_and_words", 0xb0001094, 3 * 8192 + 1001, 1, 0, 0, 0},
                                           CopyCase{"below_threshold", 0xb0001095, 5000, 3, 6000, 0, 0},
                                           CopyCase{"above_threshold", 0xb0001095, 70001, 0, 6000, 0, 0},
                                           CopyCase{"small_blocks", 0xb0001096, 100003, 2, 0, 130, 99},
                                           CopyCase{"blocks_above_threshold", 0xb0001097, 64 * 1024 + 7, 1, 100, 64,
                                                    64},
                                           CopyCase{"blocks_below_threshold", 0xb0001097, 99, 1, 100, 64, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyService, PitchedRows) {
  mwrig::run_with_board_io([] {
    ASSERT_EQ(gdma_init(), 0);
    void *sr = nullptr, *dr = nullptr, *src = nullptr, *dst = nullptr;
    ASSERT_EQ(mw_mpl_get(1, &src, &sr, 300 * 40), 0);
    ASSERT_EQ(mw_mpl_get(1, &dst, &dr, 500 * 40), 0);
    auto* s = static_cast<uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (int i = 0; i < 300 * 40; ++i) s[i] = static_cast<uint8_t>(i * 13);
    std::memset(d, 0, 500 * 40);
    // Rows of 250 bytes are taken every 300 bytes and laid down every 500, 40 times. Byte 250 of
    // each target row must stay 0, which fails if the source pitch is copied instead of the width.
    MW_COPY_2D_REQ req{s, 300, d, 500, 250, 40};
    EXPECT_EQ(QMV_system_cmd(0xb0001098, mw_arg_of(&req), 0), 0);
    for (int r = 0; r < 40; ++r) {
      EXPECT_EQ(0, std::memcmp(d + r * 500, s + r * 300, 250)) << r;
      EXPECT_EQ(d[r * 500 + 250], 0) << r;
    }
    // A null request is refused with -1.
    EXPECT_EQ(QMV_system_cmd(0xb0001094, 0, 0), -1);
    mw_mpl_rel(1, sr);
    mw_mpl_rel(1, dr);
  });
}
