// The still-capture helpers the photo and the AV kinds share: the
// screennail's active size, the JPEG bit-rate control fields, the capture
// preparation (capture size, aspect, window) and the DSP's capture modes,
// all on the DSP's own capture and JPEG set-up records.
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mw/recorder/photo/rec_photo.h"

// The bit-rate control of a capture: enable, target factor, the control
// function, the capture flags and the recode limit of PHOTO_CF_RECODE.
struct rec_still_brc_t {
  uint8_t enable;
  uint16_t target;
  photo_brc_fn func;
  uint32_t capture_flags;
  uint8_t max_recode_lp;
};

// A screennail is wanted (both sizes set).
bool rec_still_screennail_on(const dsp_jpeg_encode_setup_rec* j);
// The screennail active size from its size and the module's still aspect.
void rec_still_screennail_active(dsp_jpeg_encode_setup_rec* j);
// The rate-control fields of the JPEG set-up (cleared without control).
void rec_still_brc_fields(dsp_jpeg_encode_setup_rec* j, const dsp_still_capture_rec* s, const rec_still_brc_t& b);
// The capture preparation: the capture size from the sensor (or YUV input)
// mode, the module's capture and still aspect from the encode size, the
// capture window; swap: the encode width and height are exchanged.
void rec_still_capture_prep(dsp_still_capture_rec* s, bool swap);
// A capture too large for the readout report to tell its frame's end: the
// raw-capture monitor reports its frames.
inline bool rec_still_monitored(const dsp_still_capture_rec* s) { return s->vidcap_w > 1600 || s->vidcap_h > 1080; }
// A high- or low-ISO JPEG capture of more than one frame: true after
// "ERROR! HiISO with capture_num > 1 !!" or "ERROR! LowISO with
// capture_num > 1 !!" (the capture is refused before anything changes).
bool rec_still_iso_burst_refused(const dsp_still_capture_rec* s);
// The capture modes of a JPEG (not RAW) capture by its ISO mode; raw_pp: a
// RAW post-process of the first kind (type 2) is enabled.
void rec_still_modes(dsp_still_capture_rec* s, bool raw_pp);
// The raw and YUV buffer counts the DSP's message area gives, into the
// capture (when the capture flags ask for them, PHOTO_CF_BUFFER_COUNTS).
void rec_still_buffer_counts(dsp_still_capture_rec* s);
// The YUV processing mode and JPEG encode control of the capture from the
// post-processing summary.
void rec_still_proc_modes(dsp_still_capture_rec* s, const rec_pp_summary_t& pp);
// Polls the DSP's capture state every 2 ms until it is a or b, at most
// 1500 ms. true when it got there.
bool rec_still_poll_capture_state(uint16_t a, uint16_t b);
// The still session's stop: the DSP puts the end marker behind the
// pictures and goes idle, which the message side needs to see (one period)
// before a timer-mode command takes the DSP elsewhere. Bounded.
void rec_still_stop_session();

// The memory source of a still from memory, size bytes: from pool 1, or,
// when the pool has less free, from the top of the DSP's working region
// (given up through the sensor-image manager; tell prints the region and
// the start). The load function gets the buffer's uncached address and the
// size, then the data cache is cleaned over it. The buffer's DSP address
// (bits 29-31 clear), or 0 after "MW_REC_STILLPROC_FROM_MEM_LOAD_SRC get
// memory %d bytes fail!!"; *heap is the pool block to give back (nullptr
// for the DSP's memory).
uint32_t rec_still_load_source(uint32_t size, int (*load)(uint32_t addr, uint32_t size), void** heap, bool tell);
// The DSP's working region the source may be taken from the top of.
constexpr uint32_t REC_DSP_REGION_START = 0xc2800000u, REC_DSP_REGION_SIZE = 0x5200000u;
