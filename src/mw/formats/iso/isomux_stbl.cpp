// The stbl boxes of the ISO muxers: sample descriptions (avc1/avcC,
// mp4a/esds, the QuickTime sound, text and misc entries) and the sample
// tables, copied from INDEX_BUFFER or read back from the index file piece by
// piece through the read-back buffer.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"

namespace {

// Limits stack use: the offset pieces take 1024 bytes, the sdtp pieces 256 and the stts pieces
// 2048.
constexpr uint32_t kPiece = 256;  // entries of the stack pieces (stts, sdtp, in-memory stco)

// Turns the writer's status into the return value. The error flag is set on failure and never
// cleared here, so one failed box marks the whole movie. Nested writers report through this as
// well, so one fault logs a message at each level it passes.
int fail_msg(iso_w& w, const char* msg, uint32_t* error) {
  if (w.ok()) return 0;
  printk("%s", msg);
  if (error != nullptr) *error = 1;
  return w.r;
}

enum class Conv { None, Offset };

// Writes count entries of esize bytes of region reg: from INDEX_BUFFER, or
// read back from the index file. Offsets (Conv::Offset) are stored
// little-endian and written big-endian plus the inserted bytes.
int copy_table(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_w& w, uint32_t reg, uint32_t count, uint32_t esize,
               Conv conv, const char* read_msg) {
  // An earlier failure is handed back unchanged, and a table with no entries adds nothing after
  // its header.
  if (!w.ok() || count == 0) return w.r;
  if (!c->idx_in_file) {
    // kIsoBufOffset locates a region in the memory buffer, as c->start does in the index file;
    // both are indexed by the same region number.
    const uint8_t* t = src->index_buffer + kIsoBufOffset[reg];
    if (conv == Conv::None) {
      w.bytes(t, count * esize);
      return w.r;
    }
    // Conversion goes through a stack piece so that INDEX_BUFFER keeps its stored little-endian
    // values and is not shifted twice if it is read again. Offset conversion works on 4-byte
    // entries, whatever esize says.
    uint8_t piece[4 * kPiece];
    for (uint32_t done = 0; done < count && w.ok();) {
      const uint32_t k = count - done < kPiece ? count - done : kPiece;
      // A stored offset of 0x1000 with 0x200 inserted bytes is written as 00 00 12 00.
      for (uint32_t i = 0; i < k; ++i) store_be32(piece + 4 * i, load_le32(t + 4 * (done + i)) + c->inserted);
      w.bytes(piece, 4 * k);
      done += k;
    }
    return w.r;
  }
  // The buffer must hold at least one entry; otherwise the count per read below would be 0 and the
  // loop would never advance.
  if (src->readback == nullptr || src->readback_size < esize || src->idx == nullptr) {
    printk("%s", read_msg);
    w.r = -1;
    return w.r;
  }
  // Reads are cut to whole entries, so none is split between two pieces. A 1000-byte buffer with
  // 8-byte entries holds 125, and 300 entries take reads of 125, 125 and 50.
  const uint32_t per = src->readback_size / esize;
  for (uint32_t done = 0; done < count && w.ok();) {
    const uint32_t k = count - done < per ? count - done : per;
    const int r = src->idx->read(src->idx_h, c->start[reg] + done * esize, k * esize, src->readback);
    if (r < 0) {
      printk("%s", read_msg);
      w.r = r;
      return r;
    }
    // Converting in place is fine here, since the buffer is a scratch copy that the next read
    // overwrites.
    if (conv == Conv::Offset)
      for (uint32_t i = 0; i < k; ++i)
        store_be32(src->readback + 4 * i, load_le32(src->readback + 4 * i) + c->inserted);
    w.bytes(src->readback, k * esize);
    done += k;
  }
  return w.r;
}

// Returns the region of the sample sizes; the matching chunk offsets are the region right after
// it, which fmt_isomux_put_stco() reaches by adding 1. Misc tracks take a pair each, so track 1
// has its sizes at ISO_R_M0SIZE + 2. The region numbering must keep this pairing.
uint32_t reg_size(uint32_t kind, uint32_t misc) {
  return kind == ISO_KIND_VIDEO ? ISO_R_VSIZE : kind == ISO_KIND_AUDIO ? ISO_R_ASIZE : ISO_R_M0SIZE + 2 * misc;
}

// Text sample entry: the fixed fields and the font name as a Pascal string.
constexpr uint32_t kTextEntry = 66;
// The 16 bytes are the box header, the version and flags word and the entry count, giving 82 in
// all.
constexpr uint32_t kTextStsd = 16 + kTextEntry;

}  // namespace

// Builds a view of the movie's audio format and index access. The buffers and handles are
// borrowed, so the view must not outlive the movie or be kept after its index changes.
void iso_track_src_of(const fmt_movie_t* m, iso_track_src_t* src) {
  *src = iso_track_src_t{};
  src->audio_type = m->audio_type;
  src->channels = m->audio_channels;
  src->rate = m->audio_rate;
  src->bitrate = m->audio_bitrate;
  src->spf = m->audio_spf;
  src->bits = static_cast<uint8_t>(m->audio_bits);
  src->big_endian = m->audio_be;
  src->index_buffer = m->index_buffer;
  src->readback = m->readback;
  src->readback_size = m->readback_size;
  src->idx = m->idx_func;
  src->idx_h = m->idx;
  // Lets a writer that sees nothing but the view raise the movie's error flag. The const is cast
  // away for that, so the movie object itself must be writable.
  src->error = const_cast<uint32_t*>(&m->error);
}

// For these types a chunk holds spf samples of constant size, so stsz needs no list. The stsc and
// stsz writers repeat this test on the view's audio_type; a new type of this sort has to be added
// in all three places.
bool isomux_audio_framed(const fmt_movie_t* m) {
  return m->audio_type == FMT_AUDIO_PCM || m->audio_type == FMT_AUDIO_IMA_ADPCM;
}

bool isomux_alt_stts(const fmt_movie_t* m) {
  // The half-tick rate (59.94 Hz at 90 kHz): deltas alternate to stay exact.
  return m->frame_tick == 3003 && m->time_scale == 90000 && m->clock != 0 &&
         (uint64_t(m->frame_tick) * m->time_scale) % m->clock != 0 &&
         (uint64_t(2) * m->frame_tick * m->time_scale) % m->clock == 0;
}

// These sizes are written into box headers before the contents, so they must equal what the stsd
// writers put out byte for byte. For 16-bit PCM that is 16 + 52 = 68; 24-bit adds a 38-byte wave
// and a 24-byte chan box, hence 130.
uint32_t isomux_audio_stsd_size(const fmt_movie_t* m) {
  switch (m->audio_type) {
    case FMT_AUDIO_AAC: return 99;
    case FMT_AUDIO_IMA_ADPCM: return 124;
    case FMT_AUDIO_PCM:
      if (m->audio_rate >= 65536) return 112;
      return m->audio_bits == 16 ? 68 : 130;
    default: return 0;
  }
}

uint32_t isomux_audio_stsz_size(const fmt_movie_t* m) {
  // Must agree with fmt_isomux_put_stsz(), because the stbl size is built from it: 100 AAC frames
  // give 420 bytes, framed audio stays at 20.
  return m->audio_type == FMT_AUDIO_AAC ? 20 + 4 * m->acount : 20;
}

// ---- video ---------------------------------------------------------------------------------

int fmt_isomux_put_video_stsd(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h) {
  const iso_vtrak_box_t* t = c->vtab;
  iso_w w{s, h, 0};
  // The size comes from the box table and is not recomputed here, so it must already count pasp,
  // clap and btrt under the same conditions as tested below. With none of them, an SPS of 20 bytes
  // and a PPS of 4, it is 16 + 86 + 43 = 145.
  w.box(t[11].size, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  w.box(t[11].size - 16, iso_fourcc("avc1"));
  w.zeros(6);
  w.u16(1);
  w.zeros(16);
  w.u16(m->width);
  w.u16(m->height);
  // Horizontal and vertical resolution as 16.16 fixed point, 72 dpi.
  w.u32(0x00480000);
  w.u32(0x00480000);
  w.u32(0);
  w.u16(1);
  // A Pascal string in a fixed 32-byte field: the first byte is the text length, 21, and must
  // change with the text. The rest of the array is zero-filled.
  char name[32] = {21,  'T', 'e', 's', 's', 'a', 'r', 'i', 'n', 'e', ' ',
                   'A', 'V', 'C', ' ', 'e', 'n', 'c', 'o', 'd', 'e', 'r'};
  w.bytes(name, sizeof name);
  w.u16(0x0018);
  w.u16(0xffff);
  if (isomux_vbox_on(c, m, 12)) {
    w.box(16, iso_fourcc("pasp"));
    w.u32(m->pasp_h);
    w.u32(m->pasp_v);
  }
  if (t[13].enabled) {
    // Width and height over 1 with both offsets at 0/1, so the clean aperture is the full picture.
    w.box(40, iso_fourcc("clap"));
    w.u32(m->width);
    w.u32(1);
    w.u32(m->height);
    w.u32(1);
    w.u32(0);
    w.u32(1);
    w.u32(0);
    w.u32(1);
  }
  // The 19 bytes are the 8-byte header plus 11 of fixed fields around the two parameter sets; an
  // SPS of 20 and a PPS of 4 give 43.
  w.box(19 + static_cast<uint32_t>(c->sps_len + c->pps_len), iso_fourcc("avcC"));
  w.u8(1);
  // Profile, compatibility and level are copied from the bytes after the SPS's NAL header. The
  // length tests keep a short or absent SPS from being read past its end.
  w.u8(c->sps_len > 1 ? c->sps[1] : 0);
  w.u8(c->sps_len > 2 ? c->sps[2] : 0);
  w.u8(c->sps_len > 3 ? c->sps[3] : 0);
  // The low two bits say that NAL lengths in the samples take four bytes, and the low five bits of
  // the next byte count one SPS. The sample data has to be written to match.
  w.u8(0xff);
  w.u8(0xe1);
  w.u16(static_cast<uint32_t>(c->sps_len));
  w.bytes(c->sps, static_cast<uint32_t>(c->sps_len));
  w.u8(1);
  w.u16(static_cast<uint32_t>(c->pps_len));
  w.bytes(c->pps, static_cast<uint32_t>(c->pps_len));
  if (t[15].enabled) {
    w.box(20, iso_fourcc("btrt"));
    w.zeros(12);
  }
  return fail_msg(w, "fmt_isomux_put_video_stsd(): Detect write error", &m->error);
}

// One 8-byte entry per sample, copied as stored, so the index must already hold them in file byte
// order.
int fmt_isomux_put_ctts(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count) {
  iso_w w{s, h, 0};
  w.box(16 + 8 * count, iso_fourcc("ctts"));
  w.u32(0);
  w.u32(count);
  copy_table(c, src, w, ISO_R_CTTS, count, 8, Conv::None, "fmt_isomux_put_ctts(): Detect index read error.");
  return fail_msg(w, "fmt_isomux_put_ctts(): Detect write fail.", src->error);
}

int fmt_isomux_put_sdtp(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t count, uint32_t sync) {
  iso_w w{s, h, 0};
  w.box(12 + count, iso_fourcc("sdtp"));
  w.u32(0);
  // The level lookup runs on a copy, so walking through all samples leaves the context's own GOP
  // state untouched.
  FMT_GOP_CTX g = c->gop;
  fmt_gop_level(&g, 0);
  const uint8_t top = g.level[0];
  // The level of the anchor cycle alone would mark the IDR picture that
  // opens each later GOP as one nothing depends on (its place in the cycle
  // is a B picture's): a player dropping such samples would lose the GOP.
  // The sync samples of stss are never disposable.
  iso_track_src_t src;
  iso_track_src_of(m, &src);
  uint32_t next_sync = 0, k_sync = 0;  // 1-based number of the next sync sample (0: none left)
  // Fetches the sync list one entry at a time, since the whole list may not be in memory. Entries
  // are big-endian, as stss copies them unconverted. next_sync is zeroed first, so both the end of
  // the list and a read error stop the comparison loop below.
  auto read_sync = [&]() -> int {
    next_sync = 0;
    if (k_sync >= sync) return 0;
    uint8_t b[4];
    if (!c->idx_in_file) {
      memcpy(b, src.index_buffer + kIsoBufOffset[ISO_R_SYNC] + 4 * k_sync, 4);
    } else if (src.idx == nullptr || src.idx->read(src.idx_h, c->start[ISO_R_SYNC] + 4 * k_sync, 4, b) < 0) {
      return -1;
    }
    ++k_sync;
    next_sync = load_be32(b);
    return 0;
  };
  if (read_sync() < 0) w.r = -1;
  uint8_t piece[kPiece];
  for (uint32_t done = 0; done < count && w.ok();) {
    const uint32_t k = count - done < kPiece ? count - done : kPiece;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t n = done + i;
      bool is_sync = false;
      // Skips entries already passed, which relies on the list being in ascending order. For syncs
      // 1, 16 and 31, index 1 moves on to 16, and index 15 then matches as sample 16.
      while (next_sync != 0 && next_sync < n + 1)
        if (read_sync() < 0) w.r = -1;
      if (next_sync == n + 1) is_sync = true;
      // 0x08 says no other sample depends on this one. It goes to samples on the top level, never
      // to the first sample or a sync sample, and to none at all when the top level is 0.
      piece[i] = n == 0 || is_sync ? 0 : (fmt_gop_level(&g, n) == top && top != 0 ? 0x08 : 0);
    }
    // A failed sync read leaves the rest of the piece unreliable, so it is dropped before being
    // written.
    if (!w.ok()) break;
    w.bytes(piece, k);
    done += k;
  }
  return fail_msg(w, "fmt_isomux_put_sdtp(): Detect write error", &m->error);
}

// Constant timing needs a single run for the whole track. Alternating timing has runs of length
// one, so it costs 8 bytes per sample: 4 samples make a 48-byte box instead of 24, which the
// enclosing stbl size must allow for.
int fmt_isomux_put_stts(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t delta, uint32_t kind) {
  iso_w w{s, h, 0};
  if (kind == ISO_KIND_VIDEO && c->alt_stts) {
    // One entry per sample: delta and delta + 1 alternately.
    w.box(16 + 8 * count, iso_fourcc("stts"));
    w.u32(0);
    w.u32(count);
    uint8_t piece[8 * kPiece];
    for (uint32_t done = 0; done < count && w.ok();) {
      const uint32_t k = count - done < kPiece ? count - done : kPiece;
      for (uint32_t i = 0; i < k; ++i) {
        store_be32(piece + 8 * i, 1);
        // Parity follows the sample's number in the whole track, not in the piece. With delta 1501
        // the values run 1501, 1502, 1501, 1502.
        store_be32(piece + 8 * i + 4, delta + ((done + i) & 1u));
      }
      w.bytes(piece, 8 * k);
      done += k;
    }
  } else {
    w.box(24, iso_fourcc("stts"));
    w.u32(0);
    w.u32(1);
    w.u32(count);
    w.u32(delta);
  }
  return fail_msg(w, "fmt_isomux_put_stts(): Detect write fail.", src->error);
}

int fmt_isomux_put_stsc(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t chunks,
                        uint32_t kind) {
  (void)c;
  (void)chunks;
  const bool framed =
      kind == ISO_KIND_AUDIO && (src->audio_type == FMT_AUDIO_PCM || src->audio_type == FMT_AUDIO_IMA_ADPCM);
  iso_w w{s, h, 0};
  // One run starting at chunk 1 describes the entire track because the samples per chunk never
  // vary, so the chunk count is not needed. Video, AAC and misc tracks have one sample in a chunk;
  // framed audio has spf.
  w.box(28, iso_fourcc("stsc"));
  w.u32(0);
  w.u32(1);
  w.u32(1);
  w.u32(framed ? src->spf : 1);
  w.u32(1);
  return fail_msg(w, "fmt_isomux_put_stsc(): Detect write fail.", src->error);
}

int fmt_isomux_put_stsz(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t kind, uint32_t misc) {
  iso_w w{s, h, 0};
  const bool framed =
      kind == ISO_KIND_AUDIO && (src->audio_type == FMT_AUDIO_PCM || src->audio_type == FMT_AUDIO_IMA_ADPCM);
  if (framed) {
    w.box(20, iso_fourcc("stsz"));
    w.u32(0);
    // Below 65536 Hz the size field is 1; from there up it is the bytes of one sample across the
    // channels, so two channels at 24 bits give 6.
    w.u32(src->rate < 65536 ? 1 : src->channels * src->bits / 8);
    // count is in frames but the box counts samples: 10 frames of 1024 are entered as 10240.
    w.u32(count * src->spf);
  } else {
    w.box(20 + 4 * count, iso_fourcc("stsz"));
    w.u32(0);
    w.u32(0);
    w.u32(count);
    copy_table(c, src, w, reg_size(kind, misc), count, 4, Conv::None, "fmt_isomux_put_stsz(): Detect write error.");
  }
  return fail_msg(w, "fmt_isomux_put_stsz(): Detect write error.", src->error);
}

int fmt_isomux_put_stco(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t kind, uint32_t misc) {
  iso_w w{s, h, 0};
  w.box(16 + 4 * count, iso_fourcc("stco"));
  w.u32(0);
  w.u32(count);
  // The region after the sizes holds the offsets. They go through Conv::Offset because they were
  // recorded without the inserted bytes and would otherwise point too early in the finished file.
  copy_table(c, src, w, reg_size(kind, misc) + 1, count, 4, Conv::Offset,
             "fmt_isomux_put_stco(): Detect index read error.");
  return fail_msg(w, "fmt_isomux_put_stco(): Detect write() fail.", src->error);
}

int fmt_isomux_put_stss(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t sync) {
  iso_track_src_t src;
  iso_track_src_of(m, &src);
  iso_w w{s, h, 0};
  w.box(16 + 4 * sync, iso_fourcc("stss"));
  w.u32(0);
  w.u32(sync);
  // Entries are 1-based sample numbers already in file byte order, so no conversion is applied.
  copy_table(c, &src, w, ISO_R_SYNC, sync, 4, Conv::None, "fmt_isomux_put_stss(): detect index read error.");
  return fail_msg(w, "fmt_isomux_put_stss(): detect write fail.", &m->error);
}

// Writes bare 4-byte entries with no box header or count, so the caller has to put those out
// first. With in_file set, the entries come from file_offset in the index file and src->idx must
// be valid; otherwise table is written directly.
int fmt_isomux_put_sidx(ctx_fmt_isomux_t* c, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        const uint8_t* table, uint32_t file_offset, uint32_t in_file) {
  iso_w w{s, h, 0};
  if (!in_file) {
    w.bytes(table, 4 * count);
  } else if (src->readback != nullptr && src->readback_size >= 4) {
    const uint32_t per = src->readback_size / 4;
    for (uint32_t done = 0; done < count && w.ok();) {
      const uint32_t k = count - done < per ? count - done : per;
      const int r = src->idx->read(src->idx_h, file_offset + 4 * done, 4 * k, src->readback);
      if (r < 0) {
        printk("fmt_isomux_put_sidx(): Detect index read error.");
        w.r = r;
        break;
      }
      w.bytes(src->readback, 4 * k);
      done += k;
    }
  } else {
    w.r = -1;
  }
  (void)c;
  return fail_msg(w, "fmt_isomux_put_sidx(): Detect write fail.", src->error);
}

int fmt_isomux_put_video_stbl(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                              uint32_t chunks, uint32_t sync) {
  const iso_vtrak_box_t* t = c->vtab;
  iso_track_src_t src;
  iso_track_src_of(m, &src);
  // The product is formed in 64 bits because tick times time scale can exceed 32. The division
  // rounds down, which is what the alternating stts expects: 1501.5 becomes 1501 and the odd
  // samples add the missing unit. A zero clock gives 0.
  const uint32_t delta = m->clock ? static_cast<uint32_t>(uint64_t(m->frame_tick) * m->time_scale / m->clock) : 0;
  iso_w w{s, h, 0};
  // The header is written first with a size worked out beforehand. The children then follow on the
  // same stream, so the call order is the order in the file, and an optional box must be switched
  // the same way as when that size was computed.
  w.box(t[10].size, iso_fourcc("stbl"));
  if (w.ok()) w.r = fmt_isomux_put_video_stsd(c, m, s, h);
  if (w.ok()) w.r = fmt_isomux_put_stts(c, &src, s, h, samples, delta, ISO_KIND_VIDEO);
  if (w.ok() && t[17].enabled) w.r = fmt_isomux_put_ctts(c, &src, s, h, samples);
  if (w.ok()) w.r = fmt_isomux_put_stsc(c, &src, s, h, chunks, ISO_KIND_VIDEO);
  if (w.ok()) w.r = fmt_isomux_put_stsz(c, &src, s, h, samples, ISO_KIND_VIDEO, 0);
  if (w.ok()) w.r = fmt_isomux_put_stco(c, &src, s, h, chunks, ISO_KIND_VIDEO, 0);
  if (w.ok() && t[21].enabled) w.r = fmt_isomux_put_stss(c, m, s, h, sync);
  // Passes the sync count as well, so that sdtp can check its marks against the same list that
  // stss writes.
  if (w.ok() && t[22].enabled) w.r = fmt_isomux_put_sdtp(c, m, s, h, samples, sync);
  return fail_msg(w, "fmt_isomux_put_video_stbl(): detect write error", &m->error);
}

// ---- audio -------------------------------------------------------------------------------

int fmt_isomux_put_audio_stsd(iso_track_src_t* src, iso_ops s, iso_stream h) {
  // A throwaway movie with the three fields isomux_audio_stsd_size() reads for these types, so the
  // size rules are kept in one place.
  fmt_movie_t probe{};
  probe.audio_type = src->audio_type;
  probe.audio_rate = src->rate;
  probe.audio_bits = src->bits;
  const uint32_t size = isomux_audio_stsd_size(&probe);
  const bool ima = src->audio_type == FMT_AUDIO_IMA_ADPCM;
  const bool v2 = !ima && src->rate >= 65536;
  const bool in24 = !ima && !v2 && src->bits != 16;
  uint32_t type = iso_fourcc("lpcm");
  // For PCM the rate decides first: 96000 Hz is lpcm at any sample width. At 48000 Hz, 24 bits
  // give in24, and 16 bits give twos or sowt by byte order.
  if (ima)
    type = 0x6d730011;  // 'ms' 0x00 0x11
  else if (!v2)
    type = in24 ? iso_fourcc("in24") : (src->big_endian ? iso_fourcc("twos") : iso_fourcc("sowt"));
  const uint32_t ch = src->channels;
  // Bytes in one ADPCM block: a 4-byte header per channel holding the first sample, then 4 bits
  // for each remaining one. Two channels with spf 505 make 8 + 504 = 512.
  const uint32_t block = ima ? ch * 4 + ((src->spf - 1u) * ch * 4) / 8 : 0;
  iso_w w{s, h, 0};
  w.box(size, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  w.box(size - 16, type);
  w.zeros(6);
  w.u16(1);
  w.u16(v2 ? 2 : 1);
  w.u16(0);
  w.u32(0);
  if (v2) {
    w.u32(0x00030010);
    w.u32(0xfffe0000);
    w.u32(0x00010000);
    // The length of the entry up to its extension boxes: the 8-byte header and 64 bytes of fields.
    // The chan box comes after it.
    w.u32(72);
    // The version 2 entry stores the rate as a 64-bit floating-point number. Copying the bits into
    // an integer lets u64 write them like any other field.
    double rate = src->rate;
    uint64_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    w.u64(bits);
    w.u32(ch);
    w.u32(0x7f000000);
    w.u32(src->bits);
    w.u32(0x0000000c | (src->big_endian ? 0x2u : 0u));
    w.u32(ch * src->bits / 8);
    w.u32(1);
  } else {
    w.u16(ch);
    w.u16(ima ? 4 : src->bits);
    w.u16(0xffff);
    w.u16(0);
    // The rate is 16.16 fixed point, with 16 bits for the whole part. That is why PCM at 65536 Hz
    // and above takes the version 2 branch instead.
    w.u32(src->rate << 16);
    if (ima) {
      w.u32(src->spf);
      w.u32(block);
      w.u32(block);
      w.u32(2);
      // wave { frma, the WAVEFORMATEX box, terminator }
      w.box(56, iso_fourcc("wave"));
      w.box(12, iso_fourcc("frma"));
      w.u32(type);
      w.box(28, type);
      // Average bytes per second. A 512-byte block of 505 samples at 48000 Hz gives 48665; the
      // test avoids dividing by a zero spf.
      const uint32_t avg = src->spf ? block * src->rate / src->spf : 0;
      // A WAVEFORMATEX is little-endian, unlike the box fields around it, so it is laid out byte
      // by byte. Its 20 bytes plus the 8-byte header make the 28 given above.
      const uint8_t wf[20] = {0x11,
                              0,
                              uint8_t(ch),
                              uint8_t(ch >> 8),
                              uint8_t(src->rate),
                              uint8_t(src->rate >> 8),
                              uint8_t(src->rate >> 16),
                              uint8_t(src->rate >> 24),
                              uint8_t(avg),
                              uint8_t(avg >> 8),
                              uint8_t(avg >> 16),
                              uint8_t(avg >> 24),
                              uint8_t(block),
                              uint8_t(block >> 8),
                              4,
                              0,
                              2,
                              0,
                              uint8_t(src->spf),
                              uint8_t(src->spf >> 8)};
      w.bytes(wf, sizeof wf);
      w.box(8, 0);
    } else {
      w.u32(1);
      w.u32(src->bits / 8);
      w.u32(ch * src->bits / 8);
      w.u32(2);
      if (in24) {
        w.box(38, iso_fourcc("wave"));
        w.box(12, iso_fourcc("frma"));
        w.u32(type);
        w.box(10, iso_fourcc("enda"));
        w.u8(src->big_endian ? 0 : 1);
        w.u8(0);
        w.box(8, 0);
      }
    }
  }
  // The same two cases for which isomux_audio_stsd_size() counts these 24 bytes, in its 112 and
  // 130; the conditions must change together.
  if (v2 || in24) {
    w.box(24, iso_fourcc("chan"));
    w.u32(0);
    w.u32(0x00650002);
    w.u32(0);
    w.u32(0);
  }
  return fail_msg(w, "fmt_isomux_put_audio_stsd(): Detect write error.", src->error);
}

int fmt_isomux_put_audio_stbl(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t frames,
                              uint32_t chunks) {
  iso_track_src_t src;
  iso_track_src_of(m, &src);
  const bool framed = isomux_audio_framed(m);
  iso_w w{s, h, 0};
  // The 76 bytes are the stbl header 8, stts 24, stsc 28 and the fixed part of stco 16. For 100
  // AAC frames in 100 chunks: 99 + 420 + 400 + 76 = 995.
  w.box(c->audio_stsd_size + c->audio_stsz_size + 4 * chunks + 76, iso_fourcc("stbl"));
  if (m->audio_type == FMT_AUDIO_AAC) {
    w.box(99, iso_fourcc("stsd"));
    w.u32(0);
    w.u32(1);
    w.box(83, iso_fourcc("mp4a"));
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.u16(m->audio_channels);
    w.u16(m->audio_bits);
    w.u16(0xfffe);
    w.u16(0);
    w.u32(m->audio_rate << 16);
    // The decoder-specific information is the two bytes of the
    // AudioSpecificConfig and nothing after them.
    w.box(47, iso_fourcc("esds"));
    w.u32(0);
    const uint32_t asc = fmt_aac_audio_specific_config(m->audio_rate, m->audio_channels);
    // The descriptor lengths nest: 0x1f covers everything after it, and 0x13 covers 13 fixed bytes
    // plus the 6 of the decoder-specific part. Lengthening the configuration means raising 0x02,
    // 0x13 and 0x1f, the box sizes 47, 83 and 99, and the 99 in isomux_audio_stsd_size().
    const uint8_t es[] = {3, 0x80, 0x80, 0x1f, 0, 0, 0, 4, 0x80, 0x80, 0x13, 0x40, 0x15, 0x00, 0x20, 0x00};
    w.bytes(es, sizeof es);
    w.u32(m->audio_bitrate);
    w.u32(m->audio_bitrate);
    const uint8_t dsi[] = {5, 0x80, 0x80, 0x02, uint8_t(asc >> 8), uint8_t(asc), 6, 0x80, 0x80, 0x01, 2};
    w.bytes(dsi, sizeof dsi);
  } else if (w.ok()) {
    w.r = fmt_isomux_put_audio_stsd(&src, s, h);
  }
  // Both forms count time in audio samples and give the same duration: 10 frames of 1024 are
  // either 10240 samples lasting 1, or 10 samples lasting 1024.
  if (w.ok())
    w.r = framed ? fmt_isomux_put_stts(c, &src, s, h, frames * m->audio_spf, 1, ISO_KIND_AUDIO)
                 : fmt_isomux_put_stts(c, &src, s, h, frames, m->audio_spf, ISO_KIND_AUDIO);
  if (w.ok()) w.r = fmt_isomux_put_stsc(c, &src, s, h, chunks, ISO_KIND_AUDIO);
  if (w.ok()) w.r = fmt_isomux_put_stsz(c, &src, s, h, frames, ISO_KIND_AUDIO, 0);
  if (w.ok()) w.r = fmt_isomux_put_stco(c, &src, s, h, chunks, ISO_KIND_AUDIO, 0);
  return fail_msg(w, "fmt_isomux_put_audio_stbl(): Detect write error.", &m->error);
}

// ---- text and misc ------------------------------------------------------------------------

int fmt_isomux_put_text_stsd(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h) {
  (void)c;
  iso_w w{s, h, 0};
  w.box(kTextStsd, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  w.box(kTextEntry, iso_fourcc("text"));
  w.zeros(6);
  w.u16(1);
  w.u32(0x00006000);
  w.u32(1);
  w.zeros(6);
  w.zeros(16);
  w.u16(0);
  w.u16(0);
  w.u8(0);
  w.zeros(8);
  // A Pascal string: the length 6, then the letters. These 7 bytes are counted in kTextEntry, so
  // another font name means changing that constant; kTextStsd and the stbl sizes follow from it.
  const char font[7] = {6, 'G', 'e', 'n', 'e', 'v', 'a'};
  w.bytes(font, sizeof font);
  return fail_msg(w, "fmt_isomux_put_text_stsd(): Detect write error.", &m->error);
}

int fmt_isomux_put_misc_stsd(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t i) {
  (void)c;
  iso_w w{s, h, 0};
  w.box(32, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  // The entry is the bare minimum, six reserved bytes and the data reference index after its
  // header, so its type is all that tells a player what the track holds. i must be a valid index
  // into m->misc.
  w.box(16, m->misc[i].entry_type);
  w.zeros(6);
  w.u16(1);
  return fail_msg(w, "fmt_isomux_put_misc_stsd(): Detect write error.", &m->error);
}

int fmt_isomux_put_misc_stbl(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                             uint32_t chunks, uint32_t i) {
  iso_track_src_t src;
  iso_track_src_of(m, &src);
  // The setting belongs to the context, so when it is on, whichever misc track is written gets the
  // text description and its own entry_type is not used.
  const bool text = c->text_track != 0;
  iso_w w{s, h, 0};
  // The 88 bytes are stts 24, stsc 28 and the fixed parts of stsz 20 and stco 16; the 128 adds the
  // stbl header and a 32-byte stsd. The 8 bytes per sample are one size and one chunk offset, so
  // chunks must equal samples. Ten text samples give 178 + 80 = 258.
  w.box((text ? 8 + kTextStsd + 88 : 128) + 8 * samples, iso_fourcc("stbl"));
  if (w.ok()) w.r = text ? fmt_isomux_put_text_stsd(c, m, s, h) : fmt_isomux_put_misc_stsd(c, m, s, h, i);
  if (w.ok()) w.r = fmt_isomux_put_stts(c, &src, s, h, samples, m->misc[i].sample_duration, ISO_KIND_MISC);
  if (w.ok()) w.r = fmt_isomux_put_stsc(c, &src, s, h, chunks, ISO_KIND_MISC);
  if (w.ok()) w.r = fmt_isomux_put_stsz(c, &src, s, h, samples, ISO_KIND_MISC, i);
  if (w.ok()) w.r = fmt_isomux_put_stco(c, &src, s, h, chunks, ISO_KIND_MISC, i);
  return fail_msg(w, "fmt_isomux_put_misc_stbl(): Detect write error.", &m->error);
}

// The fixed part alone, 178 bytes; the 8 bytes per sample are not included. It must stay equal to
// the text case in fmt_isomux_put_misc_stbl().
uint32_t isomux_text_stbl_size() { return 8 + kTextStsd + 88; }
