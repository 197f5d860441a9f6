/*
 * Bridges one TCP client and the simulated core's word channel without ever blocking. After open
 * succeeds, each poll accepts, receives, hands whole words to the channel and then sends what the
 * core wrote. Bytes short of a word wait in in_ and unsent ones in out_ until a later poll; both
 * are emptied when the client goes, so the next one starts on a word boundary.
 */
#include "sim/program/agent_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/core/dcc.h"

namespace simprog {

AgentSocket::~AgentSocket() {
  drop_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string AgentSocket::open(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another host
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 2) != 0) {
    // Built before the close, which may change errno.
    const std::string e = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return e;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // Read back from the socket, since for port 0 the kernel chose the number.
  port_ = ntohs(a.sin_port);
  listen_fd_ = fd;
  return {};
}

void AgentSocket::drop_client() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  in_.clear();
  out_.clear();
}

void AgentSocket::poll(sim::Dcc& dcc) {
  if (listen_fd_ < 0) return;
  // Empties the whole accept queue, so surplus clients are closed at once instead of left waiting.
  for (;;) {
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    if (client_fd_ >= 0) {
      ::close(c);  // one host program at a time
      continue;
    }
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_fd_ = c;
    (void)dcc.host_take();  // what the core wrote before is nobody's
  }
  if (client_fd_ < 0) {
    (void)dcc.host_take();
    return;
  }
  uint8_t buf[4096];
  bool gone = false;
  for (;;) {
    const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      gone = true;  // what it sent before it left still goes in
      break;
    }
    if (n < 0) break;
    in_.insert(in_.end(), buf, buf + n);
  }
  std::vector<uint32_t> words;
  // With 6 bytes in in_, one word is made, i ends at 4 and 2 bytes stay for the next poll.
  size_t i = 0;
  for (; i + 4 <= in_.size(); i += 4)
    words.push_back(static_cast<uint32_t>(in_[i]) | static_cast<uint32_t>(in_[i + 1]) << 8 |
                    static_cast<uint32_t>(in_[i + 2]) << 16 | static_cast<uint32_t>(in_[i + 3]) << 24);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!words.empty()) dcc.host_send(words.data(), words.size());
  // Returns before host_take, so the core's answers stay in the channel until a later poll
  // discards them.
  if (gone) {
    drop_client();
    return;
  }
  for (uint32_t w : dcc.host_take())
    for (int k = 0; k < 4; ++k) out_.push_back(static_cast<uint8_t>(w >> (8 * k)));
  while (!out_.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would by default end the
    // simulator.
    const ssize_t n = ::send(client_fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // the rest goes next time
    } else {
      drop_client();
      return;
    }
  }
}

}  // namespace simprog
