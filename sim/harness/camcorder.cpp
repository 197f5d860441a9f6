#include "sim/harness/camcorder.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/hal/hal_host.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/fpn_defects.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/enc_unit.h"
#include "sim/harness/boot_rom.h"
#include "sim/harness/nand_boot.h"
#include "sim/harness/soc_machine.h"
#include "tools/fwimg.h"
#include "sim/board/gyro_model.h"
#include "sim/board/hdmi_sink.h"
#include "sim/board/lens_motor_model.h"
#include "sim/board/lens_optics.h"
#include "sim/board/ov5653_model.h"
#include "sim/board/scene_model.h"
#include "sim/dsp/stats_unit.h"
#include "sim/board/lcd_a030dn01.h"
#include "sim/board/nand_chip.h"
#include "sim/soc/hdmi_tx.h"
#include "sim/soc/board_io.h"
#include "sim/soc/eth_mac.h"
#include "sim/soc/udc.h"
#include "sim/soc/flash_io.h"
#include "sim/board/sd_card.h"
#include "sim/board/analog.h"
#include "sim/board/power_board.h"
#include "sim/board/keys.h"
#include "sim/board/touch_panel.h"
#include "sim/soc/pwc.h"
#include "sim/board/wm8978.h"
#include "sim/soc/sd_host.h"
#include "sim/soc/gpio.h"
#include "sim/soc/idc.h"
#include "sim/soc/rct.h"
#include "sim/soc/ddrc.h"
#include "src/base/byteorder.h"
#include "src/bld/bld.h"
#include "sim/soc/spi.h"
#include "sim/soc/stepper.h"
#include "sim/soc/timer.h"
#include "sim/soc/uart.h"
#include "sim/soc/vic.h"
#include "sim/core/cpu.h"
#include "src/arch/soc_map.h"

namespace harness {

namespace {

// Where the boot loader leaves its tag list, and its machine word.
constexpr uint32_t kTagList = 0xc0000100u;
constexpr uint32_t kMachineWord = 0x000004c7u;  // machine type 1223
constexpr uint32_t kTagCore = 0x54410001u;
constexpr uint32_t kTagCmdline = 0x54410009u;
// The APB clock of the default operating mode (core 132 MHz / 2).
constexpr uint32_t kApbHz = 66'000'000u;

void put32(sim::Dram& d, uint32_t bus, uint32_t v) {
  auto* p = static_cast<uint8_t*>(d.to_ptr(bus, 4));
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The tag list: the core tag, the command line, the end.
void write_tags(sim::Dram& d, const std::string& cmdline) {
  uint32_t p = kTagList;
  put32(d, p, 2);  // core tag: size 2 words, no data
  put32(d, p + 4, kTagCore);
  p += 8;
  const auto len = static_cast<uint32_t>(cmdline.size());
  // The size word of the command-line tag counts characters + 1 + 3, as the
  // boot loader writes it; the tag itself takes whole words.
  put32(d, p, len + 1 + 3);
  put32(d, p + 4, kTagCmdline);
  std::memcpy(d.to_ptr(p + 8, len + 1), cmdline.c_str(), len + 1);
  p += 8 + ((len + 1 + 3) & ~3u);
  put32(d, p, 0);
  put32(d, p + 4, 0);
}

}  // namespace

namespace {
constexpr uint32_t kBatteryMv = 8000;
constexpr unsigned kDcInGpio = 47;
constexpr unsigned kHdmiHpdGpio = 94;
constexpr unsigned kDcInAdc = 1;
constexpr uint32_t kDcInLevel = 900;
}  // namespace

std::string default_kernel_image() { return VIREO_KERNEL_IMAGE; }

Camcorder::Camcorder(CamcorderOptions opts) : opts_(std::move(opts)) {
  const SocMachine soc = build_soc_machine(kApbHz, opts_.stop_on_deadlock);
  machine_ = soc.machine;
  vics_ = soc.vics;
  timer_ = soc.timer;
  gpio_ = soc.gpio;
  uart0_ = soc.uart[0];
  uart1_ = soc.uart[1];
  rct_ = soc.rct;
  ddrc_ = soc.ddrc;
  auto& idc = machine_->own<sim::IdcPair>(*machine_, *vics_, kApbHz);
  touch_ = &machine_->own<sim::TouchPanel>(*machine_, *gpio_);
  idc.bus[0].attach(sim::TouchPanel::kAddress, *touch_);
  idc.bus[0].attach(sim::Wm8978::kAddress, machine_->own<sim::Wm8978>());  // the audio codec, bus 2
  auto& spi = machine_->own<sim::SpiPorts>(*machine_, *vics_);
  // The LCD panel on SPI master 0, chip select 0; the HDMI transmitter and
  // the connector's sink (E-DDC on the second I2C bus, CEC devices).
  lcd_ = &machine_->own<sim::LcdA030dn01>(machine_->clock());
  spi.master[0]->attach(0, *lcd_);
  // The image sensor on the first I2C bus (its input clock is the sensor
  // PLL as the HAL set it), the lens's motor driver chip on SPI
  // master 0, chip select 1, and the gyro on SPI master 1, chip select 0.
  sim::Rct* rct = rct_;
  auto sensor_clock = [rct]() -> uint32_t { return rct->sensor_hz(); };
  sensor_ = &machine_->own<sim::Ov5653>(*machine_, sensor_clock);
  idc.bus[0].attach(sim::Ov5653::kAddress, *sensor_);
  lens_ = &machine_->own<sim::LensMotorChip>(*machine_, *gpio_);
  spi.master[0]->attach(1, *lens_);
  gyro_ = &machine_->own<sim::Idg2000>(*machine_);
  spi.master[1]->attach(0, *gyro_);
  auto& hdmi = machine_->add_device<sim::HdmiTx>(sim::HdmiTx::kBase, sim::HdmiTx::kBlockSize, *machine_, *vics_);
  hdmi_tx_ = &hdmi;
  hdmi_sink_ = &machine_->own<sim::HdmiSink>(*machine_, hdmi, idc.bus[1]);
  // The connector's hot-plug line also reaches GPIO 94 (the application
  // reads it after the plug's debounce).
  {
    sim::GpioBanks* g = gpio_;
    hdmi_sink_->set_hpd_line([g](bool on) { g->set_input(kHdmiHpdGpio, on); });
  }
  auto& stepper = machine_->add_device<sim::StepperController>(sim::StepperController::kBase,
                                                               sim::StepperController::kBlockSize, *vics_);
  sim::connect_strobe(stepper, *gpio_, machine_->clock());
  // The SD host with its two slots; the route to a slot is the flash I/O
  // controller's (a stand-in register when no model of it is mapped).
  sd_host_ = &machine_->own<sim::SdHost>(*machine_, *vics_, gpio_);
  sd_host_->map(machine_->bus());
  udc_ = &machine_->own<sim::Udc>(*machine_, *vics_);
  udc_->map(machine_->bus());
  // The Ethernet controller (a development board's port; the camcorder's
  // board has none fitted and its configuration says so).
  eth_ = &machine_->own<sim::EthMac>(*machine_, *vics_);
  eth_->map(machine_->bus());
  const sim::BoardIo io =
      sim::add_board_io(*machine_, *vics_, kApbHz);  // DMA, graphics DMA, PWM, IR, ADC and RTC, watchdog
  ir_ = io.ir;
  pwc_ = io.pwc;
  if (opts_.clock >= 0)
    pwc_->set_calendar(opts_.clock);
  else
    pwc_->remove_battery();
  dai_ = io.dai;
  keys_ = &machine_->own<board::Keys>(*gpio_);
  battery_ = &machine_->own<board::Battery>(*io.pwc, 0);
  battery_->set_millivolts(kBatteryMv);
  power_board_ = &machine_->own<board::PowerBoard>(*machine_, *io.pwc, *gpio_);
  // The NAND chip behind the flash I/O controller (write enable on GPIO 39),
  // which also routes the SD slots.
  nand_ = &machine_->own<sim::NandChip>();
  if (!opts_.nand_image.empty()) nand_error_ = nand_->open_image(opts_.nand_image);
  auto& fio = machine_->own<sim::FlashIo>(*machine_, *vics_, *nand_);
  fio.map(machine_->bus(), *io.dma[1]);
  sim::GpioBanks* gpio = gpio_;
  fio.set_write_enable([gpio] { return gpio->level(39); });
  sd_host_->set_slot_selector([&fio] { return fio.sd_slot(); });
  // The image and video DSP on its register windows.
  dsp_ = &machine_->own<dsp::Dsp>(*machine_, *vics_);
  dsp_->map(machine_->bus());
  // fac93: a drive too weak for the DRAM (the DRAM tuner's settings) hangs
  // the video DSP, its busiest client: no more interrupts nor commands.
  if (soc.ddrc != nullptr) {
    dsp::Dsp* d = dsp_;
    soc.ddrc->on_setting = [d](bool holds) {
      if (holds)
        d->clear_fault(dsp::Fault::Hang);
      else
        d->inject(dsp::Fault::Hang);
    };
  }
  attach_scene();
  // The console's terminal waits while the receiver is full and while the
  // firmware holds RTS off (hardware flow control): nothing typed or piped
  // in is lost, however fast it comes.
  uart0_->set_input_paced(true);
  uart0_->set_input_flow_control(true);
  uart0_->set_output([this](uint8_t b) {
    transcript_.push_back(static_cast<char>(b));
    if (opts_.console) opts_.console(static_cast<char>(b));
  });
  hal_host::register_code();
  // The boot NAND has 2048-byte pages (the bootstrap reads it so).
  rct_->set_system_config(sim::Rct::kSysConfigRef24 | sim::Rct::kSysConfigArmCore | sim::Rct::kSysConfigNand2k |
                          (opts_.ethernet ? sim::Rct::kSysConfigEthernet : 0u));
  machine_->set_image_loader(
      [this](uint32_t addr, uint32_t attach_len, void** entry) { return load_image(addr, attach_len, entry); });
}

void Camcorder::attach_scene() {
  // The scene the lens looks at (grey under the reference light) and the
  // exposure the sensor latched for the frame the DSP measures.
  scene_ = &machine_->own<board::Scene>(1);
  dsp_->stats().attach_scene(scene_);
  // The strobe (GPIO 54) lights the scene while its line is high.
  board::Scene* scene = scene_;
  const sim::Clock* clock = &machine_->clock();
  gpio_->add_observer([scene, clock](unsigned pin, bool level) {
    if (pin != board::PowerBoard::kFlashFire) return;
    const double t = double(clock->now()) * 1e-6;
    if (level) {
      scene->flash_on(t);
    } else {
      scene->flash_off(t);
    }
  });
  // The lens's defocus of the subject: the focus values follow it.
  sim::LensMotorChip* lens = lens_;
  dsp_->stats().attach_focus([lens, scene] { return lens ? lens->defocus(scene->distance_m()) : -1.0; });
  sim::Ov5653* sensor = sensor_;
  // The sensor's readout on its pixel array (the array the DSP model's
  // defects and fall-off sit on).
  static_assert(sim::Ov5653::kArrayWidth == dsp::kArrayWidth && sim::Ov5653::kArrayHeight == dsp::kArrayHeight);
  dsp_->attach_readout([sensor](dsp::Dsp::SensorReadout& r) {
    const sim::Ov5653::Readout o = sensor->readout();
    r = {o.x, o.y, o.width, o.height, o.bin};
    return true;
  });
  dsp_->stats().attach_exposure([sensor](dsp::FrameExposure& e) {
    if (!sensor->streaming() || sensor->frames().empty()) return false;
    const sim::Ov5653::Frame& f = sensor->frames().back();
    if (f.exposure16 == 0 || f.frame_lines == 0 || f.period_ns == 0) return false;
    const double row_s = double(f.period_ns) * 1e-9 / f.frame_lines;
    e.seconds = f.exposure16 / 16.0 * row_s;
    // Gain code: bits 4-8 each double, bits 0-3 add sixteenths.
    double g = 1.0 + (f.gain_code & 0xfu) / 16.0;
    for (unsigned b = 4; b <= 8; ++b)
      if (f.gain_code & (1u << b)) g *= 2;
    e.gain = g;
    e.start_s = double(f.start_ns) * 1e-9;
    e.readout_s = double(f.period_ns) * 1e-9;
    return true;
  });
}

void Camcorder::set_dc_in(bool on) {
  gpio_->set_input(kDcInGpio, on);
  pwc_->set_level(kDcInAdc, on ? kDcInLevel : 0);
}

Camcorder::~Camcorder() {
  if (machine_) machine_->power_cut();
  if (nand_ && nand_error_.empty()) nand_->save();
  unload_image();
  delete machine_;
}

int Camcorder::write_screens(const std::string& prefix) {
  int n = 0;
  for (unsigned ch = 0; ch < 2; ++ch)
    if (dsp_->write_png(ch, prefix + std::to_string(ch) + ".png")) ++n;
  return n;
}

void Camcorder::unload_image() {
  // The images the boot chain loaded go in the reverse order (the kernel,
  // the HAL's code, the boot loader); the built-in HAL code stands in
  // again before the HAL's module goes.
  if (!loaded_.empty()) hal_host::register_code();
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
    dlclose(it->handle);
    ::close(it->fd);
  }
  loaded_.clear();
  if (hal_code_) {
    // The built-in HAL code again before the module's goes away.
    hal_host::register_code();
    dlclose(hal_code_);
  }
  if (hal_fd_ >= 0) ::close(hal_fd_);
  hal_code_ = nullptr;
  hal_fd_ = -1;
  if (image_) dlclose(image_);
  if (image_fd_ >= 0) ::close(image_fd_);
  image_fd_ = -1;
  image_ = nullptr;
  image_entry_ = nullptr;
}

// The hand-over to a code image in DRAM: a start (attach_len 0) checks the
// code head at addr against the bytes there; an attach finds the code head
// of a position-independent image's code (the HAL's, behind its image, on
// a 64-byte boundary) inside [addr, addr + attach_len) and makes its code
// callable. The reason is kept as the boot error.
std::string Camcorder::load_image(uint32_t addr, uint32_t attach_len, void** entry) {
  sim::Dram& d = machine_->dram();
  std::string why;
  LoadedCode code;
  if (attach_len == 0) {
    const auto* head = static_cast<const uint8_t*>(d.to_ptr(addr, codehead::kHeadSize));
    codehead::code_head h;
    if (!head) {
      why = "no image in DRAM";
    } else {
      const uint32_t total =
          uint32_t(head[20]) | uint32_t(head[21]) << 8 | uint32_t(head[22]) << 16 | uint32_t(head[23]) << 24;
      const uint32_t kind = uint32_t(head[8]);
      const auto* bytes = static_cast<const uint8_t*>(d.to_ptr(addr, total ? total : 1));
      const bool startable = kind == uint32_t(codehead::code_kind::boot_loader) ||
                             kind == uint32_t(codehead::code_kind::kernel) ||
                             kind == uint32_t(codehead::code_kind::programmer);
      if (!bytes)
        why = "image beyond DRAM";
      else if (!startable)
        why = codehead::check(head, codehead::kHeadSize, codehead::code_kind::kernel, &h);
      else
        why = load_code(bytes, total, static_cast<codehead::code_kind>(kind), &code);
      if (why.empty() && kind == uint32_t(codehead::code_kind::kernel)) kernel_from_nand_ = true;
    }
    char where[64];
    std::snprintf(where, sizeof where, "undefined instruction at %#010x: ", addr);
    if (!why.empty()) boot_error_ = where + why;
  } else {
    why = "no HAL code behind the image";
    for (uint32_t off = 0; off + codehead::kHeadSize <= attach_len; off += 64) {
      const auto* p = static_cast<const uint8_t*>(d.to_ptr(addr + off, codehead::kHeadSize));
      if (!p || !(p[0] == 0x56 && p[1] == 0x43 && p[2] == 0x48 && p[3] == 0x44)) continue;
      const auto* bytes = static_cast<const uint8_t*>(d.to_ptr(addr + off, attach_len - off));
      why = bytes ? load_code(bytes, attach_len - off, codehead::code_kind::hal, &code) : "beyond DRAM";
      break;
    }
    if (why.empty()) {
      hal_from_nand_ = true;
      // The module's entry makes its HAL code the one the stubs call.
      reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t)>(code.entry)(0, 0, 0);
    } else {
      hal_host::unregister_code();
      if (boot_error_.empty()) boot_error_ = "HAL, " + why;
    }
  }
  if (!why.empty()) return why;
  loaded_.push_back({code.handle, code.fd});
  *entry = code.entry;
  return "";
}

// The boot ROM: the bootstrap of NAND block 0 started with its image. A
// bootstrap that does not check leaves the chip stopped.
void Camcorder::rom_entry() {
  // An exception before any image has installed its vectors stops the
  // core (the ROM's own vectors loop).
  machine_->cpu().vectors().exception = [](unsigned, const sim::ExcFrame&) { sim::Machine::current()->halt(); };
  // Nothing of the host's heap is held on this stack: the bootstrap never
  // returns, so its frame is never unwound.
  rom_image_ = {};
  boot_error_ = boot_rom_read(*nand_, &rom_image_);
  if (!boot_error_.empty()) {
    boot_error_.insert(0, "boot ROM: ");
    machine_->halt();
  }
  rom_image_.entry(rom_image_.bytes.data());
}

void Camcorder::boot_entry() {
  sim::Machine& m = *machine_;
  // The boot loader used the console: UART 0 is left at 115200 8N1
  // (24 MHz / 16 / 13).
  const uint32_t uart0 = SOC_PHYS(SOC_UART0_BASE);
  m.poke(uart0 + 0x0c, 4, 0x80);  // divisor latch
  m.poke(uart0 + 0x00, 4, 13);
  m.poke(uart0 + 0x04, 4, 0);
  m.poke(uart0 + 0x0c, 4, 0x03);  // 8 data bits, no parity, 1 stop bit
  if (opts_.hal_present && !hal_from_nand_) hal_host::place_default(m);
  write_tags(m.dram(), opts_.cmdline);
  if (!image_entry_) {
    // What the core makes of bytes that are not the kernel's code.
    sim::ExcFrame f;
    f.pc = kKernelBase;
    f.fault_address = kKernelBase;
    m.cpu().raise_exception(sim::kExcUndefined, f);
    return;
  }
  image_entry_(0, kMachineWord, kTagList);
}

bool Camcorder::load_build_image() {
  // A fresh copy of the image: its memory starts as loaded from the file.
  image_ = dlopen(opts_.kernel_image.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!image_) {
    const char* e = dlerror();
    load_error_ = e ? e : "cannot load the kernel image";
    return false;
  }
  image_entry_ = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t)>(dlsym(image_, "vireo_image_entry"));
  if (!image_entry_) {
    load_error_ = "the kernel image has no entry";
    unload_image();
    return false;
  }
  return true;
}

// The boot loader's part (or a morph's copy routine): the image's bytes
// into DRAM at its place, then the jump, which checks and loads what DRAM
// holds there.
void Camcorder::load_kernel(uint32_t addr, const std::vector<uint8_t>& stored) {
  // A gzip member (the build compresses its kernel) is inflated, as the
  // boot loader does; anything else goes as it is.
  const std::vector<uint8_t> payload = fwimg::is_gzip(stored) ? fwimg::gunzip(stored) : stored;
  const std::size_t room = addr >= sim::Dram::kBase ? sim::Dram::kBase + std::size_t(sim::Dram::kSize) - addr : 0;
  if (payload.empty() || payload.size() > room) {
    boot_error_ = "no kernel image that fits DRAM";
  } else {
    auto* at = static_cast<uint8_t*>(machine_->dram().to_ptr(addr, payload.size()));
    std::memcpy(at, payload.data(), payload.size());
    LoadedCode code;
    boot_error_ = load_code(at, payload.size(), codehead::code_kind::kernel, &code);
    if (boot_error_.empty()) {
      image_ = code.handle;
      image_fd_ = code.fd;
      image_entry_ = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t)>(code.entry);
      return;
    }
  }
  char where[64];
  std::snprintf(where, sizeof where, "undefined instruction at %#010x: ", addr);
  boot_error_ = where + ((kernel_from_morph_ ? "morphed image, " : "kernel partition, ") + boot_error_);
}

// The boot loader's part for the HAL: the partition into DRAM at the HAL's
// place with the image's length in its header, then its code loaded from
// the code head behind the image. A partition that does not check leaves
// no HAL code at all.
void Camcorder::load_nand_hal(const std::vector<uint8_t>& payload) {
  std::string why;
  if (payload.size() <= hal_host::kCodeHeadOffset) {
    why = "no code behind the image";
  } else {
    const std::vector<uint8_t> image(payload.begin(), payload.begin() + HAL_IMAGE_SIZE);
    if (!hal_host::place(*machine_, image)) {
      why = "the image does not fit DRAM";
    } else {
      auto* at = static_cast<uint8_t*>(machine_->dram().to_ptr(HAL_LOAD_ADDR, payload.size()));
      if (at == nullptr) {
        why = "the partition does not fit DRAM";
      } else {
        std::memcpy(at + HAL_IMAGE_SIZE, payload.data() + HAL_IMAGE_SIZE, payload.size() - HAL_IMAGE_SIZE);
        LoadedCode code;
        why = load_code(at + hal_host::kCodeHeadOffset, payload.size() - hal_host::kCodeHeadOffset,
                        codehead::code_kind::hal, &code);
        if (why.empty()) {
          hal_code_ = code.handle;
          hal_fd_ = code.fd;
          // The module's entry makes its HAL code the one the stubs call.
          reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t)>(code.entry)(0, 0, 0);
          return;
        }
      }
    }
  }
  hal_host::unregister_code();
  if (boot_error_.empty()) boot_error_ = "HAL partition, " + why;
}

bool Camcorder::power_on() {
  // A chip reset keeps what the kernel left in DRAM (a hot-boot request);
  // the transcript goes on.
  const bool reset = machine_->warm_boot_pending();
  if (!reset) transcript_.clear();
  // A morph: the image the firmware left in DRAM is the kernel now.
  uint32_t morph_at = 0;
  std::vector<uint8_t> morph;
  const bool morphed = reset && machine_->take_restart_image(&morph_at, &morph);
  power_cut();
  if (!nand_error_.empty()) {
    load_error_ = nand_error_;
    return false;
  }
  boot_error_.clear();
  chain_ = !morphed &&
           (opts_.boot == BootPath::chain || (opts_.boot == BootPath::automatic && boot_rom_has_bootstrap(*nand_)));
  kernel_from_morph_ = morphed;
  machine_->set_keep_dram_on_reset(chain_);
  if (chain_ && opts_.cmdline_given) {
    const std::string why = dsp::set_fw_cmdline(*nand_, opts_.cmdline);
    if (!why.empty()) {
      load_error_ = "command line: " + why;
      return false;
    }
  }
  if (chain_) {
    kernel_from_nand_ = hal_from_nand_ = false;
    // Only the HAL code that the boot loader's HAL image brings counts.
    hal_host::unregister_code();
    machine_->make_current();
    machine_->power_on([this] { rom_entry(); });
    // Input typed ahead waits until the firmware raises RTS: the boot
    // loader does so only at its own console (after its key wait, when it
    // does not boot the kernel), else the kernel's console does. So input
    // typed ahead does not stop the auto-boot; a terminal without flow
    // control still reaches the boot loader's key wait.
    uart0_->hold_input_until_rts();
    return true;
  }
  // The kernel the partition table names in NAND, else the build's file
  // (a morph's image instead of either).
  NandPartition kernel = morphed ? NandPartition{} : read_fw_partition(*nand_, kKernelPart);
  kernel_from_nand_ = kernel.state != NandPartition::State::absent;
  if (!morphed && !kernel_from_nand_ && !load_build_image()) return false;
  machine_->make_current();
  machine_->power_on([this] { boot_entry(); });
  dram_setup_as_bootstrap();
  // DRAM is as power-on leaves it: the partitions go in now.
  if (morphed) load_kernel(morph_at, morph);
  if (kernel.state == NandPartition::State::programmed) load_kernel(kKernelBase, kernel.payload);
  if (kernel.state == NandPartition::State::damaged)
    boot_error_ = "undefined instruction at 0xc0100000: kernel partition, " + kernel.reason;
  if (opts_.hal_present) {
    const NandPartition hal = read_fw_partition(*nand_, kHalPart);
    hal_from_nand_ = hal.state != NandPartition::State::absent;
    if (hal.state == NandPartition::State::programmed) load_nand_hal(hal.payload);
    if (hal.state == NandPartition::State::damaged) {
      hal_host::unregister_code();
      if (boot_error_.empty()) boot_error_ = "HAL partition, " + hal.reason;
    }
  } else {
    hal_from_nand_ = false;
  }
  return true;
}

// Without the boot chain the simulator plays the bootstrap's part for the
// DRAM interface too: the DLL delays and the DRAM controller's set-up
// words (pad termination, mode register) as the bootstrap's parameter
// block of this build sets them, so that the firmware finds the settings
// the board runs with (the DRAM tuner reads them and writes them back).
void Camcorder::dram_setup_as_bootstrap() {
  uint8_t img[BST_IMAGE_HEAD];
  bst_build_image(img);
  const auto word = [&img](uint32_t at) { return load_le32(img + at); };
  const uint32_t p = 0x010;
  if (rct_ != nullptr) {
    rct_->write(0x90, 4, word(p + 0x40));
    rct_->write(0x94, 4, word(p + 0x44));
    rct_->write(0x158, 4, word(p + 0x4c));
  }
  if (ddrc_ == nullptr) return;
  for (const auto& [reg, at] : {std::pair<uint32_t, uint32_t>{0x04, 0x0c},
                                {0x08, 0x10},
                                {0x0c, 0x14},
                                {0x10, 0x18},
                                {0x20, 0x34},
                                {0x28, 0x3c}})
    ddrc_->write(reg, 4, word(p + at));
  ddrc_->write(sim::Ddrc::kModeReg, 4, word(p + 0x24));
  ddrc_->write(sim::Ddrc::kPadTerm, 4, word(p + 0x38) & ~(1u << 17));
  ddrc_->write(sim::Ddrc::kControl, 4, ((word(p + 0x0c) & 3u) == 0 ? 6u : 14u) | 1u);
}

void Camcorder::power_cut() {
  // Every context of the image ends before the image goes away.
  machine_->power_cut();
  unload_image();
  if (nand_ && nand_error_.empty()) nand_->save();
}

sim::RunResult Camcorder::run_for(sim::Time duration, const std::function<bool()>& cond) {
  machine_->make_current();
  return machine_->run_for(duration, cond);
}

bool Camcorder::wait_for(const std::string& text, sim::Time limit, std::size_t from) {
  const sim::RunResult r =
      run_for(limit, [&] { return transcript_.size() > from && transcript_.find(text, from) != std::string::npos; });
  return r == sim::RunResult::Condition;
}

void Camcorder::insert_card(unsigned slot, sim::SdCard* card) { sd_host_->insert(slot, card); }

std::unique_ptr<sim::SdCard> open_card_image(const std::string& path, std::uint64_t create_bytes, std::string* error) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const std::uint64_t bytes = (exists ? static_cast<std::uint64_t>(st.st_size) : create_bytes) & ~std::uint64_t(511);
  if (bytes < (1u << 20)) {
    if (error) *error = path + (exists ? ": smaller than 1 MiB" : ": a new card needs at least 1 MiB");
    return nullptr;
  }
  sim::SdCard::Config cfg;
  cfg.image = path;
  cfg.capacity = bytes;
  cfg.kind = bytes <= (2ull << 30)    ? sim::SdCard::Kind::kSdsc
             : bytes <= (32ull << 30) ? sim::SdCard::Kind::kSdhc
                                      : sim::SdCard::Kind::kSdxc;
  auto card = std::make_unique<sim::SdCard>(cfg);
  if (!card->ok()) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return card;
}

void Camcorder::type(const std::string& text) { uart0_->inject(text); }

bool Camcorder::typed_all_read() const { return uart0_->wire_pending() == 0 && uart0_->rx_pending() == 0; }

void Camcorder::shake(double x_dps, double y_dps, double hz) {
  const sim::CameraShake s{x_dps, y_dps, hz, machine_->now()};
  if (!s.on()) {
    gyro_->set_trace(nullptr);
    dsp_->encoder().set_shake(nullptr);
    return;
  }
  gyro_->set_trace([s](uint64_t us) { return s.rate(us); });
  dsp_->encoder().set_shake([s](sim::Time t, double* x_deg, double* y_deg) { s.turn(t, x_deg, y_deg); });
  // The view turns through the lens at its zoom: the focal length over the
  // sensor's 1.75 um pixels.
  constexpr double kPixelPitchUm = 1.75;
  sim::LensMotorChip* lens = lens_;
  dsp_->encoder().set_lens_view([lens] {
    return lens ? sim::lens_px_per_degree(lens->channel(sim::LensMotorChip::kZoom).position, kPixelPitchUm) : 0.0;
  });
}

}  // namespace harness
