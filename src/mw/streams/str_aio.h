// The asynchronous I/O stream: the muxers' movie writer and a read-ahead
// reader. A write copies the caller's data into RAM banks (graphics DMA for
// the aligned middle, CPU for the head and tail) and returns; a writer task
// per instance ("Async File IO Manager") writes full banks into the file in
// order, with queued seeks, periodic syncs and the final close. A stream can
// be re-opened for the next file while the previous one is still written
// out. In read mode the task reads the file ahead into the banks.
//
// Open, close, module-wide set and get and the special commands take the
// module mutex; write, read and seek synchronise with the writer task only
// through the instance's event flag. One producer and one consumer per
// instance. Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/streams/str_mem.h"

enum : uint32_t {
  STR_AIO_MAX_BANKS = 8,
  STR_AIO_SLOW_EVENT = 0xba00001a,
  STR_AIO_WRITE_FAILED_EVENT = 0xc100000c,
  // Parameters.
  MW_STREAM_AIO_INFO_BUF_SIZE = 0xb2002000,
  MW_STREAM_AIO_INFO_BUF_ADDR = 0xb2002001,
  MW_STREAM_AIO_INFO_FILE = 0xb2002003,
  MW_STREAM_AIO_INFO_BANK_NUM = 0xb2002004,
  MW_STREAM_AIO_SYNC_UNIT_SIZE = 0xb2002007,
  MW_STREAM_AIO_SYNC_UNITS = 0xb2002008,
  MW_STREAM_AIO_SYNC_BYTES = 0xb2002009,
  MW_STREAM_AIO_STAT_ENABLE = 0xb200200a,
  MW_STREAM_AIO_STAT_MIN_SIZE = 0xb200200b,
  MW_STREAM_AIO_MIN_SPEED_MARGIN = 0xb200200c,
  MW_STREAM_AIO_STAT_SKIP = 0xb200200f,
  MW_STREAM_AIO_GDMA_MIN_SIZE = 0xb2002010,
  MW_STREAM_AIO_SPEED_BASE_BITRATE = 0xb2002011,
  MW_STREAM_AIO_SLOW_PERIOD = 0xb2002012,
  MW_STREAM_AIO_SLOW_BITRATE = 0xb2002013,
  MW_STREAM_AIO_BUF_ALIGN = 0xb2002016,
  MW_STREAM_AIO_BANK_NUM = 0xb2002017,
  MW_STREAM_AIO_BUF_SIZE = 0xb2002018,
  // Special commands (func).
  MW_STREAM_IO_SPEED_CHECK_ON = 0xb2001006,
  MW_STREAM_IO_SPEED_CHECK_OFF = 0xb2001007,
  MW_STREAM_REG_PRIVATE_CTX = 0xb200100b,
  MW_STREAM_UNREG_PRIVATE_CTX = 0xb200100c,
};

const STREAM_DESC* str_aio_desc();
// The module back at its power-on state (uninitialised, defaults). For a
// fresh machine only: the contexts and tasks of the old one are forgotten.
void str_aio_reset();
