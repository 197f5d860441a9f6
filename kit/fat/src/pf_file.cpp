// Open files: modes, the shared per-entry node (size, first cluster, chain
// end), positions up to 4 GiB - 1, reads and writes through the data cache
// for partial sectors and straight to the medium for whole ones, cluster
// allocation while writing, the cluster-link buffer, and sync of data, FAT
// and directory entry.
#include <algorithm>
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

constexpr uint32_t kFileMagic = 0x50464c45;  // "PFLE"

Node g_nodes[PF_MAX_FILES];
FileObj g_files[PF_MAX_FILES];

int node_chain_(Node& n) {
  if (n.chain_known) return 0;
  n.chain_len = n.chain_last = 0;
  if (n.first && n.e.nofat) {
    n.chain_len = object_clusters(*n.v, n.e);
    n.chain_last = n.first + n.chain_len - 1;
  } else if (n.first) {
    int rc = chain_length_(*n.v, n.first, &n.chain_len, &n.chain_last);
    if (rc) return rc;
  }
  n.chain_known = true;
  return 0;
}

Node* node_find(Vol& v, const Entry& e) {
  for (auto& n : g_nodes)
    if (n.refs > 0 && n.v == &v && n.stamp == v.stamp && n.e.dir == e.dir && n.e.index == e.index) return &n;
  return nullptr;
}

Node* node_new(Vol& v, const Entry& e) {
  for (auto& n : g_nodes) {
    if (n.refs > 0) continue;
    n = Node{};
    n.v = &v;
    n.stamp = v.stamp;
    n.e = e;
    n.first = e.clus(v);
    n.size = e.size();
    return &n;
  }
  return nullptr;
}

bool parse_mode(const char* mode, bool* rd, bool* wr, bool* create, bool* trunc, bool* app) {
  if (!mode) return false;
  *rd = *wr = *create = *trunc = *app = false;
  switch (mode[0]) {
    case 'r': *rd = true; break;
    case 'w': *wr = *create = *trunc = true; break;
    case 'a': *wr = *create = *app = true; break;
    default: return false;
  }
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      *rd = *wr = true;
    else if (*p != 'b')
      return false;
  }
  return true;
}

// Cluster at chain position k of the file; -PF_ENOENT past the chain.
int clus_at_(FileObj* f, uint32_t k, uint32_t* out) {
  Node& n = *f->node;
  Vol& v = *n.v;
  uint32_t c = n.first, i = 0;
  if (c == 0) return -PF_ENOENT;
  if (!clus_ok(v, c)) return -PF_ENOEXEC;
  if (n.e.nofat) {  // contiguous: no FAT walk
    if (k >= object_clusters(v, n.e)) return -PF_ENOENT;
    if (c - 2 + uint64_t(k) >= v.nclus) return -PF_ENOEXEC;
    f->cur = c + k;
    f->cur_idx = k;
    *out = c + k;
    return 0;
  }
  if (f->cur && f->cur_idx <= k) {
    c = f->cur;
    i = f->cur_idx;
  }
  if (f->link_on && f->link.buffer) {
    uint32_t iv = f->link.interval ? f->link.interval : 1;
    uint32_t j = std::min(k / iv, f->link_known ? f->link_known - 1 : 0);
    if (f->link_known && j * iv > i) {
      c = f->link.buffer[j];
      i = j * iv;
    }
  }
  while (i < k) {
    uint32_t next = 0;
    int rc = fat_next_(v, c, &next);
    if (rc) return rc;
    if (next == 0) return -PF_ENOENT;
    c = next;
    ++i;
    if (f->link_on && f->link.buffer) {
      uint32_t iv = f->link.interval ? f->link.interval : 1;
      if (i % iv == 0 && i / iv < f->link.count && i / iv == f->link_known) {
        f->link.buffer[f->link_known++] = c;
      }
    }
  }
  f->cur = c;
  f->cur_idx = k;
  *out = c;
  return 0;
}

// Gives back the clusters linked after the chain's first `keep` clusters
// (all of them for keep 0): the undo of a growth that could not finish.
int chain_cut_back_(Node& n, uint32_t keep, uint32_t keep_last) {
  Vol& v = *n.v;
  if (n.chain_len <= keep) return 0;
  uint32_t drop = 0;
  int rc = 0;
  if (keep == 0) {
    drop = n.first;
    n.first = 0;
  } else {
    rc = fat_next_(v, keep_last, &drop);
    if (rc == 0) rc = fat_set_(v, keep_last, eoc_mark(v));
  }
  if (rc == 0 && drop) rc = fat_free_chain_(v, drop);
  n.chain_len = keep;
  n.chain_last = keep_last;
  n.chain_known = rc == 0;
  return rc;
}

// Grows the chain to hold `bytes` bytes; when the volume fills up on the
// way, what was taken goes back and the chain is as before - unless the
// chain then holds more than `keep_above` bytes (a short write uses them):
// -PF_ENOSPC either way.
int ensure_clusters_(FileObj* f, uint64_t bytes, uint64_t keep_above = UINT64_MAX) {
  Node& n = *f->node;
  Vol& v = *n.v;
  uint64_t need = (bytes + v.bpc - 1) / v.bpc;
  int rc = node_chain_(n);
  if (rc) return rc;
  if (n.e.nofat && n.chain_len < need) {  // growing: it gets a FAT chain first
    if ((rc = exfat_chain_it_(v, n.e))) return rc;
    n.chain_known = false;
    if ((rc = node_chain_(n))) return rc;
  }
  const uint32_t had = n.chain_len, had_last = n.chain_last;
  while (n.chain_len < need) {
    uint32_t c = 0;
    if ((rc = fat_alloc_(v, n.chain_last ? n.chain_last + 1 : 0, &c))) {
      if (rc == -PF_ENOSPC && uint64_t(n.chain_len) * v.bpc > keep_above) return rc;
      chain_cut_back_(n, had, had_last);
      for (auto& o : g_files)
        if (o.magic == kFileMagic && o.node == &n && o.cur_idx >= had) o.cur = o.cur_idx = 0;
      const uint32_t iv = f->link.interval ? f->link.interval : 1;
      f->link_known = std::min(f->link_known, (had + iv - 1) / iv);  // entries of kept clusters
      return rc;
    }
    if (n.chain_last) {
      if ((rc = fat_set_(v, n.chain_last, c))) {
        fat_set_(v, c, 0);
        return rc;
      }
    } else {
      n.first = c;
      if (f->link_on && f->link.buffer && f->link.count) {
        f->link.buffer[0] = c;
        f->link_known = 1;
      }
    }
    n.dirty = true;
    n.chain_last = c;
    ++n.chain_len;
  }
  return 0;
}

// One transfer inside a run of contiguous sectors. The bytes of the run
// from byte `past_end` on lie past the file's end: a sector written in part
// there is not read first (what it held is no part of the file; the rest of
// it is left zero).
int data_io_(Vol& v, uint32_t lba, uint32_t off, uint8_t* rbuf, const uint8_t* wbuf, uint32_t len,
             uint64_t past_end = UINT64_MAX) {
  int rc = 0;
  const uint32_t first = lba;
  while (len > 0 && rc == 0) {
    uint32_t in = off % v.bps;
    lba += off / v.bps;
    off = in;
    if (in == 0 && len >= v.bps) {
      uint32_t cnt = len / v.bps;
      if (rbuf) {
        if ((rc = cache_flush_range_(v, v.data, lba, cnt))) return rc;
        rc = vol_read_(v, lba, cnt, rbuf);
        rbuf += cnt * v.bps;
      } else {
        cache_drop_range(v.data, lba, cnt);
        rc = vol_write_(v, lba, cnt, wbuf);
        wbuf += cnt * v.bps;
      }
      lba += cnt;
      len -= cnt * v.bps;
      continue;
    }
    uint32_t part = std::min(len, v.bps - in);
    uint8_t* s = nullptr;
    const bool fresh = wbuf && in == 0 && uint64_t(lba - first) * v.bps >= past_end;
    if ((rc = cache_get_(v, v.data, lba, !fresh, &s))) return rc;
    if (rbuf) {
      std::memcpy(rbuf, s + in, part);
      rbuf += part;
    } else {
      std::memcpy(s + in, wbuf, part);
      wbuf += part;
      rc = cache_dirty_(v, v.data, lba);
    }
    len -= part;
    ++lba;
    off = 0;
  }
  return rc;
}

int xfer_(FileObj* f, uint8_t* rbuf, const uint8_t* wbuf, uint64_t n, uint64_t* done) {
  Vol& v = *f->node->v;
  *done = 0;
  while (n > 0) {
    uint32_t k = static_cast<uint32_t>(f->pos / v.bpc);
    uint32_t in = static_cast<uint32_t>(f->pos % v.bpc), c = 0;
    int rc = clus_at_(f, k, &c);
    if (rc) return rc == -PF_ENOENT ? -PF_ENOEXEC : rc;  // size beyond the chain
    // Take following clusters while they lie next to each other.
    uint64_t span = v.bpc - in;
    uint32_t last = c;
    while (span < n && span < (64u << 20)) {
      uint32_t next = 0;
      if (f->node->e.nofat) {
        next = last + 1 - c + k < object_clusters(v, f->node->e) ? last + 1 : 0;
      } else if ((rc = fat_next_(v, last, &next))) {
        return rc;
      }
      if (next != last + 1) break;
      last = next;
      span += v.bpc;
    }
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(span, n));
    // A write's bytes past the file's end, from the run's first byte.
    const uint64_t at = f->pos - in, size = f->node->size;
    const uint64_t past_end = rbuf ? UINT64_MAX : size > at ? size - at : 0;
    if ((rc = data_io_(v, clus_lba(v, c), in, rbuf, wbuf, len, past_end))) return rc;
    if (rbuf) rbuf += len;
    if (wbuf) wbuf += len;
    f->pos += len;
    *done += len;
    n -= len;
    uint32_t end_idx = static_cast<uint32_t>((f->pos - 1) / v.bpc);
    f->cur = last;
    f->cur_idx = end_idx;
  }
  return 0;
}

int zero_fill_(FileObj* f, uint64_t upto) {
  static const uint8_t zeros[4096] = {};
  while (f->node->size < upto) {
    uint64_t n = std::min<uint64_t>(sizeof zeros, upto - f->node->size), done = 0;
    f->pos = f->node->size;
    int rc = xfer_(f, nullptr, zeros, n, &done);
    f->node->size = f->pos;
    if (rc) return rc;
  }
  return 0;
}

int truncate_(Node& n) {
  Vol& v = *n.v;
  uint32_t old = n.first;
  if (old == 0 && n.size == 0) return 0;
  Entry was = n.e;
  // The entry lets go of the chain before the chain is freed.
  entry_set_clus(n.e, 0);
  entry_set_size(n.e, 0);
  n.first = 0;
  n.size = 0;
  n.chain_known = true;
  n.chain_len = n.chain_last = 0;
  n.e.nofat = false;
  int rc = dir_write_entry_(v, n.e);
  if (rc == 0 && old) rc = object_free_(v, was);
  for (auto& f : g_files)
    if (f.magic == kFileMagic && f.node == &n) f.cur = f.cur_idx = f.link_known = 0;
  return rc;
}

}  // namespace

FileObj* file_check(pf_file* fp) {
  FileObj* f = reinterpret_cast<FileObj*>(fp);
  if (f < g_files || f >= g_files + PF_MAX_FILES) return nullptr;
  if (f->magic != kFileMagic || !f->node || f->node->stamp != f->node->v->stamp) return nullptr;
  if (!same_medium(*f->node->v)) {  // its medium was taken out: the volume's files are gone
    vol_drop_(*f->node->v);
    return nullptr;
  }
  return f;
}

int file_open_(const u16str& path, const char* mode, FileObj** out) {
  bool rd, wr, create, trunc, app;
  if (!parse_mode(mode, &rd, &wr, &create, &trunc, &app)) return -PF_EINVAL;
  FileObj* f = nullptr;
  for (auto& s : g_files)
    if (s.magic != kFileMagic) {
      f = &s;
      break;
    }
  if (!f) return -PF_ENFILE;
  Resolved r;
  int rc = resolve_(path, &r, wr);
  if (rc) return rc;
  Vol& v = *r.v;
  if (r.found) {
    if (r.e.is_root || (r.e.attr() & PF_ATTR_DIR)) return -PF_EISDIR;
    if (wr && (r.e.attr() & PF_ATTR_RDONLY)) return -PF_EACCES;
  } else {
    if (!create) return -PF_ENOENT;
    if (r.last.empty() || r.last == u"." || r.last == u"..") return -PF_EINVAL;
    if ((rc = dir_add_(v, r.parent, r.last, PF_ATTR_ARCH, 0, 0, &r.e)) || (rc = vol_commit_(v))) return rc;
    trunc = false;
  }
  Node* n = node_find(v, r.e);
  if (n && wr && n->writers > 0) return -PF_ELOCK;
  if (!n && !(n = node_new(v, r.e))) return -PF_ENFILE;
  // A size without clusters, or with a first cluster outside the volume:
  // the entry is damaged, it does not read as an empty file.
  if (n->e.size() > 0 && !clus_ok(v, n->first)) return -PF_ENOEXEC;
  if (n->e.nofat && n->e.size() > 0 && n->first - 2 + uint64_t(object_clusters(v, n->e)) > v.nclus) return -PF_ENOEXEC;
  n->refs++;
  if (wr) n->writers++;
  *f = FileObj{};
  f->magic = kFileMagic;
  f->node = n;
  f->rd = rd;
  f->wr = wr;
  f->append = app;
  if (trunc && ((rc = truncate_(*n)) || (rc = vol_commit_(v)))) {
    file_close_(f);
    return rc;
  }
  *out = f;
  return 0;
}

int node_sync_(Node& n) {
  if (!n.dirty) return 0;
  Vol& v = *n.v;
  uint16_t t = 0, d = 0;
  stamp_now(&t, &d, nullptr);
  entry_set_clus(n.e, n.first);
  entry_set_size(n.e, n.size);
  n.e.raw[11] |= PF_ATTR_ARCH;
  n.e.raw[22] = static_cast<uint8_t>(t);
  n.e.raw[23] = static_cast<uint8_t>(t >> 8);
  n.e.raw[24] = n.e.raw[18] = static_cast<uint8_t>(d);
  n.e.raw[25] = n.e.raw[19] = static_cast<uint8_t>(d >> 8);
  int rc = dir_write_entry_(v, n.e);
  if (rc == 0) n.dirty = false;
  return rc;
}

int file_sync_(FileObj* f) {
  Vol& v = *f->node->v;
  if (!f->node->dirty) return 0;
  // Data and FAT reach the medium before the entry that points at them.
  int rc = cache_flush_(v, v.data);
  if (rc == 0) rc = cache_flush_(v, v.fat);
  if (rc == 0) rc = node_sync_(*f->node);
  if (rc == 0) rc = vol_commit_(v);
  return rc;
}

int file_close_(FileObj* f) {
  Node& n = *f->node;
  int rc = f->wr ? file_sync_(f) : 0;
  if (f->wr) n.writers--;
  if (--n.refs == 0) n = Node{};
  *f = FileObj{};
  return rc;
}

int file_read_(FileObj* f, uint8_t* buf, uint64_t n, uint64_t* done) {
  *done = 0;
  if (!f->rd) return -PF_EBADF;
  uint64_t size = f->node->size;
  if (f->pos >= size) return 0;
  return xfer_(f, buf, nullptr, std::min(n, size - f->pos), done);
}

int file_write_(FileObj* f, const uint8_t* buf, uint64_t n, uint64_t* done) {
  *done = 0;
  if (!f->wr) return -PF_EBADF;
  Node& node = *f->node;
  Vol& v = *node.v;
  if (v.wprotect) return -PF_EACCES;
  if (f->append) f->pos = node.size;
  int rc = 0;
  bool too_big = false;
  const uint64_t max = max_file_size(v);
  if (f->pos >= max) return -PF_EFBIG;
  if (n > max - f->pos) {
    n = max - f->pos;
    too_big = true;
  }
  if (n == 0) return 0;
  if ((rc = mark_dirty_volume_(v))) return rc;
  uint64_t pos = f->pos;
  // A write that does not fit whole is a short one: the bytes the free
  // clusters hold are written and counted, the rest is refused (no space).
  bool short_write = false;
  if ((rc = ensure_clusters_(f, pos + n, pos))) {
    if (rc != -PF_ENOSPC) return rc;
    n = uint64_t(node.chain_len) * v.bpc - pos;
    short_write = true;
  }
  if (pos > node.size) {
    if ((rc = zero_fill_(f, pos))) return rc;
    f->pos = pos;
  }
  rc = xfer_(f, nullptr, buf, n, done);
  node.size = std::max(node.size, f->pos);
  node.dirty = true;
  if (rc == 0 && too_big) rc = -PF_EFBIG;
  if (rc == 0 && short_write) rc = -PF_ENOSPC;
  return rc;
}

int file_setlink_(FileObj* f, uint32_t mode, const pf_cluster_link* link) {
  if (mode == 0) {
    f->link_on = false;
    f->link = pf_cluster_link{};
    f->link_known = 0;
    return 0;
  }
  if (mode != 1 || !link || !link->buffer || link->count == 0) return -PF_EINVAL;
  f->link = *link;
  f->link_on = true;
  f->link_known = 0;
  if (f->node->first) {
    f->link.buffer[0] = f->node->first;
    f->link_known = 1;
  }
  return 0;
}

bool path_is_open(Vol& v, uint32_t dir, uint32_t index) {
  for (auto& n : g_nodes)
    if (n.refs > 0 && n.v == &v && n.stamp == v.stamp && n.e.dir == dir && n.e.index == index) return true;
  return false;
}

void files_reset() {
  for (auto& f : g_files) f = FileObj{};
  for (auto& n : g_nodes) n = Node{};
}

void files_drop_volume(Vol& v) {
  for (auto& f : g_files)
    if (f.magic == kFileMagic && f.node && f.node->v == &v) f = FileObj{};
  for (auto& n : g_nodes)
    if (n.v == &v) n = Node{};
}

int files_sync_volume_(Vol& v) {
  for (auto& n : g_nodes)
    if (n.refs > 0 && n.v == &v && n.stamp == v.stamp) {
      int rc = node_sync_(n);
      if (rc) return rc;
    }
  return 0;
}

int files_open_count(Vol& v) {
  int c = 0;
  for (auto& f : g_files)
    if (f.magic == kFileMagic && f.node && f.node->v == &v) ++c;
  return c;
}

void stat_from_entry(const Vol& v, const Entry& e, pf_stat* st) {
  std::memset(st, 0, sizeof *st);
  auto w = [&](int o) { return static_cast<uint16_t>(e.raw[o] | (e.raw[o + 1] << 8)); };
  st->size = e.is_root ? 0 : e.size();
  st->create_fine = e.raw[13];
  st->create_time = w(14);
  st->create_date = w(16);
  st->access_date = w(18);
  st->mod_time = w(22);
  st->mod_date = w(24);
  st->attr = e.attr();
  st->fs_type = v.exfat            ? PF_FMT_EXFAT
                : v.fat_bits == 12 ? PF_FMT_FAT12
                : v.fat_bits == 16 ? PF_FMT_FAT16
                                   : PF_FMT_FAT32;
}

}  // namespace pfk
