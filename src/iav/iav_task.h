// The DSP message side: the VDSP interrupt handler (line 3), the task
// iav_vdsp that copies each period's result entry into the encode or decode
// status, the 1 ms commit cyclic handler, the DSP mode word, the status
// getters and polls, the IAV event flags and the DSP sync queues.
//
// Result entries carry word 0 = 0x80000000 | mode in ordinary periods; at
// the end of a mode change entry 0 holds the new mode (0 or 1). Words the
// DSP adds in the gap of the encode message: 0x9c the 90 kHz clock, 0xa0
// the in-GOP picture counter of stream 0, 0xa4 the 12.288 MHz tick
// counter; in the decode message 0x24 the consumed position, 0x78 the
// screennail size and 0x7c-0x88 the error words.
#pragma once

#include <stdint.h>

#define ENC_STATUS_SIZE 384u
#define DEC_STATUS_SIZE 140u
// The encode and decode status records the message task fills from the
// DSP's messages (little-endian fields by offset).
using ENC_STATUS = uint8_t[ENC_STATUS_SIZE];
using DEC_STATUS = uint8_t[DEC_STATUS_SIZE];

// The result queue's current entry: the next one (wrapping after the last),
// back to the first, or the newest one (walking from the first while the
// next entry's time code is higher). Message task or interrupt context.
void iav_msgq_next(void);
void iav_msgq_reset(void);
void iav_msgq_find_latest(void);
// The current entry (DRAM bus address, 0 before the DSP was booted).
uint32_t iav_msgq_current(void);
#define ENC_MSG_COPY 228u
#define IAV_RESULT_ENTRY 256u

// Encoder states and op modes the getters report.
#define ENC_IDLE_STATE 0u
#define ENC_BUSY_STATE 1u
#define ENC_PAUSE_STATE 2u
// The encoder's state while the DSP is in its timer mode.
#define ENC_UNKNOWN_STATE 6u
#define DEC_IDLE_STATE 0u
#define STOP_V_ENC 0u
#define VIDEO_MODE 1u
#define MJPEG_MODE 3u
#define RJPEG_MODE 5u
#define TIMER_MODE 6u

// Bits of the general IAV flag.
#define IAV_FLAG_ENC_STOPPED 0x8u

int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size);
// Back to power-on (a fresh simulated boot keeps static storage).
void iav_task_reset(void);

// ---- mode word, counters, mode change ----------------------------------------
uint8_t iav_get_dsp_mode(void);
void iav_set_dsp_mode(uint32_t mode);
// The input mode of an external YUV source (byte 0 of its mode entry).
// Only kept here: the YUV input's DSP set-up is not there yet.
void iav_set_yuv_input_mode(uint8_t mode);
uint8_t iav_yuv_input_mode(void);
const char* iav_dsp_mode_name(uint32_t mode);
// Processed VDSP interrupts (the switch lock waits for one to pass).
uint32_t iav_get_vdsp_count(void);
// The VDSP handler's count step.
void iav_count_vdsp(void);
void iav_clear_vdsp_counters(void);
// 1 while a mode change is requested or awaited by the message side.
int iav_mode_change_in_progress(void);
// Raises the mode-change request (the handler then watches entry 0).
void iav_request_mode_change(void);
// Tells the interrupt side that the next period is short (commit now).
void iav_expect_short_period(void);
int iav_short_period_expected(int clear);
// The commit-now request a builder leaves when its block went to the ring.
void iav_request_commit_now(void);
int iav_commit_now_requested(int clear);
void iav_set_vdsp_phase(uint32_t request);
uint32_t iav_get_vdsp_phase(void);
void iav_set_commit_delay(int which, uint32_t ms);
// set_video_timer_mode's request: the handler sets DSP_FLAG_TIMER_MODE
// when the first entry with op mode 6 arrives.
void iav_declare_timer_mode(int on);
// Chip version {major, minor}: 3.1 on this SoC.
void sys_get_chip_version(uint8_t out[2]);
// Current encode channel and stream of the IAV API (the encode API keeps
// them; channel 0, stream 0 until it exists).
void iav_get_enc_channel_stream(uint8_t* channel, uint8_t* stream);

// ---- VDSP interrupt, task and commit handler ------------------------------------
void iav_vdsp_isr(uintptr_t arg);
void iav_commit_cyclic(void* arg);
// Enables the VDSP interrupt (the boot's step); the IAV handlers of lines
// 1, 44, 2 and 3 (the recorder at preview) and their disable (the player
// before decoding).
void iav_vdsp_irq_enable(void);
int iav_irq_release(void);
int iav_irq_disable(void);

// ---- getters -------------------------------------------------------------------
uint32_t iav_get_enc_op_mode(void);
uint16_t iav_get_enc_state(void);
uint16_t iav_get_capture_state(void);
int iav_get_aaa_flag(void);
// The newest RGB (2048-byte) and CFA (12416-byte) statistics blocks of the
// encode message, with bits 30-31 set: 0; -1 outside ENCODE_MODE with the
// outputs untouched.
int iav_get_aaa_stat_addr(uint32_t* rgb, uint32_t* cfa);
uint8_t iav_get_dec_state_locked(void);
int32_t iav_get_dec_pts(void);
int32_t iav_get_decoded_pic_number(void);
uint32_t iav_get_raw_pic_addr(void);
// The status word at byte 0x38 in ENCODE_MODE (the DSP picture buffer of
// the last raw capture), 0 in other modes: the word iav_get_raw_pic_addr
// reads, under the name the tuning class uses.
uint32_t iav_get_enc_word38(void);
uint32_t iav_get_total_pic_encoded(void);
int32_t iav_get_enc_pts(void);
int iav_get_enc_info(uint32_t out[5]);
int iav_get_enc_pic_info(uint32_t out[5]);
// The thumbnail picture of a still capture (ENCODE_MODE): Y and UV
// address and pitch; -1 with nothing written in other modes.
int iav_get_thumb_info(uint32_t out[3]);
// The raw readout of a still capture (ENCODE_MODE): address, pitch, width,
// height; -1 in other modes.
int iav_get_raw_info(uint32_t out[4]);
uint32_t iav_get_error_code(void);
uint32_t iav_get_jpeg_count(void);
uint32_t iav_get_encode_started(void);
uint32_t iav_get_fps_info(void);
uint32_t iav_get_enc_word60(void);
uint32_t iav_get_dec_state(void);
uint32_t iav_status_word(void);
// The firmware's copies of the last entry (tests, the debug dump).
const uint8_t* iav_enc_status(void);
const uint8_t* iav_dec_status(void);

// ---- polls and waits (0, or -1 on time-out) -------------------------------------
int polling_dsp_enc_op_mode(uint32_t value);
int polling_dsp_encode_state(uint32_t value);
int polling_dsp_capture_state(uint32_t value);
int iav_wait_vout(uint32_t channel, uint32_t count, int32_t timeout);

// Image-side interrupt flags: one flag each for lines 1, 44, 2 and 3
// (IAV_IMG_IRQ_*), bit 0 set by the line's handler. img_irq_request creates
// the flags and requests the lines (shared, disabled): 0, or -1 when a flag
// or a line could not be had (nothing stays requested). img_irq_enable
// enables the handlers once requested. img_wait_irq waits count times for
// the flag's bit like the waits above: 0, or -1 on a time-out, an unknown
// flag, before the request or in UNKNOWN_MODE. Task context.
#define IAV_IMG_IRQS 4u
#define IAV_IMG_IRQ_VOUT1 0u  // line 1
#define IAV_IMG_IRQ_VOUT0 1u  // line 44
#define IAV_IMG_IRQ_SOF 2u    // line 2
#define IAV_IMG_IRQ_VDSP 3u   // line 3
int img_irq_request(void);
void img_irq_enable(void);
int img_wait_irq(uint32_t which, uint32_t count, int32_t timeout);
int iav_wait_event_b(uint32_t count, int32_t timeout);
int iav_wait_event_c(uint32_t count, int32_t timeout);
int iav_wait_event_b_dec(uint32_t count, int32_t timeout);
int iav_wait_vdsp_n(uint32_t count, int32_t timeout);
int iav_set_flag(uint32_t bits);
int iav_clr_flag(uint32_t bits);
int iav_wait_flag(uint32_t bits);
// The started-stream count: set by the encode start, cleared at the end of
// the encode.
uint8_t iav_get_started_streams(void);
void iav_set_started_streams(uint8_t n);
// The same with a time-out in ms: 0, or -1.
int iav_wait_flag_tmo(uint32_t bits, int32_t timeout);
// The sizes the video preprocessing call keeps in the encode status: cap,
// main and encode width and height (0x11c-0x130), preview A and B width and
// height (0x134-0x13a).
void iav_set_enc_sizes(const uint32_t sizes[6], const uint16_t previews[4]);
// screen_thumb_width and height (0x13c, 0x13e), from the JPEG set-up.
void iav_set_enc_screen_thumb(uint16_t width, uint16_t height);

// ---- sync queues and notices ------------------------------------------------------
// Notices posted on the clients' queues: {code, parameter, ...}.
enum : uint32_t {
  IAV_MSG_VIDEO_READY = 0xa2000000,  // new video frames (0xffff at the end), decoded pictures
  IAV_MSG_IMAGE_READY = 0xa2000001,  // the JPEG pictures (0xffff at the end)
  IAV_MSG_RAW_DONE = 0xa2000002,     // a frame's raw readout ended
  IAV_MSG_CAPTURE_DONE = 0xa2000003,
  IAV_MSG_IMAGE_COUNT = 0xa2000004,        // the JPEG pictures, to the buffer-watch queue
  IAV_MSG_MJPEG_READY = 0xa2000005,        // new MJPEG frames (0xffff at the end)
  IAV_MSG_AUDIO_READY = 0xa2000006,        // frames, bytes of the audio encoder
  IAV_MSG_UNSAVED_OVER_A = 0xa2000009,     // the unsaved size reached its threshold
  IAV_MSG_JPEG_UNSAVED_OVER = 0xa200000a,  // the JPEG buffer watch
  IAV_MSG_UNSAVED_OVER_B = 0xa200000b,
  IAV_MSG_UNSAVED_OVER = 0xa200000c,
  IAV_MSG_DEC_SPACE_LOW = 0xa200000d,  // the decode buffer's free space
  IAV_MSG_STILL_END = 0xa2000011,      // the capture's last pictures are done
  IAV_MSG_RAW_START = 0xa2000012,      // a raw capture started (or a burst goes on)
  IAV_MSG_FRAME_DONE = 0xa2000013,     // a frame of the capture is done
  IAV_MSG_VDSP_SYNC = 0xa2000014,      // a VDSP interrupt was processed
  IAV_MSG_SYNC_LINE2 = 0xa2000015,
  IAV_MSG_SYNC_LINE39 = 0xa2000017,
  IAV_MSG_EOS_WINDOW = 0xa2000022,        // the end-of-stream bits window was entered
  IAV_MSG_PLIST_END_WINDOW = 0xa2000023,  // the play-list end window was entered
  IAV_MSG_ENC_PIC_INFO = 0xa2000040,      // the encoder paused: its pts is stored
  IAV_MSG_ILLEGAL_SIGNAL = 0xa2000041,    // the video input's signal is illegal
  IAV_MSG_DEC_ERROR = 0xa2000050,         // the decoder's errors rose
};
int32_t register_dsp_sync_mbxid(uint32_t type);
int unregister_dsp_sync_mbxid(uint32_t type, int32_t id);
int32_t iav_get_default_sync_queue(void);
void iav_register_illegal_signal(int32_t queue);
// Decoding's bit-position windows (ring addresses, any form): the
// end-of-stream window [start, start + size] posts 0xa2000022, the
// play-list end window (its twin, 100 bytes earlier: [start - 100, start +
// size - 100], clamped at 0) 0xa2000023, each once when the DSP's consumed
// position enters it while armed, to the decode object's frame-threshold
// queue with the position and the shown pts.
void iav_set_bits_window(uint32_t start, uint32_t size, uint32_t armed);
void iav_set_plist_bits_window(uint32_t start, uint32_t size, uint32_t armed);
// The audio-start trigger. The audio framework gives its recording and
// playback start hooks (task context, each called once per firing).
// Recording (ENCODE_MODE): the hook runs one period after arming.
// Playback (DECODE_MODE): the hook runs at the first period whose shown pts
// (90 kHz, bits 0-28) lies in [pts, pts + window]. Arming again replaces
// the trigger.
typedef void (*iav_audio_start_fn)(void);
void iav_set_audio_start_hooks(iav_audio_start_fn rec, iav_audio_start_fn play);
void iav_arm_rec_audio_start(void);
// A recording's trigger armed for a start that did not happen: it does not fire.
void iav_disarm_rec_audio_start(void);
void iav_arm_play_audio_start(uint32_t pts, uint32_t window);

// The consumer of a period's new encoded frames (the IAV objects set it):
// (new frames, eos found so far) -> eos markers found.
typedef uint32_t (*iav_enc_frames_fn)(uint32_t frames);
void iav_set_enc_frames_consumer(iav_enc_frames_fn fn);
// The same for the stills' JPEG object (purpose 3), in RJPEG_MODE.
void iav_set_jpeg_frames_consumer(iav_enc_frames_fn fn);
// The decode input's release (the IAV objects set it with purposes 4 and
// 10, with the object's bits base and length for the decode status): in
// DEC_H264DEC_STATE each period it gets the consumed position (ARM
// address of the last byte the DSP took).
typedef void (*iav_dec_bits_fn)(uint32_t consumed);
void iav_set_dec_bits_consumer(iav_dec_bits_fn fn, uint32_t base, uint32_t len);
// Pictures decoded since the decode start (the status' decode_count).
uint32_t iav_get_decode_count(void);
