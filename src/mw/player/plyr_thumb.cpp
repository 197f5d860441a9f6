// The thumbnail player's controller and demux handler: the pipe kind,
// start-up, the IDLE/MULTI transitions, the flow messages, the func
// commands (the file list, the request ring, the layout, the budget), the
// preload of thumbnails into the DSP's picture store and the drawing of a
// queued layout request by the DSP's multi-scene unit (see plyr_thumb.h).
#include "src/mw/player/plyr_thumb.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"
#include "src/base/mem_as.h"

namespace {

// The transition and preload code higher up calls these four, so they are declared here; their
// bodies stand further down beside the VDSP task code they share state with.
void motion_resume(plyr_thumb_t* p);
void motion_suspend(plyr_thumb_t* p);
void page_lock(plyr_thumb_t* p);
void page_unlock(plyr_thumb_t* p);

// One pipe of this kind can exist at a time: g_used is its slot mark and g_rec its record.
// plyr_thumb_rec hands the record out for handle 0 only, and only while the slot is taken.
uint8_t g_used;
plyr_thumb_t* g_rec;

// 786432 and 524288 bytes. make_obj takes them off the object's size and PLYR_THUMB_BUDGET adds
// them to the smallest budget it accepts, so both places must go on using the same two constants.
constexpr uint32_t kReserve1 = 768u << 10, kReserve2 = 512u << 10;

// The flag bit serves as a lock: waiting clears it, setting it gives it back. plyr_thumb_status
// takes the same bit, so neither may be called while the bit is already held, or the wait has
// nothing to end it.
void set_status(plyr_thumb_t* p, uint32_t s) {
  mw_flag_wait_clear(PLYR_FLG_THUMB);
  p->status = s;
  mw_flag_set(PLYR_FLG_THUMB);
}

bool vout_on(uint32_t ch) { return QMV_display_cmd(D1_CMD_CHECK_VOUT, ch, 1) > 0; }

void no_vout(const char* fn) {
  printk("%s(): Vout_enable[0] %x, Vout_enable[1] %x, no Vout, no decode.", fn, unsigned(vout_on(0)),
         unsigned(vout_on(1)));
}

// The size of an output (0 x 0 when it is off).
void out_size(uint32_t ch, uint32_t& w, uint32_t& h) {
  // Zeroed before any test, so a failed channel query reads as 0 x 0 just like an output that is
  // off. draw_request relies on this to decide whether anything can be drawn.
  w = h = 0;
  D1_CHANNEL c{};
  if (!vout_on(ch) || QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&c)) != 0) return;
  w = c.act_width;
  h = c.act_height;
}

// Has to follow every change of a class count. valid_mask is 0xff for a usable layout and
// 0xffffffff once the total reaches PLYR_THUMB_MAX_FILES; a total exactly at that limit is already
// invalid.
void layout_total(plyr_thumb_t* p) {
  p->total = uint32_t(p->count[0]) + p->count[1];
  p->valid_mask = p->total >= PLYR_THUMB_MAX_FILES ? 0xffffffffu : 0xffu;
}

bool layout_valid(const plyr_thumb_t* p) { return p->valid_mask == 0xffu; }

// ---- the DSP buffer ------------------------------------------------------------------------

int make_obj(plyr_thumb_t* p) {
  // An object that exists is kept as it is, so a new budget takes effect only after delete_obj has
  // run and the object is made again.
  if (p->obj > 0) return 0;
  plyr_stop_dec_wait_idle();
  const uint32_t free = iav_buf_get_free_size();
  // Signed 64-bit arithmetic lets reserves larger than the memory give a negative size instead of
  // a wrapped one. With the defaults and 16 MiB free: 16777216 - 786432 - 1024 - 524288 =
  // 15465472, which the rounding below turns into 15458304.
  int64_t s = int64_t(free < p->budget_max ? free : p->budget_max) - (p->reserve1 ? int64_t{kReserve1} : 0) -
              (p->reserve2 ? int64_t{kReserve2} : 0) - 1024 - int64_t(p->reserve_bytes);
  if (s <= 0) return -1;
  // Capped at 0x3ffe000, itself a multiple of 8 KiB, then rounded down to 8 KiB. A positive
  // remainder under 8192 bytes therefore becomes 0 and is refused by the next test.
  uint32_t size = uint32_t(s > 0x3ffe000 ? 0x3ffe000 : s) & ~0x1fffu;
  if (size == 0) return -1;
  const uint32_t id = iavobj_create(size, 1024);
  // Ids 1 to 9 are accepted. With any other result p->obj stays unset, so the next call tries
  // again from the start.
  if (id == 0 || id > 9) return -1;
  p->obj = int32_t(id);
  p->obj_size = size;
  p->obj_descs = 1024;
  return 0;
}

void delete_obj(plyr_thumb_t* p) {
  // May be called with no object, since -1 marks none. Both callers stop the decoder and wait for
  // it to be idle first, because the DSP reads its pictures straight out of this object.
  if (p->obj > 0) iavobj_delete(uint32_t(p->obj));
  p->obj = -1;
}

// The multi-scene mode of the layout and the JPEG decoder on the object.
int setup_pages(plyr_thumb_t* p) {
  // Needs the object from make_obj, because the JPEG decoder is given the object's address range
  // as its bits FIFO. The window sizes are those of the outputs at this moment, which is why an
  // output change has to run this again.
  if (p->obj <= 0) return -1;
  uint32_t out[6] = {};
  if (iavobj_get_bits_buf_info(uint32_t(p->obj), out) != 0) return -1;
  uint32_t w0, h0, w1, h1;
  out_size(0, w0, h0);
  out_size(1, w1, h1);
  dsp_jpeg_decode_setup_rec js{};
  js.obj_id = uint32_t(p->obj);
  js.bits_fifo_base = out[0];
  js.bits_fifo_limit = out[1];
  // Y 0x10 with Cb and Cr 0x80 is black in video range, so whatever no picture covers is shown
  // black.
  js.background_y = 0x10;
  js.background_cb = js.background_cr = 0x80;
  js.max_vout_width = 1920;
  js.max_vout_height = 1080;
  js.vout0_win_width = uint16_t(w0);
  js.vout0_win_height = uint16_t(h0);
  js.vout1_win_width = uint16_t(w1);
  js.vout1_win_height = uint16_t(h1);
  if (iav_jpeg_decode_setup(&js) < 0) return -1;
  dsp_multi_scene_setup_rec ms{};
  ms.if_save_thumbnail = 1;
  // The first total is a byte, so what does not fit moves into the 16-bit extra total and the two
  // always add up to both classes. 82 and 0 give 82 + 0; 300 and 10 give 255 + 55 = 310.
  ms.total_thumbnail = uint8_t(p->count[0] < 256 ? p->count[0] : 255);
  ms.extra_total_thumbnail = uint16_t(p->count[0] < 256 ? p->count[1] : p->count[0] + p->count[1] - 255);
  ms.saving_thumbnail_width = p->cell_w[0];
  ms.saving_thumbnail_height = p->cell_h[0];
  // The large store is described to the DSP only when class B has cells; otherwise its fields keep
  // the zeros of the record's initialisation.
  if (p->count[1]) {
    ms.if_save_large_thumbnail = 1;
    ms.total_large_thumbnail = uint8_t(p->count[1] < 256 ? p->count[1] : 255);
    ms.saving_large_thumbnail_width = p->cell_w[1];
    ms.saving_large_thumbnail_height = p->cell_h[1];
  }
  iav_multi_scene_setup(&ms);
  iav_wait_event_c(1, 50);
  return 0;
}

// ---- transitions ------------------------------------------------------------------------

int transit(uint32_t code, uint32_t param, plyr_thumb_t* p) {
  // Held to the end of the transition, so no flow message handled by plyr_thumb_state_transit2 can
  // run in the middle of it.
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  // Bits 16 to 23 are masked off, so a code compares equal whatever modifiers it carries there.
  // Every transition code other than PLYR_TO_THUMB means IDLE.
  const uint32_t target = (code & ~0xff0000u) == PLYR_TO_THUMB ? PLYR_THUMB_STATE_MULTI : PLYR_THUMB_STATE_IDLE;
  int r = 0;
  if (p->state == PLYR_THUMB_STATE_IDLE && target == PLYR_THUMB_STATE_MULTI) {
    if (mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_THUMB_PLAY, 0) == -1) printk("PLYR_STMGR: Resource not available!");
    // The VIN resource is held just around the change of the DSP mode and given back right after
    // it.
    mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_VIN, mw_arg(-1));
    mw_stmgr_cmd(MWRES_DSP_MODE, 1, 0);
    mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_VIN, 0);
    iav_irq_release();
    // The DSP part of the microcode has to be loaded before the clocks, the display and the idle
    // wait below make use of the DSP.
    wait_load_ucode_done(int(UCLD_DSP_PART));
    static const uint32_t kClock[3] = {5, 4, 1};
    mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(kClock), 0);
    for (uint32_t ch : {1u, 0u})
      if (vout_on(ch)) QMV_display_cmd(D1_CMD_OSD_AREA_WINDOW, ch, 0);
    plyr_wait_dsp_idle_once();
    // The task is only created here. It finds vdsp_on at 0 and sleeps until motion_resume wakes it
    // for a page.
    if (p->motion) plyr_thumb_task_create(p);
    p->state = PLYR_THUMB_STATE_MULTI;
    set_status(p, PLYR_THUMB_ST_STOPPED);
  } else if (p->state == PLYR_THUMB_STATE_MULTI && target == PLYR_THUMB_STATE_IDLE) {
    // The order matters: motion is switched off first so the task starts no further drawing, then
    // the JPEG queue is checked and the decoder brought to idle, and only then is the object it
    // reads from deleted.
    motion_suspend(p);
    plyr_check_jpeg_queue(0);
    plyr_stop_dec_wait_idle();
    delete_obj(p);
    dly_tsk(10);
    set_status(p, PLYR_THUMB_ST_STOPPED);
    plyr_release_dsp_mark();
    mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_THUMB_PLAY, 0);
    p->state = PLYR_THUMB_STATE_IDLE;
  } else if (p->state != target) {
    printk(p->state == PLYR_THUMB_STATE_IDLE ? "plyr_thumb_stm_idle_transit_to(): Cannot do idle to %d"
                                             : "plyr_thumb_stm_multi_transit_to(): Cannot do multi to %d",
           int(target));
    r = -1;
  }
  // Asking for the state the pipe is already in passes through all branches with r at 0, so it
  // counts as success and the state is still posted. PLYR_PARAM_QUIET suppresses the message and
  // nothing else.
  if (r == 0 && (param & PLYR_PARAM_QUIET) == 0) plyr_post(PLYR_MSG_STATE + p->state);
  mw_flag_set(PLYR_FLG_LOCK);
  return r;
}

// ---- the file list ------------------------------------------------------------------------

int init_file_pool(plyr_thumb_t* p) {
  // Made once and sized for the layout's total at that time. PLYR_THUMB_LAYOUT refuses to change
  // the layout once this pool exists.
  if (p->files) return 0;
  printk("plyr_thumb_init_file_data_pool()");
  // An empty layout still gets room for one file, so the pool is never asked for 0 bytes.
  const uint32_t n = p->total ? p->total : 1;
  // Each file takes its record, a name of 64 UTF-16 units (128 bytes) and one byte each for the
  // decoded and valid marks. For 100 files that is 12800 bytes of names and 200 bytes of marks
  // besides the records.
  const uint32_t bytes = n * (sizeof(plyr_thumb_file_t) + 2 + sizeof(char16_t[64]));
  void* b = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, bytes) != 0 || b == nullptr) {
    printk("plyr_thumb_init_file_data_pool failed!");
    return -1;
  }
  std::memset(b, 0, bytes);
  // The block is cut from the strictest alignment to the loosest: records, then names, then the
  // two byte arrays. Putting the bytes earlier could leave the names or records misaligned.
  auto* at = static_cast<uint8_t*>(b);
  p->files = mem_as<plyr_thumb_file_t>(at);
  at += n * sizeof(plyr_thumb_file_t);
  p->names = mem_as<char16_t[64]>(at);
  at += n * sizeof(char16_t[64]);
  p->decoded = at;
  p->valid = at + n;
  p->file_count = n;
  return 0;
}

// The index of a thumbnail number of a class (class B after the A cells).
int32_t file_index(uint32_t number, uint32_t cls, const plyr_thumb_t* p) {
  // With 82 class A cells, number 3 of class B is index 85. The bound is the whole list and not
  // the class, so a caller that needs the number to lie within its class tests it against count
  // itself, as plyr_thumb_add_file does.
  const uint32_t i = number + (cls ? p->count[0] : 0u);
  return i < p->file_count ? int32_t(i) : -1;
}

// ---- the request ring ------------------------------------------------------------------------

int queue_request(const plyr_thumb_req_t* req, bool copy_rect, plyr_thumb_t* p) {
  if (req == nullptr || p->ring == nullptr) return -1;
  // A request of more entries than a ring slot holds is refused (the
  // count is the caller's byte, up to 255).
  if (req->count > PLYR_THUMB_ENTRIES || (req->count && req->entries == nullptr)) {
    printk("PLYR_THUMB_FUNC: request of %d entries, a request holds %d", int(req->count), int(PLYR_THUMB_ENTRIES));
    return -1;
  }
  loc_mtx(p->mutex);
  // All 20 slots hold a request (counted: an index test alone would keep
  // one slot unused).
  if (p->held >= PLYR_THUMB_RING) {
    unl_mtx(p->mutex);
    return -1;
  }
  plyr_thumb_ring_t& slot = p->ring[p->wr];
  // The entries are copied and the head is pointed at the copy, so the ring never refers to the
  // caller's memory once this returns.
  slot.head = *req;
  std::memcpy(slot.entries, req->entries, req->count * sizeof(plyr_thumb_slot_t));
  slot.head.entries = slot.entries;
  if (copy_rect)
    for (uint32_t e = 0; e < req->count; ++e)
      for (plyr_thumb_key_t& k : slot.entries[e].key) {
        // PLYR_THUMB_REQUEST gives one rectangle for each key frame and has it copied to the
        // second set of fields; PLYR_THUMB_REQUEST2 leaves the caller's second rectangle as it
        // came.
        k.x2 = k.x;
        k.y2 = k.y;
        k.w2 = k.w;
        k.h2 = k.h;
      }
  // wr equals rd both when the ring is empty and when it is full, so held is what tells the two
  // apart and must change together with the indices under the mutex.
  p->wr = uint8_t((p->wr + 1) % PLYR_THUMB_RING);
  ++p->held;
  unl_mtx(p->mutex);
  // Sent after the mutex is released, and the drawing happens later in the flow handler. A request
  // with a non-zero flag is only queued and waits for some other start or for the running motion
  // task.
  if (req->flag == 0) plyr_stmgr_send(PLYR_THUMB_START, p->instance, 0);
  return 0;
}

void reset_ring(plyr_thumb_t* p) {
  // Only the indices and the count are reset; the slots keep their old contents. Requests waiting
  // in the ring are dropped without a PASS or PAGE message.
  loc_mtx(p->mutex);
  p->rd = p->wr = p->held = 0;
  unl_mtx(p->mutex);
}

// ---- reading a thumbnail ------------------------------------------------------------------------

// The EXIF picture of file index into the object behind what it holds:
// [start, end) of its bytes. 0, -1.
int read_image(uint32_t index, uint32_t& start, uint32_t& end, plyr_thumb_t* p) {
  // The EXIF record lives in the player record and is cleared for each read, so two reads cannot
  // overlap and the results must be taken before the next one.
  exif_image_t& im = p->image;
  std::memset(&im, 0, sizeof im);
  im.kind = FMT_KIND_IMAGE;
  // One unit less than the field holds is copied, and the clearing above leaves a terminator
  // behind even the longest name.
  wstr_ncpy(im.file_name, p->names[index], EXIF_NAME_UNITS - 1);
  const plyr_thumb_file_t& f = p->files[index];
  const STREAM_DESC* sd = nullptr;
  const FMT_DESC* fmt = nullptr;
  FMT_CONTEXT* fc = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, f.stream, mw_arg_of(&sd)) != 0 || sd == nullptr ||
      QMV_format_cmd(MW_FMT_GET, f.format, mw_arg_of(&fmt)) != 0 || fmt == nullptr) {
    printk("plyr_thumb_demux_handler(): exifdemux_func->open() fail.");
    return -1;
  }
  STREAM_CONTEXT* sc = stream_context_get();
  if (sc == nullptr || mw_format_func(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0) != 0 || fc == nullptr) {
    // The stream context may already have been taken when the format context cannot be had, so it
    // goes back here before leaving.
    if (sc) stream_context_release(sc);
    printk("plyr_thumb_demux_handler(): exifdemux_func->open() fail.");
    return -1;
  }
  im.p_source = sd;
  im.source = sc;
  im.obj = uint32_t(p->obj);
  im.feed = iavobj_feed_ops();
  fc->kind = FMT_KIND_IMAGE;
  fc->media = &im;
  fc->inst = nullptr;
  // The object's range and write pointer are read before the demultiplexer runs, because feeding
  // the picture moves the pointer and the picture's start could no longer be told.
  const uint32_t base = get_bitbuffer_base(im.obj), limit = get_bitbuffer_limit(im.obj);
  const uint32_t wp = get_bitsbuffer_wp(im.obj);
  bool ok = false;
  if (fmt->open == nullptr || fmt->open(fc) != 0) {
    printk("plyr_thumb_demux_handler(): exifdemux_func->open() fail.");
  } else {
    // The mode passed to the demultiplexer has to agree with the picture chosen at the end: source
    // 0 takes the embedded thumbnail, source 3 the screen picture, anything else the primary
    // picture.
    const uint32_t mode = f.source == 0 ? 3u : f.source == 3 ? 4u : 2u;
    // The write pointer names the last byte written, so the picture begins one behind it, or at
    // the base when the pointer lies outside the range or on the limit. With range 0x1000 to
    // 0x1fff, a pointer of 0x17ff gives 0x1800 and one of 0x1fff gives 0x1000.
    start = (wp >= limit || wp < base) ? base : wp + 1;
    // A return of 0 is not enough: the record must also carry no error and be marked valid. A
    // failing close discards the picture too.
    ok = fmt->process && fmt->process(fc, mode, 0, 0) == 0 && im.error == 0 && im.valid;
    if (!ok) printk("plyr_thumb_demux_handler(): exifdemux_func->process() fail.");
    if (fmt->close && fmt->close(fc) != 0) {
      printk("plyr_thumb_demux_handler(): exifdemux_func->close() fail.");
      ok = false;
    }
  }
  // Contexts are released in one place for success and failure alike, so the result is tested only
  // after this.
  mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(fc), 0);
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
  stream_context_release(sc);
  if (!ok) {
    printk("plyr_thumb_image_open(): Cannot open image");
    return -1;
  }
  // A file without a screen picture falls back to its primary one for source 3. The size kept here
  // is what the preload gives the DSP as input size and what draw_request fits by.
  const exif_picture_t& pic = f.source == 0 ? im.thumb : f.source == 3 && im.screen_present ? im.screen : im.primary;
  p->files[index].width = uint16_t(pic.width);
  p->files[index].height = uint16_t(pic.height);
  // The end is exclusive and comes from the size the demultiplexer reports, not from the write
  // pointer.
  end = start + pic.size;
  return 0;
}

// Sends up to three scenes; the last group of a page carries `end`.
int send_scenes(const dsp_multi_scene_decode_adv_rec& r) { return iav_multi_scene_decode_adv(&r); }

// Waits until the decoder's picture counter passes n0 (5000 polls of 1 ms).
bool wait_pictures(uint32_t n0, uint32_t n) {
  // n0 has to be read before the first scene group is sent; read later, it could already include
  // the pictures waited for, and the wait would run its full length.
  for (uint32_t i = 0; i < 5000; ++i) {
    if (iav_get_dec_word30() >= n0 + n) return true;
    dly_tsk(1);
  }
  printk("PLYR_THUMB: Cannot wait thumb decode...");
  return false;
}

}  // namespace

// The byte range is dropped; what remains is the record in p->image and the width and height in
// the file list. The index is not checked here, so the list must exist and the index lie within
// it.
int plyr_thumb_image_open(uint32_t index, plyr_thumb_t* p) {
  uint32_t s = 0, e = 0;
  return read_image(index, s, e, p);
}

// Puts the video frame for a time in ms into the decode object and gives its bytes as [start,
// end), which hold only when 0 is returned. The demultiplexer is opened, used for this one frame
// and closed again; the picture size goes into the file list.
int plyr_thumb_video_open(uint32_t index, uint32_t ms, uint32_t& start, uint32_t& end, plyr_thumb_t* p) {
  if (p->files == nullptr || index >= p->file_count || p->obj <= 0) return -1;
  const plyr_thumb_file_t& f = p->files[index];
  const STREAM_DESC* sd = nullptr;
  const FMT_DESC* fmt = nullptr;
  FMT_MOVIE_CTX* mc = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, f.stream, mw_arg_of(&sd)) != 0 || sd == nullptr ||
      QMV_format_cmd(MW_FMT_GET, f.format, mw_arg_of(&fmt)) != 0 || fmt == nullptr ||
      QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(p->names[index])) != 0 || mc == nullptr) {
    // The format may have been obtained even though the stream or the movie context was not, so it
    // is cleared on this way out as well.
    if (fmt != nullptr) QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
    printk("plyr_thumb_video_open(): Cannot open movie");
    return -1;
  }
  // The movie context can come back already parsed; the media information is gathered only when it
  // is not. Whether the file can be used is then told by valid.
  if (!mc->parsed) {
    FMT_MEDIA_INFO_REQ rq{fmt, mc, mw_arg(f.stream), mw_arg(f.stream)};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
  }
  FMT_CONTEXT* fc = nullptr;
  bool ok = false;
  const uint32_t obj = uint32_t(p->obj);
  if (mc->valid && mw_format_func(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0) == 0 && fc != nullptr) {
    mc->src.ops = sd;
    fc->kind = FMT_KIND_MOVIE;
    fc->media = mc;
    fc->inst = nullptr;
    if (fmt->open == nullptr || fmt->open(fc) != 0) {
      printk("plyr_thumb_demux_handler(): fmt->open() fail.");
    } else {
      // Stays null when the context holds no ISO movie. ok is then still false, so the call fails
      // after the ordinary close and release.
      fmt_movie_t* m = fmt_isodemux_movie(mc);
      if (m != nullptr) {
        // The frame goes behind what the object holds, on a 32-byte
        // boundary, and is published there.
        m->video_obj = obj;
        m->feed = iavobj_feed_ops();
        m->no_fifo = 1;
        // The alignment comes before the write pointer is read, so that start below is the aligned
        // place the frame really goes to.
        fmt_feed_align(m->feed, obj, 32);
        const uint32_t base = get_bitbuffer_base(obj), limit = get_bitbuffer_limit(obj);
        const uint32_t wp = get_bitsbuffer_wp(obj);
        start = (wp >= limit || wp < base) ? base : wp + 1;
        // Movie time runs at 90 ticks per ms: 1000 ms is 90000. The product is 64 bits wide, since
        // from about 13 hours on it no longer fits 32, and is handed over as a low and a high
        // half.
        const uint64_t at = uint64_t(ms) * 90;
        // A frame of size 0 counts as a failure even when the demultiplexer returns 0, because
        // there would be nothing for the DSP to decode.
        ok = fmt->process != nullptr &&
             fmt->process(fc, ISODEMUX_CMD_THUMB, mw_arg(uint32_t(at)), mw_arg(at >> 32)) == 0 && !m->invalid &&
             m->thumb_size != 0;
        if (!ok) printk("plyr_thumb_demux_handler(): fmt->process() fail.");
        end = start + m->thumb_size;
        p->files[index].width = uint16_t(m->width);
        p->files[index].height = uint16_t(m->height);
        // The movie record stops naming the decode object before the demultiplexer is closed, so
        // later use of the record does not write into it.
        m->video_obj = 0;
      }
      if (fmt->close && fmt->close(fc) != 0) {
        printk("plyr_thumb_demux_handler(): fmt->close() fail.");
        ok = false;
      }
    }
    mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(fc), 0);
  }
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
  if (!ok) {
    printk("plyr_thumb_video_open(): Cannot open movie");
    return -1;
  }
  return 0;
}

namespace {

// A picture of a preload: where it lies in the decode object and whose it is.
struct PreloadDesc {
  // start and size are in bytes within the decode object; number and type are the thumbnail number
  // and its class, which together give the cell through file_index.
  uint32_t start, size, number, type, source;  // source 0 JPEG, 1 an H.264 key frame
};

// Sends preload descriptors [from, to) to the DSP's multi-scene decoder in
// groups of three, the last group marked as the last, and waits until the
// DSP has decoded them (their bytes may be overwritten after).
void preload_decode(const PreloadDesc* d, uint32_t from, uint32_t to, plyr_thumb_t* p) {
  if (from >= to) return;
  const uint32_t n = to - from;
  plyr_check_jpeg_queue(60);
  // The page is shared with the VDSP task's steps (a preload under motion).
  page_lock(p);
  const uint32_t n0 = iav_get_dec_word30();
  // Seven pictures go out as groups starting at 0, 3 and 6 with 3, 3 and 1 scenes. Each group
  // states the total of 7, and only the last one has end set.
  for (uint32_t g = 0; g < n; g += 3) {
    dsp_multi_scene_decode_adv_rec r{};
    const uint32_t k = n - g < 3 ? n - g : 3;
    r.total_scenes = uint8_t(n);
    r.start_scene_num = uint8_t(g);
    r.scene_num = uint8_t(k);
    r.end = g + k >= n ? 1 : 0;
    for (uint32_t j = 0; j < k; ++j) {
      const PreloadDesc& e = d[from + g + j];
      r.source_base[j] = e.start;
      r.source_size[j] = e.size;
      r.source_type[j] = uint8_t(e.source);
      r.thumbnail_id[j] = uint8_t(e.number);
      r.thumbnail_type[j] = uint8_t(e.type);
      // The picture goes into the DSP's store under its id and type without being shown;
      // draw_request later refers to it by those two values.
      r.decode_only[j] = 1;
      // file_index is not tested for -1 here because the preload only enters pictures whose index
      // it has already checked. The size is the one the read has just stored.
      r.input_width[j] = p->files[file_index(e.number, e.type, p)].width;
      r.input_height[j] = p->files[file_index(e.number, e.type, p)].height;
    }
    send_scenes(r);
  }
  wait_pictures(n0, 1);
  page_unlock(p);
  plyr_check_jpeg_queue(0);
}

}  // namespace

int plyr_thumb_preload_file_ext_vireo(const plyr_thumb_list_t* list, plyr_thumb_t* p) {
  if (list == nullptr || list->numbers == nullptr || p->obj <= 0 || p->files == nullptr) return -1;
  // Starts with an empty object, so the first picture lies at the base and the whole size is there
  // for the list.
  iavobj_flush(uint32_t(p->obj));
  PreloadDesc d[PLYR_THUMB_PRELOAD_MAX];
  uint32_t n = 0, sent = 0;
  // At most PLYR_THUMB_PRELOAD_MAX pictures are taken; entries behind that are left out. Entries
  // that are skipped do not use up the limit.
  for (uint32_t i = 0; i < list->count && n < PLYR_THUMB_PRELOAD_MAX; ++i) {
    const uint32_t number = list->numbers[i], cls = list->classes ? list->classes[i] : 0;
    // Held just for looking the entry up, since plyr_thumb_add_file changes entries under the same
    // mutex. The slow reading of the file runs without it.
    loc_mtx(p->mutex);
    const int32_t at = file_index(number, cls, p);
    const bool skip = at < 0 || p->names[at][0] == 0 || !layout_valid(p);
    unl_mtx(p->mutex);
    if (skip) continue;
    uint32_t start = 0, end = 0;
    const uint32_t kind = p->files[at].kind;
    // Kind 1 is read as a movie, with the frame at 0 ms, and kind 2 as an image. Any other kind
    // fails without touching the object and is left out.
    const auto read = [&] {
      return kind == 1 ? plyr_thumb_video_open(uint32_t(at), 0, start, end, p) == 0
                       : kind == 2 && read_image(uint32_t(at), start, end, p) == 0;
    };
    bool ok = read();
    // A retry makes sense only if pictures read but not yet decoded are filling the object. When
    // none are pending the failure has another cause and the entry is dropped.
    if (!ok && (kind == 1 || kind == 2) && n > sent) {
      // The decode object may be full of the pictures read before (large
      // main images): those are decoded first, and the object emptied
      // for the rest of the list.
      preload_decode(d, sent, n, p);
      // Marks these as done so the final call sends only what was read later. If the sixth picture
      // fails first, pictures 0 to 4 are decoded, sent becomes 5, and the sixth is read again into
      // the emptied object.
      sent = n;
      iavobj_flush(uint32_t(p->obj));
      ok = read();
    }
    if (!ok) continue;
    if (p->open_flag == 2) {
      printk("plyr_thumb_open: detcet OPEN_FAIL");
      continue;
    }
    d[n++] = {start, end - start, number, cls, kind == 1 ? 1u : 0u};
  }
  preload_decode(d, sent, n, p);
  // The marks are set after the last batch has gone through the DSP, so a mark never precedes the
  // decoding. The message below is posted even when no picture could be read.
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t at = file_index(d[i].number, d[i].type, p);
    if (at >= 0) p->decoded[at] = 1;
  }
  set_status(p, PLYR_THUMB_ST_DECODING);
  plyr_post(PLYR_MSG_THUMB_PRELOADED);
  return 0;
}

namespace {

// The lock of the DSP's multi-scene page (made on first use): the VDSP
// task's steps and the preload send their scene groups under it.
void page_lock(plyr_thumb_t* p) {
  // Both holders come through here, so whichever needs the page first makes the mutex. page_unlock
  // tests the same handle, which keeps lock and unlock paired even when none could be made.
  if (p->page_mutex <= 0) {
    const T_CMTX cm = {TA_TFIFO, 0};
    const ER_ID m = acre_mtx(&cm);
    if (m > 0) p->page_mutex = int16_t(m);
  }
  if (p->page_mutex > 0) loc_mtx(p->page_mutex);
}
void page_unlock(plyr_thumb_t* p) {
  if (p->page_mutex > 0) unl_mtx(p->page_mutex);
}

// Draws key frame `key` of a request: each entry's thumbnail, kept by the
// DSP, at that key frame's rectangle in both outputs, its picture fitted
// into the rectangle keeping its shape, in layer order. false without an
// output.
bool draw_request(const plyr_thumb_ring_t& req, uint32_t key, const char* fn, plyr_thumb_t* p) {
  uint32_t w[2], h[2];
  out_size(0, w[0], h[0]);
  out_size(1, w[1], h[1]);
  if (!w[0] && !w[1]) {
    no_vout(fn);
    return false;
  }
  // Brings the number of key frames into 1 to PLYR_THUMB_KEYS, and the key asked for is then
  // limited to the last one. That is how plyr_thumb_motion gets the final layout by passing
  // PLYR_THUMB_KEYS.
  const uint32_t keys =
      req.head.keys ? (req.head.keys < uint32_t{PLYR_THUMB_KEYS} ? uint32_t{req.head.keys} : uint32_t{PLYR_THUMB_KEYS})
                    : 1;
  const uint32_t at_key = key < keys ? key : keys - 1;
  // The entries in layer order (lower layers first, so higher ones are drawn on top).
  uint32_t order[PLYR_THUMB_ENTRIES], n = 0;
  // Goes through the layer values 0 to 255 and takes the entries of each in turn, so entries of
  // one layer keep their order: layers 2, 0, 2 give entries 1, 0, 2. A thumb of 0xff marks an
  // unused entry and is left out.
  for (uint32_t layer = 0; layer < 256 && n < req.head.count; ++layer)
    for (uint32_t e = 0; e < req.head.count; ++e)
      if (req.entries[e].key[at_key].layer == layer && req.entries[e].thumb != 0xff) order[n++] = e;
  page_lock(p);
  const uint32_t n0 = iav_get_dec_word30();
  // The loop body runs once even with no entry to draw, so an empty request still sends a page
  // with no scenes and end set.
  for (uint32_t g = 0; g < n || g == 0; g += 3) {
    dsp_multi_scene_decode_adv_rec r{};
    const uint32_t k = n - g < 3 ? n - g : 3;
    r.total_scenes = uint8_t(n);
    r.start_scene_num = uint8_t(g);
    r.scene_num = uint8_t(k);
    r.end = g + k >= n ? 1 : 0;
    for (uint32_t j = 0; j < k; ++j) {
      const plyr_thumb_slot_t& s = req.entries[order[g + j]];
      const plyr_thumb_key_t& kf = s.key[at_key];
      // The top four bits of thumb tell the class and the low 28 the number: 0x10000003 is number
      // 3 of class B, index 85 with 82 class A cells. An unknown file leaves the picture size at
      // 0, and the rectangle is then used unfitted.
      const int32_t fi = file_index(s.thumb & 0x0fffffffu, s.thumb >> 28 ? 1u : 0u, p);
      uint16_t pw = fi >= 0 ? p->files[fi].width : 0, ph = fi >= 0 ? p->files[fi].height : 0;
      // A cropped file shows its part of the kept picture (the input
      // window, in the picture's pixels), fitted by that part's shape.
      if (fi >= 0 && p->files[fi].crop_w && p->files[fi].crop_h) {
        const plyr_thumb_file_t& cf = p->files[fi];
        r.input_offset_x[j] = int16_t(cf.crop_x);
        r.input_offset_y[j] = int16_t(cf.crop_y);
        r.input_width[j] = cf.crop_w;
        r.input_height[j] = cf.crop_h;
        pw = cf.crop_w;
        ph = cf.crop_h;
      }
      for (uint32_t ch = 0; ch < 2; ++ch) {
        // Rectangles are in ten-thousandths of the output, so one request suits both outputs
        // whatever their size: x = 2500 on a width of 1920 is 480. An output that is off has size
        // 0 and gets an empty rectangle.
        const int32_t x = int32_t(int64_t(kf.x) * w[ch] / 10000), y = int32_t(int64_t(kf.y) * h[ch] / 10000);
        // The rectangle in output pixels; the picture fitted into it
        // keeping its shape, centred.
        const uint32_t rw = uint32_t(int64_t(kf.w) * w[ch] / 10000), rh = uint32_t(int64_t(kf.h) * h[ch] / 10000);
        uint32_t ow = rw, oh = rh, ox = 0, oy = 0;
        if (pw && ph && rw && rh) {
          // Compares the two shapes by cross products, without dividing. A 160 x 120 picture in
          // 960 x 540 gives 115200 > 86400, so the height limits: width 720, moved right by 120.
          if (uint64_t(ph) * rw > uint64_t(pw) * rh) {
            ow = (rh * pw / ph + 1) & ~1u;
            ox = (rw - (ow < rw ? ow : rw)) / 2;
          } else {
            // Here the width limits. A 1920 x 1080 picture in 400 x 400 gives a height of 225,
            // rounded up to 226, moved down by 87. Rounding up to even can pass the rectangle by
            // one pixel, which is why the offset takes the smaller of the two sizes.
            oh = (rw * ph / pw + 1) & ~1u;
            oy = (rh - (oh < rh ? oh : rh)) / 2;
          }
        }
        if (ch == 0) {
          r.main_output_offset_x[j] = int16_t(x + int32_t(ox));
          r.main_output_offset_y[j] = int16_t(y + int32_t(oy));
          r.main_output_width[j] = uint16_t(ow);
          r.main_output_height[j] = uint16_t(oh);
        } else {
          r.sec_output_offset_x[j] = int16_t(x + int32_t(ox));
          r.sec_output_offset_y[j] = int16_t(y + int32_t(oy));
          r.sec_output_width[j] = uint16_t(ow);
          r.sec_output_height[j] = uint16_t(oh);
        }
      }
      r.thumbnail_id[j] = uint8_t(s.thumb);
      r.thumbnail_type[j] = s.thumb >> 28 ? 1 : 0;
      r.luman_gain[j] = 128;
    }
    send_scenes(r);
    if (n == 0) break;
  }
  wait_pictures(n0, 1);
  page_unlock(p);
  return true;
}

// One step of motion mode (the VDSP task): the next queued request taken
// and drawn at its first key frame, or the animated one moved on a key
// frame every PLYR_THUMB_FRAMES_PER_KEY frames; at its end the pass and
// page messages. 0xff when a request ended, 0xfe when there was nothing to
// do, else 0.
int motion_step(plyr_thumb_t* p) {
  // Nothing is taken from the ring while an output change is pending, so requests stay queued
  // until the count is back at 0.
  if (p->change_count != 0 || p->anim == nullptr) return 0xfe;
  if (!p->anim_on) {
    loc_mtx(p->mutex);
    if (p->held == 0) {
      unl_mtx(p->mutex);
      return 0xfe;
    }
    const plyr_thumb_ring_t& q = p->ring[p->rd];
    // The request is copied out under the mutex, so its slot can be filled again while the
    // animation still runs from the copy. The entries pointer must then be set to the copy, or it
    // would go on pointing into the ring.
    p->anim->head = q.head;
    std::memcpy(p->anim->entries, q.entries, sizeof q.entries);
    p->anim->head.entries = p->anim->entries;
    p->rd = uint8_t((p->rd + 1) % PLYR_THUMB_RING);
    --p->held;
    unl_mtx(p->mutex);
    p->anim_on = 1;
    p->anim_key = 0;
    p->anim_frames = 0;
    // Without an output the request is given up: it has left the ring already and no PASS or PAGE
    // message follows.
    if (!draw_request(*p->anim, 0, "plyr_thumb_motion", p)) p->anim_on = 0;
    return 0;
  }
  // Counts calls since the last key frame. With three key frames, the first is drawn when the
  // request is taken, the second and third after one and two periods, and the request ends after
  // the third period.
  if (++p->anim_frames < PLYR_THUMB_FRAMES_PER_KEY) return 0;
  p->anim_frames = 0;
  const uint32_t keys =
      p->anim->head.keys
          ? (p->anim->head.keys < uint32_t{PLYR_THUMB_KEYS} ? uint32_t{p->anim->head.keys} : uint32_t{PLYR_THUMB_KEYS})
          : 1;
  if (uint32_t(p->anim_key) + 1 < keys) {
    ++p->anim_key;
    draw_request(*p->anim, p->anim_key, "plyr_thumb_motion", p);
    return 0;
  }
  // The last picture stays on the screen; the next call takes the next request from the ring. The
  // 0xff lets the task carry out a pending stop at this point.
  p->anim_on = 0;
  ++p->anim_passes;
  plyr_post(PLYR_MSG_THUMB_PASS);
  plyr_post(PLYR_MSG_THUMB_PAGE);
  return 0xff;
}

// Motion mode on: the VDSP task created once and let run.
void motion_resume(plyr_thumb_t* p) {
  if (plyr_thumb_task_create(p) != 0) return;
  // The task is woken only when motion goes from off to on. The flag is set first because the
  // woken task tests it again and would otherwise go back to sleep.
  if (!p->vdsp_on) {
    p->vdsp_on = 1;
    wup_tsk(p->vdsp_task);
  }
}

// Motion mode off (stop, output change, leaving multi): the task waits.
void motion_suspend(plyr_thumb_t* p) {
  // Only clears the flags and does not wait: the task sees them on its next pass. The animation
  // under way is given up, while the requests in the ring stay.
  p->vdsp_on = 0;
  p->anim_on = 0;
}

// The task reads its pipe from here once, as it starts. With one pipe pointer and one static stack
// there can be only one such task.
plyr_thumb_t* g_task_pipe;
alignas(8) uint8_t g_task_stack[PLYR_THUMB_TASK_STACK];

}  // namespace

int plyr_thumb_task_create(plyr_thumb_t* p) {
  // May be called freely: an existing task is kept. If an earlier attempt got the animation buffer
  // but no task, the buffer is used again.
  if (p->vdsp_task > 0) return 0;
  if (p->anim == nullptr) {
    void* b = nullptr;
    if (get_mpl(1, sizeof(plyr_thumb_ring_t), &b) != E_OK || b == nullptr) {
      printk("plyr_thumb_task_create: can't get task id");
      return -1;
    }
    p->anim = static_cast<plyr_thumb_ring_t*>(b);
    std::memset(p->anim, 0, sizeof *p->anim);
  }
  // Set before the task is created, because TA_ACT starts it at once and it takes the pointer on
  // entry.
  g_task_pipe = p;
  const T_CTSK ct = {
      TA_HLNG | TA_ACT,    0,           reinterpret_cast<FP>(&plyr_thumb_vdsp_task), PRI(PLYR_THUMB_TASK_PRI),
      sizeof g_task_stack, g_task_stack};
  const ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("plyr_thumb_task_create: can't get task id");
    return -1;
  }
  p->vdsp_task = int16_t(t);
  task_set_name(t, "Thumb plyr tsk");
  return 0;
}

void plyr_thumb_vdsp_task(VP_INT) {
  plyr_thumb_t* p = g_task_pipe;
  for (;;) {
    // After waking, the loop goes round and tests the flag again. A wake-up sent between this test
    // and the sleep is not lost, since the kernel counts wake-up requests.
    if (p == nullptr || !p->vdsp_on) {
      slp_tsk();
      continue;
    }
    if (iav_get_dsp_mode() != DECODE_MODE) {
      dly_tsk(100);
      continue;
    }
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    if (iav_wait_vdsp_n(1, 3000) != 0) {
      get_tim(&t1);
      // Tells a real loss of the signal for 3 seconds from a wait that failed early. The second
      // case pauses 10 ms so the loop does not take all the processor time.
      if (t1.ltime - t0.ltime >= 3000)
        printk("plyr_thumb_vdsp_task(): lost VDSP for more than 3000ms!");
      else
        dly_tsk(10);
      continue;
    }
    dly_tsk(7);
    // Motion may have been switched off during the wait or the delay, so the flag is tested once
    // more before anything is drawn.
    if (!p->vdsp_on) continue;
    const int r = motion_step(p);
    // A stop is carried out only between requests, when one has just ended or none is running, so
    // a running animation reaches its last key frame first. The ring is emptied before the decoder
    // is stopped.
    if (p->stop_req && (r == 0xff || r == 0xfe)) {
      iav_wait_vdsp_n(1, 2000);
      reset_ring(p);
      plyr_stop_dec_wait_idle();
      p->stop_req = 0;
    }
  }
}

// Draws the request at the ring's read index (the last one again when the
// ring is empty) at its last key frame (motion mode off).
int plyr_thumb_motion(plyr_thumb_t* p) {
  // With an output change pending the start message is sent again instead of waiting here. This
  // gives the flow handler the chance to process the change messages that bring the count to 0.
  if (p->change_count != 0) {
    dly_tsk(10);
    plyr_stmgr_send(PLYR_THUMB_START, p->instance, 0);
    return -1;
  }
  loc_mtx(p->mutex);
  const bool empty = p->held == 0;
  // The slot before the write index is the one filled last; for wr = 0 that is slot 19. In this
  // case the ring's index and count stay unchanged.
  const uint8_t at = empty ? uint8_t((p->wr + PLYR_THUMB_RING - 1) % PLYR_THUMB_RING) : p->rd;
  if (!empty) {
    p->rd = uint8_t((p->rd + 1) % PLYR_THUMB_RING);
    --p->held;
  }
  const plyr_thumb_ring_t& req = p->ring[at];
  unl_mtx(p->mutex);
  // The key passed is past the end on purpose, as draw_request limits it to the request's last
  // one. Without an output the result is still 0, but no message is posted.
  if (!draw_request(req, PLYR_THUMB_KEYS, "plyr_thumb_motion", p)) return 0;
  plyr_post(PLYR_MSG_THUMB_PASS);
  plyr_post(PLYR_MSG_THUMB_PAGE);
  return 0;
}

// A page: the multi-scene and JPEG set-up on the flushed object, then the
// queued request drawn (the cells of a page are the entries of its
// request; their pictures come from the preload).
int plyr_thumb_open(plyr_thumb_t* p) {
  if (setup_pages(p) != 0) return -1;
  iavobj_flush(uint32_t(p->obj));
  if (!vout_on(0) && !vout_on(1)) {
    no_vout("plyr_thumb_open");
    return -1;
  }
  set_status(p, PLYR_THUMB_ST_DECODING);
  // In motion mode the call returns at once and the task draws the page later, posting the PASS
  // and PAGE messages itself; otherwise both are posted before this returns.
  if (p->motion) {
    motion_resume(p);
    return 0;
  }
  return plyr_thumb_motion(p);
}

int plyr_thumb_vout_changed(plyr_thumb_t* p) {
  printk("PBMGR multi-scene vout changed");
  if (!vout_on(0) && !vout_on(1)) {
    no_vout("plyr_thumb_vout_changed");
    return 0;
  }
  // The output sizes are part of the JPEG set-up, so it is sent again for the new outputs before
  // anything is drawn on them.
  setup_pages(p);
  return plyr_thumb_motion(p);
}

uint32_t plyr_thumb_status(plyr_thumb_t* p) {
  mw_flag_wait_clear(PLYR_FLG_THUMB);
  const uint32_t s = p->status;
  mw_flag_set(PLYR_FLG_THUMB);
  return s;
}

int plyr_thumb_add_file(const plyr_thumb_add_t* q, plyr_thumb_t* p) {
  if (q == nullptr) return -1;
  if (!layout_valid(p)) {
    printk("plyr_thumb_add_file: the layout of %d files is not valid", int(p->total));
    return -1;
  }
  // The first file added creates the list, and that fixes the layout's total, so PLYR_THUMB_LAYOUT
  // has to be sent before any file is added.
  if (init_file_pool(p) != 0) return -1;
  loc_mtx(p->mutex);
  const uint32_t cls = q->number >> 28 ? 1u : 0u, number = q->number & 0x0fffffffu;
  int r = -1;
  const int32_t at = file_index(number, cls, p);
  // The number is tested against its own class as well. Otherwise, with 82 cells in class A and
  // some in class B, class A number 82 would land on class B's first cell.
  if (at < 0 || number >= p->count[cls]) {
    printk("plyr_thumb_add_file: number %d out of range", int(number));
  } else if (p->names[at][0] && wstr_ncmp(p->names[at], q->name, 64) == 0 && p->files[at].number == q->number) {
    // The same file under the same number is left alone, with its decoded mark, and the result is
    // -1 as for a refused file.
    printk("plyr_thumb_add_file: file in list");
  } else {
    plyr_thumb_file_t& f = p->files[at];
    // Everything from the former file is wiped, including the picture size, which stays 0 until
    // the new file is read.
    f = plyr_thumb_file_t{};
    f.kind = q->media;
    f.number = q->number;
    f.mode = q->mode;
    f.source = q->source;
    f.user = q->user;
    f.format = q->format;
    f.aspect = q->aspect;
    f.stream = q->stream_id;
    f.crop_x = q->crop_x;
    f.crop_y = q->crop_y;
    f.crop_w = q->crop_w;
    f.crop_h = q->crop_h;
    wstr_ncpy(p->names[at], q->name, 63);
    // The DSP may still hold the former file's picture for this cell, so the mark goes back to 0
    // until the new one has been preloaded.
    p->decoded[at] = 0;
    p->valid[at] = 1;
    r = int(number);
  }
  unl_mtx(p->mutex);
  return r;
}

int plyr_thumb_state_transit2(uint32_t code, uint32_t param, plyr_thumb_t* p) {
  if (p == nullptr) return -1;
  // Has to branch off before the wait below, because transit takes the same lock bit itself and
  // would wait for it forever.
  if (code & PLYR_CODE_TRANSIT) return transit(code, param, p);
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  const uint32_t c = code & ~0xff0000u;
  switch (c) {
    case MW_PLYR_VOUT_PRE_CHANGE_CHANGED:
      // The step that lowers the count goes out as a separate message after 200 ms, so whatever
      // was queued before it is handled first.
      dly_tsk(200);
      p->change_pending = 0;
      plyr_stmgr_send(PLYR_VOUT_CHANGED_STEP, p->instance, 0);
      break;
    case PLYR_VOUT_CHANGED_STEP:
    case PLYR_VOUT_CHANGE_DONE:
      // Each output change raises the count and each step lowers it, so after two overlapping
      // changes the page is drawn once, after the second. Nothing is redrawn unless a page was
      // being shown.
      if (p->change_count > 0 && --p->change_count == 0 && plyr_thumb_status(p) == PLYR_THUMB_ST_DECODING)
        plyr_thumb_vout_changed(p);
      break;
    case PLYR_THUMB_OPEN:
      if (auto* b = plyr_block_of(param)) plyr_mpl_free(b);
      if (make_obj(p) == 0) plyr_thumb_open(p);
      break;
    case PLYR_THUMB_STOP:
      // Stops the motion task even when there is no object. The rest takes the object away from an
      // idle decoder, after which the next start makes a new one and, with the status at STOPPED,
      // sets up the pages again.
      motion_suspend(p);
      if (p->obj > 0) {
        plyr_freeze_picture(1, 1);
        plyr_check_jpeg_queue(0);
        plyr_stop_dec_wait_idle();
        delete_obj(p);
        dly_tsk(10);
        set_status(p, PLYR_THUMB_ST_STOPPED);
      }
      break;
    case PLYR_THUMB_TIME:
      if (plyr_thumb_status(p) == PLYR_THUMB_ST_DECODING) p->time = param;
      break;
    case PLYR_THUMB_START:
      // The set-up is sent only for the first page after a stop; while pages are being shown a new
      // request is drawn with the set-up in place.
      if (make_obj(p) == 0 && (plyr_thumb_status(p) == PLYR_THUMB_ST_DECODING || setup_pages(p) == 0)) {
        set_status(p, PLYR_THUMB_ST_DECODING);
        if (p->motion)
          motion_resume(p);
        else
          plyr_thumb_motion(p);
      }
      break;
    case PLYR_THUMB_PRELOAD: {
      // The block holds three words: the number of entries and the bus addresses of the number
      // list and the class list.
      auto* l = static_cast<uint32_t*>(plyr_block_of(param));
      if (l && make_obj(p) == 0 && (plyr_thumb_status(p) == PLYR_THUMB_ST_DECODING || setup_pages(p) == 0)) {
        const plyr_thumb_list_t list = {l[0], static_cast<const uint8_t*>(plyr_block_of(l[1])),
                                        static_cast<const uint8_t*>(plyr_block_of(l[2]))};
        plyr_thumb_preload_file_ext_vireo(&list, p);
      }
      // All three blocks are given back here whether or not the preload ran. The list block goes
      // last because it holds the addresses of the other two.
      if (l) {
        plyr_mpl_free(plyr_block_of(l[1]));
        plyr_mpl_free(plyr_block_of(l[2]));
        plyr_mpl_free(l);
      }
      break;
    }
    default: break;
  }
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

int plyr_thumb_state_func(uint32_t code, mw_arg param, plyr_thumb_t* p) {
  const auto* w = mw_ptr<const uint32_t>(param);
  switch (code) {
    case PLYR_THUMB_WAIT_VOUT:
      // Polls about once per ms for the pending output changes to finish. The result is 0 after
      // the time has run out too, so a caller cannot tell the two apart by it.
      for (uint32_t i = 0; i < 3000; ++i) {
        if (p->change_count == 0) return 0;
        dly_tsk(1);
      }
      printk("plyr_thumb_pbmgr_wait_vout_reset(): Cannot wait vout reset.");
      return 0;
    case PLYR_THUMB_STATE: return p->state;
    case PLYR_THUMB_STATUS: return int(plyr_thumb_status(p));
    case PLYR_THUMB_WINDOWS:
      if (w == nullptr) return -1;
      // A first word of 0 brings a full set of window words behind it. Any other value restores
      // the same defaults that mw_plyr_thumb_init sets.
      if (w[0] == 0) {
        std::memcpy(p->win, w + 1, sizeof p->win);
      } else {
        std::memset(p->win, 0, sizeof p->win);
        p->win[0] = p->win[4] = p->win[8] = 0x400;
        p->win[10] = p->win[11] = 0x80;
      }
      return 0;
    // An argument of -1 clears the flag and anything else sets it. Both widths are tested, since
    // mw_arg may be wider than 32 bits and -1 may arrive in either form.
    case PLYR_THUMB_OPEN_FLAG: p->open_flag = param == mw_arg(-1) || uint32_t(param) == 0xffffffffu ? 0u : 1u; return 0;
    case PLYR_THUMB_STOP_IMAGE:
    case PLYR_THUMB_OPEN_IMAGE: {
      // Copied as a whole mw_arg because an address can be wider than one of the record's words.
      mw_arg first = 0;  // the record starts with the name's address
      if (w) std::memcpy(&first, w, sizeof first);
      const auto* name = w ? mw_ptr<const char16_t>(first) : nullptr;
      char16_t* dst = code == PLYR_THUMB_OPEN_IMAGE ? p->open_name : p->stop_name;
      if (name) wstr_ncpy(dst, name, 63);
      return 0;
    }
    case PLYR_THUMB_BUDGET: {
      if (w == nullptr) return -1;
      // The same terms that make_obj takes off, summed in 64 bits so large values cannot wrap.
      // With the first reserve on, the second off and 524288 extra bytes the need is 1311744, and
      // a budget equal to it is still refused.
      const uint64_t need = uint64_t(w[3]) + 1024 + (w[1] ? kReserve1 : 0) + (w[2] ? kReserve2 : 0);
      if (uint64_t(w[0]) <= need) {
        printk("PLYR_THUMB_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(w[0]), int(need));
        return -1;
      }
      p->budget_max = w[0];
      p->reserve1 = uint8_t(w[1] != 0);
      p->reserve2 = uint8_t(w[2] != 0);
      p->reserve_bytes = w[3];
      return 0;
    }
    case PLYR_THUMB_VOUT_CHANGE_A:
    case PLYR_THUMB_VOUT_CHANGE_B:
      // Runs at once in the caller's context, not through the flow messages. The raised count
      // holds back all drawing until the matching steps have arrived.
      motion_suspend(p);
      reset_ring(p);
      ++p->change_count;
      if (plyr_thumb_status(p) == PLYR_THUMB_ST_DECODING || code == PLYR_THUMB_VOUT_CHANGE_B) plyr_stop_dec_wait_idle();
      return 0;
    case PLYR_THUMB_REQUEST:
    case PLYR_THUMB_REQUEST2:
      return queue_request(mw_ptr<const plyr_thumb_req_t>(param), code == PLYR_THUMB_REQUEST, p);
    case PLYR_THUMB_CLEAR_DECODED: {
      if (p->decoded == nullptr) return 0;
      const uint32_t v = uint32_t(param);
      if (v == 0xffffffffu) {
        std::memset(p->decoded, 0, p->file_count);
      } else {
        // Numbers at or above 0x10000000 belong to class B, the same division draw_request and
        // plyr_thumb_add_file make. An index outside the list is ignored.
        const int32_t at = file_index(v & 0x0fffffffu, v >= 0x10000000u ? 1u : 0u, p);
        if (at >= 0) p->decoded[at] = 0;
      }
      return 0;
    }
    case PLYR_THUMB_ADD_FILE: return plyr_thumb_add_file(mw_ptr<const plyr_thumb_add_t>(param), p);
    case PLYR_THUMB_LAYOUT_WORD: {
      // One word holds a whole class: class from bit 30 up, count in bits 22 to 29, width in bits
      // 11 to 21, height in bits 0 to 10. 0x14850078 sets class A to 82 cells of 160 x 120.
      const uint32_t v = uint32_t(param), cls = v >> 30 ? 1u : 0u;
      p->count[cls] = uint16_t(v >> 22 & 0xff);
      p->cell_w[cls] = uint16_t(v >> 11 & 0x7ff);
      p->cell_h[cls] = uint16_t(v & 0x7ff);
      layout_total(p);
      return 0;
    }
    case PLYR_THUMB_SET_WORD: {
      // The first word is a plain index into the file list here, not a number with class bits as
      // in the other commands.
      if (w == nullptr || p->files == nullptr || w[0] >= p->file_count) return -1;
      p->files[w[0]].words[0] = w[1];
      return 0;
    }
    case PLYR_THUMB_RESET_WINDOWS: return 0;
    case PLYR_THUMB_LAYOUT: {
      if (w == nullptr || w[0] > 1) return -1;
      // The file list is made once for the layout's total.
      if (p->files != nullptr) return -1;
      // The words are class, count, cell width and cell height. The total is worked out again
      // after each class, so the two classes can be set in either order.
      p->count[w[0]] = uint16_t(w[1]);
      p->cell_w[w[0]] = uint16_t(w[2]);
      p->cell_h[w[0]] = uint16_t(w[3]);
      layout_total(p);
      return 0;
    }
    default: return 0;
  }
}

// ---- demux handler ------------------------------------------------------------------------

int dmgr_init(plyr_thumb_t* p) {
  p->dmx_ready = 0;
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cmtx);
  if (m <= 0) {
    printk("dmgr_init: can't create mutex");
    return -1;
  }
  p->dmx_mutex = int16_t(m);
  p->seg_max = 64;
  void* b = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, uint32_t(24 * p->seg_max)) != 0 || b == nullptr) {
    printk("DeMux manager init fail, cannot get mpl");
    return -1;
  }
  std::memset(b, 0, size_t(24 * p->seg_max));
  auto* at = static_cast<uint8_t*>(b);
  // One block is cut into four arrays of seg_max elements, the 64-bit ones first and the 32-bit
  // modes last, so each array starts suitably aligned.
  p->seg_vstart = mem_as<uint64_t>(at);
  p->seg_astart = mem_as<uint64_t>(at + 8 * p->seg_max);
  p->seg_movies = mem_as<fmt_movie_t*>(at + 16 * p->seg_max);
  p->seg_modes = mem_as<int32_t>(at + 16 * p->seg_max + sizeof(void*) * size_t(p->seg_max));
  p->seg_count = p->seg_cur = p->seg_entries = 0;
  p->seg_movie = nullptr;
  printk("DeMux manager ready");
  // Everything is in place before the flag bit is set for the first time; plyr_thumb_demux_handler
  // waits on that bit and cannot get past it earlier.
  p->dmx_ready = 1;
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}

int plyr_thumb_demux_handler(uint32_t code, uint32_t arg, plyr_thumb_t* p) {
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  bool done = false;
  switch (code) {
    case PLYR_DMX_SYNC:
      // Acknowledges the newest request serial. The files themselves are read in the flow handler
      // through the preload, so the requests below only give back their parameter block.
      p->req_ack = p->req_serial;
      done = true;
      break;
    case PLYR_THUMB_DMX_POS:
    case PLYR_THUMB_DMX_IMAGE:
    case PLYR_THUMB_DMX_MOVIE:
      if (auto* b = plyr_block_of(arg)) plyr_mpl_free(b);
      done = true;
      break;
    default: break;
  }
  // The lock is given back before completion is signalled. An unknown code signals nothing, so it
  // does not wake anyone waiting for a request to finish.
  mw_flag_set(PLYR_FLG_DMGR);
  if (done) mw_flag_set(PLYR_FLG_DMGR_DONE);
  return 0;
}

// ---- the pipe kind ------------------------------------------------------------------------

namespace {

bool thumb_codes(uint32_t c) {
  // The codes this kind passes on to plyr_thumb_state_func. A new command must be added here too,
  // or thumb_func logs it as unknown and returns 0 without running it.
  return c == 0xc0001200 || c == 0xc0001208 || c == 0xc0001209 || (c >= 0xc0001215 && c <= 0xc0001218) ||
         (c >= 0xc000121c && c <= 0xc000121e) || c == 0xc0001227 || (c >= 0xc000122c && c <= 0xc0001230) ||
         c == 0xc0001232 || c == 0xc0001234 || c == 0xc0001235 || c == 0xc0001238 || c == 0xc0001239 || c == 0xc0001436;
}
int op_zero(int) { return 0; }
int op_none() { return -1; }

int thumb_set(uint32_t code, mw_arg value, int h) {
  plyr_thumb_t* p = plyr_thumb_rec(h);
  if (p == nullptr) {
    printk("mw_plyr_thumb_get(): G_plyr_thumbs[0]->state is NULL");
    return -1;
  }
  loc_mtx(p->mutex);
  int r = 0;
  switch (code) {
    case PLYR_PARAM_THM_MODE: p->mode_word = uint32_t(value); break;
    case PLYR_PARAM_THM_11: p->param11 = uint32_t(value); break;
    case PLYR_PARAM_SET_THM_MOTION_MODE:
      printk("PLYR_PARAM_SET_THM_MOTION_MODE %d set to %d", int(p->motion), int(value));
      // Looked at when a page is opened or started and when the pipe enters MULTI, so a change
      // takes effect with the next of these and leaves a running task alone.
      p->motion = uint8_t(value);
      break;
    case PLYR_PARAM_THM_BYTE: p->param_byte = uint8_t(value); break;
    default: r = -1; break;
  }
  unl_mtx(p->mutex);
  return r;
}

int thumb_get(uint32_t code, mw_arg out, int h) {
  plyr_thumb_t* p = plyr_thumb_rec(h);
  if (p == nullptr) {
    printk("mw_plyr_thumb_get(): G_plyr_thumbs[tmp_plyr_id]->state is NULL");
    return -1;
  }
  if (code != PLYR_PARAM_THM_MODE) return -1;
  // A null destination is accepted and still gives 0, so the call can be used to test whether the
  // parameter is known.
  if (auto* o = mw_ptr<uint32_t>(out)) *o = p->mode_word;
  return 0;
}

int thumb_func(uint32_t code, mw_arg param, int h) {
  plyr_thumb_t* p = plyr_thumb_rec(h);
  if (p == nullptr) return 0;
  if (!thumb_codes(code)) {
    printk("mw_plyr_thumb_func(): Unknow cmd 0x%x", unsigned(code));
    return 0;
  }
  return plyr_thumb_state_func(code, param, p);
}

int thumb_flow(uint32_t code, uint32_t param, int h) { return mw_plyr_thumb_transit(code, param, uint32_t(h)); }
int thumb_demux(uint32_t code, uint32_t param, int h) { return mw_plyr_thumb_demux(code, param, uint32_t(h)); }

}  // namespace

const PLYR_PIPE_OPS plyr_thumb_pipe_ops = {
    reinterpret_cast<int (*)(uint32_t)>(mw_plyr_thumb_init),
    op_zero,
    op_zero,
    thumb_set,
    thumb_get,
    thumb_func,
    op_none,
    thumb_flow,
    thumb_demux,
};

plyr_thumb_t* plyr_thumb_rec(int h) { return h == 0 && g_used ? g_rec : nullptr; }

int mw_plyr_thumb_init(uint32_t instance) {
  if (plyr_pipe_take_slot(&g_used, 1, "mw_plyr_thumb_init") < 0) return -1;
  int16_t mutex = 0;
  auto* p = static_cast<plyr_thumb_t*>(plyr_pipe_new_rec(sizeof(plyr_thumb_t), "mw_plyr_thumb_init", &mutex));
  if (p == nullptr) return -1;
  p->self = p;
  p->instance = instance;
  p->mutex = mutex;
  void* ring = nullptr;
  // The ring is a separate block of PLYR_THUMB_RING full slots, each with room for its own
  // entries, because queue_request copies them in.
  if (get_mpl(1, PLYR_THUMB_RING * sizeof(plyr_thumb_ring_t), &ring) != E_OK || ring == nullptr) {
    printk("mw_plyr_thumb_init(): can not alloc memory");
    return -1;
  }
  p->ring = static_cast<plyr_thumb_ring_t*>(ring);
  // Defaults.
  p->obj = -1;
  p->obj_descs = 1024;
  // The largest value, so until a budget is set the object's size is governed by the free memory
  // alone.
  p->budget_max = 0xffffffffu;
  p->reserve1 = 1;
  p->reserve2 = 0;
  p->reserve_bytes = 512u << 10;
  p->count[0] = 82;
  p->cell_w[0] = 160;
  p->cell_h[0] = 120;
  p->count[1] = 0;
  p->cell_w[1] = 320;
  p->cell_h[1] = 240;
  // Stays at 100 until a layout command works it out from the counts, so a file list made before
  // any layout has 100 entries.
  p->total = 100;
  p->valid_mask = 0xff;
  p->win_default = 1;
  p->win[0] = p->win[4] = p->win[8] = 0x400;
  p->win[10] = p->win[11] = 0x80;
  p->mode_word = 1;
  p->param11 = 0x11;
  p->motion = 1;
  printk("Player thumb pipeline controller ready");
  printk("Playback thumb manager ready");
  // Gives both lock bits for the first time. Before this, set_status and the flow handler would
  // wait without end.
  mw_flag_set(PLYR_FLG_LOCK | PLYR_FLG_THUMB);
  // The record becomes visible through plyr_thumb_rec only now, with its defaults and ring in
  // place.
  g_rec = p;
  dmgr_init(p);
  p->initialised = 1;
  return 0;
}

void plyr_thumb_reset() {
  // Only the slot mark and the pointer are cleared; no memory, mutex or task is given back here.
  g_used = 0;
  g_rec = nullptr;
}
