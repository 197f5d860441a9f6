/*
 * Codec-chip layer: a table of up to six installed codec chips, each an
 * aucodec_t with a register shadow, a lock (an event flag) and the 26
 * operations its driver supplies, reached over I2C or SPI. Framework calls
 * are broadcast to every installed codec. Also the audio PLL programming
 * through the HAL (master clock of the DAI and the codec).
 *
 * Task context throughout (the operations wait for the codec's lock and
 * the bus).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUCODEC_SLOTS 6
#define AUCODEC_IF_I2C 0u
#define AUCODEC_IF_SPI 1u

struct aucodec;
typedef struct aucodec aucodec_t;

/* The 26 operation slots, in order. */
typedef struct aucodec_ops {
  int (*init)(aucodec_t*);
  uint16_t (*read_reg)(aucodec_t*, uint32_t reg);
  int (*write_reg)(aucodec_t*, uint32_t reg, uint16_t value);
  int (*set_sample_rate)(aucodec_t*, uint32_t rate);
  int (*set_dai_format)(aucodec_t*, uint32_t mode, uint32_t resolution);
  int (*spare5)(aucodec_t*);
  int (*mute)(aucodec_t*);
  int (*unmute)(aucodec_t*);
  int (*headphone_on)(aucodec_t*);
  int (*headphone_off)(aucodec_t*);
  int (*out2_on)(aucodec_t*);
  int (*out2_off)(aucodec_t*);
  int (*speaker_on)(aucodec_t*);
  int (*speaker_off)(aucodec_t*);
  int (*line_in_on)(aucodec_t*);
  int (*line_in_off)(aucodec_t*);
  int (*mic_in_on)(aucodec_t*);
  int (*mic_in_off)(aucodec_t*);
  int (*hpf_on)(aucodec_t*, uint32_t arg);
  int (*hpf_off)(aucodec_t*);
  int (*loopback_on)(aucodec_t*);
  int (*loopback_off)(aucodec_t*);
  int (*spare22)(aucodec_t*, uint32_t arg);
  int (*set_input_gain)(aucodec_t*, uint32_t gain);
  uint32_t (*spare24)(aucodec_t*, uint32_t arg);
  int (*get_clock_config)(aucodec_t*, uint32_t rate, uint8_t out[2]);
} aucodec_ops_t;

/* The control interface block (copied whole from the board descriptor). */
typedef struct aucodec_if {
  uint8_t if_type; /* AUCODEC_IF_I2C or AUCODEC_IF_SPI */
  uint16_t i2c_bus;
  uint16_t i2c_addr; /* 8-bit write address; reads use + 1 */
  uint8_t spi_cs;
  uint8_t spi_mode;
  uint8_t spi_frame;
  uint32_t spi_baud;
  uint16_t spi_count;
} aucodec_if_t;

/* The chip's power operations (beside the 26 slots, supplied by the chip
 * driver's link): power_off takes the chip's analogue blocks down and
 * keeps what they were; power_on brings back what the operations asked
 * for in between. Either may be NULL (the codec is then left as it is). */
typedef struct aucodec_power {
  int (*power_on)(aucodec_t*);
  int (*power_off)(aucodec_t*);
} aucodec_power_t;

struct aucodec {
  int8_t id; /* slot index, -1 when free */
  int16_t lock;
  aucodec_if_t bus;
  uint8_t reg_count;
  uint16_t* regs; /* shadow, reg_count entries (0 when its block failed) */
  aucodec_ops_t ops;
  aucodec_power_t power;
  uint8_t powered_down; /* 1 between power_off and power_on */
};

/* Request of a single register access. */
typedef struct aucodec_req {
  uint8_t index;
  uint16_t reg;
  uint16_t* value;
} aucodec_req_t;

/* Marks all six slots free. */
void aucodec_reset_table(void);
/* Takes the first free slot: its index with *out the record (lock made,
 * shadow of reg_count registers from pool 2); -1 ("Too many CODEC to
 * install") when all are taken. */
int aucodec_install(aucodec_t** out, uint32_t reg_count);
void aucodec_uninstall(aucodec_t* rec);
aucodec_t* aucodec_slot(uint32_t index); /* NULL when free */

/* Interface-specific register access: reg_byte is the chip's first byte. */
int aucodec_write(aucodec_t* rec, uint32_t reg_byte, uint16_t value);
uint16_t aucodec_read(aucodec_t* rec, uint32_t reg_byte);
int aucodec_spi_setup(aucodec_t* rec);

/* Broadcasts. */
void aucodec_init_all(void);
void aucodec_set_rate_all(void);   /* the DAI record's rate */
void aucodec_set_format_all(void); /* the DAI record's mode and resolution */
void aucodec_mute_all(void);
void aucodec_unmute_all(void);
void aucodec_select_output(uint32_t mask); /* bit 0 speaker, 1 out2, 2 headphone */
void aucodec_select_input(uint32_t sel);   /* 1 microphone, 2 line, other none */
void aucodec_hpf_on(uint32_t arg);
void aucodec_hpf_off(void);
void aucodec_loopback_on(void);
void aucodec_loopback_off(void);
void aucodec_spare22(uint32_t arg);
void aucodec_set_input_gain(uint32_t gain);
int aucodec_spare5(uint32_t index);
uint32_t aucodec_spare24(uint32_t index);
int aucodec_read_reg(aucodec_req_t* req);
/* Power of every installed codec (slot order): its power_on or power_off
 * operation. */
void aucodec_power_on_all(void);
void aucodec_power_off_all(void);
int aucodec_write_reg(aucodec_req_t* req);

/* Clock queries of the first installed codec. */
void aucodec_first_clock_config(uint32_t rate, uint8_t out[2]);
int aucodec_mclk_ratio(uint32_t rate); /* 128 ... 2304, -1 for an index >= 9 */
uint32_t aucodec_pll_hz(uint32_t rate);
/* The rate when supported, else 48000; *out = 0. */
uint32_t aucodec_check_rate(uint32_t rate, uint8_t* out);

/* Audio PLL: the HAL's clock source and frequency. */
void audio_pll_set_ref_clock(uint32_t source, uint32_t freq, uint32_t ref);
/* The HAL's audio clock entries: the audio PLL's reference (source code,
 * reference frequency or 0; 0, non-zero when not supported) and its output
 * frequency (0; -1 not supported, -2 while an earlier change is still
 * outstanding). The two further words are passed through (0). */
int tsr_set_audio_clock_source(uint32_t code, uint32_t ref, uint32_t a2, uint32_t a3);
int tsr_set_audio_clock_frequency(uint32_t hz, uint32_t a1, uint32_t a2, uint32_t a3);
void audio_pll_set(uint32_t source, uint32_t index);
uint32_t audio_pll_freq(uint32_t index); /* 0 for an index >= 23 */

/* Hooks of an external digital audio receiver (none on this board). */
uint32_t aucodec_ext_status0(void);
uint32_t aucodec_ext_status1(void);
int codec_ext_rx_setup(void);

#ifdef __cplusplus
}
#endif
