// The control channel of vireo-sim: a Unix stream socket that takes one
// command a line from one client at a time and sends back each answer as
// one line. A second client is told so and closed while the first stays;
// once the first has gone (what it sent answered first), the next client
// is taken, also one that connected just before the first left.
#pragma once

#include <functional>
#include <string>

namespace simprog {

class ControlSocket {
 public:
  ControlSocket() = default;
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Listens at `path`. A socket file left by an ended run is replaced; a
  // path another program listens on, or a file that is not a socket, is
  // refused. "" or the reason.
  std::string open(const std::string& path);
  // Without waiting: takes a new client, reads what has come, and answers
  // each complete line with handler(line).
  void poll(const std::function<std::string(const std::string&)>& handler);
  bool is_open() const { return listen_fd_ >= 0; }
  bool has_client() const { return client_fd_ >= 0; }

  static constexpr std::size_t kMaxLine = 4096;

 private:
  void send_line(int fd, const std::string& text);
  // Reads what the client has sent and answers each complete line; drops
  // the client when it has gone.
  void serve(const std::function<std::string(const std::string&)>& handler);
  void drop_client();
  std::string path_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::string in_;
  bool overlong_ = false;
};

}  // namespace simprog
