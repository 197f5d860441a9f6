// A source stream over bytes in memory for the ISO demuxer's tests and its
// fuzz target, and the demuxer's parse of such bytes with the settings a
// player gives it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/printk.h"
#include "src/mw/formats/iso/iso_demux.h"

namespace isodmx {

struct MemSource {
  const uint8_t* data = nullptr;
  uint64_t size = 0, pos = 0;
  uint64_t reads = 0;  // bytes read: a walk that never ends would grow it without bound
};

inline MemSource* g_src = nullptr;

inline int src_read(STREAM_CONTEXT*, uint32_t n, void* buf) {
  MemSource& s = *g_src;
  const uint64_t k = s.pos >= s.size ? 0 : (s.size - s.pos < n ? s.size - s.pos : n);
  if (k) std::memcpy(buf, s.data + s.pos, k);
  s.pos += k;
  s.reads += n;
  return static_cast<int>(k);
}
inline int src_seek(STREAM_CONTEXT*, int64_t off, int origin) {
  MemSource& s = *g_src;
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s.pos) : int64_t(s.size);
  if (base + off < 0 || base + off > int64_t(s.size)) return -1;
  s.pos = uint64_t(base + off);
  return 0;
}
inline int src_eos(STREAM_CONTEXT*) { return g_src->pos >= g_src->size; }
inline uint64_t src_position(STREAM_CONTEXT*) { return g_src->pos; }
inline uint64_t src_length(STREAM_CONTEXT*) { return g_src->size; }
inline STREAM_DESC source_desc() {
  STREAM_DESC d{};
  d.read = src_read;
  d.seek = src_seek;
  d.eos = src_eos;
  d.position = src_position;
  d.length = src_length;
  return d;
}

struct Parsed {
  int result = -99;
  isodemux_movie_t movie{};
  isodemux_ctx_t ctx{};
  uint64_t bytes_read = 0;
};

// Parses bytes as the demuxer does a file freshly opened (GOP fields
// unknown), with the given assigned-GOP entries.
// The log lines of the last parse (printk's output, flushed).
inline std::string g_log;
inline void log_out(const char* s, unsigned n) { g_log.append(s, n); }

inline Parsed parse(const uint8_t* data, size_t size, const std::vector<iso_udta_info_t>& info = {},
                    uint8_t wide_1440 = 1) {
  static STREAM_DESC desc = source_desc();
  MemSource src;
  src.data = data;
  src.size = size;
  g_src = &src;
  iso_udta_info_t table[ISODEMUX_UDTA_INFO_MAX] = {};
  for (size_t i = 0; i < info.size() && i < ISODEMUX_UDTA_INFO_MAX; ++i) table[i] = info[i];
  isodemux_parse_cfg_t cfg{wide_1440, ISODEMUX_NOTE_DEFAULT, table};
  Parsed p;
  isodemux_movie_t& m = p.movie;
  m.aspect_x = m.aspect_y = m.mode = m.M = m.N = m.H = ISODEMUX_GOP_UNKNOWN;
  m.idr_interval = ISODEMUX_GOP_UNKNOWN;
  STREAM_CONTEXT h{};
  printk_set_output([](const char*, unsigned) {});
  printk_flush();  // what earlier code queued
  g_log.clear();
  printk_set_output(log_out);
  p.result = fmt_isodemux_parse(&p.ctx, &m, &desc, &h, &cfg);
  printk_flush();
  printk_set_output(nullptr);
  p.bytes_read = src.reads;
  g_src = nullptr;
  return p;
}

inline Parsed parse(const std::string& b, const std::vector<iso_udta_info_t>& info = {}) {
  return parse(reinterpret_cast<const uint8_t*>(b.data()), b.size(), info);
}

}  // namespace isodmx
