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
//   vireo-usb SOCKET descriptor TYPE INDEX LENGTH
//                                     a GET_DESCRIPTOR of LENGTH bytes: the
//                                     answer's bytes in hexadecimal
//
// The video class (the PC camera), a request and its answer a call:
//   vireo-usb SOCKET uvc probe FRAME INTERVAL QUALITY
//                                     probe and commit: the device's frame
//                                     index, interval, quality and largest
//                                     frame
//   vireo-usb SOCKET uvc get UNIT SELECTOR CODE LENGTH [IFACE]
//                                     a class GET_* request: its bytes in
//                                     hexadecimal
//   vireo-usb SOCKET uvc set UNIT SELECTOR [HEX [IFACE]]
//                                     a SET_CUR with those bytes
//   vireo-usb SOCKET uvc interface IFACE ALT   SET_INTERFACE
//   vireo-usb SOCKET uvc capture N DIR
//                                     N transfers of the video endpoint into
//                                     DIR/frame001.jpg ..., the sound read
//                                     meanwhile into DIR/audio.pcm (48 kHz
//                                     16-bit stereo): prints the frames, the
//                                     sound's bytes and the seconds of the
//                                     capture
//   vireo-usb SOCKET uvc stream N DIR
//                                     starts the stream (the vendor extension
//                                     unit's selector 7) and captures it as
//                                     above from that instant on
//
// The boot loader's USB download (its console's usbdl, or its download
// mode at power-up), a command and its reply a call:
//   vireo-usb SOCKET dl read ADDR           a memory word: its value
//   vireo-usb SOCKET dl write ADDR VALUE    writes a memory word
//   vireo-usb SOCKET dl load ADDR FILE [CRC]
//                                     FILE into memory at ADDR with its
//                                     CRC-32 (or CRC) for the device to check
//   vireo-usb SOCKET dl upload WHAT FILE    a flash image (WHAT 10 bst, 11 bld,
//                                     12 kernel, 13 ramdisk, 14 romfs, 15 dsp,
//                                     16 the partition table) or memory
//                                     (WHAT mem:ADDR:LENGTH) into FILE, its
//                                     CRC-32 checked against the device's
//   vireo-usb SOCKET dl exec ADDR           ends the download and starts the
//                                     image at ADDR (the device checks it)
//   vireo-usb SOCKET dl end                 ends the download
//   vireo-usb SOCKET dl cmd N [P1 [P2 [P3 [P4]]]]   command block N (0, 2, 4)
// Each prints the device's reply status ("status N") and what came with
// it; a status other than 0 makes the exit status 1.
//
// The PC tuning tool on the camcorder's tuning mode (its class 2), one
// exchange a call; MODE is the parameter word (2 video, the default, 1
// still):
//   vireo-usb SOCKET tuning get CODE SIZE FILE [MODE]
//                                     a parameter of SIZE bytes (one IN
//                                     phase) into FILE
//   vireo-usb SOCKET tuning set CODE FILE [MODE]
//                                     FILE's bytes as the parameter (one OUT
//                                     phase)
//   vireo-usb SOCKET tuning cmd CODE MODE SIZES TRANSFERS [FILE]
//                                     any command: the host's byte counts
//                                     ("-" or N,N,...) and the transfers ("-"
//                                     or iN / oN, comma-separated) as the
//                                     simulator's usb tuning cmd takes them
//   vireo-usb SOCKET tuning again     the last reply again
// Each prints the acknowledgement ("ack N"), then the reply ("reply ok" or
// "reply failure") and the bytes moved; a refused command or a failure
// reply makes the exit status 1.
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
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: vireo-usb SOCKET cable in|out | lsusb | luns | dump LUN FILE | write LUN FILE | status\n"
               "       vireo-usb SOCKET descriptor TYPE INDEX LENGTH\n"
               "       vireo-usb SOCKET uvc probe FRAME INTERVAL QUALITY | get UNIT SELECTOR CODE LENGTH [IFACE] |\n"
               "                            set UNIT SELECTOR [HEX [IFACE]] | interface IFACE ALT | capture N DIR |\n"
               "                            stream N DIR\n"
               "       vireo-usb SOCKET dl read ADDR | write ADDR VALUE | load ADDR FILE [CRC] | upload WHAT FILE |\n"
               "                           exec ADDR | end | cmd N [P1 [P2 [P3 [P4]]]]\n"
               "       vireo-usb SOCKET tuning get CODE SIZE FILE [MODE] | set CODE FILE [MODE] |\n"
               "                               cmd CODE MODE SIZES TRANSFERS [FILE] | again\n";
  return 2;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Command lines to the socket in one write (the simulator takes them at
// one instant of virtual time) and their one-line answers ("" on failure).
std::vector<std::string> ask_all(const std::string& socket_path, const std::vector<std::string>& lines,
                                 std::string* error);

// One command line to the socket and its one-line answer ("" on failure).
std::string ask(const std::string& socket_path, const std::string& line, std::string* error) {
  return ask_all(socket_path, {line}, error)[0];
}

std::vector<std::string> ask_all(const std::string& socket_path, const std::vector<std::string>& lines,
                                 std::string* error) {
  std::vector<std::string> answers(lines.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return *error = "no socket", answers;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return close(fd), *error = "socket path too long", answers;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    *error = "cannot connect to " + socket_path;
    return answers;
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    close(fd);
    *error = "cannot send";
    return answers;
  }
  for (std::string& answer : answers) {
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.empty()) {
      *error = "no answer";
      break;
    }
  }
  close(fd);
  return answers;
}

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// One line to the simulator: its answer's words after "ok", or false
// (told on stderr) when it answered an error or nothing.
bool ask_ok(const std::string& sock, const std::string& line, std::vector<std::string>* out, int* status) {
  std::string error;
  const std::string answer = ask(sock, line, &error);
  if (answer.empty()) {
    std::cerr << "vireo-usb: " << error << "\n";
    *status = 2;
    return false;
  }
  if (answer.rfind("ok", 0) != 0) {
    std::cerr << "vireo-usb: " << answer << "\n";
    *status = 1;
    return false;
  }
  *out = split_words(answer.substr(2));
  return true;
}

// The device's status (the first word of the answer) as the exit status.
int device_status(const std::vector<std::string>& a) {
  std::cout << "status " << (a.empty() ? "?" : a[0]) << "\n";
  if (!a.empty() && a[0] != "0") {
    std::cerr << "vireo-usb: the device refused (status " << a[0] << ")\n";
    return 1;
  }
  return 0;
}

int descriptor(const std::string& sock, char** argv) {
  char name[] = "/tmp/vireo-usb-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return std::cerr << "vireo-usb: no temporary file\n", 2;
  close(fd);
  std::vector<std::string> a;
  int status = 0;
  if (ask_ok(sock, "usb descriptor " + std::string(argv[3]) + " " + argv[4] + " " + argv[5] + " " + name, &a,
             &status)) {
    std::ifstream f(name, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(f), {}};
    std::cout << b.size() << " bytes:";
    char x[4];
    for (unsigned char c : b) std::snprintf(x, sizeof x, " %02x", c), std::cout << x;
    std::cout << "\n";
  }
  std::remove(name);
  return status;
}

int download(const std::string& sock, int argc, char** argv) {
  const std::string op = argv[3];
  std::vector<std::string> a;
  int status = 0;
  auto cmd = [&](const std::string& words) { return ask_ok(sock, "usb dl cmd " + words, &a, &status); };
  if (op == "read" && argc == 5) {
    if (!cmd("0 0x8 1 " + std::string(argv[4]))) return status;
    const int s = device_status(a);
    if (s == 0 && a.size() > 1) std::cout << "value " << a[1] << "\n";
    return s;
  }
  if (op == "write" && argc == 6) {
    if (!cmd("0 0x8 2 " + std::string(argv[4]) + " " + argv[5])) return status;
    return device_status(a);
  }
  if (op == "load" && (argc == 6 || argc == 7)) {
    if (!cmd("0 0x2 " + std::string(argv[4]))) return status;
    if (device_status(a) != 0) return 1;
    std::string line = "usb dl recv " + absolute(argv[5]);
    if (argc == 7) line += " " + std::string(argv[6]);
    if (!ask_ok(sock, line, &a, &status)) return status;
    return device_status(a);
  }
  if (op == "upload" && argc == 6) {
    std::string what = argv[4];
    std::string params = what + " 0 0";
    if (what.rfind("mem:", 0) == 0) {
      const std::string rest = what.substr(4);
      const std::size_t colon = rest.find(':');
      if (colon == std::string::npos) return usage();
      params = "1 " + rest.substr(0, colon) + " " + rest.substr(colon + 1);
    }
    if (!cmd("2 0 " + params)) return status;
    if (device_status(a) != 0 || a.size() < 3) return 1;
    const std::string length = a[1], crc = a[2];
    if (!ask_ok(sock, "usb dl send " + length + " " + absolute(argv[5]), &a, &status)) return status;
    const int s = device_status(a);
    const unsigned long want = std::strtoul(crc.c_str(), nullptr, 0);
    const unsigned long got = a.size() > 1 ? std::strtoul(a[1].c_str(), nullptr, 0) : ~0ul;
    std::cout << "length " << std::strtoul(length.c_str(), nullptr, 0) << " crc32 " << crc << "\n";
    if (std::strtoul(length.c_str(), nullptr, 0) != 0 && want != got) {
      std::cerr << "vireo-usb: the data's CRC-32 " << (a.size() > 1 ? a[1] : "?") << " is not the device's " << crc
                << "\n";
      return 1;
    }
    return s;
  }
  if (op == "exec" && argc == 5) {
    if (!cmd("0 0x15 0 " + std::string(argv[4]))) return status;
    return device_status(a);
  }
  if (op == "end" && argc == 4) {
    if (!cmd("0 0x11")) return status;
    return device_status(a);
  }
  if (op == "cmd" && argc >= 5 && argc <= 9) {
    std::string words;
    for (int i = 4; i < argc; ++i) words += (i > 4 ? " " : "") + std::string(argv[i]);
    if (!cmd(words)) return status;
    const int s = device_status(a);
    if (a.size() > 2) std::cout << "words " << a[1] << " " << a[2] << "\n";
    return s;
  }
  return usage();
}

int video(const std::string& sock, int argc, char** argv) {
  std::string op = argv[3];
  std::string line = "usb uvc " + op;
  if (op == "stream") {
    // The extension unit's start and the capture at the same instant.
    if (argc != 6) return usage();
    std::string error;
    const std::vector<std::string> a = ask_all(
        sock, {"usb uvc set 0xf0 7 00000000", "usb uvc capture " + std::string(argv[4]) + " " + absolute(argv[5])},
        &error);
    if (a[0].empty() || a[1].empty()) return std::cerr << "vireo-usb: " << error << "\n", 2;
    for (const std::string& x : a)
      if (x.rfind("ok", 0) != 0) return std::cerr << "vireo-usb: " << x << "\n", 1;
    const std::vector<std::string> w = split_words(a[1].substr(2));
    if (w.size() != 3) return std::cerr << "vireo-usb: " << a[1] << "\n", 1;
    std::cout << "frames " << w[0] << " audio " << w[1] << " bytes seconds " << w[2] << "\n";
    return 0;
  }
  if (op == "capture") {
    if (argc != 6) return usage();
    line += " " + std::string(argv[4]) + " " + absolute(argv[5]);
  } else if (op == "probe" || op == "get" || op == "set" || op == "interface") {
    for (int i = 4; i < argc; ++i) line += " " + std::string(argv[i]);
  } else {
    return usage();
  }
  std::vector<std::string> a;
  int status = 0;
  if (!ask_ok(sock, line, &a, &status)) return status;
  if (op == "capture" && a.size() == 3) {
    std::cout << "frames " << a[0] << " audio " << a[1] << " bytes seconds " << a[2] << "\n";
  } else if (op == "probe" && a.size() == 4) {
    std::cout << "frame " << a[0] << " interval " << a[1] << " quality " << a[2] << " max " << a[3] << "\n";
  } else {
    for (std::size_t i = 0; i < a.size(); ++i) std::cout << (i ? " " : "") << a[i];
    if (!a.empty()) std::cout << "\n";
  }
  return 0;
}

// The tuning tool's exchanges (usb tuning of the simulator).
int tuning(const std::string& sock, int argc, char** argv) {
  const std::string op = argv[3];
  std::string line;
  if (op == "again" && argc == 4) {
    line = "usb tuning again";
  } else if (op == "get" && (argc == 7 || argc == 8)) {
    const std::string size = argv[5];
    line = "usb tuning cmd " + std::string(argv[4]) + " " + (argc == 8 ? argv[7] : "2") + " " + size + " i" + size +
           " " + absolute(argv[6]);
  } else if (op == "set" && (argc == 6 || argc == 7)) {
    std::ifstream f(argv[5], std::ios::binary | std::ios::ate);
    if (!f) return std::cerr << "vireo-usb: no such file: " << argv[5] << "\n", 2;
    const std::string size = std::to_string(static_cast<long long>(f.tellg()));
    line = "usb tuning cmd " + std::string(argv[4]) + " " + (argc == 7 ? argv[6] : "2") + " " + size + " o" + size +
           " " + absolute(argv[5]);
  } else if (op == "cmd" && (argc == 8 || argc == 9)) {
    line = "usb tuning cmd " + std::string(argv[4]) + " " + argv[5] + " " + argv[6] + " " + argv[7];
    if (argc == 9) line += " " + absolute(argv[8]);
  } else {
    return usage();
  }
  std::vector<std::string> a;
  int status = 0;
  if (!ask_ok(sock, line, &a, &status)) return status;
  if (op == "again") {
    std::cout << "reply";
    for (const std::string& w : a) std::cout << " " << w;
    std::cout << "\n";
    return 0;
  }
  std::cout << "ack " << (a.empty() ? "?" : a[0]) << "\n";
  if (a.empty() || a[0] != "0") {
    std::cerr << "vireo-usb: the device refused the command (status " << (a.empty() ? "?" : a[0]) << ")\n";
    return 1;
  }
  if (a.size() < 3) return 1;
  std::cout << "reply " << a[1] << "\nbytes " << a[2] << "\n";
  return a[1] == "ok" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string sock = argv[1], what = argv[2];
  if (what == "descriptor") return argc == 6 ? descriptor(sock, argv) : usage();
  if (what == "dl") return argc >= 4 ? download(sock, argc, argv) : usage();
  if (what == "uvc") return argc >= 4 ? video(sock, argc, argv) : usage();
  if (what == "tuning") return argc >= 4 ? tuning(sock, argc, argv) : usage();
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
