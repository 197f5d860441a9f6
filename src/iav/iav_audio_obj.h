// The producer side of the IAV objects, as the audio objects use it: the
// writer takes the descriptor slot after the write pointer, fills it and
// counts it; audio objects (purposes 2 and 5) carve their bits ring into
// slots of the fixed audio frame size of their side. The reader side of
// the decode-side audio object: the oldest descriptor and its release.
//
// Addresses are ARM (DRAM bus) addresses; -1 (0xffffffff) is the refusal.
#pragma once

#include <cstdint>

// The slot after desc_wp (purposes 1-5, 12-14), or -1 when every slot holds
// an unconsumed descriptor. A refused id: -1 after "ERR: iavobj get desc
// buffer wp API, ID = %d".
std::uint32_t iavobj_get_next_desc(std::uint32_t id);
// The slot after desc_wp is counted (purposes 1, 2, 4, 5, 12, 13, 14): 0,
// or -1 ("ERR: iavobj update desc buffer wp API"). The slot must be the one
// iavobj_get_next_desc gave: a full ring is refused.
int iavobj_update_desc_wp(std::uint32_t id);
// The start of the next fixed-size frame slot of an audio object (2, 5),
// or -1 ("ERR: iavobj get desc bitsbuffer API"; also when no frame size is
// set or the ring holds no whole slot).
std::uint32_t iavobj_get_desc_bitsbuffer(std::uint32_t id);
// Whole frame slots in an audio object's bits ring (0 for another object).
std::uint32_t iavobj_audio_slot_count(std::uint32_t id);
// Bytes of one frame slot of an audio object (0 for another object).
std::uint32_t iavobj_audio_slot_size(std::uint32_t id);
// The oldest unconsumed descriptor (purposes 2, 5, 12, 13, 14), -1 when
// none is waiting; a refused id: -1 with "ERR: iavobj get desc buffer rp API".
std::uint32_t iavobj_get_desc_rp(std::uint32_t id);
// The oldest descriptor consumed (purposes 1, 2, 5, 12, 13, 14): 0, also
// when none was waiting; -1 with "ERR: iavobj update desc buffer rp API".
int iavobj_update_desc_rp(std::uint32_t id);
