// The AVI file layout as the muxer writes it: RIFF and hdrl headers, the
// stream lists with their super indexes, the odml and INFO lists, the JUNK
// chunk with the thumbnail reserve and the private record, the movi list
// header, the standard index chunks and the extension RIFF's sizes. Every
// byte goes through the sink's byte writers.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/avi/avimux_int.h"
#include "src/mw/formats/fmt_stream.h"

namespace {

// A sticky writer: after the first failure nothing more is written and the
// failure is kept.
struct W {
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  // Holds zero or the first negative result. Callers can emit a whole run of fields and test this
  // once, but a failure hit elsewhere, such as an index read, isn't recorded here and has to be
  // returned separately.
  int r = 0;
  void le32(uint32_t v) {
    if (r >= 0) r = put_le32(s, h, v);
  }
  void le16(uint32_t v) {
    // The mask lets callers pass wider fields; the upper bits are dropped without an error.
    if (r >= 0) r = put_le16(s, h, v & 0xffffu);
  }
  void u8(uint32_t v) {
    if (r >= 0) r = put_byte(s, h, v & 0xffu);
  }
  void cc(uint32_t v) {
    if (r >= 0) r = put_be32(s, h, v);
  }
  void be16(uint32_t v) {
    if (r >= 0) r = put_be16(s, h, v & 0xffffu);
  }
  void le64(uint32_t v) {
    if (r >= 0) r = put_le64(s, h, v);
  }
  void zeros(uint32_t n) {
    if (r >= 0 && n > 0) r = put_zeros(s, h, n);
  }
  void bytes(const uint8_t* p, uint32_t n) {
    if (r >= 0 && n > 0) {
      const int w = s->write(h, n, p);
      // The sink returns the number of bytes taken, so a short write is turned into -1 while a
      // negative code is kept as it is.
      r = w == static_cast<int>(n) ? 0 : (w < 0 ? w : -1);
    }
  }
};

// Guarantees a negative result even if r is zero or positive, since callers test for failure with
// r < 0.
int failed(const char* line, int r) {
  printk("%s", line);
  return r < 0 ? r : -1;
}

// Two stream digits followed by the first two characters of the entry type. With avimux_nva at 2,
// data track 1 gets "03" plus those two characters. One digit is all there is room for, so the sum
// must stay below 10.
uint32_t misc_chunk_id(const fmt_movie_t* m, uint32_t i) {
  const uint32_t digit = '0' + avimux_nva(m) + i;
  return ('0' << 24) | (digit << 16) | (m->misc[i].entry_type >> 16);
}

// OR works as an addition here because the last byte is already '0' (0x30), whose bits every
// decimal digit contains: n = 2 gives 0x30 | 0x32 = '2', hence "ix02". Holds for n from 0 to 9.
uint32_t ix_code(uint32_t n) { return avi_fourcc("ix00") | ('0' + n); }

// Index entries of a stream: the first `spilled` from the temporary index
// file, the rest from memory.
struct Entries {
  // After a tail cut, count can be smaller than spilled; the readers then stop inside the file
  // part and never touch mem. file_pos is where the stream's region starts in the index file.
  uint32_t count, spilled, file_pos;
  const uint8_t* mem;
};

// Copies a stream's entries behind the header that ix_header wrote, in batches through a bounce
// buffer for the spilled part and straight from memory for the rest. Each offset is moved up by
// index_area, because the index chunks now lie between the 'movi' word and the first media chunk.
// The sizes go out unchanged, flag bit included.
int put_ix_a(fmt_movie_t* m, avimux_ctx* c, W& w, const Entries& e, uint32_t index_area) {
  uint8_t local[512];
  uint8_t* bounce = m->readback != nullptr ? m->readback : local;
  uint32_t bsize = m->readback != nullptr ? m->readback_size : sizeof local;
  // Keeps whole 8-byte entries in each batch, so no entry is split between two reads.
  bsize &= ~7u;
  if (bsize > 128u * 1024) bsize = 128u * 1024;
  uint32_t last_end = 0;
  for (uint32_t i = 0; i < e.count && w.r >= 0;) {
    const uint8_t* src = nullptr;
    uint32_t n = 0;
    if (i < e.spilled) {
      n = e.spilled - i;
      if (n * 8 > bsize) n = bsize / 8;
      // Spilled entries beyond count were cut from the recording and must not be written, or the
      // chunk would outgrow its declared size.
      if (n > e.count - i) n = e.count - i;
      if (m->idx_func == nullptr || m->idx_func->read(m->idx, e.file_pos + 8 * i, 8 * n, bounce) < 0) {
        printk("fmt_avimux_put_ix_a(): Detect index read error");
        // The writer's own state is still good at this point, so the read failure has to travel in
        // the return value.
        return -1;
      }
      src = bounce;
    } else {
      n = e.count - i;
      // Memory holds only what came after the spill, so entry i sits at slot i - spilled.
      src = e.mem + 8 * (i - e.spilled);
    }
    for (uint32_t j = 0; j < n && w.r >= 0; ++j) {
      // The first chunk's data lies 8 bytes into the raw file and 12 behind the 'movi' word, so
      // its stored offset is 12. With a 6224-byte index area it becomes 6236, counted from the
      // same word.
      const uint32_t off = load_le32(src + 8 * j) + index_area;
      const uint32_t size = load_le32(src + 8 * j + 4);
      w.le32(off);
      w.le32(size);
      // The flag bit must be masked out, or the end would land far beyond the file.
      last_end = off + (size & ~AVI_NOT_KEY);
    }
    i += n;
  }
  if (w.r < 0) {
    printk("fmt_avimux_put_ix_a(): Detect write error");
    return w.r;
  }
  // Keeps the furthest end over all streams, relative to the 'movi' word. Close resets it to 0
  // first and afterwards starts the JUNK chunk for cut frames there, so every index must be
  // written before that step.
  if (last_end > c->highest_end) c->highest_end = last_end;
  return 0;
}

// An OpenDML standard index header: two longs per entry, type 1 (index of chunks). The size field
// leaves out the 8-byte chunk header, so the whole chunk takes 32 + 8 * entries bytes, the same
// figure that index_area, the super index and close's layout use.
void ix_header(W& w, uint32_t code, uint32_t chunk_id, uint32_t entries, uint32_t base) {
  w.cc(code);
  w.le32(24 + 8 * entries);
  w.le16(2);
  w.u8(0);
  w.u8(1);
  w.le32(entries);
  w.cc(chunk_id);
  w.le64(base);
  w.le32(0);
}

// Bytes taken by all standard index chunks together. 300 video and 470 audio entries give 2432 +
// 3792 = 6224. The counts must be final, after any cut or dropped sound chunk, as the offsets and
// the inserted space both depend on this sum.
uint32_t index_area(const fmt_movie_t* m) {
  uint32_t I = m->vcount * 8 + 32;
  if (m->audio_type) I += m->acount * 8 + 32;
  for (uint32_t i = 0; i < m->misc_count && i < AVIMUX_MISC_MAX; ++i) I += m->misc[i].total_count * 8 + 32;
  return I;
}

// The audio format's strh and strf values (strh rate is the sample rate).
struct AudioFmt {
  // Players derive the time base from rate / scale. Compressed formats count chunks, so scale is
  // the samples per chunk: 48000 / 1024 gives 46.875 chunks a second. PCM counts sample frames
  // instead, with scale 1.
  uint32_t handler, avg, align, bits, scale, length, sample_size;
  uint8_t extra[14];
};

AudioFmt audio_fmt(const fmt_movie_t* m) {
  AudioFmt a{};
  // Zero channels or samples per chunk are taken as 1, which keeps spf - 1 and the division by spf
  // below valid.
  const uint32_t ch = m->audio_channels ? m->audio_channels : 1;
  const uint32_t spf = m->audio_spf ? m->audio_spf : 1;
  const uint32_t rate = m->audio_rate;
  a.scale = spf;
  a.length = m->acount;
  switch (m->audio_type) {
    case FMT_AUDIO_AAC: {
      a.handler = avi_fourcc("mp4a");
      a.avg = m->audio_bitrate / 8;
      a.align = 1024;
      const uint32_t asc = fmt_aac_audio_specific_config(rate, ch);
      // The first two bytes of extra are the little-endian count of format bytes that follow; here
      // two, the AudioSpecificConfig with its high byte first.
      a.extra[0] = 2;
      a.extra[2] = static_cast<uint8_t>(asc >> 8);
      a.extra[3] = static_cast<uint8_t>(asc);
      break;
    }
    case FMT_AUDIO_IMA_ADPCM:
      a.handler = ('m' << 24) | ('s' << 16) | 0x11;
      // Each channel has a 4-byte block header that carries the first sample, then 4 bits for
      // every further one. Stereo with 2041 samples: 8 + 2 * 2040 * 4 / 8 = 2048 bytes.
      a.align = 4 * ch + (ch * (spf - 1) * 4) / 8;
      // The product is taken in 64 bits so that it can't wrap before the division. 2048 * 48000 /
      // 2041 gives 48164 bytes a second.
      a.avg = static_cast<uint32_t>(static_cast<uint64_t>(a.align) * rate / spf);
      a.bits = 4;
      a.extra[0] = 2;
      a.extra[2] = static_cast<uint8_t>(spf);
      a.extra[3] = static_cast<uint8_t>(spf >> 8);
      break;
    case FMT_AUDIO_PCM:
      a.handler = 1;
      a.bits = m->audio_bits;
      a.align = a.bits * ch / 8;
      a.avg = a.align * rate;
      a.scale = 1;
      // One chunk holds spf sample frames, so the stream length is chunks times spf, in units of
      // sample_size bytes.
      a.length = m->acount * spf;
      a.sample_size = a.align;
      break;
    case 0x2000:  // AC-3
      a.handler = avi_fourcc("mp4a");
      // Bytes per second fixed by channel count, 384 or 192 kbit/s; the movie's audio_bitrate
      // isn't consulted.
      a.avg = ch == 6 ? 48000 : 24000;
      a.align = 1536;
      break;
    case 0x55: {  // MP3
      const uint8_t mp3[14] = {12, 0, 1, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0x71, 0x05};
      std::memcpy(a.extra, mp3, sizeof mp3);
      break;
    }
    default: break;
  }
  return a;
}

void write_video_strl(W& w, const fmt_movie_t* m, const avimux_ctx* c) {
  const uint32_t cc = avimux_video_fourcc(m);
  const uint32_t fields = avimux_fields(m);
  w.cc(avi_fourcc("LIST"));
  // Includes the indx chunk that the caller writes right after this function: 4 for 'strl', 64
  // strh, 48 strf, 108 vprp with any filler, 48 indx. A change to any of these must also reach
  // fmt_avimux_init_header and the hdrl size.
  w.le32(272);
  w.cc(avi_fourcc("strl"));
  w.cc(avi_fourcc("strh"));
  w.le32(56);
  w.cc(avi_fourcc("vids"));
  w.cc(cc);
  w.le32(0);
  w.le32(0);
  w.le32(0);
  w.le32(m->frame_tick);
  w.le32(m->clock);
  w.le32(0);
  w.le32(m->vcount);
  w.le32(c->largest[0]);
  w.le32(10000);
  w.le32(0);
  w.le32(0);
  w.le16(m->disp_w);
  w.le16(m->disp_h);
  w.cc(avi_fourcc("strf"));
  w.le32(40);
  w.le32(40);
  w.le32(m->width);
  w.le32(m->height);
  w.le16(1);
  w.le16(24);
  w.cc(cc);
  w.le32(m->width * m->height * 6);
  w.zeros(16);
  w.cc(avi_fourcc("vprp"));
  // Nine longs plus 32 bytes per field: 36 + 32 = 68, or 36 + 64 = 100.
  w.le32(fields == 2 ? 100 : 68);
  w.le32(0);
  w.le32(0);
  // Rounded up to a whole refresh rate: 90000 / 3003 is 29.97 and yields 30. A zero tick yields 0
  // instead of a division by zero.
  w.le32(m->frame_tick ? (m->clock + m->frame_tick - 1) / m->frame_tick : 0);
  w.le32(m->width);
  w.le32(m->height);
  // Horizontal part in the upper half, vertical in the lower: 16:9 becomes 0x00100009.
  w.le32(static_cast<uint32_t>(m->aspect_x) << 16 | m->aspect_y);
  w.le32(m->width);
  w.le32(m->height);
  w.le32(fields);
  for (uint32_t f = 0; f < fields; ++f) {
    w.le32(m->height / fields);
    w.le32(m->width);
    w.le32(m->height / fields);
    w.le32(m->width);
    w.zeros(16);
  }
  // Stands in for the second field's 32 bytes (8 header, 24 zeros), so the list is 272 bytes long
  // for one field or two and the header size can be known without looking at the scan type.
  if (fields == 1) {
    w.cc(avi_fourcc("JUNK"));
    w.le32(24);
    w.zeros(24);
  }
}

void write_audio_strl(W& w, const fmt_movie_t* m, const avimux_ctx* c) {
  const AudioFmt a = audio_fmt(m);
  w.cc(avi_fourcc("LIST"));
  // 4 for 'strl', 64 strh, 38 strf and the 48-byte indx chunk added by the caller. The strf part
  // is constant because all 14 extra bytes are written for every format.
  w.le32(154);
  w.cc(avi_fourcc("strl"));
  w.cc(avi_fourcc("strh"));
  w.le32(56);
  w.cc(avi_fourcc("auds"));
  w.cc(a.handler);
  w.le32(0);
  w.le32(0);
  w.le32(0);
  w.le32(a.scale);
  w.le32(m->audio_rate);
  w.le32(0);
  w.le32(a.length);
  w.le32(c->largest[1]);
  w.le32(0);
  w.le32(a.sample_size);
  w.le32(0);
  w.le16(0);
  w.le16(0);
  w.cc(avi_fourcc("strf"));
  w.le32(30);
  w.le16(m->audio_type);
  w.le16(m->audio_channels);
  w.le32(m->audio_rate);
  w.le32(a.avg);
  w.le16(a.align);
  w.le16(a.bits);
  w.bytes(a.extra, sizeof a.extra);
}

void write_misc_strl(W& w, const fmt_movie_t* m, const avimux_ctx* c, uint32_t i) {
  w.cc(avi_fourcc("LIST"));
  // 4 for 'strl', 64 strh and the caller's 48-byte indx; a data stream gets no strf chunk.
  w.le32(116);
  w.cc(avi_fourcc("strl"));
  w.cc(avi_fourcc("strh"));
  w.le32(56);
  w.cc(avi_fourcc("dats"));
  w.cc(m->misc[i].entry_type);
  w.le32(0);
  w.le32(0);
  w.le32(0);
  // Scale over a rate of 90000, so the sample duration is in 90 kHz ticks; 90000 would mean one
  // sample a second.
  w.le32(m->misc[i].sample_duration);
  w.le32(90000);
  w.le32(0);
  w.le32(m->misc[i].total_count);
  w.le32(c->largest[2 + i]);
  w.le32(0);
  w.le32(0);
  w.le32(0);
  w.le16(0);
  w.le16(0);
}

// The private record's lists: n big-endian words, the first `spilled`
// from the temporary index file at file_pos, the rest from memory.
int write_list(fmt_movie_t* m, W& w, uint32_t n, uint32_t spilled, uint32_t file_pos, const uint8_t* mem) {
  // The words are already stored big-endian, so they are copied as raw bytes without conversion.
  uint8_t local[512];
  uint8_t* bounce = m->readback != nullptr ? m->readback : local;
  uint32_t bsize = (m->readback != nullptr ? m->readback_size : sizeof local) & ~3u;
  for (uint32_t i = 0; i < n && w.r >= 0;) {
    if (i < spilled) {
      uint32_t k = spilled - i;
      if (k > n - i) k = n - i;
      if (4 * k > bsize) k = bsize / 4;
      // Leaves the writer's state untouched, so the caller has to check this return value as well
      // as w.r.
      if (m->idx_func == nullptr || m->idx_func->read(m->idx, file_pos + 4 * i, 4 * k, bounce) < 0) return -1;
      w.bytes(bounce, 4 * k);
      i += k;
    } else {
      w.bytes(mem + 4 * (i - spilled), 4 * (n - i));
      i = n;
    }
  }
  return w.r;
}

}  // namespace

// Computes the header length without writing, so close can insert the space first. It must equal
// what fmt_avimux_write_header emits: 88 for RIFF, hdrl and avih, 328 for the video list plus
// odml, 162 for audio, 124 per data track, INFO, and 12 for the movi list header. Close adds the
// JUNK chunk with its reserve, private record and padding.
uint32_t fmt_avimux_init_header(const fmt_movie_t* m, const STREAM_DESC*, uint32_t misc, uint32_t info_size) {
  uint32_t n = 88;
  if (m->video_present) n += 328;
  if (m->audio_type) n += 162;
  return n + 124 * misc + info_size + 12;
}

// A super index (type 0) with a single entry, as each stream has one standard index chunk. The
// position is absolute in the file and the size includes that chunk's own 8-byte header.
int fmt_avimux_write_indx(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t chunk_id, uint32_t entries,
                          uint32_t position) {
  W w{s, h};
  w.cc(avi_fourcc("indx"));
  w.le32(40);
  w.le16(4);
  w.u8(0);
  w.u8(0);
  w.le32(1);
  w.cc(chunk_id);
  w.zeros(12);
  w.le64(position);
  w.le32(32 + 8 * entries);
  w.le32(entries);
  if (w.r < 0) return failed("fmt_avimux_write_indx(): Detect write error", w.r);
  return 0;
}

// Writes everything from byte 0 up to the end of the 'movi' word in one pass. Counts, ix_pos,
// largest, info_size and junk must be final beforehand. total_frames goes to avih and covers the
// first RIFF only, while dmlh gets the count for the whole file.
int fmt_avimux_write_header(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t riff_size,
                            uint32_t total_frames, uint32_t movi_payload) {
  if (s->seek(h, 0, 0) < 0) {
    printk("fmt_avimux_write_header(): p_sink->seek() fail.");
    return -1;
  }
  W w{s, h};
  const uint32_t misc = c->misc_count;
  const bool video = m->video_present != 0, audio = m->audio_type != 0;
  // With video: 4 for 'hdrl', 64 avih, 280 for the video list and 48 for the odml list make 396.
  const uint32_t hdrl = (video ? 396 : 70) + (audio ? 162 : 0) + 124 * misc;
  w.cc(avi_fourcc("RIFF"));
  w.le32(riff_size);
  w.cc(avi_fourcc("AVI "));
  w.cc(avi_fourcc("LIST"));
  w.le32(hdrl);
  w.cc(avi_fourcc("hdrl"));
  // avih
  w.cc(avi_fourcc("avih"));
  w.le32(56);
  // Microseconds per frame, rounded to nearest: tick 3003 at 90000 gives 33367. Ticks from 4295 up
  // would overflow 32 bits in the product, hence the wide type.
  w.le32(video && m->clock
             ? static_cast<uint32_t>((static_cast<uint64_t>(m->frame_tick) * 1000000 + m->clock / 2) / m->clock)
             : 0);
  w.le32(0);
  w.le32(0);
  w.le32(0x110);
  w.le32(total_frames);
  w.le32(0);
  w.le32((video ? 1 : 0) + (audio ? 1 : 0) + misc);
  w.le32(0);
  w.le32(m->width);
  w.le32(m->height);
  w.zeros(16);
  if (w.r < 0) return failed("fmt_avimux_write_avih(): Detect write error", w.r);
  if (video) {
    write_video_strl(w, m, c);
    // fmt_avimux_write_indx uses a writer of its own on the same sink, so a failure held in w has
    // to be caught before the call, or the index would land at the wrong place.
    if (w.r < 0) return failed("fmt_avimux_write_video_strl(): Detect write error", w.r);
    const int r = fmt_avimux_write_indx(s, h, avi_fourcc("00dc"), m->vcount, c->ix_pos[0]);
    if (r < 0) return failed("fmt_avimux_write_header(): Detect write error fail.", r);
  }
  if (audio) {
    write_audio_strl(w, m, c);
    if (w.r < 0) return failed("fmt_avimux_write_audio_strl(): Detect write error", w.r);
    const int r = fmt_avimux_write_indx(s, h, avi_fourcc("01wb"), m->acount, c->ix_pos[1]);
    if (r < 0) return failed("fmt_avimux_write_header(): Detect write error fail.", r);
  }
  for (uint32_t i = 0; i < misc; ++i) {
    write_misc_strl(w, m, c, i);
    if (w.r < 0) return failed("fmt_avimux_write_misc_strl(): Detect write error", w.r);
    const int r = fmt_avimux_write_indx(s, h, misc_chunk_id(m, i), m->misc[i].total_count, c->ix_pos[2 + i]);
    if (r < 0) return failed("fmt_avimux_write_header(): Detect write error fail.", r);
  }
  if (video) {
    w.cc(avi_fourcc("LIST"));
    w.le32(40);
    w.cc(avi_fourcc("odml"));
    w.cc(avi_fourcc("dmlh"));
    w.le32(28);
    w.le32(m->vcount);
    w.zeros(24);
    if (w.r < 0) return failed("fmt_avimux_write_odml(): Detect write error", w.r);
  }
  // INFO: date, time, maker data (each entry padded to an even size).
  const avimux_module_t& mod = avimux_module;
  w.cc(avi_fourcc("LIST"));
  // info_size counts the whole list including its 8-byte header, which the size field leaves out.
  w.le32(c->info_size - 8);
  w.cc(avi_fourcc("INFO"));
  w.cc(avi_fourcc("ICRD"));
  w.le32(12);
  uint8_t text[12] = {};
  // Ten characters of date and two zero bytes, so the text is terminated and its size is even.
  std::memcpy(text, m->date, 10);
  w.bytes(text, 12);
  w.cc(avi_fourcc("ICRT"));
  w.le32(10);
  uint8_t t2[10] = {};
  std::memcpy(t2, c->time, 8);
  w.bytes(t2, 10);
  uint32_t udta_bytes = 0;
  for (const auto& u : mod.udta) {
    if (!u.used) continue;
    const uint32_t need = 8 + u.size + (u.size & 1);
    // The 50 bytes are the list header, 'INFO' and the two dated entries (12 + 20 + 18). An entry
    // that would pass the size reserved at layout time is skipped, since overrunning it would
    // shift everything behind.
    if (50 + udta_bytes + need > c->info_size) continue;
    w.cc(u.tag);
    // The size field gives the unpadded length, as RIFF requires; a 5-byte entry still takes 8 + 5
    // + 1 = 14 bytes.
    w.le32(u.size);
    w.bytes(u.data, u.size);
    if (u.size & 1) w.u8(0);
    udta_bytes += need;
  }
  if (w.r < 0) return failed("fmt_avimux_write_info(): Detect write error", w.r);
  // JUNK: thumbnail reserve, private record, zeros.
  const uint32_t T = m->thumb_reserve;
  w.cc(avi_fourcc("JUNK"));
  w.le32(c->junk - 8);
  // Counts down the bytes still owed to the JUNK chunk as the reserve and the record are written.
  uint32_t payload = c->junk - 8;
  if (T > 0) {
    w.u8(0xa9);
    w.u8('t');
    w.u8('h');
    w.u8('m');
    // The reserve's own 8-byte header is part of T, so T must be 0 or at least 8.
    w.le32(T - 8);
    w.zeros(T - 8);
    payload -= T;
  }
  if (c->priv) {
    const uint32_t K = c->kcfno, V = m->vcount;
    // The record's fields are big-endian, unlike the RIFF fields around it, which is why plain
    // numbers go through cc. The fixed fields add up to 48 bytes, the part that AVI_PRIV_HEAD
    // accounts for below.
    w.cc(avi_fourcc("TSRA"));
    w.be16(m->aspect_x);
    w.be16(m->aspect_y);
    w.u8(m->mode);
    w.u8(m->M);
    w.u8(m->N);
    w.u8(m->H);
    w.cc(m->idr_interval);
    w.cc(m->frame_tick);
    w.cc(m->clock);
    w.cc(m->bitrate);
    w.cc(m->bitrate + m->audio_bitrate);
    w.cc(0);
    w.cc(avi_fourcc("kfrm"));
    w.cc(K);
    const uint32_t ks = (c->wp[AVI_R_KEY] - c->region[AVI_R_KEY]) / 4;
    int r = write_list(m, w, K, ks, c->region[AVI_R_KEY], m->index_buffer + AVI_IB_KEY);
    // This list carries no count of its own; its length is the video frame count.
    w.cc(avi_fourcc("pts "));
    const uint32_t cs = (c->wp[AVI_R_CTS] - c->region[AVI_R_CTS]) / 4;
    if (r >= 0) r = write_list(m, w, V, cs, c->region[AVI_R_CTS], m->index_buffer + AVI_IB_CTS);
    if (r < 0 || w.r < 0) return failed("fmt_avimux_priv_data(): Detect write error", r < 0 ? r : w.r);
    payload -= AVI_PRIV_HEAD + 4 * K + 4 * V;
  }
  // What remains is the cluster padding plus 1. Filling it exactly puts the 12-byte list header
  // right before movi_start, where the index chunks begin.
  w.zeros(payload);
  w.cc(avi_fourcc("LIST"));
  w.le32(4 + movi_payload);
  w.cc(avi_fourcc("movi"));
  if (w.r < 0) return failed("fmt_avimux_write_header(): Detect write error fail.", w.r);
  return 0;
}

int fmt_avimux_update_ext(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t P, uint32_t L) {
  if (s->seek(h, P - 20, 0) < 0) {
    printk("fmt_avimux_update_ext(): p_sink->seek() fail.");
    return -1;
  }
  // L is the data from P to the end of the file. The RIFF size adds the form type (4), the LIST
  // header (8) and the 'movi' word (4).
  if (put_le32(s, h, L + 16) < 0) {
    printk("fmt_avimux_update_ext(): Detect write error.");
    return -1;
  }
  if (s->seek(h, 4, 1) < 0) {
    printk("fmt_avimux_update_ext(): p_sink->seek() fail.");
    return -1;
  }
  if (put_le32(s, h, L + 4) < 0) {
    printk("fmt_avimux_update_ext(): Detect write error.");
    return -1;
  }
  return 0;
}

int fmt_avimux_update_header(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  const uint32_t size = static_cast<uint32_t>(m->end_pos);
  int r = 0;
  // Without an extension RIFF the sizes follow from the file's end and all frames belong to the
  // first RIFF. Otherwise the values kept for the first RIFF are used, which close has already
  // shifted for the inserted head.
  if (c->ext_movi_start == 0)
    r = fmt_avimux_write_header(m, c, s, h, size - 8, m->vcount, size - c->movi_start);
  else
    r = fmt_avimux_write_header(m, c, s, h, c->ext_riff_size, c->ext_vcfno, c->ext_movi_payload);
  if (r < 0) {
    printk("fmt_avimux_update_header(): fmt_avimux_update_ext() fail.");
    m->error = 1;
  }
  return r;
}

// Doesn't seek: the chunk goes where the header ended, at movi_start. The audio and data indexes
// must follow at once and in that order, to land on the positions already written into the super
// indexes.
int fmt_avimux_put_video_ix_a(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  W w{s, h};
  // Position of the 'movi' word, the origin of all entry offsets.
  const uint32_t base = c->movi_start - 4;
  ix_header(w, ix_code(0), avi_fourcc("00dc"), m->vcount, base);
  const Entries e{m->vcount, (c->wp[AVI_R_VIDEO] - c->region[AVI_R_VIDEO]) / 8, c->region[AVI_R_VIDEO],
                  m->index_buffer + AVI_IB_VIDEO};
  const int r = w.r >= 0 ? put_ix_a(m, c, w, e, index_area(m)) : w.r;
  if (r < 0) return failed("fmt_avimux_put_video_ix_a(): Detect write error", r);
  return 0;
}

int fmt_avimux_put_audio_ix(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  W w{s, h};
  const uint32_t base = c->movi_start - 4;
  ix_header(w, ix_code(1), avi_fourcc("01wb"), m->acount, base);
  const Entries e{m->acount, (c->wp[AVI_R_AUDIO] - c->region[AVI_R_AUDIO]) / 8, c->region[AVI_R_AUDIO],
                  m->index_buffer + AVI_IB_AUDIO};
  const int r = w.r >= 0 ? put_ix_a(m, c, w, e, index_area(m)) : w.r;
  if (r < 0) return failed("fmt_avimux_put_audio_ix(): Detect write error", r);
  return 0;
}

int fmt_avimux_put_misc_ix(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t i) {
  W w{s, h};
  const uint32_t base = c->movi_start - 4;
  // The number in the code and the one in the chunk id come from the same sum, so the index names
  // the stream its chunks belong to.
  ix_header(w, ix_code(avimux_nva(m) + i), misc_chunk_id(m, i), m->misc[i].total_count, base);
  const Entries e{m->misc[i].total_count, (c->wp[AVI_R_MISC0 + i] - c->region[AVI_R_MISC0 + i]) / 8,
                  c->region[AVI_R_MISC0 + i], m->index_buffer + AVI_IB_MISC + 4096 * i};
  const int r = w.r >= 0 ? put_ix_a(m, c, w, e, index_area(m)) : w.r;
  if (r < 0) return failed("fmt_avimux_put_misc_ix(): Detect write error", r);
  return 0;
}

// Stores the context as a fixed sequence of little-endian words, independent of struct padding.
// avimux_ctx_load reads by position alone, so any change in order or width must be made in both,
// and the total must fit in AVI_IDX_CTX_SLOT.
void avimux_ctx_save(const avimux_ctx* c, uint8_t* slot) {
  std::memset(slot, 0, AVI_IDX_CTX_SLOT);
  uint8_t* p = slot;
  auto put = [&p](uint32_t v) {
    store_le32(p, v);
    p += 4;
  };
  // Four byte fields in one word, slot lowest. The top one is widened to unsigned first, so that
  // shifting it by 24 can't reach a signed int's sign bit.
  put(static_cast<uint32_t>(c->slot) | c->used << 8 | c->spilled << 16 | static_cast<uint32_t>(c->snap_written) << 24);
  put(static_cast<uint32_t>(c->head_front) | static_cast<uint32_t>(c->priv) << 16);
  put(c->kcfno);
  put(c->kwait);
  for (uint32_t v : c->misc_id) put(v);
  put(c->junk);
  for (uint32_t v : c->region) put(v);
  for (uint32_t v : c->wp) put(v);
  put(c->priv_size);
  put(c->movi_start);
  put(c->ext_movi_start);
  put(c->ext_riff_size);
  put(c->ext_movi_payload);
  put(c->ext_acfno);
  put(c->ext_vcfno);
  for (uint32_t v : c->ix_pos) put(v);
  for (uint32_t v : c->largest) put(v);
  put(c->info_size);
  put(c->highest_end);
  put(static_cast<uint32_t>(c->vdelta_fx));
  put(static_cast<uint32_t>(c->vdelta_fx >> 32));
  // Eight characters without a terminator; loading puts the zero back.
  std::memcpy(p, c->time, 8);
  p += 8;
  put(c->misc_count);
}

void avimux_ctx_load(avimux_ctx* c, const uint8_t* slot) {
  *c = avimux_ctx{};
  const uint8_t* p = slot;
  auto get = [&p]() {
    const uint32_t v = load_le32(p);
    p += 4;
    return v;
  };
  uint32_t w = get();
  c->slot = static_cast<uint8_t>(w);
  c->spilled = static_cast<uint8_t>(w >> 16);
  c->snap_written = static_cast<uint8_t>(w >> 24);
  w = get();
  c->head_front = static_cast<uint16_t>(w);
  c->priv = static_cast<uint16_t>(w >> 16);
  c->kcfno = get();
  c->kwait = get();
  for (uint32_t& v : c->misc_id) v = get();
  c->junk = get();
  for (uint32_t& v : c->region) v = get();
  for (uint32_t& v : c->wp) v = get();
  c->priv_size = get();
  c->movi_start = get();
  c->ext_movi_start = get();
  c->ext_riff_size = get();
  c->ext_movi_payload = get();
  c->ext_acfno = get();
  c->ext_vcfno = get();
  for (uint32_t& v : c->ix_pos) v = get();
  for (uint32_t& v : c->largest) v = get();
  c->info_size = get();
  c->highest_end = get();
  // Read in a statement of its own because the operands of | have no fixed evaluation order; two
  // get() calls in one expression could swap the halves.
  const uint32_t lo = get();
  c->vdelta_fx = static_cast<uint64_t>(get()) << 32 | lo;
  std::memcpy(c->time, p, 8);
  c->time[8] = 0;
  p += 8;
  c->misc_count = static_cast<uint16_t>(get());
}
