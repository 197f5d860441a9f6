/*
 * Builds EDID images for the tests in layers and writes them to scratch files. Small builders turn
 * timings, texts and capability lists into descriptors and data blocks; base_block and cea_block
 * place these in 128-byte blocks and finish with fix_checksum; join strings the blocks together in
 * order. Hostile images that patch a finished block compute its checksum again, so a reader meets
 * the altered length and not merely a bad sum. The builders share no state, while write_file and
 * the exit-time cleaner agree on a directory because both ask files_dir for it.
 */
#include "tests/drivers/video/edid_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace edidfix {

Dtd dtd_1080p60() { return {148500, 1920, 280, 88, 44, 1080, 45, 4, 5}; }
Dtd dtd_720p60() { return {74250, 1280, 370, 110, 40, 720, 30, 5, 5}; }
Dtd dtd_1080i60() { return {74250, 1920, 280, 88, 44, 540, 22, 2, 5, true}; }
// The front porch of 638 needs more than eight bits, so this timing exercises the upper bits that
// dtd_bytes packs into byte 11.
Dtd dtd_1080p24() { return {74250, 1920, 830, 638, 44, 1080, 45, 4, 5}; }
Dtd dtd_1280x1024() { return {108000, 1280, 408, 48, 112, 1024, 42, 1, 3}; }

Bytes dtd_bytes(const Dtd& d) {
  Bytes b(18, 0);
  // The clock is stored in 10 kHz units, low byte first: 148500 kHz becomes 14850, or 0x3a02,
  // giving bytes 0x02 and 0x3a.
  const uint32_t pc = d.pclk_khz / 10;
  b[0] = uint8_t(pc);
  b[1] = uint8_t(pc >> 8);
  b[2] = uint8_t(d.h_active);
  b[3] = uint8_t(d.h_blank);
  // Holds the upper four bits of both values. For 1920 (0x780) and 280 (0x118) it is 0x71, beside
  // low bytes 0x80 and 0x18.
  b[4] = uint8_t((d.h_active >> 8) << 4 | (d.h_blank >> 8));
  b[5] = uint8_t(d.v_active);
  b[6] = uint8_t(d.v_blank);
  b[7] = uint8_t((d.v_active >> 8) << 4 | (d.v_blank >> 8));
  b[8] = uint8_t(d.h_front);
  b[9] = uint8_t(d.h_sync);
  b[10] = uint8_t((d.v_front & 0xf) << 4 | (d.v_sync & 0xf));
  // Collects the top two bits of each porch and sync value. A front porch of 638 (0x27e) leaves
  // 0x7e in byte 8 and puts 2 in bits 7-6 here, so 0x80.
  b[11] = uint8_t((d.h_front >> 8) << 6 | (d.h_sync >> 8) << 4 | (d.v_front >> 4) << 2 | (d.v_sync >> 4));
  b[12] = 0x10;  // 528 x 297 mm
  b[13] = 0x29;
  b[14] = 0x21;
  b[17] = uint8_t((d.interlaced ? 0x80 : 0) | 0x18 | (d.vpos ? 4 : 0) | (d.hpos ? 2 : 0));
  return b;
}

// Bytes 0 and 1 stay zero: a zero pixel clock is what tells a reader this is not a timing. Text
// beyond 13 characters is cut, and exactly 13 leave no room for the 0x0a terminator.
Bytes text_descriptor(uint8_t tag, const std::string& text) {
  Bytes b(18, 0);
  b[3] = tag;
  size_t i = 0;
  for (; i < text.size() && i < 13; ++i) b[5 + i] = uint8_t(text[i]);
  if (i < 13) {
    b[5 + i++] = 0x0a;
    for (; i < 13; ++i) b[5 + i] = 0x20;
  }
  return b;
}

Bytes range_descriptor() {
  Bytes b(18, 0);
  b[3] = 0xfd;
  b[5] = 23;  // 23-75 Hz vertical
  b[6] = 75;
  b[7] = 15;  // 15-80 kHz horizontal
  b[8] = 80;
  b[9] = 16;  // 160 MHz
  b[10] = 0x00;
  b[11] = 0x0a;
  for (int i = 12; i < 18; ++i) b[i] = 0x20;
  return b;
}

// Needs at least 128 bytes and must run after the last change to the block. If the first 127 bytes
// already sum to 0, the cast turns 0x100 into 0.
void fix_checksum(Bytes& b) {
  uint8_t s = 0;
  for (size_t i = 0; i < 127; ++i) s = uint8_t(s + b[i]);
  b[127] = uint8_t(0x100 - s);
}

Bytes base_block(const std::vector<Bytes>& descriptors, uint8_t extensions, uint8_t version, uint8_t revision) {
  Bytes b(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  for (int i = 0; i < 8; ++i) b[i] = header[i];
  // Manufacturer "VRO", product 0x1234, serial 1, week 10 of 2020.
  const uint16_t id = uint16_t(('V' - '@') << 10 | ('R' - '@') << 5 | ('O' - '@'));
  // The packed letters go high byte first (0x5a, 0x4f), unlike the product code below, which goes
  // low byte first.
  b[8] = uint8_t(id >> 8);
  b[9] = uint8_t(id);
  b[10] = 0x34;
  b[11] = 0x12;
  b[12] = 1;
  b[16] = 10;
  // Years count from 1990, so 30 means 2020.
  b[17] = 30;
  b[18] = version;
  b[19] = revision;
  b[20] = 0x80;  // digital input
  b[21] = 53;
  b[22] = 30;
  b[23] = 120;   // gamma 2.2
  b[24] = 0x0a;  // RGB colour, preferred timing is native
  const uint8_t chroma[10] = {0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54};
  for (int i = 0; i < 10; ++i) b[25 + i] = chroma[i];
  b[35] = 0x21;  // 640x480@60, 800x600@60
  b[36] = 0x08;  // 1024x768@60
  // The pair 0x01, 0x01 marks a standard timing slot as unused.
  for (int i = 0; i < 8; ++i) b[38 + 2 * i] = b[39 + 2 * i] = 0x01;
  for (size_t k = 0; k < 4; ++k) {
    Bytes d = k < descriptors.size() ? descriptors[k] : text_descriptor(0x10, "");
    // text_descriptor has put a line feed and spaces in the payload; a dummy descriptor carries
    // zeros there instead.
    if (k >= descriptors.size()) {
      for (int i = 5; i < 18; ++i) d[i] = 0;
    }
    for (int i = 0; i < 18; ++i) b[54 + 18 * k + i] = d[i];
  }
  b[126] = extensions;
  fix_checksum(b);
  return b;
}

Bytes video_block(const std::vector<uint8_t>& svds) {
  // The tag takes the top three bits and the length the low five, so at most 31 entries fit before
  // the count spills into the tag. Thirteen entries give 0x4d.
  Bytes b{uint8_t(2 << 5 | svds.size())};
  b.insert(b.end(), svds.begin(), svds.end());
  return b;
}

Bytes audio_block_lpcm(uint8_t channels) {
  // LPCM, channels, 32/44.1/48 kHz, 16/20/24 bit.
  return {uint8_t(1 << 5 | 3), uint8_t(1 << 3 | (channels - 1)), 0x07, 0x07};
}

Bytes speaker_block(uint8_t alloc) { return {uint8_t(4 << 5 | 3), alloc, 0, 0}; }

Bytes hdmi_vsdb(uint8_t ab, uint8_t cd, const Bytes& extra) {
  Bytes b{0, 0x03, 0x0c, 0x00, ab, cd};
  b.insert(b.end(), extra.begin(), extra.end());
  // The length excludes the header byte and is known only once the extra bytes are in. Two extra
  // bytes make eight in all, hence 0x67.
  b[0] = uint8_t(3 << 5 | (b.size() - 1));
  return b;
}

// Data blocks start at byte 4 and timings follow directly. Together they must end before byte 127,
// which the checksum overwrites; nothing here checks that.
Bytes cea_block(const Cea& c) {
  Bytes b(128, 0);
  b[0] = 0x02;
  b[1] = 0x03;
  size_t at = 4;
  for (const Bytes& d : c.blocks)
    for (uint8_t x : d) b[at++] = x;
  // Where the timings start is also where the data blocks end, so it is recorded between the two
  // loops. With no data blocks it is 4.
  b[2] = uint8_t(at);
  b[3] = uint8_t(c.flags | (c.dtds.size() & 0x0f));
  for (const Bytes& d : c.dtds)
    for (uint8_t x : d) b[at++] = x;
  fix_checksum(b);
  return b;
}

// Entry i describes block 2 + i, as the map itself is block 1.
Bytes block_map(const std::vector<uint8_t>& tags) {
  Bytes b(128, 0);
  b[0] = 0xf0;
  for (size_t i = 0; i < tags.size() && i < 126; ++i) b[1 + i] = tags[i];
  fix_checksum(b);
  return b;
}

Bytes join(const std::vector<Bytes>& blocks) {
  Bytes out;
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes tv_1080p_audio() {
  Cea c;
  c.flags = 0x40 | 0x20 | 0x10;
  c.blocks = {video_block({0x80 | 16, 4, 31, 5, 3, 2, 32, 33, 34, 19, 20, 17, 18}), audio_block_lpcm(2),
              speaker_block(0x01), hdmi_vsdb(0x10, 0x00, {0x00, 0x2d})};
  c.dtds = {dtd_bytes(dtd_720p60()), dtd_bytes(dtd_1080i60())};
  return join(
      {base_block({dtd_bytes(dtd_1080p60()), range_descriptor(), text_descriptor(0xfc, "VIREO TV")}, 1), cea_block(c)});
}

Bytes dvi_monitor() {
  return base_block({dtd_bytes(dtd_1280x1024()), range_descriptor(), text_descriptor(0xfc, "VIREO MON"),
                     text_descriptor(0xff, "A0001")},
                    0);
}

Bytes sink_720p_only() {
  Cea c;
  c.flags = 0x40;
  c.blocks = {video_block({0x80 | 4}), audio_block_lpcm(2), hdmi_vsdb(0x20, 0x00)};
  c.dtds = {};
  return join(
      {base_block({dtd_bytes(dtd_720p60()), range_descriptor(), text_descriptor(0xfc, "VIREO 720")}, 1), cea_block(c)});
}

Bytes many_extensions() {
  Cea c;
  c.flags = 0x40 | 0x20;
  c.blocks = {video_block({0x80 | 16, 4, 32, 2}), audio_block_lpcm(2), hdmi_vsdb(0x30, 0x00)};
  c.dtds = {dtd_bytes(dtd_1080p24())};
  Cea plain;  // further CEA extensions: one video block each
  plain.blocks = {video_block({19})};
  // The count of 6 covers the map and the five CEA blocks, and the map's five tags describe only
  // the latter.
  return join({base_block({dtd_bytes(dtd_1080p60()), range_descriptor(), text_descriptor(0xfc, "VIREO MANY")}, 6),
               block_map({2, 2, 2, 2, 2}), cea_block(c), cea_block(plain), cea_block(plain), cea_block(plain),
               cea_block(plain)});
}

Bytes vics_4_16_31() {
  Cea c;
  c.blocks = {video_block({4, 16, 31}), hdmi_vsdb(0x10, 0x00)};
  return join({base_block({range_descriptor(), text_descriptor(0xfc, "VIREO VICS"), text_descriptor(0xff, "B0002")}, 1),
               cea_block(c)});
}

namespace {
Bytes hdmi_base(uint8_t ext) {
  return base_block({dtd_bytes(dtd_720p60()), range_descriptor(), text_descriptor(0xfc, "HOSTILE")}, ext);
}
}  // namespace

Bytes hostile_dtd_offset() {
  Cea c;
  c.blocks = {video_block({4}), hdmi_vsdb(0x10, 0x00)};
  Bytes cea = cea_block(c);
  // The data blocks and timings supposedly run to the last byte and beyond;
  // the tail holds bytes that look like more data blocks.
  cea[2] = 0xff;
  for (size_t i = 4 + 2 + 7; i < 127; ++i) cea[i] = 0x5f;  // "vendor block, length 31" again and again
  fix_checksum(cea);
  return join({hdmi_base(1), cea});
}

Bytes hostile_block_length() {
  Cea c;
  c.blocks = {video_block({4, 16}), hdmi_vsdb(0x10, 0x00)};
  c.dtds = {dtd_bytes(dtd_720p60())};
  Bytes cea = cea_block(c);
  // A video block at the end of the collection claiming 31 descriptors,
  // with the timings offset placed right after its header.
  const size_t at = cea[2];
  // With 3 video and 6 vendor bytes, at is 13. The header claims bytes 14 to 44 while the
  // collection ends at 14, and it replaces the first byte of the 720p timing.
  cea[at] = uint8_t(2 << 5 | 31);
  cea[2] = uint8_t(at + 1);
  fix_checksum(cea);
  return join({hdmi_base(1), cea});
}

Bytes hostile_vsdb_3d() {
  // HDMI video present, 3D present with multi-3D 2, a 3D length of 31.
  Bytes extra{0x00, 0x2d, 0x20, 0x80 | 0x40, 0x1f, 0xff, 0xff};
  Cea c;
  c.blocks = {video_block({4, 16})};
  // Only two bytes follow the 3D length byte in extra, although it claims 31. The block's own
  // header still gives its true length, 12.
  Bytes v = hdmi_vsdb(0x10, 0x00, extra);
  c.blocks.push_back(v);
  Bytes cea = cea_block(c);
  // The timings offset ends the collection exactly at the VSDB's end, with
  // bytes after it that a walk past the 3D length would take as entries.
  for (size_t i = cea[2]; i < 127; ++i) cea[i] = 0x08;
  fix_checksum(cea);
  return join({hdmi_base(1), cea});
}

Bytes hostile_ext_count() {
  Cea c;
  c.blocks = {video_block({4}), hdmi_vsdb(0x10, 0x00)};
  Bytes base = hdmi_base(255);
  return join({base, block_map({2}), cea_block(c)});
}

namespace {

// The files' directory: one a test program, removed when it ends.
std::filesystem::path files_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp ? tmp : "/tmp") / ("vireo_edid_tests_" + std::to_string(getpid()));
}

// The static object's destructor runs at normal program exit. The error_code overload keeps a
// failed removal from throwing out of it.
struct FilesCleaner {
  ~FilesCleaner() {
    std::error_code ec;
    std::filesystem::remove_all(files_dir(), ec);
  }
} files_cleaner;

}  // namespace

// The stream closes on return, so the bytes are flushed before the caller passes the path to
// another program. Reusing a name replaces the earlier file.
std::string write_file(const std::string& name, const Bytes& b) {
  const std::filesystem::path dir = files_dir();
  std::filesystem::create_directories(dir);
  const std::filesystem::path p = dir / name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return p.string();
}

}  // namespace edidfix
