/*
 * Codec-chip layer: the external receiver's set-up hook that the external
 * audio codec task calls. The layer is not there yet; the hook does
 * nothing but count its calls.
 */
#ifndef VIREO_AUDIO_CODEC_CHIP_H
#define VIREO_AUDIO_CODEC_CHIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int codec_ext_rx_setup(void);
uint32_t codec_ext_rx_setups(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_CODEC_CHIP_H */
