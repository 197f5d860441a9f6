/*
 * The debug agent's link to the host debugger: frames on the core's debug
 * communications channel, and the link protocol on top of them
 * (acknowledged data packets, a probe, and memory transfers that the host
 * drives).
 *
 * A frame is "DEP_HEAD", {length high, length low, payload sum, header
 * sum}, the payload, padding to 4 bytes and "END_DATA", cut into 32-bit
 * words with the first byte in the low bits. Its payload is one link
 * packet: {type, sequence byte, 0, 0, length or count (LE32), address or
 * chunk number (LE32), data}.
 *
 * The host may read and write target memory with the link's memory
 * transfers, but only inside DRAM and the two peripheral windows; a
 * transfer that reaches anywhere else is not answered. The simulator offers
 * the channel to a host program only when asked to (vireo-sim --agent, on
 * the loopback address); the link itself checks no identity of the host.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet types. */
#define AGENT_PKT_DATA 0x80u
#define AGENT_PKT_ACK 0x40u
#define AGENT_PKT_RELEASE 0x20u
#define AGENT_PKT_PROBE 0x02u
#define AGENT_PKT_PROBE_ANSWER 0x01u
#define AGENT_PKT_MEMW_START 0x0cu
#define AGENT_PKT_MEMW_READY 0x08u
#define AGENT_PKT_MEMW_CHUNK_OK 0x05u
#define AGENT_PKT_MEMW_END 0x07u
#define AGENT_PKT_MEMR_START 0x04u
#define AGENT_PKT_MEMR_READY 0x03u
#define AGENT_PKT_MEMR_ASK 0xf0u
#define AGENT_PKT_MEMR_CHUNK 0x0au
#define AGENT_PKT_MEMR_END 0x0bu

#define AGENT_LINK_HEADER 12u    /* bytes of a link packet's header */
#define AGENT_LINK_MTU 1400u     /* largest message of one data packet */
#define AGENT_MEMW_CHUNK 1396u   /* memory bytes of a memory-write chunk */
#define AGENT_MEMR_ADVANCE 1388u /* memory bytes per memory-read chunk number */
#define AGENT_CHUNK_CYCLE 127u   /* chunk numbers run 1..127 */
#define AGENT_MSG_HEADER_LEN 24u /* the message ports' header in a data packet */
/* Largest message of a data packet: a port header and a fragment of
 * AGENT_LINK_MTU bytes. */
#define AGENT_LINK_MAX_MESSAGE (AGENT_MSG_HEADER_LEN + AGENT_LINK_MTU)
/* Largest payload the frame reader accepts: a data packet of the largest
 * message. */
#define AGENT_FRAME_MAX_PAYLOAD (AGENT_LINK_HEADER + AGENT_LINK_MAX_MESSAGE)
#define AGENT_ACK_TIMEOUT_MS 10000
#define AGENT_ACK_RETRIES 5
#define AGENT_LINK_PERIOD_MS 200u

/* Last link error codes. */
#define AGENT_LINK_EWRITE (-10) /* an acknowledgement or answer could not be written */
#define AGENT_LINK_EARG (-11)   /* bad send arguments */

/* The word channel (the core's debug communications channel). */
uint32_t agent_chan_status(void); /* bit 0 word waiting, bit 1 last write not taken */
uint32_t agent_chan_read(void);
void agent_chan_write(uint32_t word);
/* Makes freshly written memory visible to instruction fetch. */
void agent_cache_sync(uint32_t address, uint32_t count);

/* The channel's waiting state and its 1 ms poll handler (created and
 * started). 0, or -1 when a kernel object cannot be made. Task context. */
int agent_chan_init(void);
/* Writes one frame with payload bytes[0..length): 0, or -1 (the frame-write
 * semaphore could not be taken, or length over 1500 - 20). */
int agent_frame_write(const void* bytes, uint32_t length);
/* Blocks until a valid frame arrives and copies at most capacity payload
 * bytes: the count copied, or 0 when the capacity or the payload is below
 * minimum. A frame whose header announces more than AGENT_FRAME_MAX_PAYLOAD
 * bytes is taken for garbage and the reader searches the next header. */
int agent_frame_read(void* buffer, uint32_t capacity, uint32_t minimum);

/* The link: agent_chan_init, the link state, the 200 ms acknowledgement
 * timer and the link's semaphores. 0, or the failure. Task context, once. */
int agent_link_init(void);
uint32_t agent_link_mtu(void);
/* Sends header and data as one acknowledged data packet: 0 acknowledged;
 * -1 never acknowledged; the frame-write error; -11 bad arguments. */
int agent_link_send(const void* header, uint32_t header_len, const void* data, uint32_t data_len);
/* The receiving task's own send (it reads the acknowledgement itself):
 * 0 acknowledged, -1 not, -11 bad arguments. */
int agent_link_send_direct(uint32_t unused, const void* data, uint32_t length, void* scratch);
/* Receives the next message (the data of a data packet) into the start of
 * buffer: its length (> 0). Serves every other packet itself. Only the
 * receiving task calls it. */
int agent_link_recv(uint32_t unused1, uint32_t unused2, uint32_t unused3, void* buffer, uint32_t capacity);
/* The last link error. */
int32_t agent_link_last_error(void);

/* Whether [address, address + count) may be reached by the host's memory
 * transfers and the debugger's memory commands: inside DRAM or one of the
 * two peripheral windows. */
int agent_mem_allowed(uint32_t address, uint32_t count);
/* Reads or writes target memory there (DRAM directly, the peripheral
 * windows with register accesses): 0, or -1 outside (nothing done). */
int agent_mem_read(uint32_t address, void* out, uint32_t count);
int agent_mem_write(uint32_t address, const void* in, uint32_t count);

/* Handlers (interrupt context). */
void agent_link_timer(VP_INT unused);
void agent_chan_poll(VP_INT unused);

#ifdef __cplusplus
}
#endif
