// The movie editors' rig (the ISO editor's and the AVI editor's tests): an
// edit run on the camcorder's file API over a FAT32 image, the files it
// leaves copied out for the outside tools (ffprobe, ffmpeg, fsck.fat), the
// index files of the outputs in host memory, and the power-cut sweep: an
// edit cut at a chosen sector write (the card pulled), then the next
// start-up's recovery, checked to leave the sources as they were or the
// whole edit, with no temporary file left and no cluster lost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/fat/include/pf_api.h"
#include "src/mwcore/mw_types.h"

namespace editrig {

// ffmpeg, ffprobe, x264 and dosfstools (a missing one fails the test with
// its package's name).
bool tools();

// The index files of the outputs, in host memory; refused (open gives no
// room) while `index_refused` is set.
extern const MW_INDEX_OPS kIndex;
extern bool index_refused;

std::u16string drive_path(const std::string& name);  // D:\name

struct Edited {
  int result = -99;
  int fsck_status = -1;
  std::string fsck;
  uint32_t used_clusters = 0;
  std::string log;
  std::map<std::string, std::string> files;  // name -> host copy (absent files missing)
};

// fsck.fat -n of the image: its used cluster count (status and text out).
uint32_t used_clusters(const std::string& image, int* status, std::string* out);

// Boots on the image as drive D (romfs: the ROM file system's image, ""
// none), hands the file stream to `setup` (the editor's state), runs op and
// copies the named files out.
using Setup = std::function<void(const STREAM_DESC*)>;
Edited edit_on(const std::string& image, const std::string& romfs, const Setup& setup, const std::function<int()>& op,
               const std::vector<std::string>& names);

// Writes a host file onto the camcorder's drive (task context).
void put_file(const std::u16string& path, const std::string& host);
// A ROM file system with the camera's silent AAC frame of 48 kHz mono (the
// merge's silent fill).
std::string silent_romfs();

uint32_t packets(const std::string& file, const char* stream);  // ffprobe's packet count of stream "v" / "a"
// ffmpeg -xerror decodes the file; quiet: and prints nothing either.
void expect_plays(const std::string& file, bool quiet = false);
std::vector<std::string> slice(const std::vector<std::string>& v, size_t a, size_t b);
uint32_t clusters_of(const std::string& file, uint32_t cs);
// The time of frame n (90 kHz, 29.97 frames a second) and a mark inside it.
inline uint32_t mark_at_frame(uint32_t n) { return n * 3003 + 100; }

// ---- power cuts ----

// The two journals (the file API's cluster-edit record and the editor's
// intent record) outlive the cut in host memory, as the camcorder keeps
// them in NVD. The cut is the card pulled at a sector write: nothing
// written from then on reaches the image or the journals.
struct CutJournals {
  // The cluster-edit records by volume serial (as the firmware keeps one
  // for each card), and the serial a clear is for.
  std::map<uint32_t, pf_cedit_record> kit;
  uint32_t kit_cur = 0;
  bool edit = false;
  std::vector<uint8_t> edit_rec;
  int edit_saves = 0;
  int64_t writes = 0;  // sector writes of an uncut run
};
extern CutJournals cut;

// Boots with the journals in memory (the card pulled after `writes` sector
// writes when not negative) and runs op; after it the journals are the
// firmware's own again.
Edited boot_journaled(const std::string& image, const std::string& romfs, const Setup& setup, int64_t writes,
                      const std::function<int()>& op, const std::vector<std::string>& names);

// One edit swept by power cuts.
struct Sweep {
  std::string id;   // the case's name
  std::string env;  // prefix of its variables: <env>_POWERCUT_SWEEP, _CASE, _ALL
  std::string image, romfs;
  Setup setup;
  std::vector<std::string> sources;  // host copies of the sources, as src_names
  std::vector<std::string> src_names, out_names, garbage;
  std::function<int()> op;
  std::function<void()> before_recover;  // run at the next start-up before the recovery (may be empty)
  int saves = 2;                         // intent records saved by a whole edit
  uint32_t cluster = 4096;               // the image's cluster size
};

// The cut points of a run of `total` writes: a fixed sample (the first and
// last writes and a spread between), every write with <env>_POWERCUT_SWEEP=1,
// one with <env>_POWERCUT_CASE=<id>/cut=<n>.
std::vector<int64_t> cut_points(const std::string& env, const std::string& id, int64_t total);

// The whole edit once (counting its writes), then a cut at each cut point
// and the next start-up's recovery: the sources byte for byte what they
// were or the outputs byte for byte the whole edit's (an output may take
// a source's name), no garbage file,
// fsck.fat -n clean, no cluster lost, no record left; a cut run that
// reported success left the whole edit. Stops at the first failing cut
// unless <env>_POWERCUT_ALL is set.
void sweep(const Sweep& s);

}  // namespace editrig
