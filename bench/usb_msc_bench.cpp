// Mass-storage throughput through the whole USB path: the host's Bulk-Only
// READ(10) and WRITE(10) commands through the device controller model, the
// kit's controller driver and mass-storage class, the logical units and
// the card manager, to a 32 MiB medium in memory, measured in wall time
// beside a raw copy of the same bytes (dd of an image file) in the same
// run. Each line gives our figure, the peer's and the ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/usb/msc_mount.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/fs_tool.h"
#include "tests/usb/usb_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr std::uint32_t kBytes = 32u << 20;
constexpr std::uint32_t kChunk = 128;  // blocks a command (64 KiB), as Linux's usb-storage sends them

double dd_mbps(const std::string& cmd) {
  const auto t = Clock::now();
  const auto r = fstest::run(cmd);
  const double s = since(t);
  if (r.status != 0) std::printf("  (peer failed: %s)\n", r.output.c_str());
  return kBytes / 1048576.0 / s;
}

}  // namespace

int main() {
  usbtest::RamMedium m;
  m.blocks.assign(kBytes, 0);
  for (std::size_t i = 0; i < m.blocks.size(); i += 4096) m.blocks[i] = static_cast<std::uint8_t>(i >> 12);
  usbtest::Rig rig;
  rig.boot(&m);
  int r = -1;
  rig.job([&] {
    msc_unmount_all();
    msc_mount(0);
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  if (r != 0 || !rig.host().attach()) {
    std::printf("usb_msc_bench: the class did not start (%s)\n", rig.host().error().c_str());
    return 1;
  }
  board::UsbHost& h = rig.host();
  std::uint32_t blocks = 0, bs = 0;
  for (int i = 0; i < 3 && !h.read_capacity(0, &blocks, &bs); ++i) h.request_sense(0);
  std::vector<std::uint8_t> got;
  got.reserve(kBytes);
  auto t = Clock::now();
  for (std::uint32_t lba = 0; lba < blocks; lba += kChunk) h.read_blocks(0, lba, kChunk, bs, &got);
  const double read_s = since(t);
  const bool same = got == m.blocks;
  t = Clock::now();
  for (std::uint32_t lba = 0; lba < blocks; lba += kChunk)
    h.write_blocks(0, lba, got.data() + std::size_t(lba) * bs, kChunk, bs);
  const double write_s = since(t);

  const std::string img = fstest::scratch("usb_bench.img");
  fstest::write_file(img, std::string(m.blocks.begin(), m.blocks.end()));
  const double dd_read = dd_mbps("dd if=" + img + " of=/dev/null bs=64k status=none");
  const double dd_write = dd_mbps("dd if=/dev/zero of=" + img + " bs=64k count=512 conv=notrunc status=none");
  std::remove(img.c_str());
  const double rd = kBytes / 1048576.0 / read_s, wr = kBytes / 1048576.0 / write_s;
  std::printf("mass-storage READ(10), 64 KiB commands:  %8.1f MiB/s   raw dd read:  %8.1f MiB/s   ratio %.3f%s\n", rd,
              dd_read, rd / dd_read, same ? "" : "   (DATA DIFFERS)");
  std::printf("mass-storage WRITE(10), 64 KiB commands: %8.1f MiB/s   raw dd write: %8.1f MiB/s   ratio %.3f\n", wr,
              dd_write, wr / dd_write);
  std::printf("(virtual bus time of the 32 MiB: about %.2f s each way at high speed)\n", kBytes / 40e6);
  return same ? 0 : 1;
}
