/*
 * Lets the EXIF code run in a test with no disk or hardware: it makes synthetic JPEGs, serves a
 * byte vector through a stream's function table and boots a core that holds two IAV objects.
 * boot() creates the objects and runs the caller's body; load(), called inside that body, copies
 * frames into the first object's ring, queues a descriptor for each and points the image at them.
 * Stream calls find their bytes through the context's inst. Object ids and the ring base are
 * file-wide variables that a later boot replaces.
 */
#include "tests/mw/formats/exif/exif_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel.h"
#include "sim/dsp/jpeg_io.h"
#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace exifrig {

std::vector<uint8_t> dsp_jpeg(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> yuv(w * h * 3 / 2);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) yuv[y * w + x] = static_cast<uint8_t>((x * 3 + y * 2 + seed * 37) ^ (x * y >> 5));
  // Chroma stays in a narrow band: the remainder is 0 to 59, so the values run from 98 to 157.
  for (uint32_t i = w * h; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(128 + ((i * 7 + seed) % 60) - 30);
  uint8_t lq[64], cq[64];
  for (int i = 0; i < 64; ++i) {
    lq[i] = static_cast<uint8_t>(4 + (i % 8) + (i / 8));
    cq[i] = static_cast<uint8_t>(8 + (i % 8) + (i / 8));
  }
  return dsp::jpeg_encode_i420(yuv.data(), w, h, false, lq, cq);
}

namespace {

MemFile* g_target = nullptr;
MemFile* file_of(STREAM_CONTEXT* h) { return static_cast<MemFile*>(h->inst); }
int s_hook() { return 0; }
int s_set(STREAM_CONTEXT*, uint32_t, mw_arg) { return 0; }
int s_get(STREAM_CONTEXT*, uint32_t, void*) { return 0; }
int s_func(uint32_t, mw_arg, mw_arg) { return 0; }
int s_status(STREAM_CONTEXT* h) { return h == nullptr ? 0x10 : 1; }
int s_open(STREAM_CONTEXT* h, const void*, const void*) {
  // A context that already carries a file keeps it; the open target is a fallback for one without.
  if (h->inst == nullptr) h->inst = g_target;
  if (h->inst == nullptr) return -1;
  if (file_of(h)->open_fail) return -1;
  file_of(h)->pos = 0;
  return 0;
}
int s_close(STREAM_CONTEXT*) { return 0; }
int s_read(STREAM_CONTEXT* h, uint32_t n, void* buf) {
  MemFile* f = file_of(h);
  // Seek sets no upper limit, so pos can lie past the end; without this test the subtraction below
  // would wrap.
  if (f->pos >= f->bytes.size()) return 0;
  const uint64_t k = std::min<uint64_t>(n, f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, k);
  f->pos += k;
  return static_cast<int>(k);
}
int s_write(STREAM_CONTEXT* h, uint32_t n, const void* buf) {
  MemFile* f = file_of(h);
  // A write that would cross the limit is refused whole: with fail_after 100 and pos 90, 10 bytes
  // go in, but 20 return -1 and change nothing.
  if (f->fail_after >= 0 && f->pos + n > static_cast<uint64_t>(f->fail_after)) return -1;
  if (f->bytes.size() < f->pos + n) f->bytes.resize(f->pos + n);
  std::memcpy(f->bytes.data() + f->pos, buf, n);
  f->pos += n;
  return static_cast<int>(n);
}
int s_seek(STREAM_CONTEXT* h, int64_t off, int origin) {
  MemFile* f = file_of(h);
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(f->pos)
                                     : static_cast<int64_t>(f->bytes.size());
  if (base + off < 0) return -1;
  f->pos = static_cast<uint64_t>(base + off);
  return 0;
}
int s_eos(STREAM_CONTEXT* h) { return file_of(h)->pos >= file_of(h)->bytes.size(); }
uint64_t s_position(STREAM_CONTEXT* h) { return file_of(h)->pos; }
uint64_t s_length(STREAM_CONTEXT* h) { return file_of(h)->bytes.size(); }

const STREAM_DESC kMem = {s_hook,  s_hook, s_hook,  s_set,  s_get, s_func,     s_status, s_open,
                          s_close, s_read, s_write, s_seek, s_eos, s_position, s_length};

uint32_t g_obj = 0, g_dec = 0;
uint32_t g_base = 0;
constexpr uint32_t kRing = 1u << 20;

}  // namespace

const STREAM_DESC* mem_stream() { return &kMem; }
void set_open_target(MemFile* f) { g_target = f; }
uint32_t decode_obj() { return g_dec; }
STREAM_CONTEXT* mem_context(MemFile* f) {
  static STREAM_CONTEXT ctx[8];
  static int next = 0;
  // Contexts come from eight reused slots, so the ninth call hands out the first one again with a
  // new file.
  STREAM_CONTEXT* c = &ctx[next++ % 8];
  c->owner = 0;
  c->inst = f;
  return c;
}

void boot(const std::function<void()>& body) {
  ffrig::reset();
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    // A failed ASSERT returns from this lambda alone, so body does not run on a half-built core.
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    g_obj = iavobj_create(kRing, 64 * 32);
    ASSERT_NE(g_obj, 0u);
    iavobj_set_purpose(11, g_obj);
    g_base = get_bitbuffer_base(g_obj);
    g_dec = iavobj_create(kRing, 64 * 32);
    ASSERT_NE(g_dec, 0u);
    iavobj_set_purpose(4, g_dec);
    body();
  });
}

void load(exif_image_t& im, const std::vector<Frame>& frames, bool end) {
  iavobj_flush(g_obj);
  uint8_t* ring = static_cast<uint8_t*>(dram_ptr(g_base));
  uint32_t at = 0, no = 0;
  for (const Frame& f : frames) {
    // Frames are laid from the ring's base without wrapping, so together they must fit its 1 MB.
    std::memcpy(ring + at, f.jpeg.data(), f.jpeg.size());
    // The fourth word packs type and size: 0x1234 bytes of type 5 give 0x123405.
    uint32_t d[8] = {no++, 0x100, g_base + at, f.type | uint32_t(f.jpeg.size()) << 8, 0, 0, 0, 0};
    ASSERT_EQ(iavobj_put_desc(g_obj, d), 0);
    // The next frame starts on a 32-byte boundary: 1000 bytes advance at by 1024.
    at += (uint32_t(f.jpeg.size()) + 31) & ~31u;
  }
  if (end) {
    uint32_t d[8] = {no, 0, g_base + at, 0xffffffu << 8, 0, 0, 0, 0};
    ASSERT_EQ(iavobj_put_desc(g_obj, d), 0);
  }
  im.obj = g_obj;
  im.frames = iavobj_frame_ops();
  im.ring_start = g_base;
  im.ring_end = g_base + kRing;
}

std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string p = fstest::scratch(name);
  fstest::write_file(p, std::string(bytes.begin(), bytes.end()));
  return p;
}

std::string sh(const std::string& cmd, int* rc) {
  const fstest::ToolResult r = fstest::run(cmd);
  if (rc) *rc = r.status;
  return r.output;
}

bool need(const std::string& tool, const std::string& pkg) {
  if (fstest::have_tool(tool)) return true;
  ADD_FAILURE() << tool << " is needed for this test (Debian package " << pkg << ")";
  return false;
}

const std::string& log() { return ffrig::log(); }

}  // namespace exifrig
