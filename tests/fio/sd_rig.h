// Support for the card tests: a camcorder core with the SD host controller
// model and its two slots (cards live in the test, their blocks in image
// files), the flash I/O route register that selects the slot, the HAL, the
// command line, and either only the card manager and the SD host driver or
// the whole storage start-up (card manager, file-system glue, file API,
// storage bring-up with its tasks). The kernel log is captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/harness/harness.h"
#include "sim/soc/sd_host.h"

namespace sdtest {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

struct BootOptions {
  std::string cmdline;
  // false: scardmgr_init and sdtsr_host_init only; true: the storage
  // start-up of the camcorder (cards are then brought up by its tasks).
  bool storage = false;
  sim::Time limit = 120 * sim::kSec;
};

class Rig {
 public:
  Rig();
  ~Rig();
  // Puts a card into slot 0 (SD) or 1 (SDIO); nullptr pulls it. Works before
  // and during a boot.
  void insert(unsigned slot, sim::SdCard* card) { host_->insert(slot, card); }
  // Boots and runs body in a task of priority 10.
  sim::RunResult boot(const std::function<void()>& body, BootOptions opts = {});

  sim::SdHost& host() { return *host_; }
  harness::KernelRig& kernel() { return *rig_; }
  sim::Machine& machine() { return rig_->machine(); }

 private:
  std::unique_ptr<sim::NandChip> nand_;  // outlives the machine that uses it
  std::unique_ptr<harness::KernelRig> rig_;
  sim::SdHost* host_ = nullptr;
};

// A card backed by a fresh (sparse) image file in the scratch directory.
std::unique_ptr<sim::SdCard> make_card(sim::SdCard::Kind kind, std::uint64_t capacity, const std::string& name,
                                       const std::function<void(sim::SdCard::Config&)>& tweak = {});
// A card on an existing image file (its contents kept).
std::unique_ptr<sim::SdCard> card_on_image(sim::SdCard::Kind kind, std::uint64_t capacity, const std::string& image);
// The image path make_card used for a name.
std::string image_path(const std::string& name);

// The captured kernel log and how often a text occurs in it.
std::string log();
int log_count(const std::string& text);
void clear_log();

// The virtual time in ms as the firmware sees it.
std::uint32_t now_ms();

// Storage events the card manager delivered in this boot (its listener is
// registered by a storage boot), with their time.
struct Event {
  int slot;
  int event;
  std::uint32_t ms;
};
const std::vector<Event>& events();
void clear_events();
// Waits (in the calling task, 10 ms polls) until the event has been
// delivered for the slot; false after timeout_ms.
bool wait_event(int slot, int event, std::uint32_t timeout_ms);

// ---- card images and the outside tools --------------------------------------
// A FAT card image of `mib` MiB made by mkfs.fat ("16" or "32"); with `mbr`
// a master boot record with one partition from sector 2048 (hidden sectors
// 2048), else the volume from sector 0.
bool mkfs_card(const std::string& image, std::uint32_t mib, const char* fat, bool mbr);
// The mtools drive of such an image ("image" or "image@@1M").
std::string mtools_target(const std::string& image, bool mbr);
// The volume of a card image (from partition entry 0 when the first sector
// is a master boot record) copied sparse into `out`; out, or "" on failure.
std::string extract_volume(const std::string& image, const std::string& out);
// `mdir -b` of a directory of a volume image (lines "::/NAME", "::/DIR/").
std::string mdir(const std::string& volume, const std::string& dir);
// A file of a volume image by mcopy.
std::string mcopy_out(const std::string& volume, const std::string& path);
// The first sector of a card image's volume (0 without a master boot record).
std::uint32_t volume_start(const std::string& image);

}  // namespace sdtest
