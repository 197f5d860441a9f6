// The whole simulated camcorder for the simulator program and the system
// tests: the SoC's models on one machine, the firmware's kernel image, and
// the console on UART 0.
//
// Until the boot loader is built, power-on does what it leaves behind: the
// HAL image at 0xc00a0000 with its length word, the kernel at 0xc0100000,
// a boot tag list with the kernel command line, and a jump to the kernel's
// reset entry with the two hand-over registers. The kernel is the one
// programmed into the NAND's kernel partition when the partition table
// names one (a damaged one stops the boot with an undefined instruction at
// the entry, as garbage code would), else the build's kernel image file.
// The HAL likewise: the HAL partition when the table names one (its image
// placed at 0xc00a0000 and its code loaded from the code head behind the
// image; a partition that does not check leaves no HAL code, so the
// kernel's first HAL call is an undefined instruction), else the build's
// HAL image with the code built into the simulator.
// The kernel image is loaded afresh at every power-on and unloaded at
// power-off, so nothing of its memory survives a power cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "sim/harness/boot_rom.h"

namespace sim {
class VicPair;
class SysTimer;
class GpioBanks;
class Uart;
class Rct;
class Ddrc;
class TouchPanel;
class HdmiSink;
class HdmiTx;
class Dai;
class LcdA030dn01;
class NandChip;
class Ov5653;
class LensMotorChip;
class Idg2000;
}  // namespace sim
namespace dsp {
class Dsp;
}  // namespace dsp
namespace board {
class Keys;
class Battery;
class PowerBoard;
class Scene;
}  // namespace board
namespace sim {
class IrReceiver;
class Pwc;
}  // namespace sim
namespace sim {
class FlashIo;
class SdHost;
class SdCard;
class Udc;
class EthMac;
}  // namespace sim

namespace harness {

// The boot loader's default command line.
inline constexpr const char* kDefaultCmdline = "demoapp=advthm demoapp=disp_dual lcd=a030dn01";

// The kernel image the build makes.
std::string default_kernel_image();

// How power-on starts the firmware. chain: the boot ROM runs the bootstrap
// in NAND block 0, which loads and starts the boot loader, which loads the
// HAL and the kernel from their partitions (the console shows each stage).
// direct: the simulator places the HAL and the kernel itself, as the boot
// loader would leave them (the test rigs' chips carry no boot images).
// automatic: chain when block 0 holds a bootstrap, else direct.
enum class BootPath { automatic, chain, direct };

struct CamcorderOptions {
  std::string cmdline = kDefaultCmdline;
  // The command line was given: through the boot chain it is stored in the
  // boot loader's parameters on the NAND at power-on, as the loader's own
  // console would keep it (the loader passes the stored one on).
  bool cmdline_given = false;
  std::string kernel_image = default_kernel_image();
  bool hal_present = true;            // false: no HAL image in DRAM
  bool stop_on_deadlock = false;      // a camcorder waiting for its user is not stuck
  std::function<void(char)> console;  // every byte UART 0 sends (after the transcript)
  std::string nand_image;             // NAND image file (page records); "" = an erased chip in memory
  BootPath boot = BootPath::automatic;
  // The battery-backed clock at power-on, seconds since 1970 (UTC); -1: as
  // a new camcorder's, never set. The rigs' camcorder has it set to the
  // same moment every run.
  long long clock = kRigClock;
  // A development board's Ethernet port fitted (system configuration bit 7).
  bool ethernet = false;
  static constexpr long long kRigClock = 1767258000;  // 2026-01-01 09:00:00
};

// A memory card on an image file for the camcorder's slot: an existing
// file keeps its contents and its size is the card's capacity; a missing
// one is created sparse with `create_bytes`. Up to 2 GiB the card is SDSC,
// up to 32 GiB SDHC, above SDXC. nullptr (and the reason in *error) when the
// file cannot be opened or created or is smaller than 1 MiB.
std::unique_ptr<sim::SdCard> open_card_image(const std::string& path, std::uint64_t create_bytes, std::string* error);

class Camcorder {
 public:
  explicit Camcorder(CamcorderOptions opts = {});
  ~Camcorder();
  Camcorder(const Camcorder&) = delete;
  Camcorder& operator=(const Camcorder&) = delete;

  sim::Machine& machine() { return *machine_; }
  sim::Uart& console_uart() { return *uart0_; }
  sim::GpioBanks& gpio() { return *gpio_; }
  sim::TouchPanel& touch_panel() { return *touch_; }
  // The keys and switches (all released, power switch on, cover open at
  // the start), the IR receiver the remote sends to, and the battery (a
  // charged 8 V pack on ADC channel 0).
  board::Keys& keys() { return *keys_; }
  // The scene the camera looks at (tests and the control channel change it).
  board::Scene& scene() { return *scene_; }
  sim::LensMotorChip& lens() { return *lens_; }
  // The gyro, and a shake of the camera from now on (none: a still
  // camera): the gyro senses the turn and the detailed scene's view moves
  // with it (a 50 degree wide view).
  sim::Idg2000& gyro() { return *gyro_; }
  void shake(double x_dps, double y_dps, double hz);
  sim::IrReceiver& ir() { return *ir_; }
  board::Battery& battery() { return *battery_; }
  // The power controller with its battery-backed clock.
  sim::Pwc& pwc() { return *pwc_; }
  // The power side of the board: ADC levels and ramps (battery, DC-in),
  // the charger, the status LEDs and the flash (their lines in the GPIO
  // model's log, gpio().log()).
  board::PowerBoard& power_board() { return *power_board_; }
  // External DC power (the adapter or a USB charger): GPIO 47 and ADC
  // channel 1.
  void set_dc_in(bool on);
  sim::SdHost& sd_host() { return *sd_host_; }
  sim::NandChip& nand() { return *nand_; }
  // The USB device controller; its host side is the cable (plug/unplug,
  // and the transfers of a host such as board::UsbHost).
  sim::Udc& udc() { return *udc_; }
  // The Ethernet controller; its cable is attach() (a tap device, a test's
  // peer). Only a board made with `ethernet` reports the port fitted.
  sim::EthMac& eth() { return *eth_; }
  // The sink on the HDMI connector: plug(edid) / plug_file(path) / unplug().
  sim::HdmiSink& hdmi_sink() { return *hdmi_sink_; }
  sim::HdmiTx& hdmi_tx() { return *hdmi_tx_; }
  // The digital audio interface: the microphone and the line out.
  sim::Dai& dai() { return *dai_; }
  sim::LcdA030dn01& lcd_panel() { return *lcd_; }
  // The image and video DSP (its VOUT screens: dsp().write_png(ch, path)).
  dsp::Dsp& dsp() { return *dsp_; }
  // Writes the current screen of VOUT channel 0 and 1 to <prefix>0.png and
  // <prefix>1.png; the channels written (a channel not set up is skipped).
  int write_screens(const std::string& prefix);
  // Puts a card into slot 0 (the SD card slot) or 1 (SDIO); nullptr pulls
  // it. The camcorder does not own the card.
  void insert_card(unsigned slot, sim::SdCard* card);

  // Powers on (again, after a power cut) and starts the firmware; false
  // when the kernel image cannot be loaded (the reason is in load_error()).
  bool power_on();
  const std::string& load_error() const { return load_error_; }
  // Where the running kernel came from: "nand" (its partition) or the
  // build's kernel image file.
  bool kernel_from_nand() const { return kernel_from_nand_; }
  // True when the running kernel is the image a morph left in DRAM.
  bool kernel_from_morph() const { return kernel_from_morph_; }
  // Where the HAL came from: its NAND partition, or the build's image.
  bool hal_from_nand() const { return hal_from_nand_; }
  // Why the last power-on stopped at the kernel's entry ("" when it did
  // not): an undefined instruction at 0xc0100000 and what was wrong; for a
  // HAL partition that does not check, "HAL partition, " and the reason.
  const std::string& boot_error() const { return boot_error_; }
  void power_cut();
  // Whether the last power-on went through the boot ROM and the boot
  // images.
  bool booted_by_chain() const { return chain_; }

  sim::RunResult run_for(sim::Time duration, const std::function<bool()>& cond = {});
  // Runs until the console transcript contains `text` (after `from`), for
  // at most `limit` of virtual time. True when it appeared.
  bool wait_for(const std::string& text, sim::Time limit = 10 * sim::kSec, std::size_t from = 0);
  // Types on the console (bytes arrive at UART 0's receiver at the line's
  // rate; while its FIFO is full the rest waits, nothing is lost).
  void type(const std::string& text);
  // True when everything typed has been read by the firmware.
  bool typed_all_read() const;

  // Everything the console has shown since power-on.
  const std::string& transcript() const { return transcript_; }
  void clear_transcript() { transcript_.clear(); }

 private:
  void boot_entry();
  void rom_entry();
  std::string load_image(uint32_t addr, uint32_t attach_len, void** entry);
  void unload_image();
  void attach_scene();
  bool load_build_image();
  void load_kernel(uint32_t addr, const std::vector<uint8_t>& payload);
  void load_nand_hal(const std::vector<uint8_t>& payload);
  void dram_setup_as_bootstrap();
  CamcorderOptions opts_;
  void* image_ = nullptr;
  int image_fd_ = -1;  // the memory file of a kernel loaded from NAND
  void (*image_entry_)(uint32_t, uint32_t, uint32_t) = nullptr;
  std::string load_error_;
  bool kernel_from_nand_ = false;
  bool kernel_from_morph_ = false;
  bool hal_from_nand_ = false;
  void* hal_code_ = nullptr;  // the HAL's code module loaded from NAND
  int hal_fd_ = -1;
  std::string boot_error_;
  bool chain_ = false;
  BootRomImage rom_image_;  // the bootstrap the boot ROM runs
  struct Loaded {
    void* handle;
    int fd;
  };
  std::vector<Loaded> loaded_;  // the code images the boot chain loaded, in order
  sim::Machine* machine_ = nullptr;
  sim::VicPair* vics_ = nullptr;
  sim::SysTimer* timer_ = nullptr;
  sim::GpioBanks* gpio_ = nullptr;
  sim::Uart* uart0_ = nullptr;
  sim::Uart* uart1_ = nullptr;
  sim::Rct* rct_ = nullptr;
  sim::Ddrc* ddrc_ = nullptr;
  sim::TouchPanel* touch_ = nullptr;
  board::Keys* keys_ = nullptr;
  board::Battery* battery_ = nullptr;
  board::PowerBoard* power_board_ = nullptr;
  sim::IrReceiver* ir_ = nullptr;
  sim::Pwc* pwc_ = nullptr;
  sim::NandChip* nand_ = nullptr;
  sim::HdmiSink* hdmi_sink_ = nullptr;
  sim::HdmiTx* hdmi_tx_ = nullptr;
  sim::Dai* dai_ = nullptr;
  sim::LcdA030dn01* lcd_ = nullptr;
  dsp::Dsp* dsp_ = nullptr;
  sim::Ov5653* sensor_ = nullptr;
  sim::LensMotorChip* lens_ = nullptr;
  sim::Idg2000* gyro_ = nullptr;
  board::Scene* scene_ = nullptr;
  std::string nand_error_;
  sim::SdHost* sd_host_ = nullptr;
  sim::Udc* udc_ = nullptr;
  sim::EthMac* eth_ = nullptr;
  std::string transcript_;
};

}  // namespace harness
