// The core's debug communications channel (coprocessor 14 on the ARM926):
// one 32-bit register each way between the software on the core and a
// debugger outside it. The status word has bit 0 set while a word from the
// debugger waits to be read and bit 1 set while the word last written has
// not yet been taken.
//
// The outside end here is a pair of word queues: what the debugger sends
// waits in the inbound queue and moves into the read register as soon as
// the core has taken the previous word; a word the core writes is taken at
// once into the outbound queue, from which the debugger side (the agent
// socket of vireo-sim, or a test) collects it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class Dcc {
 public:
  static constexpr uint32_t kReadFull = 1u;
  static constexpr uint32_t kWriteFull = 2u;

  // The core's side.
  uint32_t status() const { return in_.empty() ? 0u : kReadFull; }
  // The waiting word (0 when none waits), which frees the register.
  uint32_t read() {
    if (in_.empty()) return 0;
    const uint32_t w = in_.front();
    in_.pop_front();
    return w;
  }
  void write(uint32_t word) { out_.push_back(word); }

  // The debugger's side.
  void host_send(const uint32_t* words, std::size_t n) { in_.insert(in_.end(), words, words + n); }
  void host_send(uint32_t word) { in_.push_back(word); }
  // Takes every word the core has written since the last call.
  std::vector<uint32_t> host_take() {
    std::vector<uint32_t> v(out_.begin(), out_.end());
    out_.clear();
    return v;
  }
  bool host_pending() const { return !out_.empty(); }
  // Words sent to the core that it has not read yet.
  std::size_t host_unread() const { return in_.size(); }
  // Power-on: both registers empty, nothing queued.
  void reset() {
    in_.clear();
    out_.clear();
  }

 private:
  std::deque<uint32_t> in_;
  std::deque<uint32_t> out_;
};

}  // namespace sim
