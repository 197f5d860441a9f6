// The movie editors' rig (see edit_rig.h).
#include "tests/mw/formats/iso/edit_rig.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace editrig {

using isorig::sh;

// The chain stops at the first tool that is not there, so the later ones are then not asked for.
bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

// ---- the index files of the outputs ----

bool index_refused = false;

namespace {
// One buffer stands behind every INDEX_CONTEXT, so a second open wipes what the first one wrote.
std::vector<uint8_t> g_index;
// Returns the size granted, here exactly the hint, and 0 as the refusal. Setting index_refused
// takes an edit down its path without an index.
uint32_t idx_open(INDEX_CONTEXT*, mw_arg hint, mw_arg enable) {
  if (!enable || index_refused) return 0;
  g_index.assign(hint, 0);
  return static_cast<uint32_t>(hint);
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  // The sum is taken in 64 bits: offset 0xfffffff0 plus 0x20 would wrap to 0x10 in 32 bits and
  // pass the check.
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
}  // namespace

// The entries follow the member order of MW_INDEX_OPS. Code run with this table may only open,
// close, read and write; the other entries are null.
const MW_INDEX_OPS kIndex = {nullptr, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// ---- the edit ----

std::u16string drive_path(const std::string& name) { return u"D:\\" + std::u16string(name.begin(), name.end()); }

// Takes the first number of fsck.fat's "used/total clusters" summary, so "12/8167 clusters" gives
// 12; without such a text the result is 0. With -n the image is only read.
uint32_t used_clusters(const std::string& image, int* status, std::string* out) {
  const std::string o = sh("fsck.fat -n " + image + " 2>&1", status);
  if (out) *out = o;
  std::smatch mt;
  if (std::regex_search(o, mt, std::regex("(\\d+)/(\\d+) clusters"))) return uint32_t(std::stoul(mt[1]));
  return 0;
}

// Boots with the image as drive D, runs setup and then op, and copies the named files out to the
// host. A name that does not open is left out of files, so callers test count(name) to see whether
// it exists on the card.
Edited edit_on(const std::string& image, const std::string& romfs, const Setup& setup, const std::function<int()>& op,
               const std::vector<std::string>& names) {
  Edited e;
  ffrig::reset();
  if (!romfs.empty()) ffrig::set_romfs(romfs);
  ffrig::add_image('D', image, "32");
  // Numbers the host copies, so paths returned by an earlier call are not overwritten by a later
  // one within the process.
  static int serial = 0;
  ++serial;
  ffrig::boot([&] {
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    setup(s);
    e.result = op();
    STREAM_CONTEXT* h = stream_context_get();
    for (const std::string& n : names) {
      const std::u16string p = drive_path(n);
      if (s->open(h, p.c_str(), u"r") != 0) continue;
      std::string bytes(s->length(h), '\0');
      // An empty file skips the read but is still copied and listed, which keeps it apart from a
      // missing one.
      if (!bytes.empty()) {
        EXPECT_EQ(s->read(h, uint32_t(bytes.size()), bytes.data()), int(bytes.size()));
      }
      s->close(h);
      const std::string host = fstest::scratch("ed" + std::to_string(serial) + "_" + n);
      fstest::write_file(host, bytes);
      e.files[n] = host;
    }
    stream_context_release(h);
  });
  e.log = ffrig::log();
  e.used_clusters = used_clusters(image, &e.fsck_status, &e.fsck);
  return e;
}

// Needs the stream that edit_on initialises, so it belongs in a setup or an op, inside the boot.
void put_file(const std::u16string& path, const std::string& host) {
  const STREAM_DESC* s = str_fio_desc();
  STREAM_CONTEXT* h = stream_context_get();
  const std::string b = fstest::read_file(host);
  ASSERT_EQ(s->open(h, path.c_str(), u"w"), 0);
  EXPECT_EQ(s->write(h, uint32_t(b.size()), b.data()), int(b.size()));
  s->close(h);
  s->func(MW_STREAM_WAIT_FREE, 0, 0);
  stream_context_release(h);
}

// Built once per process; later calls return the same image path.
std::string silent_romfs() {
  static std::string image;
  if (!image.empty()) return image;
  const std::string dir = fstest::scratch("silent_rom"), adts = fstest::scratch("silent.aac");
  sh("mkdir -p " + dir +
     " && ffmpeg -v error -y -f lavfi -i anullsrc=r=48000:cl=mono -t 0.3 -c:a aac -b:a 64k -f adts " + adts);
  const std::string b = fstest::read_file(adts);
  std::vector<std::string> frames;
  // Seven bytes must remain, since the length is read from header bytes 3 to 5.
  for (size_t i = 0; i + 7 <= b.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + i);
    // The ADTS frame length has 13 bits: two from byte 3, eight from byte 4, three from byte 5.
    // With low bits 0, then 0x17 and 0x5f, it is 184 + 2 = 186, header included.
    const uint32_t len = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    // A length of 0 would never advance the loop, and one below 7 would underflow the payload
    // size.
    if (len < 7 || i + len > b.size()) break;
    frames.push_back(b.substr(i + 7, len - 7));
    i += len;
  }
  EXPECT_GT(frames.size(), 4u);
  fstest::write_file(dir + "/1_48k.aac", frames.size() > 4 ? frames[4] : std::string());
  image = fstest::scratch("silent.rom");
  int rc = 0;
  sh(std::string(VIREO_MKROMFS) + " " + dir + " " + image, &rc);
  EXPECT_EQ(rc, 0);
  return image;
}

uint32_t packets(const std::string& file, const char* stream) {
  const std::string out = sh(std::string("ffprobe -v error -select_streams ") + stream +
                             " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file);
  return out.empty() ? 0 : uint32_t(std::stoul(out));
}

// With -xerror a decoding error ends ffmpeg with a failing status; quiet also rejects messages
// that leave the status at 0.
void expect_plays(const std::string& file, bool quiet) {
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << file << ": " << err;
  if (quiet) {
    EXPECT_EQ(err, "") << file;
  }
}

// Half-open range: b itself is left out, and a <= b <= v.size() must hold.
std::vector<std::string> slice(const std::vector<std::string>& v, size_t a, size_t b) {
  return std::vector<std::string>(v.begin() + long(a), v.begin() + long(b));
}

// Rounds up: with 4096-byte clusters, 4097 bytes take 2 and an empty file takes 0.
uint32_t clusters_of(const std::string& file, uint32_t cs) {
  const size_t n = fstest::read_file(file).size();
  return uint32_t((n + cs - 1) / cs);
}

// ---- power cuts ----

CutJournals cut;

namespace {
// Once the card is pulled, saves and clears still report success but change no record, so the
// journals stay as they were when the power went.
bool card_pulled() { return ffrig::slots['D' - 'A'].pulled; }
int32_t kj_save(int32_t, const pf_cedit_record* r) {
  cut.kit_cur = r->serial;
  if (!card_pulled()) cut.kit[r->serial] = *r;
  return 0;
}
int32_t kj_load(int32_t, pf_cedit_record* r) {
  cut.kit_cur = r->serial;
  const auto it = cut.kit.find(r->serial);
  if (it == cut.kit.end()) return 0;
  *r = it->second;
  return 1;
}
// The call carries no serial, so it erases the record last named by a save or a load.
int32_t kj_clear(int32_t) {
  if (!card_pulled()) cut.kit.erase(cut.kit_cur);
  return 0;
}
const pf_cedit_journal kKitJournal{kj_save, kj_load, kj_clear};
int ej_save(const uint8_t* r, uint32_t n) {
  if (!card_pulled()) {
    cut.edit = true;
    cut.edit_rec.assign(r, r + n);
    ++cut.edit_saves;
  }
  return 0;
}
// A record of another size counts as no record.
int ej_load(uint8_t* r, uint32_t n) {
  if (!cut.edit || cut.edit_rec.size() != n) return 0;
  std::memcpy(r, cut.edit_rec.data(), n);
  return 1;
}
int ej_clear() {
  if (!card_pulled()) cut.edit = false;
  return 0;
}
const iso_edit_journal_ops kEditJournal{ej_save, ej_load, ej_clear, nullptr};
}  // namespace

// A negative writes lets op run to its end and stores its number of writes in cut.writes;
// otherwise writes is the budget after which the card is cut.
Edited boot_journaled(const std::string& image, const std::string& romfs, const Setup& setup, int64_t writes,
                      const std::function<int()>& op, const std::vector<std::string>& names) {
  return edit_on(
      image, romfs, setup,
      [&] {
        pf_set_cedit_journal(&kKitJournal);
        iso_edit_set_journal(&kEditJournal);
        constexpr int64_t kNever = int64_t(1) << 40;
        // Set after setup has run, so the files it puts on the card are neither counted nor cut.
        ffrig::slots['D' - 'A'].writes_left = writes < 0 ? kNever : writes;
        const int r = op();
        // Must be read before the counter goes back to -1. A counter left at kNever - 250 means
        // 250 writes.
        if (writes < 0) cut.writes = kNever - ffrig::slots['D' - 'A'].writes_left;
        ffrig::slots['D' - 'A'].writes_left = -1;
        pf_set_cedit_journal(nullptr);
        iso_edit_set_journal(nullptr);
        return r;
      },
      names);
}

// A replay case counts only if its id matches; otherwise the sweep variable selects every write,
// and without it a sample is taken.
std::vector<int64_t> cut_points(const std::string& env, const std::string& id, int64_t total) {
  std::vector<int64_t> cuts;
  const std::string prefix = id + "/cut=";
  const char* replay = std::getenv((env + "_POWERCUT_CASE").c_str());
  if (replay && std::string(replay).rfind(prefix, 0) == 0) {
    cuts.push_back(std::strtoll(replay + prefix.size(), nullptr, 10));
  } else if (std::getenv((env + "_POWERCUT_SWEEP").c_str())) {
    for (int64_t c = 0; c < total; ++c) cuts.push_back(c);
  } else {
    // The first writes, the last ones and a spread between them.
    for (int64_t c : {int64_t(0), int64_t(1), int64_t(2), total - 2, total - 1}) cuts.push_back(c);
    // For a total of 220 this adds 20, 40 and so on up to 200. Small totals can repeat a point,
    // which only runs that case twice.
    for (int i = 1; i <= 10; ++i) cuts.push_back(total * i / 11);
  }
  return cuts;
}

// An uncut run gives the expected output bytes and the number of writes. Each case then restores
// the image, cuts the edit, recovers in a second boot and demands either the sources or the
// finished edit, with no mixture of the two.
void sweep(const Sweep& s) {
  const auto among = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  std::vector<std::string> names = s.src_names;
  for (const std::string& n : s.out_names)
    if (!among(names, n)) names.push_back(n);
  names.insert(names.end(), s.garbage.begin(), s.garbage.end());
  int st = 0;
  const uint32_t used_before = used_clusters(s.image, &st, nullptr);
  ASSERT_EQ(st, 0);
  // Kept because the uncut run already changes the image; every case starts from this copy.
  const std::string pristine = fstest::scratch("cut_pristine_" + s.env + "_" + s.id + ".img");
  sh("cp " + s.image + " " + pristine);
  // The whole edit, counting its writes.
  cut = CutJournals{};
  const Edited whole = boot_journaled(s.image, s.romfs, s.setup, -1, s.op, names);
  ASSERT_EQ(whole.result, 0) << whole.log;
  ASSERT_EQ(whole.fsck_status, 0) << whole.fsck;
  ASSERT_FALSE(cut.edit || !cut.kit.empty());
  ASSERT_EQ(cut.edit_saves, s.saves);  // (each table copy made,) begun and committed
  const int64_t total = cut.writes;
  ASSERT_GT(total, 20);
  ::testing::Test::RecordProperty("sector_writes", std::to_string(total));
  std::map<std::string, std::string> done;  // output name -> bytes
  for (const std::string& n : s.out_names) {
    ASSERT_EQ(whole.files.count(n), 1u);
    done[n] = fstest::read_file(whole.files.at(n));
  }
  const std::string all = s.env + "_POWERCUT_ALL";
  for (int64_t c : cut_points(s.env, s.id, total)) {
    const std::string id = s.id + "/cut=" + std::to_string(c);
    SCOPED_TRACE("case " + id + " (replay with " + s.env + "_POWERCUT_CASE=" + id + ")");
    sh("cp " + pristine + " " + s.image);
    // Cleared per case, but not between the cut run and the recovery, which has only these records
    // and the image to work from.
    cut = CutJournals{};
    const Edited cutrun = boot_journaled(s.image, s.romfs, s.setup, c, s.op, {});
    // A cut after the outputs are whole (a leftover still to remove) may
    // leave an edit that reports success; it must then be whole.
    const bool reported_done = cutrun.result == 0;
    // Power back on: the first use of the card mounts it, the editor settles its record.
    const Edited after = boot_journaled(
        s.image, s.romfs, s.setup, -1,
        [&] {
          FF_VOLINFO vol{};
          if (ff_getvol('D', &vol) != 0) return -1;  // the card mounted with the journals on
          if (s.before_recover) s.before_recover();
          return iso_edit_journal_recover();
        },
        names);
    EXPECT_EQ(after.result, 0) << after.log;
    EXPECT_FALSE(cut.edit) << "the editor's record stayed";
    EXPECT_TRUE(cut.kit.empty()) << "the cluster-edit record stayed";
    EXPECT_EQ(after.fsck_status, 0) << after.fsck;
    // Both start true and each file can only lower them. A source name that is not also an output
    // must be gone for the edit to be whole, and an output name that is not also a source must be
    // absent for the sources to be back.
    bool sources_back = true, edit_whole = true;
    // An output may take a source's name (the edit ends under it): that
    // name holds the source's bytes or the output's.
    for (size_t i = 0; i < s.src_names.size(); ++i) {
      sources_back = sources_back && after.files.count(s.src_names[i]) &&
                     fstest::read_file(after.files.at(s.src_names[i])) == fstest::read_file(s.sources[i]);
      if (!among(s.out_names, s.src_names[i])) edit_whole = edit_whole && !after.files.count(s.src_names[i]);
    }
    uint32_t out_clusters = 0;
    for (const std::string& n : s.out_names) {
      if (!among(s.src_names, n)) sources_back = sources_back && !after.files.count(n);
      const bool same = after.files.count(n) && fstest::read_file(after.files.at(n)) == done.at(n);
      edit_whole = edit_whole && same;
      if (same) out_clusters += clusters_of(after.files.at(n), s.cluster);
    }
    std::string present = "source " + std::to_string(fstest::read_file(s.sources[0]).size()) + "; ";
    for (const auto& [n, f] : after.files) present += n + " " + std::to_string(fstest::read_file(f).size()) + " ";
    for (const std::string& n : s.garbage) EXPECT_EQ(after.files.count(n), 0u) << n << " was left";
    EXPECT_TRUE(sources_back || edit_whole) << "files: " << present << "\n" << after.log;
    EXPECT_TRUE(edit_whole || !reported_done) << "reported done: " << present << "\n" << cutrun.log;
    if (sources_back) {
      // Equal counts show that the undone edit left no clusters allocated.
      EXPECT_EQ(after.used_clusters, used_before);
    }
    if (edit_whole) {
      // One cluster is expected in use besides the outputs: outputs of 3 and 2 clusters give 6.
      EXPECT_EQ(after.used_clusters, 1 + out_clusters);
    }
    // Stops at the first failing case, leaving its image and journals in place, unless the ALL
    // variable is set. HasFailure covers the whole test, so a failure before the sweep also ends
    // it after one case.
    if (::testing::Test::HasFailure() && !std::getenv(all.c_str())) break;
  }
}

}  // namespace editrig
