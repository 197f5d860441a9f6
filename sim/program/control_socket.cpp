/*
 * Serves a line-based command channel on a Unix stream socket, driven by repeated calls from the
 * owner's loop. After open() has bound and listened, poll() takes a client, serve() collects its
 * bytes into in_ and passes each finished line to the handler, and send_line() returns the answer.
 * A command may arrive split over several polls, because the unfinished part stays in in_.
 * drop_client() clears that part with the descriptor, so one client's leftovers never reach the
 * next.
 */
#include "sim/program/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simprog {

namespace {

bool make_address(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The terminating zero needs a byte too, so a path exactly as long as sun_path is refused; the
  // copy below relies on this.
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ControlSocket::~ControlSocket() {
  drop_client();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

std::string ControlSocket::open(const std::string& path) {
  sockaddr_un a{};
  if (!make_address(path, &a)) return path + ": not a usable socket path (empty or too long)";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return path + ": exists and is not a socket";
    // Left by an ended run, or another simulator listening there?
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting succeeds only while something listens, which tells a live socket from a leftover
    // file that would make bind() fail.
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return path + ": another program listens there";
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    // The message is built before close(), which may change errno.
    const std::string e = path + ": " + std::strerror(errno);
    ::close(fd);
    return e;
  }
  // Lets accept4() in poll() return -1 when nobody is waiting, which is what ends its loops.
  set_nonblocking(fd);
  // Set only on success, so after a refused path the destructor does not unlink a file belonging
  // to someone else.
  listen_fd_ = fd;
  path_ = path;
  return {};
}

void ControlSocket::send_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  // Answers are short; a client that does not read loses them rather than
  // stopping the camcorder.
  for (int tries = 0; done < line.size() && tries < 100; ++tries) {
    // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // With 100 tries of 10 ms, a full buffer holds the caller for about one second at most.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      break;
    }
  }
}

void ControlSocket::drop_client() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  in_.clear();
  overlong_ = false;
}

void ControlSocket::poll(const std::function<std::string(const std::string&)>& handler) {
  if (listen_fd_ < 0) return;
  // The current client first: what it sent before it left is answered, and
  // its leaving frees the channel for a client already waiting.
  for (;;) {
    if (client_fd_ >= 0) serve(handler);
    if (client_fd_ >= 0) break;
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    client_fd_ = c;
  }
  // Others while it stays are told so and closed.
  for (;;) {
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    send_line(c, "error: another client is connected (one at a time)");
    ::close(c);
  }
}

void ControlSocket::serve(const std::function<std::string(const std::string&)>& handler) {
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop_client();  // the client left: the next may come
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (ssize_t i = 0; i < n && client_fd_ >= 0; ++i) {
      const char ch = buf[i];
      if (ch == '\n') {
        if (overlong_) {
          send_line(client_fd_, "error: line too long (at most " + std::to_string(kMaxLine) + " bytes)");
        } else {
          // A client ending lines with CR LF works too: "time\r\n" reaches the handler as "time".
          if (!in_.empty() && in_.back() == '\r') in_.pop_back();
          send_line(client_fd_, handler(in_));
        }
        in_.clear();
        overlong_ = false;
      } else if (!overlong_) {
        in_.push_back(ch);
        // The 4097th byte marks the line overlong; the rest is discarded up to the newline, which
        // then gets one error.
        if (in_.size() > kMaxLine) {
          overlong_ = true;
          in_.clear();
        }
      }
    }
  }
}

}  // namespace simprog
