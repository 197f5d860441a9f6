/*
 * DAI (I2S) controller: the receive-enable call of the external audio
 * codec task. The DAI driver itself is not there yet; only the enable flag
 * is here.
 */
#ifndef VIREO_AUDIO_DAI_H
#define VIREO_AUDIO_DAI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DAI receive FIFO, the DMA source of a stream that arrives on the DAI. */
#define DAI_RX_FIFO 0x6000a080u

void dai_rx_enable(void);
uint8_t dai_rx_enabled(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_DAI_H */
