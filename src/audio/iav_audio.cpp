// The audio objects of the IAV API.
#include "src/audio/iav_audio.h"

#include "src/audio/enc/aenc_task.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/codec_chip.h"
#include "src/iav/iavobj.h"

namespace {

// The objects and the audio start-up they were set up under: a restarted
// audio module (a new board) has no objects set up yet.
std::uint32_t enc_obj = 0, enc_start = 0;
std::uint32_t dec_obj = 0, dec_start = 0;

}  // namespace

int iav_audio_enc_setup(const aenc_setup_t* rec) {
  if (!rec) return -1;
  const std::uint32_t frame = audio_get_enc_frame_size(rec->type);
  iavobj_set_audio_frame_size(0, frame);
  // The encoder writes whole slots: an object without a ring, or with a
  // ring that ends inside a slot, cannot take its frames.
  const std::uint32_t len = get_bitsbuffer_length(rec->iav_obj);
  if (len == std::uint32_t(-1) || len == 0 || frame == 0 || len % frame != 0) return -1;
  enc_obj = rec->iav_obj;
  enc_start = audio_start_count();
  iavobj_set_purpose(2, rec->iav_obj);
  // A set-up whose encode flow could not be had posts nothing: the caller
  // must not wait for a recording that will not start.
  return aenc_setup_start(rec) == 0 ? 0 : -1;
}

int iav_audio_enc_start() {
  if (iav_audio_enc_obj()) iavobj_flush(enc_obj);
  ain_start_capture();
  return 0;
}

int iav_audio_enc_stop() {
  ain_stop_capture();
  return 0;
}

int iav_audio_enc_stop_after() {
  ain_stop_capture_ext();
  return 0;
}

int iav_audio_obj_flush() { return iav_audio_enc_start(); }

int iav_audio_obj_stop() { return iav_audio_enc_stop(); }

std::uint32_t audio_chan_count_of(std::uint32_t code) {
  static constexpr std::uint8_t kCount[2][8] = {{2, 1, 2, 3, 3, 4, 4, 5}, {3, 2, 3, 4, 4, 5, 5, 6}};
  if (code < 8) return kCount[0][code];
  if (code >= 16 && code < 24) return kCount[1][code - 16];
  return 2;
}

int iav_audio_dec_setup(adec_setup_t* rec) {
  if (!rec) return -1;
  iavobj_set_audio_frame_size(1, audio_get_dec_frame_size(rec->type, 0));
  dec_obj = rec->iav_obj;
  dec_start = audio_start_count();
  iavobj_set_purpose(5, rec->iav_obj);
  return adec_setup_start(rec) == 0 ? 0 : -1;
}

int iav_audio_dec_start() {
  adec_aout_start();
  return 0;
}

int iav_audio_dec_stop() {
  adec_aout_stop();
  return 0;
}

int iav_audio_dec_release() {
  adec_aout_stop();
  return 0;
}

int iav_audio_played_time(std::uint32_t* rec) {
  if (rec) aout_get_played_time(&rec[1]);
  return 0;
}

int iav_codec_power(std::uint32_t on) {
  if (on != 0) {
    aucodec_power_on_all();
  } else {
    aucodec_power_off_all();
  }
  return 0;
}

std::uint32_t iav_audio_enc_obj() { return enc_start == audio_start_count() ? enc_obj : 0; }
std::uint32_t iav_audio_dec_obj() { return dec_start == audio_start_count() ? dec_obj : 0; }
