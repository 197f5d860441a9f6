// Video output and OSD control (see iav_vout.h).
#include "src/iav/iav_vout.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/base/mem_map.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout.h"
#include "src/base/mem_as.h"

namespace {

// Upper limit on the commands one iav_vout_cmd_update() call hands to the DSP; what does not fit
// stays marked and goes out on a later call.
constexpr uint32_t kMaxPerUpdate = 12;
constexpr uint32_t kWaitTries = 5000;

struct osd_buf_info {
  uint8_t* rec;  // 8 bytes the DSP reads: address u32, pitch u16, repeat u8
};

// State kept per output channel. The setters edit these records in place and raise a bit in
// request; iav_vout_cmd_update() later sends the whole record for each raised bit, so several
// edits between two updates merge into one command.
struct chan {
  dsp_vout_mixer_setup_rec mixer;
  dsp_vout_video_setup_rec video;
  dsp_vout_osd_setup_rec osd;
  dsp_vout_osd_buf_setup_rec osd_buf;
  dsp_vout_display_csc_setup_rec csc;
  dsp_vout_digital_output_mode_rec dout;
  dsp_vout_display_setup_rec disp_cmd;
  dsp_vout_dve_setup_rec dve_cmd;
  uint8_t* info;  // the OSD buffer info record (DRAM, read by the DSP)
  // The shadows hold the register words in CPU form for reading back. send_images() writes them
  // little-endian to disp_buf and dve_buf, the copies whose addresses the DSP gets.
  uint32_t disp_shadow[VOUT_DISP_IMAGE_SIZE / 4];
  uint32_t dve_shadow[VOUT_DVE_IMAGE_SIZE / 4];
  uint8_t* disp_buf;
  uint8_t* dve_buf;
  // Set when a shadow word changes, cleared when the setup command carrying that image was issued.
  uint32_t disp_pending, dve_pending;
  // Mask of VOUT_REQ_* bits, one per command still to be sent. wait_update() takes 0 as
  // "everything went out".
  uint8_t request;
  // While nonzero, iav_vout_cmd_update() skips the channel and its request bits stay raised.
  uint8_t reset;
  // Kept outside the video record, because the mode setter tests it; send() merges it into the
  // command.
  uint8_t dflt_enable;
};

struct VOUT_CTL {
  chan ch[VOUT_CHANNELS];
  // One bit per booted channel. request() tests the whole byte, while the image step of the update
  // tests the channel's own bit.
  uint8_t initialised;
  // 256 palette words in DRAM, a single table shared by the channels.
  uint32_t* clut;
};

VOUT_CTL g_v;
bool g_allocated;

// Scoped CPU lock that nests and works in both contexts. If the CPU is already locked it takes
// nothing, and the destructor then releases nothing, so an inner scope cannot end the caller's
// lock early.
struct lock {
  bool taken = false;
  lock() {
    if (sns_loc()) return;
    if (sns_ctx())
      iloc_cpu();
    else
      loc_cpu();
    taken = true;
  }
  ~lock() {
    if (!taken) return;
    if (sns_ctx())
      iunl_cpu();
    else
      unl_cpu();
  }
};

bool valid(uint32_t ch) { return ch < VOUT_CHANNELS; }

// Before the first channel has booted the bit is dropped, but the caller's change stays in the
// record. The boot sends mixer and video from there; OSD, palette and CSC need a new request
// afterwards.
void request(uint32_t ch, uint8_t bits) {
  if (!g_v.initialised) return;
  // The OR is a read-modify-write on a mask the update also clears bits in; without the lock one
  // side could undo the other's change.
  lock lk;
  g_v.ch[ch].request |= bits;
}

// Returns zeroed memory aligned to 32 bytes, or null after printing err. The raw pointer is not
// kept, so a buffer cannot be handed back through this file. Users of the buffers test for null.
uint8_t* alloc(uint32_t size, const char* err) {
  void* p = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&p, &raw, size, 32, ALIGN_BUF_POOL_SECOND) != 0) {
    printk("%s", err);
    return nullptr;
  }
  memset(p, 0, size);
  return static_cast<uint8_t*>(p);
}

// Each command record carries its own channel number. This must run again after a record was
// zeroed, or channel 1's commands would be addressed to channel 0.
void set_channel_ids(uint32_t ch) {
  chan& c = g_v.ch[ch];
  c.mixer.vout_id = c.video.vout_id = c.osd.vout_id = c.osd_buf.vout_id = uint16_t(ch);
  c.csc.vout_id = c.dout.vout_id = c.disp_cmd.vout_id = c.dve_cmd.vout_id = uint16_t(ch);
}

// Issues the command for one request bit from the stored record. A negative result makes the
// update stop with the bit still raised; an unknown bit counts as sent.
int send(uint32_t ch, uint8_t bit) {
  chan& c = g_v.ch[ch];
  switch (bit) {
    case VOUT_REQ_MIXER: return dsp_vout_mixer_setup(&c.mixer);
    case VOUT_REQ_VIDEO: {
      // The enable flag goes into a copy, so the stored record keeps the fields as the setters
      // left them.
      dsp_vout_video_setup_rec v = c.video;
      v.rsv_31 = c.dflt_enable;
      return dsp_vout_video_setup(&v);
    }
    case VOUT_REQ_OSD: return dsp_vout_osd_setup(&c.osd);
    case VOUT_REQ_OSD_BUF: return dsp_vout_osd_buf_setup(&c.osd_buf);
    case VOUT_REQ_CLUT: {
      dsp_vout_osd_clut_setup_rec r{};
      r.vout_id = uint16_t(ch);
      r.clut_dram_addr = g_v.clut ? dram_bus(g_v.clut) : 0;
      return dsp_vout_osd_clut_setup(&r);
    }
    case VOUT_REQ_CSC: return dsp_vout_display_csc_setup(&c.csc);
    case VOUT_REQ_DOUT: return dsp_vout_digital_output_mode(&c.dout);
    default: return 0;
  }
}

// Waits until the channel's requests went out (1 ms steps, about 5 s).
int wait_update(uint32_t ch) {
  for (uint32_t i = 0; i < kWaitTries; ++i) {
    // The whole mask is tested, so a request raised by someone else during the wait prolongs it.
    // The bits are cleared by iav_vout_cmd_update(), which has to run in another context
    // meanwhile.
    if (g_v.ch[ch].request == 0) return 0;
    dly_tsk(1);
  }
  printk("wait iav vout command update time out");
  return -1;
}

void send_images(uint32_t ch) {
  chan& c = g_v.ch[ch];
  if (c.disp_buf) {
    for (uint32_t i = 0; i < VOUT_DISP_IMAGE_SIZE / 4; ++i) dspf_le_put(c.disp_buf + 4 * i, 4, c.disp_shadow[i]);
    // The words were written through the cache; they must reach DRAM before the DSP is given the
    // address.
    clean_d_cache(dram_bus(c.disp_buf), VOUT_DISP_IMAGE_SIZE);
    c.disp_cmd.disp_config_dram_addr = dram_bus(c.disp_buf);
  }
  if (c.dve_buf) {
    for (uint32_t i = 0; i < VOUT_DVE_IMAGE_SIZE / 4; ++i) dspf_le_put(c.dve_buf + 4 * i, 4, c.dve_shadow[i]);
    clean_d_cache(dram_bus(c.dve_buf), VOUT_DVE_IMAGE_SIZE);
    c.dve_cmd.dve_config_dram_addr = dram_bus(c.dve_buf);
  }
  c.disp_cmd.vout_id = c.dve_cmd.vout_id = uint16_t(ch);
  // With no channel booted yet the display command is held back and disp_pending keeps its value,
  // so changed words still go out with a later update.
  if (g_v.initialised) {
    dsp_vout_display_setup(&c.disp_cmd);
    c.disp_pending = 0;
  }
  if (c.dve_pending) {
    dsp_vout_dve_setup(&c.dve_cmd);
    c.dve_pending = 0;
  }
}

// The DSP mode decides between encoder and decoder picture; in other modes the caller's fallback
// is used.
uint8_t src_for_mode(uint32_t mode, uint8_t otherwise) {
  return mode == ENCODE_MODE ? VDSRC_ENCODER : mode == DECODE_MODE ? VDSRC_DECODER : otherwise;
}

// The register-access operations handed to the video-output register layer.
int dout_write_op(uint32_t ch, uint32_t value) { return iav_vout_dout_set(ch, 0, value); }
uint32_t disp_read_b_op(uint32_t ch, uint32_t, uint32_t index) { return iav_vout_disp_get_word(ch, index); }

const vout_reg_ops_t kRegOps = {
    iav_vout_disp_set_word, iav_vout_dve_set_word,
    iav_vout_clut_set,      iav_vout_disp_set_word_csc,
    dout_write_op,          nullptr,
    iav_vout_disp_get_word, iav_vout_dve_get_word,
    iav_vout_clut_get,      disp_read_b_op,
    iav_vout_dout_get,      nullptr,
};

}  // namespace

// Clears all state, allocates the DRAM buffers and fills the mixer defaults. A failed allocation
// does not stop it: the pointer stays null and the function still returns 0.
int iav_vout_init(void) {
  const uint8_t init = g_v.initialised;
  (void)init;
  memset(&g_v, 0, sizeof g_v);
  g_v.clut = mem_as<uint32_t>(alloc(1024, "allocate osd clut buffer fail"));
  for (uint32_t ch = 0; ch < VOUT_CHANNELS; ++ch) {
    chan& c = g_v.ch[ch];
    c.disp_buf = alloc(2 * VOUT_DISP_IMAGE_SIZE, "allocate display setup buffer fail");
    c.dve_buf = alloc(2 * VOUT_DVE_IMAGE_SIZE, "allocate dve setup buffer fail");
    c.info = alloc(32, "allocate osd buffer info fail");
    set_channel_ids(ch);
    // Y 0x10 with U and V 0x80 is black in video range.
    c.mixer.back_ground_v = 0x80;
    c.mixer.back_ground_u = 0x80;
    c.mixer.back_ground_y = 0x10;
    c.mixer.highlight_thresh = 0xff;
    // VDSRC_NONE marks the source as not chosen yet; setup and boot replace it according to the
    // DSP mode.
    c.video.src = VDSRC_NONE;
  }
  g_allocated = true;
  // Comes last, since the clearing above would wipe register words written through these
  // operations earlier.
  vout_register_ops(&kRegOps);
  return 0;
}

void iav_vout_reset(void) {
  memset(&g_v, 0, sizeof g_v);
  g_allocated = false;
}

// Brings one channel up. A disabled channel is just marked as booted; an enabled one is reset and
// gets its mixer, video and image commands. Once channels 0 and 1 are both marked, further calls
// return 0 at once. In a mode other than UNKNOWN_MODE it blocks, so it needs task context.
int iav_vout_boot_channel(uint32_t target_mode, uint32_t ch) {
  if (!valid(ch)) return -1;
  if ((g_v.initialised & 3u) == 3u) return 0;
  chan& c = g_v.ch[ch];
  if (!c.video.en) {
    // Drops the pending marks but not the shadow words, which go out with the next image that is
    // sent.
    c.disp_pending = c.dve_pending = 0;
    c.reset = 0;
  } else {
    dsp_vout_reset_rec r{};
    r.vout_id = uint16_t(ch);
    r.reset_mixer = 1;
    r.reset_disp = 1;
    dsp_vout_reset(&r);
    if (c.video.src == VDSRC_NONE) c.video.src = src_for_mode(target_mode, VDSRC_BG_COLOR);
    // In UNKNOWN_MODE the two commands are issued directly; in other modes they go through the
    // request mask and the periodic update.
    if (iav_get_dsp_mode() == UNKNOWN_MODE) {
      dsp_vout_mixer_setup(&c.mixer);
      send(ch, VOUT_REQ_VIDEO);
    } else {
      {
        lock lk;
        // Set by hand rather than through request(), which would drop the bits while no channel is
        // booted.
        c.request |= VOUT_REQ_MIXER | VOUT_REQ_VIDEO;
      }
      g_v.initialised |= uint8_t(1u << ch);  // lets the update send them
      wait_update(ch);
      iav_wait_event_c(1, 100);
      iav_wait_vout(ch, 1, 100);
    }
    send_images(ch);
  }
  g_v.initialised |= uint8_t(1u << ch);
  return 0;
}

// Copies a full channel description into the mixer and video records. Fields not named here, such
// as flip, rotate and the default image, keep their values.
int iav_vout_setup(const IAV_VOUT_SETUP* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  const uint32_t ch = rec->channel;
  chan& c = g_v.ch[ch];
  c.mixer.vout_id = uint16_t(ch);
  c.mixer.frm_rate = rec->frame_rate;
  c.mixer.act_win_width = rec->act_width;
  c.mixer.act_win_height = rec->act_height;
  c.mixer.back_ground_v = rec->bg_v;
  c.mixer.back_ground_u = rec->bg_u;
  c.mixer.back_ground_y = rec->bg_y;
  c.mixer.highlight_v = rec->hl_v;
  c.mixer.highlight_u = rec->hl_u;
  c.mixer.highlight_y = rec->hl_y;
  c.mixer.highlight_thresh = rec->hl_thresh;
  c.video.vout_id = uint16_t(ch);
  // Set before the output mode is applied: mode 6 raises the video request just when it finds the
  // channel enabled, so the switch-off is sent even if the channel was off before.
  c.video.en = 1;
  if (c.video.src == VDSRC_NONE) c.video.src = src_for_mode(iav_get_dsp_mode(), VDSRC_NONE);
  c.video.win_offset_x = rec->video_x;
  c.video.win_offset_y = rec->video_y;
  c.video.win_width = rec->video_width;
  c.video.win_height = rec->video_height;
  iav_vout_set_output_mode(rec->output_mode, ch);
  if (rec->output_mode != 6) request(ch, VOUT_REQ_MIXER | VOUT_REQ_VIDEO);
  return 0;
}

// Resets the channel on the DSP and empties its mixer, video, OSD and image command records. The
// shadows, CSC, digital output and default-image flag survive. The channel then stays out of the
// updates until iav_vout_restart_done(); before the first boot nothing happens and 0 is returned.
int iav_vout_buf_init(uint32_t ch) {
  if (!valid(ch) || !g_v.initialised) return 0;
  chan& c = g_v.ch[ch];
  // Raised first, so that an update running in between does not send half-cleared records.
  c.reset = 1;
  dsp_vout_reset_rec r{};
  r.vout_id = uint16_t(ch);
  r.reset_mixer = 1;
  r.reset_disp = 1;
  dsp_vout_reset(&r);
  memset(&c.mixer, 0, sizeof c.mixer);
  memset(&c.video, 0, sizeof c.video);
  memset(&c.osd, 0, sizeof c.osd);
  memset(&c.osd_buf, 0, sizeof c.osd_buf);
  memset(&c.disp_cmd, 0, sizeof c.disp_cmd);
  memset(&c.dve_cmd, 0, sizeof c.dve_cmd);
  set_channel_ids(ch);
  return 0;
}

int iav_vout_restart_done(uint32_t ch) {
  if (!valid(ch)) return -1;
  // Must come before the wait: the update skips a channel in reset, so its requests would stay
  // raised and the wait would run to its time-out.
  g_v.ch[ch].reset = 0;
  if (iav_get_dsp_mode() != UNKNOWN_MODE) {
    wait_update(ch);
    iav_wait_event_c(1, 100);
    iav_wait_vout(ch, 1, 100);
  }
  send_images(ch);
  return 0;
}

// Sends the raised requests, channel by channel in kOrder, and returns how many commands were
// counted. Example: channel 0 with all seven bits and a changed display image uses 8 of the 12
// slots, so channel 1 gets its first four and the others wait for the next call.
int iav_vout_cmd_update(void) {
  static const uint8_t kOrder[] = {VOUT_REQ_MIXER, VOUT_REQ_VIDEO, VOUT_REQ_OSD, VOUT_REQ_OSD_BUF,
                                   VOUT_REQ_CLUT,  VOUT_REQ_CSC,   VOUT_REQ_DOUT};
  uint32_t issued = 0;
  for (uint32_t ch = 0; ch < VOUT_CHANNELS; ++ch) {
    chan& c = g_v.ch[ch];
    if (c.reset) continue;
    for (uint8_t bit : kOrder) {
      if (!(c.request & bit)) continue;
      if (issued >= kMaxPerUpdate) return int(issued);
      // The bit is cleared after a successful send, so a refused command is tried again by the
      // next call.
      if (send(ch, bit) < 0) return int(issued);
      {
        lock lk;
        c.request &= uint8_t(~bit);
      }
      ++issued;
    }
    // Register values the video-output drivers changed go out with the
    // display and encoder images.
    if ((c.disp_pending || c.dve_pending) && (g_v.initialised & (1u << ch)) && issued + 2 <= kMaxPerUpdate) {
      issued += (c.disp_pending ? 1u : 0u) + (c.dve_pending ? 1u : 0u);
      send_images(ch);
    }
  }
  return int(issued);
}

// Modes 0 and 1 show the picture of the DSP mode, 2 and 3 the default image, 7 the background
// colour, and 6 switches the video plane off. The interlaced flag is the mode itself for 0 and 1,
// and mode - 2 for 2 and 3. An unsupported mode changes nothing and still returns 0.
int iav_vout_set_output_mode(uint32_t mode, uint32_t ch) {
  if (!valid(ch)) return -1;
  chan& c = g_v.ch[ch];
  switch (mode) {
    case 0:
    case 1:
      // This field belongs to the mixer record, but the request below covers video.
      // iav_vout_setup() and iav_vout_set_mode_rate() raise the mixer bit themselves; after a
      // direct call the flag goes out with the next mixer request.
      c.mixer.interlaced = uint8_t(mode);
      c.video.en = 1;
      c.video.src = src_for_mode(iav_get_dsp_mode(), c.video.src);
      request(ch, VOUT_REQ_VIDEO);
      break;
    case 2:
    case 3:
      if (c.dflt_enable) {
        c.video.src = VDSRC_DFLT_IMG;
        c.mixer.interlaced = uint8_t(mode - 2);
        c.video.en = 1;
      } else {
        printk("vout %d default image not enabled, set to background color", int(ch));
        c.video.src = VDSRC_BG_COLOR;
      }
      request(ch, VOUT_REQ_VIDEO);
      break;
    case 6:
      if (c.video.en) {
        c.video.en = 0;
        request(ch, VOUT_REQ_VIDEO);
      }
      break;
    case 7:
      c.video.src = VDSRC_BG_COLOR;
      c.video.en = 1;
      request(ch, VOUT_REQ_VIDEO);
      break;
    default: printk("format %d not supported", int(mode)); break;
  }
  return 0;
}

int iav_vout_set_mode_rate(uint32_t mode, uint32_t frame_rate, uint32_t ch) {
  if (!valid(ch)) return -1;
  // Stored before the mixer request below, which carries both the rate and the interlaced flag.
  // For mode 6 the rate is just kept.
  g_v.ch[ch].mixer.frm_rate = uint8_t(frame_rate);
  iav_vout_set_output_mode(mode, ch);
  if (mode != 6) request(ch, VOUT_REQ_MIXER);
  return 0;
}

int iav_vout_dump(uint32_t ch) {
  if (!valid(ch)) return -1;
  const chan& c = g_v.ch[ch];
  printk("VOUT%d dsp data: ", int(ch));
  printk("mixer: frm_rate %d act_win %dx%d bg %x %x %x", int(c.mixer.frm_rate), int(c.mixer.act_win_width),
         int(c.mixer.act_win_height), unsigned(c.mixer.back_ground_y), unsigned(c.mixer.back_ground_u),
         unsigned(c.mixer.back_ground_v));
  printk("video: en %d src %d win %d,%d %dx%d", int(c.video.en), int(c.video.src), int(c.video.win_offset_x),
         int(c.video.win_offset_y), int(c.video.win_width), int(c.video.win_height));
  printk("osd: en %d src %d win %d,%d %dx%d blend %d", int(c.osd.en), int(c.osd.src), int(c.osd.win_offset_x),
         int(c.osd.win_offset_y), int(c.osd.win_width), int(c.osd.win_height), int(c.osd.global_blend));
  return 0;
}

// ---- setters ---------------------------------------------------------------------

int iav_vout_video_enable(uint32_t en, uint32_t ch) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].video.vout_id = uint16_t(ch);
  g_v.ch[ch].video.en = uint8_t(en);
  request(ch, VOUT_REQ_VIDEO);
  return 0;
}

int iav_vout_set_data_src(uint32_t src, uint32_t ch) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].video.data_src = uint8_t(src);
  // On a disabled channel the value is just stored and travels with the next video command; the
  // same holds for the video source below.
  if (g_v.ch[ch].video.en) request(ch, VOUT_REQ_VIDEO);
  return 0;
}

int iav_vout_set_video_src(uint32_t src, uint32_t ch) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].video.src = uint8_t(src);
  if (g_v.ch[ch].video.en) request(ch, VOUT_REQ_VIDEO);
  return 0;
}

// Blocks in 1 ms steps until the video command went out, so it needs task context and an update
// running elsewhere. On a disabled channel no bit is raised, and it returns 0 at once unless an
// earlier video request is open.
int iav_vout_set_video_src_wait(uint32_t src, uint32_t ch) {
  if (iav_vout_set_video_src(src, ch) < 0) return -1;
  for (uint32_t i = 0; i < kWaitTries; ++i) {
    if (!(g_v.ch[ch].request & VOUT_REQ_VIDEO)) return 0;
    dly_tsk(1);
  }
  printk("wait iav vout command update time out");
  return -1;
}

int iav_vout_set_bg_color(const IAV_VOUT_COLOR* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  chan& c = g_v.ch[rec->channel];
  c.mixer.vout_id = rec->channel;
  c.mixer.back_ground_v = rec->v;
  c.mixer.back_ground_u = rec->u;
  c.mixer.back_ground_y = rec->y;
  request(rec->channel, VOUT_REQ_MIXER);
  return 0;
}

int iav_vout_set_highlight(const IAV_VOUT_COLOR* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  chan& c = g_v.ch[rec->channel];
  c.mixer.highlight_v = rec->v;
  c.mixer.highlight_u = rec->u;
  c.mixer.highlight_y = rec->y;
  c.mixer.highlight_thresh = rec->thresh;
  request(rec->channel, VOUT_REQ_MIXER);
  return 0;
}

int iav_vout_set_video_window(const IAV_VOUT_WINDOW* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  chan& c = g_v.ch[rec->channel];
  c.video.en = 1;
  // Scale 0 and 1 leave the width alone, 2 and 3 halve it: width 960 with scale 2 gives 480. The x
  // offset is shifted alike; height and y are not.
  c.video.win_width = uint16_t(rec->width >> (rec->scale / 2));
  c.video.win_height = rec->height;
  c.video.win_offset_x = uint16_t(rec->x >> (rec->scale / 2));
  c.video.win_offset_y = rec->y;
  request(rec->channel, VOUT_REQ_VIDEO);
  return 0;
}

// Stores the image and its enable flag without selecting it as the source; output mode 2 or 3 does
// that, and falls back to the background colour while the flag is 0.
int iav_vout_set_default_img(const IAV_VOUT_DEFAULT_IMG* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  chan& c = g_v.ch[rec->channel];
  c.video.en = 1;
  c.video.default_img_y_addr = rec->y_addr;
  c.video.default_img_uv_addr = rec->uv_addr;
  c.video.default_img_pitch = rec->pitch;
  c.video.default_img_repeat_field = rec->repeat_field;
  c.dflt_enable = rec->enable;
  request(rec->channel, VOUT_REQ_VIDEO);
  return 0;
}

int iav_vout_get_default_img_ena(uint32_t ch) { return valid(ch) ? g_v.ch[ch].dflt_enable : -1; }
int iav_vout_get_video_src(uint32_t ch) { return valid(ch) ? g_v.ch[ch].video.src : -1; }

// Returns a snapshot in static storage: the next call overwrites it, and changing it does not
// touch the channels.
const dsp_vout_video_setup_rec* iav_vout_video_recs(void) {
  static dsp_vout_video_setup_rec recs[VOUT_CHANNELS];
  for (uint32_t ch = 0; ch < VOUT_CHANNELS; ++ch) recs[ch] = g_v.ch[ch].video;
  return recs;
}

// Bit 0 of which selects the video plane, bit 1 the OSD plane; 3 flips both and 0 does nothing.
int iav_vout_set_flip(uint32_t flip, uint32_t ch, uint32_t which) {
  if (!valid(ch)) return -1;
  if (which & 1u) {
    g_v.ch[ch].video.flip = uint8_t(flip);
    request(ch, VOUT_REQ_VIDEO);
  }
  if (which & 2u) {
    g_v.ch[ch].osd.flip = uint8_t(flip);
    request(ch, VOUT_REQ_OSD);
  }
  return 0;
}

int iav_vout_set_rotate(uint32_t rotate, uint32_t ch) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].video.rotate = uint8_t(rotate);
  request(ch, VOUT_REQ_VIDEO);
  return 0;
}

// Updates the stored geometry without raising a request, so the DSP sees it with the next video
// command.
int iav_vout_keep_video_window(uint32_t ch, uint8_t flip, uint8_t rotate, uint16_t x, uint16_t y, uint16_t w,
                               uint16_t h) {
  if (!valid(ch)) return -1;
  dsp_vout_video_setup_rec& v = g_v.ch[ch].video;
  v.flip = flip;
  v.rotate = rotate;
  v.win_offset_x = x;
  v.win_offset_y = y;
  v.win_width = w;
  v.win_height = h;
  return 0;
}

// Sends the OSD and palette commands again for channels whose video plane is enabled.
int iav_vout_request_osd_all(void) {
  for (uint32_t ch = 0; ch < VOUT_CHANNELS; ++ch)
    if (g_v.ch[ch].video.en) request(ch, VOUT_REQ_OSD | VOUT_REQ_CLUT);
  return 0;
}

int iav_set_osd_info(const IAV_OSD_INFO* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  const uint32_t ch = rec->channel;
  chan& c = g_v.ch[ch];
  dsp_vout_osd_setup_rec& o = c.osd;
  o.vout_id = uint16_t(ch);
  o.en = 1;
  o.src = rec->src;
  o.rescaler_en = rec->rescaler_en;
  // The value 1 is refused by turning the rescaler off with a message; the rest of the setup goes
  // on.
  if (o.rescaler_en == 1) {
    o.rescaler_en = 0;
    printk("iav_set_osd_info: OSD rescaler_en = 1 is illegal");
  }
  o.premultiplied = rec->premultiplied;
  // Each call returns the plane to full blend, so iav_vout_set_osd_blend() has to follow it, not
  // precede it.
  o.global_blend = 0xff;
  o.win_offset_x = rec->x;
  o.win_offset_y = rec->y;
  o.win_width = rec->width;
  o.win_height = rec->height;
  o.rescaler_input_width = rec->rescaler_width;
  o.rescaler_input_height = rec->rescaler_height;
  o.osd_buf_dram_addr = rec->buf_addr;
  o.osd_buf_pitch = rec->pitch;
  o.osd_buf_repeat_field = rec->repeat_field;
  o.osd_direct_mode = rec->direct_mode;
  o.osd_transparent_color = rec->transparent_color;
  o.osd_transparent_color_en = rec->transparent_color_en;
  // The record must be complete and cleaned to DRAM before the command below gives the DSP its
  // address.
  if (c.info) {
    dspf_le_put(c.info, 4, rec->buf_addr);
    dspf_le_put(c.info + 4, 2, rec->pitch);
    c.info[6] = rec->repeat_field;
    c.info[7] = 0;
    clean_d_cache(dram_bus(c.info), 8);
  }
  // A nonzero address also decides how the buffer may be changed later: iav_set_osd_addr() then
  // refuses and iav_update_osd_addr() has to be used. Without the record the address is 0 and the
  // command path stays open.
  o.osd_buf_info_dram_addr = c.info ? dram_bus(c.info) : 0;
  request(ch, VOUT_REQ_OSD);
  return 0;
}

int iav_set_osd_addr(uint32_t, uint32_t addr, uint32_t ch, uint32_t repeat) {
  if (!valid(ch)) return -1;
  chan& c = g_v.ch[ch];
  if (c.osd.osd_buf_info_dram_addr) {
    printk("Please use iav_update_osd_addr() instead of iav_set_osd_addr()");
    return -1;
  }
  c.osd_buf.vout_id = uint16_t(ch);
  c.osd_buf.osd_buf_dram_addr = addr;
  // The pitch comes from the last OSD setup or window call; the first parameter of this function
  // is ignored.
  c.osd_buf.osd_buf_pitch = c.osd.osd_buf_pitch;
  c.osd_buf.osd_buf_repeat_field = uint8_t(repeat);
  request(ch, VOUT_REQ_OSD_BUF);
  return 0;
}

// Changes the OSD buffer without a DSP command, by rewriting the info record in DRAM with the
// pitch and repeat flag of the OSD record. Before the first boot it returns 0 with nothing
// written; address 0 is rejected.
int iav_update_osd_addr(uint32_t, uint32_t addr, uint32_t ch) {
  if (!valid(ch)) return -1;
  if (!g_v.initialised) return 0;
  if (addr == 0) {
    printk("iav_update_osd_addr(): addr not set");
    return -1;
  }
  chan& c = g_v.ch[ch];
  if (!c.info) return -1;
  dspf_le_put(c.info, 4, addr);
  dspf_le_put(c.info + 4, 2, c.osd.osd_buf_pitch);
  c.info[6] = c.osd.osd_buf_repeat_field;
  clean_d_cache(dram_bus(c.info), 8);
  return 0;
}

int iav_vout_set_osd_blend(uint32_t ch, uint32_t blend) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].osd.global_blend = uint8_t(blend);
  request(ch, VOUT_REQ_OSD);
  return 0;
}

int iav_vout_set_osd_window(const IAV_VOUT_WINDOW* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  dsp_vout_osd_setup_rec& o = g_v.ch[rec->channel].osd;
  o.en = 1;
  o.win_width = uint16_t(rec->width >> (rec->scale / 2));
  o.win_height = rec->height;
  o.win_offset_x = rec->x;
  o.win_offset_y = rec->y;
  // Rounds the pitch up to a multiple of 32: a width of 720 gives 736, while 640 stays 640.
  o.osd_buf_pitch = uint16_t((o.win_width + 31u) & ~31u);
  request(rec->channel, VOUT_REQ_OSD);
  return 0;
}

int iav_vout_osd_enable(uint32_t en, uint32_t ch) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].osd.en = uint8_t(en);
  request(ch, VOUT_REQ_OSD);
  return 0;
}

// States 2 and 3 switch the plane on, 0 and 1 switch it off; other states leave it alone and
// return 0.
int iav_vout_osd_update(uint32_t ch, uint8_t state, uint8_t format) {
  if (!valid(ch)) return -1;
  (void)format;  // the 8-bit palette format is the only one the OSD plane takes here
  if (state == 2 || state == 3) return iav_vout_osd_enable(1, ch);
  if (state == 0 || state == 1) return iav_vout_osd_enable(0, ch);
  return 0;
}

int iav_vout_set_csc(const IAV_VOUT_CSC* rec) {
  if (!rec || !valid(rec->channel)) return -1;
  dsp_vout_display_csc_setup_rec& c = g_v.ch[rec->channel].csc;
  c.vout_id = rec->channel;
  c.csc_type = rec->csc_type;
  for (unsigned i = 0; i < 9; ++i) c.csc_params[i] = rec->params[i];
  request(rec->channel, VOUT_REQ_CSC);
  return 0;
}

// Picks the HDMI colour matrix and range from the sink's timing index. limited matters just for
// encodings other than 0 and 2. Example: index 3 with encoding 0 gives matrix 7 and range 3, so
// the last argument is 3 * 3 + 0 = 9. An index in neither list keeps matrix 1 and range 0.
void vout_select_hdmi_csc(uint32_t encoding, uint32_t limited) {
  const uint32_t id = hdmi_sink_block()->sink.timing_index;
  const bool hd = id == 2 || id == 3 || id == 11 || id == 13 || id == 14 || (id >= 24 && id <= 27);
  const bool sd = id == 1 || id == 4 || id == 12 || id == 15;
  uint32_t matrix = 1, range = 0;
  if (hd) {
    matrix = encoding == 2 ? 5u : encoding == 0 ? 7u : limited ? 3u : 2u;
    range = encoding == 2 || encoding == 0 ? 3u : 2u;
  } else if (sd) {
    matrix = encoding == 2 ? 4u : encoding == 0 ? 6u : limited ? 1u : 0u;
    range = encoding == 2 || encoding == 0 ? 1u : 0u;
  }
  vout_set_csc(1, VOUT_PATH_HDMI, matrix, range * 3 + encoding);
}

int iav_vout_set_dout(uint32_t ch, uint32_t value) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].dout.vout_id = uint16_t(ch);
  g_v.ch[ch].dout.reserved = 0;
  g_v.ch[ch].dout.output_mode = value;
  request(ch, VOUT_REQ_DOUT);
  return 0;
}

// ---- register access operations --------------------------------------------------------

int iav_vout_disp_set_word(uint32_t ch, uint32_t index, uint32_t value) {
  if (!valid(ch) || index >= VOUT_DISP_IMAGE_SIZE / 4) return -1;
  g_v.ch[ch].disp_shadow[index] = value;
  g_v.ch[ch].disp_pending = 1;
  return 0;
}

int iav_vout_dve_set_word(uint32_t ch, uint32_t index, uint32_t value) {
  // Channel 1 is the one with an encoder image here; a write for another channel or beyond the
  // image is ignored and still reports 0.
  if (ch != 1 || index >= VOUT_DVE_IMAGE_SIZE / 4) return 0;
  g_v.ch[1].dve_shadow[index] = value;
  g_v.ch[1].dve_pending = 1;
  return 0;
}

// Writes the entry straight into the shared table. The channel just selects whose palette command
// is raised, so the other channel's request is not touched.
int iav_vout_clut_set(uint32_t ch, uint32_t index, uint32_t value) {
  if (!valid(ch) || index >= 256 || !g_v.clut) return -1;
  dspf_le_put(reinterpret_cast<uint8_t*>(g_v.clut + index), 4, value);
  clean_d_cache(dram_bus(g_v.clut + index), 4);
  request(ch, VOUT_REQ_CLUT);
  return 0;
}

// CSC words are collected in the shadow one at a time; a write to index 0xbf stores nothing and
// instead turns the collected block into a CSC command.
int iav_vout_disp_set_word_csc(uint32_t ch, uint32_t csc_type, uint32_t index, uint32_t value) {
  if (!valid(ch)) return -1;
  if (index != 0xbf) {
    if (index < VOUT_DISP_IMAGE_SIZE / 4) g_v.ch[ch].disp_shadow[index] = value;
    return 0;
  }
  // Byte offset and length of each type's block in the display image. Type 1 has 24 bytes, which
  // fill six of the parameters; the remaining ones stay zero from the memset.
  static const uint16_t kFrom[3] = {0x54, 0xcc, 0x11c};
  static const uint8_t kLen[3] = {36, 24, 36};
  if (csc_type >= 3) {
    printk("display csc set:  error csc_type");
    return -1;
  }
  dsp_vout_display_csc_setup_rec& c = g_v.ch[ch].csc;
  c.vout_id = uint16_t(ch);
  c.csc_type = uint16_t(csc_type);
  uint8_t bytes[VOUT_DISP_IMAGE_SIZE];
  for (uint32_t i = 0; i < VOUT_DISP_IMAGE_SIZE / 4; ++i) dspf_le_put(bytes + 4 * i, 4, g_v.ch[ch].disp_shadow[i]);
  memset(c.csc_params, 0, sizeof c.csc_params);
  for (unsigned i = 0; i < kLen[csc_type] / 4u; ++i)
    c.csc_params[i] = int32_t(dspf_le_get(bytes + kFrom[csc_type] + 4 * i, 4));
  request(ch, VOUT_REQ_CSC);
  return 0;
}

int iav_vout_dout_set(uint32_t ch, uint32_t mode, uint32_t value) {
  if (!valid(ch)) return -1;
  g_v.ch[ch].dout.vout_id = uint16_t(ch);
  g_v.ch[ch].dout.reserved = uint16_t(mode);
  g_v.ch[ch].dout.output_mode = value;
  // Mirrors the value into word 36 of the display shadow, so reads of that word and later display
  // images agree with the command.
  g_v.ch[ch].disp_shadow[0x90 / 4] = value;
  request(ch, VOUT_REQ_DOUT);
  return 0;
}

uint32_t iav_vout_disp_get_word(uint32_t ch, uint32_t index) {
  return valid(ch) && index < VOUT_DISP_IMAGE_SIZE / 4 ? g_v.ch[ch].disp_shadow[index] : 0;
}
uint32_t iav_vout_dve_get_word(uint32_t ch, uint32_t index) {
  return ch == 1 && index < VOUT_DVE_IMAGE_SIZE / 4 ? g_v.ch[1].dve_shadow[index] : 0;
}
uint32_t iav_vout_clut_get(uint32_t, uint32_t index) {
  return g_v.clut && index < 256 ? dspf_le_get(reinterpret_cast<uint8_t*>(g_v.clut + index), 4) : 0;
}
uint32_t iav_vout_dout_get(uint32_t ch) { return valid(ch) ? g_v.ch[ch].dout.output_mode : 0; }

uint8_t iav_vout_requests(uint32_t ch) { return valid(ch) ? g_v.ch[ch].request : 0; }
uint8_t iav_vout_initialised(void) { return g_v.initialised; }
