// The movie record of a recording (`fmt_movie_t`, `p_movie`): what the
// recorder tells a movie muxer about the file it writes (names, sink and
// index streams, IAV objects, video and audio parameters) and what the
// muxer reports back (decoding times, counts, limits, errors). The record
// stays in the firmware; the index file keeps a fixed little-endian copy of
// its values (fmt_movie_save), from which the recovery restores them
// (fmt_movie_load) while the pointers and operations stay those of the
// live process.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mw/formats/fmt_track.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  FMT_MOVIE_REC_SIZE = 1160,     // the record's size as the recorder's pool holds it
  FMT_MOVIE_CHECK = 0x12345678,  // check word behind the owner kind
  FMT_MOVIE_NAME_UNITS = 64,
  FMT_MOVIE_MISC_MAX = 2,
  INDEX_BUFFER_SIZE = 36864,
  FMT_MOVIE_SLOT = 1536,  // the record's slot at the head of the index file
  MAX_TIMESTAMP_LO = 0xffffffffu,
};
inline constexpr uint64_t MAX_TIMESTAMP = ~0ull;

// Audio types of the movie record.
enum : uint32_t {
  FMT_AUDIO_NONE = 0,
  FMT_AUDIO_PCM = 1,
  FMT_AUDIO_IMA_ADPCM = 0x11,
  FMT_AUDIO_AAC = 0xff,
};

// One extra (misc or text) track of a movie.
struct fmt_misc_track_t {
  uint32_t entry_type;             // four characters of its sample entry
  uint32_t obj;                    // IAV object
  uint32_t ring_base, ring_limit;  // bus addresses; the limit is the last byte
  uint32_t buf_count, total_count;
  uint32_t sample_duration;  // 90 kHz
  uint64_t next_ts;
  uint16_t taken;
  // Playback (the ISO demuxer): the track's sample count and stts delta
  // (in its media time scale), its decode-time offset (90 kHz, set by the
  // player) and its current sample.
  uint32_t count, delta;
  int64_t dts_off;
  uint32_t mno;
  uint32_t n_win;  // samples in the demuxer's window of the track
};

struct fmt_movie_t {
  uint32_t kind;                            // FMT_KIND_MOVIE (0x20001)
  uint32_t check;                           // FMT_MOVIE_CHECK
  char16_t name[FMT_MOVIE_NAME_UNITS];      // the movie file (drive path)
  char16_t idx_name[FMT_MOVIE_NAME_UNITS];  // the index file

  // Streams (never saved).
  const STREAM_DESC* p_sink;
  STREAM_CONTEXT* sink;
  const MW_INDEX_OPS* idx_func;
  INDEX_CONTEXT* idx;
  uint8_t* index_buffer;  // INDEX_BUFFER, INDEX_BUFFER_SIZE bytes, owned by the recorder
  // The frame source of the objects below (video_obj, audio_obj, the misc
  // tracks' obj), handed by the recorder with the record.
  const MW_FRAME_OPS* frames;

  // Video.
  uint32_t video_present;
  uint32_t video_obj;
  uint32_t video_base, video_limit;  // bus addresses of the bits ring; the limit is the last byte
  uint32_t video_class;              // stream class of the movie's frames (fmt_frame_class)
  uint32_t width, height;            // coded size
  uint16_t disp_w, disp_h;           // display size
  uint16_t pasp_h, pasp_v;           // pixel aspect
  uint16_t aspect_x, aspect_y;       // display aspect ratio
  uint16_t mode;                     // 1 frame-coded, 2 field-coded (0xff unknown while playing)
  uint8_t entropy;                   // the video's entropy coding: 0 CAVLC, 1 CABAC
  uint8_t scan;                      // the sequence's scan: 1 progressive, 2 interlaced
  uint16_t M, N, H;                  // a played file of another maker may have N above 255
  uint32_t idr_interval;             // GOPs from one IDR to the next
  uint32_t clock, frame_tick;
  double frame_rate_factor;  // normally 1.0
  uint32_t bitrate;          // bits per second
  uint32_t word_a;           // carried by the maker box
  uint8_t extra, extra2, extra3;
  uint32_t size_limit;  // KiB; bit 31 marks the limit reached
  uint8_t use_heap_buf;
  uint8_t cut_enable;
  // Set by the recorder while it closes a file at a split: the recording
  // goes on in the next file, whose sound starts where this one's ends, so
  // the close keeps the audio frame that runs past the last picture (at the
  // recording's end it is left out of the tables).
  uint8_t split_close;
  uint8_t start_offset;   // non-zero: no start time stamp offset
  uint8_t field_samples;  // instance-level field-sample byte
  uint32_t gop_offset;    // 1: the first GOP starts with its anchor (no leading B pictures)
  uint32_t time_scale;    // movie time scale
  uint32_t thumb_reserve;
  int64_t start_ts;  // 90 kHz start offset of the video track

  // Audio.
  uint32_t audio_type;
  uint32_t audio_channels, audio_bits, audio_rate, audio_bitrate;
  uint16_t audio_spf;  // samples per frame
  uint8_t audio_be;    // PCM samples big-endian
  uint32_t audio_obj;
  uint32_t audio_base, audio_limit;
  uint64_t audio_start;  // 90 kHz start offset of the audio track

  // Misc tracks.
  uint8_t misc_count;
  fmt_misc_track_t misc[FMT_MOVIE_MISC_MAX];

  // MS-MP4.
  uint8_t msmp4;        // set by the MS-MP4 muxer's open
  uint8_t first_gop_b;  // the first GOP starts with B pictures
  uint8_t gop_type;     // 0 plain, else hierarchical
  uint8_t vertical_rec;
  uint8_t cut_back;
  uint8_t no_dts_offset;

  // Written by the muxer.
  uint64_t vdts, adts;  // next decoding times (90 kHz); MAX_TIMESTAMP: the track ended
  uint64_t vdts_ini;    // 90 kHz origin of vdts (the custom and transport-stream muxers)
  uint64_t last_pts, first_pts;
  double vframe_dur, aframe_dur;  // 90 kHz
  uint32_t vcount, acount;
  uint32_t vbuf, abuf;  // entries in INDEX_BUFFER
  uint32_t max_vcfno;
  char date[12];  // "%.4d-%.2d-%.2d"
  uint32_t first_sample_size;
  uint32_t error;
  uint64_t end_pos;
  uint32_t reserve_kib;
  uint8_t* readback;  // read-back buffer of the close
  void* readback_raw;
  uint32_t readback_size;
  uint32_t readback_pool;
  FMT_TS_TRACK ts;  // 30-bit time-stamp extension of the video track

  // ---- Playback: what the ISO demuxer reads of a file and where it is. ----
  // The player sets the streams (the demuxer opens them on the file name),
  // the decode objects above (video_obj, audio_obj, misc[i].obj), the decode
  // offsets and the segment mode; everything else is the demuxer's.
  const STREAM_DESC* src_ops;
  STREAM_CONTEXT* p_source;
  const STREAM_DESC* idx_ops;
  STREAM_CONTEXT* p_idx;
  // The decode side of the decode objects (the player's, with the objects).
  const MW_FEED_OPS* feed;
  uint32_t fsize;
  uint8_t parsed, valid, invalid;  // invalid: a read, seek or consistency failure ("set dmux eos")
  uint32_t sample_entry;           // four characters (avc1)
  uint16_t tkhd_w, tkhd_h;         // track-header size
  uint16_t sps_len, pps_len;
  uint32_t v_time_scale;  // video media time scale
  uint32_t vdur_ms;
  uint32_t idr_size;   // first sample + SPS + PPS + 8
  uint32_t last_sync;  // number of the last sync sample
  uint8_t itlc;        // 1: one field per sample (A_FLD_P_SPL)
  uint8_t no_fifo;     // from the picture parameters: no decode-FIFO entries
  uint8_t gop_irregular;
  uint8_t relax, profile;
  uint16_t frmsz_a;  // samples per audio frame
  // PCM: the track's sample frames (its sample-size count), so that chunks
  // of different lengths still give the track its true length; and the
  // samples of the chunks ahead of the audio window (each chunk is stamped
  // with the time of its first sample).
  uint32_t pcm_samples;
  uint32_t a_win_samples;
  char time[10];  // "%.2d:%.2d:%.2d" of the mvhd modification time
  uint8_t date_len, time_len;
  uint32_t thm_pos, thm_size, thm_word;  // the thumbnail box
  uint8_t thm_head[8];
  uint32_t note_pos, note_size;  // the maker-note box
  double frame_dur;              // 90 kHz
  int64_t vdts_off;              // decode time of the first video sample, 90 kHz
  int64_t adts_off;              // audio decode-time offset, 90 kHz
  uint32_t ano;                  // current audio frame
  uint32_t cur_frame;            // current video frame (fields halved)
  uint64_t next_vts, next_ats;   // next presentation times; all ones: ended
  uint32_t feed_state;
  uint32_t seg_mode;      // 0-3
  uint32_t thumb_size;    // the thumbnail frame: sample + SPS + PPS + 8
  uint32_t bw_run_start;  // backward play of closed GOPs: the first frame of the run
  // Where the presentation starts when the edit list starts it inside the
  // media (90 kHz on the movie's time line; 0 otherwise): the pictures
  // before it are decoded, not shown.
  uint64_t show_from;
  // Where the sound's presentation starts inside its media when the audio
  // track's edit list says so (the coder's delay ahead of the first sample
  // heard, 90 kHz; 0 otherwise): each audio frame is presented that much
  // earlier (fmt_isodemux_a_origin), so the frames of the delay fall
  // before the time line's start and the decoder's start search passes
  // over them.
  uint64_t a_edit;
  // The index window (fmt_isodemux_win_size bytes) and its release handle.
  uint8_t* win;
  void* win_raw;
};

// The decode-side record of a played movie (mw_feed_none without one).
inline const MW_FEED_OPS* fmt_movie_feed(const fmt_movie_t* m) { return mw_feed_of(m->feed); }

// The record's values into a FMT_MOVIE_SLOT-byte slot (little-endian, the
// owner kind at 0, the check word at 4, the file name at byte 40).
void fmt_movie_save(const fmt_movie_t* m, uint8_t* slot);
// The values of a slot into m; its streams, index buffer and read-back
// buffer stay as they are, and so does its file name, which the slot must
// repeat. -1 when the slot is not a movie record, -2 when it names another
// file (m unchanged in both cases).
int fmt_movie_load(fmt_movie_t* m, const uint8_t* slot);
