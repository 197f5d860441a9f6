// A host on the other end of the rig's Ethernet cable (192.0.2.1): it
// answers ARP and echo requests, serves files over TFTP (RFC 1350: a new
// port per transfer, a block sent again when its ACK does not come within
// a second) and keeps every frame the board sent. Frames to the board go
// after a short delay in virtual time, as over a real cable. Helpers build
// the frames a test injects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "sim/soc/eth_mac.h"

namespace netpeer {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const uint8_t kPeerIp[4] = {192, 0, 2, 1};
inline const uint8_t kBoardMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
inline const uint8_t kBoardIp[4] = {192, 0, 2, 2};

uint16_t be16(const uint8_t* p);
uint16_t inet_checksum(const uint8_t* p, std::size_t n, uint32_t sum = 0);

// An Ethernet frame.
Bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& payload);
struct IpOpts {
  uint16_t flags_frag = 0;  // flags (DF 0x4000, MF 0x2000) and fragment offset
  bool bad_checksum = false;
  int total_delta = 0;  // added to the total length field (the checksum follows it)
};
Bytes ipv4(const uint8_t* src, const uint8_t* dst, uint8_t proto, const Bytes& payload, IpOpts o = {});
Bytes udp(const uint8_t* src_ip, const uint8_t* dst_ip, uint16_t sport, uint16_t dport, const Bytes& data,
          bool bad_checksum = false, int length_delta = 0);
Bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const Bytes& payload, bool bad_checksum = false);
Bytes arp(uint16_t op, const uint8_t* sha, const uint8_t* spa, const uint8_t* tha, const uint8_t* tpa);

class Peer {
 public:
  Peer(sim::Machine& m, sim::EthMac& mac);

  std::map<std::string, Bytes> files;
  bool answer_arp = true;
  // The first ACK of this block is not seen (the server sends the block
  // again after its time-out).
  int lose_ack_of = -1;
  // Called with each DATA block sent (its number, the board's port).
  std::function<void(uint16_t block, uint16_t board_port)> on_block;

  // What the board sent, and what the server saw and did.
  std::vector<Bytes> frames;
  std::vector<std::string> requests;  // file names asked for
  std::vector<uint16_t> acks;         // block numbers acknowledged
  std::vector<std::size_t> blocks;    // data bytes of each DATA block sent
  std::vector<uint16_t> errors;       // TFTP error codes from the board
  int echo_replies_from_board = 0, echo_requests_from_board = 0;
  Bytes echo_dst_mac;

  // A frame to the board after `delay_us`.
  void inject(const Bytes& frame, sim::Time delay_us = 20);
  // Frames of the board that answer something (ICMP echo replies, ARP
  // replies, UDP) since the count was taken.
  std::size_t answers() const { return answers_; }

 private:
  void on_frame(const Bytes& f);
  void on_udp(const uint8_t* ip, const uint8_t* u, std::size_t len);
  void send_block();
  void send_udp(uint16_t sport, uint16_t dport, const Bytes& data);

  sim::Machine& m_;
  sim::EthMac& mac_;
  std::size_t answers_ = 0;
  // The transfer under way.
  Bytes data_;
  uint16_t board_port_ = 0, port_ = 0, block_ = 0, next_port_ = 50000;
  bool lost_once_ = false, active_ = false;
  int resends_ = 0;
  sim::EventId timer_ = 0;
};

}  // namespace netpeer
