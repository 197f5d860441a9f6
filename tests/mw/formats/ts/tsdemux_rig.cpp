/*
 * Makes short H.264 and AC-3 transport streams with ffmpeg, puts a fixed PMT in them and reads
 * them back with ffmpeg and ffprobe for the access units, times and packet numbers a test compares
 * against. Decoder plays the hardware: its feed operations work on rings in simulated DRAM, and
 * what the demuxer commits can be read back as pictures and frames. Player feeds a 188-byte packet
 * stream from memory to the demuxer, ClipPlayer a 192-byte packet clip with its clip information
 * file. The decoder state, the sources and the log are shared by the whole file, so use one
 * Decoder and one player of each kind at a time, with the Decoder alive while it plays.
 */
#include "tests/mw/formats/ts/tsdemux_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "tests/mw/formats/iso/isodemux_src.h"

namespace tsdmxrig {
namespace {

// Gives the command's standard output. The exit status is dropped, so a command that fails shows
// only as empty or short output.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Top bit first, starting from all ones and with no final inversion, as PSI sections need it: run
// over a section with its big-endian CRC behind it, the result is 0.
uint32_t crc32_mpeg(const uint8_t* p, size_t n) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// The camcorder's TS-form PMT: H.264 with its registration descriptor
// (format 0: the size from the SPS; frame rate code 4, 29.97 frames/s; aspect 16:9; M 3,
// N 15, GOP structure 1, IDR interval 1) and AC-3 stereo at 48 kHz.
std::string camera_pmt(uint8_t M = 3, uint8_t N = 15) {
  std::vector<uint8_t> s = {0x02, 0xb0, 0x00, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xf0, 0x01, 0xf0, 0x0c, 0x05, 0x04,
                            'H',  'D',  'M',  'V',  0x88, 0x04, 0x0f, 0xff, 0xfc, 0xfc, 0x1b, 0xf0, 0x11, 0xf0,
                            0x12, 0x05, 0x10, 'H',  'D',  'M',  'V',  0xff, 0x1b, 0x04, 0x3f, 3,    15,   1,
                            1,    0,    0,    0,    0,    0x81, 0xf1, 0x00, 0xf0, 0x0e, 0x05, 0x04, 'A',  'C',
                            '-',  '3',  0x81, 0x06, 0x04, 0x28, 0x04, 0x00, 0x0f, 0x00};
  s[39] = M;  // the registration's M and N
  s[40] = N;
  // The section length counts what follows its own field, CRC included: 66 bytes here, less 3,
  // plus 4, gives 67. It must be set before the CRC is taken, as the CRC covers it.
  s[2] = static_cast<uint8_t>(s.size() - 3 + 4);
  const uint32_t crc = crc32_mpeg(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  // Fills a whole packet payload: a zero pointer field, the section at byte 1, then 0xff stuffing.
  std::string payload(184, '\xff');
  payload[0] = 0;
  std::memcpy(&payload[1], s.data(), s.size());
  return payload;
}

// The decoder the feed operations act on.
struct Obj {
  uint32_t base = 0, len = 0;
  // Running totals that never wrap; the ring position is the total modulo len. No operation here
  // raises consumed, so space only shrinks over a Decoder's life and a test has to size its rings
  // for all it plays.
  uint64_t committed = 0, consumed = 0;
  uint32_t desc_base = 0, descs = 0, desc_put = 0;
};
struct Dec {
  // Indexed by object number: 1 is video, 2 is audio, and slot 0 stays empty.
  Obj obj[3];
  Decoder* owner = nullptr;
};
Dec g_dec;

// Null for any other object number; the operations then answer with 0 or -1 instead of touching
// memory.
Obj* obj_of(uint32_t o) { return o >= 1 && o <= 2 ? &g_dec.obj[o] : nullptr; }
uint32_t f_base(uint32_t o) { return obj_of(o) ? obj_of(o)->base : 0; }
uint32_t f_limit(uint32_t o) { return obj_of(o) ? obj_of(o)->base + obj_of(o)->len - 1 : 0; }
uint32_t f_length(uint32_t o) { return obj_of(o) ? obj_of(o)->len : uint32_t(-1); }
// Points at the last byte written, not at the next free one. Before the first commit that is the
// ring's last byte, so that one step on wraps to the base. In a 4096-byte ring, 4096 bytes
// committed give offset 4095 and 4097 give offset 0.
uint32_t f_wp(uint32_t o) {
  Obj* b = obj_of(o);
  if (b == nullptr) return 0;
  if (b->committed == 0) return f_limit(o);
  return b->base + static_cast<uint32_t>((b->committed - 1) % b->len);
}
uint32_t f_space(uint32_t o) {
  Obj* b = obj_of(o);
  if (b == nullptr) return uint32_t(-1);
  const uint64_t used = b->committed - b->consumed;
  // Holds back 32 bytes as a guard. The test comes first so that the unsigned subtraction can't
  // wrap: in a 1024-byte ring, 900 bytes used leave 92, and 1000 used leave 0.
  return used + 32 >= b->len ? 0 : static_cast<uint32_t>(b->len - used - 32);
}
// Takes the n bytes behind the last commit as written, so the data must be in the ring before the
// call. Each video commit is kept as one Picture, which makes the commit boundaries visible to a
// test.
int f_commit(uint32_t o, uint32_t n) {
  Obj* b = obj_of(o);
  if (b == nullptr) return -1;
  if (o == 1) {
    Picture p;
    const auto* ring = static_cast<const uint8_t*>(dram_ptr(b->base));
    // The copy starts at the old total, so committed may be raised only after this loop.
    for (uint32_t i = 0; i < n; ++i) p.bytes.push_back(static_cast<char>(ring[(b->committed + i) % b->len]));
    g_dec.owner->pictures.push_back(p);
  }
  b->committed += n;
  return 0;
}
uint32_t f_desc_length(uint32_t o) { return obj_of(o) ? obj_of(o)->descs * 32 : uint32_t(-1); }
// No descriptor is ever taken, so all those put so far count as waiting.
int32_t f_desc_waiting(uint32_t o) { return obj_of(o) ? static_cast<int32_t>(obj_of(o)->desc_put) : -1; }
// The table is filled once and doesn't wrap, so frames() can read every descriptor from the start.
// When it is full this gives 0xffffffff and f_put_desc fails.
uint32_t f_next_desc(uint32_t o) {
  Obj* b = obj_of(o);
  if (b == nullptr || b->desc_put >= b->descs) return 0xffffffffu;
  return b->desc_base + b->desc_put * 32;
}
int f_put_desc(uint32_t o, const bits_info_t* d) {
  Obj* b = obj_of(o);
  if (b == nullptr || b->desc_put >= b->descs) return -1;
  std::memcpy(dram_ptr(b->desc_base + b->desc_put * 32), d, sizeof *d);
  ++b->desc_put;
  return 0;
}
void f_fifo_put(uint32_t, uint32_t, uint32_t) {}
void f_fifo_last(uint32_t) {}

const MW_FEED_OPS kOps = {f_base,        f_limit,        f_length,    f_wp,       f_space,    f_commit,
                          f_desc_length, f_desc_waiting, f_next_desc, f_put_desc, f_fifo_put, f_fifo_last};

std::string g_log;
void log_out(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

bool have_ffmpeg() { return !sh("command -v ffmpeg").empty() && !sh("command -v ffprobe").empty(); }

// Encodes, swaps the PMT, writes the file back and only then probes it, so the expected values
// describe the very bytes the demuxer gets.
Stream make(const std::string& name, double seconds, const Gop& gop) {
  Stream s;
  const std::string dir = "/tmp/tsdmxrig_" + name + "_" + std::to_string(getpid());
  sh("mkdir -p " + dir);
  const std::string ts = dir + "/a.ts";
  char dur[32];
  std::snprintf(dur, sizeof dur, "%.3f", seconds);
  // Scene cuts, adaptive B pictures and B pyramids are off so that the GOP shape follows gop
  // alone. The access unit delimiters (aud=1) are what the split into access units below looks
  // for. The PIDs are the ones the PMT put in below names.
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=" + std::string(dur) +
     " -f lavfi -i sine=sample_rate=48000:duration=" + dur + " -c:v libx264 -threads 1 -bf " +
     std::to_string(gop.bframes) + " -g " + std::to_string(gop.n) +
     " -x264-params aud=1:scenecut=0:b-adapt=0:b-pyramid=0:open-gop=" + (gop.open ? "1" : "0") +
     " -pix_fmt yuv420p -c:a ac3 -ac 2 -f mpegts -pes_payload_size 0 -mpegts_pmt_start_pid 0x100 -mpegts_start_pid "
     "0x1011"
     " -streamid 1:0x1100 " +
     ts);
  s.bytes = slurp(ts);
  // The camcorder's PMT in every PMT packet.
  const std::string pmt = camera_pmt(static_cast<uint8_t>(gop.bframes + 1), static_cast<uint8_t>(gop.n));
  for (size_t at = 0; at + 188 <= s.bytes.size(); at += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(&s.bytes[at]);
    // Overwrites the payload only, leaving the packet header and its continuity counter. This
    // counts on a PMT that fits one packet and has no adaptation field.
    if ((((p[1] & 0x1f) << 8) | p[2]) == 0x100) std::memcpy(&s.bytes[at + 4], pmt.data(), 184);
  }
  std::ofstream(ts, std::ios::binary) << s.bytes;
  sh("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -f h264 " + dir + "/v.264");
  sh("ffmpeg -v error -y -i " + ts + " -map 0:a -c copy -f ac3 " + dir + "/a.ac3");
  const std::string v = slurp(dir + "/v.264");
  for (size_t at = 0; at < v.size();) {
    // An access unit runs from one delimiter NAL to the next. The length 5 is given because the
    // pattern holds zero bytes, and the search starts at + 5 to step over the unit's own
    // delimiter.
    size_t next = v.find(std::string("\0\0\0\1\x09", 5), at + 5);
    if (next == std::string::npos) next = v.size();
    s.aus.push_back(v.substr(at, next - at));
    at = next;
  }
  s.ac3 = slurp(dir + "/a.ac3");
  const std::string pk = sh("ffprobe -v error -select_streams v -show_entries packet=pts,pos,flags -of csv=p=0 " + ts);
  std::istringstream in(pk);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    unsigned long long pts = 0, pos = 0;
    char flags[16] = {};
    // A line without a numeric time or position is dropped, which would leave the au_ lists
    // shorter than aus.
    if (std::sscanf(line.c_str(), "%llu,%llu,%15s", &pts, &pos, flags) < 3) continue;
    s.au_pts.push_back(static_cast<uint32_t>(pts));
    // Byte position to packet number: 1880 gives packet 10.
    s.au_packet.push_back(static_cast<uint32_t>(pos / 188));
    s.au_key.push_back(flags[0] == 'K');
  }
  s.audio_frames = static_cast<uint32_t>(std::atoi(
      sh("ffprobe -v error -count_packets -select_streams a -show_entries stream=nb_read_packets -of csv=p=0 " + ts)
          .c_str()));
  sh("rm -rf " + dir);
  return s;
}

// Takes over the shared decoder state and starts it afresh. The fixed bases leave 8 MiB for the
// video ring, 4 MiB for the audio ring and 2 MiB, or 65536 descriptors of 32 bytes, for the audio
// table; larger sizes would run into the next area.
Decoder::Decoder(uint32_t video_ring, uint32_t audio_ring, uint32_t descs) {
  g_dec = Dec{};
  g_dec.owner = this;
  g_dec.obj[1].base = 0xc1000000u;
  g_dec.obj[1].len = video_ring;
  g_dec.obj[2].base = 0xc1800000u;
  g_dec.obj[2].len = audio_ring;
  g_dec.obj[2].desc_base = 0xc1c00000u;
  g_dec.obj[2].descs = descs;
  g_dec.obj[1].desc_base = 0xc1e00000u;
  g_dec.obj[1].descs = descs;
}
Decoder::~Decoder() { g_dec = Dec{}; }
const MW_FEED_OPS* Decoder::ops() const { return &kOps; }

// Reads the audio ring at the time of the call, not when the descriptor was put, so call it while
// the Decoder lives and before its data could be overwritten.
std::vector<Frame> Decoder::frames() const {
  std::vector<Frame> out;
  const Obj& a = g_dec.obj[2];
  const auto* ring = static_cast<const uint8_t*>(dram_ptr(a.base));
  for (uint32_t i = 0; i < a.desc_put; ++i) {
    Frame f;
    std::memcpy(&f.desc, dram_ptr(a.desc_base + i * 32), sizeof f.desc);
    const uint32_t off = f.desc.start - a.base;
    // A frame may wrap: in a 65536-byte ring, 768 bytes from offset 65000 are 536 at the end and
    // 232 from the base.
    for (uint32_t k = 0; k < f.desc.size(); ++k) f.bytes.push_back(static_cast<char>(ring[(off + k) % a.len]));
    out.push_back(f);
  }
  return out;
}

std::string Decoder::video_bytes() const {
  std::string all;
  for (const Picture& p : pictures) all += p.bytes;
  return all;
}

// The stream isn't copied: bytes must outlive the Player and stay unchanged.
Player::Player(const std::string& bytes, Decoder& dec) {
  static STREAM_DESC desc = isodmx::source_desc();
  auto* src = new isodmx::MemSource;
  src->data = reinterpret_cast<const uint8_t*>(bytes.data());
  src->size = bytes.size();
  // The source is owned through this global from here on; the destructor frees it there, so a
  // second Player made meanwhile would displace it.
  isodmx::g_src = src;
  c = new tsdemux_ctx{};
  m.src = &desc;
  static STREAM_CONTEXT h{};
  m.src_h = &h;
  m.feed = dec.ops();
  m.video_obj = 1;
  m.audio_obj = 2;
  tsdemux_start(c, &m);
}

Player::~Player() {
  delete isodmx::g_src;
  isodmx::g_src = nullptr;
  delete c;
}

int Player::process(uint32_t mode, uint32_t a, uint32_t b) {
  printk_set_output([](const char*, unsigned) {});
  // Sends any text left from earlier into the empty sink, so that the log holds only this call's
  // output.
  printk_flush();
  g_log.clear();
  printk_set_output(log_out);
  const int r = tsdemux_process(c, &m, mode, a, b);
  // Must come before g_log is read and before the output is taken away, or the end of the text
  // would be missed.
  printk_flush();
  printk_set_output(nullptr);
  log += g_log;
  return r;
}

}  // namespace tsdmxrig

namespace tsdmxrig {
namespace {

void put32(std::string& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}
// Keeps the low 16 bits only; higher ones are dropped.
void put16(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}

// The AVCHD-form PMT: H.264 with the short registration descriptor, AC-3
// stereo at 48 kHz.
std::string avchd_pmt() {
  std::vector<uint8_t> s = {0x02, 0xb0, 0x00, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xf0, 0x01, 0xf0, 0x0c, 0x05, 0x04, 'H',
                            'D',  'M',  'V',  0x88, 0x04, 0x0f, 0xff, 0xfc, 0xfc, 0x1b, 0xf0, 0x11, 0xf0, 0x0a, 0x05,
                            0x08, 'H',  'D',  'M',  'V',  0xff, 0x1b, 0x04, 0x3f, 0x81, 0xf1, 0x00, 0xf0, 0x0e, 0x05,
                            0x04, 'A',  'C',  '-',  '3',  0x81, 0x06, 0x04, 0x28, 0x04, 0x00, 0x0f, 0x00};
  // As in camera_pmt, but the video descriptors are 8 bytes shorter and carry no M and N: 58
  // bytes, so the length is 59.
  s[2] = static_cast<uint8_t>(s.size() - 3 + 4);
  const uint32_t crc = crc32_mpeg(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  std::string payload(184, '\xff');
  payload[0] = 0;
  std::memcpy(&payload[1], s.data(), s.size());
  return payload;
}

// Reads the AUs, PTS, key flags and packets of a stream file with ffprobe and ffmpeg.
void probe(Stream& s, const std::string& file, const std::string& dir, uint32_t unit) {
  sh("ffmpeg -v error -y -i " + file + " -map 0:v -c copy -f h264 " + dir + "/v.264");
  sh("ffmpeg -v error -y -i " + file + " -map 0:a -c copy -f ac3 " + dir + "/a.ac3");
  const std::string v = slurp(dir + "/v.264");
  s.aus.clear();
  for (size_t at = 0; at < v.size();) {
    size_t next = v.find(std::string("\0\0\0\1\x09", 5), at + 5);
    if (next == std::string::npos) next = v.size();
    s.aus.push_back(v.substr(at, next - at));
    at = next;
  }
  s.ac3 = slurp(dir + "/a.ac3");
  std::istringstream in(
      sh("ffprobe -v error -select_streams v -show_entries packet=pts,pos,flags -of csv=p=0 " + file));
  s.au_pts.clear();
  s.au_packet.clear();
  s.au_key.clear();
  for (std::string line; std::getline(in, line);) {
    unsigned long long pts = 0, pos = 0;
    char flags[16] = {};
    if (std::sscanf(line.c_str(), "%llu,%llu,%15s", &pts, &pos, flags) < 3) continue;
    s.au_pts.push_back(static_cast<uint32_t>(pts));
    // The division drops an offset inside the unit: 1920 and 1924 both give packet 10 for 192-byte
    // units.
    s.au_packet.push_back(static_cast<uint32_t>(pos / unit));
    s.au_key.push_back(flags[0] == 'K');
  }
  s.audio_frames = static_cast<uint32_t>(std::atoi(
      sh("ffprobe -v error -count_packets -select_streams a -show_entries stream=nb_read_packets -of csv=p=0 " + file)
          .c_str()));
}

// Two streams over bytes in memory, told apart by their handles.
struct Mem {
  const std::string* bytes = nullptr;
  uint64_t pos = 0;
};
Mem g_clip, g_clpi;
STREAM_CONTEXT g_clip_h, g_clpi_h;
// Any handle but the clip information's is taken for the clip.
Mem& mem(STREAM_CONTEXT* h) { return h == &g_clpi_h ? g_clpi : g_clip; }
// Each open starts again at byte 0, and fails when no player has set the bytes.
int m_open(STREAM_CONTEXT* h, const void*, const void*) {
  mem(h).pos = 0;
  return mem(h).bytes != nullptr ? 0 : -1;
}
int m_close(STREAM_CONTEXT*) { return 0; }
// Gives fewer bytes than asked near the end and 0 at the end, never an error.
int m_read(STREAM_CONTEXT* h, uint32_t n, void* buf) {
  Mem& s = mem(h);
  const uint64_t size = s.bytes->size();
  const uint64_t k = s.pos >= size ? 0 : (size - s.pos < n ? size - s.pos : n);
  if (k) std::memcpy(buf, s.bytes->data() + s.pos, k);
  s.pos += k;
  return static_cast<int>(k);
}
// Origin 0 is the start, 1 the current position, any other the end. A target outside the data
// fails and leaves the position alone; the end itself is allowed.
int m_seek(STREAM_CONTEXT* h, int64_t off, int origin) {
  Mem& s = mem(h);
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s.pos) : int64_t(s.bytes->size());
  if (base + off < 0 || base + off > int64_t(s.bytes->size())) return -1;
  s.pos = uint64_t(base + off);
  return 0;
}
uint64_t m_length(STREAM_CONTEXT* h) { return mem(h).bytes->size(); }
int m_eos(STREAM_CONTEXT* h) { return mem(h).pos >= mem(h).bytes->size(); }
uint64_t m_position(STREAM_CONTEXT* h) { return mem(h).pos; }

}  // namespace

// Builds the clip and a matching clip information file. gap is the number of null packets put in
// before the second GOP, to move its packet number far from the first's.
Clip make_clip(const std::string& name, double seconds, uint32_t gap) {
  Clip c;
  Stream& s = c.s;
  const std::string dir = "/tmp/tsdmxrig_" + name + "_" + std::to_string(getpid());
  sh("mkdir -p " + dir);
  const std::string file = dir + "/a.m2ts";
  char dur[32];
  std::snprintf(dur, sizeof dur, "%.3f", seconds);
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=" + std::string(dur) +
     " -f lavfi -i sine=sample_rate=48000:duration=" + dur +
     " -c:v libx264 -threads 1 -bf 2 -g 15 -x264-params aud=1:scenecut=0:open-gop=0:b-adapt=0:b-pyramid=0"
     " -pix_fmt yuv420p -c:a ac3 -ac 2 -f mpegts -mpegts_m2ts_mode 1 -pes_payload_size 0"
     " -mpegts_pmt_start_pid 0x100 -mpegts_start_pid 0x1011 -streamid 1:0x1100 " +
     file);
  std::string b = slurp(file);
  const std::string pmt = avchd_pmt();
  for (size_t at = 0; at + 192 <= b.size(); at += 192) {
    const auto* p = reinterpret_cast<const uint8_t*>(&b[at + 4]);
    if ((((p[1] & 0x1f) << 8) | p[2]) == 0x100) std::memcpy(&b[at + 8], pmt.data(), 184);
  }
  // Null packets in front of the second GOP's first packet.
  probe(s, file, dir, 192);
  // The file probed just now still has ffmpeg's own PMT, but the swap changed no lengths, so its
  // packet numbers hold for b too.
  if (gap != 0) {
    // The first key picture after picture 0. The clip has to be longer than one GOP of 15
    // pictures, about half a second, to have one.
    uint32_t second = 0;
    for (size_t i = 1; i < s.au_key.size() && second == 0; ++i)
      if (s.au_key[i]) second = s.au_packet[i];
    std::string null_unit(192, '\xff');
    // The null packets borrow the arrival time stamp of the packet they precede, so arrival times
    // don't run backwards. The header is sync byte, PID 0x1fff and payload only.
    std::memcpy(&null_unit[0], &b[size_t(second) * 192], 4);
    null_unit[4] = 0x47;
    null_unit[5] = 0x1f;
    null_unit[6] = static_cast<char>(0xff);
    null_unit[7] = 0x10;
    std::string fill;
    fill.reserve(size_t(gap) * 192);
    for (uint32_t i = 0; i < gap; ++i) fill += null_unit;
    b.insert(size_t(second) * 192, fill);
  }
  std::ofstream(file, std::ios::binary) << b;
  // Everything from the second GOP on has moved by gap packets, so the file is probed again before
  // the entries are made.
  probe(s, file, dir, 192);
  s.bytes = b;
  sh("rm -rf " + dir);
  // The clip information: one coarse entry, a fine entry per IDR picture.
  std::vector<uint32_t> spn, pts;
  for (size_t i = 0; i < s.au_key.size(); ++i)
    if (s.au_key[i]) {
      spn.push_back(s.au_packet[i]);
      pts.push_back(s.au_pts[i]);
    }
  const uint32_t nc = 1, nf = static_cast<uint32_t>(spn.size());
  std::string& f = c.clpi;
  f += "HDMV0100";
  // Start addresses of the sections, which have to match the bytes appended below: the header
  // takes 40, ClipInfo 180 and the private block 32, which puts SequenceInfo at 252. Its 26 bytes
  // lead to 278, and the 62 of ProgramInfo to 340. With 4 key pictures the last two are 388 and
  // 392. A field added anywhere moves all that follow.
  put32(f, 252);
  put32(f, 278);
  put32(f, 340);
  put32(f, 364 + 8 * nc + 4 * nf);
  put32(f, 368 + 8 * nc + 4 * nf);
  f.append(12, '\0');
  // ClipInfo.
  put32(f, 176);
  put16(f, 0);
  f.push_back(1);
  f.push_back(1);
  put32(f, 0);
  put32(f, 1000000);
  put32(f, static_cast<uint32_t>(b.size() / 192));
  // Pads ClipInfo to 180 bytes, its length field included; 20 are written already.
  f.append(180 - 20, '\0');
  // The private block.
  f.push_back(3);
  f.push_back(15);
  f.push_back(1);
  put32(f, 1);
  put32(f, 8000000);
  put32(f, 0);
  put32(f, static_cast<uint32_t>(s.aus[0].size()));
  put32(f, static_cast<uint32_t>(s.aus.size()));
  put32(f, s.audio_frames);
  put32(f, 0);
  f.push_back(1);
  // SequenceInfo.
  put32(f, 22);
  put16(f, 1);
  put32(f, 0);
  f.push_back(1);
  f.push_back(0);
  put16(f, 0x1001);
  put32(f, 0);
  // Times here are in 45 kHz units, half the 90 kHz PTS.
  put32(f, pts.front() / 2);
  put32(f, s.au_pts.back() / 2);
  // ProgramInfo.
  put32(f, 58);
  put16(f, 1);
  put32(f, 0);
  put16(f, 0x100);
  f.push_back(2);
  f.push_back(0);
  put16(f, 0x1011);
  f.push_back(21);
  f.push_back(0x1b);
  f.push_back(0x04);
  f.push_back(0x30);
  f.append(18, '\0');
  put16(f, 0x1100);
  f.push_back(21);
  f.push_back(static_cast<char>(0x81));
  f.push_back(0x31);
  f += "eng";
  f.append(16, '\0');
  // CPI with its EP map.
  put32(f, 20 + 8 * nc + 4 * nf);
  put16(f, 1);
  f.push_back(0);
  f.push_back(1);
  put16(f, 0x1011);
  // Three 16-bit words hold the entry type and both counts, split across word borders: 16 bits of
  // nc, then 18 of nf. One coarse and 5 fine entries give 4, 4, 5.
  put16(f, 4 | ((nc >> 14) & 3));
  put16(f, ((nc & 0x3fff) << 2) | ((nf >> 16) & 3));
  put16(f, nf & 0xffff);
  // Offset of the stream's map from the start of the EP map, the byte after the CPI type; the next
  // field counts from that map and skips itself and the coarse entries.
  put32(f, 14);
  put32(f, 4 + 8 * nc);
  put32(f, (0u << 14) | ((pts.front() >> 19) & 0x3fff));
  put32(f, spn.front());
  // A fine entry keeps bits 9 to 19 of the PTS and the low 17 bits of the packet number. A PTS of
  // 133500 is stored as 260, which stands for 133120, and packet 131072 is stored as 0; the coarse
  // entry carries the upper bits.
  for (uint32_t i = 0; i < nf; ++i) put32(f, (((pts[i] >> 9) & 0x7ff) << 17) | (spn[i] & 0x1ffff));
  put32(f, 0);  // ClipMark
  return c;
}

// Holds what must stay at a fixed address while the clip plays: the sources point at these copies
// of the strings, so unlike with Player the caller's may go. The table isn't cleared, so the
// demuxer can't count on zeros in it.
struct ClipPlayer::Own {
  fmt_avchddemux_ctx a{};
  std::string bytes, clpi;
  // The packet-count table's block, as the heap gives the camcorder's.
  uint32_t table[0x6400 / 4];
};

// m is set from the record inside own, so own is allocated within that same initialiser.
ClipPlayer::ClipPlayer(const std::string& bytes, const std::string& clpi, Decoder& dec) : m((own = new Own)->a.ts) {
  static STREAM_DESC desc = [] {
    STREAM_DESC d{};
    d.open = m_open;
    d.close = m_close;
    d.read = m_read;
    d.seek = m_seek;
    d.eos = m_eos;
    d.position = m_position;
    d.length = m_length;
    return d;
  }();
  own->bytes = bytes;
  own->clpi = clpi;
  g_clip = Mem{&own->bytes, 0};
  g_clpi = Mem{&own->clpi, 0};
  c = new tsdemux_ctx{};
  fmt_avchddemux_ctx& a = own->a;
  a.ts.src = &desc;
  a.ts.src_h = &g_clip_h;
  a.clpi = &desc;
  a.clpi_h = &g_clpi_h;
  a.ts.feed = dec.ops();
  a.ts.video_obj = 1;
  a.ts.audio_obj = 2;
  a.table = own->table;
  a.table_cap = sizeof own->table / 4;
  avchddemux_start(c, &a);
}

fmt_avchddemux_ctx& ClipPlayer::clip() { return own->a; }

ClipPlayer::~ClipPlayer() {
  // The sources are cleared before the strings they point at are freed; an open after this fails.
  g_clip = g_clpi = Mem{};
  delete c;
  delete own;
}

// Unlike Player::process, throws the demuxer's log away; the flush comes before the sink is
// removed so that no text is left for later.
int ClipPlayer::process(uint32_t mode, uint32_t a, uint32_t b) {
  printk_set_output([](const char*, unsigned) {});
  const int r = avchddemux_process(c, &own->a, mode, a, b);
  printk_flush();
  printk_set_output(nullptr);
  return r;
}

}  // namespace tsdmxrig
