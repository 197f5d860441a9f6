// The firmware image file, host side (see fwimg.h).
#include "tools/fwimg.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace fwimg {

// Builds a firmware image file in memory, along with the payloads and headers that go into it.
// make_image joins a payload to the table values for its index; build sorts and checks such
// images, lays them out behind the file header and fills in the offsets as each one lands. The
// order of these names is the partition index that the tables, the sizes and the header slots
// share, so an entry cannot move alone. build and the gzip functions report failure with an empty
// vector.
const std::array<const char*, kIds> kNames = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom",
                                              "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};

namespace {

constexpr char kPlaceholderTag[] = "VIREO PLACEHOLDER ";
constexpr uint32_t kFlagGzip = 0x2;  // the boot loader inflates the payload
constexpr uint32_t kDate = (2012u << 16) | (2u << 8) | 22u;

// This firmware's header values per index: version, load address, flags.
struct Defaults {
  uint32_t ver_num, mem_addr, flag;
};
constexpr Defaults kDefaults[kImages] = {
    {0x00010003, 0, 1},           // bst 1.3, not loaded at boot
    {0x00010000, 0, 0},           // ptb
    {0x00010003, 0xc0000000, 0},  // bld 1.3
    {0x00050001, 0xc00a0000, 0},  // hal 5.1
    {0x00010000, 0, 0},           // pba
    {0x00030000, 0xc0100000, 0},  // pri 3.0
    {0x00030000, 0xc0100000, 0},  // sec
    {0x00030000, 0xc0100000, 0},  // bak
    {0x00010000, 0, 0},           // rmd
    {0x00020000, 0, 1},           // rom 2.0, not loaded at boot
    {0x00000001, 0xc27fffb0, 0},  // dsp 0.1
    {0x00010000, 0, 0},           // lnx
};

// Stores v low byte first, so 0x33219fbd becomes bd 9f 21 33. out must already reach past at + 3;
// at() throws otherwise.
void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The storage partitions' zone parameters by translation-layer index
// (raw, stg2, stg, prf, cal): zone limit, spare ratio, minimum spare
// blocks per zone, table copies.
constexpr uint32_t kZoneLimit[5] = {1000, 1000, 1000, 1000, 1000};
constexpr uint32_t kSpareRatio[5] = {24, 24, 24, 24, 24};
constexpr uint32_t kMinSpare[5] = {24, 24, 24, 5, 5};
constexpr uint32_t kTableCopies[5] = {0, 16, 16, 0, 0};

}  // namespace

int index_of(const std::string& name) {
  for (uint32_t i = 0; i < kIds; ++i)
    if (name == kNames[i]) return static_cast<int>(i);
  return -1;
}

// With check_fit, a size of 0 lets only an empty payload through build, so a partition such as sec
// needs its size set first.
std::array<uint32_t, kIds> default_sizes() {
  return {0x800,    0x40000, 0x80000, 0x40000, 0, 0x600000, 0,         0, 0,       0xf00000,
          0x500000, 0,       0,       0,       0, 0xc00000, 0x2800000, 0, 0x40000, 0x80000};
}

// No bytes at all give 0, and the text 123456789 gives 0xcbf43926.
uint32_t crc32(const uint8_t* data, std::size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

Image make_image(uint32_t index, std::vector<uint8_t> payload) {
  Image img;
  img.index = index;
  if (index < kImages) {
    img.ver_num = kDefaults[index].ver_num;
    img.mem_addr = kDefaults[index].mem_addr;
  }
  // The flag depends on the payload's first bytes, so it is worked out before the payload is moved
  // away.
  img.flag = image_flag(index, payload);
  img.ver_date = kDate;
  img.payload = std::move(payload);
  return img;
}

// pri with a gzip payload gets 0 | 2 = 2, while a gzip file under rom keeps its plain 1, since
// only the kernel partitions gain the bit.
uint32_t image_flag(uint32_t index, const std::vector<uint8_t>& payload) {
  if (index >= kImages) return 0;
  uint32_t flag = kDefaults[index].flag;
  const bool kernel = index == 5 || index == 6 || index == 7;  // pri, sec, bak
  if (kernel && is_gzip(payload)) flag |= kFlagGzip;
  return flag;
}

// 18 bytes are a gzip member's 10-byte header and 8-byte trailer; gunzip relies on this minimum
// when it reads the last four bytes.
bool is_gzip(const std::vector<uint8_t>& payload) {
  return payload.size() >= 18 && payload[0] == 0x1f && payload[1] == 0x8b && payload[2] == 8;
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& member) {
  if (!is_gzip(member)) return {};
  // The trailer ends with the uncompressed length, low byte first, which sizes the output so that
  // one inflate call can finish.
  const std::size_t n = std::size_t{member[member.size() - 4]} | std::size_t{member[member.size() - 3]} << 8 |
                        std::size_t{member[member.size() - 2]} << 16 | std::size_t{member[member.size() - 1]} << 24;
  std::vector<uint8_t> out(n);
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(member.data());
  z.avail_in = static_cast<uInt>(member.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A cut or damaged member fails here. A member of zero bytes also returns an empty vector, so
  // callers cannot tell it from a failure.
  const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == n;
  inflateEnd(&z);
  return whole ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& payload) {
  z_stream z{};
  // 15 window bits + 16: a gzip wrapper with a header of zeros (no name,
  // time 0).
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the worst-case length for these settings, so a single Z_FINISH call has
  // room to end the stream.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(payload.size())));
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> placeholder_payload(uint32_t index) {
  std::vector<uint8_t> p(256, 0);
  const std::string text = std::string(kPlaceholderTag) + (index < kIds ? kNames[index] : "?");
  std::memcpy(p.data(), text.data(), text.size());
  return p;
}

bool is_placeholder(const std::vector<uint8_t>& payload) {
  const std::size_t n = sizeof kPlaceholderTag - 1;
  return payload.size() == 256 && std::memcmp(payload.data(), kPlaceholderTag, n) == 0;
}

// The CRC covers the payload alone, so version, date and flags can change without affecting it.
std::vector<uint8_t> part_header(const Image& img) {
  std::vector<uint8_t> h(kPartHeaderSize, 0);
  put32(h, 0, crc32(img.payload.data(), img.payload.size()));
  put32(h, 4, img.ver_num);
  put32(h, 8, img.ver_date);
  put32(h, 12, static_cast<uint32_t>(img.payload.size()));
  put32(h, 16, img.mem_addr);
  put32(h, 20, img.flag);
  put32(h, 24, kPartMagic);
  return h;
}

std::vector<uint8_t> build(std::vector<Image> images, const std::array<uint32_t, kIds>& sizes, bool check_fit,
                           std::string* err) {
  // Sorting also puts equal indices side by side, so comparing with the previous image finds
  // duplicates.
  std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.index < b.index; });
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image& img = images[i];
    if (img.index >= kImages) {
      *err = "index " + std::to_string(img.index) + " cannot carry an image";
      return {};
    }
    if (i > 0 && images[i - 1].index == img.index) {
      *err = std::string("partition ") + kNames[img.index] + " given twice";
      return {};
    }
    if (check_fit && img.payload.size() > sizes[img.index]) {
      *err = std::string("partition ") + kNames[img.index] + ": " + std::to_string(img.payload.size()) +
             " bytes do not fit its " + std::to_string(sizes[img.index]) + " bytes";
      return {};
    }
    // The limit is 256 MiB each: twelve such payloads make 0xc0000000 bytes, which with headers
    // and padding still fits the 32-bit offsets.
    if (img.payload.size() > 0x10000000u) {
      *err = std::string("partition ") + kNames[img.index] + " is too long for the file";
      return {};
    }
  }
  std::vector<uint8_t> out(kFileHeaderSize, 0);
  uint64_t pos = kFileHeaderSize;
  for (const Image& img : images) {
    // A first image starts at 2048; with a 100-byte payload it ends at 2048 + 256 + 100 = 2404,
    // and the next starts at 4096.
    pos = next_boundary(pos);
    out.resize(pos, 0);
    // The begin offset points at the partition header, the end offset just past the payload,
    // before padding. A partition without an image keeps 0 in both.
    put32(out, 4 * img.index, static_cast<uint32_t>(pos));
    const std::vector<uint8_t> h = part_header(img);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), img.payload.begin(), img.payload.end());
    pos = out.size();
    put32(out, 0x80 + 4 * img.index, static_cast<uint32_t>(pos));
  }
  out.resize(next_boundary(pos), 0);
  put32(out, 0x100, kFileMagic);
  for (uint32_t i = 0; i < kIds; ++i) put32(out, 0x104 + 4 * i, sizes[i]);
  for (uint32_t k = 0; k < 5; ++k) {
    put32(out, 0x184 + 4 * k, kZoneLimit[k]);
    put32(out, 0x1ac + 4 * k, kSpareRatio[k]);
    put32(out, 0x1d4 + 4 * k, kMinSpare[k]);
    put32(out, 0x1fc + 4 * k, kTableCopies[k]);
  }
  return out;
}

}  // namespace fwimg
