// Inside the transport-stream muxers: the instance record `tsmux_ctx` (the
// muxer instance `tsmux_inst_t`), its track, PID and misc-track states,
// the shared module state, the packet writers (tsmux_pkt.cpp) and the
// scheduler with its clock and buffer model (tsmux_sched.cpp).
#pragma once

#include <cstdint>

#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  TS_PACKET = 188,
  TS_SOURCE_PACKET = 192,
  TS_TEMP_BUF = 36096,  // 188 source packets, 192 transport packets
  TS_STUFF = 184,
  TS_PID_PAT = 0x0000,
  TS_PID_SIT = 0x001f,
  TS_PID_PMT = 0x0100,
  TS_PID_PCR = 0x1001,
  TS_PID_VIDEO = 0x1011,
  TS_PID_AUDIO = 0x1100,
  TS_PID_NULL = 0x1fff,
  TS_RING = 128,
  TS_HANDLERS = 16,
  TS_MISC = 4,
  TS_NO_HANDLER = 0x11,
  TS_CTX_SAVE = 248,  // the record as the entry-point file keeps it
  TS_EPF_CTX_AT = 0x600,
  TS_EP_MAX = 3072,  // entries of each table the EP-map buffer holds
};

enum : int {
  TS_ST_RUN = 0,
  TS_ST_END = -1,
  TS_ST_WAIT = -3,
  TS_ST_FULL = -4,
};

enum : uint8_t { TS_KIND_PAT = 2, TS_KIND_PMT = 3, TS_KIND_SIT = 4, TS_KIND_PCR = 5, TS_KIND_GPS = 6 };

struct tsmux_ctx;
using tsmux_handler = int (*)(fmt_movie_t* m, tsmux_ctx* c);

// An elementary-stream track (video_pes, audio_pes).
struct tsmux_par_t {
  uint8_t used, is_video, handler;
  uint32_t obj;
  uint32_t complete;     // 1: the last frame's bytes are all in packets
  uint32_t frame_class;  // picture type of the current frame
  uintptr_t rp;          // read pointer into the bits ring
  uint32_t left;         // bytes of the current frame still to pack
  uint32_t size;         // of the current frame
  uint32_t cc;
  uint32_t au_size[TS_RING];
  uint64_t au_dts[TS_RING];  // 27 MHz
  uint16_t wi, ri;
  uint32_t init_delay;
  double leak_184;  // ticks to carry 184 payload bytes at the leak rate
  uint64_t next_pcr;
  uint32_t eb_fill, eb_size;
  int32_t tb_fill;
  double tb_leak;  // bits per packet period
  int32_t sb_fill;
  double sb_leak;
  uint32_t spn;  // packet count of the file at the frame's first packet
  uint64_t pts;  // 90 kHz
  uint32_t packets;
  const bits_info_t* desc;  // the frame being packed
  uint32_t hdr_len;         // PES header of the current frame
  uint8_t hdr[40];
  uint8_t aud;  // an access unit delimiter goes in front
  uint8_t tt;
};

// A PSI or PCR PID (pat_pes, pmt_pes, pcr_pes, sit_pes).
struct tsmux_pid_t {
  uint8_t used, kind, handler;
  uint32_t interval;
  uint64_t next_pcr;
  uint8_t cc;
  uint32_t packets;
};

// A GPS track of the TS variant.
struct tsmux_misc_t {
  uint8_t used, kind, handler, index;
  uint32_t interval;  // 27 MHz
  uint64_t next_pcr;
  uint64_t pts;  // 90 kHz of the next sample
  uint8_t cc;
  uint32_t packets;
  uint32_t obj;
  uint16_t complete;
  uintptr_t rp;
  uint32_t left, size;
  uint32_t samples, taken;
  uint32_t ticks;  // 90 kHz
  const bits_info_t* desc;
  uint32_t hdr_len;
  uint8_t hdr[20];
};

struct tsmux_ctx {
  uint16_t slot, used;
  uint8_t avchd;  // the variant: 1 AVCHD source packets, 0 TS
  tsmux_par_t par[2];
  tsmux_pid_t pid[4];
  tsmux_misc_t misc[TS_MISC];
  tsmux_par_t *video_pes, *audio_pes;
  tsmux_pid_t *pat_pes, *pmt_pes, *pcr_pes, *sit_pes;
  uint64_t pcr;
  uint32_t frac_acc;
  uint8_t null_cc, null_last, frac_mark, null_enable;
  int32_t vstatus, astatus;
  tsmux_params_t p;
  uint32_t start_time;
  uint32_t packet_period_int, packet_period_frac;
  uint32_t next_track;
  tsmux_handler handlers[TS_HANDLERS];
  uint8_t* temp_buf;
  uint32_t wo;
  // What the movie record does not carry.
  uint32_t pktcnt;
  uint8_t start_mode, caption, last_video, write_error;
  uint8_t field_parity;
  uint8_t bcd_time[7];
  uint64_t vts_off;  // video time-stamp offset (90 kHz)
  uint64_t audio_cut;
  uint32_t intime, outtime;  // 45 kHz
  uint32_t frame_limit;
  uint32_t peek_limit;
  uint32_t vpeek;  // peek position of the next video frame
  uint32_t apeek;  // audio frames packed (and not yet released)
  uint8_t misc_count;
  // The entry-point map (the movie's INDEX_BUFFER holds the tables).
  uint32_t fine_total, fine_buf, coarse_total, coarse_buf;
  uint32_t ep_flag;
  uint32_t last_coarse_pts, last_coarse_spn;
  uint32_t coarse_at, fine_at;  // where the next block goes
  uint32_t coarse_start, fine_start;
  uint32_t spn_last[2];
  uint8_t ep_spilled;
  uint8_t epf_open;
  uint32_t snap_vcount;  // pictures at the last snapshot in the entry-point file
};

// The shared module state.
struct tsmux_module_t {
  uint8_t initialised;
  uint8_t max;
  int16_t mutex;
  tsmux_ctx* table;
  uint8_t* stuffing;
  tsmux_params_t defaults;
  uint16_t insert_aud;
  uint16_t gps_pid, gps_type;
  const uint8_t* extra_reg;
  uint16_t extra_reg_len;
  uint8_t caption;
  uint8_t start_mode;
  uint8_t variant;  // bit 0 AVCHD, bit 1 TS: the variants initialised
  uint64_t saved_pcr[2];
};
extern tsmux_module_t tsmux_module;

// The byte writers over temp_buf (append, big-endian 32 and 16, one byte).
int ts_put_bytes(tsmux_ctx* c, const void* src, uint32_t n);
int ts_put_be32(tsmux_ctx* c, uint32_t v);
int ts_put_be16(tsmux_ctx* c, uint32_t v);
int ts_put_u8(tsmux_ctx* c, uint32_t v);
using tsmux_inst_t = tsmux_ctx;

// The packet writers (the track handlers): one packet each into temp_buf.
int tsmux_write_pat(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_sit(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_pcr(fmt_movie_t* m, tsmux_ctx* c);
int avchd_write_pmt(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_pmt_ts(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_video(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_audio(fmt_movie_t* m, tsmux_ctx* c);
int tsmux_write_gps(fmt_movie_t* m, tsmux_ctx* c);
void tsmux_write_null(tsmux_ctx* c);
// The PMT section of either form into buf (the CRC included): its length.
uint32_t tsmux_pmt_section(const fmt_movie_t* m, const tsmux_ctx* c, bool ts_form, uint8_t* buf);
// The arrival time stamp in front of a source packet.
void tsmux_put_ats(tsmux_ctx* c);
// The table packets that open an AVCHD file: PAT, PMT, SIT, PCR, each with
// its arrival time stamp, the clock one packet period on after each.
int avchd_write_table_packets(tsmux_ctx* c, fmt_movie_t* m);

// The record as the entry-point file keeps it at TS_EPF_CTX_AT
// (tsmux_snap.cpp): its values into TS_CTX_SAVE bytes, and back from n
// bytes into a record of the recovery (no pointer, no buffer; every
// count and place checked against an entry-point file of epf_size bytes).
// 0, or -1 for bytes this muxer could not have written (c unchanged).
void tsmux_ctx_save(const tsmux_ctx* c, uint8_t* out);
int tsmux_ctx_load(tsmux_ctx* c, const uint8_t* in, uint32_t n, uint32_t epf_size);

// The snapshot in the entry-point file: the entry points still in the
// buffer at their places, the movie record at 0 and the muxer record at
// TS_EPF_CTX_AT. A power cut after it leaves a clip the recovery rebuilds
// up to its last entry point (tsmux.cpp). 0, or -1 for a failed write.
int avchd_write_snapshot(fmt_movie_t* m, tsmux_ctx* c);

// The scheduler: the handler id due next, or -1.
int tsmux_schedule(tsmux_ctx* c);
// One packet slot passes: the clock advances, the buffers drain.
void vdts_queue(fmt_movie_t* m, tsmux_ctx* c);
// The next due time of the audio (selector 0) or video track.
void avchd_next_packet_time(fmt_movie_t* m, int selector, tsmux_ctx* c);
void tsmux_next_due(fmt_movie_t* m, tsmux_ctx* c, tsmux_par_t* t);
// After a finished access unit: the time stamps move on.
void tsmux_audio_done(fmt_movie_t* m, tsmux_ctx* c);
void tsmux_video_done(fmt_movie_t* m, tsmux_ctx* c, const tsmux_par_t* t);
// The entry point of an I picture. 0 or a write failure.
int tsmux_ep_add(fmt_movie_t* m, tsmux_ctx* c, uint64_t pts, uint32_t spn);
// The 90 kHz audio frame duration of the movie's audio.
double tsmux_audio_frame_dur(const fmt_movie_t* m);
