// A camcorder core with the file API on disk-image drives, for the file
// API's and the shell's tests: the test plays the block drivers (an image
// file per letter, which can be "pulled" after a number of sector writes),
// the card manager's status and raw sector access, and the NAND under the
// ROMFS partition (a partition image built by mkromfs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/fio/fs/fs_glue.h"

namespace ffrig {

struct Slot {
  std::string image;  // "" = no medium behind the letter
  uint32_t type = 0;  // partition type the card manager reports
  bool present = true;
  int64_t writes_left = -1;  // sector writes until the card is pulled (-1 never)
  bool pulled = false;
  // The card's write-protect switch: the driver and the card manager report
  // it and every sector write is refused (and counted).
  bool write_protect = false;
  uint32_t refused_writes = 0;
};

extern std::array<Slot, FF_DRIVES> slots;

// Forgets every slot and the ROMFS partition.
void reset();
// A fresh FAT image made by mkfs.fat (fat "12", "16" or "32").
std::string mkfs(const std::string& name, uint32_t mib, const char* fat = "32");
// Puts an image on a letter (A, D, G or L) with the partition type of its
// FAT kind.
void add_image(char letter, const std::string& path, const char* fat = "32");
// The ROMFS partition image for Z: ("" = the build's romfs.bin).
void set_romfs(const std::string& path);
// A DSP microcode partition the firmware partition access serves in the
// next boots (empty: none).
void set_dsp_partition(const std::vector<uint8_t>& bytes);
std::string build_romfs();  // the build's romfs.bin
// Boots the core, starts the file system, the file API and the ROMFS, and
// runs body in a task; the kernel log is collected. setup (when given) adds
// device models to the machine before it starts.
void boot(const std::function<void()>& body, const std::function<void(harness::KernelRig&)>& setup = {});
const std::string& log();

}  // namespace ffrig
