// The decode-side record of the IAV objects (MW_FEED_OPS): what a demuxer
// does to the decode objects' rings and to the CAVLC decode service's
// bitstream FIFO, each operation the IAV object's own.
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"

namespace {

int feed_put_desc(uint32_t obj, const bits_info_t* d) { return d != nullptr ? iavobj_put_desc(obj, d->words()) : -1; }

const MW_FEED_OPS kFeedOps = {
    get_bitbuffer_base,      get_bitbuffer_limit,   get_bitsbuffer_length, get_bitsbuffer_wp,
    iavobj_query_bits_space, iavobj_update_bits_wp, get_descbuffer_length, iavobj_get_avail_desc_count,
    iavobj_get_next_desc,    feed_put_desc,         dec_bits_fifo_put,     dec_bits_fifo_set_last_end,
};

}  // namespace

const MW_FEED_OPS* iavobj_feed_ops() { return &kFeedOps; }
