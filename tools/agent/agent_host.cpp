// The host side of the debug agent (see agent_host.h).
#include "tools/agent/agent_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace agenthost {

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// 78 56 34 12 gives 0x12345678. Four bytes must be readable at p; the callers check that. The
// casts come before the shifts because a byte promoted to int could overflow when shifted by 24.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Keeps the low 16 bits only, so a larger value is cut without notice.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Gives the word as it appears in the stream, first letter in the lowest byte: "DEP_" becomes
// 0x5f504544.
uint32_t word_of(const char* four) { return le32(reinterpret_cast<const uint8_t*>(four)); }

std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> v;
  for (uint32_t x : w) put32(v, x);
  return v;
}

// Data bytes in one write chunk and in one read chunk. A read answer also carries the 12-byte link
// header, 1400 bytes in all; a write chunk has no header, only its number byte at the end.
constexpr uint32_t kMemChunk = 1396, kMemAdvance = 1388;
// Chunk numbers run from 1 to 127 and then start again at 1: 126 gives 127, and 127 gives 1. Zero
// does not occur.
uint8_t next_chunk(uint8_t n) { return static_cast<uint8_t>(n % 127 + 1); }

// Firmware descriptor-layer flags and modes.
constexpr uint32_t kORdWrMask = 3, kOAppend = 8, kOCreat = 0x100, kOTrunc = 0x200;
constexpr uint32_t kSIfDir = 0x4000, kSIfReg = 0x8000;

}  // namespace

// The frame is the 8-byte mark, four header bytes (length high, length low, payload sum, sum of
// those three), the payload padded to a word, and the end mark. Payload 01 02 03 has the header 00
// 03 06 09 and takes 12 + 4 + 8 = 24 bytes, or 6 words. The length is high byte first, unlike the
// little-endian words around it, and has 16 bits.
std::vector<uint32_t> make_frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {'D', 'E', 'P', '_', 'H', 'E', 'A', 'D'};
  const uint32_t n = static_cast<uint32_t>(payload.size());
  uint8_t sum = 0;
  for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
  const uint8_t hi = static_cast<uint8_t>(n >> 8), lo = static_cast<uint8_t>(n);
  f.push_back(hi);
  f.push_back(lo);
  f.push_back(sum);
  f.push_back(static_cast<uint8_t>(hi + lo + sum));
  f.insert(f.end(), payload.begin(), payload.end());
  while (f.size() % 4) f.push_back(0);
  // The std::string leaves out the literal's closing zero. Looping over the literal itself would
  // add a ninth byte and break the multiple of four that the loop below relies on.
  for (char c : std::string("END_DATA")) f.push_back(static_cast<uint8_t>(c));
  std::vector<uint32_t> w;
  for (size_t i = 0; i < f.size(); i += 4) w.push_back(le32(&f[i]));
  return w;
}

// States: 0 looks for the first mark word, 1 for the second, 2 takes the header, 3 collects the
// body. A bad frame is dropped without a report; the sender finds out by getting no answer. In
// state 1 a repeated "DEP_" keeps the state, so a frame right behind a stray first word is still
// found.
void FrameReader::push(uint32_t w) {
  static const uint32_t kDep = word_of("DEP_"), kHead = word_of("HEAD");
  switch (state_) {
    case 0: state_ = w == kDep ? 1 : 0; break;
    case 1: state_ = w == kHead ? 2 : (w == kDep ? 1 : 0); break;
    case 2: {
      const uint8_t b0 = static_cast<uint8_t>(w), b1 = static_cast<uint8_t>(w >> 8), b2 = static_cast<uint8_t>(w >> 16),
                    b3 = static_cast<uint8_t>(w >> 24);
      // The sum is cut to 8 bits before comparing, as the sender does. A word that fails as a
      // header may itself begin the next frame, hence the test for "DEP_".
      if (static_cast<uint8_t>(b0 + b1 + b2) != b3) {
        state_ = w == kDep ? 1 : 0;
        break;
      }
      len_ = static_cast<uint32_t>(b0) << 8 | b1;
      sum_ = b2;
      // Words still to come: the padded payload and the two words of the end mark. Length 3 gives
      // (3 + 1 + 8) / 4 = 3, and length 0 gives 2, so the body holds at least the 8 bytes that the
      // tail check looks at.
      need_ = (len_ + (4 - len_ % 4) % 4 + 8) / 4;
      body_.clear();
      state_ = 3;
      break;
    }
    default: {
      for (int i = 0; i < 4; ++i) body_.push_back(static_cast<uint8_t>(w >> (8 * i)));
      if (--need_ > 0) break;
      // Reset before the checks, so that a good and a bad frame alike leave the reader looking for
      // the next mark.
      state_ = 0;
      const size_t tail = body_.size() - 8;
      if (std::memcmp(&body_[tail], "END_DATA", 8) != 0) break;
      uint8_t s = 0;
      for (uint32_t i = 0; i < len_; ++i) s = static_cast<uint8_t>(s + body_[i]);
      if (s != sum_) break;
      ready_.emplace_back(body_.begin(), body_.begin() + len_);
      break;
    }
  }
}

// An empty payload is valid too, so callers must go by the return value and not by the size.
bool FrameReader::pop(std::vector<uint8_t>& payload) {
  if (ready_.empty()) return false;
  payload = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

// The 12-byte header is type, sequence, two zeros, then len and addr as little-endian words. len
// is not taken from data: a memory request states there how many bytes it is about and carries
// none.
std::vector<uint8_t> link_packet(uint8_t type, uint8_t seq, uint32_t len, uint32_t addr,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p = {type, seq, 0, 0};
  put32(p, len);
  put32(p, addr);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// ---- the link ----

void Agent::send_raw(const std::vector<uint8_t>& payload) { t_.send(make_frame(payload)); }

// Words that came are handled even when recv reports the channel gone. Handling a payload can send
// a reply and wait for its acknowledgement, which enters pump again; so all words go into the
// shared reader first, and the working vectors are local.
bool Agent::pump(int ms) {
  std::vector<uint32_t> w;
  const bool alive = t_.recv(w, ms);
  for (uint32_t x : w) reader_.push(x);
  std::vector<uint8_t> p;
  while (reader_.pop(p)) on_payload(p);
  return alive;
}

// Sorts the payloads: data packets (0x80) are acknowledged and turned into messages, the others
// wait in link_in_ for wait_link. The size test here is what lets wait_link read the address at
// byte 8 unchecked.
void Agent::on_payload(const std::vector<uint8_t>& p) {
  if (p.size() < 12) return;
  if (p[0] != 0x80) {
    link_in_.push_back(p);
    return;
  }
  const uint32_t len = le32(&p[4]);
  if (len + 12 > p.size()) return;
  // Sent before the test for a repeat, because a repeat may mean that the first acknowledgement
  // was lost. It also goes out before the message is served, which can take long.
  send_raw(link_packet(0x40, p[1], 0, 0));
  ++acks_sent_;
  if (p[1] == last_target_seq_) return;  // a repeat
  // The member is an int that starts at -1, which no sequence byte equals, so the first packet is
  // not mistaken for a repeat.
  last_target_seq_ = p[1];
  ++data_received_;
  if (len < 24) return;
  const uint8_t* h = &p[12];
  Message m;
  m.type = le16(h);
  m.port = le16(h + 2);
  m.len = le16(h + 4);
  m.field3 = le16(h + 6);
  m.seq = le16(h + 8);
  m.node = le32(h + 12);
  m.following = le32(h + 16);
  m.msgid = le16(h + 20);
  // Takes the smaller of the length the message states and the bytes behind its header. A 40-byte
  // packet that claims 100 bytes yields 40 - 24 = 16.
  const uint32_t n = m.len < len - 24 ? m.len : len - 24;
  m.data.assign(h + 24, h + 24 + n);
  // Serving a message may send a reply and pump for its acknowledgement, which can bring in
  // another message. That one is queued, so that requests are not served inside one another; the
  // loop below takes it up afterwards. mem_read and mem_write set the same flag to keep replies
  // out of a transfer.
  if (in_dispatch_) {
    deferred_.push_back(std::move(m));
    return;
  }
  in_dispatch_ = true;
  dispatch(m);
  while (!deferred_.empty()) {
    Message d = std::move(deferred_.front());
    deferred_.pop_front();
    dispatch(d);
  }
  in_dispatch_ = false;
}

// Waits for one link packet by type and sequence and, for memory chunks, by the chunk number in
// the address field. Packets that don't match stay queued. The scan starts afresh after each pump,
// since pump may append to the deque and so invalidate its iterators.
bool Agent::wait_link(uint8_t type, uint8_t seq, uint32_t addr_match, bool match_addr, std::vector<uint8_t>* got,
                      int ms) {
  const int64_t end = t_.now_ms() + ms;
  for (;;) {
    for (auto it = link_in_.begin(); it != link_in_.end(); ++it) {
      const std::vector<uint8_t>& p = *it;
      if (p[0] == type && p[1] == seq && (!match_addr || le32(&p[8]) == addr_match)) {
        if (got) *got = p;
        link_in_.erase(it);
        return true;
      }
    }
    const int64_t left = end - t_.now_ms();
    if (left <= 0) return false;
    // Waits in slices of 10 ms at most; the deadline is measured on the transport's own clock, so
    // early returns don't shorten it.
    if (!pump(left < 10 ? static_cast<int>(left) : 10)) return false;
  }
}

bool Agent::send_data(const std::vector<uint8_t>& message, int tries) {
  link_seq_ = static_cast<uint8_t>(link_seq_ + 1);
  if (link_seq_ == 0xff) link_seq_ = 0;  // the target's first "last delivered"
  // One number serves all the tries, so the receiver can tell a resend from new data. tries counts
  // the sends in total: with 3 and the default time-out, a silent target costs about 6 seconds.
  const uint8_t s = link_seq_;
  const std::vector<uint8_t> pkt = link_packet(0x80, s, static_cast<uint32_t>(message.size()), 0, message);
  for (int i = 0; i < tries; ++i) {
    send_raw(pkt);
    if (wait_link(0x40, s, 0, false, nullptr, timeout_ms_)) return true;
  }
  return false;
}

// Sends a single packet without a retry; the answer is type 0x01 with the same sequence.
bool Agent::probe() {
  link_seq_ = static_cast<uint8_t>(link_seq_ + 1);
  send_raw(link_packet(0x02, link_seq_, 0, 0));
  return wait_link(0x01, link_seq_, 0, false, nullptr, timeout_ms_);
}

// Opens the transfer (0x04, answered by 0x03), asks for the chunks one by one (0xf0, answered by
// 0x0a) and closes it (0x0b). A count of 3000 is fetched as 1388, 1388 and 224 bytes, numbered 1,
// 2 and 3. After a failure out holds the chunks that did arrive, so it counts only when the result
// is true.
bool Agent::mem_read(uint32_t addr, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  const bool was = in_dispatch_;
  in_dispatch_ = true;  // no replies of ours in the middle of the transfer
  link_seq_ = static_cast<uint8_t>(link_seq_ + 1);
  const uint8_t s = link_seq_;
  bool ok = false;
  for (int i = 0; i < 3 && !ok; ++i) {
    send_raw(link_packet(0x04, s, count, addr));
    ok = wait_link(0x03, s, 0, false, nullptr, timeout_ms_);
  }
  uint8_t number = 1;
  uint32_t remaining = count;
  while (ok && remaining > 0) {
    const uint32_t len = remaining < kMemAdvance ? remaining : kMemAdvance;
    std::vector<uint8_t> got;
    ok = false;
    for (int i = 0; i < 3 && !ok; ++i) {
      send_raw(link_packet(0xf0, s, len, number));
      // An answer shorter than asked counts as a failed try, which also keeps the copy below
      // inside the packet.
      ok = wait_link(0x0a, s, number, true, &got, timeout_ms_) && got.size() >= 12 + len;
    }
    if (!ok) break;
    out.insert(out.end(), got.begin() + 12, got.begin() + 12 + len);
    remaining -= len;
    if (remaining) number = next_chunk(number);
  }
  // Sent after a failure as well, so that the target is told the transfer is over.
  send_raw(link_packet(0x0b, s, 0, 0));
  // Puts back the former value instead of false: a transfer started while a message is being
  // served must leave that guard set.
  in_dispatch_ = was;
  return ok;
}

// The chunks go out as bare payloads without a link header, with the chunk number as the last
// byte; the frame's length gives their size. 3000 bytes are sent as 1396, 1396 and 208. A resend
// repeats the same bytes and number, and the closing packet follows only when all chunks were
// acknowledged.
bool Agent::mem_write(uint32_t addr, const std::vector<uint8_t>& bytes) {
  const bool was = in_dispatch_;
  in_dispatch_ = true;
  link_seq_ = static_cast<uint8_t>(link_seq_ + 1);
  const uint8_t s = link_seq_;
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  bool ok = false;
  for (int i = 0; i < 3 && !ok; ++i) {
    send_raw(link_packet(0x0c, s, count, addr));
    ok = wait_link(0x08, s, 0, false, nullptr, timeout_ms_);
  }
  uint8_t number = 1;
  for (uint32_t off = 0; ok && off < count;) {
    const uint32_t part = count - off < kMemChunk ? count - off : kMemChunk;
    std::vector<uint8_t> chunk(bytes.begin() + off, bytes.begin() + off + part);
    chunk.push_back(number);
    ok = false;
    for (int i = 0; i < 3 && !ok; ++i) {
      send_raw(chunk);
      ok = wait_link(0x05, s, number, true, nullptr, timeout_ms_);
    }
    off += part;
    number = next_chunk(number);
  }
  if (ok) send_raw(link_packet(0x07, s, 0, 0));
  in_dispatch_ = was;
  return ok;
}

// ---- the ports ----

bool Agent::send_message(uint16_t type, uint16_t port, uint16_t field3, uint16_t seq, uint32_t following,
                         uint16_t msgid, const std::vector<uint8_t>& data) {
  return send_data(port_message(type, port, field3, seq, kNode, following, msgid, data));
}

// Header offsets: type 0, port 2, data length 4, field3 6, seq 8, node 12, following 16, msgid 20,
// with zeros at 10 and 22. on_payload reads the same offsets, so the two must change together.
std::vector<uint8_t> port_message(uint16_t type, uint16_t port, uint16_t field3, uint16_t seq, uint32_t node,
                                  uint32_t following, uint16_t msgid, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m;
  put16(m, type);
  put16(m, port);
  put16(m, static_cast<uint32_t>(data.size()));
  put16(m, field3);
  put16(m, seq);
  put16(m, 0);
  put32(m, node);
  put32(m, following);
  put16(m, msgid);
  put16(m, 0);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// field3 of a reply carries the sequence of the request it answers; await matches the target's
// replies in the same way.
void Agent::reply(const Message& req, uint16_t type, const std::vector<uint8_t>& data) {
  (void)send_message(type, req.port, req.seq, next_seq(), 0, 0, data);
}

// Type 1 is a request from the target and is served here; other types are answers and go to the
// inbox for wait_message. Type 8 tells the target that there is no such port, and the files port
// answers so too until a directory is set.
void Agent::dispatch(const Message& m) {
  if (m.type != 1) {
    inbox_.push_back(m);
    return;
  }
  if (m.port != kFilesPort && m.port != kTerminalPort) {
    reply(m, 8, {});
    return;
  }
  if (m.port == kFilesPort && root_.empty()) {
    reply(m, 8, {});
    return;
  }
  // A request in several fragments: each but the last is answered empty.
  std::vector<Message>& parts = partial_[m.msgid];
  parts.push_back(m);
  // following is zero in the last fragment only. Until then the pieces collect under their msgid
  // and are served as one request.
  if (m.following != 0) {
    reply(m, 2, {});
    return;
  }
  std::vector<uint8_t> whole;
  for (const Message& p : parts) whole.insert(whole.end(), p.data.begin(), p.data.end());
  // parts refers to the entry erased here, so it must not be used below; the joined bytes were
  // copied out before.
  partial_.erase(m.msgid);
  if (m.port == kTerminalPort) {
    reply(m, 2, serve_terminal(whole));
    return;
  }
  bool error = false;
  const std::vector<uint8_t> r = serve_files(whole, error);
  reply(m, error ? 4 : 2, r);
}

// Looks into the inbox before the clock, so a message already there is returned even with ms at 0.
// Reads by the target are fed between pumps, outside of any dispatch.
bool Agent::wait_message(Message& m, int ms) {
  const int64_t end = t_.now_ms() + ms;
  for (;;) {
    if (!inbox_.empty()) {
      m = std::move(inbox_.front());
      inbox_.pop_front();
      return true;
    }
    const int64_t left = end - t_.now_ms();
    if (left <= 0) return false;
    if (!pump(left < 10 ? static_cast<int>(left) : 10)) return false;
    feed_reads();
  }
}

// Each of the two attempts is a new request with a new sequence, and the answer is matched against
// the latest one. The target may therefore see the same request twice.
bool Agent::call(uint16_t port, const std::vector<uint8_t>& req, Message& r, uint16_t largest) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint16_t s = post(port, req, largest);
    if (await(port, s, r, timeout_ms_)) return true;
  }
  return false;
}

// In a request field3 holds the largest reply wanted, not a sequence. A failed send is not
// reported here; it shows when await runs out of time.
uint16_t Agent::post(uint16_t port, const std::vector<uint8_t>& req, uint16_t largest) {
  const uint16_t s = next_seq();
  (void)send_message(1, port, largest, s, 0, msgid_++, req);
  return s;
}

// Searches held_ first, because the reply may have come while another request was being awaited.
// At most 64 such replies are kept, and the oldest goes first.
bool Agent::await(uint16_t port, uint16_t seq, Message& r, int ms) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->port == port && it->field3 == seq) {
      r = std::move(*it);
      held_.erase(it);
      return true;
    }
  }
  for (;;) {
    if (!wait_message(r, ms)) return false;
    if (r.port == port && r.field3 == seq) return true;
    // Another request's late reply (a stop report): kept for its await.
    if (held_.size() >= 64) held_.pop_front();
    held_.push_back(r);
  }
}

bool Agent::debug(const std::vector<uint32_t>& req, std::vector<uint32_t>& out) {
  Message r;
  if (!call(kDebugPort, words_to_bytes(req), r, 1400) || r.type == 8) return false;
  // Reached for error replies too: with type 4 the result is false but out holds the reply's
  // words. Without a reply, or with type 8, out is left as it was.
  out.clear();
  for (size_t i = 0; i + 4 <= r.data.size(); i += 4) out.push_back(le32(&r.data[i]));
  return r.type == 2;
}

// Feeds typed input before each pump and once more at the end, so reads that came in the last
// slice are answered as well. It returns early when the channel is gone.
void Agent::serve(int ms) {
  const int64_t end = t_.now_ms() + ms;
  for (int64_t left = ms; left > 0; left = end - t_.now_ms()) {
    feed_reads();
    if (!pump(left < 10 ? static_cast<int>(left) : 10)) return;
  }
  feed_reads();
}

// ---- the virtual terminal ----

namespace {
std::vector<uint8_t> vtty_msg(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  return words_to_bytes({w0, w1, w2, w3});
}
}  // namespace

bool Agent::terminal_open() {
  // A terminal left connected by an earlier session is disconnected first,
  // and its default channel closed.
  auto ask = [this](const std::vector<uint8_t>& m) {
    Message r;
    // Agreement is a reply whose first word is 1, the same value serve_terminal uses towards the
    // target.
    return call(kVttyPort, m, r, 16) && r.type == 2 && r.data.size() >= 4 && le32(r.data.data()) == 1;
  };
  // Tries the plain connect (3) first and disconnects (4) only when that is refused, so a fresh
  // terminal costs one request. The next line does the same with open (5) and close (8).
  if (!ask(vtty_msg(3, 0, 0, 0)) && !(ask(vtty_msg(4, 0, 0, 0)) && ask(vtty_msg(3, 0, 0, 0)))) return false;
  return ask(vtty_msg(5, 0, 0, 0)) || (ask(vtty_msg(8, 0, 0, 0)) && ask(vtty_msg(5, 0, 0, 0)));
}

// Undoes terminal_open in reverse order. The channel close only has to be answered; the disconnect
// has to be agreed to.
bool Agent::terminal_close() {
  Message r;
  if (!call(kVttyPort, vtty_msg(8, 0, 0, 0), r, 16)) return false;
  return call(kVttyPort, vtty_msg(4, 0, 0, 0), r, 16) && r.data.size() >= 4 && le32(r.data.data()) == 1;
}

std::string Agent::take_output() {
  std::string s;
  s.swap(output_);
  return s;
}

// A request is four words (command, handle, task, count), followed by the text for a write. The
// answer begins with 1 when accepted and 2 when refused.
std::vector<uint8_t> Agent::serve_terminal(const std::vector<uint8_t>& req) {
  if (req.size() < 16) return vtty_msg(2, 0, 0, 0);
  const uint32_t cmd = le32(&req[0]), handle = le32(&req[4]), task = le32(&req[8]), count = le32(&req[12]);
  switch (cmd) {
    case 6: {
      const uint32_t n = static_cast<uint32_t>(req.size() - 16);
      output_.append(reinterpret_cast<const char*>(&req[16]), n);
      pieces_.emplace_back(count, n);
      return vtty_msg(1, handle, task, n);
    }
    case 7:
      // The read is accepted at once without text. The text goes out later as a message of our own
      // from feed_reads, since no call can be completed in the middle of a dispatch.
      reads_.push_back(PendingRead{handle, count});
      read_asks_.push_back(count);
      return vtty_msg(1, handle, task, count);
    case 9: return vtty_msg(1, 0, 0, 0);
    default: return vtty_msg(2, handle, task, 0);
  }
}

void Agent::feed_reads() {
  // During a dispatch the reply to the call below would be put into deferred_, and the call could
  // only time out.
  if (in_dispatch_) return;
  while (!reads_.empty() && !input_.empty()) {
    const PendingRead rd = reads_.front();
    // The read and its text are removed before the call, because waiting for the reply can enter
    // feed_reads again, which would otherwise serve the same read twice.
    reads_.erase(reads_.begin());
    // With "ls" and a newline typed, a read of 80 gets 3 bytes; a read of 2 gets 2, and the third
    // waits for the next read.
    const uint32_t n = rd.want < input_.size() ? rd.want : static_cast<uint32_t>(input_.size());
    std::vector<uint8_t> m = vtty_msg(10, rd.handle, 0, n);
    m.insert(m.end(), input_.begin(), input_.begin() + n);
    input_.erase(0, n);
    Message r;
    (void)call(kVttyPort, m, r, 16);
  }
}

// ---- host files ----

namespace {

// A path of the target inside the served directory: no "..", no empty
// root escape. False when it would leave the directory.
bool host_path(const std::string& root, const std::string& rel, std::string& out) {
  std::string p;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    const std::string part = rel.substr(i, j - i);
    if (part == "..") return false;
    // Empty and "." parts are dropped, so "a//./b" becomes root + "/a/b" and an empty path is the
    // root itself. A ".." is refused wherever it stands, even in "a/../b".
    if (!part.empty() && part != ".") p += "/" + part;
    i = j + 1;
  }
  out = root + p;
  return true;
}

// Stops at a zero byte or at the end of the request; an offset past the end gives an empty string.
std::string text_at(const std::vector<uint8_t>& req, size_t off) {
  std::string s;
  while (off < req.size() && req[off]) s.push_back(static_cast<char>(req[off++]));
  return s;
}

// Sets the flag that makes dispatch answer with type 4 instead of 2. The code is the host's errno
// value, sent as one word.
std::vector<uint8_t> err_reply(int code, bool& error) {
  error = true;
  std::vector<uint8_t> v;
  put32(v, static_cast<uint32_t>(code));
  return v;
}

// Ten words: the kind, the size and eight zeros. Whatever is not a directory is reported as a
// regular file, and sizes beyond 32 bits are held at 0xffffffff.
std::vector<uint8_t> status_words(const struct stat& st) {
  std::vector<uint8_t> v;
  put32(v, S_ISDIR(st.st_mode) ? kSIfDir : kSIfReg);
  put32(v, static_cast<uint32_t>(st.st_size > 0xffffffff ? 0xffffffff : st.st_size));
  for (int i = 0; i < 8; ++i) put32(v, 0);
  return v;
}

}  // namespace

std::vector<uint8_t> Agent::serve_files(const std::vector<uint8_t>& req, bool& error) {
  error = false;
  if (req.size() < 8) return err_reply(EINVAL, error);
  const uint32_t code = le32(&req[0]);
  // Reads word i of the request, or 0 when the request is too short for it. Handles start at 1, so
  // a missing handle finds no open file.
  auto w = [&](size_t i) { return 4 * i + 4 <= req.size() ? le32(&req[4 * i]) : 0u; };
  std::string path;
  switch (code) {
    case 0x10000: {
      std::vector<uint8_t> v;
      put32(v, 1);  // the mount's handle
      return v;
    }
    case 2: {  // open: flags, mode, path
      if (!host_path(root_, text_at(req, 16), path)) return err_reply(EACCES, error);
      const uint32_t fl = w(2);
      struct stat st {};
      OpenFile f;
      f.path = path;
      f.flags = fl;
      // A directory is opened by name only: fd stays -1, which makes read and write answer EBADF,
      // and dir permits the listing.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        f.dir = true;
      } else {
        // The firmware's flag values differ from the host's and are translated one by one: 0x102
        // becomes O_WRONLY with O_CREAT. The mode in the request is not used; new files are
        // created with 0644.
        int of = (fl & kORdWrMask) == 3 ? O_RDWR : ((fl & kORdWrMask) == 2 ? O_WRONLY : O_RDONLY);
        if (fl & kOCreat) of |= O_CREAT;
        if (fl & kOTrunc) of |= O_TRUNC;
        if (fl & kOAppend) of |= O_APPEND;
        f.fd = ::open(path.c_str(), of | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (f.fd < 0) return err_reply(errno, error);
      }
      const uint32_t h = next_handle_++;
      files_[h] = f;
      std::vector<uint8_t> v;
      put32(v, h);
      return v;
    }
    case 3: {
      auto it = files_.find(w(2));
      if (it == files_.end()) return err_reply(EBADF, error);
      if (it->second.fd >= 0) ::close(it->second.fd);
      files_.erase(it);
      return {};
    }
    case 4: {  // read: handle, flags, position, length
      auto it = files_.find(w(2));
      if (it == files_.end() || it->second.fd < 0) return err_reply(EBADF, error);
      // One reply carries at most 1276 bytes, so longer reads take several requests. The position
      // comes with each request and pread leaves the descriptor's own offset alone; a count of 0
      // marks the end of the file.
      const uint32_t len = w(5) > 1276 ? 1276 : w(5);
      std::vector<uint8_t> buf(len);
      const ssize_t n = ::pread(it->second.fd, buf.data(), len, static_cast<off_t>(w(4)));
      if (n < 0) return err_reply(errno, error);
      std::vector<uint8_t> v;
      put32(v, static_cast<uint32_t>(n));
      v.insert(v.end(), buf.begin(), buf.begin() + n);
      return v;
    }
    case 5: {  // write: handle, flags, position, length, bytes
      auto it = files_.find(w(2));
      if (it == files_.end() || it->second.fd < 0) return err_reply(EBADF, error);
      uint32_t len = w(5);
      if (24 + len > req.size()) len = static_cast<uint32_t>(req.size() - 24);
      // In append mode the position in the request is ignored and the bytes go to the end of the
      // file.
      const ssize_t n = (it->second.flags & kOAppend)
                            ? ::write(it->second.fd, &req[24], len)
                            : ::pwrite(it->second.fd, &req[24], len, static_cast<off_t>(w(4)));
      if (n < 0) return err_reply(errno, error);
      std::vector<uint8_t> v;
      put32(v, static_cast<uint32_t>(n));
      return v;
    }
    case 6: {  // status: handle (0: by the path behind it)
      struct stat st {};
      if (w(2) != 0) {
        auto it = files_.find(w(2));
        if (it == files_.end()) return err_reply(EBADF, error);
        // Asks by path and not by descriptor, because an open directory has none.
        if (::stat(it->second.path.c_str(), &st) != 0) return err_reply(errno, error);
      } else {
        if (!host_path(root_, text_at(req, 12), path)) return err_reply(EACCES, error);
        if (::lstat(path.c_str(), &st) != 0) return err_reply(errno, error);
      }
      return status_words(st);
    }
    case 8: {  // a directory entry: handle, position
      auto it = files_.find(w(2));
      if (it == files_.end() || !it->second.dir) return err_reply(EBADF, error);
      DIR* d = ::opendir(it->second.path.c_str());
      if (!d) return err_reply(errno, error);
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
      // The directory is read anew for each entry, and readdir promises no order. Sorting makes
      // position n mean the same name from one request to the next while the directory is
      // unchanged.
      std::sort(names.begin(), names.end());
      const uint32_t pos = w(3);
      if (pos >= names.size()) return err_reply(ENOENT, error);  // code 2: the end
      std::vector<uint8_t> v;
      // The reply gives the position to ask for next, then the name cut to 14 characters, closed
      // with a zero and padded to a word. "clip" at position 0 makes 8 + 5 bytes, padded to 16.
      put32(v, pos + 1);
      put32(v, 24);
      std::string n = names[pos].substr(0, 14);
      v.insert(v.end(), n.begin(), n.end());
      v.push_back(0);
      while (v.size() % 4) v.push_back(0);
      return v;
    }
    case 12:
    case 17:
      if (!host_path(root_, text_at(req, 8), path)) return err_reply(EACCES, error);
      if ((code == 12 ? ::unlink(path.c_str()) : ::rmdir(path.c_str())) != 0) return err_reply(errno, error);
      return {};
    case 13: {
      const std::string from = text_at(req, 8);
      // The second name starts right behind the first one's zero: after "a.txt" at byte 8 that is
      // byte 8 + 5 + 1 = 14.
      const std::string to = text_at(req, 8 + from.size() + 1);
      std::string a, b;
      if (!host_path(root_, from, a) || !host_path(root_, to, b)) return err_reply(EACCES, error);
      if (::rename(a.c_str(), b.c_str()) != 0) return err_reply(errno, error);
      return {};
    }
    case 16:
      if (!host_path(root_, text_at(req, 16), path)) return err_reply(EACCES, error);
      if (::mkdir(path.c_str(), 0755) != 0) return err_reply(errno, error);
      return {};
    default: return err_reply(ENOSYS, error);
  }
}

// ---- the kernel object browser ----

bool Agent::browse(const std::vector<uint32_t>& req, std::vector<uint32_t>& out) {
  Message r;
  if (!call(kBrowserPort, words_to_bytes(req), r, 1400) || r.type == 8) return false;
  out.clear();
  for (size_t i = 0; i + 4 <= r.data.size(); i += 4) out.push_back(le32(&r.data[i]));
  return r.type == 2;
}

bool Agent::kernel_picture(KernelPicture& out) {
  std::vector<uint32_t> r;
  // The comma expression stores the reason and then returns false.
  if (!browse({0x20002, 1}, r) || r.empty() || r[0] != 0) return why_ = "prepare not answered", false;
  if (!browse({0x20005, 1}, r) || r.size() < 3 || r[0] != 0)
    return why_ = "snapshot refused (status " + std::to_string(r.empty() ? 0 : static_cast<int32_t>(r[0])) + ")", false;
  // Copied out because the free request below reuses r for its reply.
  const uint32_t addr = r[1], len = r[2];
  std::vector<uint8_t> buf;
  // The result is only noted here, so that the target's buffer is freed even when reading it
  // failed.
  const bool read = mem_read(addr, len, buf);
  (void)browse({0x20006, 1, addr}, r);
  if (!read) return why_ = "snapshot buffer not read", false;
  if (!parse_picture(buf, out)) return why_ = "snapshot malformed", false;
  return true;
}

// The states are single bits, and 0xc is waiting (4) and suspended (8) together.
const char* task_state_name(uint32_t state) {
  switch (state) {
    case 1: return "running";
    case 2: return "ready";
    case 4: return "waiting";
    case 8: return "suspended";
    case 0xc: return "waiting-suspended";
    case 0x10: return "dormant";
    default: return "?";
  }
}

// The order matches the kind index of the tables in parse_picture.
const char* object_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"task",  "semaphore", "eventflag", "dataqueue", "mailbox",
                                       "mutex", "fixedpool", "varpool",   "cyclic",    "alarm"};
  return kind < 10 ? kNames[kind] : "?";
}

bool parse_picture(const std::vector<uint8_t>& b, KernelPicture& out) {
  out = KernelPicture{};
  size_t at = 0;
  bool ok = true;
  // Takes the next word. Past the end it clears ok and returns 0, so the code below can read on
  // and test ok afterwards.
  auto w = [&]() -> uint32_t {
    if (at + 4 > b.size()) {
      ok = false;
      return 0;
    }
    const uint32_t v = le32(&b[at]);
    at += 4;
    return v;
  };
  auto list = [&](std::vector<uint32_t>& v) {
    const uint32_t n = w();
    // Testing ok in the loop ends a damaged list at the first missing word, however large its
    // count claims to be.
    for (uint32_t i = 0; ok && i < n; ++i) v.push_back(w());
  };
  if (w() != 1) return false;
  // Of the first 27 words only word 0 is looked at; the lists begin at byte 108.
  at = 27 * 4;
  list(out.ready);
  list(out.timed);
  list(out.cyclic_running);
  list(out.alarm_running);
  // Words of each kind's record before its waiting lists, and its lists.
  static const uint32_t kFixed[10] = {27, 6, 4, 6, 6, 4, 7, 8, 8, 6};
  // Kind 3, for example, has 6 fixed words and then two lists, each led by its count. With 2 and 0
  // entries the record takes 6 + 3 + 1 = 10 words.
  static const uint32_t kLists[10] = {0, 1, 1, 2, 1, 1, 1, 1, 0, 0};
  for (uint32_t k = 0; ok && k < 10; ++k) {
    const uint32_t n = w();
    for (uint32_t i = 0; ok && i < n; ++i) {
      std::vector<uint32_t> rec;
      for (uint32_t j = 0; j < kFixed[k]; ++j) rec.push_back(w());
      for (uint32_t l = 0; l < kLists[k]; ++l) {
        const uint32_t m = w();
        // The count is kept in the record, so a reader of Object::words can tell where one list
        // ends and the next begins.
        rec.push_back(m);
        for (uint32_t j = 0; ok && j < m; ++j) rec.push_back(w());
      }
      // Drops a record that was cut short before it is stored.
      if (!ok) break;
      if (k == 0) {
        // The values follow the order of the fields in KernelPicture::Task, so a change to that
        // struct must be matched here.
        out.tasks.push_back({rec[0], rec[11], rec[12], rec[13], rec[14], rec[15], rec[16], rec[17], rec[5], rec[7]});
      } else {
        out.objects.push_back({k, rec[0], std::vector<uint32_t>(rec.begin() + 1, rec.end())});
      }
    }
  }
  // Only the number of these records is kept; their 12 bytes each are stepped over.
  out.interrupt_records = w();
  at += 12 * out.interrupt_records;
  out.exception_records = w();
  at += 12 * out.exception_records;
  (void)w();  // extended service calls
  return ok && at <= b.size();
}

}  // namespace agenthost
