// The DSP message task and IAV set-up.
//
// Only the start-up step and the few message-side values the command queue
// and the builders use are here yet; the IAV driver itself is not there yet.
#pragma once

#include <stdint.h>

int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size);

// Processed VDSP interrupts (the switch lock waits for one to pass).
uint32_t iav_get_vdsp_count(void);
// The VDSP interrupt handler's count step (until the handler exists, the
// queue's tests call it as the handler would).
void iav_count_vdsp(void);
// 1 while a mode change is requested or awaited by the message side.
int iav_mode_change_in_progress(void);
// Tells the interrupt side that the next period is short (commit now).
void iav_expect_short_period(void);
int iav_short_period_expected(int clear);
// The commit-now request a builder leaves when its block went to the ring.
void iav_request_commit_now(void);
int iav_commit_now_requested(int clear);
// Chip version {major, minor}: 3.1 on this SoC.
void sys_get_chip_version(uint8_t out[2]);
// Current encode channel and stream of the IAV API.
void iav_get_enc_channel_stream(uint8_t* channel, uint8_t* stream);
