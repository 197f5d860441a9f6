/*
 * Turns register writes and outside pin changes into pin levels, latched edges, interrupt lines
 * and change notices. Levels are not stored but computed from latch, direction, function select
 * and outside input. So a change is found by taking the levels before and after it and handing
 * both to edges(). update() then sets the bank's interrupt line, and the bank's hook passes the
 * changed bits to GpioBanks::changed(), which turns them into pin numbers for the log and the
 * observers.
 */
#include "sim/soc/gpio.h"

#include "sim/soc/vic.h"

namespace sim {

namespace {

enum : uint32_t {
  kRegData = 0x00,
  kRegDir = 0x04,
  kRegSense = 0x08,
  kRegBothEdges = 0x0c,
  kRegEvent = 0x10,
  kRegIntEnable = 0x14,
  kRegAfsel = 0x18,
  kRegRawStatus = 0x1c,
  kRegStatus = 0x20,
  kRegIntClear = 0x24,
  kRegMask = 0x28,
  kRegEnable = 0x2c,
};

constexpr const char* kName[3] = {"gpio0", "gpio1", "gpio2"};

}  // namespace

GpioBank::GpioBank(unsigned index, VicPair& vics, unsigned line) : index_(index), vics_(vics), line_(line) {}

const char* GpioBank::name() const { return kName[index_ % 3]; }

void GpioBank::reset() {
  // With ie_ at 0, status() is 0 whatever the pin levels are, so update() lowers the line.
  out_ = dir_ = sense_ = both_ = event_ = ie_ = afsel_ = mask_ = enable_ = latched_ = 0;
  update();
}

uint32_t GpioBank::raw_status() const {
  // A level pin is active while its level equals its event bit. With sense 1 and event 0, a low
  // pin gives ~(0 ^ 0) = 1 and stays pending until the pin goes high or its trigger changes; the
  // clear register cannot end it.
  const uint32_t active_level = sense_ & ~(levels() ^ event_);
  return (latched_ & ~sense_) | active_level;
}

void GpioBank::edges(uint32_t before, uint32_t after) {
  // Level pins are masked out so that they never latch, and both_ overrides event_. Going from
  // 0b01 to 0b10 with event_ 0b11 latches only bit 1 while both_ is 0, but both bits when both_ is
  // 0b11.
  const uint32_t changed = (before ^ after) & ~sense_;
  const uint32_t rising = changed & after;
  const uint32_t falling = changed & before;
  latched_ |= (changed & both_) | (rising & ~both_ & event_) | (falling & ~both_ & ~event_);
}

void GpioBank::update() { vics_.set_line(line_, status() != 0); }

void GpioBank::set_input(unsigned bit, bool level) {
  const uint32_t m = 1u << (bit & 31);
  const uint32_t before = levels();
  // Kept even while the bank drives the pin: levels() then stays the same, so no edge or notice
  // follows, and the value shows once the pin is an input again.
  input_ = level ? input_ | m : input_ & ~m;
  edges(before, levels());
  if (hook_ && before != levels()) hook_(before ^ levels(), levels());
  update();
}

bool GpioBank::read(uint32_t offset, unsigned, uint32_t& value) {
  switch (offset) {
    case kRegData: value = levels(); break;
    case kRegDir: value = dir_; break;
    case kRegSense: value = sense_; break;
    case kRegBothEdges: value = both_; break;
    case kRegEvent: value = event_; break;
    case kRegIntEnable: value = ie_; break;
    case kRegAfsel: value = afsel_; break;
    case kRegRawStatus: value = raw_status(); break;
    case kRegStatus: value = status(); break;
    case kRegMask: value = mask_; break;
    case kRegEnable: value = enable_; break;
    default: value = 0; break;  // the clear register and unused offsets
  }
  return true;
}

bool GpioBank::write(uint32_t offset, unsigned, uint32_t value) {
  // Taken before the switch because dir and afsel writes can move levels too. An edge made that
  // way is judged by the trigger settings in force after the write.
  const uint32_t before = levels();
  switch (offset) {
    // With out_ 0xf0, mask_ 0x3c and value 0x0f this gives 0xc0 | 0x0c = 0xcc. After reset the
    // mask is 0, so data writes change nothing until it is set.
    case kRegData: out_ = (out_ & ~mask_) | (value & mask_); break;
    case kRegDir: dir_ = value; break;
    case kRegSense:
      sense_ = value;
      latched_ &= ~sense_;  // a pin that becomes level-triggered forgets its edge
      break;
    case kRegBothEdges: both_ = value; break;
    case kRegEvent: event_ = value; break;
    case kRegIntEnable: ie_ = value; break;
    case kRegAfsel: afsel_ = value; break;
    case kRegIntClear: latched_ &= ~value; break;
    case kRegMask: mask_ = value; break;
    case kRegEnable: enable_ = value; break;
    default: break;  // status registers are read-only; other offsets unused
  }
  edges(before, levels());
  update();
  if (hook_ && before != levels()) hook_(before ^ levels(), levels());
  return true;
}

GpioBanks::GpioBanks(VicPair& vics)
    : banks_{GpioBank(0, vics, kLine[0]), GpioBank(1, vics, kLine[1]), GpioBank(2, vics, kLine[2])} {
  // The hook holds this object's address, which stays valid because GpioBanks cannot be copied.
  for (unsigned n = 0; n < 3; ++n)
    banks_[n].set_change_hook([this, n](uint32_t mask, uint32_t levels) { changed(n, mask, levels); });
}

void GpioBanks::changed(unsigned bank, uint32_t mask, uint32_t levels) {
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const unsigned pin = bank * 32 + bit;
    const bool level = (levels >> bit) & 1u;
    // An empty name marks an unwatched pin; observers are told either way.
    if (!names_[pin].empty()) log_.push_back({clock_ ? clock_->now() : 0, pin, names_[pin], level});
    for (const auto& fn : observers_) fn(pin, level);
  }
}

void GpioBanks::watch(unsigned pin, const std::string& name) {
  if (pin < kPins) names_[pin] = name;
}

std::string GpioBanks::log_text() const {
  std::string t;
  for (const LogEntry& e : log_) t += std::to_string(e.time / 1000) + " " + e.name + " " + (e.level ? "1" : "0") + "\n";
  return t;
}

GpioBanks::~GpioBanks() {
  if (bus_) {
    for (GpioBank& b : banks_) bus_->unmap(&b);
  }
}

bool GpioBanks::map(Bus& bus) {
  for (unsigned n = 0; n < 3; ++n) {
    if (!bus.map(kBase[n], kBlockSize, &banks_[n])) {
      // Undo the banks already mapped. bus_ is set only after all three succeed, so the destructor
      // never unmaps a partial set.
      for (unsigned k = 0; k < n; ++k) bus.unmap(&banks_[k]);
      return false;
    }
  }
  bus_ = &bus;
  return true;
}

void GpioBanks::reset() {
  for (GpioBank& b : banks_) b.reset();
}

void GpioBanks::set_input(unsigned pin, bool level) {
  if (pin < kPins) banks_[pin / 32].set_input(pin % 32, level);
}

bool GpioBanks::level(unsigned pin) const { return pin < kPins && banks_[pin / 32].level(pin % 32); }

bool GpioBanks::driven(unsigned pin) const { return pin < kPins && banks_[pin / 32].driven(pin % 32); }

}  // namespace sim
