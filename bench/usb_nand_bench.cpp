// A computer writing onto the camcorder's internal storage (drive A:, the
// NAND as the camcorder formats it) over USB mass storage, in virtual time:
// the whole camcorder, its cable plugged, the host's Bulk-Only WRITE(10)
// commands of 64 KiB and 120 KiB (Linux's usb-storage sends at most 240
// blocks) into the volume's data area, first onto a freshly formatted drive
// and then over the same sectors again (a drive in use), then READ(10)
// commands of the same size over what was written. A row ends when a read
// after its last command is answered, so the blocks the drive still writes
// behind the host's back count. Beside it, measured in the same run, the
// NAND model's own limits: its program rate into erased blocks, whole
// blocks of pages per request through the firmware's page operations, the
// same with the erase of one block per block written (what rewriting a
// used drive costs the flash when every freed block is erased in the
// write's path; the translation layer erases them while the drive is idle
// instead, as long as it has blank blocks), and its read rate of whole
// blocks. Each line gives our figure, the peer's and the ratio.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/board/usb_host.h"
#include "sim/harness/camcorder.h"
#include "sim/soc/udc.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "tests/fio/nand_rig.h"

namespace {

constexpr double kGoal = 9.0;               // MB/s of virtual time
constexpr std::uint32_t kBytes = 8u << 20;  // written per row

double mbps(std::uint64_t bytes, sim::Time us) { return us ? static_cast<double>(bytes) / us : 0.0; }

// The NAND model programming erased blocks, 64 pages a request (and with
// an erase of another block before each block, *rewrite; reading them
// back, *read); and the translation layer writing whole blocks of drive
// A:'s partition once its idle work has erased the free blocks (*ftl).
double raw_program_mbps(double* rewrite, double* ftl, double* read) {
  const nandtest::ChipCase& c = nandtest::large_page_chip();
  nandtest::Session s(c.g);
  sim::Time t = 0, tf = 0;
  std::uint64_t bytes = 0;
  s.boot([&] {
    const std::uint32_t ppb = c.g.pages_per_block, ps = c.g.page_size;
    void* p = nullptr;
    get_mpl(1, ppb * ps + 64, &p);
    auto* b = static_cast<std::uint8_t*>(p);
    for (std::uint32_t i = 0; i < ppb * ps; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const sim::Time t0 = s.rig().machine().clock().now();
    for (std::uint32_t blk = 200; blk < 200 + kBytes / (ppb * ps); ++blk) {
      flash_ops.program(blk, 0, ppb, b, NAND_XFER_MAIN_ECC);
      bytes += std::uint64_t(ppb) * ps;
    }
    t = s.rig().machine().clock().now() - t0;
    const sim::Time t2 = s.rig().machine().clock().now();
    for (std::uint32_t blk = 200; blk < 200 + kBytes / (ppb * ps); ++blk) {
      flash_ops.erase(blk + kBytes / (ppb * ps));
      flash_ops.program(blk + kBytes / (ppb * ps), 0, ppb, b, NAND_XFER_MAIN_ECC);
    }
    *rewrite = mbps(bytes, s.rig().machine().clock().now() - t2);
    const sim::Time t3 = s.rig().machine().clock().now();
    for (std::uint32_t blk = 200; blk < 200 + kBytes / (ppb * ps); ++blk)
      flash_ops.read(blk, 0, ppb, b, NAND_XFER_MAIN_ECC);
    *read = mbps(bytes, s.rig().machine().clock().now() - t3);
    stg_nand_init_locks();
    nftl_api_init(2, 1);
    // The mount scanned (no snapshot): the free blocks it could not prove
    // blank are erased by the idle work, as the camcorder's flusher does
    // after its start.
    while (nftl_api_erase_ahead(2, 0) > 0) {
    }
    const std::uint32_t spb = ppb * ps / 512;
    const sim::Time t1 = s.rig().machine().clock().now();
    for (std::uint32_t sec = 0; sec < kBytes / 512; sec += spb) nftl_api_write(2, b, sec, spb);
    tf = s.rig().machine().clock().now() - t1;
  });
  *ftl = mbps(kBytes, tf);
  return mbps(bytes, t);
}

class Bench {
 public:
  bool boot() {
    if (!cam_.power_on()) {
      std::printf("usb_nand_bench: %s\n", cam_.load_error().c_str());
      return false;
    }
    if (!cam_.wait_for("a:\\> ", 40 * sim::kSec) || !cam_.wait_for("DemoApp load calib done", 40 * sim::kSec)) {
      std::printf("usb_nand_bench: the camcorder did not start\n");
      return false;
    }
    cam_.run_for(2 * sim::kSec);
    return true;
  }
  bool cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 4000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size()) return true;
    }
    return false;
  }
  harness::Camcorder& cam() { return cam_; }

 private:
  harness::Camcorder cam_;
};

}  // namespace

int main() {
  double ftl = 0, rewrite = 0, raw_read = 0;
  const double raw = raw_program_mbps(&rewrite, &ftl, &raw_read);
  Bench b;
  if (!b.boot() || !b.cmd("format a")) return 1;
  harness::Camcorder& cam = b.cam();
  board::UsbHost host(cam.udc(), [&](const std::function<bool()>& done, sim::Time limit) { cam.run_for(limit, done); });
  cam.udc().plug(true);
  if (!cam.wait_for("Initialize USB Mass Storage Class", 10 * sim::kSec) || !host.attach()) {
    std::printf("usb_nand_bench: the mass-storage class did not start (%s)\n", host.error().c_str());
    return 1;
  }
  std::uint32_t blocks = 0, bs = 0;
  for (int i = 0; i < 3 && !host.read_capacity(0, &blocks, &bs); ++i) host.request_sense(0);
  if (bs != 512 || blocks < 4 * (kBytes / 512)) {
    std::printf("usb_nand_bench: LUN 0 is %u blocks of %u bytes\n", blocks, bs);
    return 1;
  }
  // The volume's data area: the partition of the master boot record, its
  // boot sector's system sectors.
  std::vector<std::uint8_t> sec;
  host.read_blocks(0, 0, 1, bs, &sec);
  std::uint32_t start =
      sec.size() == 512 ? sec[454] | sec[455] << 8 | sec[456] << 16 | std::uint32_t(sec[457]) << 24 : 0;
  sec.clear();
  host.read_blocks(0, start, 1, bs, &sec);
  if (sec.size() == 512) {
    const std::uint32_t fatsz = sec[22] | sec[23] << 8, root = ((sec[17] | sec[18] << 8) * 32u + 511u) / 512u;
    start += (sec[14] | sec[15] << 8) + sec[16] * fatsz + root;
  }
  std::vector<std::uint8_t> data(240 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  std::printf(
      "USB mass-storage writes onto drive A: (%u MiB, data area from block %u), virtual time; the NAND\n"
      "model's program rate into erased blocks (same run): %.2f MB/s, with a block erased per block\n"
      "written: %.2f MB/s; the translation layer writing whole blocks into a blank partition (its\n"
      "free blocks erased while idle): %.2f MB/s; "
      "the NAND model's read rate of whole blocks: %.2f MB/s;\ngoal of the writes %.1f MB/s\n",
      blocks / 2048, start, raw, rewrite, ftl, raw_read, kGoal);
  int rc = 0;
  std::uint32_t at = start;
  for (const std::uint32_t chunk : {128u, 240u}) {
    for (int pass = 0; pass < 2; ++pass) {
      const sim::Time t0 = cam.machine().clock().now();
      bool ok = true;
      std::uint64_t sent = 0;
      for (std::uint32_t lba = at; ok && lba < at + kBytes / 512; lba += chunk) {
        data[0] = static_cast<std::uint8_t>(lba);
        ok = host.write_blocks(0, lba, data.data(), chunk, bs);
        sent += std::uint64_t(chunk) * bs;
      }
      std::vector<std::uint8_t> back;
      ok = ok && host.read_blocks(0, at, 1, bs, &back) && back.size() == bs && back[0] == static_cast<std::uint8_t>(at);
      const double v = mbps(sent, cam.machine().clock().now() - t0);
      const double peer = pass ? rewrite : raw;
      std::printf("  WRITE(10) of %3u KiB, %-34s %6.2f MB/s   NAND model: %6.2f MB/s   ratio %.3f%s\n", chunk / 2,
                  pass ? "over the sectors written before:" : "onto the freshly formatted drive:", v, peer,
                  peer > 0 ? v / peer : 0.0, ok ? "" : "   (A WRITE FAILED)");
      if (!ok) rc = 1;
    }
    // What was written, read back in commands of the same size.
    const sim::Time t0 = cam.machine().clock().now();
    bool ok = true;
    std::uint64_t got = 0;
    std::vector<std::uint8_t> back;
    for (std::uint32_t lba = at; ok && lba < at + kBytes / 512; lba += chunk) {
      back.clear();
      ok = host.read_blocks(0, lba, chunk, bs, &back) && back.size() == std::size_t(chunk) * bs &&
           back[0] == static_cast<std::uint8_t>(lba) && back[1] == data[1];
      got += back.size();
    }
    const double v = mbps(got, cam.machine().clock().now() - t0);
    std::printf("  READ(10)  of %3u KiB, %-34s %6.2f MB/s   NAND model: %6.2f MB/s   ratio %.3f%s\n", chunk / 2,
                "what was written:", v, raw_read, raw_read > 0 ? v / raw_read : 0.0, ok ? "" : "   (A READ FAILED)");
    if (!ok) rc = 1;
    at += kBytes / 512;
  }
  cam.udc().unplug();
  cam.run_for(2 * sim::kSec);
  return rc;
}
