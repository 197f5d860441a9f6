// The storage throughput test `t fioprf_thruput D: 65536 2` (two areas of
// the card's free space, each written and read back in 64 KiB blocks
// through the FAT kit) on the SD card model with the whole storage
// start-up, measured in wall time, beside a raw copy of the same bytes with
// dd on an image file of the same size in the same run. Each line gives our
// figure, the peer's and the ratio; the figures the test itself prints are
// in virtual time (the card model's transfer and programming times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/testcmd/test_storage.h"
#include "src/fio/scardmgr.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr std::uint32_t kCardMib = 256;

// "t" with these words on the console: what it printed.
std::string t(tsrsh_env* console, std::vector<std::string> words) {
  words.insert(words.begin(), "t");
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  if (!e) return "";
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  ID self = 0;
  get_tid(&self);
  const ID own = e->task;
  e->task = self;  // test_printf writes to the calling task's context
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::size_t from = shtest::transcript().size();
  cmd_t(e, static_cast<int>(words.size()), argv.data());
  e->task = own;
  shell_job_destroy(e);
  return shtest::since(from);
}

// The numbers after each occurrence of label.
std::vector<double> figures(const std::string& out, const std::string& label) {
  std::vector<double> v;
  for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1))
    v.push_back(std::strtod(out.c_str() + at + label.size(), nullptr));
  return v;
}

double dd_seconds(const std::string& cmd) {
  const auto t0 = Clock::now();
  const fstest::ToolResult r = fstest::run(cmd);
  const double s = since(t0);
  if (r.status != 0) std::printf("  (peer failed: %s)\n", r.output.c_str());
  return s;
}

}  // namespace

int main() {
  const std::string image = sdtest::image_path("stor_thruput_bench.img");
  if (!sdtest::mkfs_card(image, kCardMib, "32", false)) {
    std::printf("stor_thruput_bench: mkfs.fat (dosfstools) is needed\n");
    return 1;
  }
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(sim::SdCard::Kind::kSdhc, std::uint64_t(kCardMib) * sdtest::kMiB, image);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.limit = 3600 * sim::kSec;
  std::string out;
  double wall = 0;
  rig.boot(
      [&] {
        if (!sdtest::wait_event(3, SCM_EVENT_READY, 10000)) return;
        test_cmd_reset();
        test_cmd_table_link();
        storage_test_register();
        shtest::attach_console();
        tsrsh_env* console = shtest::start_shell();
        const auto t0 = Clock::now();
        out = t(console, {"fioprf_thruput", "d", "65536", "2"});
        wall = since(t0);
        shell_destroy(console);
        test_cmd_reset();
      },
      o);
  const std::vector<double> mb = figures(out, "area_size: ");
  const std::vector<double> wr = figures(out, "write throughput : "), rd = figures(out, "read throughput : ");
  if (mb.empty() || wr.size() != 2 || rd.size() != 2 || out.find("completed!") == std::string::npos) {
    std::printf("stor_thruput_bench: the test did not run\n%s\n", out.c_str());
    return 1;
  }
  // Our bytes: two areas written and read once each.
  const double mib = 2 * mb[0];
  const std::string peer = fstest::scratch("stor_thruput_peer.img");
  const std::string count = std::to_string(static_cast<long>(mib * 16));  // 64 KiB blocks
  const double dd_w = dd_seconds("dd if=/dev/zero of=" + peer + " bs=64k count=" + count + " conv=fsync status=none");
  const double dd_r = dd_seconds("dd if=" + peer + " of=/dev/null bs=64k status=none");
  std::remove(peer.c_str());
  std::remove(image.c_str());
  const double ours = 2 * mib / wall, theirs = 2 * mib / (dd_w + dd_r);
  std::printf(
      "fioprf_thruput areas (%.0f MiB written and read, 64 KiB blocks): %8.1f MiB/s wall   "
      "raw dd copy: %8.1f MiB/s   ratio %.3f\n",
      mib, ours, theirs, ours / theirs);
  std::printf(
      "(the test's own figures, virtual time on the card model: write %.1f / %.1f Mbit/s, read %.1f / %.1f "
      "Mbit/s)\n",
      wr[0], wr[1], rd[0], rd[1]);
  return 0;
}
