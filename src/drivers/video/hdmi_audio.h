/*
 * HDMI audio set-up: audio clock regeneration (N and CTS by pixel clock and
 * sample rate), the over-sampling code from the codec's master-clock ratio,
 * the I2S input format copied from the digital audio interface, the I2S
 * lines by channel count, the IEC 60958 channel status, and the audio, SPD
 * and vendor-specific InfoFrames sent with the AVI InfoFrame. Task context.
 *
 * The I2S side comes from the audio core through hdmi_i2s_source_t: the
 * first codec's master-clock ratio for a rate (aucodec_mclk_ratio) and the
 * DAI's format registers (dai_cfg's shadow); another source can be put in
 * its place (a board without that codec, tests).
 */
#pragma once

#include <stdint.h>

#include "src/drivers/video/vout_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The DAI's format as the HDMI audio input copies it. */
typedef struct hdmi_i2s_format {
  uint32_t mode;        /* & 7 */
  uint32_t word_len;    /* word length - 1, & 0x1f */
  uint32_t word_pos;    /* & 0x1f */
  uint32_t format_bits; /* bit 6 and bit 4 are copied */
  uint32_t clock_bits;  /* bit 6 is copied */
} hdmi_i2s_format_t;

typedef struct hdmi_i2s_source {
  /* The codec master clock over the sample rate (128 .. 768). */
  uint32_t (*mclk_ratio)(uint32_t rate);
  void (*dai_format)(hdmi_i2s_format_t* out);
} hdmi_i2s_source_t;

/* Another I2S source (NULL: back to the audio core). */
void hdmi_audio_set_source(const hdmi_i2s_source_t* src);
/* The audio core's source (the first codec's master-clock ratio and the
 * DAI's format registers), handed over at start-up (audio_hdmi_source).
 * Without it no ratio is known and the format registers read as at
 * power-on (mode 4, 16-bit words). NULL takes it back. */
void hdmi_audio_set_core_source(const hdmi_i2s_source_t* src);

/* 0; -1 when the sink is not driven as HDMI (nothing written) or the
 * master-clock ratio is unknown (the InfoFrames are still sent, the I2S
 * input is left off). */
int hdmi_set_audio(vout_dev_t* dev, uint32_t speaker_alloc, uint32_t rate);
void hdmi_vendor_infoframe(uint32_t hdmi_format, uint32_t hdmi_vic, uint32_t s3d_structure, uint32_t s3d_ext);
/* N and CTS of a clock row (0-9) and rate; the 48 kHz column for a rate
 * not in the table. */
void hdmi_audio_n_cts(uint32_t row, uint32_t rate, uint32_t* n, uint32_t* cts);
/* Channel count of a CEA-861 speaker allocation (0 for 32 or more). */
uint32_t hdmi_speaker_channels(uint32_t alloc);

#ifdef __cplusplus
}
#endif
