// The table of every DSP command the firmware builds: code, dump title,
// builder, queue, log switch and field list (dsp_cmd_field.h), family by
// family, and the reading of a block back into named fields.
//
// Includes nothing of the firmware but the field lists and the code enum
// (dsp_cmd_code.h), so the simulated DSP names and reads what it was sent
// through it.
#pragma once

#include "src/iav/dsp/dsp_cmd_field.h"
#include "src/iav/dsp/dsp_cmd_fields_dec.h"
#include "src/iav/dsp/dsp_cmd_fields_enc.h"
#include "src/iav/dsp/dsp_cmd_fields_img1.h"
#include "src/iav/dsp/dsp_cmd_fields_img2.h"
#include "src/iav/dsp/dsp_cmd_fields_sys.h"
#include "src/iav/dsp/dsp_cmd_fields_vout.h"

struct dsp_cmd_family {
  const char* name;
  const dsp_cmd_desc* cmds;
  size_t count;
};

inline constexpr dsp_cmd_family dsp_cmd_families[] = {
    {"system", dsp_cmd_family_sys, std::size(dsp_cmd_family_sys)},
    {"image 1", dsp_cmd_family_img1, std::size(dsp_cmd_family_img1)},
    {"image 2", dsp_cmd_family_img2, std::size(dsp_cmd_family_img2)},
    {"encode", dsp_cmd_family_enc, std::size(dsp_cmd_family_enc)},
    {"decode", dsp_cmd_family_dec, std::size(dsp_cmd_family_dec)},
    {"video output", dsp_cmd_family_vout, std::size(dsp_cmd_family_vout)},
};

// The command with this code (the first of two that share one, as the two
// 0x1002 set-ups do); null for a code no builder sends.
inline const dsp_cmd_desc* dsp_cmd_find(uint16_t code) {
  for (const dsp_cmd_family& fam : dsp_cmd_families)
    for (size_t i = 0; i < fam.count; ++i)
      if (fam.cmds[i].code == code) return &fam.cmds[i];
  return nullptr;
}

// The command a builder sends, by the builder's name; null when unknown.
inline const dsp_cmd_desc* dsp_cmd_find_builder(const char* builder, uint16_t code) {
  for (const dsp_cmd_family& fam : dsp_cmd_families)
    for (size_t i = 0; i < fam.count; ++i)
      if (fam.cmds[i].code == code && strcmp(fam.cmds[i].builder, builder) == 0) return &fam.cmds[i];
  return nullptr;
}

// One value read from a block: field, element index, value as the field
// holds it (sign-extended for signed fields).
struct dsp_cmd_value {
  const dsp_field* field;
  unsigned index;
  uint32_t value;
};

// Reads a block into named values: word 0 (code, channel, stream) into the
// outputs, then every element of every field of its command to visit(ctx,
// value) in table order. Returns the command, or null for a code without a
// table (nothing is visited then).
template <typename Visit>
inline const dsp_cmd_desc* dsp_cmd_decode(const DSP_CMD* blk, unsigned* channel, unsigned* stream, Visit visit) {
  const uint32_t w0 = dsp_cmd_word(blk, 0);
  const dsp_cmd_desc* d = dsp_cmd_find(static_cast<uint16_t>(w0));
  if (channel) *channel = (w0 >> 24) & 0x3fu;
  if (stream) *stream = w0 >> 30;
  if (!d) return nullptr;
  for (size_t i = 0; i < d->nfields; ++i)
    for (unsigned k = 0; k < d->fields[i].count; ++k)
      visit(dsp_cmd_value{&d->fields[i], k, dspf_get(blk, d->fields[i], k)});
  return d;
}

// The value of one named field element of a block of command d; false when
// the command has no such field.
inline bool dsp_cmd_read(const dsp_cmd_desc& d, const DSP_CMD* blk, const char* name, unsigned index, uint32_t* out) {
  const dsp_field* f = dsp_cmd_field(d, name);
  if (!f || index >= f->count) return false;
  *out = dspf_get(blk, *f, index);
  return true;
}
