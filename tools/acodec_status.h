// The audio codec libraries' status codes in words, for the host programs
// that drive them (tools/acodec, the benchmarks and the tests' helpers).
#pragma once

#include <cstdint>

namespace acodec_status {

// aac_enc_get_mem_size / aac_enc_open return codes.
const char* aac_enc_text(int code);
// AC-3 encoder reply status (AC3_ENC_OK, AC3_ENC_ERR_*).
const char* ac3_enc_text(int status);
// AC-3 decoder sync-information status (ac3_dec_obj_t::status).
const char* ac3_dec_text(int status);

}  // namespace acodec_status
