// The boot loader's network stack inside: the interface record (which
// begins with the Ethernet driver block) and the helpers the TFTP client
// shares with the stack. Private to net.cpp and netboot.cpp.
#pragma once

#include <stdint.h>

#include "src/bld/bld.h"

// One ARP slot: the address wanted, and once a reply came, the address
// resolved and its MAC.
struct net_arp_slot {
  uint8_t want[4];
  uint8_t ip[4];
  uint8_t mac[6];
  volatile uint8_t waiting;  // a request is out and no reply has filled the slot
  volatile uint8_t resolved;
};

enum { NET_SLOT_GW = 0, NET_SLOT_PING = 1, NET_SLOT_UDP = 2, NET_SLOTS = 3 };
constexpr uint32_t NET_UDP_MAX = 1502;

struct net_if {
  eth_dev eth;  // the driver block comes first: the two share the memory
  uint8_t mac[6], ip[4], mask[4], gw[4];
  uint16_t ip_id;
  uint16_t next_port;
  net_arp_slot arp[NET_SLOTS];
  // UDP: one conversation.
  uint8_t udp_peer[4];
  uint16_t udp_port;  // 0: closed
  uint8_t udp_data[NET_UDP_MAX];
  uint32_t udp_len;
  uint16_t udp_src;
  volatile uint8_t udp_full;
  uint8_t* rx_buf;
  uint32_t rx_max, rx_len;
  uint16_t rx_src;
  volatile uint8_t rx_waiting;
  // ping: one at a time.
  uint8_t ping_ip[4];
  uint16_t ping_seq;
  volatile uint8_t ping_reply;
};

// The interface record in its DRAM block.
net_if* net_iface(void);
// True once eth_init has run on a board with Ethernet.
bool net_have_driver(const net_if* n);
