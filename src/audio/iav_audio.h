// The audio objects of the IAV API: an IAV object tied to the audio
// encoder (purpose 2, fixed slots of the recording side's largest frame)
// or to the audio decoder (purpose 5), and the calls that start and stop
// them through the audio framework.
#pragma once

#include <cstdint>

#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/enc/aenc_setup.h"

// The record's object becomes the audio encode object (purpose 2) with the
// recording-side frame size of its type as the fixed slot size, and the
// record goes to the encoder's set-up. -1 when the object has no bits ring
// or a ring that is not a whole number of slots (the fixed size is set
// already, no purpose is given); -1 when the encoder's set-up fails (its
// flow cannot be had; nothing is posted); 0 otherwise.
int iav_audio_enc_setup(const aenc_setup_t* rec);
// Flushes the audio encode object and starts the capture. 0.
int iav_audio_enc_start();
// Stops the capture; the _after form halves the fade-out first. 0.
int iav_audio_enc_stop();
int iav_audio_enc_stop_after();
// The audio object operations of a recording: the object set up by
// iav_audio_enc_setup emptied and the input started (iav_audio_enc_start),
// and the input's stop message (iav_audio_enc_stop). 0.
int iav_audio_obj_flush();
int iav_audio_obj_stop();
// The channel count of an audio channel code (the coding mode in bits 0 to
// 2, a low-frequency-effects channel in bit 4): codes 0..7 give
// 2, 1, 2, 3, 3, 4, 4, 5; codes 16..23 give 3, 2, 3, 4, 4, 5, 5, 6; any
// other code 2.
std::uint32_t audio_chan_count_of(std::uint32_t code);
// The record's object becomes the audio decode object (purpose 5) with the
// playback-side frame size of its type, and the record goes to the
// decoder's set-up. 0; -1 when the decoder's set-up fails.
int iav_audio_dec_setup(adec_setup_t* rec);
// Starts decoding and output (when both are ready), stops them, releases
// them. 0.
int iav_audio_dec_start();
int iav_audio_dec_stop();
int iav_audio_dec_release();
// The output's played time into rec[1]. 0.
int iav_audio_played_time(std::uint32_t* rec);
// Powers every installed codec chip up (on non-zero) or down. While a chip
// is down its power words change only in its shadow (outputs switched on or
// off reach the chip at the power-up). 0.
int iav_codec_power(std::uint32_t on);
// The objects recorded by the set-ups since the audio module's start-up
// (0 none).
std::uint32_t iav_audio_enc_obj();
std::uint32_t iav_audio_dec_obj();
