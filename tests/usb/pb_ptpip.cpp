#include "tests/usb/pb_ptpip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace usbtest {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packet types of PTP/IP.
enum : std::uint32_t {
  kInitCommandRequest = 1,
  kInitCommandAck = 2,
  kInitEventRequest = 3,
  kInitEventAck = 4,
  kInitFail = 5,
  kOperationRequest = 6,
  kOperationResponse = 7,
  kStartData = 9,
  kData = 10,
  kEndData = 12,
  kProbeRequest = 13,
  kProbeResponse = 14,
};
constexpr std::uint32_t kMaxPacket = 16u << 20;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads n bytes, waiting at most 10 s for each part; false at the end of
// the connection or on a time-out.
bool read_full(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 10000) <= 0) return false;
    const ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One packet: its type and the bytes after the type.
bool read_packet(int fd, std::uint32_t* type, Bytes* body) {
  std::uint8_t head[8];
  if (!read_full(fd, head, 8)) return false;
  const std::uint32_t len = get32(head);
  if (len < 8 || len > kMaxPacket) return false;
  *type = get32(head + 4);
  body->assign(len - 8, 0);
  return body->empty() || read_full(fd, body->data(), body->size());
}

}  // namespace

PtpIpListener::~PtpIpListener() {
  close_all();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void PtpIpListener::close_all() {
  for (int* fd : {&cmd_fd_, &event_fd_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

// PTP/IP initiators connect both channels to the standard port (gphoto2
// takes a port for the command channel only), so the listener takes that
// port on an address of its own in 127/8, where parallel tests do not meet.
bool PtpIpListener::listen() {
  constexpr std::uint16_t kPtpIpPort = 15740;
  const unsigned seed = static_cast<unsigned>(getpid());
  for (unsigned tries = 0; tries < 64; ++tries) {
    const unsigned n = seed * 64 + tries;
    const std::uint32_t addr = 0x7f000000u | ((n >> 8) % 250 + 1) << 16 | (n % 250 + 1) << 8 | (tries % 250 + 2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(kPtpIpPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
      listen_fd_ = fd;
      address_ = std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xff) + "." +
                 std::to_string((addr >> 8) & 0xff) + "." + std::to_string(addr & 0xff);
      return true;
    }
    close(fd);
  }
  error_ = "cannot listen on a loopback address at port 15740";
  return false;
}

bool PtpIpListener::send_packet(int fd, std::uint32_t type, const Bytes& body) {
  Bytes b;
  put32(b, static_cast<std::uint32_t>(8 + body.size()));
  put32(b, type);
  b.insert(b.end(), body.begin(), body.end());
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t k = write(fd, b.data() + at, b.size() - at);
    if (k <= 0) return false;
    at += static_cast<std::size_t>(k);
  }
  return true;
}

// A new connection: the initiator's command channel (its first packet is
// the command request, answered with the camera's name) or its event
// channel.
void PtpIpListener::accept_one() {
  const int fd = accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return;
  std::uint32_t type = 0;
  Bytes body;
  if (!read_packet(fd, &type, &body)) {
    close(fd);
    return;
  }
  if (type == kInitCommandRequest && cmd_fd_ < 0) {
    Bytes ack;
    put32(ack, 1);  // connection number
    for (int i = 0; i < 16; ++i) ack.push_back(static_cast<std::uint8_t>(0xa0 + i));
    for (char c : std::string("Vireo HD")) put16(ack, static_cast<std::uint8_t>(c));
    put16(ack, 0);
    put32(ack, 0x00010000u);  // protocol version 1.0
    cmd_fd_ = fd;
    send_packet(fd, kInitCommandAck, ack);
    return;
  }
  if (type == kInitEventRequest && cmd_fd_ >= 0 && event_fd_ < 0) {
    event_fd_ = fd;
    send_packet(fd, kInitEventAck, {});
    return;
  }
  Bytes fail;
  put32(fail, 0x00000001u);
  send_packet(fd, kInitFail, fail);
  close(fd);
}

// One packet on the command channel; false when the channel ended.
bool PtpIpListener::command_packet() {
  std::uint32_t type = 0;
  Bytes body;
  if (!read_packet(cmd_fd_, &type, &body)) return false;
  if (type == kProbeRequest) return send_packet(cmd_fd_, kProbeResponse, {});
  if (type != kOperationRequest || body.size() < 10) return true;
  const std::uint32_t phase = get32(body.data());
  const std::uint16_t code = get16(body.data() + 4);
  const std::uint32_t tid = get32(body.data() + 6);
  std::vector<std::uint32_t> params;
  for (std::size_t at = 10; at + 4 <= body.size() && params.size() < 5; at += 4)
    params.push_back(get32(body.data() + at));
  // The initiator's data phase, when it sends one: start, data, end.
  Bytes out;
  const bool sends = phase == 2;
  if (sends) {
    for (;;) {
      std::uint32_t t = 0;
      Bytes b;
      if (!read_packet(cmd_fd_, &t, &b)) return false;
      if (t == kStartData) continue;
      if ((t == kData || t == kEndData) && b.size() >= 4) out.insert(out.end(), b.begin() + 4, b.end());
      if (t == kEndData) break;
    }
  }
  ops_.push_back(code);
  const board::UsbHost::Ptp r = host_.ptp(code, params, sends ? &out : nullptr);
  if (!r.data.empty()) {
    Bytes start;
    put32(start, tid);
    put32(start, static_cast<std::uint32_t>(r.data.size()));
    put32(start, 0);
    Bytes end;
    put32(end, tid);
    end.insert(end.end(), r.data.begin(), r.data.end());
    if (!send_packet(cmd_fd_, kStartData, start) || !send_packet(cmd_fd_, kEndData, end)) return false;
  }
  Bytes resp;
  put16(resp, r.ok ? r.code : 0x2002);
  put32(resp, tid);
  for (std::uint32_t p : r.params) put32(resp, p);
  return send_packet(cmd_fd_, kOperationResponse, resp);
}

void PtpIpListener::serve(const std::function<bool()>& done) {
  while (!done()) {
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {cmd_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
    if (poll(fds, 3, 20) <= 0) continue;
    if (fds[0].revents & POLLIN) accept_one();
    if (cmd_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !command_packet()) close_all();
    if (event_fd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
      // The event channel carries nothing from the initiator but its end.
      std::uint8_t b[64];
      if (read(event_fd_, b, sizeof b) <= 0) {
        close(event_fd_);
        event_fd_ = -1;
      }
    }
  }
}

}  // namespace usbtest
