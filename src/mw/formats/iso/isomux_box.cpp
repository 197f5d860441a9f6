// The MP4, 3GP and MOV file layout: the head written at open, the moov box
// tree written at close, its size computed beforehand from the video box
// table, and the shared box writers.
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"

namespace {

// Parent value for a box that sits directly under the trak; the other parent values in the table
// are row indexes.
constexpr uint8_t kTrak = 0xff;

// Base table: enabled in MP4/3GP, enabled in MOV, mandatory, parent, container, base.
struct BoxRow {
  uint8_t mp4, mov, mandatory, parent, container;
  uint32_t base;
};
// The row index is the box's identity: vtrak_sizes() and the writers address rows by number, so a
// row can't move without changing them. A child must also stand below its parent, because sizes
// are added up from the last row to the first. Base is the size with empty tables, header
// included, such as 19 for avcC without its parameter sets.
constexpr BoxRow kRows[ISOMUX_VTRAK_BOXES] = {
    {1, 1, 1, kTrak, 0, 92},  // 0 tkhd
    {1, 1, 0, kTrak, 0, 36},  // 1 edts
    {0, 1, 0, kTrak, 0, 68},  // 2 tapt
    {1, 1, 1, kTrak, 1, 8},   // 3 mdia
    {1, 1, 1, 3, 0, 32},      // 4 mdhd
    {1, 1, 1, 3, 0, 46},      // 5 hdlr
    {1, 1, 1, 3, 1, 8},       // 6 minf
    {1, 1, 1, 6, 0, 20},      // 7 vmhd
    {0, 1, 0, 6, 0, 46},      // 8 hdlr (data handler)
    {1, 1, 1, 6, 0, 36},      // 9 dinf
    {1, 1, 1, 6, 1, 8},       // 10 stbl
    {1, 1, 1, 10, 1, 102},    // 11 stsd
    {0, 1, 0, 11, 0, 16},     // 12 pasp
    {0, 1, 0, 11, 0, 40},     // 13 clap
    {1, 1, 1, 11, 0, 19},     // 14 avcC
    {0, 1, 0, 11, 0, 20},     // 15 btrt
    {1, 1, 1, 10, 0, 16},     // 16 stts
    {1, 1, 1, 10, 0, 16},     // 17 ctts
    {1, 1, 1, 10, 0, 28},     // 18 stsc
    {1, 1, 1, 10, 0, 20},     // 19 stsz
    {1, 1, 1, 10, 0, 16},     // 20 stco
    {1, 1, 1, 10, 0, 16},     // 21 stss
    {1, 1, 0, 10, 0, 12},     // 22 sdtp
};

// The leading \r is the byte 13, the length of the text after it, which makes this a counted
// string of 14 bytes. Callers pass 14 as the length, and 32 + 14 is the 46 counted for a hdlr box
// in the size sums, so a longer or shorter name changes those too.
const char kNameAvc[] = "\rTessarine AVC";
const char kNameAac[] = "\rTessarine AAC";
const char kNameExt[] = "\rTessarine EXT";

// Turns the writer's state into a return value: 0 on success, else the message is printed and the
// error code is passed up. With a movie given, its error flag is raised as well.
int fail_msg(iso_w& w, const char* msg, fmt_movie_t* m = nullptr) {
  if (w.ok()) return 0;
  printk("%s", msg);
  if (m != nullptr) m->error = 1;
  return w.r;
}

bool is_mov(const ctx_fmt_isomux_t* c) { return c->type == ISOMUX_MOV; }

// Computes the video box table for the movie; the trak's content size.
uint32_t vtrak_sizes(ctx_fmt_isomux_t* c, const fmt_movie_t* m) {
  iso_vtrak_box_t* t = c->vtab;
  const uint32_t n = m->vcount;
  // Starts again from the base sizes, since the containers grow by addition below and a second
  // call would otherwise count their children twice.
  for (uint32_t i = 0; i < ISOMUX_VTRAK_BOXES; ++i) t[i].size = t[i].base;
  t[14].size = 19 + static_cast<uint32_t>(c->sps_len + c->pps_len);
  // One 8-byte entry for each picture with alt_stts, otherwise a single entry for the whole track:
  // 16 + 8 = 24.
  t[16].size = c->alt_stts ? 16 + 8 * n : 24;
  t[17].size = 16 + 8 * n;
  t[19].size = 20 + 4 * n;
  t[20].size = 16 + 4 * n;
  t[21].size = 16 + 4 * c->kcount;
  t[22].size = 12 + n;
  uint32_t top = 0;
  // Going from the last row to the first completes each container before it is added to its own
  // parent. The stsd row (11) has taken in rows 12 to 15 before it joins stbl (10), which in turn
  // joins minf (6) and then mdia (3). The sum returned leaves out the 8-byte trak header, which
  // calc_moov() adds.
  for (int i = ISOMUX_VTRAK_BOXES - 1; i >= 0; --i) {
    if (!isomux_vbox_on(c, m, static_cast<uint32_t>(i))) continue;
    if (t[i].parent == kTrak)
      top += t[i].size;
    else
      t[t[i].parent].size += t[i].size;
  }
  return top;
}

// Misc tracks are numbered after the video and audio ones: with both present, the first misc track
// gets id 3.
uint32_t misc_track_id(const fmt_movie_t* m, uint32_t i) {
  return i + 1 + (m->video_present ? 1u : 0u) + (m->audio_type ? 1u : 0u);
}

}  // namespace

// Tells whether a box of the video table counts in the sizes. An index past the table gives false
// before the table is read.
bool isomux_vbox_on(const ctx_fmt_isomux_t* c, const fmt_movie_t* m, uint32_t entry) {
  const iso_vtrak_box_t* t = c->vtab;
  if (entry >= ISOMUX_VTRAK_BOXES) return false;
  // Pictures whose pixels are not square (720 x 480 shown at 16:9) carry
  // their pixel aspect in every kind of file: a reader takes the track
  // width alone for a 1:1 picture of another shape.
  if (entry == 12 && m->pasp_v != 0 && m->pasp_h != m->pasp_v) return true;
  return t[entry].enabled != 0;
}

iso_vtrak_box_t iso_mp4_vtrak[ISOMUX_VTRAK_BOXES];
iso_vtrak_box_t iso_mov_vtrak[ISOMUX_VTRAK_BOXES];

// Fills both layout tables from the base rows, with the size starting at the base; vtrak_sizes()
// later works out the real sizes in the table the context points to.
void isomux_vtrak_reset() {
  for (uint32_t i = 0; i < ISOMUX_VTRAK_BOXES; ++i) {
    const BoxRow& r = kRows[i];
    iso_mp4_vtrak[i] = {r.mp4, r.mandatory, r.parent, r.container, r.base, r.base};
    iso_mov_vtrak[i] = {r.mov, r.mandatory, r.parent, r.container, r.base, r.base};
  }
}

// Length of a frame in 90 kHz ticks, kept as a fraction: frame_tick 1001 at clock 30000 gives
// 3003. A zero clock gives 0 instead of a division by zero.
double isomux_frame_dur(const fmt_movie_t* m) { return m->clock ? 90000.0 * m->frame_tick / m->clock : 0; }

// Video length in movie time scale units, rounded down. The product is formed in double because it
// soon passes 32 bits: 300 frames of 1001/30000 at scale 90000 multiply up to about 27 billion
// before the division brings them to 900900.
uint32_t isomux_video_duration(const fmt_movie_t* m) {
  if (m->clock == 0) return 0;
  return static_cast<uint32_t>(static_cast<double>(m->time_scale) * m->vcount * m->frame_tick / m->clock);
}

uint32_t isomux_audio_duration(const fmt_movie_t* m) {
  if (!m->audio_type || m->audio_rate == 0) return 0;
  return static_cast<uint32_t>(static_cast<double>(m->time_scale) * m->acount * m->audio_spf / m->audio_rate);
}

// Decides if the audio track gets an edit list that skips the AAC encoder delay. The size sum, the
// trak writer and the durations all ask here, so they agree. The comparison is strict, so at least
// one sample remains after the skip.
bool isomux_audio_edit(const fmt_movie_t* m) {
  return m->audio_type == FMT_AUDIO_AAC && m->audio_rate != 0 && uint64_t(m->acount) * m->audio_spf > ISOMUX_AAC_DELAY;
}

uint32_t isomux_audio_edit_start(const fmt_movie_t* m) { return isomux_audio_edit(m) ? ISOMUX_AAC_DELAY : 0; }

// Length of the audio left after the skipped start, in units of ts. The subtraction can't go below
// zero, as the start is nonzero only when there are more samples than the delay; without an edit
// this is the whole track.
uint32_t isomux_audio_edit_duration(const fmt_movie_t* m, uint32_t ts) {
  if (!m->audio_type || m->audio_rate == 0) return 0;
  const uint64_t samples = uint64_t(m->acount) * m->audio_spf - isomux_audio_edit_start(m);
  return static_cast<uint32_t>(static_cast<double>(ts) * static_cast<double>(samples) / m->audio_rate);
}

// Time from the start of the video track to its first shown picture, in units of ts; it becomes
// the media time of the video edit.
uint32_t isomux_decode_delay(const fmt_movie_t* m, uint32_t ts) {
  const double d = isomux_frame_dur(m);
  const bool fields = m->field_samples == 1 && m->mode >= 2;
  if (m->H == 0) {
    // A fractional frame length gets one tick more before the cast cuts it down, which rounds it
    // up at scale 90000: 3753.75 becomes 4754.75 - 1000 = 3754.75 and is stored as 3754, while a
    // whole 3003 stays 3003.
    const bool whole = static_cast<double>(static_cast<uint64_t>(d)) == d;
    double v = ts * (whole ? d : d + 1) / 90000.0;
    if (fields) v *= 2;
    return static_cast<uint32_t>(v);
  }
  uint32_t k = iso_hier_k(m);
  if (fields) k *= 2;
  double v = ts * d * k / 90000.0;
  if (fields) v *= 2;
  return static_cast<uint32_t>(v);
}

// ---- head ----------------------------------------------------------------------------

uint32_t isomux_ftyp_size(uint32_t type) { return type == ISOMUX_MOV ? 24 : 32; }

namespace {

// Writes ftyp with brands[0] as the major brand, a zero minor version and the next n entries as
// compatible brands. F must equal isomux_ftyp_size() for the type, since isomux_write_head()
// places the moov by that figure: n = 4 gives 32 and n = 2 gives 24. A nonzero flag stops after
// ftyp, which is how the close uses it, with the moov following at once.
int put_head(iso_ops s, iso_stream h, int flag, uint32_t type, const uint32_t* brands, uint32_t n, const char* msg) {
  iso_w w{s, h, 0};
  const uint32_t F = 16 + 4 * n;
  w.box(F, iso_fourcc("ftyp"));
  w.u32(brands[0]);
  w.u32(0);
  for (uint32_t i = 0; i < n; ++i) w.u32(brands[i + 1]);
  if (flag == 0) {
    const uint32_t cs = iso_cluster_size();
    // The cluster must hold ftyp, the 8-byte free header and the mdat size word, or the lengths
    // below would wrap. A cluster size of 0 is refused here too.
    if (cs < F + 16) {
      printk("%s", msg);
      mw_msgmgr_post(FMT_E_WRITE, 0, 0);
      return -1;
    }
    // Pads so that the mdat size word takes the last 4 bytes of the first cluster and the mdat
    // type opens the second. With 32768-byte clusters and F = 32, the free box is 32732 bytes and
    // the size word lies at 32764. Clusters inserted at that boundary leave the type in front of
    // the media data, and only a new size word has to be written before it.
    w.box(cs - 4 - F, iso_fourcc("free"));
    w.zeros(cs - 4 - F - 8);
    w.box(0, iso_fourcc("mdat"));
  }
  (void)type;
  if (!w.ok()) {
    printk("%s", msg);
    mw_msgmgr_post(FMT_E_WRITE, 0, 0);
  }
  return w.r;
}

}  // namespace

int fmt_mp4mux_put_header(iso_ops s, iso_stream h, int flag) {
  // The zero entries fill the brand list up to the four that make a 32-byte ftyp.
  const uint32_t b[] = {iso_fourcc("avc1"), iso_fourcc("avc1"), iso_fourcc("isom"), 0, 0};
  return put_head(s, h, flag, ISOMUX_MP4, b, 4, "fmt_mp4mux_put_header(): Detect write error.");
}

int fmt_3gpmux_put_header(iso_ops s, iso_stream h, int flag) {
  const uint32_t b[] = {iso_fourcc("3gp6"), iso_fourcc("3gp6"), iso_fourcc("3gp5"), iso_fourcc("3gp4"),
                        iso_fourcc("avc1")};
  return put_head(s, h, flag, ISOMUX_3GP, b, 4, "fmt_3gpmux_put_header(): Detect write error");
}

int fmt_movmux_put_header(iso_ops s, iso_stream h, int flag) {
  const uint32_t b[] = {iso_fourcc("qt  "), iso_fourcc("qt  "), 0};
  return put_head(s, h, flag, ISOMUX_MOV, b, 2, "fmt_movmux_put_header(): Detect write error.");
}

// Any type other than MOV and 3GP gets the MP4 head.
int isomux_put_header(uint32_t type, iso_ops s, iso_stream h, int flag) {
  if (type == ISOMUX_MOV) return fmt_movmux_put_header(s, h, flag);
  if (type == ISOMUX_3GP) return fmt_3gpmux_put_header(s, h, flag);
  return fmt_mp4mux_put_header(s, h, flag);
}

// ---- sizes -------------------------------------------------------------------------------

namespace {

// Adds up the bytes that put_moov() will write, so every condition and constant here has a twin in
// a writer and the two must change together. It also leaves the video table sizes and the audio
// stsd and stsz sizes in the context, where the writers read them; it must therefore run before
// put_moov(), after the sample counts are final.
uint32_t calc_moov(ctx_fmt_isomux_t* c, fmt_movie_t* m, bool mov) {
  // 116 is the moov header (8) plus mvhd (108). The udta header is already part of udta_size.
  uint32_t size = c->udta_size + m->thumb_reserve + 116;
  // A MOV gets a video trak even without video, so it is counted here, while the TSRA box is
  // counted only when there is video. The 8 is the trak header.
  if (m->video_present || mov) size += c->tsra_size * (m->video_present ? 1u : 0u) + 8 + vtrak_sizes(c, m);
  if (m->audio_type) {
    c->audio_stsd_size = isomux_audio_stsd_size(m);
    c->audio_stsz_size = isomux_audio_stsz_size(m);
    // 322 is the fixed part of an audio trak: trak 8, tkhd 92, mdia 8, mdhd 32, hdlr 46, minf 8,
    // smhd 16, dinf 36 and 76 for the rest of stbl. A MOV adds a 46-byte data handler, giving 368.
    // The edit list adds 36, and each audio frame 4 bytes of chunk offset.
    size +=
        c->audio_stsd_size + c->audio_stsz_size + 4 * m->acount + (mov ? 368 : 322) + (isomux_audio_edit(m) ? 36 : 0);
  }
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    const uint32_t n = m->misc[i].total_count;
    // Without text the fixed part is 358: trak 8, tkhd 92, mdia 8, mdhd 32, hdlr 46, minf 8, dinf
    // 36, stbl 128. Text tracks add the 76-byte gmhd and a larger stbl, so 484 holds as long as
    // isomux_text_stbl_size() gives 178. The MOV figures are 46 higher for the data handler.
    size += 8 * n + (c->text_track ? (mov ? 530 : 484) : (mov ? 404 : 358));
  }
  return size;
}

}  // namespace

uint32_t fmt_mp4mux_calc_moov_size(ctx_fmt_isomux_t* c, fmt_movie_t* m) { return calc_moov(c, m, false); }
uint32_t fmt_movmux_calc_moov_size(ctx_fmt_isomux_t* c, fmt_movie_t* m) { return calc_moov(c, m, true); }

// ---- shared box writers ----------------------------------------------------------------

int fmt_isomux_put_matrix(iso_ops s, iso_stream h) {
  iso_w w{s, h, 0};
  // The identity transform: the first two columns are 16.16 fixed point and the last one is 2.30,
  // which is why its 1.0 is written as 0x40000000.
  const uint32_t mx[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : mx) w.u32(v);
  return fail_msg(w, "fmt_isomux_put_matrix(): put_be32 fail");
}

int fmt_isomux_put_mvhd(iso_ops s, iso_stream h, uint32_t ts, uint32_t ctime, uint32_t mtime, uint32_t duration,
                        uint32_t next_track) {
  iso_w w{s, h, 0};
  w.box(108, iso_fourcc("mvhd"));
  w.u32(0);
  w.u32(ctime);
  w.u32(mtime);
  w.u32(ts);
  w.u32(duration);
  // Rate 1.0 in 16.16 form, followed by volume 1.0 in 8.8 form.
  w.u32(0x00010000);
  w.u16(0x0100);
  w.u16(0);
  w.zeros(8);
  // The matrix is written through a writer of its own on the same stream, so its result is stored
  // in w.r for the final check to see.
  if (w.ok()) w.r = fmt_isomux_put_matrix(s, h);
  w.zeros(24);
  w.u32(next_track);
  return fail_msg(w, "fmt_isomux_put_mvhd(): write fail");
}

// Writes the used items, the thumbnail space, the TSRA box and a closing free box that takes up
// what is left. The total always has to equal the three terms of the box size, which are the ones
// calc_moov() counted.
int fmt_isomux_put_udta(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h) {
  const isomux_module_t& mod = isomux_module;
  const uint32_t tsra = m->video_present ? c->tsra_size : 0;
  iso_w w{s, h, 0};
  w.box(c->udta_size + tsra + m->thumb_reserve, iso_fourcc("udta"));
  // The box keeps the size this file reserved for it at open (the moov size
  // was counted with it): items added or a size raised since then are
  // written only while they leave room for the 8-byte free filler.
  uint32_t items = 0;
  for (const isomux_udta_t& u : mod.udta) {
    if (!u.used) continue;
    // 8 is the item's own header and 16 covers the udta header plus the smallest free box. With
    // udta_size 100 and nothing written yet, an item of 76 bytes just fits and leaves a free box
    // of 8, while one of 77 is skipped. The loop goes on after a skip, so a shorter item can still
    // be taken.
    if (items + u.length + 8 + 16 > c->udta_size) {
      printk("fmt_isomux_put_udta(): item 0x%x does not fit the reserved udta size, skipped",
             static_cast<unsigned>(u.type));
      continue;
    }
    w.box(u.length + 8, u.type);
    w.bytes(u.data, u.length);
    items += u.length + 8;
  }
  // The reserve includes the 8-byte header, so a nonzero value has to be at least 8. The contents
  // are zeros at this point.
  if (m->thumb_reserve != 0) {
    w.box(m->thumb_reserve, 0xa974686du);  // (c)thm
    w.zeros(m->thumb_reserve - 8);
  }
  // The bytes written match the declared size for 36, 40 and 128. The fields up to bitrate, with
  // the header, make 36; the extra word makes 40; the long form is padded to 128.
  if (tsra) {
    w.box(tsra, iso_fourcc("TSRA"));
    w.u16(m->aspect_x);
    w.u16(m->aspect_y);
    w.u8(m->mode);
    w.u8(m->M);
    w.u8(m->N);
    w.u8(m->H);
    w.u32(m->idr_interval);
    w.u32(m->frame_tick);
    w.u32(m->clock);
    w.u32(m->word_a);
    w.u32(m->bitrate);
    // Counts the bytes of the box so far, header included, so that the padding below can be worked
    // out from it.
    uint32_t at = 36;
    if (tsra != 36) {
      w.u32(m->extra);
      at += 4;
    }
    if (tsra == 128) {
      if (c->tsra_minor == 1) {
        w.u32(m->extra2);
        w.u32(m->extra3);
        at += 8;
      }
      // Pads up to offset 126 so that the two version bytes are the last of the 128. With
      // tsra_minor 1, at is 48 and 78 zeros follow; otherwise at is 40 and 86 follow.
      w.zeros(126 - at);
      w.u8(c->tsra_major);
      w.u8(c->tsra_minor);
    }
  }
  // The check on each item keeps this at 8 or more; with no items at all, udta_size itself must be
  // at least 16.
  const uint32_t fill = c->udta_size - 8 - items;
  w.box(fill, iso_fourcc("free"));
  w.zeros(fill - 8);
  return fail_msg(w, "fmt_isomux_put_udta(); detect write error.");
}

// The duration is in the movie's time scale, not the track's own. Width and height are whole
// pixels here and are shifted to 16.16 below, so they must stay under 65536.
int fmt_isomux_put_tkhd(iso_ops s, iso_stream h, uint32_t id, uint32_t ctime, uint32_t mtime, uint32_t duration,
                        uint32_t volume, uint32_t width, uint32_t height, uint32_t layer) {
  iso_w w{s, h, 0};
  w.box(92, iso_fourcc("tkhd"));
  // Version 0 with flags 7: the track is enabled and used in both the movie and its preview.
  w.u32(7);
  w.u32(ctime);
  w.u32(mtime);
  w.u32(id);
  w.u32(0);
  w.u32(duration);
  w.zeros(8);
  w.u16(layer);
  w.u16(0);
  w.u16(volume);
  w.u16(0);
  if (w.ok()) w.r = fmt_isomux_put_matrix(s, h);
  w.u32(width << 16);
  w.u32(height << 16);
  return fail_msg(w, "fmt_isomux_put_tkhd(): write stream fail.");
}

namespace {
// An edit list of one edit: `duration` of the movie from `media_time` of
// the track, at rate 1.
int put_one_edit(iso_ops s, iso_stream h, uint32_t duration, uint32_t media_time, const char* error) {
  iso_w w{s, h, 0};
  w.box(36, iso_fourcc("edts"));
  w.box(28, iso_fourcc("elst"));
  w.u32(0);
  w.u32(1);
  w.u32(duration);
  w.u32(media_time);
  w.u16(1);
  w.u16(0);
  return fail_msg(w, error);
}
}  // namespace

int fmt_isomux_put_video_edts(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t duration, uint32_t frame_dur) {
  (void)frame_dur;
  // The video mdhd uses the movie time scale, so the delay is asked for in that same unit.
  return put_one_edit(s, h, duration, isomux_decode_delay(m, m->time_scale),
                      "fmt_isomux_put_video_edts(): Detect write error.");
}

int fmt_isomux_put_audio_edts(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t duration) {
  // The start is a count of audio samples, which is right as a media time because the audio mdhd
  // has the sample rate as its time scale; the duration stays in movie units.
  return put_one_edit(s, h, duration, isomux_audio_edit_start(m), "fmt_isomux_put_audio_edts(): Detect write error.");
}

// Three 20-byte boxes in an 8-byte container make the 68 of the table. The first two hold the
// display size and enof the stored picture size, each value a 16.16 number written as its whole
// part and a zero fraction.
int fmt_isomux_put_tapt(fmt_movie_t* m, iso_ops s, iso_stream h) {
  iso_w w{s, h, 0};
  w.box(68, iso_fourcc("tapt"));
  const uint32_t types[3] = {iso_fourcc("clef"), iso_fourcc("prof"), iso_fourcc("enof")};
  for (uint32_t i = 0; i < 3; ++i) {
    w.box(20, types[i]);
    w.u32(0);
    w.u16(i < 2 ? m->disp_w : m->width);
    w.u16(0);
    w.u16(i < 2 ? m->disp_h : m->height);
    w.u16(0);
  }
  return fail_msg(w, "fmt_isomux_put_tapt() detect write error");
}

int fmt_isomux_put_mdhd(iso_ops s, iso_stream h, uint32_t ctime, uint32_t mtime, uint32_t ts, uint32_t duration) {
  iso_w w{s, h, 0};
  w.box(32, iso_fourcc("mdhd"));
  w.u32(0);
  w.u32(ctime);
  w.u32(mtime);
  w.u32(ts);
  w.u32(duration);
  w.u32(0);
  return fail_msg(w, "fmt_isomux_put_mdhd(): detect write error");
}

// The fixed part is 32 bytes, and name_len must count the length byte at the front of the name.
// MP4 and 3GP callers pass 0 as component; MOV callers pass mhlr for a media handler and dhlr for
// a data handler.
int fmt_isomux_put_hdlr(iso_ops s, iso_stream h, uint32_t type, uint32_t name_len, const char* name,
                        uint32_t component) {
  iso_w w{s, h, 0};
  w.box(32 + name_len, iso_fourcc("hdlr"));
  w.u32(0);
  w.u32(component);
  w.u32(type);
  w.zeros(12);
  w.bytes(name, name_len);
  return fail_msg(w, "fmt_isomux_put_hdlr() detect write error.");
}

int fmt_isomux_put_dinf(iso_ops s, iso_stream h, uint32_t ref_type) {
  iso_w w{s, h, 0};
  w.box(36, iso_fourcc("dinf"));
  w.box(28, iso_fourcc("dref"));
  w.u32(0);
  w.u32(1);
  w.box(12, ref_type);
  // Flag 1 says the media data is in this same file, so the entry carries no location and ends
  // after 12 bytes.
  w.u32(1);
  return fail_msg(w, "fmt_isomux_put_dinf(): Detect write error");
}

int fmt_isomux_put_video_minf(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                              uint32_t chunks, uint32_t sync, uint32_t ref_type) {
  const iso_vtrak_box_t* t = c->vtab;
  iso_w w{s, h, 0};
  // This size comes from the table filled by vtrak_sizes(), so it is valid only after the moov
  // size has been calculated with the same counts.
  w.box(t[6].size, iso_fourcc("minf"));
  w.box(20, iso_fourcc("vmhd"));
  w.u32(1);
  w.zeros(8);
  if (w.ok() && t[8].enabled) w.r = fmt_isomux_put_hdlr(s, h, iso_fourcc("alis"), 14, kNameAvc, iso_fourcc("dhlr"));
  if (w.ok()) w.r = fmt_isomux_put_dinf(s, h, ref_type);
  if (w.ok()) w.r = fmt_isomux_put_video_stbl(c, m, s, h, samples, chunks, sync);
  return fail_msg(w, "fmt_isomux_put_video_minf(): Detect write error.", m);
}

// ---- tracks --------------------------------------------------------------------------------

namespace {

int put_video_trak(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, const char* msg) {
  const iso_vtrak_box_t* t = c->vtab;
  const bool mov = is_mov(c);
  const uint32_t vdur = isomux_video_duration(m);
  // Adds up the top-level rows again, giving the figure vtrak_sizes() returned. A row switched on
  // or off between the two would make the trak size disagree with the moov size.
  uint32_t top = 0;
  for (uint32_t i = 0; i < ISOMUX_VTRAK_BOXES; ++i)
    if (t[i].enabled && t[i].parent == kTrak) top += t[i].size;
  iso_w w{s, h, 0};
  w.box(8 + top, iso_fourcc("trak"));
  if (w.ok()) w.r = fmt_isomux_put_tkhd(s, h, 1, c->ctime, c->mtime, vdur, 0, m->disp_w, m->disp_h, 0);
  if (w.ok() && t[1].enabled)
    w.r = fmt_isomux_put_video_edts(m, s, h, vdur, static_cast<uint32_t>(isomux_frame_dur(m)));
  if (w.ok() && t[2].enabled) w.r = fmt_isomux_put_tapt(m, s, h);
  w.box(t[3].size, iso_fourcc("mdia"));
  if (w.ok()) w.r = fmt_isomux_put_mdhd(s, h, c->ctime, c->mtime, m->time_scale, vdur);
  if (w.ok()) w.r = fmt_isomux_put_hdlr(s, h, iso_fourcc("vide"), 14, kNameAvc, mov ? iso_fourcc("mhlr") : 0);
  // The picture count is passed as both samples and chunks: each picture is a chunk of its own
  // with its own offset.
  if (w.ok())
    w.r = fmt_isomux_put_video_minf(c, m, s, h, m->vcount, m->vcount, c->kcount,
                                    mov ? iso_fourcc("alis") : iso_fourcc("url "));
  return fail_msg(w, msg, m);
}

int put_audio_minf(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, const char* msg) {
  const bool mov = is_mov(c);
  const uint32_t chunks = m->acount;
  // The same sum stands in put_audio_trak(), which needs it for the mdia and trak sizes; the two
  // must be kept equal.
  const uint32_t stbl = c->audio_stsd_size + c->audio_stsz_size + 4 * chunks + 76;
  iso_w w{s, h, 0};
  w.box(8 + 16 + (mov ? 46 : 0) + 36 + stbl, iso_fourcc("minf"));
  w.box(16, iso_fourcc("smhd"));
  w.u32(0);
  w.u32(0);
  if (w.ok() && mov) w.r = fmt_isomux_put_hdlr(s, h, iso_fourcc("alis"), 14, kNameAac, iso_fourcc("dhlr"));
  if (w.ok()) w.r = fmt_isomux_put_dinf(s, h, mov ? iso_fourcc("alis") : iso_fourcc("url "));
  if (w.ok()) w.r = fmt_isomux_put_audio_stbl(c, m, s, h, m->acount, chunks);
  return fail_msg(w, msg, m);
}

int put_audio_trak(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, const char* msg,
                   const char* minf_msg) {
  const bool mov = is_mov(c);
  const uint32_t stbl = c->audio_stsd_size + c->audio_stsz_size + 4 * m->acount + 76;
  const uint32_t minf = 8 + 16 + (mov ? 46 : 0) + 36 + stbl;
  const uint32_t mdia = 8 + 32 + 46 + minf;
  // A MOV always has a video trak with id 1, so its audio is 2 even without video. In the other
  // types audio takes id 1 when it is alone.
  const uint32_t id = (mov || m->video_present) ? 2 : 1;
  iso_w w{s, h, 0};
  const bool edit = isomux_audio_edit(m);
  // With an edit, the track header and the edit list carry the length without the skipped start.
  // The mdhd below still gives the full media length in samples, since the skipped ones remain in
  // the sample tables.
  const uint32_t shown = edit ? isomux_audio_edit_duration(m, m->time_scale) : isomux_audio_duration(m);
  w.box(8 + 92 + (edit ? 36 : 0) + mdia, iso_fourcc("trak"));
  if (w.ok()) w.r = fmt_isomux_put_tkhd(s, h, id, c->ctime, c->mtime, shown, 0x0100, 0, 0, 0);
  if (w.ok() && edit) w.r = fmt_isomux_put_audio_edts(m, s, h, shown);
  w.box(mdia, iso_fourcc("mdia"));
  if (w.ok()) w.r = fmt_isomux_put_mdhd(s, h, c->ctime, c->mtime, m->audio_rate, m->acount * m->audio_spf);
  if (w.ok()) w.r = fmt_isomux_put_hdlr(s, h, iso_fourcc("soun"), 14, kNameAac, mov ? iso_fourcc("mhlr") : 0);
  if (w.ok()) w.r = put_audio_minf(c, m, s, h, minf_msg);
  return fail_msg(w, msg, m);
}

}  // namespace

// One text or misc trak (track index i).
int isomux_put_misc_trak(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t i, bool mov) {
  const fmt_misc_track_t& t = m->misc[i];
  const uint32_t n = t.total_count;
  const bool text = c->text_track != 0;
  // Each sample takes 8 bytes of tables, the same 8 * n that calc_moov() adds.
  const uint32_t stbl = (text ? isomux_text_stbl_size() : 128) + 8 * n;
  const uint32_t minf = 8 + (text ? 76 : 0) + (mov ? 46 : 0) + 36 + stbl;
  const uint32_t mdia = 8 + 32 + 46 + minf;
  const uint32_t dur = isomux_audio_duration(m);
  iso_w w{s, h, 0};
  w.box(8 + 92 + mdia, iso_fourcc("trak"));
  // The layer 0xffff is -1 as a signed 16-bit number, which puts the track in front of the video
  // at layer 0. The length shown is that of the audio track, so it is 0 in a movie without audio.
  if (w.ok()) w.r = fmt_isomux_put_tkhd(s, h, misc_track_id(m, i), c->ctime, c->mtime, dur, 0, 0, 0, 0xffff);
  w.box(mdia, iso_fourcc("mdia"));
  // Misc tracks run on a 90 kHz time scale, so sample_duration is in those ticks.
  if (w.ok()) w.r = fmt_isomux_put_mdhd(s, h, c->ctime, c->mtime, 90000, n * t.sample_duration);
  if (w.ok())
    w.r =
        fmt_isomux_put_hdlr(s, h, text ? iso_fourcc("text") : t.entry_type, 14, kNameExt, mov ? iso_fourcc("mhlr") : 0);
  w.box(minf, iso_fourcc("minf"));
  // 76 is the gmhd header (8), gmin (24) and the text box (44, of which 36 are the body). Other
  // misc tracks get no media header box, and the minf sum above leaves the 76 out for them.
  if (text) {
    w.box(76, iso_fourcc("gmhd"));
    w.box(24, iso_fourcc("gmin"));
    w.u32(0);
    w.u16(0x0040);
    w.u16(0x8000);
    w.u16(0x8000);
    w.u16(0x8000);
    w.u16(0);
    w.u16(0);
    w.box(44, iso_fourcc("text"));
    const uint8_t body[36] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    1, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0};
    w.bytes(body, sizeof body);
  }
  if (w.ok() && mov) w.r = fmt_isomux_put_hdlr(s, h, iso_fourcc("alis"), 14, kNameExt, iso_fourcc("dhlr"));
  if (w.ok()) w.r = fmt_isomux_put_dinf(s, h, iso_fourcc("alis"));
  if (w.ok()) w.r = fmt_isomux_put_misc_stbl(c, m, s, h, n, n, i);
  return fail_msg(
      w, text ? "fmt_movmux_put_text_minf(): Detect write error." : "fmt_movmux_put_misc_minf(): Detect write error.",
      m);
}

namespace {

int put_moov(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size, bool mov) {
  const uint32_t vdur = isomux_video_duration(m);
  const uint32_t adur = isomux_audio_duration(m);
  uint32_t next = 0;
  if (mov) {
    // The next free track id: a MOV counts its video trak whether or not there is video, so with
    // audio and no misc tracks it is 3. The other types count only the tracks present.
    next = m->misc_count + (m->audio_type ? 3u : 2u);
  } else {
    next = m->misc_count + (m->video_present ? 1u : 0u) + (m->audio_type ? 1u : 0u) + 1;
  }
  iso_w w{s, h, 0};
  // moov_size may be larger than what is written here: the close passes a size that runs on to the
  // mdat size word, and isomux_write_head() fills the rest with a free box inside the moov.
  w.box(moov_size, iso_fourcc("moov"));
  // The movie lasts as long as the longer of its video and audio tracks.
  if (w.ok()) w.r = fmt_isomux_put_mvhd(s, h, m->time_scale, c->ctime, c->mtime, vdur > adur ? vdur : adur, next);
  if (w.ok()) w.r = fmt_isomux_put_udta(c, m, s, h);
  if (w.ok() && (m->video_present || mov))
    w.r = put_video_trak(
        c, m, s, h,
        mov ? "fmt_movmux_put_video_trak(): Detect write error." : "fmt_mp4mux_put_video_trak(): Detect write error.");
  if (w.ok() && m->audio_type)
    w.r = put_audio_trak(
        c, m, s, h,
        mov ? "fmt_movmux_put_moov(): Detect write error." : "fmt_mp4mux_put_audio_trak(): Detect write error.",
        mov ? "fmt_movmux_put_audio_minf(): Detect write error." : "fmt_mp4mux_put_audio_minf(): Detect write error.");
  for (uint32_t i = 0; w.ok() && i < m->misc_count; ++i) w.r = isomux_put_misc_trak(c, m, s, h, i, mov);
  return fail_msg(w, mov ? "fmt_movmux_put_moov(): Detect write error." : "fmt_mp4mux_put_moov(): Detect write error.",
                  m);
}

}  // namespace

int fmt_mp4mux_put_moov(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size) {
  return put_moov(c, m, s, h, moov_size, false);
}

int fmt_movmux_put_moov(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size) {
  return put_moov(c, m, s, h, moov_size, true);
}
