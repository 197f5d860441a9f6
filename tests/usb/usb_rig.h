// Support for the USB tests: the card rig's machine with the USB device
// controller and a host on its cable, a RAM medium in card-manager slot 0
// (drive A:) and slot 6 (G:) on image files, a job task that runs firmware
// calls for the test, and the application messages the USB functions post.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"
#include "sim/soc/udc.h"
#include "sim/board/sd_card.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace usbtest {

// A medium of a card-manager slot: its blocks in memory.
struct RamMedium {
  std::vector<std::uint8_t> blocks;
  bool present = true;
  bool write_protect = false;
  bool fail_io = false;
  std::uint32_t sector = 512;  // bytes of a block
};

class Rig {
 public:
  Rig();
  ~Rig();
  // Boots; media are registered in slots 0 and 6 when given. Then the job
  // task waits for work.
  void boot(RamMedium* a, RamMedium* g = nullptr);
  // Boots the camcorder's storage start-up with an SD card in its slot
  // (drive D:, once ready) instead of the media of slots 0 and 6.
  void boot_with_card(sim::SdCard* card);
  // Runs fn in the job task (priority 20) and the machine until it returned.
  void job(const std::function<void()>& fn, sim::Time limit = 30 * sim::kSec);
  // Hands fn to the job task without running the machine (the host's
  // transfers then run it); job_done() tells when it returned.
  void job_async(const std::function<void()>& fn);
  bool job_done() const;
  // Runs the machine for a while (tasks go on).
  void run(sim::Time t) { rig_.kernel().run_for(t); }
  sim::Udc& udc() { return *udc_; }
  board::UsbHost& host() { return *host_; }
  sdtest::Rig& base() { return rig_; }
  // The application message words the USB functions posted, in order.
  std::vector<std::uint32_t>& messages();
  // The codes raised through the IAV command callback (the video class's
  // application messages), in order.
  std::vector<std::uint32_t>& codes();
  // Posts a storage event of a slot to the card manager's listeners.
  void card_event(int slot, int event);

 private:
  sdtest::Rig rig_;
  sim::Udc* udc_ = nullptr;
  std::unique_ptr<board::UsbHost> host_;
};

// Fails the test when a program is missing, naming the package to install.
bool need_tool(const std::string& prog, const std::string& package);

}  // namespace usbtest
