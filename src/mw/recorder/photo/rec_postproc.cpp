// The still post-processing table (see rec_postproc.h).
#include "src/mw/recorder/photo/rec_postproc.h"

rec_pp_summary_t rec_pp_summarise(const uint8_t* types) {
  rec_pp_summary_t s{};
  bool two = false, eight = false;
  for (uint32_t i = 0; i < REC_PP_IDS; ++i) {
    const uint8_t m = types[i];
    if (m == 4) s.concur = 1;
    if (m == 2) two = true;
    if (m == 8) eight = true;
    if (m == 1) s.yuv = 1;
    if (m == 4 || m == 2 || m == 1) s.any = 1;
  }
  s.raw = two ? 1 : eight ? 2 : 0;
  return s;
}

int rec_pp_enable(uint8_t* types, uint8_t (*slots)[REC_PP_IDS], rec_pp_summary_t* sum, uint32_t id, uint32_t type,
                  uint32_t first) {
  if (id >= REC_PP_IDS) {
    printk("MW_REC_ENABLE_POSTPROC_FUNC: Unknown postproc ID %x", static_cast<unsigned>(id));
    return -1;
  }
  if (type > 8) {
    printk("MW_REC_ENABLE_POSTPROC_FUNC: Unknown mode %x", static_cast<unsigned>(type));
    return -1;
  }
  types[id] = static_cast<uint8_t>(type);
  *sum = rec_pp_summarise(types);
  if (type == 0) {
    for (uint32_t t = 0; t < 3; ++t) {
      for (uint8_t& s : slots[t]) {
        if (s == id) {
          s = 0xff;
          break;
        }
      }
    }
    return 0;
  }
  int list = -1;
  const char* text = nullptr;
  if (type == 2 || type == 8) {
    list = 0;
    text = "ERROR!! No free raw_postproc slots for %d";
  } else if (type == 1) {
    list = 1;
    text = "ERROR!! No free yuv_postproc slots for %d";
  } else if (type == 4) {
    list = 2;
    text = "ERROR!! No free concur_postproc slots for %d";
  }
  if (list < 0) return 0;
  uint8_t* row = slots[list];
  for (uint32_t s = first; s < REC_PP_IDS; ++s) {
    if (row[s] == 0xff) {
      row[s] = static_cast<uint8_t>(id);
      return 0;
    }
    if (row[s] == id) return 0;
  }
  printk(text, static_cast<int>(id));
  return -1;
}
