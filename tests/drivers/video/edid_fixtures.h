// E-EDID images of the sinks the HDMI tests plug in, built from the VESA
// E-EDID and CEA-861 layouts: base block, detailed timings, monitor
// descriptors, CEA-861 extensions with their data blocks, block maps and
// checksums; plus hostile images whose offsets and lengths point past
// their blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace edidfix {

using Bytes = std::vector<uint8_t>;

struct Dtd {
  uint32_t pclk_khz;
  uint16_t h_active, h_blank, h_front, h_sync;
  uint16_t v_active, v_blank, v_front, v_sync;  // per field when interlaced
  bool interlaced = false;
  bool hpos = true, vpos = true;
};

// Common timings.
Dtd dtd_1080p60();
Dtd dtd_720p60();
Dtd dtd_1080i60();
Dtd dtd_1080p24();
Dtd dtd_1280x1024();

// An 18-byte detailed timing descriptor and a text descriptor (tag 0xfc
// name, 0xff serial, 0xfe text).
Bytes dtd_bytes(const Dtd& d);
Bytes text_descriptor(uint8_t tag, const std::string& text);
Bytes range_descriptor();

// Base block: four descriptors (padded with dummies), extension count.
Bytes base_block(const std::vector<Bytes>& descriptors, uint8_t extensions, uint8_t version = 1, uint8_t revision = 3);

struct Cea {
  uint8_t flags = 0;          // byte 3 bits 7-4 (underscan, basic audio, 4:4:4, 4:2:2)
  std::vector<Bytes> blocks;  // data blocks, header byte included
  std::vector<Bytes> dtds;    // 18-byte descriptors after the data blocks
};
Bytes cea_block(const Cea& c);
Bytes video_block(const std::vector<uint8_t>& svds);
Bytes audio_block_lpcm(uint8_t channels);
Bytes speaker_block(uint8_t alloc);
// HDMI vendor-specific block with physical address a.b.c.d and `extra`
// payload bytes after the address.
Bytes hdmi_vsdb(uint8_t ab, uint8_t cd, const Bytes& extra = {});
Bytes block_map(const std::vector<uint8_t>& tags);
// Sets byte 127 so the block sums to 0.
void fix_checksum(Bytes& block);
Bytes join(const std::vector<Bytes>& blocks);

// The sinks.
Bytes tv_1080p_audio();   // HDMI TV, 1080p preferred, basic audio, many VICs
Bytes dvi_monitor();      // 1280x1024, no extension
Bytes sink_720p_only();   // HDMI, only VIC 4 and a 720p DTD
Bytes many_extensions();  // block map and five CEA extensions (six in all)
Bytes vics_4_16_31();     // no DTD; CEA lists VICs 4, 16, 31
// Hostile images, each with good checksums.
Bytes hostile_dtd_offset();    // CEA byte 2 = 0xff
Bytes hostile_block_length();  // a data block whose length runs past the block
Bytes hostile_vsdb_3d();       // VSDB 3D length pointing past its block
Bytes hostile_ext_count();     // 255 extensions announced, two present

// Writes bytes to a file in the test's scratch directory: its path.
std::string write_file(const std::string& name, const Bytes& b);

}  // namespace edidfix
