// The boot loader's network side: the Ethernet driver, ARP, IPv4, ICMP,
// UDP and TFTP are not there yet (and the board model has no Ethernet
// controller). Minimal forms: no interface comes up, a network boot finds
// nothing to boot and returns, and there is nothing to stop.
#include "src/bld/bld.h"

extern "C" {

void net_init(void) {}

int netboot(const char* cmdline) {
  (void)cmdline;
  return -1;
}

void net_stop(void) {}

// No interface: no answer.
int net_ping(const uint8_t* ip) {
  (void)ip;
  uart_putstr("no network interface\r\n");
  return -1;
}

}  // extern "C"
