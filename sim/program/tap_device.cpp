/*
 * Carries Ethernet frames between the simulator and a host tap interface through one non-blocking
 * descriptor. Until open succeeds, send and pump do nothing.
 */
#include "sim/program/tap_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simprog {

TapDevice::~TapDevice() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TapDevice::open(const std::string& name) {
  // The name must leave room for its terminating zero, which the cleared ifreq supplies: with
  // IFNAMSIZ 16, 15 characters fit.
  if (name.empty() || name.size() >= IFNAMSIZ) return "the interface name is empty or too long";
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/net/tun: ") + std::strerror(errno);
  ifreq r{};
  // IFF_NO_PI leaves out the packet information header, so each read or write is a bare frame.
  r.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(r.ifr_name, name.c_str(), name.size());
  if (ioctl(fd, TUNSETIFF, &r) < 0) {
    const std::string e = name + ": " + std::strerror(errno);
    ::close(fd);
    return e;
  }
  fd_ = fd;
  return "";
}

void TapDevice::send(const std::vector<std::uint8_t>& frame) {
  if (fd_ < 0) return;
  (void)!::write(fd_, frame.data(), frame.size());
}

int TapDevice::pump(const std::function<void(const std::vector<std::uint8_t>&)>& sink) {
  if (fd_ < 0) return 0;
  int n = 0;
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    const ssize_t got = ::read(fd_, buf.data(), buf.size());
    // With O_NONBLOCK an empty queue makes read fail instead of wait, which ends the loop.
    if (got <= 0) break;
    sink(std::vector<std::uint8_t>(buf.begin(), buf.begin() + got));
    ++n;
  }
  return n;
}

}  // namespace simprog
