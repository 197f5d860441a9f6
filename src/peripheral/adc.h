// ADC sampling.
//
// Only the early start-up step and what the board's hardware-version read
// needs are here yet; the sampling itself is not there yet.
#pragma once

#include <stdint.h>

// The early ADC step of the peripheral start-up: it has nothing to do.
int adc_early_init(void);

// Starts sampling. Not there yet: conversion stays disabled.
int adc_init(void);
// Stores the value of channel 0-3 when conversion is enabled; while the
// sampling is not there, never (value keeps what the caller preset).
void adc_read_channel(uint32_t ch, uint32_t *value);
