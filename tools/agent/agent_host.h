// The host side of the camcorder's debug agent: the frames and link
// protocol on the word channel, the message ports, the terminal and host
// file ports the target calls (0x4002 and 0x4001), target memory reads and
// writes, and requests to the target's ports (the virtual terminal on port
// 4, the kernel object browser on port 2).
//
// The words travel over a Transport: the vireo-sim agent socket (TCP on the
// loopback address) for the vireo-agent tool, or the simulated core's debug
// channel directly for tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace agenthost {

// Moves 32-bit words to and from the target.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(const std::vector<uint32_t>& words) = 0;
  // Appends the words that arrived, waiting up to about `ms` milliseconds
  // for the first (of virtual time in process, of wall time on a socket).
  // False when the channel is gone.
  virtual bool recv(std::vector<uint32_t>& out, int ms) = 0;
  // The clock recv waits by, in milliseconds (virtual time in process, wall
  // time on a socket): the waits for answers end by it, however many
  // times words arrive early.
  virtual int64_t now_ms() = 0;
};

// Packs a payload into a frame's words, and finds frames in a word stream
// ("DEP_HEAD", header sums, "END_DATA").
std::vector<uint32_t> make_frame(const std::vector<uint8_t>& payload);
class FrameReader {
 public:
  void push(uint32_t word);
  // The next complete, valid payload, if any.
  bool pop(std::vector<uint8_t>& payload);

 private:
  int state_ = 0;
  uint32_t len_ = 0, need_ = 0;
  uint8_t sum_ = 0;
  std::vector<uint8_t> body_;
  std::deque<std::vector<uint8_t>> ready_;
};

std::vector<uint8_t> link_packet(uint8_t type, uint8_t seq, uint32_t len, uint32_t addr,
                                 const std::vector<uint8_t>& data = {});

// A message of the port layer: its 24-byte header and data.
std::vector<uint8_t> port_message(uint16_t type, uint16_t port, uint16_t field3, uint16_t seq, uint32_t node,
                                  uint32_t following, uint16_t msgid, const std::vector<uint8_t>& data);

// A picture of the kernel from the object browser's kernel-object provider.
struct KernelPicture {
  struct Task {
    uint32_t id, state, priority, base_priority, wait, wait_kind, wait_object, left, stack_size, stack_used;
  };
  struct Object {
    uint32_t kind;  // 1 semaphore ... 9 alarm handler
    uint32_t id;
    std::vector<uint32_t> words;  // the record's words behind the id
  };
  std::vector<uint32_t> ready, timed, cyclic_running, alarm_running;
  std::vector<Task> tasks;
  std::vector<Object> objects;
  uint32_t interrupt_records = 0, exception_records = 0;
};
// Reads a snapshot buffer; false when it is malformed.
bool parse_picture(const std::vector<uint8_t>& buf, KernelPicture& out);
const char* task_state_name(uint32_t state);
const char* object_kind_name(uint32_t kind);

// A message of the port layer, as received.
struct Message {
  uint16_t type = 0, port = 0, len = 0, field3 = 0, seq = 0;
  uint32_t node = 0, following = 0;
  uint16_t msgid = 0;
  std::vector<uint8_t> data;
};

class Agent {
 public:
  static constexpr uint32_t kNode = 0x0a000001;  // the host's node address
  static constexpr uint16_t kFilesPort = 0x4001;
  static constexpr uint16_t kTerminalPort = 0x4002;
  static constexpr uint16_t kVttyPort = 4;
  static constexpr uint16_t kBrowserPort = 2;

  explicit Agent(Transport& t) : t_(t) {}

  // The link sequence byte to start from (a new session should not start
  // where an earlier one left the target).
  void set_link_seq(uint8_t s) { link_seq_ = s == 0xff ? 0 : s; }
  // Milliseconds a wait for an answer lasts (per try).
  void set_timeout(int ms) { timeout_ms_ = ms; }

  // ---- the link ----
  // Sends one link packet's frame as it is (for tests that build their own).
  void send_raw(const std::vector<uint8_t>& payload);
  void send_raw_words(const std::vector<uint32_t>& words) { t_.send(words); }
  // Sends a data packet and waits for its acknowledgement (resending it
  // `tries` times): true when acknowledged.
  bool send_data(const std::vector<uint8_t>& message, int tries = 3);
  bool probe();
  // Target memory: false when the target does not answer (an address
  // outside DRAM and the register windows is not answered).
  bool mem_read(uint32_t addr, uint32_t count, std::vector<uint8_t>& out);
  bool mem_write(uint32_t addr, const std::vector<uint8_t>& bytes);

  // ---- the ports ----
  // A request to a target port: the reply (type 2 or 4; type 8 when the
  // port does not exist), or false without an answer.
  bool call(uint16_t port, const std::vector<uint8_t>& req, Message& reply, uint16_t largest = 1400);
  // A request whose reply may come much later (a debugger resume): its
  // sequence for await.
  uint16_t post(uint16_t port, const std::vector<uint8_t>& req, uint16_t largest = 1400);
  // The reply to a posted request, waiting up to ms: false on time-out.
  bool await(uint16_t port, uint16_t seq, Message& reply, int ms);
  // Sends one message fragment as it is (tests).
  bool send_message(uint16_t type, uint16_t port, uint16_t field3, uint16_t seq, uint32_t following, uint16_t msgid,
                    const std::vector<uint8_t>& data);
  uint16_t next_seq() { return seq_++; }
  // Waits until a message of the port layer that is not served by the host
  // ports arrives (a reply to send_message): false on time-out.
  bool wait_message(Message& m, int ms);
  // Serves whatever arrived for `ms` milliseconds.
  void serve(int ms);

  // ---- the virtual terminal ----
  // Connects the terminal and opens the default channel: true when the
  // target agreed to both.
  bool terminal_open();
  bool terminal_close();
  // What the target's tasks wrote to the terminal so far (taken).
  std::string take_output();
  // Input for the target's next reads.
  void type(const std::string& text) { input_ += text; }
  // Pieces of the writes as they came: {word 3 total, bytes in the piece}.
  const std::vector<std::pair<uint32_t, uint32_t>>& write_pieces() const { return pieces_; }
  // The byte counts of the target's read requests as they came.
  const std::vector<uint32_t>& read_asks() const { return read_asks_; }

  // ---- host files ----
  // Serves the directory root as the target's "/host" (empty: refused).
  void set_host_dir(const std::string& root) { root_ = root; }

  // ---- the kernel object browser ----
  // One request to the browser on port 2: the reply's words.
  bool browse(const std::vector<uint32_t>& req, std::vector<uint32_t>& reply);
  // prepare, snapshot, read the buffer, free it: the kernel's picture.
  bool kernel_picture(KernelPicture& out);
  // ---- the debugger and the trace recorder ----
  static constexpr uint16_t kDebugPort = 1;
  // One request to the debugger on port 1: the reply's words (type 2 only).
  bool debug(const std::vector<uint32_t>& req, std::vector<uint32_t>& reply);
  // Why the last kernel_picture failed.
  const std::string& why() const { return why_; }

  // Last link-level events, for tests.
  int acks_sent() const { return acks_sent_; }
  int data_received() const { return data_received_; }

 private:
  bool pump(int ms);
  void on_payload(const std::vector<uint8_t>& p);
  void dispatch(const Message& m);
  void reply(const Message& req, uint16_t type, const std::vector<uint8_t>& data);
  std::vector<uint8_t> serve_files(const std::vector<uint8_t>& req, bool& error);
  std::vector<uint8_t> serve_terminal(const std::vector<uint8_t>& req);
  void feed_reads();
  bool wait_link(uint8_t type, uint8_t seq, uint32_t addr_match, bool match_addr, std::vector<uint8_t>* got, int ms);

  Transport& t_;
  FrameReader reader_;
  std::string why_;
  int timeout_ms_ = 2000;
  uint8_t link_seq_ = 0;
  int last_target_seq_ = -1;
  uint16_t seq_ = 0;
  uint16_t msgid_ = 1;
  std::deque<std::vector<uint8_t>> link_in_;  // non-data link packets waiting
  std::deque<Message> inbox_;                 // messages for the host's callers
  std::map<uint16_t, std::vector<Message>> partial_;
  int acks_sent_ = 0, data_received_ = 0;
  bool in_dispatch_ = false;
  std::deque<Message> deferred_;
  std::deque<Message> held_;  // replies that came while waiting for another
  // terminal
  std::string output_, input_;
  std::vector<std::pair<uint32_t, uint32_t>> pieces_;
  std::vector<uint32_t> read_asks_;
  struct PendingRead {
    uint32_t handle;
    uint32_t want;
  };
  std::vector<PendingRead> reads_;
  // files
  std::string root_;
  struct OpenFile {
    int fd = -1;
    bool dir = false;
    std::string path;
    uint32_t flags = 0;
  };
  std::map<uint32_t, OpenFile> files_;
  uint32_t next_handle_ = 1;
};

}  // namespace agenthost
