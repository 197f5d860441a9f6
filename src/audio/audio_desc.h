// The frame descriptor of an IAV audio object as its writers fill it and
// the recorder reads it: little-endian words, word 0 the frame number,
// word 2 the address of the frame's slot, word 3 the frame's size in bytes
// above a low byte of the object's own. Shared by the encoder and the
// external codec, which both write frames into such objects.
#pragma once

#include <stdint.h>

#include "src/audio/enc/aenc_task.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/base/byteorder.h"

namespace audio_desc {

// The slot the descriptor's frame goes to.
inline void set_slot(uint8_t* desc, uint32_t slot) { store_le32(desc + 8, slot); }

// A frame of bytes bytes, numbered frame_no.
inline void set_frame(uint8_t* desc, uint32_t frame_no, uint32_t bytes) {
  store_le32(desc, frame_no);
  store_le32(desc + 12, (load_le32(desc + 12) & 0xffu) | bytes << 8);
}

// The end of the stream: frame number and size all ones.
inline void set_eos(uint8_t* desc) {
  store_le32(desc, AENC_EOS_FRAME);
  store_le32(desc + 12, load_le32(desc + 12) | AENC_EOS_SIZE << 8);
}

// The descriptor a writer took from the object and has not committed,
// and the frame slot it was given. A slot is handed out once per
// descriptor: a second one would put the ring of slots out of step with
// the descriptors, and a frame could land in a slot the recorder has not
// taken.
struct held_t {
  uint32_t desc, slot;
};

// The slot of descriptor d of object id: the held one while d is the held
// descriptor and the object's slot pointer still stands on its slot (a
// flush of the object moves the pointer back to the start, and the slot
// is taken afresh), else the object's next slot. 0xffffffff when the
// object has none.
inline uint32_t take_slot(uint32_t id, uint32_t d, held_t* held) {
  if (d != held->desc || get_bitsbuffer_wp(id) != held->slot) {
    const uint32_t slot = iavobj_get_desc_bitsbuffer(id);
    if (slot == 0xffffffffu) return slot;
    held->desc = d;
    held->slot = slot;
  }
  return held->slot;
}

}  // namespace audio_desc
