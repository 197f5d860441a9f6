// The ARM-side CAVLC encoder's context, as the DSP command builders read
// it: the PJPG bitstream buffer handed to the DSP and the results of the
// frames coded since the last report.
//
// Only the context record is here yet; the encoder itself is not there yet.
#pragma once

#include <stdint.h>

#define CAVLC_RESULT_SLOTS 6u

struct CAVLC_RESULT {
  uint32_t bits[4];  // cavlcBits_A .. cavlcBits_D
  uint32_t total;    // totCavlcBits
};

struct CAVLC_ENC_CTX {
  uint32_t pjpg_base;  // PJPG bitstream buffer (ARM addresses)
  uint32_t pjpg_limit;
  int32_t last_result;  // index of the last result filled, -1 none
  CAVLC_RESULT results[CAVLC_RESULT_SLOTS];
};

CAVLC_ENC_CTX* cavlc_enc_ctx(void);
