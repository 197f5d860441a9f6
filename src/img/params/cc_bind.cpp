// The colour-correction table binding (see cc_bind.h).
#include "src/img/params/cc_bind.h"

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/img_param_set.h"

namespace {

// The area of a type byte: 0 video, 1 still, 3 high ISO; -1 none.
int area_of(uint8_t type) {
  switch (type) {
    case 0: return IMG_CC3D_VIDEO;
    case 1: return IMG_CC3D_STILL;
    case 3: return IMG_CC3D_HIGH_ISO;
    default: return -1;
  }
}

uint32_t bus_of(unsigned area, unsigned j) {
  const uint8_t* t = img_cc3d_table(area, j);
  return t != nullptr ? dram_bus(t) : 0;
}

// Slot j of a record: the table j of the area its type byte selects.
void bind_slot(uint8_t* record, uint8_t type, unsigned j) {
  const int area = area_of(type);
  uint32_t address = 0;
  if (area < 0)
    printk("unknown type");
  else
    address = bus_of(static_cast<unsigned>(area), j);
  uint8_t* colour = record + CC_BIND_COLOUR_BLOCK;
  store_le32(colour + CC_BIND_SLOTS_AT + CC_BIND_SLOT_BYTES * j + CC_BIND_SLOT_ADDRESS, address);
}

// The records of an adjustment entry's list of four.
uint8_t* record_of(const char* name, uint32_t type, unsigned i) {
  const app_param_entry* e = nullptr;
  if (app_param_get(name, type, &e) != 0 || e == nullptr || e->data == nullptr) return nullptr;
  return static_cast<uint8_t* const*>(e->data)[i];
}

}  // namespace

extern "C" {

int cc_table_bind_slots(void) {
  const app_param_entry* img = nullptr;
  if (app_param_get("img_default", APP_PARAM_IMG, &img) == 0 && img != nullptr && img->data != nullptr) {
    uint8_t* p = static_cast<uint8_t*>(img->data);
    store_le32(p + CC_BIND_IMG_VIDEO_DEFAULT, bus_of(IMG_CC3D_VIDEO, 1));
    store_le32(p + CC_BIND_IMG_STILL_DEFAULT, bus_of(IMG_CC3D_STILL, 1));
  }
  // The eight video records, the two sets taken alternately.
  for (unsigned i = 0; i < ADJ_PARAM_COUNT; ++i) {
    for (unsigned set = 0; set < 2; ++set) {
      uint8_t* r = record_of(set == 0 ? "adj_video_0" : "adj_video_1", APP_PARAM_ADJ_VIDEO, i);
      if (r == nullptr) continue;
      const uint8_t type = r[CC_BIND_COLOUR_BLOCK];
      for (unsigned j = 0; j < CC_BIND_SLOTS; ++j) bind_slot(r, type, j);
    }
  }
  // The still records 1-3, slot by slot.
  for (unsigned j = 0; j < CC_BIND_SLOTS; ++j) {
    for (unsigned i = 1; i < 4; ++i) {
      uint8_t* r = record_of("adj_still_default", APP_PARAM_ADJ_STILL, i);
      if (r != nullptr) bind_slot(r, r[CC_BIND_COLOUR_BLOCK], j);
    }
  }
  return 0;
}

int cc_scene_table_fill(void) {
  const app_param_entry* aaa = nullptr;
  uint32_t* map = img_cc3d_scene_map();
  if (app_param_get("aaa_default", APP_PARAM_AAA, &aaa) != 0 || aaa == nullptr || aaa->data == nullptr) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(aaa->data);
  for (unsigned i = 0; i < IMG_CC_SCENES; ++i) map[i] = p[AAA_OFF_SCENE_ENTRIES + i * IMG_SCENE_ENTRY_SIZE];
  return 0;
}

int cc_table_bind(void) {
  cc_table_bind_slots();
  return cc_scene_table_fill();
}

}  // extern "C"
