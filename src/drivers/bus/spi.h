/*
 * SPI: the SoC's three synchronous serial ports. Ports 0 (0xd9002000) and
 * 1 (0xd900f000) are masters with eight chip selects each; port 128
 * (0xd901e000, interrupt line 26) is a slave driven by interrupts.
 *
 * A master transfer runs with the CPU locked (loc_cpu) for its data phase:
 * the FIFO (16 frames) is pre-filled before the device is selected and
 * then fed by polling. Each master port's transfers are serialised by a
 * semaphore. Every chip select keeps its own configuration (mode, frame
 * size, divider), applied to the port at the start of each transfer.
 *
 * Modes (low nibble of the mode byte; the high nibble is a select code,
 * 0 = use the slave-enable bit): 0-3 Motorola SPI with clock polarity
 * (bit 1) and phase (bit 0); 4 TI synchronous serial; 5-8 National
 * Microwire (handshake in 7 and 8, sequential transfers in 6 and 8).
 * Frame byte: bits per data frame - 1 in the low nibble, bits per
 * Microwire control word - 1 in the high nibble.
 *
 * Waits that depend on the port (a receive that gets no data, a FIFO that
 * never drains) are bounded in time by the system timer's count
 * (SPI_WAIT_TIMEOUT_MS, measured while the CPU is locked): the transfer is
 * then stopped and returns SPI_ERR. A port that stays busy for 0x100000
 * polls at the start or end of a transfer stops the system ("SPI hanged!").
 */
#pragma once

#include <stdint.h>

#include "src/drivers/peri_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_PORT_0 0u
#define SPI_PORT_1 1u
#define SPI_PORT_SLAVE 128u
#define SPI_MASTER_PORTS 2u
#define SPI_CHIP_SELECTS 8u
#define SPI_FIFO_DEPTH 16u

#define SPI_SSI_CLOCK_HZ 13500000u
#define SPI_BAUD_NONE 0xffffffffu /* divider 0: the serial clock stops */
#define SPI_WAIT_TIMEOUT_MS 200u  /* beyond the slowest frame (16 bits at divider 0xfffe: 78 ms) */

/* Transfer modes. */
#define SPI_TMODE_TXRX 0
#define SPI_TMODE_TX 1
#define SPI_TMODE_RX 2

/* Frame formats. */
#define SPI_FRF_MOTOROLA 0
#define SPI_FRF_TI 1
#define SPI_FRF_MICROWIRE 2

#define SPI_OK 0
#define SPI_ERR (-1)

typedef struct spi_cs_cfg {
  uint8_t select_code; /* 0: use the slave-enable bit */
  uint8_t mode;        /* 0-8 */
  uint8_t cpol;
  uint8_t cpha;
  uint8_t frame_format; /* SPI_FRF_* */
  uint8_t dfs;          /* bits per data frame - 1 */
  uint8_t cfs;          /* bits per Microwire control word - 1 */
  uint16_t divider;
  uint32_t baud; /* Hz, SPI_BAUD_NONE for none */
  uint8_t mw_handshake;
  uint8_t mw_direction; /* set per transfer: 1 transmitting only */
  uint8_t mw_sequential;
} SPI_CS_CFG;

/* An interrupt-driven transfer of the slave port. */
typedef struct spi_slave_desc {
  uint16_t mode;     /* SPI_TMODE_* */
  uint32_t tx_count; /* words of tx_buf to send */
  uint32_t rx_size;  /* words of the receive ring */
  uint16_t* rx_ring;
  uint16_t* tx_buf;
  peri_spi_slave_fn notify; /* non-NULL: handed to the peripheral task for each word received */
  uint32_t single;          /* nonzero: the transfer ends after its words (the port is stopped) */
  void (*done)(void);       /* single transfers: called from the handler when it ends (NULL: none) */
} SPI_SLAVE_DESC;

/* A one-time transfer of the slave port (spi_slave_xfer). dir is a
 * SPI_TMODE_*: transmit tx_count words of tx_buf and/or receive rx_count
 * words into rx_buf; done (NULL: none) is called from the port's interrupt
 * handler when the words have moved. */
typedef struct spi_slave_xfer {
  uint16_t dir;
  uint32_t tx_count;
  uint32_t rx_count;
  uint16_t* rx_buf;
  uint16_t* tx_buf;
  void (*done)(void);
} SPI_SLAVE_XFER;

typedef struct spi_slave_state {
  uint32_t rx_read;
  uint32_t rx_write;
  uint32_t tx_index;
  uint32_t rx_count;
  uint32_t installed; /* the interrupt handler is requested */
  SPI_SLAVE_DESC* desc;
} SPI_SLAVE_STATE;

/* Task context, once at start-up: port semaphores, both SSI clocks at
 * 13.5 MHz, the slave port's state, line 26 high-level triggered, and the
 * clock-change callback. Returns 0, or a negative kernel code when a
 * semaphore could not be created. */
int spi_init(void);

/* Task context (takes the port semaphore). Configures chip select cs of
 * port 0 or 1: mode byte and frame byte as in the header comment, baud in
 * Hz (SPI_BAUD_NONE: divider 0). Puts the chip-select pins on their
 * hardware function. 0, or SPI_ERR for a bad port, chip select or mode,
 * or a baud of 0. */
int spi_config(uint32_t port, uint32_t cs, uint8_t mode, uint8_t frames, uint32_t baud);

/* Task context, blocking (semaphore), the CPU locked for the data phase.
 * spi_write sends count words; spi_read receives count words (Microwire
 * chip selects send the control words from the start of data, one with
 * sequential transfers, else count, and store the received words over
 * them); spi_write_read sends wcount words and receives rcount (zeros are
 * clocked out after the data while rcount is larger; extra answers are
 * dropped), Motorola and TI only. All return SPI_OK, or SPI_ERR for bad
 * arguments, a Microwire chip select in spi_write_read, a transmit
 * overflow, receive errors, or a port that did not move within
 * SPI_WAIT_TIMEOUT_MS (logged "SPI at %x" with the time in ms; the words
 * received so far are stored). A count of 0 does nothing. */
int spi_write(uint32_t port, uint32_t cs, const uint16_t* data, uint32_t count);
int spi_read(uint32_t port, uint32_t cs, uint16_t* data, uint32_t count);
int spi_write_read(uint32_t port, uint32_t cs, const uint16_t* wdata, uint16_t* rdata, uint32_t wcount,
                   uint32_t rcount);
/* The same without the semaphore (the caller holds the port). */
int spi_write_read_nolock(uint32_t port, uint32_t cs, const uint16_t* wdata, uint16_t* rdata, uint32_t wcount,
                          uint32_t rcount);

/* Task context: the slave port's configuration (mode byte and frame byte
 * as spi_config, no divider); pin 33 a software output, pin 34 on its
 * hardware function. SPI_ERR for a bad mode. */
int spi_slave_config(uint8_t mode, uint8_t frames);
/* Task context: stops an active slave transfer (waiting for the port) and
 * starts desc. SPI_ERR for a NULL desc, a bad mode, a receive ring of 0
 * words in a receiving mode, or a NULL buffer that the mode uses. */
int spi_slave_start(SPI_SLAVE_DESC* desc);
/* Task context: starts a one-time slave transfer and returns at once (an
 * active slave transfer is stopped first). The request is copied; its
 * buffers must stay until the transfer ends or another one starts.
 * SPI_ERR for a NULL request, a bad direction, a receiving direction with
 * rx_count 0 or no rx_buf, or a transmitting one with words and no
 * tx_buf. */
int spi_slave_xfer(const SPI_SLAVE_XFER* req);
/* The slave port's interrupt handler. */
void spi_slave_isr(uintptr_t arg);

/* Any context: op 1 clears, op 0 sets bit `bit` (0-31) of 0xd9001010; the
 * first argument is ignored. */
void spi_aux_bit(uint32_t ignored, uint32_t bit, uint32_t op);

/* Task context: chip select cs (0-7) of master port 0 or 1 active high
 * (value 1) or active low (value 0, the reset state), in the chip-select
 * polarity register of the port (0xd9001014 port 0, 0xd9001018 port 1;
 * bit n for chip select n). 0, or SPI_ERR for a bad port, chip select or
 * value. */
int spi_set_cs_polarity(uint32_t port, uint32_t cs, uint32_t value);

/* Clock-change callback: both SSI clocks back to 13.5 MHz, and the divider
 * of every configured chip select recomputed. */
void spi_clock_changed(void* arg, uint32_t event, uint32_t value);

/* Read-only views for the diagnostics and tests. */
const SPI_CS_CFG* spi_cs_info(uint32_t port, uint32_t cs);
const SPI_SLAVE_STATE* spi_slave_info(void);

#ifdef __cplusplus
}
#endif
