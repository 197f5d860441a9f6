// The fixed little-endian images of the movie record and of the ISO muxer
// context in the index file. One visitor lists the fields in their order,
// so that saving and loading cannot disagree; pointers are never stored.
#include "src/mw/formats/iso/fmt_movie.h"

#include <cstring>
#include <type_traits>

#include "src/mw/formats/iso/isomux.h"

namespace {

// Writes values at a cursor.
struct Saver {
  // Lets byte() decide at compile time whether to write back into the record.
  static constexpr bool loads = false;
  uint8_t* p;
  uint8_t* end;
  void raw(uint64_t v, uint32_t n) {
    // Lowest byte first whatever the host's order: 0x00020001 becomes 01 00 02 00. At the slot's
    // end the remaining bytes are dropped without a signal, so the listed fields have to fit the
    // slot.
    for (uint32_t i = 0; i < n && p < end; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  }
  template <class T>
  void f(T& v) {
    // A plain integer cast would turn 1.5 into 1, so the bit pattern is copied instead. The fixed
    // 8 bytes mean that a floating-point field must be a double.
    if constexpr (std::is_floating_point_v<T>) {
      uint64_t b;
      std::memcpy(&b, &v, 8);
      raw(b, 8);
    } else {
      raw(static_cast<uint64_t>(v), sizeof(T));
    }
  }
};

// Reads them back in the same order.
struct Loader {
  static constexpr bool loads = true;
  const uint8_t* p;
  const uint8_t* end;
  uint64_t raw(uint32_t n) {
    uint64_t v = 0;
    // The widening comes before the shift, since i reaches 7 and a shift by 56 needs 64 bits.
    // Bytes past the slot's end read as zero.
    for (uint32_t i = 0; i < n && p < end; ++i) v |= static_cast<uint64_t>(*p++) << (8 * i);
    return v;
  }
  template <class T>
  void f(T& v) {
    if constexpr (std::is_floating_point_v<T>) {
      const uint64_t b = raw(8);
      std::memcpy(&v, &b, 8);
    } else {
      v = static_cast<T>(raw(sizeof(T)));
    }
  }
};

template <class IO, class T, size_t N>
void arr(IO& io, T (&a)[N]) {
  // No element count is stored, so changing an array's length moves every field behind it.
  for (auto& v : a) io.f(v);
}

// A field kept as one byte in the image (the record holds it wider for
// the demuxer, which reads other makers' files).
template <class IO, class T>
void byte(IO& io, T& v) {
  // Only the low 8 bits survive: 255 is kept, 300 would come back as 44. Saving must not touch v,
  // because the savers pass a record that is const to their callers.
  uint8_t b = static_cast<uint8_t>(v);
  io.f(b);
  if constexpr (IO::loads) v = b;
}

template <class IO>
void visit_movie(IO& io, fmt_movie_t& m) {
  io.f(m.kind);
  io.f(m.check);
  // These six values fill bytes 8 to 39 (two of 8 bytes, four of 4), which puts the file name at
  // byte 40.
  io.f(m.vdts);
  io.f(m.adts);
  io.f(m.vcount);
  io.f(m.acount);
  io.f(m.vbuf);
  io.f(m.abuf);
  arr(io, m.name);  // byte 40
  arr(io, m.idx_name);
  io.f(m.video_present);
  io.f(m.video_obj);
  io.f(m.video_base);
  io.f(m.video_limit);
  io.f(m.video_class);
  io.f(m.width);
  io.f(m.height);
  io.f(m.disp_w);
  io.f(m.disp_h);
  io.f(m.pasp_h);
  io.f(m.pasp_v);
  io.f(m.aspect_x);
  io.f(m.aspect_y);
  byte(io, m.mode);
  byte(io, m.M);
  byte(io, m.N);
  byte(io, m.H);
  io.f(m.idr_interval);
  io.f(m.clock);
  io.f(m.frame_tick);
  io.f(m.frame_rate_factor);
  io.f(m.bitrate);
  io.f(m.word_a);
  io.f(m.extra);
  io.f(m.extra2);
  io.f(m.extra3);
  io.f(m.size_limit);
  io.f(m.use_heap_buf);
  io.f(m.cut_enable);
  io.f(m.start_offset);
  io.f(m.field_samples);
  io.f(m.gop_offset);
  io.f(m.time_scale);
  io.f(m.thumb_reserve);
  io.f(m.start_ts);
  io.f(m.audio_type);
  io.f(m.audio_channels);
  io.f(m.audio_bits);
  io.f(m.audio_rate);
  io.f(m.audio_bitrate);
  io.f(m.audio_spf);
  io.f(m.audio_be);
  io.f(m.audio_obj);
  io.f(m.audio_base);
  io.f(m.audio_limit);
  io.f(m.audio_start);
  io.f(m.misc_count);
  // Both entries are stored whatever misc_count says, 38 bytes each, so the fields behind them
  // keep fixed offsets.
  for (auto& t : m.misc) {
    io.f(t.entry_type);
    io.f(t.obj);
    io.f(t.ring_base);
    io.f(t.ring_limit);
    io.f(t.buf_count);
    io.f(t.total_count);
    io.f(t.sample_duration);
    io.f(t.next_ts);
    io.f(t.taken);
  }
  io.f(m.msmp4);
  io.f(m.first_gop_b);
  io.f(m.gop_type);
  io.f(m.vertical_rec);
  io.f(m.cut_back);
  io.f(m.no_dts_offset);
  io.f(m.last_pts);
  io.f(m.first_pts);
  io.f(m.vframe_dur);
  io.f(m.aframe_dur);
  io.f(m.max_vcfno);
  arr(io, m.date);
  io.f(m.first_sample_size);
  io.f(m.error);
  io.f(m.end_pos);
  io.f(m.reserve_kib);
}

// Field widths come from the context's own types, so changing a type there changes this image too.
template <class IO>
void visit_ctx(IO& io, ctx_fmt_isomux_t& c) {
  io.f(c.slot);
  io.f(c.in_use);
  io.f(c.type);
  io.f(c.gop_cut);
  io.f(c.align);
  io.f(c.tsra_major);
  io.f(c.tsra_minor);
  io.f(c.tsra_size);
  io.f(c.text_track);
  io.f(c.udta_size);
  io.f(c.cut_msec);
  io.f(c.snap_point);
  io.f(c.sps_len);
  io.f(c.pps_len);
  arr(io, c.sps);
  arr(io, c.pps);
  io.f(c.sps_pad);
  io.f(c.pps_pad);
  io.f(c.ctime);
  io.f(c.mtime);
  io.f(c.kcount);
  io.f(c.kbuf);
  io.f(c.idx_in_file);
  io.f(c.idx_written);
  arr(io, c.start);
  arr(io, c.cur);
  io.f(c.alt_stts);
  io.f(c.index_size);
  io.f(c.vdelta_fx);
  // MS-MP4.
  arr(io, c.cap);
  arr(io, c.fill);
  arr(io, c.ms_start);
  arr(io, c.ms_cur);
  io.f(c.vchunks);
  io.f(c.achunks);
  io.f(c.astsc_entries);
  io.f(c.sync);
  io.f(c.ctts_runs);
  io.f(c.minor_version);
  io.f(c.head_len);
  io.f(c.head_reserve);
  io.f(c.T);
  io.f(c.panorama);
  io.f(c.panorama_value);
  io.f(c.vertical);
  io.f(c.first_cts);
}

}  // namespace

void fmt_movie_save(const fmt_movie_t* m, uint8_t* slot) {
  // Clears the tail, as the listed values take 593 of the 1536 bytes.
  std::memset(slot, 0, FMT_MOVIE_SLOT);
  Saver s{slot, slot + FMT_MOVIE_SLOT};
  visit_movie(s, const_cast<fmt_movie_t&>(*m));
}

int fmt_movie_load(fmt_movie_t* m, const uint8_t* slot) {
  // Loading into a copy leaves m untouched on a refusal, and keeps the live pointers and unlisted
  // fields such as entropy, scan and split_close.
  fmt_movie_t v = *m;
  Loader l{slot, slot + FMT_MOVIE_SLOT};
  visit_movie(l, v);
  // A zero-filled slot fails here. The name check that follows compares all 64 units, including
  // those behind the terminator.
  if (v.kind != FMT_KIND_MOVIE || v.check != FMT_MOVIE_CHECK) return -1;
  // The file is the caller's: a slot that names another one is refused.
  if (std::memcmp(v.name, m->name, sizeof v.name) != 0) return -2;
  // Text from the file may lack its terminator; name needs none forced, as it equals the caller's.
  v.idx_name[FMT_MOVIE_NAME_UNITS - 1] = 0;
  v.date[sizeof v.date - 1] = 0;
  // An error stored with the image does not carry over to the live record.
  v.error = 0;
  *m = v;
  return 0;
}

void isomux_ctx_save(const ctx_fmt_isomux_t* c, uint8_t* slot) {
  std::memset(slot, 0, ISOMUX_CTX_SLOT);
  Saver s{slot, slot + ISOMUX_CTX_SLOT};
  visit_ctx(s, const_cast<ctx_fmt_isomux_t&>(*c));
}

void isomux_ctx_load(ctx_fmt_isomux_t* c, const uint8_t* slot) {
  Loader l{slot, slot + ISOMUX_CTX_SLOT};
  // Writes straight into c, its slot and in_use included, and gives no verdict, as this image
  // holds no kind or check word.
  visit_ctx(l, *c);
}
