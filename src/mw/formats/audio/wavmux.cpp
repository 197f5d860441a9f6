// The WAV muxer.
#include "src/mw/formats/audio/wavmux.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"

namespace {

// Writes a RIFF WAVE file around frames that an audio encoder leaves in an IAV object. Open claims
// a record in the module's table and writes a header whose three length fields are still zero.
// Process then copies waiting frames from the object's ring to the sink until nothing is ready,
// the size limit is reached or the stream ends. Close works out the lengths from the file's size
// and seeks back to fill them in. The offset that open keeps in the record tells close where those
// fields lie, and zero there means that no complete header was written.
struct wavmux_rec_t {
  uint8_t slot;
  uint8_t used;
  uint16_t header;  // offset of the fact chunk's value
};

FMT_MODULE_STATE g_mod = {0, WAVMUX_MAX_DEFAULT, 0, nullptr};
wavmux_rec_t* records() { return static_cast<wavmux_rec_t*>(g_mod.table); }

// Posts the code to the message manager and returns -1, so an error path can report and leave in
// one statement.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

wavmux_rec_t* alloc_table(uint32_t n) { return static_cast<wavmux_rec_t*>(fmt_module_table(n, sizeof(wavmux_rec_t))); }

// Packs the first character into the top byte; written with put_be32, the four characters then
// land in the file in reading order, while the numeric fields go out with put_le32 or put_le16.
constexpr uint32_t fourcc(const char* s) {
  return static_cast<uint32_t>(s[0]) << 24 | static_cast<uint32_t>(s[1]) << 16 | static_cast<uint32_t>(s[2]) << 8 |
         static_cast<uint32_t>(s[3]);
}

// The header of the data model; its fact offset, or -1.
int write_header(const fmt_sound_t* a) {
  const STREAM_DESC* s = a->sink;
  STREAM_CONTEXT* h = a->sink_ctx;
  // A channel count of 0 is taken as mono, here and again in close, so the header and the sample
  // count agree.
  const uint32_t ch = a->channels != 0 ? a->channels : 1;
  // Each write runs only while r is not negative, so the first failure skips the rest and the
  // function returns -1.
  int r = put_be32(s, h, fourcc("RIFF"));
  // The RIFF size is not known yet; close patches this word at offset 4.
  if (r >= 0) r = put_le32(s, h, 0);
  if (r >= 0) r = put_be32(s, h, fourcc("WAVE"));
  if (r >= 0) r = put_be32(s, h, fourcc("fmt "));
  int header = -1;
  if (a->wav_tag == FMT_WAV_TAG_IMA_ADPCM) {
    if (r >= 0) r = put_le32(s, h, 20);
    if (r >= 0) r = put_le16(s, h, 17);
    if (r >= 0) r = put_le16(s, h, ch);
    if (r >= 0) r = put_le32(s, h, a->sample_rate);
    // Bytes per second: a block holds 1024 bytes per channel and 2041 samples, so mono at 48000 Hz
    // gives 1024 * 48000 / 2041 = 24082. The 64-bit product keeps high rates from overflowing.
    if (r >= 0) r = put_le32(s, h, static_cast<uint32_t>(static_cast<uint64_t>(ch) * 1024 * a->sample_rate / 2041));
    if (r >= 0) r = put_le16(s, h, ch * 1024);
    if (r >= 0) r = put_le16(s, h, 4);
    if (r >= 0) r = put_le16(s, h, 2);
    // Samples per block for one channel: 4 header bytes carry the first sample and the other 1020
    // bytes hold two each, 1 + 2040 = 2041.
    if (r >= 0) r = put_le16(s, h, 2041);
    header = WAVMUX_ADPCM_HEADER;
  } else {
    // Bytes of one sample across all channels, for example 16 bits * 2 / 8 = 4.
    const uint32_t align = a->bits * ch / 8;
    if (r >= 0) r = put_le32(s, h, 16);
    if (r >= 0) r = put_le16(s, h, 1);
    if (r >= 0) r = put_le16(s, h, ch);
    if (r >= 0) r = put_le32(s, h, a->sample_rate);
    if (r >= 0) r = put_le32(s, h, align * a->sample_rate);
    if (r >= 0) r = put_le16(s, h, align);
    if (r >= 0) r = put_le16(s, h, a->bits);
    header = WAVMUX_PCM_HEADER;
  }
  if (r >= 0) r = put_be32(s, h, fourcc("fact"));
  if (r >= 0) r = put_le32(s, h, 4);
  // The returned offset points at this word. For PCM it is 12 bytes of RIFF header, 8 + 16 of the
  // fmt chunk and 8 of the fact chunk's head, 44 in total; the longer ADPCM fmt chunk moves it to
  // 48.
  if (r >= 0) r = put_le32(s, h, 0);
  if (r >= 0) r = put_be32(s, h, fourcc("data"));
  if (r >= 0) r = put_le32(s, h, 0);
  return r >= 0 ? header : -1;
}

int hook() { return 0; }

// The file's size so far: the sink's length, or its write position when the
// sink reports the length it had when it was opened.
uint64_t sink_size(const fmt_sound_t* a) {
  // Taking the larger value also covers the time after a seek back, when the position is smaller
  // than the length.
  const uint64_t len = a->sink->length(a->sink_ctx), pos = a->sink->position(a->sink_ctx);
  return len > pos ? len : pos;
}

}  // namespace

const FMT_DESC fmt_wavmux_desc = {fmt_wavmux_init,
                                  hook,
                                  hook,
                                  fmt_wavmux_set,
                                  fmt_wavmux_get,
                                  fmt_wavmux_func,
                                  hook,
                                  fmt_wavmux_open,
                                  fmt_wavmux_close,
                                  fmt_wavmux_process};

int fmt_wavmux_init() { return fmt_module_start(&g_mod, sizeof(wavmux_rec_t), "Wavmux", "FMT_WAV", FMT_E_ALLOC); }

int fmt_wavmux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  // The instance limit belongs to the module, so it is accepted only without a handle.
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  int r = 0;
  if (value == g_mod.max) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    // The old table goes before the new one is allocated. If the allocation fails the table stays
    // null, and open refuses with FMT_E_NO_CTX.
    if (g_mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, g_mod.table);
    g_mod.max = static_cast<uint8_t>(value);
    g_mod.table = alloc_table(g_mod.max);
    if (g_mod.table == nullptr) {
      printk("FMT: allocate wavmux fmt context fail");
      r = fail(FMT_E_REALLOC);
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

int fmt_wavmux_get(FMT_CONTEXT* h, uint32_t code, void* out) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  const int v = g_mod.max;
  unl_mtx(g_mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
  return v;
}

int fmt_wavmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
        return ext != nullptr && wstr_casecmp_prefix(ext, u"WAV") == 0 ? 3 : -1;
      }
      case MW_FMT_GET_KIND: return FMT_CAP_MUX;
      case MW_FMT_EST_RESERVE: return 1024;
      default: break;
    }
  }
  printk("WAVMUX fmt_wavmux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int fmt_wavmux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || g_mod.table == nullptr) return fail(FMT_E_NO_CTX);
  auto* a = static_cast<fmt_sound_t*>(h->media);
  loc_mtx(g_mod.mutex);
  wavmux_rec_t* rec = nullptr;
  for (uint8_t i = 0; i < g_mod.max; ++i) {
    if (!records()[i].used) {
      rec = &records()[i];
      rec->used = 1;
      rec->slot = i;
      break;
    }
  }
  unl_mtx(g_mod.mutex);
  if (rec == nullptr) {
    printk("TSRA wavmux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  // Stored before the checks below, so that close can find and clear the slot when one of them
  // fails. Nothing else gives a slot back.
  h->inst = rec;
  if (a->wav_tag != FMT_WAV_TAG_PCM && a->wav_tag != FMT_WAV_TAG_IMA_ADPCM) {
    printk("fmt_wavmux_open(): Unsupport audio type: %u", static_cast<unsigned>(a->wav_tag));
    return -1;
  }
  if (a->sink == nullptr || a->sink_ctx == nullptr) return fail(FMT_E_OPEN);
  const int header = write_header(a);
  if (header < 0) {
    a->write_error = 1;
    return fail(FMT_E_WRITE);
  }
  // Set only after the whole header is out; close patches nothing while this is 0.
  rec->header = static_cast<uint16_t>(header);
  return 0;
}

int fmt_wavmux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  if (mode != FMT_OP_FORWARD || h == nullptr || h->media == nullptr) return -1;
  auto* a = static_cast<fmt_sound_t*>(h->media);
  const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(a->bits_base));
  // bits_limit is the ring's last byte, hence the + 1: base 0x1000 and limit 0x1fff make 0x1000
  // bytes.
  const uintptr_t end = start + (a->bits_limit - a->bits_base + 1);
  for (uint32_t done = 0; count == 0 || done <= count; ++done) {
    // Checked before each frame, in whole KB: with a limit of 100 it triggers once the file holds
    // 102400 bytes. Raising the limit to its maximum makes -3 a single report, so later calls can
    // still write the remaining frames.
    if ((sink_size(a) >> 10) >= a->size_limit_kb) {
      a->size_limit_kb = 0xffffffffu;
      return -3;
    }
    if (mw_frame_waiting(a->frames, a->iav_obj) <= 0) return -2;
    const bits_info_t* d = mw_frame_peek(a->frames, a->iav_obj, 1);
    if (d == nullptr) return -2;
    const uint32_t size = d->size();
    if (size == 0) return -2;
    if (d->eos()) return -6;
    // The ring's bounds go along because a frame may run past the end of the ring and continue at
    // its start.
    if (fmt_write_stream(a->sink, a->sink_ctx, size, fmt_frame_ptr(d, a->bits_base, start), start, end) < 0) {
      // A frame that did not reach the file is not counted as written:
      // the recording ends here, its header still patched from the file's
      // real length at close.
      printk("fmt_wavmux_process(): fmt_write_stream() fail.");
      a->write_error = 1;
      return fail(FMT_E_WRITE);
    }
    // Released only after the write succeeded; until then the frame stays at the head of the
    // object.
    mw_frame_release(a->frames, a->iav_obj);
  }
  return static_cast<int>(count);
}

int fmt_wavmux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  auto* a = static_cast<fmt_sound_t*>(h->media);
  auto* rec = static_cast<wavmux_rec_t*>(h->inst);
  loc_mtx(g_mod.mutex);
  int r = 0;
  if (rec != nullptr && a->sink != nullptr && a->sink_ctx != nullptr && rec->header != 0) {
    // Read before the seeks below, which move the write position that sink_size may rely on.
    const uint64_t L = sink_size(a);
    const uint32_t H = rec->header;
    // Sample data starts 12 bytes after the fact value: the value itself, the data tag and the
    // data size. With H = 44 and L = 32056 that leaves 32000 bytes, or 16000 samples of 16-bit
    // mono.
    const uint32_t data = L > H + 12u ? static_cast<uint32_t>(L - H - 12) : 0;
    const uint32_t ch = a->channels != 0 ? a->channels : 1;
    uint32_t samples = 0;
    if (a->wav_tag == FMT_WAV_TAG_IMA_ADPCM) {
      // Widened to 64 bits because data * 2041 passes 32 bits at about 2 MB of data.
      samples = static_cast<uint32_t>(static_cast<uint64_t>(data) * 2041 / (ch * 1024));
    } else {
      const uint32_t align = a->bits * ch / 8;
      samples = align != 0 ? data / align : 0;
    }
    // The RIFF size leaves out its own 8 leading bytes; H takes the sample count and H + 8 the
    // size of the data chunk.
    const struct { uint32_t at, value; } patches[3] = {{4, static_cast<uint32_t>(L - 8)}, {H, samples}, {H + 8, data}};
    for (const auto& p : patches) {
      if (a->sink->seek(a->sink_ctx, p.at, 0) < 0) {
        printk("fmt_wavmux_close(): p_sink->seek() fail.");
        mw_msgmgr_post(FMT_E_CLOSE, 0, 0);
        r = -1;
        break;
      }
      if (put_le32(a->sink, a->sink_ctx, p.value) < 0) {
        a->write_error = 1;
        mw_msgmgr_post(FMT_E_CLOSE, 0, 0);
        r = -1;
        break;
      }
    }
  }
  // The record is cleared even when patching failed. This frees the slot and leaves header at 0
  // for its next user.
  if (rec != nullptr) std::memset(rec, 0, sizeof *rec);
  h->inst = nullptr;
  unl_mtx(g_mod.mutex);
  return r;
}

void fmt_wavmux_reset() { g_mod = {0, WAVMUX_MAX_DEFAULT, 0, nullptr}; }
