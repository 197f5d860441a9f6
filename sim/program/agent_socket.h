// The debug agent's channel of vireo-sim (--agent PORT): a TCP socket on
// the loopback address (127.0.0.1 only) that carries the words of the
// simulated core's debug communications channel, four bytes each, least
// significant byte first, to and from one host program at a time (such as
// tools/vireo-agent). Whoever can connect to that port can read and write
// the camcorder's memory through the agent: it is off unless asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class Dcc;
}

namespace simprog {

class AgentSocket {
 public:
  AgentSocket() = default;
  ~AgentSocket();
  AgentSocket(const AgentSocket&) = delete;
  AgentSocket& operator=(const AgentSocket&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port). "" or the reason.
  std::string open(uint16_t port);
  uint16_t port() const { return port_; }
  // Without waiting: takes a new client, moves what it sent into the
  // channel and what the core wrote out to it.
  void poll(sim::Dcc& dcc);
  bool has_client() const { return client_fd_ >= 0; }

 private:
  void drop_client();
  int listen_fd_ = -1;
  int client_fd_ = -1;
  uint16_t port_ = 0;
  std::vector<uint8_t> in_;   // bytes of a word not complete yet
  std::vector<uint8_t> out_;  // bytes not sent yet
};

}  // namespace simprog
