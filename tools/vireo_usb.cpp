// vireo-usb: the computer's side of the simulated camcorder's USB cable,
// through the simulator's control socket (vireo-sim --control SOCKET).
//
//   vireo-usb SOCKET cable in|out
//   vireo-usb SOCKET lsusb            enumerates; prints an `lsusb -v`-like
//                                     description of the device
//   vireo-usb SOCKET luns             the mass-storage units
//   vireo-usb SOCKET dump LUN FILE    copies a unit into the image FILE
//   vireo-usb SOCKET write LUN FILE   writes the blocks of FILE that changed
//                                     since the dump (all without one) to the
//                                     unit, and waits until they are written
//                                     (the simulator copies in the background:
//                                     its other commands go on meanwhile)
//   vireo-usb SOCKET status           how far a write is
//
// An image dumped from LUN 0 can be read and changed with mtools (for a
// disk with a partition table: mdir -i FILE@@OFFSET), then written back.
// Exit status 0, 1 when the simulator answers an error, 2 for a usage or
// connection problem.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

int usage() {
  std::cerr << "usage: vireo-usb SOCKET cable in|out | lsusb | luns | dump LUN FILE | write LUN FILE | status\n";
  return 2;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// One command line to the socket and its one-line answer ("" on failure).
std::string ask(const std::string& socket_path, const std::string& line, std::string* error) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return *error = "no socket", "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return close(fd), *error = "socket path too long", "";
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return *error = "cannot connect to " + socket_path, "";
  }
  const std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    close(fd);
    return *error = "cannot send", "";
  }
  std::string answer;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.empty()) *error = "no answer";
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string sock = argv[1], what = argv[2];
  std::string line, temp;
  if (what == "cable" && argc == 4 && (std::string(argv[3]) == "in" || std::string(argv[3]) == "out")) {
    line = "usb cable " + std::string(argv[3]);
  } else if ((what == "lsusb" || what == "luns") && argc == 3) {
    char name[] = "/tmp/vireo-usb-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return std::cerr << "vireo-usb: no temporary file\n", 2;
    close(fd);
    temp = name;
    line = "usb " + what + " " + temp;
  } else if (what == "status" && argc == 3) {
    line = "usb status";
  } else if ((what == "dump" || what == "write") && argc == 5) {
    line = "usb " + what + " " + std::string(argv[3]) + " " + absolute(argv[4]);
  } else {
    return usage();
  }
  std::string error;
  const std::string answer = ask(sock, line, &error);
  int status = 0;
  if (answer.empty()) {
    std::cerr << "vireo-usb: " << error << "\n";
    status = 2;
  } else if (answer.rfind("ok", 0) != 0) {
    std::cerr << "vireo-usb: " << answer << "\n";
    status = 1;
  } else if (!temp.empty()) {
    std::ifstream f(temp);
    std::cout << f.rdbuf();
  } else if (what == "write") {
    // The copy goes on in the simulator: its progress until it is done.
    std::string now = ask(sock, "usb status", &error);
    std::string shown;
    while (now.rfind("ok writing ", 0) == 0) {
      if (now != shown) std::cerr << "\r" << now.substr(3) << std::flush;
      shown = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      now = ask(sock, "usb status", &error);
    }
    if (!shown.empty()) std::cerr << "\n";
    if (now.rfind("ok written ", 0) == 0) {
      std::cout << "blocks written:" << answer.substr(2) << "\n";
    } else {
      std::cerr << "vireo-usb: " << (now.empty() ? error : now) << "\n";
      status = now.empty() ? 2 : 1;
    }
  } else if (what == "status") {
    std::cout << answer.substr(3) << "\n";
  }
  if (!temp.empty()) std::remove(temp.c_str());
  return status;
}
