// fwprog-run: runs the flash programmer on the simulated camcorder as a
// JTAG host would: it writes the programmer image into DRAM at 0xc0100000,
// starts the core there, waits until the programmer stops, reads the
// result block at 0xc1310000 and writes the NAND image back.
//
//   fwprog-run [options] PROG_IMAGE NAND_IMAGE
//     --factory-bad B       block B carries the maker's bad-block mark
//     --fail-program B:P    programming page P of block B fails
//     --fail-erase B        erasing block B fails
//     --quiet               no console on standard output
//
// Standard output: the console (unless --quiet), then the 14 words of the
// result block, one "result N 0xWORD" line each. Exit status 0 when the
// block carries its magic, 1 when it does not, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/core/machine.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/code_head.h"
#include "sim/harness/nand_boot.h"
#include "src/arch/arch.h"

namespace {

constexpr uint32_t kLoad = 0xc0100000u, kResult = 0xc1310000u, kResultMagic = 0xb0329ac3u;

int usage() {
  std::fprintf(stderr,
               "usage: fwprog-run [--factory-bad B] [--fail-program B:P] [--fail-erase B] [--quiet] PROG_IMAGE "
               "NAND_IMAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> bad, fail_erase;
  std::vector<std::pair<uint32_t, uint32_t>> fail_program;
  bool quiet = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quiet") {
      quiet = true;
    } else if ((a == "--factory-bad" || a == "--fail-erase") && i + 1 < argc) {
      (a == "--factory-bad" ? bad : fail_erase).push_back(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0)));
    } else if (a == "--fail-program" && i + 1 < argc) {
      char* rest = nullptr;
      const uint32_t b = static_cast<uint32_t>(std::strtoul(argv[++i], &rest, 0));
      if (!rest || *rest != ':') return usage();
      fail_program.push_back({b, static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 0))});
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage();
  std::ifstream in(files[0], std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  if (image.size() < 0x60) {
    std::fprintf(stderr, "fwprog-run: cannot read the programmer image %s\n", files[0].c_str());
    return 2;
  }
  harness::CamcorderOptions opts;
  opts.nand_image = files[1];
  if (!quiet) opts.console = [](char c) { std::fputc(c, stdout); };
  harness::Camcorder cam(opts);
  sim::NandChip& chip = cam.nand();
  for (uint32_t b : bad) chip.set_factory_bad(b);
  for (uint32_t b : fail_erase) chip.fail_erase(b);
  for (const auto& [b, p] : fail_program) chip.fail_program(b, p);
  sim::Machine& m = cam.machine();
  std::vector<harness::LoadedCode> loaded;
  std::string why;
  m.set_image_loader([&](uint32_t addr, uint32_t attach_len, void** entry) -> std::string {
    if (attach_len) return "no code to attach";
    const auto* head = static_cast<const uint8_t*>(m.dram().to_ptr(addr, codehead::kHeadSize));
    if (!head) return "no image in DRAM";
    const uint32_t total =
        uint32_t(head[20]) | uint32_t(head[21]) << 8 | uint32_t(head[22]) << 16 | uint32_t(head[23]) << 24;
    const auto* bytes = static_cast<const uint8_t*>(m.dram().to_ptr(addr, total ? total : 1));
    harness::LoadedCode code;
    why = bytes ? harness::load_code(bytes, total, codehead::code_kind::programmer, &code) : "image beyond DRAM";
    if (!why.empty()) return why;
    loaded.push_back(code);
    *entry = code.entry;
    return "";
  });
  bool started = false;
  m.power_on([&] {
    // The host's writes over the debug port, then the core started at the
    // image's first byte.
    auto* dst = static_cast<uint8_t*>(m.dram().to_ptr(kLoad, static_cast<uint32_t>(image.size())));
    if (dst) std::memcpy(dst, image.data(), image.size());
    started = true;
    arch_start_image(kLoad, 0, 0, 0);
  });
  (void)m.run_for(600 * sim::kSec);
  if (!quiet) std::fflush(stdout);
  if (!why.empty()) std::fprintf(stderr, "fwprog-run: the programmer did not start: %s\n", why.c_str());
  uint32_t words[14] = {};
  for (uint32_t i = 0; i < 14; ++i) (void)m.peek(kResult + 4 * i, 4, words[i]);
  for (uint32_t i = 0; i < 14; ++i) std::printf("result %u 0x%08x\n", i, words[i]);
  const std::string saved = chip.save();
  if (!saved.empty()) std::fprintf(stderr, "fwprog-run: %s\n", saved.c_str());
  (void)started;
  return words[0] == kResultMagic && saved.empty() ? 0 : 1;
}
