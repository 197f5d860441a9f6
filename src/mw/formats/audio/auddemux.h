// The audio elementary demuxers, one family of five format modules: AAC
// (ADTS or ADIF), AC-3 (also with byte-swapped pairs), MP3 (MPEG audio with
// an optional ID3v2 tag), headerless PCM and WAV (PCM or IMA ADPCM, also
// WAVE_FORMAT_EXTENSIBLE). Each module's parser validates the file and
// fills the audio context; feeding cuts the audio data into pieces of the
// decoder's frame-buffer size for the audio IAV object. WAV also seeks by
// time. Process runs in the player's sound task; the module mutex guards
// the module state and the instance search.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_demux.h"

enum : uint32_t {
  AUDDEMUX_TYPE_PCM = 0x00,
  AUDDEMUX_TYPE_AAC = 0x20,
  AUDDEMUX_TYPE_MP3 = 0x30,
  AUDDEMUX_TYPE_AC3 = 0x50,
  AUDDEMUX_TYPE_ADPCM = 0x60,
  AUDDEMUX_AAC_ADIF = 1,
  AUDDEMUX_AAC_ADTS = 2,
  AUDDEMUX_UNKNOWN = 0xffffffffu,
};

// The audio context of a sound file.
struct auddemux_audio_t {
  char16_t name[64];
  const STREAM_DESC* src;
  STREAM_CONTEXT* src_h;
  uint32_t parsed, valid, error;
  uint32_t file_size, channels, sample_rate;
  uint32_t bit_rate;  // bits per second (MP3: kbit/s)
  uint32_t duration;  // ms, AUDDEMUX_UNKNOWN when unknown
  uint32_t vbr;
  uint32_t obj;                 // the audio IAV object
  const MW_FEED_OPS* feed_ops;  // its decode side, the player's
  uint32_t type_code, aac_kind;
  uint32_t pieces;
  uint64_t next_time;  // all ones once the end was delivered
  uint32_t piece_size, data_start, data_size, samples_per_block;
  uint8_t ac3_order;  // 1: sync word as 0x0b 0x77
  uint8_t bits;
  uint8_t wav_pcm;
  FMT_AUDDEMUX_CTX feed;  // the shared piece feeder's state
};

// The five modules.
extern const FMT_DESC fmt_aacdemux_desc, fmt_ac3demux_desc, fmt_mp3demux_desc, fmt_pcmdemux_desc, fmt_wavdemux_desc;
enum : uint32_t { AUDDEMUX_AAC, AUDDEMUX_AC3, AUDDEMUX_MP3, AUDDEMUX_PCM, AUDDEMUX_WAV, AUDDEMUX_MODULES };

// A module's parser on its own (the process operation runs it at the
// first call): 0 valid, -1 not valid.
int auddemux_parse(uint32_t module, auddemux_audio_t* a);
// Power-on state of every module (tests).
void auddemux_reset();
