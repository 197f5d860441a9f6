/*
 * Sample rates and audio clock objects: the calls of the external audio
 * codec task. The clock objects are not there yet; only the sample rate of
 * the DAI directions and the external-codec clock object's count-enable
 * word and counter are here.
 */
#ifndef VIREO_AUDIO_AUDIO_CLK_H
#define VIREO_AUDIO_AUDIO_CLK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the sample rate of both DAI directions. 0. */
int audio_set_sample_rate(uint32_t rate);
uint32_t audio_sample_rate(void);

/* The external-codec clock object: 1 posts 0x5700 per completed buffer. */
void extaud_clk_count_enable(uint32_t on);
void extaud_clk_clear_counter(void);
uint32_t extaud_clk_counting(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AUDIO_CLK_H */
