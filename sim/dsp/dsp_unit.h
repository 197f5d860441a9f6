// How a work package plugs into the simulated DSP.
//
// The core (dsp.cpp, dsp_intake.cpp) owns the registers, the boot, the
// command intake, the period engine, the mode change, the result entries,
// the DSP log and the faults. Everything else (encoding, stills, decoding,
// VOUT, statistics) is a Unit added with Dsp::add_unit(), plus command
// handlers added with Dsp::add_command(). Both are host-only code.
//
// Order of one period boundary (Dsp::boundary):
//   1. the sequence word is checked and new command blocks run, in order,
//      through the dispatch table (each code's handlers in the order they
//      were added: the core's first, then a unit's);
//   2. Unit::on_period for every unit in the order they were added (media
//      work for the VIN frames of the period: render, encode, decode ...);
//   3. the 256-byte result entry is built in a host copy: the core fills
//      word 0 (0x80000000 | mode), the time code, cmd_echo, num_cmds, the
//      states, clocks, error code and (decode) the fixed words; then
//      Unit::on_message adds its words; then the entry goes to DRAM;
//   4. the vdsp info block is written; 5. line 3 is raised.
// Between boundaries the sequence word is checked every 1 ms (commands
// run at once; their effects show in the next entry).
//
// Rules for units:
//   - Read shared records only through Dsp::mem() (masked addresses,
//     counted bad addresses); never call firmware code.
//   - Keep per-mode work in the unit; on_mode_change() drops it (a running
//     encode is cut without EOS: count it in Counters::cut_encodes).
//   - States the core reports live in Dsp::state(): a unit changes
//     op_mode / enc_state / capture_state / dec_state there (the frozen
//     fault hides such changes from the entries, nothing else to do).
//   - Per-VIN-frame work: Unit::on_vin_frame (lines 2/39 are raised by the
//     core); Period::vin_frames tells how many frames the period had.
//   - Deterministic: no wall clock, no unseeded randomness; use
//     Dsp::rng() for noise.
//   - Faults of a unit's own (ring overlap, no EOS ...) are read with
//     Dsp::fault_active(Fault::X) and their argument with fault_arg().
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "sim/core/clock.h"
#include "src/iav/dsp/dsp_cmd_table.h"

namespace dsp {

class Dsp;

enum class Mode : uint8_t { Encode = 0, Decode = 1 };

// The fields of a 128-byte block read through the firmware's field table
// of its command into that command's record (dsp_cmd_field.h): the model
// reads a block as the builders pack it.
template <typename Rec, size_t N>
Rec block_fields(const uint8_t* b, const dsp_field (&table)[N]) {
  DSP_CMD blk;
  std::memcpy(blk.b, b, DSP_CMD_SIZE);
  Rec r{};
  dsp_cmd_unpack(table, N, &blk, &r, sizeof r);
  return r;
}

// A command block as the intake hands it over.
struct Cmd {
  const uint8_t* b;  // the 128 bytes
  uint16_t code;     // bits 0-15 of word 0
  uint8_t channel;   // bits 24-29 (per-stream commands)
  uint8_t stream;    // bits 30-31
  template <typename Rec, size_t N>
  Rec fields(const dsp_field (&table)[N]) const {
    return block_fields<Rec>(b, table);
  }
};

// The fields of command NAME (dsp_NAME_rec through dspf_NAME) of a Cmd, or
// of a kept block (DSP_BLOCK_FIELDS).
#define DSP_FIELDS(cmd, NAME) (cmd).fields<dsp_##NAME##_rec>(dspf_##NAME)
#define DSP_BLOCK_FIELDS(block, NAME) ::dsp::block_fields<dsp_##NAME##_rec>(block, dspf_##NAME)

// Families of the dispatch table (for logs and counters).
enum class Family : uint8_t { System, Image, Encode, Decode, Vout, Debug };

using CmdHandler = std::function<void(Dsp&, const Cmd&)>;

struct Period {
  uint64_t index;        // 1 for the first period after boot
  sim::Time start, end;  // virtual time
  Mode mode;
  unsigned vin_frames;  // VIN frames that ended in the period
  bool sof;             // a VIN start of frame occurred
};

class Unit {
 public:
  virtual ~Unit() = default;
  virtual const char* name() const = 0;
  // Power-on and hard reset: forget everything.
  virtual void reset(Dsp&) {}
  // The DSP entered a mode (boot, or the end of a mode change) after the
  // default queue ran.
  virtual void on_mode_entered(Dsp&, Mode) {}
  // 0x1006 was taken: stop activity and drop pending work.
  virtual void on_mode_change(Dsp&, Mode from, Mode to) {
    (void)from;
    (void)to;
  }
  virtual void on_vin_frame(Dsp&, uint64_t frame, sim::Time t) {
    (void)frame;
    (void)t;
  }
  virtual void on_period(Dsp&, Period&) {}
  // Adds the unit's words to the host copy of the 256-byte entry.
  virtual void on_message(Dsp&, const Period&, uint8_t* entry) { (void)entry; }
};

}  // namespace dsp
