/*
 * Models the system control coprocessor: its registers, counts of cache operations, and address
 * translation through page tables held in simulated DRAM. translate() tries a direct-mapped TLB
 * first and falls back on walk(), which reads the descriptors, checks domain and write permission,
 * and then either fills a TLB slot or records the fault in the status and address registers. TLB
 * hits do not look at the control, table base or domain registers again, so a write to one of
 * these has to flush the TLB.
 */
#include "sim/core/cp15.h"

#include <cstring>

#include "sim/core/dram.h"

namespace sim {

namespace {

// Control register bits the model acts on.
constexpr uint32_t kCtrlMmu = 1u << 0;
constexpr uint32_t kCtrlRom = 1u << 9;       // R: AP 0 gives read-only access
constexpr uint32_t kCtrlXp = 1u << 23;       // extended page tables (one AP per page)
constexpr uint32_t kCtrlReset = 0x00050078;  // should-be-one bits, everything off

// Fault status codes (data fault status register bits 0-3).
constexpr uint32_t kFsrExtAbortL1 = 0xc;
constexpr uint32_t kFsrExtAbortL2 = 0xe;
constexpr uint32_t kFsrTransSection = 0x5;
constexpr uint32_t kFsrTransPage = 0x7;
constexpr uint32_t kFsrDomainSection = 0x9;
constexpr uint32_t kFsrDomainPage = 0xb;
constexpr uint32_t kFsrPermSection = 0xd;
constexpr uint32_t kFsrPermPage = 0xf;
constexpr uint32_t kFsrWrite = 1u << 11;

// Domain access control values.
constexpr unsigned kDomainClient = 1;
constexpr unsigned kDomainManager = 3;

}  // namespace

// The operation counters are not touched here, so they keep counting across a reset.
void Cp15::reset() {
  control_ = kCtrlReset;
  ttb_ = 0;
  dacr_ = 0;
  pp_remap_ = 0;
  icache_lockdown_ = 0;
  dcache_lockdown_ = 0;
  tlb_lockdown_ = 0;
  fsr_ = 0;
  far_ = 0;
  flush_tlb();
}

void Cp15::flush_tlb() {
  for (TlbEntry& e : tlb_) e = TlbEntry{};
}

uint32_t Cp15::read(unsigned crn, unsigned op1, unsigned crm, unsigned op2) {
  if (op1 != 0) return 0;
  switch (crn) {
    case 0:
      if (crm != 0) return 0;
      return op2 == 0 ? kMainId : op2 == 1 ? kCacheType : 0;
    case 1: return (crm == 0 && op2 == 0) ? control_ : 0;
    case 2: return (crm == 0 && op2 == 0) ? ttb_ : 0;
    case 3: return crm == 0 ? dacr_ : 0;
    case 5: return (crm == 0 && op2 == 0) ? fsr_ : 0;
    case 6: return (crm == 0 && op2 == 0) ? far_ : 0;
    case 9:
      if (crm != 0) return 0;
      return op2 == 0 ? dcache_lockdown_ : op2 == 1 ? icache_lockdown_ : 0;
    case 10: return (crm == 0 && op2 == 0) ? tlb_lockdown_ : 0;
    case 15: return (crm == 2 && op2 == 4) ? pp_remap_ : 0;
    default: return 0;
  }
}

void Cp15::write(unsigned crn, unsigned op1, unsigned crm, unsigned op2, uint32_t value) {
  if (op1 != 0) return;
  switch (crn) {
    case 1:
      if (crm == 0 && op2 == 0) {
        control_ = value;
        flush_tlb();  // MMU on/off and the R bit change every translation
      }
      break;
    case 2:
      if (crm == 0 && op2 == 0) {
        ttb_ = value;
        flush_tlb();
      }
      break;
    case 3:
      if (crm == 0) {
        dacr_ = value;
        // Cached entries hold a write permission worked out from the old domain settings.
        flush_tlb();
      }
      break;
    case 5:
      if (crm == 0 && op2 == 0) fsr_ = value;
      break;
    case 6:
      if (crm == 0 && op2 == 0) far_ = value;
      break;
    case 7: cache_op(crm, op2); break;
    case 8:
      // Every TLB invalidation (whole, by address, instruction or data side)
      // drops the whole model TLB.
      flush_tlb();
      ++counters_.tlb_invalidations;
      break;
    case 9:
      if (crm == 0 && op2 == 0) dcache_lockdown_ = value;
      if (crm == 0 && op2 == 1) icache_lockdown_ = value;
      break;
    case 10:
      if (crm == 0 && op2 == 0) tlb_lockdown_ = value;
      break;
    case 15:
      if (crm == 2 && op2 == 4) pp_remap_ = value;
      break;
    default: break;
  }
}

void Cp15::cache_op(unsigned crm, unsigned op2) {
  CacheOpCounters& c = counters_;
  // CRm goes in the high digit and op2 in the low one: CRm 10 with op2 4 becomes 0xa4.
  switch ((crm << 4) | op2) {
    case 0x50: ++c.whole_icache; break;
    case 0x51: ++c.icache_lines; break;
    case 0x60: ++c.whole_dcache_inval; break;
    case 0x61: ++c.dcache_inval_lines; break;
    case 0x70:
      ++c.whole_icache;
      ++c.whole_dcache_inval;
      break;
    case 0xa0: ++c.whole_dcache_clean; break;
    case 0xa1: ++c.dcache_clean_lines; break;
    case 0xa4: ++c.drain_write_buffer; break;
    case 0xd1: ++c.icache_prefetch_lines; break;
    case 0xe0: ++c.whole_dcache_clean_inval; break;
    case 0xe1: ++c.dcache_clean_inval_lines; break;
    default: break;  // barriers, branch predictor, wait for interrupt: nothing to model here
  }
}

MmuFault Cp15::translate(uint32_t va, bool write, uint32_t& pa) {
  if (!(control_ & kCtrlMmu)) {
    pa = va;
    return MmuFault::None;
  }
  const uint32_t vpage = va >> 12;
  const TlbEntry& e = tlb_[vpage % kTlbSize];
  // A write that hits an entry not marked writable is not a fault yet. Another subpage may be the
  // read-only one, so the walk decides for the exact address. Reads need no such check, because
  // walk() applies permissions to writes only.
  if (e.valid && e.vpage == vpage && (e.writable || !write)) {
    pa = (e.ppage << 12) | (va & 0xfffu);
    return MmuFault::None;
  }
  return walk(va, write, pa);
}

bool Cp15::read_descriptor(uint32_t pa, uint32_t& desc) const {
  const void* p = dram_.to_ptr(pa, 4);
  if (!p) return false;
  std::memcpy(&desc, p, 4);  // little-endian host, as the table is stored
  return true;
}

// Records the fault for the firmware's handler and passes the kind back, so walk() can return the
// result directly. A write refused on a small page in domain 2 gives 0x80f | 0x20 = 0x82f.
MmuFault Cp15::fault(MmuFault kind, uint32_t status, unsigned domain, uint32_t va, bool write) {
  fsr_ = status | (domain << 4) | (write ? kFsrWrite : 0);
  far_ = va;
  return kind;
}

MmuFault Cp15::walk(uint32_t va, bool write, uint32_t& pa) {
  uint32_t d1 = 0;
  // The first-level table is 16 KiB aligned and has one word per MiB: address 0x30212345 uses
  // entry 0x302, at byte offset 0xc08. If the word cannot be read there is no domain yet, so 0 is
  // reported.
  if (!read_descriptor((ttb_ & 0xffffc000u) | ((va >> 20) << 2), d1))
    return fault(MmuFault::Section, kFsrExtAbortL1, 0, va, write);
  const unsigned domain = (d1 >> 5) & 0xf;
  const bool xp = (control_ & kCtrlXp) != 0;
  bool section = false;
  uint32_t phys = 0;
  // AP of the accessed (sub)page, and whether every AP of its 4 KiB page
  // allows writes (what the TLB may remember).
  unsigned ap = 3;
  bool apx = false;
  bool all_subpages_rw = true;
  // Reads the R bit at walk time, which is why the result may be cached only until the control
  // register is written.
  auto ap_allows_write = [&](unsigned a) { return !(a == 0 && (control_ & kCtrlRom)); };

  switch (d1 & 3u) {
    case 2:  // section
      section = true;
      phys = (d1 & 0xfff00000u) | (va & 0x000fffffu);
      ap = (d1 >> 10) & 3u;
      apx = xp && ((d1 >> 15) & 1u);
      break;
    case 1: {  // coarse page table
      uint32_t d2 = 0;
      // Address bits 12-19 pick one of 256 words in a 1 KiB aligned table: 0x30212345 uses entry
      // 0x12, at byte offset 0x48.
      if (!read_descriptor((d1 & 0xfffffc00u) | (((va >> 12) & 0xffu) << 2), d2))
        return fault(MmuFault::Page, kFsrExtAbortL2, domain, va, write);
      if ((d2 & 3u) == 0) return fault(MmuFault::Page, kFsrTransPage, domain, va, write);
      // Type 1 is a 64 KiB page; types 2 and 3 are both handled as 4 KiB pages.
      const bool large = (d2 & 3u) == 1;
      phys = large ? (d2 & 0xffff0000u) | (va & 0xffffu) : (d2 & 0xfffff000u) | (va & 0xfffu);
      if (xp) {
        ap = (d2 >> 4) & 3u;
        apx = (d2 >> 9) & 1u;
      } else {
        // Four subpages, one AP field each (16 KiB of a large page, 1 KiB of a small one).
        const unsigned sub = large ? (va >> 14) & 3u : (va >> 10) & 3u;
        // Page offset 0x800 of a small page lies in subpage 2, whose AP is in bits 8-9.
        ap = (d2 >> (4 + 2 * sub)) & 3u;
        // A small page can mix permissions inside one TLB entry, so all four fields count. A 16
        // KiB subpage of a large page covers whole 4 KiB entries, so its own AP is enough.
        if (!large) {
          for (unsigned s = 0; s < 4; ++s)
            all_subpages_rw = all_subpages_rw && ap_allows_write((d2 >> (4 + 2 * s)) & 3u);
        }
      }
      break;
    }
    default:  // fault, or a fine table (not used on this core)
      return fault(MmuFault::Section, kFsrTransSection, domain, va, write);
  }

  const unsigned access = (dacr_ >> (2 * domain)) & 3u;
  // Domain values 0 and 2 refuse every access, reads included, whatever the AP says.
  if (access != kDomainClient && access != kDomainManager)
    return fault(MmuFault::Domain, section ? kFsrDomainSection : kFsrDomainPage, domain, va, write);
  bool writable = true;
  if (access == kDomainClient) {
    writable = ap_allows_write(ap) && !apx;
    // Brings in the section AP and the APX bit, which the subpage loop does not look at.
    all_subpages_rw = all_subpages_rw && writable;
    if (write && !writable)
      return fault(MmuFault::Permission, section ? kFsrPermSection : kFsrPermPage, domain, va, write);
  } else {
    // A manager domain skips permission checks, so this overrides a read-only result from the
    // subpage loop.
    all_subpages_rw = true;
  }

  // Reached only when every check has passed, so a faulting access leaves the TLB unchanged. The
  // slot's previous entry is replaced, and a section or large page is cached one 4 KiB piece at a
  // time.
  TlbEntry& e = tlb_[(va >> 12) % kTlbSize];
  e.vpage = va >> 12;
  e.ppage = phys >> 12;
  e.valid = true;
  e.writable = all_subpages_rw;
  pa = phys;
  return MmuFault::None;
}

}  // namespace sim
