// The USB device controller of the SoC (physical 0x60006000, seen by the
// firmware at 0xd8006000), interrupt line 4, with the host side of its
// cable: a host in the same process plugs the cable (VBUS), resets the bus
// and runs control, bulk, interrupt and isochronous transfers against it.
//
// Registers (32 bit):
//   0x000 control: bit 0 connect (pull-up: the host sees the device only
//         while it is set and VBUS is there), bit 1 controller reset (write
//         1: every register but VBUS back to reset, pending host transfers
//         of the device end with "no device"; reads 0), bit 2 self-powered,
//         bits 4-5 transfer mode, bit 6 descriptor-chain DMA, bits 8-10 the
//         three controller flags, bit 12 remote wake-up (write 1: resume
//         signalling on a suspended bus; reads 0)
//   0x004 status (read-only): bit 0 VBUS, bit 1 attached (connect and
//         VBUS), bit 2 suspended, bit 3 full speed (0 high speed), bit 4
//         active (connect set or a pipe enabled)
//   0x008 interrupt status (write 1 to clear): bit 0 bus reset, 1 set-up
//         packet, 2 VBUS change, 3 suspend, 4 resume, bits 8-15 transfer of
//         pipe 0-7 done
//   0x00c interrupt enable (same bits); the line is high while an enabled
//         status bit is set
//   0x010 device address (7 bits)   0x014 DMA chunk length
//   0x018 frame number (read-only)
//   0x020 / 0x024 the last set-up packet (bytes 0-3, 4-7, little-endian)
// Pipe p (0-7) at 0x100 + 0x20 * p; pipe 0 is endpoint 0 OUT and pipe 1
// endpoint 0 IN, always enabled:
//   +0x00 configuration: bit 0 enable, bits 1-2 type (0 control,
//         1 isochronous, 2 bulk, 3 interrupt), bit 3 IN, bits 4-7
//         endpoint number, bits 16-26 maximum packet size
//   +0x04 DMA bus address   +0x08 length in bytes
//   +0x0c command (write-only): 1 start the transfer, 2 abort it, 4 stall
//         the endpoint, 8 clear the stall (and the data toggle), 0x10 with
//         1: an IN transfer whose length is a multiple of the packet size
//         ends with a zero-length packet
//   +0x10 pipe status (read-only): bit 0 busy, 1 done, 2 stalled,
//         3 aborted, 4 ended by a short packet
//   +0x14 bytes moved by the last transfer
//
// Data moves by DMA straight from and to DRAM; a transfer completes after
// the time its bytes take on the bus (high speed about 40 MB/s, full speed
// 1 MB/s of payload).
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

enum class UsbResult : std::uint8_t { kOk, kStall, kNoDevice, kCancelled };
const char* usb_result_name(UsbResult r);

class Udc : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = SOC_PHYS(SOC_UDC_BASE);
  static constexpr std::uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kLine = SOC_UDC_IRQ;
  static constexpr unsigned kPipes = 8;

  using Done = std::function<void(UsbResult, std::vector<std::uint8_t>)>;

  Udc(Machine& m, VicPair& vics);
  bool map(Bus& bus);

  const char* name() const override { return "udc"; }
  bool read(std::uint32_t offset, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  void reset() override;

  // ---- the host side of the cable ----
  // VBUS on (a host port) at high or full speed; off pulls the cable: every
  // pending host transfer ends with kNoDevice.
  void plug(bool high_speed);
  void unplug();
  bool vbus() const { return vbus_; }
  // The device pulls D+ up: the host may reset and talk to it.
  bool attached() const { return vbus_ && (ctrl_ & 1u) != 0; }
  bool high_speed() const { return high_speed_; }
  // How often the device has attached (pulled up with VBUS there): a host
  // that enumerated it before a later attach enumerates again.
  unsigned attaches() const { return attaches_; }
  std::uint8_t address() const { return static_cast<std::uint8_t>(addr_); }
  // Bus reset: pending transfers end with kNoDevice, address 0, the
  // device's pipes other than 0 and 1 are disabled.
  void bus_reset();
  void suspend();
  void resume();
  // A control transfer on endpoint 0: the 8-byte set-up packet and, for an
  // OUT request, its data. `done` gets the IN data (at most wLength bytes).
  void control(const std::array<std::uint8_t, 8>& setup, std::vector<std::uint8_t> out, Done done);
  // A bulk, interrupt or isochronous OUT transfer to endpoint `ep` (1-15):
  // the bytes go in packets of the endpoint's size (a multiple ends
  // without a zero-length packet unless `zlp`).
  void data_out(unsigned ep, std::vector<std::uint8_t> data, bool zlp, Done done);
  // An IN transfer from endpoint `ep` of at most `max` bytes: ends when max
  // bytes came or a short packet.
  void data_in(unsigned ep, std::uint32_t max, Done done);
  // Ends the host's pending transfers of an endpoint with kCancelled
  // (a host that gives up after its time-out).
  void cancel(unsigned ep, bool in);
  // The virtual time on the cable (a host's own time-outs).
  Time now() const;

  // A faulty controller: a transfer of a pipe that ends, after `skip`
  // others, reports `extra` bytes more in its count register than it moved.
  void overcount_next(unsigned pipe, std::uint32_t extra, unsigned skip = 0) {
    if (pipe >= kPipes) return;
    overcount_[pipe] = extra;
    overcount_skip_[pipe] = skip;
  }

  // Raw access for tests: the pipe that serves an endpoint, -1 none.
  int pipe_of(unsigned ep, bool in) const;
  bool pipe_stalled(unsigned pipe) const { return pipe < kPipes && pipes_[pipe].stalled; }

 private:
  struct HostXfer {
    std::vector<std::uint8_t> data;  // OUT: bytes still to send; IN: bytes received
    std::uint32_t max = 0;           // IN: bytes wanted
    bool zlp = false;                // OUT: ends with a zero-length packet
    Done done;
  };
  struct Pipe {
    std::uint32_t cfg = 0, addr = 0, len = 0, count = 0, stat = 0;
    bool armed = false, stalled = false, zlp = false;
    std::uint32_t offset = 0;   // bytes of the armed transfer moved
    std::deque<HostXfer> host;  // the host's transfers waiting on this pipe
  };
  std::uint32_t overcount_[kPipes] = {};
  unsigned overcount_skip_[kPipes] = {};
  unsigned mps(const Pipe& p) const;
  bool is_in(unsigned pipe) const { return pipe == 1 || (pipe >= 2 && (pipes_[pipe].cfg & 8u) != 0); }
  void pump(unsigned pipe);
  void finish_device(unsigned pipe, bool short_packet, Time delay);
  void finish_host(unsigned pipe, UsbResult r, Time delay);
  void fail_all(UsbResult r);
  void stall(unsigned pipe);
  void raise(std::uint32_t bits);
  void update_irq();
  void controller_reset();
  Time bus_time(std::uint32_t bytes) const;

  Machine& m_;
  VicPair& vics_;
  bool vbus_ = false;
  bool high_speed_ = true;
  bool suspended_ = false;
  std::uint32_t ctrl_ = 0, istat_ = 0, ien_ = 0, addr_ = 0, chunk_ = 0;
  std::array<std::uint8_t, 8> setup_{};
  std::array<Pipe, kPipes> pipes_{};
  // The control transfer in progress: IN data collects on pipe 1.
  struct Control {
    bool active = false;
    bool in = false;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data;
    Done done;
  } ctl_;
  unsigned attaches_ = 0;
  std::uint64_t epoch_ = 0;  // bumped by resets: completions of older transfers are dropped
};

}  // namespace sim
