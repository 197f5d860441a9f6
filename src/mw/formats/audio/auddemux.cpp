// The audio elementary demuxers: the shared module frame and process, the
// AAC, AC-3, MP3, PCM and WAV parsers and the WAV time search.
#include "src/mw/formats/audio/auddemux.h"

#include <cstring>

#include "kernel.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/memput.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// An instance; a format-cache audio context (the media-information path)
// is parsed through a record of the demultiplexer's own, `own`, whose
// results go back into the context.
struct rec_t {
  uint32_t slot;
  // Zero means free, which is why a zeroed table is an empty one.
  uint16_t used;
  // Null when the caller passed its own audio record; audio_of then falls back to that.
  auddemux_audio_t* own;
  FMT_AUDIO_CTX* entry;
};

// Layout B module state.
struct state_t {
  // The max field is the number of records in table.
  uint32_t initialised, max;
  rec_t* table;
  // Guards the table and the claiming and freeing of its records; parsing and feeding run without
  // it.
  int16_t mutex;
};

struct family_t {
  const char* tag;  // "aacdemux"
  const char* TAG;  // "AACDEMUX"
  const char16_t* ext;
  uint32_t type_code;
};

// Indexed by module number, so the rows must stay in the order of the AUDDEMUX constants.
const family_t kFamily[AUDDEMUX_MODULES] = {
    {"aacdemux", "AACDEMUX", u"AAC", AUDDEMUX_TYPE_AAC}, {"ac3demux", "AC3DEMUX", u"AC3", AUDDEMUX_TYPE_AC3},
    {"mp3demux", "MP3DEMUX", u"MP3", AUDDEMUX_TYPE_MP3}, {"pcmdemux", "PCMDEMUX", u"PCM", AUDDEMUX_TYPE_PCM},
    {"wavdemux", "WAVDEMUX", u"WAV", AUDDEMUX_TYPE_PCM},
};

state_t g_state[AUDDEMUX_MODULES];

// Posts the error and returns -1, so a caller can report and leave in one statement.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

rec_t* alloc_table(uint32_t n) {
  void* block = nullptr;
  // A count of zero is refused like a failed allocation, so set() cannot install an empty table.
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * sizeof(rec_t)) != 0) return nullptr;
  std::memset(block, 0, n * sizeof(rec_t));
  return static_cast<rec_t*>(block);
}

void name_text(const char16_t* name, char* out, uint32_t size) {
  uint32_t i = 0;
  for (; name != nullptr && i + 1 < size && name[i] != 0; ++i) out[i] = static_cast<char>(name[i]);
  out[i] = 0;
}

// The feeding piece is one decoder frame of this type, as the audio decoder sizes it.
uint32_t piece_size(uint32_t type) { return audio_get_dec_frame_size(static_cast<uint8_t>(type), 1); }

// ---- the search window ------------------------------------------------------------

// A 1024-byte window over the file at a base position.
struct Win {
  auddemux_audio_t* a;
  uint8_t* buf;
  // buf[0] is the byte at file position base, len bytes are valid and off is the next to read.
  // With base 1022 and off 2 the reader stands at file position 1024.
  uint32_t base = 0, len = 0, off = 0;
  bool eof = false;
  // Makes n bytes available at the read offset, refilling from base + off;
  // false at the end of the file or after a failure (error set).
  bool need(uint32_t n, const char* seek_line, const char* read_line) {
    if (off + n <= len) return true;
    if (eof) return false;
    // Unread bytes are not moved but read again. With base 0, len 1024 and off 1022, need(4) seeks
    // to 1022 and refills, so the header that crossed the edge lies whole at the front of the
    // buffer. A request must therefore not exceed 1024 bytes.
    const uint32_t at = base + off;
    if (a->src->seek(a->src_h, at, 0) < 0) {
      printk("%s", seek_line);
      a->error = 1;
      return false;
    }
    const int r = a->src->read(a->src_h, 1024, buf);
    if (r < 0) {
      printk("%s", read_line);
      a->error = 1;
      return false;
    }
    base = at;
    len = static_cast<uint32_t>(r);
    off = 0;
    // A short read marks the end of the file. Later calls still succeed for bytes already in the
    // window, but nothing more is read.
    if (len < 1024) eof = true;
    return off + n <= len;
  }
  uint32_t pos() const { return base + off; }
  // Reads at the read offset through the byte I/O over the window's bytes
  // (need() made them available).
  bio_t cursor() const { return bio_t{buf + off, buf, buf + len, nullptr, ~0ull, 0, nullptr, nullptr}; }
  // Does no check of its own: need() must have succeeded for these bytes first.
  uint32_t u8() {
    bio_t b = cursor();
    const uint32_t v = bio_get_u8(&b);
    off = static_cast<uint32_t>(b.pos - buf);
    return v;
  }
  uint32_t word(bool big) {
    bio_t b = cursor();
    const uint32_t v = big ? bio_get_be16(&b) : bio_get_le16(&b);
    off = static_cast<uint32_t>(b.pos - buf);
    return v;
  }
  // The big-endian 32 bits at the read offset, which stays.
  uint32_t peek_be32() const {
    bio_t b = cursor();
    const uint32_t hi = bio_get_be16(&b);
    return hi << 16 | bio_get_be16(&b);
  }
};

bool take_window(auddemux_audio_t* a, uint8_t** buf, const char* tag) {
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, 1024) != 0) {
    printk("fmt_%s_get_mpl() cannot get mpl", tag);
    printk("fmt_%s_parse: cannot get mpl", tag);
    // The error flag separates a lack of memory or a stream failure from a file that merely is not
    // of this format, where it stays untouched.
    a->error = 1;
    return false;
  }
  *buf = static_cast<uint8_t*>(blk);
  return true;
}

void release_window(uint8_t* buf, const char* tag) {
  if (buf != nullptr && mw_mpl_rel(MW_POOL_GENERAL, buf) < 0) printk("fmt_%s_parse: Cannot release mpl", tag);
}

// ---- parsers ----------------------------------------------------------------------

constexpr uint32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

int parse_aac(auddemux_audio_t* a) {
  uint8_t b[24] = {};
  const int got = a->src->read(a->src_h, 24, b);
  // The stream goes back to the start at once, so feeding begins at the first byte whatever the
  // parse finds.
  if (a->src->seek(a->src_h, 0, 0) < 0) {
    printk("fmt_aacdemux_parse(): p_source->seek() fail.");
    a->error = 1;
    return -1;
  }
  if (got < 8) return -1;
  // Header fields cross byte borders, so the bytes are joined into big-endian words and the fields
  // shifted out.
  uint32_t w[6];
  for (int i = 0; i < 6; ++i)
    w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | static_cast<uint32_t>(b[4 * i + 1]) << 16 |
           static_cast<uint32_t>(b[4 * i + 2]) << 8 | b[4 * i + 3];
  const uint32_t size = static_cast<uint32_t>(a->src->length(a->src_h));
  if ((w[0] >> 20) == 0xfff && ((w[0] >> 17) & 3) == 0) {
    const uint32_t fi = (w[0] >> 10) & 0xf;
    if (fi < 12)
      a->sample_rate = kAacRates[fi];
    else
      printk("Unknown sampling_frequency_index = %x", static_cast<unsigned>(fi));
    a->channels = (w[0] >> 6) & 7;
    // The 13-bit length is split over two words: two bits end the first, eleven begin the second.
    // It counts the header too.
    const uint32_t frame_length = ((w[0] & 3) << 11) | (w[1] >> 21);
    // An ADTS frame holds at least its 7-byte header: a smaller length
    // (0 among them) is not a frame and would divide by zero.
    if (frame_length < 7 || a->sample_rate == 0) {
      printk("fmt_aacdemux_parse(): frame_length %u, not an ADTS stream", static_cast<unsigned>(frame_length));
      return -1;
    }
    // An AAC frame carries 1024 samples. A 371-byte frame at 44100 Hz gives 371 * 44100 / 1024 =
    // 15977 bytes a second, so 127816 bits a second, and a file of 1597700 bytes lasts 100000 ms.
    // The first frame stands for the whole file.
    const uint64_t byte_rate = static_cast<uint64_t>(frame_length) * a->sample_rate / 1024;
    a->bit_rate = static_cast<uint32_t>(byte_rate * 8);
    a->duration = byte_rate ? static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / byte_rate) : AUDDEMUX_UNKNOWN;
    // A buffer fullness field of all ones is the ADTS mark for variable bit rate.
    if (((w[1] >> 10) & 0x7ff) == 0x7ff) a->vbr = 1;
    a->aac_kind = AUDDEMUX_AAC_ADTS;
  } else if (w[0] == 0x41444946u) {  // "ADIF"
    uint32_t type = 0, bitrate = 0, fi = 0;
    if (w[1] >> 31) {
      type = (w[3] >> 20) & 1;
      bitrate = ((w[3] & 0xfffff) << 3) | (w[4] >> 29);
      fi = type == 1 ? (w[4] >> 15) & 0xf : (w[5] >> 27) & 0xf;
    } else {
      type = (w[1] >> 28) & 1;
      bitrate = (w[1] & 0xfffffff) >> 5;
      // A constant-rate stream, type 0, has a 20-bit buffer fullness field before the program
      // configuration, so its rate index sits 20 bits further on.
      fi = type == 1 ? (w[2] >> 23) & 0xf : (w[2] >> 3) & 0xf;
    }
    a->bit_rate = bitrate;
    // An index past the table does not refuse the file; 48000 is assumed instead.
    if (fi > 11) {
      printk("Unsupported sampling_frequency_index in AAC ADIF. mark sampling rate as 48000");
      a->sample_rate = 48000;
    } else {
      a->sample_rate = kAacRates[fi];
    }
    printk("ADIF sampling rate %d", static_cast<int>(a->sample_rate));
    // A length can be worked out for constant rate alone: 1600000 bytes at 128000 bits a second
    // make 100000 ms. Type 1 or a zero rate leaves it unknown.
    a->duration = type == 0 && bitrate != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(size) * 8000 / bitrate)
                                            : AUDDEMUX_UNKNOWN;
    a->aac_kind = AUDDEMUX_AAC_ADIF;
  } else {
    return -1;
  }
  a->valid = 1;
  a->type_code = AUDDEMUX_TYPE_AAC;
  a->piece_size = piece_size(AUDDEMUX_TYPE_AAC);
  a->file_size = size;
  return 0;
}

constexpr uint16_t kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};

int parse_ac3(auddemux_audio_t* a) {
  uint8_t* buf = nullptr;
  if (!take_window(a, &buf, "ac3demux")) return -1;
  Win win{a, buf};
  const char* seek_line = "fmt_ac3demux_parse(): p_source->seek fail";
  const char* read_line = "fmt_ac3demux_parse(): p_source->read fail";
  int result = -1;
  bool found = false;
  for (;;) {
    if (!win.need(2, seek_line, read_line)) {
      if (!a->error) printk("fmt_ac3demux_parse(): Cannot found sync word");
      break;
    }
    // The search gives up past 10240 bytes, so a large file of another kind is not read to its
    // end.
    if (win.pos() > 10240) {
      printk("fmt_chk_data_in_mem: Cannot found sync word after parsing 0x%x data", static_cast<unsigned>(win.pos()));
      break;
    }
    const uint32_t at = win.pos();
    const uint32_t b0 = win.u8(), b1 = win.u8();
    const uint32_t w = b0 | b1 << 8;
    if (w != 0x770b && w != 0x0b77) continue;
    a->data_start = at;
    // The sync bytes are 0x0b 0x77. In that order the joined value is 0x770b and the words are
    // big-endian; swapped bytes give 0x0b77, and the fields are then read as little-endian words.
    a->ac3_order = w == 0x770b ? 1 : 0;
    // This may refill the window and change base and off, which is why the sync position was saved
    // before it.
    if (!win.need(6, seek_line, read_line)) break;
    win.off += 2;  // crc1
    const uint32_t word1 = win.word(a->ac3_order != 0);
    const uint32_t word2 = win.word(a->ac3_order != 0);
    const uint32_t fscod = word1 >> 14;
    const uint32_t frmsizecod = (word1 >> 8) & 0x3f;
    if (fscod == 3) printk("Detected fscod == %d", static_cast<int>(fscod));
    // The reserved code 3 is logged and then treated like code 0, as 48000 Hz.
    a->sample_rate = fscod == 1 ? 44100 : fscod == 2 ? 32000 : 48000;
    // The frame size code table has 38 rows: a code past it is no frame.
    if (frmsizecod >= 38) {
      printk("fmt_ac3demux_parse(): frmsizecod %u out of the table", static_cast<unsigned>(frmsizecod));
      break;
    }
    // Two neighbouring codes share a bit rate: 28 and 29 both give entry 14, which is 384 kbit/s.
    a->bit_rate = kAc3Kbps[frmsizecod / 2] * 1000u;
    static const uint8_t kCh[8] = {1, 1, 2, 3, 3, 4, 4, 5};
    // The top three bits give the channel mode; the low-frequency channel is not counted, so mode
    // 7 gives 5.
    a->channels = kCh[word2 >> 13];
    found = true;
    break;
  }
  if (found) {
    const uint32_t size = static_cast<uint32_t>(a->src->length(a->src_h));
    a->valid = 1;
    a->type_code = AUDDEMUX_TYPE_AC3;
    a->file_size = size;
    a->piece_size = piece_size(AUDDEMUX_TYPE_AC3);
    // Bits divided by bits per millisecond: 4800000 bytes at 384 kbit/s last 100000 ms.
    a->duration = static_cast<uint32_t>(size * 8.0 / (a->bit_rate / 1000.0));
    result = 0;
  }
  // Every way out of the loop passes here, so the window goes back whether or not a frame was
  // found.
  release_window(buf, "ac3demux");
  return result;
}

// Kilobits a second by version group, layer and the header's 4-bit index. Index 0 is the free
// format; 0xffff fills index 15, which the sync test refuses.
constexpr uint16_t kMp3Kbps[2][3][16] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0xffff},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0xffff},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0xffff}},
    // MPEG-2 and 2.5 (low sampling frequencies): layer I, layers II and III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0xffff},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0xffff},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0xffff}},
};

int parse_mp3(auddemux_audio_t* a) {
  uint8_t* buf = nullptr;
  if (!take_window(a, &buf, "mp3demux")) return -1;
  Win win{a, buf};
  const char* seek_line = "fmt_mp3demux_parse(): p_source->seek fail";
  const char* read_line = "fmt_mp3demux_parse(): p_source->read fail";
  static const uint8_t kAsf[16] = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                   0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
  int result = -1;
  // 0xff lies outside the two-bit version field and means that no frame has been seen yet.
  uint32_t frames = 0, version0 = 0xff, pattern = 0, rate = 0, kbps = 0, last_valid = 0, mode = 0;
  uint32_t search_start = 0, scan_from = 0;
  bool refused = false;
  if (win.need(16, seek_line, read_line) && std::memcmp(buf, kAsf, 16) == 0) {
    printk("fmt_mp3demux_parse(): This is ASF header, reported invalid.");
    refused = true;
  }
  // An ID3v2 tag in front.
  if (!refused && win.need(10, seek_line, read_line) && buf[0] == 'I' && buf[1] == 'D' && buf[2] == '3') {
    // The tag size uses seven bits a byte: bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257. It leaves out
    // the tag's own 10-byte header, so the search starts at 267.
    const uint32_t T = static_cast<uint32_t>(buf[6]) << 21 | static_cast<uint32_t>(buf[7]) << 14 |
                       static_cast<uint32_t>(buf[8]) << 7 | buf[9];
    search_start = T + 10;
    win.base = search_start;
    // An empty window at the new base makes the next need() read there. The end mark has to be
    // cleared too, or need() would refuse without reading.
    win.len = win.off = 0;
    win.eof = false;
    scan_from = search_start;
  }
  // Following up to 20 frames guards against a chance bit pattern that looks like one header. A
  // short file ends the loop at need() and is accepted with the frames it had.
  while (!refused && frames < 20) {
    if (!win.need(4, seek_line, read_line)) break;
    const uint32_t at = win.pos();
    if (frames == 0 && at - search_start > 10240) {
      printk("mp3demux: Cannot found sync word after parsing 0x%x data", static_cast<unsigned>(at - search_start));
      refused = true;
      break;
    }
    // Once a frame is known the next one should be at scan_from, so the allowance for stray bytes
    // is smaller than for the first sync.
    if (frames > 0 && at - scan_from > 5120) {
      printk("mp3demux: Cannot find syncword after searching 0x%x bytes, invalid",
             static_cast<unsigned>(at - scan_from));
      refused = true;
      break;
    }
    const uint32_t h = win.peek_be32();
    const uint32_t v = h >> 16;
    // Besides the eleven sync bits this refuses the reserved layer, bit-rate index 15 and
    // sampling-rate index 3, so the table lookups below stay within valid rows.
    const bool sync = (v >> 5) == 0x7ff && ((h >> 17) & 3) != 0 && ((h >> 12) & 0xf) != 0xf && ((h >> 10) & 3) != 3;
    // The mask 0x19 drops the two version bits and the protection bit, so a later header must
    // repeat the sync and layer bits. A change of version still gets through and is refused
    // further down, while any other mismatch moves the search on by one byte.
    if (!sync || (frames > 0 && (v & ~0x19u) != pattern)) {
      ++win.off;
      continue;
    }
    if (frames == 0) {
      pattern = v & ~0x19u;
      a->data_start = at;
    }
    uint32_t version = (h >> 19) & 3;
    // The reserved version code 1 is handled as MPEG-1.
    if (version == 1) version = 3;
    const uint32_t layer = (h >> 17) & 3;  // 3 I, 2 II, 1 III
    if (version0 == 0xff) version0 = version;
    if (version != version0) {
      printk("mp3demux(): MPEG_Audio_version_bak %d, MPEG_Audio_version %d. Invalid", static_cast<int>(version0),
             static_cast<int>(version));
      refused = true;
      break;
    }
    const uint32_t li = 3 - layer;  // 0 I, 1 II, 2 III
    const uint32_t br = kMp3Kbps[version == 3 ? 0 : 1][li][(h >> 12) & 0xf];
    const uint32_t si = (h >> 10) & 3;
    static const uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    // The columns follow the header's rate index; the rows are MPEG-1, then version code 2 at half
    // those rates, then code 0 at a quarter.
    rate = kRates[version == 3 ? 0 : version == 2 ? 1 : 2][si];
    if (br != 0 && br != 0xffff) {
      // Two valid frames with different bit rates are enough to mark the file as variable rate.
      if (last_valid != 0 && br != last_valid) a->vbr = 1;
      last_valid = br;
    }
    // A free-format frame states no rate, so the last valid one is used, or 48 when there has been
    // none.
    kbps = (br == 0 || br == 0xffff) ? (last_valid ? last_valid : 48) : br;
    mode = (h >> 6) & 3;
    const uint32_t pad = (h >> 9) & 1;
    // The frame length of each layer and version, padding included.
    uint32_t len = 0;
    if (li == 0)
      len = (12 * kbps * 1000 / rate + pad) * 4;
    else if (li == 2 && version != 3)
      len = 72 * kbps * 1000 / rate + pad;
    else
      len = 144 * kbps * 1000 / rate + pad;
    ++frames;
    // Stepping at least over the four header bytes makes the loop move forward even with a tiny
    // computed length.
    const uint32_t next = at + (len > 4 ? len : 4);
    scan_from = next;
    // A next frame inside the buffered bytes just moves the offset; one beyond them empties the
    // window, and need() refills it from there.
    if (next - win.base <= win.len) {
      win.off = next - win.base;
    } else {
      win.base = next;
      win.len = win.off = 0;
    }
  }
  if (!refused && !a->error && frames == 0) printk("fmt_mp3demux_parse(): Cannot found sync word");
  if (!refused && !a->error && frames > 0) {
    const uint32_t size = static_cast<uint32_t>(a->src->length(a->src_h));
    a->valid = 1;
    a->type_code = AUDDEMUX_TYPE_MP3;
    a->file_size = size;
    a->piece_size = piece_size(AUDDEMUX_TYPE_MP3);
    a->sample_rate = rate;
    a->bit_rate = kbps;
    // The rate is in kilobits a second, so bits divided by it are milliseconds already: 4000000
    // bytes at 128 last 250000 ms. It is the rate of the last frame read, which makes this an
    // estimate when the rate varies.
    a->duration = static_cast<uint32_t>((size - a->data_start) * 8.0 / kbps);
    // Mode 3 is a single channel; stereo, joint stereo and dual channel count as two.
    a->channels = mode == 3 ? 1 : 2;
    result = 0;
  }
  release_window(buf, "mp3demux");
  return result;
}

// Raw PCM has no header to read, so the format is fixed and a parse cannot fail on the content.
int parse_pcm(auddemux_audio_t* a) {
  a->valid = 1;
  a->type_code = AUDDEMUX_TYPE_PCM;
  a->file_size = static_cast<uint32_t>(a->src->length(a->src_h));
  a->piece_size = piece_size(AUDDEMUX_TYPE_PCM);
  a->channels = 2;
  a->sample_rate = 96000;
  // Both 16-bit channels together take 32 bits a sample: 768000 bytes at 96000 Hz last 2000 ms.
  a->duration = static_cast<uint32_t>(static_cast<uint64_t>(a->file_size) * 8000 / (96000ull * 32));
  a->data_start = 0;
  return 0;
}

int parse_wav(auddemux_audio_t* a) {
  const STREAM_DESC* s = a->src;
  STREAM_CONTEXT* h = a->src_h;
  const uint32_t riff = get_be32(s, h);
  // The RIFF size is read just to step over it; the stream's own length bounds the walk below.
  get_le32(s, h);
  const uint32_t form = get_be32(s, h);
  if (riff != 0x52494646u || form != 0x57415645u) return -1;  // "RIFF", "WAVE"
  uint32_t tag = 0, ch = 0, rate = 0, avg = 0, align = 0, bits = 0, cb = 0, spb = 0;
  bool fmt = false, data = false;
  const uint64_t flen = s->length(h);
  // The walk ends at the data chunk, so "fmt " has to come before it. The guard stops a file of
  // endless tiny chunks after 256.
  for (int guard = 0; guard < 256 && !data; ++guard) {
    if (s->eos(h) || s->position(h) + 8 > flen) break;
    const uint32_t id = get_be32(s, h), size = get_le32(s, h);
    const uint64_t body = s->position(h);
    if (id == 0x64617461u) {  // "data"
      a->data_start = static_cast<uint32_t>(body);
      // A size that runs past the end is cut to what is there: a body at 44 in a 1044-byte file
      // with a stated size of 5000 gives 1000.
      a->data_size = static_cast<uint32_t>(body + size <= flen ? size : flen - body);
      data = true;
      break;
    }
    if (id == 0x666d7420u && size >= 16) {  // "fmt "
      tag = get_le16(s, h);
      ch = get_le16(s, h);
      rate = get_le32(s, h);
      avg = get_le32(s, h);
      align = get_le16(s, h);
      bits = get_le16(s, h);
      // The extension fields are read just when the chunk is long enough to hold them; otherwise
      // cb and spb stay 0.
      if (size > 16) cb = get_le16(s, h);
      if (size > 18 && cb != 0) spb = get_le16(s, h);
      if (tag == 0xfffe && size >= 40 && cb >= 22) {
        // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format GUID's first word.
        get_le32(s, h);  // channel mask (valid bits were read as spb)
        tag = get_le16(s, h);
      }
      fmt = true;
    }
    // On to the next chunk: the rest of this one and its pad byte.
    const uint64_t next = body + size + (size & 1);
    if (next > flen || s->seek(h, static_cast<int64_t>(next), 0) < 0) {
      if (next > flen) break;
      printk("fmt_wavdemux_parse(): p_source->seek() fail.");
      a->error = 1;
      return -1;
    }
  }
  a->file_size = static_cast<uint32_t>(flen);
  a->bits = static_cast<uint8_t>(bits);
  // A WAV file plays from its data chunk: without one it is refused.
  if (!fmt || !data || ch == 0 || rate == 0) return -1;
  if (tag == 0x11) {
    // The block align is the block's whole size: one that does not fit
    // 16 bits (many channels, long blocks) matches no file.
    if (spb == 0 || bits != 4 || cb != 2) return -1;
    // A block has a 4-byte header per channel that holds the first sample, then 4 bits for each
    // further sample. Two channels with 1017 samples a block need 8 + 2 * 1016 * 4 / 8 = 1024
    // bytes.
    const uint32_t want = 4 * ch + (ch * (spb - 1) * 4) / 8;
    if (align == 0 || align != want) return -1;
    a->valid = 1;
    a->type_code = AUDDEMUX_TYPE_ADPCM;
    a->piece_size = piece_size(AUDDEMUX_TYPE_ADPCM);
    a->channels = ch;
    a->sample_rate = rate;
    a->samples_per_block = spb;
    a->bit_rate = avg * 8;
    // Whole milliseconds of the data; a low rate can put them past 32 bits.
    const uint64_t ms = static_cast<uint64_t>(a->data_size) * spb * 1000 / (static_cast<uint64_t>(align) * rate);
    a->duration = ms < AUDDEMUX_UNKNOWN ? static_cast<uint32_t>(ms) : AUDDEMUX_UNKNOWN;
    return 0;
  }
  if (tag == 1) {
    // The byte rate is the divisor of the duration below, so a zero is refused here.
    if (avg == 0) return -1;
    a->valid = 1;
    a->type_code = AUDDEMUX_TYPE_PCM;
    a->piece_size = piece_size(AUDDEMUX_TYPE_PCM);
    a->channels = ch;
    a->sample_rate = rate;
    // The duration of the audio data (the header is not sound).
    a->duration = static_cast<uint32_t>(static_cast<uint64_t>(a->data_size) * 1000 / avg);
    a->bit_rate = avg * 8;
    a->wav_pcm = 1;
    return 0;
  }
  return -1;
}

int run_parser(uint32_t module, auddemux_audio_t* a) {
  // Cleared first, so results of an earlier parse cannot pass for this one's.
  a->valid = 0;
  int r = -1;
  switch (module) {
    case AUDDEMUX_AAC: r = parse_aac(a); break;
    case AUDDEMUX_AC3: r = parse_ac3(a); break;
    case AUDDEMUX_MP3: r = parse_mp3(a); break;
    case AUDDEMUX_PCM: r = parse_pcm(a); break;
    default: r = parse_wav(a); break;
  }
  if (r != 0) a->valid = 0;
  // Set after a failure too, so process() does not parse an unfit file again on every call.
  a->parsed = 1;
  // When the source's status is above 1 and nothing valid came out, the parse does not count and
  // the next process() call tries again.
  if (a->src->status != nullptr && a->src->status(a->src_h) > 1 && !a->valid) a->parsed = 0;
  return r;
}

// ---- the module frame ----------------------------------------------------------------

int hook() { return 0; }

int init(uint32_t i) {
  state_t& st = g_state[i];
  const family_t& f = kFamily[i];
  // A second start is an error here and leaves the existing table and mutex in use.
  if (st.initialised) {
    printk("TSRA %s fmt was inited before", f.tag);
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("TSRA %s fmt can't create mutex", f.tag);
    return fail(FMT_E_MUTEX);
  }
  st.mutex = static_cast<int16_t>(mtx);
  st.table = alloc_table(st.max);
  if (st.table == nullptr) {
    printk("FMT: allocate %s fmt context fail", f.tag);
    return fail(FMT_E_ALLOC);
  }
  st.initialised = 1;
  return 0;
}

int set(uint32_t i, FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  state_t& st = g_state[i];
  // The one setting is the number of instances, and it belongs to the module, so a call with a
  // context is refused.
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(st.mutex);
  int r = 0;
  if (value == st.max) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    bool open = false;
    // Open contexts hold pointers into the table through h->inst, so it may be replaced just when
    // no record is in use.
    for (uint32_t k = 0; st.table != nullptr && k < st.max; ++k) open = open || st.table[k].used;
    rec_t* t = open ? nullptr : alloc_table(static_cast<uint32_t>(value));
    if (t == nullptr) {
      // Open instances keep their records, and a failed allocation keeps
      // the old table: the module stays usable either way.
      printk("FMT: allocate %s fmt context fail", kFamily[i].tag);
      r = fail(FMT_E_REALLOC);
    } else {
      // The old table is released after the new one has been obtained, never before.
      if (st.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, st.table);
      st.table = t;
      st.max = static_cast<uint32_t>(value);
    }
  }
  unl_mtx(st.mutex);
  return r;
}

int get(uint32_t i, FMT_CONTEXT* h, uint32_t code, void* out) {
  state_t& st = g_state[i];
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(st.mutex);
  const int v = static_cast<int>(st.max);
  unl_mtx(st.mutex);
  // The count is both returned and, when out is given, stored there.
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
  return v;
}

int func(uint32_t i, FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    if (code == MW_FMT_CHECK_EXT) {
      const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
      // A mismatch gives a plain -1 without an error message, since trying the extension against
      // several formats is normal. Letter case is ignored.
      return ext != nullptr && wstr_casecmp_prefix(ext, kFamily[i].ext) == 0 ? 3 : -1;
    }
    if (code == MW_FMT_GET_KIND) return FMT_CAP_DEMUX;
  }
  printk("%s fmt_%s_func() no such command 0x%x", kFamily[i].TAG, kFamily[i].tag, static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

// The record an instance parses: its own for a cached context, else the
// caller's.
auddemux_audio_t* audio_of(FMT_CONTEXT* h) {
  const rec_t* r = static_cast<const rec_t*>(h->inst);
  // Callers go through here rather than use h->media, because for a cached sound that points to a
  // record of another type.
  return r != nullptr && r->own != nullptr ? r->own : static_cast<auddemux_audio_t*>(h->media);
}

// A cached audio context: a record of the demultiplexer's own named after
// it, reading through the context's source stream (its handle word gets
// the stream).
int bind_entry(rec_t* r, FMT_AUDIO_CTX* e) {
  void* b = nullptr;
  if (e->src.ops == nullptr || mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, sizeof(auddemux_audio_t)) != 0) return -1;
  std::memset(b, 0, sizeof(auddemux_audio_t));
  auto* a = static_cast<auddemux_audio_t*>(b);
  // The copy reads through a stream context of its own; if none is free the block goes back and
  // the slot stays unbound.
  a->src_h = stream_context_get();
  if (a->src_h == nullptr) {
    mw_mpl_rel(MW_POOL_GENERAL, b);
    return -1;
  }
  std::memcpy(a->name, e->name, sizeof a->name);
  a->src = e->src.ops;
  if (e->src.handle != nullptr) *e->src.handle = mw_arg_of(a->src_h);
  // Bound as the last step, so unbind_entry finds either a complete record or none.
  r->own = a;
  r->entry = e;
  return 0;
}

// What the parse found, into the cached context: the decoder's type, the
// sample rate, channels, bit rate and duration, the sample bits and the
// variable-rate flag.
void copy_results(rec_t* r) {
  // Does nothing for a caller's own record, which the parser filled directly, or before a parse
  // has counted.
  if (r == nullptr || r->own == nullptr || !r->own->parsed) return;
  const auddemux_audio_t* a = r->own;
  FMT_AUDIO_CTX* e = r->entry;
  e->parsed = 1;
  // Copied when it is 0 as well, so the cache remembers that the file was parsed and found unfit.
  e->valid = a->valid;
  e->file_size = a->file_size;
  e->info.type = a->type_code;
  e->info.words[0] = a->sample_rate;
  e->info.words[1] = a->channels;
  e->info.words[2] = a->bit_rate;
  e->info.words[3] = a->duration;
  e->info.bytes[0] = a->bits;
  e->info.bytes[1] = static_cast<uint8_t>(a->vbr);
}

void unbind_entry(rec_t* r) {
  if (r == nullptr || r->own == nullptr) return;
  // The stream context goes first, because the pointer to it lies in the block released next.
  if (r->own->src_h != nullptr) stream_context_release(r->own->src_h);
  mw_mpl_rel(MW_POOL_GENERAL, r->own);
  r->own = nullptr;
  r->entry = nullptr;
}

int open(uint32_t i, FMT_CONTEXT* h) {
  state_t& st = g_state[i];
  if (h == nullptr || h->media == nullptr || st.table == nullptr) return fail(FMT_E_NO_CTX);
  // The lock covers the search and the claim together, so two tasks opening at once cannot get the
  // same record.
  loc_mtx(st.mutex);
  rec_t* rec = nullptr;
  for (uint32_t k = 0; k < st.max; ++k) {
    if (!st.table[k].used) {
      rec = &st.table[k];
      rec->used = 1;
      rec->slot = k;
      break;
    }
  }
  unl_mtx(st.mutex);
  if (rec == nullptr) {
    printk("TSRA %s fmt has too many instances", kFamily[i].tag);
    return fail(FMT_E_TOO_MANY);
  }
  h->inst = rec;
  if (fmt_cache_is_entry(h->media, FMT_KIND_AUDIO) && bind_entry(rec, static_cast<FMT_AUDIO_CTX*>(h->media)) != 0) {
    printk("fmt_%s_open(): no record for the cached sound", kFamily[i].tag);
    return fail(FMT_E_OPEN);
  }
  auddemux_audio_t* a = audio_of(h);
  a->pieces = 0;
  a->next_time = 0;
  // MP3 and WAV keep the start found by an earlier parse, because process() does not parse again
  // while parsed is set.
  if (i == AUDDEMUX_AAC || i == AUDDEMUX_AC3 || i == AUDDEMUX_PCM) a->data_start = 0;
  // A fresh feed state, so nothing from an earlier run carries over; sync_feed fills it in before
  // feeding.
  a->feed = FMT_AUDDEMUX_CTX{};
  if (a->src == nullptr || a->src->open(a->src_h, a->name, u"r") < 0) {
    char name[64];
    name_text(a->name, name, sizeof name);
    if (i == AUDDEMUX_AC3)
      printk("fmt_ac3demux_open(): p_source->open(%d) fail.", -1);
    else if (i == AUDDEMUX_PCM)
      printk("fmt_pcmdemux_open():  p_source->open(%s) fail.", name);
    else
      printk("fmt_%s_open(): p_source->open(%s) fail.", kFamily[i].tag, name);
    return fail(FMT_E_OPEN);
  }
  return 0;
}

int close(uint32_t i, FMT_CONTEXT* h) {
  state_t& st = g_state[i];
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  // Looked up before the unbinding below, after which a cached sound's own record is gone.
  auddemux_audio_t* a = audio_of(h);
  int r = 0;
  // The stream is closed while its context still exists. A failed close is reported, but the slot
  // is freed all the same.
  if (a->src != nullptr && a->src->close(a->src_h) < 0) {
    printk("fmt_%s_close(): p_source->close() fail.", kFamily[i].tag);
    mw_msgmgr_post(FMT_E_CLOSE, 0, 0);
    r = -1;
  }
  loc_mtx(st.mutex);
  unbind_entry(static_cast<rec_t*>(h->inst));
  // Zeroing the record clears used, which makes the slot free for the next open.
  if (h->inst != nullptr) std::memset(h->inst, 0, sizeof(rec_t));
  h->inst = nullptr;
  unl_mtx(st.mutex);
  return r;
}

void sync_feed(auddemux_audio_t* a) {
  // Repeated on each process() call that goes on to feed, so a change to the audio record between
  // calls reaches the feeder.
  a->feed.feed = a->feed_ops;
  a->feed.obj = a->obj;
  a->feed.data_start = a->data_start;
  a->feed.file_end = a->file_size;
  a->feed.chunk = a->piece_size;
}

int process(uint32_t i, FMT_CONTEXT* h, uint32_t mode, mw_arg arg_a, mw_arg) {
  state_t& st = g_state[i];
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(st.mutex);
  const bool have = h->inst != nullptr;
  unl_mtx(st.mutex);
  if (!have) return fail(FMT_E_NO_CTX);
  auddemux_audio_t* a = audio_of(h);
  int r = 0;
  // The first call parses, whatever its mode; later ones go straight to the work while parsed
  // stays set.
  if (!a->parsed) r = run_parser(i, a);
  copy_results(static_cast<rec_t*>(h->inst));
  // Mode 1 asks for the parse alone. An unfit file stops here too, so the feeding below can rely
  // on valid header values.
  if (!a->valid || mode == 1) return i == AUDDEMUX_PCM ? 0 : r;
  sync_feed(a);
  if (mode == FMT_OP_FORWARD) {
    // All ones in next_time marks the end of the sound, after which forward calls feed nothing
    // until a time search resets it.
    if (a->next_time != ~0ull) {
      // Nothing has been fed yet, so the feeder may not take the stream's position as given.
      if (a->pieces == 0) a->feed.positioned = 0;
      const int fed = fmt_auddemux_forward(&a->feed, a->src, a->src_h, static_cast<uint32_t>(arg_a));
      // A negative result is an error code and must not be added to the count.
      a->pieces += static_cast<uint32_t>(fed > 0 ? fed : 0);
      if (a->feed.end_time == ~0ull) a->next_time = ~0ull;
      if (a->feed.error) a->error = 1;
    }
  } else if (mode == FMT_OP_FEED_EOS) {
    // Marking the end in next_time afterwards keeps the end of stream from being sent twice.
    if (a->next_time != ~0ull && fmt_auddemux_eos(&a->feed, a->src, a->src_h) == 0) {
      ++a->pieces;
      a->next_time = ~0ull;
    }
  } else if (mode == FMT_OP_FW_TIME_SEARCH && i == AUDDEMUX_WAV) {
    const uint32_t bps = a->bits / 8;
    // The division by 1000 comes before the channel and byte factors, so the offset falls on a
    // whole sample of every channel. At 44100 Hz, 1001 ms gives 44144 samples, and for 16-bit
    // stereo 176576 bytes.
    uint64_t off = static_cast<uint64_t>(a->sample_rate) * static_cast<uint32_t>(arg_a) / 1000 * a->channels * bps;
    if (a->type_code == AUDDEMUX_TYPE_ADPCM && a->samples_per_block != 0) {
      // IMA ADPCM has 4 bits a sample: the search goes by whole blocks.
      const uint64_t blocks =
          static_cast<uint64_t>(a->sample_rate) * static_cast<uint32_t>(arg_a) / 1000 / a->samples_per_block;
      const uint32_t align = 4 * a->channels + (a->channels * (a->samples_per_block - 1) * 4) / 8;
      // For two channels and 1017 samples a block, 10000 ms at 44100 Hz is block 433, or byte
      // 443392 of the data. The decoder can start there because a block header restarts it.
      off = blocks * align;
    }
    off += a->data_start;
    // A time past the end lands on the end of the file.
    if (off > a->file_size) off = a->file_size;
    r = a->src->seek(a->src_h, static_cast<int64_t>(off), 0);
    if (r < 0) {
      printk("fmt_wavdemux_process(): FMT_OP_FW_TIME_SEARCH failed!!!");
      a->error = 1;
    }
    // A count other than 0 keeps the next forward call from clearing positioned, which would throw
    // this seek away.
    a->pieces = 1;
    a->feed.positioned = 1;
    // Clearing both end marks lets feeding resume after a search back from the end.
    a->next_time = 0;
    a->feed.end_time = 0;
    return r;
  }
  return i == AUDDEMUX_PCM ? 0 : r;
}

// The descriptor holds plain function pointers with no place for a module number, so the template
// builds one set of functions per module with the number fixed in it.
template <uint32_t I>
struct Module {
  static int init_() { return init(I); }
  static int set_(FMT_CONTEXT* h, uint32_t c, mw_arg v) { return set(I, h, c, v); }
  static int get_(FMT_CONTEXT* h, uint32_t c, void* o) { return get(I, h, c, o); }
  static int func_(FMT_CONTEXT* h, uint32_t c, mw_arg a) { return func(I, h, c, a); }
  static int open_(FMT_CONTEXT* h) { return open(I, h); }
  static int close_(FMT_CONTEXT* h) { return close(I, h); }
  static int process_(FMT_CONTEXT* h, uint32_t m, mw_arg a, mw_arg b) { return process(I, h, m, a, b); }
  // The entries are matched to FMT_DESC by position.
  static constexpr FMT_DESC desc = {init_, hook, hook, set_, get_, func_, hook, open_, close_, process_};
};

struct Init {
  // Runs during static construction, so max is already 1 when a module's init allocates its table.
  Init() { auddemux_reset(); }
} g_init;

}  // namespace

const FMT_DESC fmt_aacdemux_desc = Module<AUDDEMUX_AAC>::desc;
const FMT_DESC fmt_ac3demux_desc = Module<AUDDEMUX_AC3>::desc;
const FMT_DESC fmt_mp3demux_desc = Module<AUDDEMUX_MP3>::desc;
const FMT_DESC fmt_pcmdemux_desc = Module<AUDDEMUX_PCM>::desc;
const FMT_DESC fmt_wavdemux_desc = Module<AUDDEMUX_WAV>::desc;

// Parses without a module instance or table: the caller's record must already have its source
// stream open. A module number out of range is parsed as WAV.
int auddemux_parse(uint32_t module, auddemux_audio_t* a) {
  return run_parser(module < AUDDEMUX_MODULES ? module : 4, a);
}

void auddemux_reset() {
  // Each module starts with room for one instance and no table; MW_FMT_MAX_CONTEXTS changes the
  // count later.
  for (auto& s : g_state) s = state_t{0, 1, nullptr, 0};
}
