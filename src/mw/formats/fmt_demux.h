// Demuxer feeding helpers on IAV decode objects, through the decode-side
// record (MW_FEED_OPS, src/mwcore/mw_frame.h) the player hands a demuxer: zero padding of an
// object's bitstream ring, the end-of-sequence and private control NAL
// units of the decode ring, misc samples (text or position data) with their
// frame descriptors, and the chunks of a sound-only file fed to the audio
// decode object.
//
// Rings are the objects' own (Part of the IAV object API): the write
// pointer is the last byte written and the next byte goes after it,
// wrapping at the ring's limit. Descriptors are the 32-byte bits_info_t:
// frame number, presentation time (31 bits), frame address (bus), and a
// word holding the frame type in bits 0-2, flags in bits 3-7 and the frame
// size from bit 8. Task context of the demuxer; a context belongs to one
// task.
#pragma once

#include <cstdint>

#include "src/mw/formats/fmt_cache.h"
#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

// A misc track of a demuxer: its IAV object and running values.
struct FMT_DEMUX_TRACK {
  uint32_t obj;      // IAV object the samples go to
  uint32_t counter;  // samples fed (the caller counts)
  uint64_t time;     // the next sample's time, 90 kHz
  int64_t offset;    // added to the time
};

// What the NAL and misc helpers need of a demuxer context.
struct FMT_DEMUX_CTX {
  const MW_FEED_OPS* feed;  // the decode side of obj and the tracks' objects
  uint32_t obj;             // IAV object of the decode bitstream ring
  uint32_t time_scale, ticks_per_frame;
  uint32_t no_fifo_end;  // non-zero: the decode FIFO's newest end is left alone
  uint32_t error;        // set by a failed feed
  FMT_DEMUX_TRACK tracks[FMT_MAX_TRACKS];
};

// The audio side of a sound-only file.
struct FMT_AUDDEMUX_CTX {
  const MW_FEED_OPS* feed;  // the decode side of obj
  uint32_t obj;             // the audio decode object
  uint64_t data_start;      // file position of the audio data
  uint64_t file_end;        // file position just past it
  uint32_t chunk;           // bytes of a chunk
  uint32_t counter;         // chunks fed
  uint32_t positioned;      // the source was put at the data start
  uint64_t end_time;        // all ones after the final chunk
  uint32_t error;
};

enum : uint32_t { FMT_DESC_WORDS = 8, FMT_FRAME_FINAL = 1 };

// Pads the object's bitstream ring with zero bytes from its write pointer
// up to the next multiple of align (a power of two; bus addresses count),
// wrapping at the ring's end, and publishes them (iavobj_update_bits_wp),
// through the decode-side record the player handed the format framework
// at its start (mw_format_set_feed). 0; -1 for a bad alignment or object
// (or no record).
int fmt_stream_align(uint32_t obj, uint32_t align);
// The same through a demuxer's own record.
int fmt_feed_align(const MW_FEED_OPS* feed, uint32_t obj, uint32_t align);
// The decode-side record of fmt_stream_align (the general function
// 0xb300111a); the player hands it over when it starts.
void mw_format_set_feed(const MW_FEED_OPS* feed);
const MW_FEED_OPS* mw_format_feed();

// Writes the end-of-sequence NAL at the decode ring's write pointer and
// publishes its 5 bytes; unless ctx->no_fifo_end, the newest entry of the
// decode FIFO ends at its last byte. 0; -1 for a bad object.
int fmt_demux_put_eos_nal(FMT_DEMUX_CTX* ctx);
// Writes the 22-byte private control NAL at the write pointer (the caller
// publishes the 22 bytes). 0; -1 for a bad object.
int fmt_demux_put_ctrl_nal(FMT_DEMUX_CTX* ctx, uint32_t flag_a, uint32_t flag_b, uint32_t nibble, uint32_t byte,
                           uint64_t pts);

// Reads size bytes of track ti's next misc sample into its object at the
// write pointer, fills desc (FMT_DESC_WORDS words) and publishes bytes and
// descriptor. 0; -1 (ctx->error set) for a zero write pointer, a short read
// ("DEMUX feed_misc(): ..."), a bad track or a full descriptor ring.
int fmt_demux_feed_misc(FMT_DEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint32_t* desc,
                        uint32_t ti);

// Feeds up to count chunks of a sound-only file to the audio object: the
// number fed. Stops at the end of the file (the last chunk type 1, "Pure
// sound end", end time all ones), when no descriptor is free or when the
// ring has no room for a chunk.
int fmt_auddemux_forward(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t count);
// Feeds what is left as the final chunk when a descriptor is free: 0, or -1
// when nothing could be fed.
int fmt_auddemux_eos(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h);
