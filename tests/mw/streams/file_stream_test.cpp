// The file stream on an image drive: a file written in pieces and read back
// through the stream, its length and end, the instance limit, write and
// seek failures; the volume checked with fsck.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// Runs the file stream against FAT images served by the rig as drive D and judges the result from
// both sides: through the stream's own calls and, in the first test, with outside tools reading
// the image afterwards. The helpers supply repeatable pseudo-random data, count log messages and
// check for the tools. In each test the image is made and attached before boot, and str_fio_reset
// comes before init, since a second init is refused. The log is counted after boot returns, so a
// message logged too often fails as surely as a missing one.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The return type has to be void, because the ASSERT macros leave the function they stand in with
// a bare return.
void need_tools() {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
}

TEST(FileStream, WritesReadsSeeksAndEndOfFile) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("fstream.img", 64, "32");
  ffrig::add_image('D', img, "32");
  // The size is no multiple of 512: 1953 sectors hold 999,936 bytes and 67 are left, so the file
  // ends inside a sector.
  const std::vector<uint8_t> data = pattern(1'000'003, 7);
  ffrig::boot([&] {
    str_fio_reset();
    const STREAM_DESC* s = str_fio_desc();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(s->open(h, "D:\\MOVIE.BIN", u"w"), 0);
    EXPECT_EQ(s->status(h), 1);
    EXPECT_EQ(s->length(h), 0u);
    // Pieces of changing sizes, two of them over 64 KiB.
    size_t at = 0;
    // 1 and 511 together reach the first 512-byte boundary, 512 and 4096 then start aligned, and
    // the rest end off it. The sum is 206,195, which leaves 793,808 bytes for the loop below:
    // seven pieces of 100,000 and one of 93,808.
    for (uint32_t piece : {1u, 511u, 512u, 4096u, 70000u, 131072u, 3u}) {
      ASSERT_EQ(s->write(h, piece, data.data() + at), static_cast<int>(piece));
      at += piece;
    }
    while (at < data.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(100'000, data.size() - at));
      ASSERT_EQ(s->write(h, n, data.data() + at), static_cast<int>(n));
      at += n;
    }
    EXPECT_EQ(s->position(h), data.size());
    // A header patched in place after the body, as muxers do.
    ASSERT_EQ(s->seek(h, 16, 0), 0);
    // Overwrites bytes 16 to 19 only. The file must not be cut or grow, which the length check
    // after reopening confirms.
    EXPECT_EQ(put_be32(s, h, 0xfeedf00d), 4);
    mw_arg file = 0;
    ASSERT_EQ(s->get(h, STR_FIO_GET_FILE, &file), 0);
    const uint8_t word[4] = {0xca, 0xfe, 0xba, 0xbe};
    // This write goes to the underlying file object, past the stream's own write call, and lands
    // on bytes 999,990 to 999,993.
    EXPECT_EQ(fmt_file_write_at(reinterpret_cast<FF_FILE*>(file), 999'990, 4, word), 0);
    ASSERT_EQ(s->close(h), 0);
    EXPECT_EQ(h->inst, nullptr);

    ASSERT_EQ(s->open(h, "D:\\MOVIE.BIN", u"r"), 0);
    EXPECT_EQ(s->length(h), data.size());
    ASSERT_EQ(s->get(h, STR_FIO_GET_FILE, &file), 0);
    uint8_t again[4] = {};
    EXPECT_EQ(fmt_file_read_at(reinterpret_cast<FF_FILE*>(file), 999'990, 4, again), 0);
    EXPECT_EQ(0, std::memcmp(again, word, 4));
    ASSERT_EQ(s->seek(h, 16, 0), 0);
    EXPECT_EQ(get_be32(s, h), 0xfeedf00du);
    // Bytes 16 to 19 were patched and no longer match the pattern, so the bulk comparison begins
    // at 20; the second patch is copied into the expected data at index 999,970.
    ASSERT_EQ(s->seek(h, 20, 0), 0);
    std::vector<uint8_t> back(data.size() - 20);
    ASSERT_EQ(s->read(h, static_cast<uint32_t>(back.size()), back.data()), static_cast<int>(back.size()));
    std::vector<uint8_t> want(data.begin() + 20, data.end());
    std::memcpy(&want[999'990 - 20], word, 4);
    EXPECT_TRUE(back == want);
    // The last read is short, then the stream is at its end; no error.
    ASSERT_EQ(s->seek(h, -10, 2), 0);
    uint8_t tail[64];
    // Ten bytes back from 1,000,003 is 999,993, so a request for 64 bytes can yield 10.
    EXPECT_EQ(s->read(h, sizeof tail, tail), 10);
    EXPECT_EQ(s->eos(h), 1);
    EXPECT_EQ(s->status(h), 1);
    EXPECT_EQ(s->close(h), 0);
    stream_context_release(h);
  });
  EXPECT_EQ(count(ffrig::log(), "TSRA file stream can't"), 0u) << ffrig::log();
  // fsck.fat often lives in an sbin directory that is not on a user's PATH, hence the extension;
  // -n keeps it from altering the image.
  const auto fsck = fstest::run("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + img + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // mtype reads the file with its own FAT code, so the size is confirmed independently of the
  // driver that wrote it.
  const auto cat = fstest::run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::MOVIE.BIN | wc -c");
  EXPECT_EQ(std::stoul(cat.output), data.size());
}

// The card is pulled during a write: the partial count comes back, the
// status reads 4 and the stream stops syncing and watching.
TEST(FileStream, WriteTheCardOnlyPartlyTakes) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("fstream_pull.img", 33, "32");
  ffrig::add_image('D', img, "32");
  const std::vector<uint8_t> data = pattern(1u << 20, 3);
  ffrig::boot([&] {
    str_fio_reset();
    const STREAM_DESC* s = str_fio_desc();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_EQ(s->open(h, "D:\\CUT.BIN", u"w"), 0);
    ASSERT_EQ(s->write(h, 4096, data.data()), 4096);
    // Set after the open and the first write so that those succeed in full. With 512-byte sectors
    // the next write of 1 MiB needs 2048 of them and must run into the limit of 100.
    ffrig::slots['D' - 'A'].writes_left = 100;  // sectors
    const int r = s->write(h, static_cast<uint32_t>(data.size()), data.data());
    // A short write is reported as a count, not as -1, so the caller has to compare it with the
    // size asked for; only the range is checked here.
    EXPECT_GE(r, 0);
    EXPECT_LT(r, static_cast<int>(data.size()));
    EXPECT_EQ(s->status(h), 4);
    mw_arg v = 1;
    EXPECT_EQ(s->get(h, 0xb2002006, &v), 0);
    EXPECT_EQ(v, 0u);  // sync is off from here on
    EXPECT_EQ(s->get(h, 0xb200200a, &v), 0);
    EXPECT_EQ(v, 0u);  // and the watch
    s->close(h);
    stream_context_release(h);
  });
  EXPECT_EQ(count(ffrig::log(), "TSRA file stream can't write enough data pf_errnum="), 1u) << ffrig::log();
}

TEST(FileStream, FiveInstancesAndRefusedHandles) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("fstream5.img", 33, "32");
  ffrig::add_image('D', img, "32");
  ffrig::boot([&] {
    str_fio_reset();
    const STREAM_DESC* s = str_fio_desc();
    ASSERT_EQ(s->init(), 0);
    EXPECT_EQ(s->init(), -1);
    std::vector<STREAM_CONTEXT*> hs;
    // Six contexts for five instances: the sixth open must fail for want of an instance, not of a
    // context.
    for (int i = 0; i < 6; ++i) hs.push_back(stream_context_get());
    for (int i = 0; i < 5; ++i) {
      const std::string name = "D:\\F" + std::to_string(i) + ".BIN";
      ASSERT_EQ(s->open(hs[i], name.c_str(), u"w"), 0) << i;
      EXPECT_EQ(s->write(hs[i], 1, &i), 1);
    }
    EXPECT_EQ(s->open(hs[5], "D:\\F5.BIN", u"w"), -1);
    EXPECT_EQ(hs[5]->inst, nullptr);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(s->position(hs[i]), 1u);  // the five are untouched
      EXPECT_EQ(s->close(hs[i]), 0);
    }
    // A missing file, NULL handles and a closed handle.
    EXPECT_EQ(s->open(hs[5], "D:\\NONE.BIN", u"r"), -1);
    EXPECT_EQ(s->read(hs[0], 1, nullptr), -1);
    EXPECT_EQ(s->write(nullptr, 1, nullptr), -1);
    EXPECT_EQ(s->length(nullptr), ~0ull);
    EXPECT_EQ(s->status(nullptr), -1);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(s->func(0xb2001777, 0, 0), -1);
    mw_arg v = 0;
    EXPECT_EQ(s->get(nullptr, 0xb200200c, &v), 0);
    EXPECT_EQ(v, 2621440u);
    EXPECT_EQ(s->set(nullptr, 0xb2002011, 8 * 100000), 0);  // speed base 100,000 B/s
    EXPECT_EQ(s->set(nullptr, 0xb200200c, 1000), 0);
    EXPECT_EQ(s->get(nullptr, 0xb200200c, &v), 0);
    // The value read back is the speed base plus the amount set: 800,000 / 8 = 100,000, and
    // 100,000 + 1000 = 101,000. The base therefore has to be set first.
    EXPECT_EQ(v, 101000u);
    EXPECT_EQ(s->set(nullptr, 0xb2002abc, 0), -1);
  });
  const std::string& log = ffrig::log();
  EXPECT_EQ(count(log, "TSRA fio stream has too many instances"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA fio stream can't open file"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA file io private_context of stream has NULL"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA FILE IO stream special function ID unknown"), 1u) << log;
}

}  // namespace
