// The custom muxer's image path: a still picture, or a main picture with
// its thumbnail, handed over in the order they lie in the object.
#include "src/base/printk.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/formats/audio/custommux.h"
#include "src/mw/formats/audio/custommux_int.h"
#include "src/mw/formats/iso/dummymux.h"
#include "src/mw/formats/mw_format.h"

int custommux_process_image(void* media, uint32_t mode) {
  auto* img = static_cast<fmt_image_t*>(media);
  const bits_info_t* d = custommux_peek(img->frames, img->obj, 1);
  if (d == nullptr || d->empty()) return -1;
  if (d->eos()) return 1;
  switch (mode) {
    case 2:
    case 3:
      if (custommux_send(img->p_sink, img->sink, mode == 2 ? CUSTOMMUX_KIND_STILL : CUSTOMMUX_KIND_MAIN, d, 0,
                         img->base, img->limit) != 0) {
        img->error = 1;
        return -1;
      }
      mw_frame_release(img->frames, img->obj);
      return 0;
    case 9:
      // The main picture (type 6) as kind 3, the thumbnail as kind 2.
      for (int i = 0; i < 2; ++i) {
        const bits_info_t* f = custommux_peek(img->frames, img->obj, 1);
        if (f == nullptr || !f->has_frame()) return -1;
        const uint32_t kind = f->type() == BITS_TYPE_THUMBNAIL ? CUSTOMMUX_KIND_MAIN : CUSTOMMUX_KIND_STILL;
        if (custommux_send(img->p_sink, img->sink, kind, f, 0, img->base, img->limit) != 0) {
          img->error = 1;
          return -1;
        }
        mw_frame_release(img->frames, img->obj);
      }
      return 0;
    default: mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0); return -1;
  }
}
