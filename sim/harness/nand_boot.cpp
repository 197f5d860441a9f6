// The kernel from NAND and the jump to a code image (see nand_boot.h).
#include "sim/harness/nand_boot.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_nand.h"

namespace harness {

namespace {

constexpr uint32_t kPtbPart = 1;
constexpr uint32_t kPtbEntrySize = 28;
constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kTableBytes = 4096;  // the table; the layout follows it
constexpr uint32_t kMetaBytes = 2048;
constexpr uint32_t kMetaMagic = 0x33219fbdu;
constexpr uint32_t kMetaMagicAt = 320, kMetaCrcAt = 2044;
constexpr uint32_t kFirmwareParts = 15;
constexpr char kPlaceholderTag[] = "VIREO PLACEHOLDER ";
constexpr uint32_t kEntryFlagOob = 0x08u;  // the image carries spare data

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The flash driver's bad-block test: a mark in the spare of pages 0-3.
bool block_bad(sim::NandChip& chip, uint32_t block) {
  const auto& g = chip.geometry();
  const uint32_t at = g.spare_size == 16 ? 5 : 0;
  std::vector<uint8_t> rec(chip.record_size());
  for (uint32_t p = 0; p < 4; ++p) {
    if (!chip.read_page(block, p, rec.data())) return true;
    if (rec[g.page_size + at] != 0xff) return true;
  }
  return false;
}

// Main areas of `bytes` from page 0 of block on; false on a read fault.
bool read_bytes(sim::NandChip& chip, uint32_t block, uint8_t* out, uint32_t bytes) {
  const uint32_t ps = chip.geometry().page_size;
  std::vector<uint8_t> rec(chip.record_size());
  for (uint32_t p = 0; p * ps < bytes; ++p) {
    if (!chip.read_page(block, p, rec.data())) return false;
    std::memcpy(out + p * ps, rec.data(), std::min(ps, bytes - p * ps));
  }
  return true;
}

// True when the meta block behind a table copy checks (magic, CRC): the
// copy was written whole.
bool meta_checks(const uint8_t* mb) {
  return rd32(mb + kMetaMagicAt) == kMetaMagic && rd32(mb + kMetaCrcAt) == codehead::crc32(mb, kMetaCrcAt);
}

// The good blocks of a run read in order up to `length` bytes: "" or why not.
std::string read_run(sim::NandChip& chip, uint32_t first, uint32_t count, uint32_t length, std::vector<uint8_t>* out) {
  const uint32_t bs = chip.geometry().page_size * chip.geometry().pages_per_block;
  out->assign(length, 0);
  uint32_t done = 0;
  for (uint32_t b = first; b < first + count && done < length; ++b) {
    if (block_bad(chip, b)) continue;
    const uint32_t n = std::min(bs, length - done);
    if (!read_bytes(chip, b, out->data() + done, n)) return "read fault in block " + std::to_string(b);
    done += n;
  }
  if (done < length) return "image of " + std::to_string(length) + " bytes longer than the partition's good blocks";
  return "";
}

}  // namespace

NandPartition read_fw_partition(sim::NandChip& chip, uint32_t part) {
  NandPartition r;
  const auto& g = chip.geometry();
  const uint32_t bs = g.page_size * g.pages_per_block;
  if (bs == 0 || part >= 12 || part == kPtbPart) return r;
  uint32_t pfirst = 0, pcount = 0;
  dsp::nand_fw_partition(bs, kPtbPart, pfirst, pcount);
  // The first good block whose table copy is whole (its meta block
  // checks), else the first good block that reads.
  std::vector<uint8_t> t(kTableBytes + kMetaBytes), any;
  bool found = false;
  for (uint32_t pb = pfirst; pb < pfirst + pcount && !found; ++pb) {
    if (block_bad(chip, pb) || !read_bytes(chip, pb, t.data(), uint32_t(t.size()))) continue;
    if (meta_checks(&t[kTableBytes]))
      found = true;
    else if (any.empty())
      any = t;
  }
  if (!found) {
    if (any.empty()) return r;
    t = any;
  }
  const uint8_t* e = &t[kPtbEntrySize * part];
  const uint32_t length = rd32(e + 12);
  if (rd32(e + 24) != kPtbMagic || length == 0) return r;

  // The layout stored behind the table, else the built-in one.
  uint32_t first = 0, count = 0;
  dsp::nand_fw_partition(bs, part, first, count);
  const uint8_t* mb = &t[kTableBytes];
  if (meta_checks(mb) && part < kFirmwareParts) {
    first = rd32(mb + 16 * part);
    count = rd32(mb + 16 * part + 4);
  }
  r.state = NandPartition::State::damaged;
  if (uint64_t(first) + count > chip.total_blocks()) {
    r.reason = "partition outside the chip";
    return r;
  }
  // The HAL and the kernel have two copies: from the first block on, and
  // from the middle of the partition. The one whose CRC-32 is the entry's
  // is started; when neither checks, the first is (and fails its check).
  const bool copies = (part == kHalPart || part == kKernelPart) && count >= 2 && (rd32(e + 20) & kEntryFlagOob) == 0;
  r.reason = read_run(chip, first, count, length, &r.payload);
  if (copies && (!r.reason.empty() || codehead::crc32(r.payload.data(), length) != rd32(e))) {
    std::vector<uint8_t> second;
    const uint32_t half = count / 2;
    if (read_run(chip, first + half, count - half, length, &second).empty() &&
        codehead::crc32(second.data(), length) == rd32(e)) {
      r.payload = std::move(second);
      r.reason.clear();
    }
  }
  if (!r.reason.empty()) return r;
  if (length == 256 && std::memcmp(r.payload.data(), kPlaceholderTag, sizeof kPlaceholderTag - 1) == 0) {
    r = NandPartition{};  // a placeholder stands for no image
    return r;
  }
  r.state = NandPartition::State::programmed;
  return r;
}

std::string load_code(const uint8_t* bytes, std::size_t n, codehead::code_kind kind, LoadedCode* out) {
  codehead::code_head h;
  std::string e = codehead::check(bytes, n, kind, &h);
  if (!e.empty()) return e;
  const int fd = memfd_create("vireo-code", MFD_CLOEXEC);
  if (fd < 0) return std::string("memfd_create: ") + std::strerror(errno);
  const uint8_t* p = bytes + h.code_offset;
  std::size_t left = h.code_size;
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w <= 0) {
      ::close(fd);
      return std::string("writing the code: ") + std::strerror(errno);
    }
    p += w;
    left -= std::size_t(w);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    ::close(fd);
    const char* d = dlerror();
    return d ? d : "the code does not load";
  }
  void* entry = dlsym(handle, h.entry.c_str());
  if (!entry) {
    dlclose(handle);
    ::close(fd);
    return "no entry " + h.entry;
  }
  out->fd = fd;
  out->handle = handle;
  out->entry = entry;
  return {};
}

}  // namespace harness
