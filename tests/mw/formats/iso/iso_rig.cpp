/*
 * Makes short test streams with ffmpeg and x264, muxes them onto a FAT32 image through the
 * camcorder's own file API, and copies the resulting movie to a host file for checking. In the
 * recording runs a Feed plays the encoder: it puts frames and descriptors into a ring object, the
 * muxer's process call takes them, and the taken ones are removed to make room for more. The
 * muxer's index file lives in one host buffer, g_index, which a finished recording copies into its
 * Result. recover() loads that copy back and starts the system again on the same image, so it has
 * to follow the record() whose Result it is given. The box, hash and chunk helpers read the
 * outputs or cut tool-made files into frames.
 */
#include "tests/mw/formats/iso/iso_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/iso/dummymux.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/shell_out.h"
#include "src/fio/fio_standin.h"

namespace isorig {

// With a null rc the exit status is dropped, so a failed command shows only in what it did or did
// not leave behind.
std::string sh(const std::string& cmd, int* rc) {
  int r = 0;
  std::string out = vtest::shell_out(cmd, &r, vtest::Stderr::kKeep);
  if (rc) *rc = r;
  return out;
}

// Records a non-fatal failure, so the calling test runs on unless it returns on false itself.
bool need(const std::string& tool, const std::string& pkg) {
  if (fstest::have_tool(tool)) return true;
  ADD_FAILURE() << tool << " is needed for this test (Debian package " << pkg << ")";
  return false;
}

std::string read(const std::string& path) { return fstest::read_file(path); }

namespace {

// Finds the units between Annex B start codes as offset pairs, end exclusive, with the start code
// left out. For 00 00 00 01 67 42 00 00 00 01 68 the pairs are (4, 6) and (10, 11). Bytes before
// the first start code are ignored.
std::vector<std::pair<size_t, size_t>> nals(const std::string& b) {
  std::vector<std::pair<size_t, size_t>> out;  // payload start, end
  size_t i = 0, start = std::string::npos;
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != std::string::npos) {
        // A unit cannot end in a zero byte, so zeros ahead of a start code are padding or the
        // first byte of a four-byte code. Without the trim that byte would be counted into the
        // unit before it.
        size_t e = i;
        while (e > start && b[e - 1] == 0) --e;
        out.push_back({start, e});
      }
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  // The last unit has no start code after it and runs to the end of the buffer, untrimmed.
  if (start != std::string::npos) out.push_back({start, b.size()});
  return out;
}

}  // namespace

// Encodes a test picture, then rebuilds the stream one access unit at a time, pairing the n-th
// slice unit with the n-th frame line of x264's log. The pairing holds only while a picture is one
// slice, because index moves on with each slice unit.
Video make_video(const std::string& name, uint32_t n, uint32_t w, uint32_t h, uint32_t n_gop, uint32_t b,
                 bool open_gop) {
  Video v;
  const std::string yuv = fstest::scratch(name + ".yuv"), es = fstest::scratch(name + ".264");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
     ":rate=30000/1001 -frames:v " + std::to_string(n) + " -pix_fmt yuv420p -f rawvideo " + yuv);
  int rc = 0;
  // Fixed B runs and no scene cuts make the picture pattern follow from the arguments alone. The
  // access unit delimiters (--aud) are what the loop below splits on, and --verbose gives the
  // per-frame lines it takes type and order from.
  const std::string log = vtest::shell_out(
      "x264 --verbose --input-res " + std::to_string(w) + "x" + std::to_string(h) + " --fps 30000/1001 --keyint " +
          std::to_string(n_gop) + " --min-keyint " + std::to_string(n_gop) + " --no-scenecut --bframes " +
          std::to_string(b) + " --b-adapt 0 --b-pyramid none" + std::string(open_gop ? " --open-gop" : "") +
          " --aud --threads 1 -o " + es + " " + yuv,
      &rc, vtest::Stderr::kKeep);
  // Both lists are in coding order, the order of the slices in the stream, and grow together, so
  // one index serves both.
  std::vector<int> poc;
  std::vector<char> slice;
  std::regex re("frame=\\s*\\d+ .*Slice:(.) Poc:(\\d+)");
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch mt;
    if (std::regex_search(line, mt, re)) {
      slice.push_back(mt.str(1)[0]);
      poc.push_back(std::stoi(mt[2]));
    }
  }
  const std::string bytes = read(es);
  std::string sps, pps;
  Frame cur;
  bool open = false;
  uint32_t idr_at = 0, index = 0;
  // Writes a four-byte start code before the unit whatever length the encoder used, so the units
  // in au all have the same framing.
  auto put = [](Frame& f, const std::string& b, size_t s, size_t e) {
    const uint8_t sc[4] = {0, 0, 0, 1};
    f.au.insert(f.au.end(), sc, sc + 4);
    f.au.insert(f.au.end(), b.begin() + long(s), b.begin() + long(e));
  };
  std::string src;
  // Closes the access unit being gathered and adds the same bytes to src, which keeps the source
  // file and the fed frames identical. Before the first delimiter there is nothing to close.
  auto finish = [&] {
    if (!open) return;
    v.frames.push_back(cur);
    src.append(cur.au.begin(), cur.au.end());
    cur = Frame{};
  };
  for (auto [s, e] : nals(bytes)) {
    const int t = uint8_t(bytes[s]) & 0x1f;
    // A delimiter is the first unit of a picture, so it ends the previous one and opens the next.
    if (t == 9) {
      finish();
      open = true;
      put(cur, bytes, s, e);
      continue;
    }
    if (t == 7) {
      sps = bytes.substr(s, e - s);
      put(cur, bytes, s, e);
    } else if (t == 8) {
      pps = bytes.substr(s, e - s);
      put(cur, bytes, s, e);
    } else if (t == 6) {
      put(cur, bytes, s, e);
    } else if (t == 1 || t == 5) {
      const uint8_t st = uint8_t(bytes[s + 1]);
      (void)st;
      cur.type = t == 5 ? 1 : index < slice.size() && slice[index] == 'I' ? 2 : 3;
      if (t == 5) idr_at = index;
      put(cur, bytes, s, e);
      const int p = index < poc.size() ? poc[index] : 0;
      // The log's Poc counts two per picture and starts again at an IDR, so half of it is added to
      // the IDR's index. A picture takes 3003 ticks of 90 kHz: with the IDR at index 0, Poc 6
      // gives 90000 + 3 * 3003 = 99009.
      cur.pts = 90000 + (idr_at + uint32_t(p) / 2) * 3003;
      // Catches a picture shown before the one decoded just ahead of it. In the coding order I0 P3
      // B1 B2 it marks B1 (93003 after 99009) but not B2 (96006 after 93003). The pass after the
      // loop compares with every earlier picture and so finds B2.
      if (t == 1 && index > 0 && cur.pts < v.frames.back().pts) cur.type = 4;
      ++index;
    }
  }
  // The last picture has no delimiter after it to close it.
  finish();
  // B pictures: those shown before an earlier-decoded picture.
  for (size_t i = 0; i < v.frames.size(); ++i)
    if (v.frames[i].type == 3)
      for (size_t j = 0; j < i; ++j)
        if (v.frames[j].pts > v.frames[i].pts) v.frames[i].type = 4;
  // The hashes are taken from the rebuilt file, so they belong to exactly the bytes the frames
  // carry.
  v.annexb = fstest::scratch(name + ".src.264");
  fstest::write_file(v.annexb, src);
  v.md5 = framemd5(v.annexb, "h264");
  return v;
}

// Returns raw AAC frames: the ADTS header is cut off each one. make_adts() is the variant that
// keeps it.
std::vector<std::vector<uint8_t>> make_aac(const std::string& name, double seconds, uint32_t rate, uint32_t ch) {
  const std::string path = fstest::scratch(name + ".aac");
  sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) + " -ac " + std::to_string(ch) + " -t " +
     std::to_string(seconds) + " -c:a aac -b:a 64k -f adts " + path);
  const std::string b = read(path);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i + 7 <= b.size();) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data() + i);
    // The 13-bit frame length is spread over three bytes and includes the header. Bytes 3 to 5
    // with low bits 0, 0x17 and 0xfc give 0x17 << 3 | 7 = 191.
    const uint32_t len = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    // The header is 7 bytes when the protection-absent bit is set and 9 when a CRC follows it.
    const uint32_t head = (p[1] & 1) ? 7 : 9;
    // A length shorter than the header would underflow the copy or stall the walk, and one past
    // the end is a cut frame; both end the list.
    if (len < head || i + len > b.size()) break;
    out.emplace_back(p + head, p + len);
    i += len;
  }
  return out;
}

// Gives `frames` blocks of spf samples, 16-bit little-endian, with the same value in every
// channel. The sample counter t runs on across blocks, so a block boundary does not restart the
// wave.
std::vector<std::vector<uint8_t>> make_pcm(uint32_t frames, uint32_t spf, uint32_t ch) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t t = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < spf; ++i, ++t)
      for (uint32_t c = 0; c < ch; ++c) {
        // The mask keeps a 16-bit ramp value and the subtraction moves it into the signed range:
        // sample 0 gives -32768, and sample 1 gives 600 - 32768 = -32168.
        const int16_t v = static_cast<int16_t>(((t * 440u * 65536u / 48000u) & 0xffffu) - 32768);  // a saw tooth
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(uint16_t(v) >> 8));
      }
    out.push_back(b);
  }
  return out;
}

// Cuts the WAV's data chunk into ADPCM blocks of the size its format chunk states. spf must not be
// null; it receives the samples per block and is left untouched if no format chunk is found.
std::vector<std::vector<uint8_t>> make_ima(const std::string& name, double seconds, uint32_t rate, uint32_t ch,
                                           uint32_t* spf) {
  const std::string path = fstest::scratch(name + ".wav");
  sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) + " -ac " + std::to_string(ch) + " -t " +
     std::to_string(seconds) + " -c:a adpcm_ima_wav " + path);
  const std::string b = read(path);
  std::vector<std::vector<uint8_t>> out;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
  };
  uint32_t align = 0;
  // The first chunk comes after the 12 bytes of RIFF, size and WAVE.
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t n = le(at + 4, 4);
    if (id == "fmt ") {
      // Within the format payload the block size is at offset 12 and the samples per block at 18,
      // behind the extension size at 16. A data chunk seen before this one is passed over, because
      // align is still 0.
      align = le(at + 8 + 12, 2);
      *spf = le(at + 8 + 18, 2);
    } else if (id == "data" && align) {
      for (size_t i = at + 8; i + align <= at + 8 + n && i + align <= b.size(); i += align)
        out.emplace_back(b.begin() + long(i), b.begin() + long(i + align));
    }
    // RIFF pads an odd chunk to an even length without counting the pad byte: a chunk of 5 bytes
    // moves the walk on by 8 + 5 + 1 = 14.
    at += 8 + n + (n & 1);
  }
  return out;
}

// Decodes the video and returns one hash for each output frame, so two files match when the lists
// are equal. An empty fmt leaves ffmpeg to detect the format; a raw stream can be named, as
// make_video() does.
std::vector<std::string> framemd5(const std::string& path, const std::string& fmt) {
  const std::string out =
      sh("ffmpeg -v error " + (fmt.empty() ? "" : "-f " + fmt + " ") + "-i " + path + " -map 0:v -f framemd5 -");
  std::vector<std::string> md5;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field. A space after the comma stays in the string, so
    // compare these only with other results of this function.
    md5.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5;
}

// Lists the top-level boxes only. A box is added before its size is judged, so one that claims
// more bytes than the file has still appears, as the last entry, for a test to notice.
std::vector<Box> boxes(const std::string& b) {
  std::vector<Box> out;
  uint64_t at = 0;
  while (at + 8 <= b.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    const uint64_t size = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    out.push_back({at, size, b.substr(at + 4, 4)});
    // A size below 8 cannot move the walk past its own header (0 would loop for ever). This
    // includes the special values 0 and 1, which are not followed.
    if (size < 8) break;
    at += size;
  }
  return out;
}

// Does no range check: the caller makes sure that four bytes exist at `at`.
uint32_t be32(const std::string& b, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Goes down one box type for each path entry and returns the last one's payload without its 8-byte
// header. nth picks among siblings from 0, and missing entries count as 0: {"moov", "trak"} with
// {0, 1} is the second track. An empty string means either not found or an empty box.
std::string find_box(const std::string& bytes, const std::vector<std::string>& path, const std::vector<int>& nth) {
  std::string cur = bytes;
  for (size_t level = 0; level < path.size(); ++level) {
    int want = level < nth.size() ? nth[level] : 0;
    size_t at = 0;
    bool found = false;
    // stsd payloads start with version/flags and a count before their entries.
    while (at + 8 <= cur.size()) {
      const uint32_t size = be32(cur, at);
      if (size < 8 || at + size > cur.size()) break;
      // want is counted down only on a box of the right type, because && skips the decrement for
      // the others.
      if (cur.substr(at + 4, 4) == path[level] && want-- == 0) {
        cur = cur.substr(at + 8, size - 8);
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return "";
  }
  return cur;
}

// ---- the index in host memory -------------------------------------------------------

namespace {

// Shared by recording and recovery: the current content of the index file. It outlives a boot, as
// the real index outlives a power loss.
std::vector<uint8_t> g_index;
// Set by recover() so that opening the index keeps what the cut recording left; otherwise an open
// starts from zeros.
bool g_keep_index = false;
constexpr uint32_t kIndexSize = 4u << 20;

// The return value is the room in bytes, and 0 means that there is no index.
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg enable) {
  if (!enable) return 0;
  if (!g_keep_index) g_index.assign(kIndexSize, 0);
  return static_cast<uint32_t>(g_index.size());
}
// Closing keeps the bytes, which record() copies out after the muxer has closed.
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  // The sum is made in 64 bits, so a large offset cannot wrap round and pass the check.
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
const MW_INDEX_OPS kIndex = {nullptr, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// One stream the test plays the encoder for: the ring and what waits in it.
struct Feed {
  // base is the ring's address and wp an offset into it; used is the space taken by the frames
  // listed in sizes.
  uint32_t obj = 0, base = 0, len = 0, wp = 0, used = 0;
  std::vector<uint32_t> sizes;  // of the frames not yet removed, oldest first
  uint32_t next = 0;            // next frame to feed
  bool eos = false;
  bool dsp_form = false;  // starts written as the DSP writes them (no DRAM window bits)

  // Returns false when the ring lacks room for n bytes or 60 descriptors are waiting, which stays
  // below the 64 the objects are created with. The feeding loops then leave `next` where it is and
  // offer the same frame again after remove_taken().
  bool put(const uint8_t* p, uint32_t n, uint32_t w1, uint32_t type, uint32_t no) {
    if (used + n > len || iavobj_get_avail_desc_count(obj) >= 60) return false;
    const uint32_t at = wp;
    uint8_t* ring = static_cast<uint8_t*>(dram_ptr(base));
    // Copied byte by byte because a frame may run over the ring's end and go on at its start.
    for (uint32_t i = 0; i < n; ++i) ring[(at + i) % len] = p[i];
    wp = (wp + n) % len;
    used += n;
    // Clears the top two address bits: 0xc1000000 becomes 0x01000000.
    const uint32_t start = dsp_form ? (base + at) & 0x3fffffffu : base + at;
    // The words are number, time, start address, and type with the size above it: a type 3 frame
    // of 1000 bytes gives 3 | 1000 << 8 = 0x3e803. The time is held to 30 bits, so it cannot be
    // mistaken for the taken mark 0xc0000001 that remove_taken() looks for.
    uint32_t d[8] = {no, w1 & 0x3fffffffu, start, type | n << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    sizes.push_back(n);
    return true;
  }
  bool put_eos() {
    // The end mark has a number and a size of all ones and takes no ring space. It still gets a 0
    // in sizes, so that the list stays in step with the descriptors.
    uint32_t d[8] = {0xffffffffu, 0, base + wp, 0xffffffu << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    sizes.push_back(0);
    eos = true;
    return true;
  }
  // The mux handler's part: the taken frames leave the object.
  void remove_taken() {
    for (;;) {
      const uint32_t a = iavobj_peek_next_frame(obj, 1);
      if (a == 0 || sizes.empty()) return;
      const uint32_t* d = static_cast<const uint32_t*>(dram_ptr(a));
      // Stops at the first frame not marked as taken, even if later ones are: ring space is given
      // back oldest first.
      if ((d[3] >> 8) == 0 || d[1] != 0xc0000001u) return;
      iavobj_remove_next_frame(obj);
      used -= sizes.front();
      sizes.erase(sizes.begin());
    }
  }
};

}  // namespace

// Makes an object whose frames all look taken already, for tests that need a used ring without
// running a muxer. Only descriptors are set up: each claims 64 bytes, the first as type 1 and the
// rest as type 3, and no frame data is written. Returns 0 on failure.
uint32_t written_ring(uint32_t purpose, uint32_t descs) {
  const uint32_t obj = iavobj_create(64u << 10, descs * 32);
  if (obj == 0) return 0;
  iavobj_set_purpose(purpose, obj);
  const uint32_t base = get_bitbuffer_base(obj);
  for (uint32_t i = 0; i < descs; ++i) {
    const uint32_t d[8] = {i, 0, base + 64 * i, (i == 0 ? 1u : 3u) | 64u << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return 0;
  }
  // Peeking counts from 1, the oldest frame, and does not remove anything, so all descriptors stay
  // in the object.
  for (uint32_t n = 1; n <= descs; ++n)
    static_cast<uint32_t*>(dram_ptr(iavobj_peek_next_frame(obj, n)))[1] = 0xc0000001u;
  return obj;
}

namespace {

// Types without a case of their own, ISOMUX_M4A among them, go to the MP4 muxer.
const FMT_DESC* desc_of(uint32_t type) {
  switch (type) {
    case ISOMUX_MOV: return fmt_movmux_desc();
    case ISOMUX_3GP: return fmt_3gpmux_desc();
    case ISOMUX_MSMP4: return fmt_msmp4mux_desc();
    default: return fmt_mp4mux_desc();
  }
}

}  // namespace

// Records one movie on a new card image and reads it back. An ASSERT inside the boot lambda leaves
// only the lambda, so after a failed set-up the function still returns a Result, with whatever was
// filled in by then. With cut_after set, the run stops without a close and the Result is input for
// recover().
Result record(const Rec& rc, const std::function<void(fmt_movie_t&, std::vector<uint8_t>&)>& after) {
  Result res;
  ffrig::reset();
  static int serial = 0;
  res.image = fstest::scratch("iso" + std::to_string(++serial) + ".img");
  // mkfs.fat -C creates the image file itself and fails on one left from an earlier run.
  unlink(res.image.c_str());
  // -s counts 512-byte sectors, hence cluster_kib * 2 (4 KiB is 8 sectors), and the size after the
  // name is in KiB.
  const uint32_t kib = rc.cluster_kib >= 32 ? 131072 : 65536;
  sh("mkfs.fat -F 32 -s " + std::to_string(rc.cluster_kib * 2) + " -C " + res.image + " " + std::to_string(kib));
  ffrig::add_image('D', res.image, "32");
  const std::string ext = rc.type == ISOMUX_MOV   ? "MOV"
                          : rc.type == ISOMUX_3GP ? "3GP"
                          : rc.type == ISOMUX_M4A ? "M4A"
                                                  : "MP4";
  const std::u16string name = u"D:\\MOV00001." + std::u16string(ext.begin(), ext.end());
  std::vector<uint8_t> index_buffer(INDEX_BUFFER_SIZE);
  ffrig::boot([&] {
    static uint8_t pool2_done = 0;
    (void)pool2_done;
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    Feed v, a;
    v.len = 1u << 20;
    a.len = 256u << 10;
    v.dsp_form = a.dsp_form = rc.dsp_form;
    v.obj = iavobj_create(v.len, 64 * 32);
    a.obj = iavobj_create(a.len, 64 * 32);
    ASSERT_NE(v.obj, 0u);
    ASSERT_NE(a.obj, 0u);
    iavobj_set_purpose(1, v.obj);
    iavobj_set_purpose(3, a.obj);
    v.base = get_bitbuffer_base(v.obj);
    a.base = get_bitbuffer_base(a.obj);
    // Data tracks beyond FMT_MOVIE_MISC_MAX are dropped, since m.misc is filled with the same
    // indexes.
    std::vector<Feed> misc(std::min<size_t>(rc.misc.size(), FMT_MOVIE_MISC_MAX));
    for (auto& f : misc) {
      f.len = 64u << 10;
      f.obj = iavobj_create(f.len, 64 * 32);
      ASSERT_NE(f.obj, 0u);
      iavobj_set_purpose(11, f.obj);  // an encoder-side data object
      f.base = get_bitbuffer_base(f.obj);
    }
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    INDEX_CONTEXT ictx{};
    isomux_reset();
    const FMT_DESC* d = desc_of(rc.type);
    ASSERT_EQ(d->init(), 0);
    // The muxer works directly on the Result's record, so a test can look at its final state. The
    // pointers in it lead to locals of this call and must not be followed afterwards.
    fmt_movie_t& m = res.movie;
    m = fmt_movie_t{};
    m.kind = FMT_KIND_MOVIE;
    m.check = FMT_MOVIE_CHECK;
    std::copy(name.begin(), name.end(), m.name);
    m.p_sink = s;
    m.sink = sink;
    m.idx_func = &kIndex;
    m.idx = &ictx;
    m.index_buffer = index_buffer.data();
    m.video_present = 1;
    m.video_obj = v.obj;
    m.frames = iavobj_frame_ops();
    m.video_base = v.base;
    // Ring limits are inclusive: the address of the last byte, not one past it.
    m.video_limit = v.base + v.len - 1;
    m.width = m.disp_w = 160;
    m.height = m.disp_h = 96;
    m.pasp_h = m.pasp_v = 1;
    m.aspect_x = 16;
    m.aspect_y = 9;
    m.mode = 1;
    m.M = static_cast<uint8_t>(rc.M);
    m.N = static_cast<uint8_t>(rc.N);
    m.idr_interval = 1;
    m.clock = 30000;
    m.frame_tick = 1001;
    m.frame_rate_factor = 1.0;
    m.bitrate = 1000000;
    m.gop_offset = 1;
    if (rc.audio) {
      m.audio_type = rc.audio_type;
      m.audio_channels = rc.audio_channels;
      m.audio_bits = 16;
      m.audio_rate = rc.audio_rate;
      m.audio_bitrate = 64000;
      m.audio_spf = static_cast<uint16_t>(rc.audio_spf);
      m.audio_obj = a.obj;
      m.audio_base = a.base;
      m.audio_limit = a.base + a.len - 1;
    }
    m.misc_count = static_cast<uint8_t>(misc.size());
    for (size_t i = 0; i < misc.size(); ++i) {
      m.misc[i].entry_type = 0x67707320u;  // "gps "
      m.misc[i].obj = misc[i].obj;
      m.misc[i].ring_base = misc[i].base;
      m.misc[i].ring_limit = misc[i].base + misc[i].len - 1;
      m.misc[i].sample_duration = rc.misc_ticks;
    }
    // Runs after the defaults and before the open, so a test can override the values set above.
    if (rc.setup) rc.setup(m);
    FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
    // Taken before the open and compared by tests with heap_after, taken after the close, to see
    // whether the muxer gave its memory back.
    res.heap_before = mw_mpl_chk(MW_POOL_IAV);
    // Comes after setup, so a recording without video has no video track whatever setup chose.
    if (rc.video == nullptr) m.video_present = 0;
    ASSERT_EQ(d->open(&fc), 0);
    static const std::vector<Frame> none;
    std::vector<Frame> scaled;
    if (rc.video != nullptr && rc.pts_scale != 1.0) {
      scaled = rc.video->frames;
      // Stretches the times about the first one, 90000: with a scale of 2, 93003 becomes 96006.
      for (auto& f : scaled) f.pts = uint32_t(90000 + (f.pts - 90000) * rc.pts_scale);
    }
    const auto& vf = rc.video == nullptr ? none : rc.pts_scale != 1.0 ? scaled : rc.video->frames;
    const size_t na = rc.audio ? rc.audio->size() : 0;
    int r = 0;
    bool during_done = false;
    // The bound ends a run in which the muxer never finishes; r is then not FMT_ALL_ENDED and the
    // check after the loop fails.
    for (int guard = 0; guard < 200000; ++guard) {
      // Feed what the rings take: video, and audio up to a little past it.
      while (v.next < vf.size() &&
             v.put(vf[v.next].au.data(), uint32_t(vf[v.next].au.size()), vf[v.next].pts, vf[v.next].type, v.next))
        ++v.next;
      // A cut run gets no end marks, so the muxer cannot finish the movie before the cut.
      if (v.next == vf.size() && !v.eos && rc.cut_after == 0 && rc.video != nullptr) v.put_eos();
      // Audio is held to four video frames ahead of the next one to feed. At 48 kHz with 1024
      // samples a frame and v.next at 0 the limit is 0.1335 s, so frames 0 to 6 go in (frame 6
      // starts at 0.128 s). Once the video is all fed the limit stands still, so a test's audio
      // must end near it or its end mark is never put.
      while (
          a.next < na &&
          (rc.video == nullptr || double(a.next) * rc.audio_spf / rc.audio_rate < double(v.next + 4) * 1001 / 30000) &&
          a.put((*rc.audio)[a.next].data(), uint32_t((*rc.audio)[a.next].size()), 0, 0, a.next))
        ++a.next;
      if (rc.audio && a.next == na && !a.eos && rc.cut_after == 0) a.put_eos();
      // The data tracks follow the same pace, with their sample duration in 90 kHz ticks.
      for (size_t i = 0; i < misc.size(); ++i) {
        const auto& ms = rc.misc[i];
        while (misc[i].next < ms.size() &&
               double(misc[i].next) * rc.misc_ticks / 90000 < double(v.next + 4) * 1001 / 30000 &&
               misc[i].put(ms[misc[i].next].data(), uint32_t(ms[misc[i].next].size()), 0, 0, misc[i].next))
          ++misc[i].next;
        if (misc[i].next == ms.size() && !misc[i].eos && rc.cut_after == 0) misc[i].put_eos();
      }
      r = d->process(&fc, FMT_OP_FORWARD, 8, 0);
      // Removal has to follow process, which marks the frames it took; without it the rings fill
      // up and feeding stops.
      v.remove_taken();
      a.remove_taken();
      for (auto& f : misc) f.remove_taken();
      // Called once, after the first pass that has muxed a sample, so the hook sees a movie under
      // way.
      if (rc.during && !during_done && m.vcount + m.acount > 0) {
        during_done = true;
        rc.during(m, fc, *d);
      }
      if (r == FMT_SIZE_LIMIT || r == FMT_MAX_VCFNO || r == FMT_TS_SPAN) {
        // The mux handler ends the file on a limit: its tracks end here.
        res.limit_result = r;
        // The end time on every track and the changed r make the run close like a complete one;
        // limit_result keeps which limit was met.
        m.vdts = m.adts = MAX_TIMESTAMP;
        for (auto& t : m.misc) t.next_ts = MAX_TIMESTAMP;
        r = FMT_ALL_ENDED;
        break;
      }
      // FMT_NOT_READY is the one negative result that goes round again, since more input can
      // resolve it.
      if (r == FMT_ALL_ENDED || (r < 0 && r != FMT_NOT_READY)) break;
      // Tested after a whole process call, so the movie can hold more than cut_after frames at the
      // cut.
      if (rc.cut_after && m.vcount >= rc.cut_after) break;
    }
    if (rc.cut_after == 0) {
      EXPECT_EQ(r, FMT_ALL_ENDED);
      res.close_result = d->close(&fc);
      res.heap_after = mw_mpl_chk(MW_POOL_IAV);
    } else {
      // A power loss: what the stream wrote stays; nothing is closed.
      s->func(MW_STREAM_WAIT_FREE, 0, 0);
    }
    // Copied before the `after` hook gets g_index, so changes the hook makes do not reach the
    // Result.
    res.index = g_index;
    if (after) after(m, g_index);
    // The movie as the card holds it, read back through the file API.
    std::string bytes;
    // A movie that cannot be opened gives empty file_bytes and no failure here.
    if (s->open(sink, m.name, u"r") == 0) {
      const uint64_t len = s->length(sink);
      bytes.resize(len);
      if (len) {
        EXPECT_EQ(s->read(sink, uint32_t(len), bytes.data()), int(len));
      }
      s->close(sink);
    }
    res.file_bytes = bytes;
    stream_context_release(sink);
  });
  res.log = ffrig::log();
  res.file = fstest::scratch("iso" + std::to_string(serial) + "." + ext);
  fstest::write_file(res.file, res.file_bytes);
  return res;
}

// Runs the dummy muxer on ready-made frames, through the movie record or the sound record. The
// frames get times 3003 ticks apart and type 3 in both cases.
DummyResult record_dummy(const std::vector<std::vector<uint8_t>>& frames, bool movie, const std::string& ext) {
  DummyResult res;
  ffrig::reset();
  static int serial = 0;
  res.image = fstest::scratch("dm" + std::to_string(++serial) + ".img");
  unlink(res.image.c_str());
  sh("mkfs.fat -F 32 -s 8 -C " + res.image + " 65536");
  ffrig::add_image('D', res.image, "32");
  const std::u16string name = u"D:\\REC00001." + std::u16string(ext.begin(), ext.end());
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    Feed f;
    f.len = 512u << 10;
    f.obj = iavobj_create(f.len, 64 * 32);
    ASSERT_NE(f.obj, 0u);
    iavobj_set_purpose(movie ? 1 : 3, f.obj);
    f.base = get_bitbuffer_base(f.obj);
    fs_set_codemode(1);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    dummymux_reset();
    const FMT_DESC* d = fmt_dummymux_desc();
    ASSERT_EQ(d->init(), 0);
    fmt_movie_t m{};
    fmt_sound_t snd{};
    FMT_CONTEXT fc{};
    if (movie) {
      m.kind = FMT_KIND_MOVIE;
      std::copy(name.begin(), name.end(), m.name);
      m.p_sink = s;
      m.sink = sink;
      m.video_present = 1;
      m.video_obj = f.obj;
      m.frames = iavobj_frame_ops();
      m.video_base = f.base;
      m.video_limit = f.base + f.len - 1;
      m.mode = 1;
      fc = FMT_CONTEXT{FMT_KIND_MOVIE, &m, nullptr};
    } else {
      // The sound record carries no file name, so the file is opened here, before the muxer; the
      // movie record passes its name on instead.
      ASSERT_EQ(s->open(sink, name.c_str(), u"w"), 0);
      snd.type = FMT_KIND_AUDIO;
      snd.sink = s;
      snd.sink_ctx = sink;
      snd.iav_obj = f.obj;
      snd.frames = iavobj_frame_ops();
      snd.bits_base = f.base;
      snd.bits_limit = f.base + f.len - 1;
      fc = FMT_CONTEXT{FMT_KIND_AUDIO, &snd, nullptr};
    }
    ASSERT_EQ(d->open(&fc), 0);
    int r = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      while (f.next < frames.size() &&
             f.put(frames[f.next].data(), uint32_t(frames[f.next].size()), f.next * 3003, 3, f.next))
        ++f.next;
      if (f.next == frames.size() && !f.eos) f.put_eos();
      r = d->process(&fc, FMT_OP_FORWARD, 8, 0);
      f.remove_taken();
      // These three results end the run; with any other the loop feeds and processes again, up to
      // the guard.
      if (r == -6 || r == -1 || r == -3) break;
    }
    res.process_result = r;
    // The sound path fills in no count, so frames is 0 there.
    res.frames = movie ? m.vcount : 0;
    d->close(&fc);
    s->close(sink);
    if (s->open(sink, name.c_str(), u"r") == 0) {
      res.bytes.resize(s->length(sink));
      if (!res.bytes.empty()) {
        EXPECT_EQ(s->read(sink, uint32_t(res.bytes.size()), res.bytes.data()), int(res.bytes.size()));
      }
      s->close(sink);
    }
    stream_context_release(sink);
  });
  res.log = ffrig::log();
  res.file = fstest::scratch("dm" + std::to_string(serial) + "." + ext);
  fstest::write_file(res.file, res.bytes);
  return res;
}

std::vector<std::vector<uint8_t>> make_adts(const std::string& name, double seconds, uint32_t rate, uint32_t ch) {
  const std::string path = fstest::scratch(name + ".adts");
  sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) + " -ac " + std::to_string(ch) + " -t " +
     std::to_string(seconds) + " -c:a aac -b:a 64k -f adts " + path);
  const std::string b = read(path);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i + 7 <= b.size();) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data() + i);
    const uint32_t len = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    if (len < 7 || i + len > b.size()) break;
    // Header and payload together, so the list joined up is the ADTS stream again.
    out.emplace_back(p, p + len);
    i += len;
  }
  return out;
}

// Plays the start-up after a cut recording: same card image, saved index, and the movie record
// loaded from the index. It works on cut.image itself, not on a copy, so a second recovery of the
// same Result finds the card as the first one left it.
Recovered recover(const Result& cut, uint32_t type, bool msmp4,
                  const std::function<void(std::vector<uint8_t>&)>& tamper, const std::function<void()>& before) {
  Recovered res;
  ffrig::reset();
  ffrig::add_image('D', cut.image, "32");
  g_index = cut.index;
  if (tamper) tamper(g_index);
  // Must be set before the index is opened below, or the open would replace the saved content with
  // zeros.
  g_keep_index = true;
  // Has to lead to the name record() used for this type, or the recovery looks for a file that is
  // not on the card.
  const std::string ext = type == ISOMUX_MOV ? "MOV" : type == ISOMUX_3GP ? "3GP" : "MP4";
  const std::u16string name = u"D:\\MOV00001." + std::u16string(ext.begin(), ext.end());
  ffrig::boot([&] {
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    if (before) before();
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    isomux_reset();
    INDEX_CONTEXT ictx{};
    // The caller's part: the movie record of the file it recovers, its
    // values restored from the index file.
    fmt_movie_t m{};
    std::copy(name.begin(), name.end(), m.name);
    m.idx_func = &kIndex;
    m.idx = &ictx;
    if (kIndex.open(&ictx, 0, 1) == 0) return;
    std::vector<uint8_t> slot(FMT_MOVIE_SLOT);
    // The saved movie record is the first slot of the index. If it cannot be read or loaded, the
    // result is -1 and no recovery runs, but the file is still read back as it stands.
    if (kIndex.read(&ictx, 0, FMT_MOVIE_SLOT, slot.data()) != 0 || fmt_movie_load(&m, slot.data()) != 0) {
      res.result = -1;
    } else {
      res.result = msmp4 ? fmt_msmp4mux_recover(&m, s, sink) : fmt_isomux_recover(&m, s, sink);
    }
    if (s->open(sink, name.c_str(), u"r") == 0) {
      res.bytes.resize(s->length(sink));
      if (!res.bytes.empty()) {
        EXPECT_EQ(s->read(sink, uint32_t(res.bytes.size()), res.bytes.data()), int(res.bytes.size()));
      }
      s->close(sink);
    }
    stream_context_release(sink);
  });
  // Put back so that the next recording starts from an empty index.
  g_keep_index = false;
  res.log = ffrig::log();
  static int serial = 0;
  res.file = fstest::scratch("rec" + std::to_string(++serial) + "." + ext);
  fstest::write_file(res.file, res.bytes);
  // -n lets fsck.fat report without changing the image; its exit status goes to fsck_status.
  const std::string out = sh("fsck.fat -n " + cut.image + " 2>&1", &res.fsck_status);
  std::smatch mt;
  // Takes the counts from the summary: "3 files, 120/16343 clusters" gives 120 used of 16343.
  // Without such a line both keep their defaults.
  if (std::regex_search(out, mt, std::regex("(\\d+)/(\\d+) clusters"))) {
    res.used_clusters = uint32_t(std::stoul(mt[1]));
    res.total_clusters = uint32_t(std::stoul(mt[2]));
  }
  return res;
}

// Puts one JPEG as a single type 5 frame and calls process once, with no feeding loop, so the
// picture has to fit the 512 KiB ring. The bytes go back in the Result only; no host copy is
// written.
DummyResult record_dummy_still(const std::vector<uint8_t>& jpeg, uint32_t size_flag) {
  DummyResult res;
  ffrig::reset();
  static int serial = 0;
  res.image = fstest::scratch("ds" + std::to_string(++serial) + ".img");
  unlink(res.image.c_str());
  sh("mkfs.fat -F 32 -s 8 -C " + res.image + " 65536");
  ffrig::add_image('D', res.image, "32");
  const std::u16string name = u"D:\\IMG00001.JPG";
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    Feed f;
    f.len = 512u << 10;
    f.obj = iavobj_create(f.len, 64 * 32);
    ASSERT_NE(f.obj, 0u);
    iavobj_set_purpose(3, f.obj);
    f.base = get_bitbuffer_base(f.obj);
    ASSERT_TRUE(f.put(jpeg.data(), uint32_t(jpeg.size()), 0, 5, 0));
    fs_set_codemode(1);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    dummymux_reset();
    const FMT_DESC* d = fmt_dummymux_desc();
    ASSERT_EQ(d->init(), 0);
    ASSERT_EQ(s->open(sink, name.c_str(), u"w"), 0);
    fmt_image_t im{FMT_KIND_IMAGE, s, sink, f.obj, f.base, f.base + f.len - 1, 0, 0, 0, 0, size_flag, 0};
    im.frames = iavobj_frame_ops();
    FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
    ASSERT_EQ(d->open(&fc), 0);
    res.process_result = d->process(&fc, 1, 1, 0);
    // Here frames holds the descriptors still waiting after the call, not a number of frames
    // written.
    res.frames = uint32_t(iavobj_get_avail_desc_count(f.obj));
    d->close(&fc);
    s->close(sink);
    if (s->open(sink, name.c_str(), u"r") == 0) {
      res.bytes.resize(s->length(sink));
      if (!res.bytes.empty()) {
        EXPECT_EQ(s->read(sink, uint32_t(res.bytes.size()), res.bytes.data()), int(res.bytes.size()));
      }
      s->close(sink);
    }
    stream_context_release(sink);
  });
  res.log = ffrig::log();
  return res;
}

}  // namespace isorig

// ---- the card manager's drive figures, played from the file API ------------
// A test that also links the DCF rig hands the same two from there: either
// copy answers alike.
static int standin_scardmgr_get_fs_info(int slot, scardmgr_fs_info* info) {
  // Slots count from drive A, so slot 3 is D, the drive the images are mounted as.
  FF_DEVINFO dev{};
  if (!info || ff_getdev('A' + slot, &dev) != 0) return -1;
  info->bytes_per_sector = dev.bytes_per_sector;
  info->sectors_per_cluster = dev.sectors_per_cluster;
  // Counts the sectors of the clusters, not those of the whole volume.
  info->total_sectors = dev.total_clusters * dev.sectors_per_cluster;
  return 0;
}
// Free space in clusters, or -1 if the drive gives no information.
static int standin_scardmgr_get_ecl(int slot) {
  FF_DEVINFO dev{};
  return ff_getdev('A' + slot, &dev) == 0 ? static_cast<int>(dev.empty_clusters) : -1;
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  // The constant exists for its initialiser, which installs the two functions during static
  // initialisation, before a test runs.
  FIO_STANDIN s{};
  s.scardmgr_get_fs_info = standin_scardmgr_get_fs_info;
  s.scardmgr_get_ecl = standin_scardmgr_get_ecl;
  fio_set_standin(s);
  return true;
}();
