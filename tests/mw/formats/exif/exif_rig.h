// A rig for the EXIF formats: DSP-model JPEGs of test pictures put into a
// real IAV object (the test plays the DSP's JPEG encoder), a memory stream
// as the file, and the outside tools (exiftool, exiv2, djpeg) on its bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"

namespace exifrig {

// A JPEG of a w x h test picture as the DSP's encoder delivers it (JFIF
// APP0, two DQT, SOF0, four DHT, [DRI], SOS).
std::vector<uint8_t> dsp_jpeg(uint32_t w, uint32_t h, uint32_t seed);

// A stream over a byte vector (read, write, seek, length); writes fail
// after fail_after bytes when it is not negative.
struct MemFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  int64_t fail_after = -1;
  int open_fail = 0;
};
const STREAM_DESC* mem_stream();
// The file a context without one gets at its open (a context that the code
// under test takes itself).
void set_open_target(MemFile* f);
STREAM_CONTEXT* mem_context(MemFile* f);

struct Frame {
  std::vector<uint8_t> jpeg;
  uint32_t type;  // 5 primary, 6 thumbnail, 7 screennail
};

// The decode object (purpose 4) of the booted core: its ring's base.
uint32_t decode_obj();
// Boots the camcorder core with an IAV object; body runs on it.
void boot(const std::function<void()>& body);
// Puts the frames (and, with end, an end-of-capture frame) into a fresh
// IAV object and fills the image context's capture fields.
void load(exif_image_t& im, const std::vector<Frame>& frames, bool end = false);

std::string save(const std::string& name, const std::vector<uint8_t>& bytes);
std::string sh(const std::string& cmd, int* rc = nullptr);
bool need(const std::string& tool, const std::string& pkg);
const std::string& log();

}  // namespace exifrig
