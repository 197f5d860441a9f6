// The still post-processing table every still-taking kind keeps: a type
// per post-process id (0 off, 1 YUV, 2 and 8 RAW, 4 concurrent; 3, 5, 6, 7
// stored without a slot), the three slot tables (RAW, YUV, concurrent; 0xff
// free) and the summary the capture reads, and the registration of the
// implementations in eight pointer slots.
#pragma once

#include <cstdint>

#include "src/base/printk.h"

enum : uint32_t { REC_PP_IDS = 8 };

// any: a type 1, 2 or 4 is present (a type 8 alone does not count); raw:
// 1 with a type 2, else 2 with a type 8, else 0.
struct rec_pp_summary_t {
  uint8_t any, concur, raw, yuv;
};

rec_pp_summary_t rec_pp_summarise(const uint8_t* types);
// MW_REC_ENABLE_POSTPROC_FUNC {id, type, slot}: the type stored, the
// summary made again, the id given the asked slot or the first free one
// above it (type 0 frees its first slot in each table). 0, or -1 after the
// message (unknown id or type, no free slot).
int rec_pp_enable(uint8_t* types, uint8_t (*slots)[REC_PP_IDS], rec_pp_summary_t* sum, uint32_t id, uint32_t type,
                  uint32_t first);

// mw_postproc_register: the first free of the eight slots gets impl; its
// number, or -1 after "mw_postproc_register: impl == NULL." or
// "mw_postproc_register: too many postproc functions.".
template <typename T>
int rec_pp_register(T** regs, T* impl) {
  if (impl == nullptr) {
    printk("mw_postproc_register: impl == NULL.");
    return -1;
  }
  for (uint32_t i = 0; i < REC_PP_IDS; ++i) {
    if (regs[i] == nullptr) {
      regs[i] = impl;
      return static_cast<int>(i);
    }
  }
  printk("mw_postproc_register: too many postproc functions.");
  return -1;
}
