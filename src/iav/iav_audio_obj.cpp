// The producer side of the IAV objects used by the audio objects.
#include "src/iav/iav_audio_obj.h"

#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

// A linear search is enough for these short lists; a purpose outside the caller's list is refused
// before its ring is touched.
bool takes(std::uint8_t p, std::initializer_list<std::uint8_t> set) {
  for (std::uint8_t v : set)
    if (p == v) return true;
  return false;
}

// The slot after the descriptor pointer p (p = last byte of a slot).
std::uint32_t next_slot(const iavobj_rings& r, std::uint32_t p) { return p + 1 > r.desc_limit ? r.desc_base : p + 1; }

// The fixed frame size of an audio object's side, 0 for other objects.
std::uint32_t slot_size(const iavobj_rings& r) {
  // The result can also be 0 for an audio object while no frame size is set, so callers test it
  // before they divide or carve a slot.
  if (r.purpose == 2) return iavobj_get_audio_frame_size(0);
  if (r.purpose == 5) return iavobj_get_audio_frame_size(1);
  return 0;
}

}  // namespace

// Only looks at the ring: desc_wp moves in iavobj_update_desc_wp, so a second call before that
// update gives the same slot again.
std::uint32_t iavobj_get_next_desc(std::uint32_t id) {
  iavobj_rings r{};
  if (!iavobj_rings_of(id, &r) || !takes(r.purpose, {1, 2, 3, 4, 5, 12, 13, 14}) || r.desc_len == 0) {
    printk("ERR: iavobj get desc buffer wp API, ID = %d", int(id));
    return kNone;
  }
  loc_cpu();
  // The count decides, since equal read and write pointers can mean an empty ring as well as a
  // full one.
  const bool full = *r.avail_desc_count >= std::int32_t(r.total_desc_count);
  const std::uint32_t d = next_slot(r, *r.desc_wp);
  unl_cpu();
  return full ? kNone : d;
}

// Stores the last byte of the 32-byte slot, the form next_slot expects. With base 0x1000 and limit
// 0x103f, a pointer at 0x103f wraps to slot 0x1000 and is stored as 0x101f.
int iavobj_update_desc_wp(std::uint32_t id) {
  iavobj_rings r{};
  if (!iavobj_rings_of(id, &r) || !takes(r.purpose, {1, 2, 4, 5, 12, 13, 14}) || r.desc_len == 0) {
    printk("ERR: iavobj update desc buffer wp API");
    return -1;
  }
  loc_cpu();
  // A count beyond the ring would make the reader take slots twice.
  if (*r.avail_desc_count >= std::int32_t(r.total_desc_count)) {
    unl_cpu();
    printk("ERR: iavobj update desc buffer wp API");
    return -1;
  }
  *r.desc_wp = next_slot(r, *r.desc_wp) + 31;
  *r.avail_desc_count += 1;
  unl_cpu();
  return 0;
}

std::uint32_t iavobj_audio_slot_count(std::uint32_t id) {
  iavobj_rings r{};
  if (!iavobj_rings_of(id, &r)) return 0;
  const std::uint32_t f = slot_size(r);
  return f ? r.bits_len / f : 0;
}

std::uint32_t iavobj_audio_slot_size(std::uint32_t id) {
  iavobj_rings r{};
  return iavobj_rings_of(id, &r) ? slot_size(r) : 0;
}

// Unlike iavobj_get_next_desc, each call moves the write pointer, so call it once per frame.
std::uint32_t iavobj_get_desc_bitsbuffer(std::uint32_t id) {
  iavobj_rings r{};
  const bool ok = iavobj_rings_of(id, &r) && takes(r.purpose, {2, 5});
  const std::uint32_t f = ok ? slot_size(r) : 0;
  if (!ok || f == 0 || r.bits_len < f) {
    printk("ERR: iavobj get desc bitsbuffer API");
    return kNone;
  }
  loc_cpu();
  // bits_wp starts on the limit: the first slot is the ring's base.
  std::uint32_t p = *r.bits_wp + f;
  // A slot never straddles the limit. With base 0x1000, limit 0x1fff and f 0x600, the slots are
  // 0x1000 and 0x1600; the next would end at 0x21ff, so it returns to 0x1000 and the tail stays
  // unused.
  if (p >= r.bits_limit || p + f - 1 > r.bits_limit || *r.bits_wp < r.bits_base) p = r.bits_base;
  *r.bits_wp = p;
  unl_cpu();
  return p;
}

std::uint32_t iavobj_get_desc_rp(std::uint32_t id) {
  iavobj_rings r{};
  if (!iavobj_rings_of(id, &r) || !takes(r.purpose, {2, 5, 12, 13, 14}) || r.desc_len == 0) {
    printk("ERR: iavobj get desc buffer rp API");
    return kNone;
  }
  loc_cpu();
  const std::int32_t avail = *r.avail_desc_count;
  const std::uint32_t d = next_slot(r, *r.desc_rp);
  unl_cpu();
  return avail <= 0 ? kNone : d;
}

int iavobj_update_desc_rp(std::uint32_t id) {
  iavobj_rings r{};
  if (!iavobj_rings_of(id, &r) || !takes(r.purpose, {1, 2, 5, 12, 13, 14}) || r.desc_len == 0) {
    printk("ERR: iavobj update desc buffer rp API");
    return -1;
  }
  loc_cpu();
  // On an empty ring nothing moves; otherwise the count would turn negative and desc_rp would pass
  // desc_wp.
  if (*r.avail_desc_count > 0) {
    *r.desc_rp = next_slot(r, *r.desc_rp) + 31;
    *r.avail_desc_count -= 1;
  }
  unl_cpu();
  return 0;
}
