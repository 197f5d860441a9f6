// The audio codec libraries' status codes in words.
#include "tools/acodec_status.h"

#include "src/audio/ac3enc/ac3enc.h"

namespace acodec_status {

// The three functions return string literals, so the pointer stays valid for the whole run and is
// not to be freed. A number without a case of its own, such as 2 here, comes out as "unknown
// status", not as a null pointer.
const char* aac_enc_text(int code) {
  switch (code) {
    case 0: return "success";
    case 1: return "a null pointer, or the core refused its configuration";
    case 3: return "sample rate not supported by the mode";
    case 4: return "channel count other than 1 or 2";
    case 5: return "bit rate outside the range of the mode and rate";
    case 6:
      return "invalid mode, flag or extra mode, PS for a mono input, or no SBR tuning for the rate, channels and bit "
             "rate";
    default: return "unknown status";
  }
}

// The cases use the encoder header's constants, so a renumbering there carries over at the next
// build. Two constants given the same value would stop the build as duplicate cases.
const char* ac3_enc_text(int status) {
  switch (status) {
    case AC3_ENC_OK: return "frame written";
    case AC3_ENC_ERR_RATE: return "bit rate not allowed for the channel mode, or side information too big";
    case AC3_ENC_ERR_CONFIG: return "no configuration entry for the sample rate, bit rate and channel count";
    case AC3_ENC_ERR_FSCOD: return "sample rate not 48 kHz";
    case AC3_ENC_ERR_ACMOD: return "channel mode not supported";
    case AC3_ENC_ERR_LFE: return "LFE without 3/2";
    case AC3_ENC_ERR_DRC2: return "second-programme dynamic range without 1+1";
    case AC3_ENC_ERR_DIALNORM: return "dynamic range with a dialnorm other than 31";
    default: return "unknown status";
  }
}

// These numbers are written out by hand, so a change in the decoder's numbering has to be repeated
// here.
const char* ac3_dec_text(int status) {
  switch (status) {
    case 0: return "good";
    case 1: return "sync word is not 0x0b77";
    case 2: return "fscod 3 (reserved sample rate)";
    case 3: return "frmsizecod 38 or more (reserved frame size code)";
    case 4: return "bsid above 10 (E-AC-3 or a later bit-stream version)";
    default: return "unknown status";
  }
}

}  // namespace acodec_status
