// A sound-recording recorder instance's audio configuration (rec_audio_cfg)
// and the audio IAV object of its recording: the defaults, the audio-encode
// request (0xba001068), the external source (0xba00107d), and the open,
// start and stop of the object the audio encoder writes into and the
// Recorder Mux Manager reads from.
//
// Context: the setters run in the recorder's command path, the object
// operations in its state handling (the State Transition Manager's task);
// a configuration belongs to one instance, so nothing is locked. Every
// wait is bounded (the slot wait by the recorder's time-out, the audio
// tasks' stop by 100 x 10 ms).
#pragma once

#include <cstdint>

#include "src/audio/enc/aenc_setup.h"

// The external-source descriptor (all written by rec_audio_cfg_set_ext).
struct rec_audio_ext {
  uint8_t ext_type;      // 4
  uint8_t codec;         // 0xf0
  uint8_t ext_flags;     // 0xff
  uint8_t src_byte;      // low byte of the request's second word
  uint32_t sample_rate;  // the request's first word
  uint32_t frame_bytes;  // 2048: one frame of the source
  uint32_t src_word;     // the request's third word
};

// One instance's audio configuration. The recorder allocates it zeroed with
// its rec_audio_ext, links `ext`, then calls rec_audio_cfg_default.
struct rec_audio_cfg {
  uint8_t ext_source;      // 1 while the sound comes from the external source
  uint8_t codec;           // audio codec code (0xf0 the external source)
  uint32_t sample_rate;    // Hz
  uint8_t input_opt;       // option byte of the audio input
  uint8_t chan_code;       // channel code of the last request
  uint8_t codec_opt;       // kept for codes 0x20, 0x21 and 0x22 only
  uint8_t each_frame;      // the mux manager is told of every frame
  uint32_t notice_frames;  // frames per audio-data notice
  uint32_t afw_word;       // handed to the audio framework
  uint32_t iav_obj;        // the audio IAV object (0 none)
  uint32_t mid_rate;
  uint8_t mid_chan_code;
  uint32_t enc_rate;
  uint8_t enc_chan_code;  // the encoder's channel count comes from it
  rec_audio_ext* ext;
  uint32_t bits;         // bits per sample
  uint32_t bit_rate;     // bit/s
  uint8_t mc_mode;       // AC-3 coding mode of codec 0x50: 7 with six channels, else 2
  uint32_t mc_bit_rate;  // bit rate of codec 0x50: 384000 with six channels, else 192000
  uint8_t mc_opts[8];    // options of codec 0x50; [3] is lfe
  uint16_t afw_time_ms;
  uint16_t stop_delay_ms;  // pause between the input's stop and the wait for the tasks
  uint8_t afw_shift;
};

// The audio-encode request of 0xba001068 (six words in order).
struct rec_audio_enc_req {
  uint32_t codec, codec_opt, sample_rate, chan_code, bits, bit_rate;
};

// The external-source request of 0xba00107d (three words in order).
struct rec_audio_ext_req {
  uint32_t sample_rate, src_byte, src_word;
};

// The audio-record state's open request (eight words in order).
struct rec_audio_open_req {
  uint32_t instance;
  uint32_t slot;  // the instance's Recorder Mux Manager slot, 0 to 8
  uint32_t unused0;
  rec_audio_cfg* cfg;
  uint32_t* bits_size;  // out
  uint32_t* fill_size;  // out
  uint32_t* desc_size;  // out
  uint32_t unused1;
};

// Each returns 0. A null configuration (or request) is refused with 0 and
// nothing written.
int rec_audio_cfg_default(rec_audio_cfg* cfg);
int rec_audio_cfg_set(const rec_audio_enc_req* req, rec_audio_cfg* cfg);
int rec_audio_cfg_set_ext(const rec_audio_ext_req* req, rec_audio_cfg* cfg);
// Waits for the slot's bit of the mux manager's flag (and leaves it set),
// sizes the buffer pair (5 x m frames of bits, 4 x m the fill size, 160 x m
// bytes of descriptors; m = 24 for codec 0x22, else 48), makes the object,
// sets the encoder up from the configuration and the notice period (1 with
// each_frame, else sample_rate / 1024). With the external source only the
// wait is done.
int rec_audio_obj_open(uint8_t each_frame, const rec_audio_open_req* req);
// The AC-3 coding (codec 0x50) of an encoder whose input has the channels
// of channel code chan_code, into the set-up record: six channels are
// coded 3/2 at 384 kbit/s, with the low-frequency channel when bit 4 of
// the code says so; any other count 2/0 at 192 kbit/s. The coded words go
// out in the stream's byte order.
void rec_audio_ac3_coding(uint32_t chan_code, aenc_setup_t* s);
// The audio encoder set up from the configuration (codec, rate, channel
// codes, fades, the codec's bit rate and options), the configuration's IAV
// object its output: iav_audio_enc_setup's result.
int iav_audio_obj_setup(const rec_audio_cfg* cfg);
// A frame notice for every frame to the mux manager, the memory-out notices
// (type 2, `arg`) to the state-transition manager, then the object emptied
// and the input started. Nothing with the external source.
int rec_audio_obj_start(rec_audio_cfg* cfg, uint32_t arg);
// The input stopped, the audio tasks awaited and released. With the
// external source: ext_source back to 0 and nothing stopped.
int rec_audio_obj_stop(rec_audio_cfg* cfg);
