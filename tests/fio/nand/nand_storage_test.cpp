// The storage on the internal NAND: drive A: formatted by its block driver
// and used through the FAT kit passes fsck.fat on a dump, also after power
// cuts while files are written; the NVD stores keep objects with their CRC,
// report a tampered one and give each object old or new after power cuts;
// the firmware partition table is read and written. The drive and NVD tests
// run on the large-page and the small-page geometry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/scardmgr.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/fs/move_journal.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/nand/nvd.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/nand_rig.h"
#include "tests/support/param_name.h"

using nandtest::log_count;
using nandtest::Session;

// A power cut ends the simulated tasks without unwinding them: what the FAT
// kit (host code) had allocated in the middle of a call stays allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:pfk::\nleak:kit/fat/src/\n"; }

namespace {

std::uint8_t* dram_buf(std::uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<std::uint8_t*>(p);
}

// Dumps partition part through the translation layer into a host file.
std::string dump_partition(int part, const std::string& name) {
  const std::string path = fstest::scratch(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const std::uint32_t total = static_cast<std::uint32_t>(nftl_api_get_total_sectors(part));
  std::uint8_t* b = dram_buf(256 * 512);
  for (std::uint32_t s = 0; s < total; s += 256) {
    const std::uint32_t n = total - s < 256 ? total - s : 256;
    EXPECT_EQ(nftl_api_read(part, b, s, n), 0) << s;
    std::fwrite(b, 512, n, f);
  }
  std::fclose(f);
  rel_mpl(1, b);
  return path;
}

// fsck.fat -n on the FAT volume of a dump (the volume starts at the MBR's
// first partition).
// Lines of fsck.fat -n that tell of damage: everything but its banner, the
// summary, the dirty bit of a volume that was not unmounted, and what a
// file system cut off between its own writes leaves (unused clusters, FAT
// copies that differ).
std::string damage(const std::string& out) {
  const char* benign[] = {"fsck.fat",
                          "Dirty bit is set",
                          "Automatically removing dirty bit",
                          "Leaving filesystem",
                          "FATs differ but appear to be intact",
                          "Using first FAT",
                          "Reclaimed",
                          "files,",
                          "Free cluster summary"};
  std::string bad, line;
  for (size_t at = 0; at <= out.size(); ++at) {
    if (at < out.size() && out[at] != '\n') {
      line += out[at];
      continue;
    }
    bool ok = line.find_first_not_of(" \t") == std::string::npos;
    for (const char* b : benign) ok = ok || line.find(b) != std::string::npos;
    if (!ok) bad += line + "\n";
    line.clear();
  }
  return bad;
}

fstest::ToolResult fsck_dump(const std::string& path) {
  const std::string s0 = fstest::read_file(path).substr(0, 512);
  const std::uint32_t lba = static_cast<std::uint8_t>(s0[454]) | (static_cast<std::uint8_t>(s0[455]) << 8) |
                            (static_cast<std::uint8_t>(s0[456]) << 16);
  const std::string vol = path + ".vol";
  fstest::run("dd if=" + path + " of=" + vol +
              " bs=1M iflag=skip_bytes skip=" + std::to_string(std::uint64_t{lba} * 512) + " status=none");
  return fstest::run("fsck.fat -n " + vol);
}

void write_files(int n, unsigned seed, int* written) {
  // Static: a power cut ends the task without running its destructors.
  static std::mt19937 g;
  static std::vector<char> data(40000);
  g.seed(seed);
  for (int i = 0; i < n; ++i) {
    for (char& c : data) c = static_cast<char>(g());
    const std::string name = "A:\\F" + std::to_string(i) + ".BIN";
    pf_file* f = pf_fopen(name.c_str(), "w");
    if (!f) return;
    const std::uint32_t len = 1000 + g() % 39000;
    if (pf_fwrite(data.data(), 1, len, f) != len) return;
    if (pf_fclose(f) != 0) return;
    ++*written;
  }
}

// Writes a file of `size` bytes in pieces of `piece` bytes (byte 0 of each
// piece is its number, the rest a pattern of the seed); true when whole.
bool write_piecewise(const std::string& name, std::uint32_t size, std::uint32_t piece, unsigned seed) {
  static std::vector<std::uint8_t> b;  // static: see write_files
  b.resize(piece);
  for (std::uint32_t i = 0; i < piece; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  pf_file* f = pf_fopen(name.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (std::uint32_t at = 0; ok && at < size; at += piece) {
    b[0] = static_cast<std::uint8_t>(at / piece);
    const std::uint32_t k = size - at < piece ? size - at : piece;
    ok = pf_fwrite(b.data(), 1, k, f) == k;
  }
  return pf_fclose(f) == 0 && ok;
}

bool piecewise_is(const std::string& name, std::uint32_t size, std::uint32_t piece, unsigned seed) {
  static std::vector<std::uint8_t> b;
  b.resize(piece);
  pf_file* f = pf_fopen(name.c_str(), "r");
  if (!f) return false;
  bool ok = true;
  for (std::uint32_t at = 0; ok && at < size; at += piece) {
    const std::uint32_t k = size - at < piece ? size - at : piece;
    ok = pf_fread(b.data(), 1, k, f) == k && b[0] == static_cast<std::uint8_t>(at / piece);
    for (std::uint32_t i = 1; ok && i < k; ++i) ok = b[i] == static_cast<std::uint8_t>(i * 13 + seed);
  }
  ok = ok && pf_fread(b.data(), 1, 1, f) == 0;
  pf_fclose(f);
  return ok;
}

class OnChip : public ::testing::TestWithParam<nandtest::ChipCase> {
 protected:
  const sim::NandGeometry& geo() const { return GetParam().g; }
};
using NandDriveA = OnChip;
using Nvd = OnChip;
using NvdPowerCut = OnChip;

}  // namespace

TEST_P(NandDriveA, FormattedVolumeWithFilesPassesFsck) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  Session s(geo());
  int fmt = -1, written = 0;
  std::string dump;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    fmt = flprf2_format_drive("");
    fs_glue_init();
    write_files(6, 1, &written);
    EXPECT_EQ(pf_unmount('A', 0), 0);
    ASSERT_EQ(nftl_api_deinit(2), 0);
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    dump = dump_partition(2, "drive_a.img");
  });
  EXPECT_EQ(fmt, 0);
  EXPECT_EQ(written, 6);
  const fstest::ToolResult r = fsck_dump(dump);
  EXPECT_EQ(r.status, 0) << r.output;
}

// The data area of a formatted A: starts on a block of the translation
// layer (a cluster run written in whole blocks fills blocks of its own, the
// FATs' block holds no file data) for both cluster sizes A: is formatted
// with; the hidden sectors read as zeros or, in the gap up to that block,
// as erased flash.
TEST_P(NandDriveA, DataAreaStartsOnATranslationBlock) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  for (const char* options : {"", "FAT16,spc=64"}) {
    Session s(geo());
    std::uint32_t data = 0, spb = 0, hidden = 0;
    bool gap_erased = true;
    std::string dump;
    s.boot([&] {
      stg_nand_init_locks();
      ASSERT_EQ(nftl_api_init(2, 1), 0);
      char text[32];
      std::snprintf(text, sizeof text, "%s", options);
      ASSERT_EQ(flprf2_format_drive(text), 0);
      spb = nftl_get_partition(2)->sectors_per_block;
      std::uint8_t* b = dram_buf(512);
      ASSERT_EQ(nftl_api_read(2, b, 0, 1), 0);
      hidden = b[454] | (b[455] << 8) | (b[456] << 16);
      ASSERT_EQ(nftl_api_read(2, b, hidden, 1), 0);
      const std::uint32_t spc = b[13], reserved = b[14] | (b[15] << 8), fat = b[22] | (b[23] << 8);
      const std::uint32_t root = ((b[17] | (b[18] << 8)) * 32 + 511) / 512;
      data = hidden + reserved + 2 * fat + root;
      EXPECT_EQ(data % spc, 0u) << options << ": data area off its cluster boundary";
      for (std::uint32_t k = 1; k < hidden; ++k) {
        ASSERT_EQ(nftl_api_read(2, b, k, 1), 0);
        bool ff = true, zero = true;
        for (int i = 0; i < 512; ++i) ff = ff && b[i] == 0xff, zero = zero && b[i] == 0;
        if (!ff && !zero) gap_erased = false;
      }
      fs_glue_init();
      int written = 0;
      write_files(3, 7, &written);
      EXPECT_EQ(written, 3);
      EXPECT_EQ(pf_unmount('A', 0), 0);
      dump = dump_partition(2, "drive_a_aligned.img");
    });
    EXPECT_EQ(data % spb, 0u) << options << ": data area at sector " << data;
    EXPECT_TRUE(gap_erased) << options;
    const fstest::ToolResult r = fsck_dump(dump);
    EXPECT_EQ(r.status, 0) << options << "\n" << r.output;
  }
}

// Photos written in 64 KiB pieces where a deleted movie was: each flash
// block of the photos is written once, whole (the driver holds a piece that
// stops short of its block until the next piece completes it), not copied
// again for every piece; every file reads back whole and the volume passes
// fsck. A photo closed right before a power cut is whole at the next start
// (its close wrote the held piece ahead of its FAT). Through the card
// manager's sector callbacks (the computer's writes over USB), a held piece
// reads back at once and reaches the flash before the next write elsewhere.
TEST_P(NandDriveA, PhotosOverADeletedMovieAreWrittenOnceAndKeptAcrossACut) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  constexpr std::uint32_t kMovie = 4u << 20, kPhoto = 2u << 20, kMoviePiece = 128 * 1024, kPiece = 64 * 1024;
  constexpr std::uint32_t kLast = 3 * kPiece + 5000;  // ends inside a flash block
  Session s(geo());
  std::uint64_t programs = 0;
  bool held_reads_back = false, held_not_on_flash = false, written_before_next = false;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    ASSERT_EQ(flprf2_format_drive(""), 0);
    fs_glue_init();
    flprf_check_volume(0);  // the storage task's media event after the set-up
    ASSERT_TRUE(write_piecewise("A:\\MOV0.BIN", kMovie, kMoviePiece, 1));
    ASSERT_TRUE(write_piecewise("A:\\MOV1.BIN", kMovie, kMoviePiece, 2));
    ASSERT_EQ(pf_remove("A:\\MOV0.BIN"), 0);
    const std::uint64_t p0 = s.chip().programs();
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(write_piecewise("A:\\P" + std::to_string(i) + ".JPG", kPhoto, kPiece, 10 + i));
    programs = s.chip().programs() - p0;
    EXPECT_TRUE(piecewise_is("A:\\MOV1.BIN", kMovie, kMoviePiece, 2));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(piecewise_is("A:\\P" + std::to_string(i) + ".JPG", kPhoto, kPiece, 10 + i));
    ASSERT_TRUE(write_piecewise("A:\\LAST.JPG", kLast, kPiece, 30));
  });  // the power goes
  const std::uint64_t pages = 2ull * kPhoto / geo().page_size;
  EXPECT_LE(programs, pages * 5 / 4) << programs << " pages programmed for " << pages << " pages of photos";
  std::string dump;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    fs_glue_init();
    flprf_check_volume(0);
    EXPECT_TRUE(piecewise_is("A:\\LAST.JPG", kLast, kPiece, 30));
    EXPECT_TRUE(piecewise_is("A:\\P1.JPG", kPhoto, kPiece, 11));
    ASSERT_EQ(pf_unmount('A', 0), 0);
    // Sectors of the data area, as a computer writes them: the first piece
    // of a block is held, read back from memory, and on the flash before
    // a write elsewhere.
    const std::uint32_t spb = nftl_get_partition(2)->sectors_per_block, n = spb > 64 ? spb / 2 : 64;
    const std::uint32_t at = (static_cast<std::uint32_t>(nftl_api_get_total_sectors(2)) - 4 * spb) / spb * spb;
    scardmgr_slot_driver sd{};
    flprf_fill_slot_ops(0, &sd);
    std::uint8_t* w = dram_buf(n * 512);
    std::uint8_t* r = dram_buf(n * 512);
    for (std::uint32_t i = 0; i < n * 512; ++i) w[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_EQ(sd.pwrite(w, at, n), 0);
    ASSERT_EQ(sd.pread(r, at, n), 0);
    held_reads_back = std::memcmp(w, r, n * 512) == 0;
    ASSERT_EQ(nftl_api_read(2, r, at, n), 0);
    held_not_on_flash = std::memcmp(w, r, n * 512) != 0 || n >= spb;
    ASSERT_EQ(sd.pwrite(w, at + 2 * spb, 1), 0);
    ASSERT_EQ(nftl_api_read(2, r, at, n), 0);
    written_before_next = std::memcmp(w, r, n * 512) == 0;
    dump = dump_partition(2, "drive_a_photos.img");
  });
  EXPECT_TRUE(held_reads_back);
  EXPECT_TRUE(held_not_on_flash);
  EXPECT_TRUE(written_before_next);
  const fstest::ToolResult r = fsck_dump(dump);
  EXPECT_EQ(r.status, 0) << r.output;
  std::remove(dump.c_str());
}

// Power cuts while files are written: the next boot's volume passes fsck
// (what the FAT kit itself leaves between its writes aside: unused clusters,
// differing FAT copies, the dirty bit).
TEST_P(NandDriveA, VolumeAfterPowerCutsPassesFsck) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  Session base(geo());
  base.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    ASSERT_EQ(flprf2_format_drive(""), 0);
    ASSERT_EQ(nftl_api_deinit(2), 0);
  });
  for (std::uint64_t cut : {40u, 133u, 257u, 411u}) {
    Session s(base.chip());
    s.chip().cut_power_after(cut, static_cast<std::uint32_t>(cut));
    int written = 0;
    s.boot(
        [&] {
          stg_nand_init_locks();
          if (nftl_api_init(2, 1) != 0) return;
          fs_glue_init();
          write_files(20, static_cast<unsigned>(cut), &written);
        },
        {true, false});
    ASSERT_TRUE(s.chip().power_was_cut()) << cut;
    std::string dump;
    s.boot([&] {
      ASSERT_EQ(nftl_api_init(2, 1), 0);
      dump = dump_partition(2, "drive_a_cut.img");
    });
    const fstest::ToolResult r = fsck_dump(dump);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.output;
    EXPECT_EQ(damage(r.output), "") << "cut " << cut << ":\n" << r.output;
  }
}

// Small files written and closed on A: (as `echo text > a:\\Dn\\Tm.TXT`
// makes them), power cut after power cut while more are written: every file
// that was closed before a cut reads back whole after it and after every
// later cut (every other cut tears a program's main area only), and the
// volume passes fsck.fat -n at the end. (Forty rounds: a kit start-up that
// kept the open-file table of the session before ran out of files after
// about thirty cuts.)
TEST_P(NandDriveA, ClosedSmallFilesStayAcrossManyCuts) {
  auto base = std::make_unique<Session>(geo());
  base->boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    ASSERT_EQ(flprf2_format_drive(""), 0);
    ASSERT_EQ(nftl_api_deinit(2), 0);
  });
  // Host memory: what was closed survives the cut of the task.
  static std::vector<std::pair<std::string, std::string>> closed;
  closed.clear();
  std::mt19937 g(7);
  for (int round = 0; round < 40; ++round) {
    auto s = std::make_unique<Session>(base->chip());
    const std::uint64_t cut = 2000 + g() % 20000;
    s->chip().cut_power_after(cut, static_cast<std::uint32_t>(cut), round % 2 == 1);
    std::string lost;
    int lost_n = 0;
    s->boot(
        [&] {
          stg_nand_init_locks();
          if (nftl_api_init(2, 1) != 0) return;
          fs_glue_init();
          for (const auto& [path, text] : closed) {
            static char buf[64];
            pf_file* f = pf_fopen(path.c_str(), "r");
            const std::uint32_t n = f ? pf_fread(buf, 1, sizeof buf, f) : 0;
            if (f) pf_fclose(f);
            if (std::string(buf, n) != text && ++lost_n <= 3)
              lost += path + " (" + (f ? std::to_string(n) + " bytes" : "error " + std::to_string(pf_errnum())) + ")\n";
          }
          static char name[64], text[32];
          std::snprintf(name, sizeof name, "A:\\D%d", round);
          pf_mkdir(name);
          for (int i = 0; i < 400; ++i) {
            std::snprintf(name, sizeof name, "A:\\D%d\\T%d.TXT", round, i);
            std::snprintf(text, sizeof text, "line%d\n", round * 1000 + i);
            pf_file* f = pf_fopen(name, "w");
            if (!f) return;
            const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(text));
            const bool ok = pf_fwrite(text, 1, len, f) == len;
            if (pf_fclose(f) != 0 || !ok) return;
            closed.emplace_back(name, text);
          }
        },
        {true, false});
    EXPECT_EQ(lost_n, 0) << "round " << round << " (cut " << cut << "): closed files lost or changed, first:\n" << lost;
    base = std::move(s);
  }
  EXPECT_GT(closed.size(), 100u);
  // And A:'s volume after the last cut passes fsck.fat -n.
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  std::string dump;
  Session last(base->chip());
  last.boot([&] {
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    dump = dump_partition(2, "drive_a_small_files.img");
  });
  const fstest::ToolResult r = fsck_dump(dump);
  EXPECT_EQ(damage(r.output), "") << r.output;
}

// A move of a file from one folder of A: to another, cut at every NAND
// program it makes: after power-on the file is under exactly one of its two
// names, whole (the move journal in NVD lets the mount finish a move whose
// new entry was written), and the journal is empty again.
TEST_P(NandDriveA, MoveAcrossFoldersIsFinishedOrUndoneAfterACut) {
  static const char kText[] = "a clip that moves\n";
  Session base(geo());
  base.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    ASSERT_EQ(flprf2_format_drive(""), 0);
    fs_glue_init();
    ASSERT_EQ(pf_mkdir("A:\\FROM"), 0);
    ASSERT_EQ(pf_mkdir("A:\\TO"), 0);
    pf_file* f = pf_fopen("A:\\FROM\\CLIP.TXT", "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pf_fwrite(kText, 1, sizeof kText - 1, f), sizeof kText - 1);
    ASSERT_EQ(pf_fclose(f), 0);
    ASSERT_EQ(pf_unmount('A', 0), 0);
    ASSERT_EQ(nftl_api_deinit(2), 0);
  });
  auto move = [] {
    stg_nand_init_locks();
    if (nftl_api_init(2, 1) != 0) return;
    fs_glue_init();
    pf_move("A:\\FROM\\CLIP.TXT", "A:\\TO\\CLIP.TXT");
  };
  std::uint64_t programs = 0;
  {
    Session whole(base.chip());
    whole.boot(move);
    programs = whole.chip().programs() - base.chip().programs();
  }
  ASSERT_GT(programs, 2u);
  for (std::uint64_t cut = 0; cut < programs; ++cut) {
    Session s(base.chip());
    s.chip().cut_power_after(cut, static_cast<std::uint32_t>(cut));
    s.boot(move, {true, false});
    if (!s.chip().power_was_cut()) continue;
    Session after(s.chip());
    int names = -1, journal = -1;
    std::string text;
    after.boot([&] {
      stg_nand_init_locks();
      ASSERT_EQ(nftl_api_init(2, 1), 0);
      fs_glue_init();
      names = 0;
      for (const char* p : {"A:\\FROM\\CLIP.TXT", "A:\\TO\\CLIP.TXT"}) {
        static char buf[64];
        pf_file* f = pf_fopen(p, "r");
        if (!f) continue;
        ++names;
        text.assign(buf, pf_fread(buf, 1, sizeof buf, f));
        pf_fclose(f);
      }
      journal = nvd_api_get_size(0, 4);
    });
    EXPECT_EQ(names, 1) << "cut after " << cut << " of " << programs << " programs";
    EXPECT_EQ(text, kText) << "cut " << cut;
    EXPECT_EQ(journal, 0) << "cut " << cut;
  }
}

// A divide of a file on A: cut at NAND programs it makes: the
// cluster-edit record the kit keeps in NVD (in the move journal's object)
// lets the mount after power-on undo it, so the file is whole under its
// name and no piece is left, or the divide is whole; the volume passes
// fsck.fat -n without lost clusters and the record is gone.
TEST_P(NandDriveA, DivideIsWholeOrUndoneAfterACut) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed";
  static std::string data;
  data.assign(9000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
  Session base(geo());
  base.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    ASSERT_EQ(flprf2_format_drive(""), 0);
    fs_glue_init();
    pf_file* f = pf_fopen("A:\\CLIP.MOV", "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pf_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f), data.size());
    ASSERT_EQ(pf_fclose(f), 0);
    ASSERT_EQ(pf_unmount('A', 0), 0);
    ASSERT_EQ(nftl_api_deinit(2), 0);
  });
  auto divide = [] {
    stg_nand_init_locks();
    if (nftl_api_init(2, 1) != 0) return;
    fs_glue_init();
    pf_divide("A:\\CLIP.MOV", "A:\\PIECE.MOV", 3000, 0);
  };
  std::uint64_t programs = 0;
  {
    Session whole(base.chip());
    whole.boot(divide);
    programs = whole.chip().programs() - base.chip().programs();
  }
  ASSERT_GT(programs, 2u);
  // A spread of the programs (every one with FIO_CEDIT_SWEEP=1: a few minutes).
  std::vector<std::uint64_t> cuts;
  if (std::getenv("FIO_CEDIT_SWEEP")) {
    for (std::uint64_t c = 0; c < programs; ++c) cuts.push_back(c);
  } else {
    for (std::uint64_t i = 0; i < 8; ++i) cuts.push_back(programs * i / 8 + i % 3);
  }
  for (std::uint64_t cut : cuts) {
    Session s(base.chip());
    s.chip().cut_power_after(cut, static_cast<std::uint32_t>(cut));
    s.boot(divide, {true, false});
    if (!s.chip().power_was_cut()) continue;
    Session after(s.chip());
    std::string clip, piece, dump;
    bool have_piece = false;
    int journal = -1;
    after.boot([&] {
      stg_nand_init_locks();
      ASSERT_EQ(nftl_api_init(2, 1), 0);
      fs_glue_init();
      static char buf[10000];
      if (pf_file* f = pf_fopen("A:\\CLIP.MOV", "r")) {
        clip.assign(buf, pf_fread(buf, 1, sizeof buf, f));
        pf_fclose(f);
      }
      if (pf_file* f = pf_fopen("A:\\PIECE.MOV", "r")) {
        have_piece = true;
        piece.assign(buf, pf_fread(buf, 1, sizeof buf, f));
        pf_fclose(f);
      }
      journal = nvd_api_get_size(0, 4);
      ASSERT_EQ(pf_unmount('A', 0), 0);
      dump = dump_partition(2, "drive_a_divide_cut.img");
    });
    const std::string id = "cut after " + std::to_string(cut) + " of " + std::to_string(programs) + " programs";
    const bool undone = clip == data && !have_piece;
    const bool done = clip == data.substr(0, 3000) && have_piece && !piece.empty() && piece.size() <= data.size() &&
                      piece == data.substr(data.size() - piece.size());
    EXPECT_TRUE(undone || done) << id << ": clip " << clip.size() << " bytes, piece " << piece.size();
    EXPECT_EQ(journal, 0) << id;
    const fstest::ToolResult r = fsck_dump(dump);
    EXPECT_EQ(r.status, 0) << id << ":\n" << r.output;
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- NVD ---------------------------------------------------------------------------------------

TEST_P(Nvd, BlankStoresAreCreatedAndObjectsKeepTheirBytes) {
  Session s(geo());
  int sizes[2] = {-1, -1}, save = -1, load = -1, cal = -1, after = -1;
  bool same = false, cal_same = false;
  nvd_info info{};
  s.boot([&] {
    stg_nand_init_locks();
    sizes[0] = nvd_api_get_size(0, NVD_ID_PREF);
    sizes[1] = nvd_api_get_size(1, 31);
    std::uint8_t* w = dram_buf(513);
    std::uint8_t* r = dram_buf(513);
    for (int i = 0; i < 512; ++i) w[i] = static_cast<std::uint8_t>(i * 7);
    save = nvd_api_save(0, NVD_ID_PREF, w, 512);
    load = nvd_api_load(0, NVD_ID_PREF, r, 512);
    same = std::memcmp(w, r, 512) == 0;
    cal = nvd_api_save(1, 17, w, 513);
    cal_same = nvd_api_load(1, 17, r, 513) == 0 && std::memcmp(w, r, 513) == 0;
    nvd_api_get_info(1, &info);
    ASSERT_EQ(nvd_api_deinit(0), 0);
    after = nvd_api_load(0, NVD_ID_PREF, r, 512);  // read back from the flash
  });
  EXPECT_EQ(sizes[0], 0);
  EXPECT_EQ(sizes[1], 0);
  EXPECT_EQ(log_count("nvd-pref: nvd meta-data is invalid: erase nvd partition!"), 1);
  EXPECT_EQ(log_count("nvd-pref: reset meta-data!"), 1);
  EXPECT_EQ(save, 0);
  EXPECT_EQ(load, 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(cal, 0);
  EXPECT_TRUE(cal_same);
  EXPECT_EQ(info.used_ids, 1u);
  EXPECT_EQ(info.obj[17].size, 513u);
  EXPECT_EQ(info.obj[17].count, 2u);
  EXPECT_EQ(after, 0);
}

// The file system's journal in NVD keeps one record for each medium of a
// drive: a card's pending cluster edit stays while another card in the same
// drive has its own edits and moves recorded and cleared, and is given back
// when its card is mounted again (the kit asks with the volume's serial).
TEST_P(Nvd, FileJournalKeepsARecordForEachCard) {
  Session s(geo());
  int none_for_other = -1, back = -1, gone = -1;
  pf_cedit_record got{};
  s.boot([&] {
    stg_nand_init_locks();
    const pf_move_journal* mj = fs_move_journal();
    const pf_cedit_journal* cj = fs_cedit_journal();
    pf_cedit_record first{};
    first.serial = 0x11112222u;
    first.kind = PF_CEDIT_DIVIDE;
    first.word[0] = 7;
    first.path[0] = 'X';
    ASSERT_EQ(cj->save(3, &first), 0);
    // Another card in the drive: mounted, an edit and a move done on it.
    pf_cedit_record other{};
    other.serial = 0x33334444u;
    none_for_other = cj->load(3, &other);
    other.kind = PF_CEDIT_COMBINE;
    ASSERT_EQ(cj->save(3, &other), 0);
    ASSERT_EQ(cj->clear(3), 0);
    pf_move_record mv{};
    mv.serial = 0x33334444u;
    ASSERT_EQ(mj->save(3, &mv), 0);
    ASSERT_EQ(mj->clear(3), 0);
    // The first card back.
    got.serial = 0x11112222u;
    back = cj->load(3, &got);
    ASSERT_EQ(cj->clear(3), 0);
    gone = nvd_api_get_size(0, 4);
  });
  EXPECT_EQ(none_for_other, 0);
  EXPECT_EQ(back, 1);
  EXPECT_EQ(got.kind, uint32_t(PF_CEDIT_DIVIDE));
  EXPECT_EQ(got.word[0], 7u);
  EXPECT_EQ(got.path[0], 'X');
  EXPECT_EQ(gone, 0);
}

TEST_P(Nvd, BadArgumentsAndATamperedObject) {
  Session s(geo());
  int bad_store = 0, bad_id = 0, bad_id_cal = 0, wrong_size = 0, tampered = 0, other = -1;
  s.boot([&] {
    stg_nand_init_locks();
    std::uint8_t* w = dram_buf(1024);
    std::memset(w, 0x42, 1024);
    bad_store = nvd_api_save(2, 0, w, 10);
    bad_id = nvd_api_save(0, 5, w, 10);
    bad_id_cal = nvd_api_get_size(1, 32);
    ASSERT_EQ(nvd_api_save(0, 1, w, 100), 0);
    ASSERT_EQ(nvd_api_save(0, 2, w, 600), 0);
    wrong_size = nvd_api_load(0, 1, w, 99);
    nvd_info info{};
    nvd_api_get_info(0, &info);
    // Behind the store's back: another sector where object 1 lies.
    std::memset(w, 0x43, 512);
    ASSERT_EQ(nftl_api_write(3, w, info.obj[1].first, 1), 0);
    tampered = nvd_api_load(0, 1, w, 100);
    other = nvd_api_load(0, 2, w, 600);
  });
  EXPECT_EQ(bad_store, -28);
  EXPECT_EQ(bad_id, -31);
  EXPECT_EQ(bad_id_cal, -31);
  EXPECT_EQ(log_count("the ID number shall be 0~4!"), 1);
  EXPECT_EQ(log_count("the ID number shall be 0~31!"), 1);
  EXPECT_EQ(wrong_size, -32);
  EXPECT_EQ(tampered, -60);
  EXPECT_EQ(log_count("nvd-pref: object 1 crc error!"), 1);
  EXPECT_EQ(other, 0);  // the store is not erased
}

// Power cuts during saves: every object loads, old or new, with its CRC.
TEST_P(NvdPowerCut, EveryObjectIsOldOrNew) {
  Session base(geo());
  auto content = [](int id, int gen, std::uint8_t* b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(id * 31 + gen * 7 + i);
  };
  const std::uint32_t sizes[5] = {512, 100, 700, 1500, 40};
  base.boot([&] {
    stg_nand_init_locks();
    std::uint8_t* b = dram_buf(2048);
    for (int id = 0; id < 5; ++id) {
      content(id, 0, b, sizes[id]);
      ASSERT_EQ(nvd_api_save(0, id, b, sizes[id]), 0);
    }
    ASSERT_EQ(nftl_api_deinit(3), 0);
  });
  int cases = 0;
  for (std::uint64_t cut = 0; cut < 120; cut += 3) {
    Session s(base.chip());
    s.chip().cut_power_after(cut, static_cast<std::uint32_t>(cut + 5));
    int gen[5] = {0, 0, 0, 0, 0};
    int current = -1;
    s.boot(
        [&] {
          std::uint8_t* b = dram_buf(2048);
          for (int round = 1; round < 6; ++round)
            for (int id = 0; id < 5; ++id) {
              current = id;
              content(id, round, b, sizes[id]);
              if (nvd_api_save(0, id, b, sizes[id]) != 0) return;
              gen[id] = round;
            }
        },
        {true, false});
    if (!s.chip().power_was_cut()) continue;
    ++cases;
    s.boot([&] {
      std::uint8_t* b = dram_buf(2048);
      std::uint8_t* want = dram_buf(2048);
      for (int id = 0; id < 5; ++id) {
        ASSERT_EQ(nvd_api_load(0, id, b, sizes[id]), 0) << "cut " << cut << " id " << id;
        content(id, gen[id], want, sizes[id]);
        bool ok = std::memcmp(b, want, sizes[id]) == 0;
        if (!ok && id == current) {
          content(id, gen[id] + 1, want, sizes[id]);
          ok = std::memcmp(b, want, sizes[id]) == 0;
        }
        EXPECT_TRUE(ok) << "cut " << cut << " id " << id;
      }
    });
  }
  EXPECT_GE(cases, 30);
}

INSTANTIATE_TEST_SUITE_P(Chips, NandDriveA, ::testing::Values(nandtest::large_page_chip(), nandtest::small_page_chip()),
                         vtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Chips, Nvd, ::testing::Values(nandtest::large_page_chip(), nandtest::small_page_chip()),
                         vtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Chips, NvdPowerCut,
                         ::testing::Values(nandtest::large_page_chip(), nandtest::small_page_chip()),
                         vtest::CaseName());

// ---- firmware partition table --------------------------------------------------------------

TEST(FwPartTable, WrittenCompletedAndReadBack) {
  Session s;
  int set = -1, get = -1;
  std::vector<std::uint8_t> back(FW_PART_TABLE_SIZE);
  s.boot([&] {
    std::uint8_t* t = dram_buf(FW_PART_TABLE_SIZE);
    std::memset(t, 0xff, FW_PART_TABLE_SIZE);
    for (int i = 0; i < 28; ++i) t[28 * 10 + i] = static_cast<std::uint8_t>(i);  // the dsp entry
    t[28 * 10 + 24] = 0xe6, t[28 * 10 + 25] = 0xdf, t[28 * 10 + 26] = 0x32, t[28 * 10 + 27] = 0x87;
    set = fw_set_part_table(t);
    get = fw_get_part_table(back.data());
  });
  EXPECT_EQ(set, 0);
  EXPECT_EQ(get, 0);
  EXPECT_EQ(back[28 * 10 + 3], 3);  // an entry with its magic is kept
  EXPECT_EQ(back[28 * 2 + 0], 0);   // others get zeros and the magic
  EXPECT_EQ(back[28 * 2 + 24], 0xe6);
  const std::uint32_t magic = back[2096] | (back[2097] << 8) | (back[2098] << 16) | (std::uint32_t(back[2099]) << 24);
  EXPECT_EQ(magic, FW_PTB_MAGIC);
  EXPECT_EQ(back[FW_AUTOBOOT_OFFSET], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&back[FW_CMDLINE_OFFSET]), FW_DEFAULT_CMDLINE);
}

TEST(FwPartTable, UnreadableTableIsNotWrittenBackByAnErase) {
  Session s;
  int get = 0, erase = 0;
  std::uint64_t programs = 0;
  s.chip().set_factory_bad(1);
  s.chip().set_factory_bad(2);  // both blocks of the ptb partition
  s.boot([&] {
    std::uint8_t* t = dram_buf(FW_PART_TABLE_SIZE);
    get = fw_get_part_table(t);
    const std::uint64_t p0 = s.chip().programs();
    erase = fw_erase_partition(10);
    programs = s.chip().programs() - p0;
  });
  EXPECT_EQ(get, -7);
  EXPECT_EQ(log_count("Get ptb failed"), 2);
  EXPECT_LT(erase, 0);
  EXPECT_EQ(programs, 0u);
  EXPECT_EQ(log_count("erase dsp done"), 1);
}

// ---- firmware partition access ------------------------------------------------------------

TEST(FwPartAccess, ReadsAroundBadBlocksWithAndWithoutAPreScanRecord) {
  Session s;
  // DSP partition: blocks 177-216; blocks 178 and 179 are bad.
  s.chip().set_factory_bad(178);
  s.chip().set_factory_bad(179);
  int skipped = -1, check_erased = 0, bad15 = -1, listed = -1, rejected_valid = -1;
  bool same = false;
  s.boot([&] {
    std::uint8_t* page = dram_buf(2048);
    // Data of the partition's second good block (block 180) at page 3.
    for (int i = 0; i < 2048; ++i) page[i] = static_cast<std::uint8_t>(i * 3 + 1);
    ASSERT_EQ(flash_ops.erase(180), 0);
    ASSERT_EQ(flash_ops.program(180, 3, 1, page, NAND_XFER_MAIN_ECC), 0);
    std::uint8_t* out = dram_buf(100);
    // 100 bytes from 50 bytes before the end of page 2 of the partition's
    // second block: two pages through the bounce buffer.
    const std::uint32_t base = fw_part_base(10) + 128 * 1024;
    skipped = fw_part_read(out, base + 3 * 2048 - 50, 100);
    same = std::memcmp(out + 50, page, 50) == 0;
    // A table whose dsp entry was set up blank.
    std::uint8_t* t = dram_buf(FW_PART_TABLE_SIZE);
    std::memset(t, 0xff, FW_PART_TABLE_SIZE);
    ASSERT_EQ(fw_set_part_table(t), 0);
    check_erased = fw_part_check(10);
    bad15 = fw_part_block_is_bad(15, 178);
    // A pre-scan record in page 0 of the last block listing block 200 only.
    std::memset(page, 0xff, 2048);
    const std::uint32_t rec[3] = {1, 0x55667788u, 200};
    std::memcpy(page, rec, sizeof rec);
    ASSERT_EQ(flash_ops.erase(216), 0);
    ASSERT_EQ(flash_ops.program(216, 0, 1, page, NAND_XFER_MAIN_ECC), 0);
    bb_pre_scan(10);
    listed = fw_part_block_is_bad(10, 200) * 10 + fw_part_block_is_bad(10, 178);
    // A count of 127 is refused: the driver's test is asked again.
    const std::uint32_t rec2[2] = {127, 0x55667788u};
    std::memcpy(page, rec2, sizeof rec2);
    ASSERT_EQ(flash_ops.erase(216), 0);
    ASSERT_EQ(flash_ops.program(216, 0, 1, page, NAND_XFER_MAIN_ECC), 0);
    bb_pre_scan(10);
    rejected_valid = fw_part_block_is_bad(10, 178) * 10 + fw_part_block_is_bad(10, 200);
  });
  EXPECT_EQ(skipped, 2 * 128 * 1024);
  EXPECT_TRUE(same);
  EXPECT_EQ(check_erased, -2);
  EXPECT_EQ(bad15, 0);
  EXPECT_EQ(listed, 10);          // from the record: 200 bad, 178 not listed
  EXPECT_EQ(rejected_valid, 10);  // from the driver: 178 bad, 200 good
  EXPECT_EQ(log_count("BB pre-scan ok (id=10)"), 1);
}
