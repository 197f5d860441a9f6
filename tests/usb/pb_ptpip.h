// A PTP/IP listener on the loopback address in front of the camera's PTP
// responder, so that a PTP/IP initiator (gphoto2 --port ptpip:ADDRESS)
// reaches the camera on the simulated cable: the initiator opens its
// command and event connections, and each operation it sends is run as one
// USB PTP transaction by the cable's host; the data phases and the
// response go back the same way. One initiator at a time; the listener
// runs in the test's thread, which also runs the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"

namespace usbtest {

class PtpIpListener {
 public:
  explicit PtpIpListener(board::UsbHost& host) : host_(host) {}
  ~PtpIpListener();
  PtpIpListener(const PtpIpListener&) = delete;
  PtpIpListener& operator=(const PtpIpListener&) = delete;

  // Listens at the PTP/IP port on a loopback address of its own; false
  // (with error()) on failure.
  bool listen();
  // The address (gphoto2 --port ptpip:ADDRESS).
  const std::string& address() const { return address_; }
  // Serves the initiator until done() answers true.
  void serve(const std::function<bool()>& done);
  // The operation codes relayed, in order.
  const std::vector<std::uint16_t>& operations() const { return ops_; }
  const std::string& error() const { return error_; }

 private:
  void accept_one();
  bool command_packet();
  bool send_packet(int fd, std::uint32_t type, const std::vector<std::uint8_t>& body);
  void close_all();

  board::UsbHost& host_;
  int listen_fd_ = -1, cmd_fd_ = -1, event_fd_ = -1;
  std::string address_;
  std::vector<std::uint16_t> ops_;
  std::string error_;
};

}  // namespace usbtest
