// The file API's test camcorder (see ff_rig.h).
#include "tests/fio/ff_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/fs/romfs.h"
#include "src/fio/scardmgr.h"
#include "src/base/task_name.h"
#include "src/drivers/irq.h"
#include "src/drivers/rtc.h"
#include "src/drivers/sys_timer.h"
#include "tests/fio/fs_tool.h"
#include "src/fio/fio_standin.h"

#ifndef VIREO_ROMFS_IMAGE
// Used when the build names no image; being relative, it is looked up in the directory the test
// runs from.
#define VIREO_ROMFS_IMAGE "romfs.bin"
#endif

namespace ffrig {

// Indexed by drive letter minus 'A'. io() looks at the slot on every transfer, so a test body can
// pull or write-protect a card while the system is running.
std::array<Slot, FF_DRIVES> slots;

namespace {

// An open image behind a letter.
struct Disk {
  // fd is -1 while nothing is open, and total counts 512-byte sectors. open_slot() hands out a
  // pointer to entry, which itself points to cache, so both live in this static array until
  // close_slots() clears it.
  int fd = -1;
  uint32_t total = 0;
  pdm_disk* disk = nullptr;
  pdm_partition* part = nullptr;
  pf_cache_setting cache{};
  pf_drive_entry entry{};
};
std::array<Disk, FF_DRIVES> disks;
std::string romfs_path;
std::vector<uint8_t> romfs_bytes;
std::string g_log;
fw_nand_desc nand{};

// fw_part_read_pages() tells the partitions apart by block number alone. With DSP bytes set, the
// ROMFS must therefore end before block 600, which leaves it 588 blocks of 128 KiB, or 73.5 MiB.
constexpr uint32_t kRomFirstBlock = 12;
// The DSP microcode partition (its number in the partition table) and its
// first block, far behind the ROMFS.
constexpr uint32_t kDspPart = 10, kDspFirstBlock = 600;
std::vector<uint8_t> dsp_bytes;

// The extension is the slot index that open_slot() stored; it is how the driver callbacks find
// their slot.
int slot_of(pdm_disk* d) { return static_cast<int>(pdm_disk_extension(d)); }

// The whole of a read or write at a place of the image (the system may do
// it in parts).
template <typename Op, typename Buf>
bool all_io(Op op, int fd, Buf* b, size_t n, off_t at) {
  // Both pointer and offset advance by the bytes moved, so Buf must be a byte type. A return of 0,
  // the end of the file, counts as failure like an error does.
  while (n) {
    const ssize_t got = op(fd, b, n, at);
    if (got <= 0) return false;
    b += got;
    n -= size_t(got);
    at += got;
  }
  return true;
}

// Raw sector I/O of a slot in one system call, as the card moves a run of
// sectors in one transfer; a pulled card fails everything.
int io(int s, uint8_t* rd, const uint8_t* wr, uint32_t first, uint32_t count) {
  Slot& sl = slots[s];
  Disk& dk = disks[s];
  // The range is tested by subtraction because first + count could wrap: first 10 with count
  // 0xffffffff would add up to 9 and pass. Testing first >= total beforehand keeps the subtraction
  // from wrapping too.
  if (dk.fd < 0 || sl.pulled || first >= dk.total || count > dk.total - first) return -1;
  const off_t at = off_t(first) * 512;
  if (!wr) return count == 0 || all_io(pread, dk.fd, rd, size_t(count) * 512, at) ? 0 : -1;
  if (count == 0) return 0;
  // Comes before the writes_left budget, so refused writes do not use it up.
  if (sl.write_protect) {
    ++sl.refused_writes;
    return -1;
  }
  // The sectors written before the card goes (writes_left), in one write.
  const uint32_t n = sl.writes_left >= 0 && uint64_t(sl.writes_left) < count ? uint32_t(sl.writes_left) : count;
  // A negative writes_left means no limit. With 3 left and a write of 8, three sectors reach the
  // image, the budget drops to 0 and the card is pulled. A write that uses the budget up exactly
  // still succeeds; the next one pulls the card.
  if (sl.writes_left > 0) sl.writes_left -= int64_t(n);
  if (n && !all_io(pwrite, dk.fd, wr, size_t(n) * 512, at)) return -1;
  if (n < count) {
    sl.pulled = true;
    sl.present = false;
    return -1;
  }
  return 0;
}

int32_t d_init(pdm_disk* d) { return pdm_disk_set_changed(d); }
int32_t d_fin(pdm_disk* d) { return pdm_disk_clear_changed(d); }
int32_t d_mount(pdm_disk* d) { return slots[slot_of(d)].pulled ? -1 : 0; }
int32_t d_unmount(pdm_disk*) { return 0; }
// Formatting does not go through the driver table; format_slot() does it with the firmware's
// formatter.
int32_t d_format(pdm_disk*, const char*) { return -1; }
int32_t d_read(pdm_disk* d, uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  const int rc = io(slot_of(d), b, nullptr, f, n);
  *done = rc == 0 ? n : 0;
  return rc;
}
int32_t d_write(pdm_disk* d, const uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  // When the card goes in mid-write, some sectors are already in the image, yet the count reported
  // is 0.
  const int rc = io(slot_of(d), nullptr, b, f, n);
  *done = rc == 0 ? n : 0;
  return rc;
}
int32_t d_info(pdm_disk* d, pdm_disk_info* i) {
  *i = pdm_disk_info{};
  i->total_sectors = disks[slot_of(d)].total;
  i->heads = 255;
  i->sectors_per_track = 63;
  i->bytes_per_sector = 512;
  i->media = PDM_MEDIA_REMOVABLE | (slots[slot_of(d)].write_protect ? PDM_MEDIA_WPROTECT : 0u);
  return 0;
}
const pdm_driver_table kTable = {d_init, d_fin, d_mount, d_unmount, d_format, d_read, d_write, d_info};

// Null means no drive: no image was set, it cannot be opened, or the kit refuses it. Whatever was
// opened by then stays in the Disk for close_slots() to release.
pf_drive_entry* open_slot(int s) {
  Slot& sl = slots[s];
  Disk& dk = disks[s];
  if (sl.image.empty()) return nullptr;
  dk.fd = ::open(sl.image.c_str(), O_RDWR);
  if (dk.fd < 0) return nullptr;
  struct stat st {};
  fstat(dk.fd, &st);
  // Rounds down, so a partial sector at the end of the image is out of reach.
  dk.total = static_cast<uint32_t>(st.st_size / 512);
  // The callback captures nothing; the slot index travels as the second member and arrives as x.
  const pdm_disk_open o = {[](pdm_init_record* r, uintptr_t x) {
                             r->table = &kTable;
                             r->extension = x;
                             return int32_t(0);
                           },
                           static_cast<uintptr_t>(s)};
  if (pdm_open_disk(&o, &dk.disk) != 0 || pdm_open_partition(dk.disk, 0, &dk.part) != 0) return nullptr;
  dk.cache.fat_pages = 64;
  dk.cache.data_pages = 32;
  dk.cache.fat_buffers = 4;
  dk.cache.data_buffers = 8;
  dk.entry.partition = dk.part;
  dk.entry.cache = &dk.cache;
  return &dk.entry;
}

// Releases in the reverse order of opening, since the partition rests on the disk and the disk's
// transfers on the file. Resetting the entry puts fd back to -1, so a second call closes nothing
// twice.
void close_slots() {
  for (Disk& dk : disks) {
    if (dk.part) pdm_close_partition(dk.part);
    if (dk.disk) pdm_close_disk(dk.disk);
    if (dk.fd >= 0) ::close(dk.fd);
    dk = Disk{};
  }
}

// Any text other than "12" or "16" is taken as FAT32.
uint32_t type_of(const char* fat) {
  if (strcmp(fat, "12") == 0) return 0x01;
  if (strcmp(fat, "16") == 0) return 0x06;
  return 0x0c;
}

// The SD format of the test: the firmware's formatter on the whole image.
int format_slot(int s, const char* params) {
  Disk& dk = disks[s];
  if (dk.fd < 0) return -1;
  // The two transfer callbacks below capture nothing, so they find their slot through this static.
  // Two formats must not overlap.
  static int target;
  target = s;
  fat_format_param p{};
  p.medium = 1;
  // The parser is given a writable buffer, hence the copy; null parameters become an empty text.
  std::string text = params ? params : "";
  // 2048 sectors make one MiB, so a 64 MiB image of 131072 sectors is passed as 64.
  int rc = fat_parse_format_param(dk.total / 2048, text.data(), &p);
  if (rc == 0) {
    // The volume fills the image from sector 0, with no partition table before it. partition_end
    // is the last sector itself, hence the minus one.
    p.volume_start = 0;
    p.volume_sectors = dk.total;
    p.partition_end = dk.total - 1;
    p.heads = 255;
    p.sectors_per_track = 63;
    auto wr = [](const uint8_t* b, uint32_t f, uint32_t n) { return io(target, nullptr, b, f, n); };
    auto rd = [](uint8_t* b, uint32_t f, uint32_t n) { return io(target, b, nullptr, f, n); };
    rc = fat_format_volume(&p, 0, wr, rd);
  }
  // Marked even when formatting failed, as sectors may have been overwritten by then. The slot's
  // type changes on success only.
  pdm_disk_set_changed(dk.disk);
  if (rc == 0) slots[s].type = p.partition_type;
  return rc;
}

void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

// Call it before add_image() and set_romfs(), because it empties every slot and puts the default
// ROMFS path back.
void reset() {
  for (Slot& s : slots) s = Slot{};
  romfs_path = build_romfs();
}

std::string build_romfs() { return VIREO_ROMFS_IMAGE; }

std::string mkfs(const std::string& name, uint32_t mib, const char* fat) {
  const std::string path = fstest::scratch(name);
  // mkfs.fat -C creates the file itself and will not take an existing one, so a leftover of an
  // earlier run has to go first. Its size argument is in KiB.
  unlink(path.c_str());
  const auto r = fstest::run("mkfs.fat -F " + std::string(fat) + " -C " + path + " " + std::to_string(mib * 1024));
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

void add_image(char letter, const std::string& path, const char* fat) {
  Slot& s = slots[letter - 'A'];
  s.image = path;
  s.type = type_of(fat);
}

void set_romfs(const std::string& path) { romfs_path = path; }
void set_dsp_partition(const std::vector<uint8_t>& bytes) { dsp_bytes = bytes; }

const std::string& log() { return g_log; }

// Runs body as a task on a fresh simulated machine. The slots, ROMFS and DSP bytes have to be set
// beforehand, as the NAND layout is computed here from their sizes.
void boot(const std::function<void()>& body, const std::function<void(harness::KernelRig&)>& setup) {
  romfs_bytes.clear();
  if (!romfs_path.empty()) {
    const std::string b = fstest::read_file(romfs_path);
    romfs_bytes.assign(b.begin(), b.end());
  }
  nand = fw_nand_desc{};
  nand.page_size = 2048;
  nand.pages_per_block = 64;
  nand.first_block[FW_PART_ROM] = kRomFirstBlock;
  // Rounds up to whole 128 KiB blocks and adds one: 300000 bytes need 3 blocks and get 4. An empty
  // ROMFS still gets 1 block, but fw_part_check() refuses it.
  nand.blocks[FW_PART_ROM] = static_cast<uint32_t>((romfs_bytes.size() + 2048 * 64 - 1) / (2048 * 64)) + 1;
  if (!dsp_bytes.empty()) {
    nand.first_block[kDspPart] = kDspFirstBlock;
    nand.blocks[kDspPart] = static_cast<uint32_t>((dsp_bytes.size() + 2048 * 64 - 1) / (2048 * 64)) + 1;
  }
  harness::KernelRig rig;
  // A setup function replaces the default board I/O, so it must add whatever the machine needs by
  // itself.
  if (setup)
    setup(rig);
  else
    sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  // Cleared at the start and not at the end, so that log() still holds the run's output after
  // boot() returns.
  g_log.clear();
  printk_reset();
  sys_timer_reset();
  task_name_table_init();
  const sim::RunResult r = rig.run_task([&] {
    printk_set_output(capture);
    irq_table_init();
    rtc_reset_state();
    sys_time_init();
    fs_glue_init();
    ff_init();
    romfs_init_on(0x1);
    // A failing ASSERT inside body returns from body alone, so the write-back below still takes
    // place.
    body();
    // A clean power-off: every drive written back.
    for (int v = 0; v < FF_DRIVES; ++v)
      if (!slots[v].image.empty() && !slots[v].pulled) pf_sync('A' + v, 0);
    // Must come while capture is still the output, or lines still waiting would be missing from
    // the log.
    printk_flush();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  printk_set_output(nullptr);
  close_slots();
}

}  // namespace ffrig

// ---- neighbours played by the rig ----------------------------------------
using ffrig::slots;

// The first instance is A: and any other G:; the SD hosts below map to D: and L: in the same way.
pf_drive_entry* flprf_init(int instance) { return ffrig::open_slot(instance == 0 ? 0 : 6); }
static pf_drive_entry* standin_sdprf_init(int host) { return ffrig::open_slot(host == 0 ? 3 : 11); }
int flprf2_format_drive(const char* params) { return ffrig::format_slot(0, params); }
int fl2prf2_format_drive(const char* params) { return ffrig::format_slot(6, params); }
static int standin_sd1prf2_format_drive(const char* params) { return ffrig::format_slot(3, params); }
static int standin_sdioprf2_format_drive(const char* params) { return ffrig::format_slot(11, params); }

static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  if (slot < 0 || slot >= FF_DRIVES) return -1;
  *st = scardmgr_status{};
  // Slot 25 is the ROMFS drive: always present, whatever the slot table says.
  if (slot == 25) {
    st->present = 1;
    st->partition_type = FS_TYPE_ROMFS;
    return 0;
  }
  const ffrig::Slot& s = slots[slot];
  // A slot without an image still counts as known if a type was set for it; with neither, the call
  // fails.
  if (s.image.empty() && s.type == 0) return -1;
  st->present = s.present ? 1 : 0;
  st->partition_type = s.present ? s.type : 0;
  st->sector_size = 512;
  // Stays 0 until open_slot() has opened the image.
  st->total_sectors = ffrig::disks[slot].total;
  st->write_protect = s.write_protect ? 1 : 0;
  return 0;
}
// Passes by the kit but goes through the same io(), so a pulled card fails here as well; the write
// below also obeys the protection and the budget.
static int standin_scardmgr_pread(int slot, void* buf, uint32_t first, uint32_t count) {
  if (slot < 0 || slot >= FF_DRIVES) return -1;
  return ffrig::io(slot, static_cast<uint8_t*>(buf), nullptr, first, count);
}
static int standin_scardmgr_pwrite(int slot, const void* buf, uint32_t first, uint32_t count) {
  if (slot < 0 || slot >= FF_DRIVES) return -1;
  return ffrig::io(slot, nullptr, static_cast<const uint8_t*>(buf), first, count);
}

extern "C" {
const fw_nand_desc* fw_nand_get_desc(void) { return &ffrig::nand; }
// A missing DSP partition gives -2, while a missing ROMFS or an unknown partition gives -1.
int fw_part_check(uint32_t part) {
  if (part == ffrig::kDspPart) return ffrig::dsp_bytes.empty() ? -2 : 0;
  return part == FW_PART_ROM && !ffrig::romfs_bytes.empty() ? 0 : -1;
}
int fw_part_read_pages(uint32_t block, uint32_t first_page, uint32_t pages, void* dst) {
  if (block >= ffrig::kDspFirstBlock && !ffrig::dsp_bytes.empty()) {
    // For example, block 601 and page 2 give (1 * 64 + 2) * 2048 = byte 135168. Bytes past the end
    // of the image read as 0xff, as erased NAND does.
    const uint64_t at = (uint64_t(block - ffrig::kDspFirstBlock) * 64 + first_page) * 2048;
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (uint64_t i = 0; i < uint64_t(pages) * 2048; ++i)
      out[i] = at + i < ffrig::dsp_bytes.size() ? ffrig::dsp_bytes[at + i] : 0xff;
    return 0;
  }
  if (block < ffrig::kRomFirstBlock) return -1;
  const uint64_t at = (uint64_t(block - ffrig::kRomFirstBlock) * 64 + first_page) * 2048;
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (uint64_t i = 0; i < uint64_t(pages) * 2048; ++i)
    out[i] = at + i < ffrig::romfs_bytes.size() ? ffrig::romfs_bytes[at + i] : 0xff;
  return 0;
}
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.sdprf_init = standin_sdprf_init;
  s.sd1prf2_format_drive = standin_sd1prf2_format_drive;
  s.sdioprf2_format_drive = standin_sdioprf2_format_drive;
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.scardmgr_pread = standin_scardmgr_pread;
  s.scardmgr_pwrite = standin_scardmgr_pwrite;
  fio_set_standin(s);
  return true;
}();
