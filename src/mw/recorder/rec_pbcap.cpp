// The playback-capture kind's command switch.
#include "src/mw/recorder/rec_pbcap.h"

#include <cstring>

#include "src/iav/jpgbrc.h"
#include "src/mw/recorder/rec_av.h"

int rec_pbcap_cmd(rec_pbcap_ctx_t* c, uint32_t code, mw_arg p) {
  if (c == nullptr) return -1;
  const uint8_t b = static_cast<uint8_t>(p);
  switch (code) {
    case MW_REC_GET_STATE:
      return c->hdr.state;
    case MW_REC_SET_JPEG_QUALITY:
      c->q_main = b;
      break;
    case MW_REC_SET_FILE_FORMAT: {
      const rec_file_format_req_t* r = mw_ptr<const rec_file_format_req_t>(p);
      if (r != nullptr && r->type == REC_PBCAP_TRACK_TYPE) {
        c->format = r->format;
        if (r->name != nullptr) std::memcpy(c->name, r->name, sizeof c->name);
      }
      break;
    }
    case MW_REC_SET_STREAM: {
      const uint32_t* w = mw_ptr<const uint32_t>(p);
      if (w != nullptr && w[0] == REC_PBCAP_TRACK_TYPE) c->stream = w[1];
      break;
    }
    case MW_REC_SET_JPEG_CONFIG:
      if (p != 0 && c->jpeg != nullptr) {
        std::memcpy(c->jpeg, mw_ptr<const uint8_t>(p), REC_PBCAP_JPEG_BYTES);
        jpeg_make_qtables(c->jpeg->qtable[0], c->q_main);
        jpeg_make_qtables(c->jpeg->qtable[1], c->q_screen);
        jpeg_make_qtables(c->jpeg->qtable[2], c->q_thumb);
      }
      break;
    case MW_REC_SET_SETUP_BYTE_B:
      c->setup_byte_b = b;
      break;
    case MW_REC_SET_CAPTURE_BYTE:
      c->capture_byte = b;
      break;
    case MW_REC_SET_THUMB_QUALITY:
      c->q_thumb = b;
      break;
    case MW_REC_SET_SCREENNAIL_QUALITY:
      c->q_screen = b;
      break;
    default:
      break;
  }
  return -1;
}
