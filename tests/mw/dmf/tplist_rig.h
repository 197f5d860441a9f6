// Text playlists on card images: a boot with the DCF database (typed roots
// TSRI / TSRS / TSRV on D:), a stand-in demuxer that gives the movies of a
// table their picture size, frame rate and frame count, the playlist
// component registered and configured as the application does, and host
// reads of the written files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/mw/dmf/dcf_rig.h"

namespace plrig {

// What the stand-in demuxer answers for a movie (by base name).
struct Movie {
  uint32_t width = 1280, height = 720;
  uint32_t scale = 90000, ticks = 3003;
  uint32_t frames = 108;
  uint16_t value2 = 0;
  uint32_t audio = 0x01020003;
};
extern std::map<std::string, Movie> movies;

// Boots with the image, the database and the playlists on D:, the calendar
// at 2012-02-22 12:00:00; runs body.
void boot(const std::string& image, const std::function<void()>& body);
// The same with the card's write-protect switch on.
void boot_protected(const std::string& image, const std::function<void()>& body);
// The card image's file as bytes (mcopy), "<missing>" when absent.
std::string host_file(const std::string& image, const std::string& path);
// UTF-16LE bytes of ASCII text, and back through iconv -f UTF-16LE.
std::string utf16(const std::string& ascii);
std::string iconv_text(const std::string& bytes);
// The playlist's bytes read through the file API in the running boot.
std::string fw_file(const std::string& path);
// Writes bytes through the file API in the running boot.
void fw_write(const std::string& path, const std::string& bytes);

}  // namespace plrig
