// The DCF database on card images: cards built on the host with mtools
// (folders, files with sizes, read-only attributes), the file API's test
// camcorder with the image on a drive, the database registered and
// configured as the application does (one real root, "MEDIA" folders,
// "IMAG" files) or with typed roots, and helpers to send its commands.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/mwcore/mw_types.h"

namespace dcfrig {

// A file of a card fixture: path below the card's root ("DCIM/100MEDIA/
// IMAG0001.JPG"), size in bytes, read-only.
struct File {
  std::string path;
  uint32_t size = 100;
  bool ro = false;
  std::string date;  // modification day "YYYY-MM-DD" ("" = now)
};

// A FAT32 image (mib) holding the folders and files (mmd, mcopy, mattrib);
// spc > 0 sets the sectors per cluster (512-byte sectors).
std::string make_card(const std::string& name, const std::vector<File>& files,
                      const std::vector<std::string>& dirs = {}, uint32_t mib = 64, uint32_t spc = 0);

// How the database is configured in a boot.
struct Setup {
  char drive = 'D';
  bool real_root = true;  // root type 3 ("IMAG", "MEDIA"); else types 0..2
  // Typed roots: prefixes of types 0, 1, 2 (when real_root is false).
  std::string prefixes[3] = {"IMAG", "IMAG", "IMAG"};
  bool init = true;       // initialise the drive and wait for its refresh
  uint32_t flags = 0;     // flags word (0 = default)
  bool configure = true;  // register and configure the database
  std::string image2;     // a second drive's image (\"\" none), configured too
  char drive2 = 'A';
  bool write_protect = false;  // the card's write-protect switch is on
};

// Boots with the image on the drive and the database configured; runs body.
// machine (when given) adds device models to the machine before it starts.
void boot(const std::string& image, const Setup& setup, const std::function<void()>& body,
          const std::function<void(harness::KernelRig&)>& machine = {});
// Sector writes the write-protected card of the drive refused (the last
// boot's count).
uint32_t refused_writes(char drive);
// The kernel log of the last boot.
const std::string& log();

// UTF-16 <-> bytes.
std::u16string w(const std::string& s);
std::string n(const char16_t* s);

// Sends a DMF command through the DMF command entry with the parameter
// block (the instance handle names the root type of the first word, or
// `type` for by-value commands).
int cmd(uint32_t code, std::initializer_list<mw_arg> words);
int cmd_value(uint32_t code, uint32_t type, mw_arg value);
inline mw_arg a(const void* p) { return reinterpret_cast<mw_arg>(p); }

// Commands of common use.
std::string create(uint32_t type, const char* ext, int* result = nullptr, uint32_t ctype = 0);
std::string nav(uint32_t code, uint32_t type, int* segs = nullptr);
int count(uint32_t type);
uint32_t status();
// Writes a file through the file API (bytes of the size).
int write_file(const std::string& path, uint32_t size);

// Host side after a boot: the names of a folder of the image (mdir -b) and
// attributes (mattrib).
std::vector<std::string> list(const std::string& image, const std::string& dir);
std::string attrib(const std::string& image, const std::string& path);
// fsck.fat -n of the image: its output, status in *st.
std::string fsck(const std::string& image, int* st);

}  // namespace dcfrig
