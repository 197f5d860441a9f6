/*
 * Builds an Exif JPEG from frames that wait in a ring and writes it to the image's sink. The
 * process call picks primary, thumbnail and screennail by frame type, checks their fixed headers,
 * sizes the tag directories, fills a head block (entries) and a value block (longer values), then
 * writes both, followed by the rearranged streams. Applications change the live tag tables through
 * fmt_exifmux_func; tables, counts and sizes are module-wide and shared by the contexts. Init
 * comes first, then open, process and close. The sizing pass and the writers must agree row for
 * row, or stored offsets point at wrong bytes.
 */
#include "src/mw/formats/exif/exifmux.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/exif/exif_tags.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/memput.h"
#include "src/mw/formats/mw_format.h"
#include "src/base/mem_as.h"

namespace {

// A frame of this size is no picture but the end of the stream; the process call answers it with
// 1.
constexpr uint32_t kEnd = BITS_INFO_EOS;
constexpr uint32_t kCtxSize = 176;

enum : uint32_t {
  E_INIT_TWICE = FMT_E_INIT_TWICE,
  E_MUTEX = FMT_E_MUTEX,
  E_NO_CTX = FMT_E_NO_CTX,
  E_TOO_MANY = FMT_E_TOO_MANY,
  E_UNKNOWN = FMT_E_UNKNOWN,
  E_WRITE = FMT_E_WRITE,
  E_ALLOC = FMT_E_ALLOC,
  E_REALLOC = FMT_E_REALLOC,
};

// Posts the code and gives -1, so a caller can report and leave in one return.
int post(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// ---- tag tables ------------------------------------------------------------------

constexpr uint8_t M = EXIF_TAG_MANDATORY, S = EXIF_TAG_SYSTEM, F = EXIF_TAG_FIXED_COUNT;
constexpr uint8_t BY = EXIF_BYTE, A = EXIF_ASCII, SH = EXIF_SHORT, L = EXIF_LONG, R = EXIF_RATIONAL, U = EXIF_UNDEFINED,
                  SR = EXIF_SRATIONAL;

// One table row. State 0 is off, 1 is on with the muxer's own value, 2 is on with the
// application's. M rows cannot be disabled, S rows take no value from a request, F rows insist on
// the table's count. Values of bytes are packed with the first byte on top: 0x30323231 goes out as
// the characters 0221.
constexpr exifmux_tag_t T(uint8_t on, uint8_t flags, uint8_t type, uint16_t code, uint32_t count, uint32_t value = 0) {
  return exifmux_tag_t{on, flags, type, code, count, value, nullptr};
}

// The default and live tables are both sized by these counts. A row added to a table must raise
// its count here; a count that is too high leaves zeroed rows at the end.
constexpr uint32_t kIfd0Rows = 33, kIfd1Rows = 32, kExifRows = 70, kGpsRows = 32, kIptcRows = 20, kMpIndexRows = 5,
                   kMpAttrRows = 15, kSecIfd0Rows = 4, kSecExifRows = 4, kSecIfd1Rows = 3;

// IFD0's rows in ascending code order (readers may search an IFD by code):
// PrintImageMatching after the two pointer rows.
const exifmux_tag_t kIfd0[kIfd0Rows] = {
    T(0, S, L, 0x0100, 1),     T(0, S, L, 0x0101, 1),     T(0, 0, SH, 0x0102, 3),    T(0, 0, SH, 0x0103, 1, 6),
    T(0, 0, SH, 0x0106, 1, 0), T(1, 0, A, 0x010e, 14),    T(1, 0, A, 0x010f, 24),    T(1, 0, A, 0x0110, 24),
    T(0, 0, L, 0x0111, 1),     T(1, 0, SH, 0x0112, 1, 1), T(0, 0, SH, 0x0115, 1, 3), T(0, 0, SH, 0x0116, 1),
    T(0, 0, L, 0x0117, 1),     T(1, M, R, 0x011a, 1),     T(1, M, R, 0x011b, 1),     T(0, 0, SH, 0x011c, 1),
    T(1, M, SH, 0x0128, 1, 2), T(0, 0, SH, 0x012d, 768),  T(1, 0, A, 0x0131, 12),    T(1, S, A, 0x0132, 20),
    T(0, 0, A, 0x013b, 1),     T(0, 0, R, 0x013e, 2),     T(0, 0, R, 0x013f, 6),     T(0, 0, L, 0x0201, 1),
    T(0, 0, L, 0x0202, 1),     T(0, 0, R, 0x0211, 3),     T(0, 0, SH, 0x0212, 2),    T(1, M | S, SH, 0x0213, 1, 1),
    T(0, 0, R, 0x0214, 6),     T(0, 0, A, 0x8298, 1),     T(1, M | S, L, 0x8769, 1), T(0, S, L, 0x8825, 1),
    T(0, S, U, 0xc4a5, 40),
};

// The rows that are on by default describe a JPEG thumbnail. They are sized with every picture,
// but written when thumbnail bytes follow.
const exifmux_tag_t kIfd1[kIfd1Rows] = {
    T(0, S, L, 0x0100, 1),     T(0, S, L, 0x0101, 1),     T(0, 0, SH, 0x0102, 3),    T(1, M, SH, 0x0103, 1, 6),
    T(0, 0, SH, 0x0106, 1, 0), T(0, 0, A, 0x010e, 1),     T(0, 0, A, 0x010f, 24),    T(0, 0, A, 0x0110, 24),
    T(0, 0, L, 0x0111, 1),     T(0, 0, SH, 0x0112, 1, 1), T(0, 0, SH, 0x0115, 1, 3), T(0, 0, SH, 0x0116, 1),
    T(0, 0, L, 0x0117, 1),     T(1, M, R, 0x011a, 1),     T(1, M, R, 0x011b, 1),     T(0, 0, SH, 0x011c, 1),
    T(1, M, SH, 0x0128, 1, 2), T(0, 0, SH, 0x012d, 768),  T(0, 0, A, 0x0131, 12),    T(0, S, A, 0x0132, 20),
    T(0, 0, A, 0x013b, 1),     T(0, 0, R, 0x013e, 2),     T(0, 0, R, 0x013f, 6),     T(1, M | S, L, 0x0201, 1),
    T(1, M | S, L, 0x0202, 1), T(0, 0, R, 0x0211, 3),     T(0, 0, SH, 0x0212, 2),    T(0, 0, SH, 0x0213, 1, 1),
    T(0, 0, R, 0x0214, 6),     T(0, 0, A, 0x8298, 1),     T(0, S, L, 0x8769, 1),     T(0, S, L, 0x8825, 1),
};

// Rows are written in table order and TIFF wants ascending codes, so a new row goes to its sorted
// place. The counts also size the value block: a text row must keep the count that its writer
// passes, 20 for the two dates.
const exifmux_tag_t kExif[kExifRows] = {
    T(1, 0, R, 0x829a, 1),
    T(1, 0, R, 0x829d, 1),
    T(1, 0, SH, 0x8822, 1),
    T(0, 0, A, 0x8824, 1),
    T(1, 0, SH, 0x8827, 1),
    T(0, 0, U, 0x8828, 1),
    T(1, 0, SH, 0x8830, 1, 3),
    T(0, 0, L, 0x8831, 1),
    T(0, 0, L, 0x8832, 1),
    T(1, 0, L, 0x8833, 1),
    T(0, 0, L, 0x8834, 1),
    T(0, 0, L, 0x8835, 1),
    T(1, M, U, 0x9000, 4, 0x30323231u),
    T(1, 0, A, 0x9003, 20),
    T(1, 0, A, 0x9004, 20),
    T(1, M, U, 0x9101, 4, 0x01020300u),
    T(1, 0, R, 0x9102, 1),
    T(1, 0, SR, 0x9201, 1),
    T(1, 0, R, 0x9202, 1),
    T(0, 0, SR, 0x9203, 1),
    T(1, 0, SR, 0x9204, 1),
    T(1, 0, R, 0x9205, 1),
    T(1, 0, R, 0x9206, 1),
    T(1, 0, SH, 0x9207, 1),
    T(1, 0, SH, 0x9208, 1),
    T(1, 0, SH, 0x9209, 1),
    T(1, 0, R, 0x920a, 1),
    T(0, 0, SH, 0x9214, 2),
    T(0, 0, U, 0x927c, 256),
    T(0, 0, U, 0x9286, 1),
    T(0, 0, A, 0x9290, 1),
    T(0, 0, A, 0x9291, 1),
    T(0, 0, A, 0x9292, 1),
    T(1, M, U, 0xa000, 4),
    T(1, M, SH, 0xa001, 1),
    T(1, M, L, 0xa002, 1),
    T(1, M, L, 0xa003, 1),
    T(0, 0, A, 0xa004, 13),
    T(1, M | S, L, 0xa005, 1),
    T(0, 0, R, 0xa20b, 1),
    T(0, 0, U, 0xa20c, 1),
    T(0, 0, R, 0xa20e, 1),
    T(0, 0, R, 0xa20f, 1),
    T(0, 0, SH, 0xa210, 1),
    T(0, 0, SH, 0xa214, 2),
    T(1, 0, R, 0xa215, 1),
    T(1, 0, SH, 0xa217, 1),
    T(1, 0, U, 0xa300, 1),
    T(1, 0, U, 0xa301, 1),
    T(0, 0, U, 0xa302, 1),
    T(1, 0, SH, 0xa401, 1),
    T(1, 0, SH, 0xa402, 1),
    T(1, 0, SH, 0xa403, 1),
    T(1, 0, R, 0xa404, 1),
    T(1, 0, SH, 0xa405, 1),
    T(1, 0, SH, 0xa406, 1),
    T(1, 0, SH, 0xa407, 1),
    T(1, 0, SH, 0xa408, 1),
    T(1, 0, SH, 0xa409, 1),
    T(1, 0, SH, 0xa40a, 1),
    T(1, 0, U, 0xa40b, 1),
    T(1, 0, SH, 0xa40c, 1),
    T(0, 0, A, 0xa420, 33),
    T(0, 0, A, 0xa430, 1),
    T(0, 0, A, 0xa431, 1),
    T(0, 0, R, 0xa432, 4),
    T(0, 0, A, 0xa433, 1),
    T(0, 0, A, 0xa434, 1),
    T(0, 0, A, 0xa435, 1),
    T(0, 0, R, 0xa500, 1),
};

// Row n is GPS tag n. GPSAltitudeRef is a BYTE, as readers expect.
const exifmux_tag_t kGps[kGpsRows] = {
    T(1, M | F, BY, 0x00, 4, 0x02020000u),
    T(0, F, A, 0x01, 2),
    T(0, F, R, 0x02, 3),
    T(0, F, A, 0x03, 2),
    T(0, F, R, 0x04, 3),
    T(0, F, BY, 0x05, 1),
    T(0, F, R, 0x06, 1),
    T(0, F, R, 0x07, 3),
    T(0, 0, A, 0x08, 0),
    T(0, F, A, 0x09, 2),
    T(0, F, A, 0x0a, 2),
    T(0, F, R, 0x0b, 1),
    T(0, F, A, 0x0c, 2),
    T(0, F, R, 0x0d, 1),
    T(0, F, A, 0x0e, 2),
    T(0, F, R, 0x0f, 1),
    T(0, F, A, 0x10, 2),
    T(0, F, R, 0x11, 1),
    T(0, 0, A, 0x12, 0),
    T(0, F, A, 0x13, 2),
    T(0, F, R, 0x14, 3),
    T(0, F, A, 0x15, 2),
    T(0, F, R, 0x16, 3),
    T(0, F, A, 0x17, 2),
    T(0, F, R, 0x18, 1),
    T(0, F, A, 0x19, 2),
    T(0, F, R, 0x1a, 1),
    T(0, 0, U, 0x1b, 0),
    T(0, 0, U, 0x1c, 0),
    T(0, F, A, 0x1d, 11),
    T(0, F, SH, 0x1e, 1),
    T(0, F, R, 0x1f, 1),
};

// The code is the record and dataset number in one word: 0x0250 goes out as 02 50. The rows start
// off, which agrees with iptc_count being 0 after a reset.
const exifmux_tag_t kIptc[kIptcRows] = {
    T(0, 0, A, 0x0205, 1), T(0, F, A, 0x020a, 1, 0x38000000u),
    T(0, 0, A, 0x020f, 1), T(0, 0, A, 0x0214, 1),
    T(0, 0, A, 0x0219, 1), T(0, 0, A, 0x0228, 1),
    T(0, F, A, 0x0237, 8), T(0, 0, A, 0x0250, 1),
    T(0, 0, A, 0x0255, 1), T(0, 0, A, 0x025a, 1),
    T(0, 0, A, 0x025c, 1), T(0, 0, A, 0x025f, 1),
    T(0, 0, A, 0x0265, 1), T(0, 0, A, 0x0267, 1),
    T(0, 0, A, 0x0269, 1), T(0, 0, A, 0x026e, 1),
    T(0, 0, A, 0x0273, 1), T(0, 0, A, 0x0274, 1),
    T(0, 0, A, 0x0278, 1), T(0, 0, A, 0x027a, 1),
};

const exifmux_tag_t kMpIndex[kMpIndexRows] = {
    T(1, M | S, U, 0xb000, 4, 0x30313030u),
    T(1, M | S, L, 0xb001, 1, 2),
    T(1, M | S, U, 0xb002, 32),
    T(1, M, U, 0xb003, 66),
    T(1, M | S, L, 0xb004, 1, 1),
};

const exifmux_tag_t kSecIfd0[kSecIfd0Rows] = {T(0, 0, R, 0x011a, 1), T(0, 0, R, 0x011b, 1), T(0, 0, SH, 0x0128, 1, 2),
                                              T(1, M | S, L, 0x8769, 1)};
const exifmux_tag_t kSecExif[kSecExifRows] = {T(0, 0, U, 0x927c, 256), T(1, 0, L, 0xa002, 1), T(1, 0, L, 0xa003, 1),
                                              T(0, 0, A, 0xa420, 33)};
const exifmux_tag_t kSecIfd1[kSecIfd1Rows] = {T(0, S, L, 0x0201, 1), T(0, S, L, 0x0202, 1), T(0, S, L, 0x8769, 1)};

// The live tables (the application's changes), copied from the defaults at
// power-on.
struct Tables {
  exifmux_tag_t ifd0[kIfd0Rows], ifd1[kIfd1Rows], exif[kExifRows], gps[kGpsRows], iptc[kIptcRows];
  exifmux_tag_t mp_index[kMpIndexRows], mp_attr[kMpAttrRows];
  exifmux_tag_t sec_ifd0[kSecIfd0Rows], sec_exif[kSecExifRows], sec_ifd1[kSecIfd1Rows];
};
// Once store has filled it, a row's data pointer owns a block of the general pool, which free_data
// gives back. The defaults hold null there.
Tables g_t;
// Lets init load the defaults when no reset has run yet, and keeps it from loading them a second
// time.
bool g_tables_ready = false;

// head and value are the addresses written to, head_raw and value_raw what the pool takes back.
// held is 1 while both blocks are owned.
struct exifmux_ctx_t {
  uint8_t index, in_use, held;
  uint8_t* head;
  uint8_t* value;
  void* head_raw;
  void* value_raw;
  exif_image_info_t info;
};
static_assert(sizeof(exifmux_ctx_t) <= kCtxSize, "a context fits its 176 bytes");

// The module state.
struct exifmux_state_t {
  uint8_t inited, max, save_yuv, save_raw, iso_round, flash_mask, mpf_mode;
  int16_t mutex;
  // Results of the sizing pass for the picture at hand. The directory writers store these counts
  // ahead of their entries, before they walk the rows.
  uint32_t ifd0_count, ifd1_count, exif_count, gps_count;
  uint32_t head_size, value_size, ifd1_size, ifd1_value_size;
  // value_base is the distance from SOI to the value block with APP13 left out. APP13 lies before
  // the TIFF header, so it must not shift TIFF offsets.
  uint32_t value_base, value_block;
  uint32_t app13_size, iptc_count;
  uint8_t iptc_pad;
  exifmux_ctx_t* ctx;
};
exifmux_state_t g_s;

// Bytes per element of a TIFF type. 0 marks a type without a writer; rows of such a type are
// neither counted nor written.
uint32_t unit(uint8_t type) {
  switch (type) {
    case EXIF_BYTE:
    case EXIF_ASCII:
    case EXIF_UNDEFINED: return 1;
    case EXIF_SHORT: return 2;
    case EXIF_LONG:
    case EXIF_SLONG: return 4;
    case EXIF_RATIONAL:
    case EXIF_SRATIONAL: return 8;
    default: return 0;
  }
}

// Value bytes of a row in the value block: 0 when the value fits the entry,
// else count x unit rounded up to a whole word (TIFF values start on even
// offsets).
uint32_t block_bytes(const exifmux_tag_t& r) {
  // The product is 64 bits wide, so a large count cannot wrap to a small size. Thirteen ASCII
  // bytes take 14, one rational 8, four UNDEFINED bytes none. put_entry has to append the same
  // amounts, because the value block is sized from these sums.
  const uint64_t n = static_cast<uint64_t>(r.count) * unit(r.type);
  if (n <= 4) return 0;
  return static_cast<uint32_t>((n + 1) & ~1ull);
}

// Nulls the pointer, so a second call releases nothing.
void free_data(exifmux_tag_t& r) {
  if (r.data != nullptr) mw_mpl_rel(MW_POOL_GENERAL, r.data);
  r.data = nullptr;
}

// The Exif-version gate of SensitivityType .. ISOSpeed.
bool gated(const exifmux_tag_t& r) {
  // The version's four characters compare as one big-endian number: the default 0221 is below
  // 0230. Rows 0x8830 and 0x8833 are on in the default table, yet stay out until the application
  // sets tag 0x9000 to 0230 or higher.
  if (r.code < 0x8830 || r.code > 0x8835) return false;
  const exifmux_tag_t* ver = nullptr;
  for (auto& e : g_t.exif)
    if (e.code == 0x9000) ver = &e;
  return ver == nullptr || ver->value < 0x30323330u;
}

bool on(const exifmux_tag_t& r) { return r.state == 1 || r.state == 2; }

// Rows the IFD writers write: on, of a type with a writer.
bool writes(const exifmux_tag_t& r, bool exif) {
  // The same tests as in scan. If one of the two let another row through, a directory would hold
  // more or fewer entries than its count says.
  if (!on(r) || unit(r.type) == 0) return false;
  return !(exif && gated(r));
}

// Checks a request against the row's type and copies a longer value into a pool block, so the row
// does not depend on the caller's buffer. Values of up to 4 bytes need no block, as they travel in
// the request's value. Count, value and state are left to store, which sets them after success.
int fmt_exifmux_configure_tag(exifmux_tag_t& r, const exifmux_tag_req_t* p) {
  if (p->count == 0) {
    printk("fmt_exifmux_configure_tag() tag count = 0, tag 0x%x", static_cast<unsigned>(r.code));
    return -1;
  }
  const uint32_t u = unit(r.type);
  if (u == 0) return 0;
  // Counts are bounded so that count x unit cannot wrap and the value fits
  // the value block.
  const uint64_t bytes = static_cast<uint64_t>(p->count) * u;
  if (bytes > EXIFMUX_MAX_VALUE_BYTES) {
    printk("fmt_exifmux_configure_tag() tag 0x%x count %u too large", static_cast<unsigned>(r.code),
           static_cast<unsigned>(p->count));
    return -1;
  }
  if (bytes <= 4 && r.type != EXIF_RATIONAL && r.type != EXIF_SRATIONAL) return 0;
  if (p->data == nullptr) {
    printk("fmt_exifmux_configure_tag() tag 0x%x has no value bytes", static_cast<unsigned>(r.code));
    return -1;
  }
  void* block = nullptr;
  const int g = mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, static_cast<uint32_t>(bytes));
  if (g != 0) {
    printk("fmt_exifmux_get_mpl() cannot get mpl");
    printk("fmt_exifmux_configure_tag() cannot get mpl, run out of memory?");
    // A negative pool code passes through, any other failure becomes -1, so the caller sees a
    // negative result.
    return g < 0 ? g : -1;
  }
  std::memcpy(block, p->data, static_cast<size_t>(bytes));
  r.data = static_cast<uint8_t*>(block);
  return 0;
}

exifmux_tag_t* find(exifmux_tag_t* t, uint32_t n, uint32_t code) {
  for (uint32_t i = 0; i < n; ++i)
    if (t[i].code == code) return &t[i];
  return nullptr;
}

// Stores a request into a row (data released first); the row is off after
// a failure, holding no released memory.
int store(exifmux_tag_t& r, const exifmux_tag_req_t* p, const char* msg) {
  free_data(r);
  const int c = fmt_exifmux_configure_tag(r, p);
  if (c != 0) {
    printk("%s", msg);
    r.state = 0;
    return c;
  }
  r.state = 2;
  r.count = p->count;
  r.value = p->value;
  return 0;
}

// Without ifd1 the code is looked up in IFD0 first and then in the EXIF IFD, since the request
// does not name the directory. A system row ignores the request's value: it goes to state 1 and
// the writers compute it, as with the GPS pointer 0x8825.
int set_tag(bool ifd1, const exifmux_tag_req_t* p) {
  exifmux_tag_t* r = ifd1 ? find(g_t.ifd1, kIfd1Rows, p->code) : find(g_t.ifd0, kIfd0Rows, p->code);
  if (r == nullptr && !ifd1) r = find(g_t.exif, kExifRows, p->code);
  if (r == nullptr) return -1;
  if (r->flags & EXIF_TAG_SYSTEM) {
    free_data(*r);
    r->state = 1;
    return 0;
  }
  return store(*r, p, "fmt_exidmux_set() cannot fmt_exifmux_configure_tag()");
}

int set_gps(const exifmux_tag_req_t* p) {
  // The GPS directory is counted and written when IFD0's pointer row is on, so the pointer comes
  // first. The row is part of the table, and the lookup cannot return null.
  if (!on(*find(g_t.ifd0, kIfd0Rows, 0x8825))) {
    printk("fmt_exidmux_set(): Tag 34853 should be enabled first");
    return -1;
  }
  if (p->code > 31) {
    printk("fmt_exidmux_set(): Unknown tag 0x%x", static_cast<unsigned>(p->code));
    return -1;
  }
  // Row n is tag n, so the checked code serves as the index into both the live and the default
  // table.
  exifmux_tag_t& r = g_t.gps[p->code];
  // The required count comes from the default table, because store overwrites the count in the
  // live row. Tag 2, for example, must come with 3 rationals.
  const uint32_t table_count = kGps[p->code].count;
  if ((r.flags & EXIF_TAG_FIXED_COUNT) && p->count != table_count) {
    printk("fmt_exidmux_set(): The count of tag 0x%x must be %u instead of %u", static_cast<unsigned>(p->code),
           static_cast<unsigned>(table_count), static_cast<unsigned>(p->count));
    return -1;
  }
  return store(r, p, "fmt_exidmux_set(): cannot fmt_exifmux_configure_tag()");
}

int set_iptc(const exifmux_tag_req_t* p) {
  exifmux_tag_t* r = find(g_t.iptc, kIptcRows, p->code);
  if (r == nullptr) return -1;
  // The live row's index is also its index in kIptc, which still holds the required count.
  const uint32_t i = static_cast<uint32_t>(r - g_t.iptc);
  if ((r->flags & EXIF_TAG_FIXED_COUNT) && p->count != kIptc[i].count) {
    printk("fmt_exifmux_set(): The count of tag 0x%x must be %u instead of %u", static_cast<unsigned>(p->code),
           static_cast<unsigned>(kIptc[i].count), static_cast<unsigned>(p->count));
    return -1;
  }
  // A dataset's length field is 16 bits.
  if (p->count > 0x7fffu) {
    printk("fmt_exifmux_set(): IPTC dataset 0x%x count %u too large", static_cast<unsigned>(p->code),
           static_cast<unsigned>(p->count));
    return -1;
  }
  // iptc_count decides whether an APP13 segment exists, so it must follow the rows. Setting a row
  // twice counts once, hence the state before the store; a failed store turns the row off, so one
  // that was on leaves the count.
  const bool was_on = on(*r);
  const int s = store(*r, p, "fmt_exidmux_set(): cannot fmt_exifmux_configure_tag()");
  if (s == 0 && !was_on) ++g_s.iptc_count;
  if (s != 0 && was_on) --g_s.iptc_count;
  return s;
}

// A mandatory row stays on and the call still returns 0; -1 means that no row has the code. The
// lookup order is that of set_tag.
int disable(bool ifd1, uint32_t code) {
  exifmux_tag_t* r = nullptr;
  const char* which = "ifd1";
  if (ifd1) {
    r = find(g_t.ifd1, kIfd1Rows, code);
  } else {
    which = "ifd0";
    r = find(g_t.ifd0, kIfd0Rows, code);
    if (r == nullptr) {
      which = "exif ifd";
      r = find(g_t.exif, kExifRows, code);
    }
  }
  if (r == nullptr) return -1;
  if (r->flags & EXIF_TAG_MANDATORY) {
    printk("Exifmux: Tag 0x%x is mandatory for %s, cannot be disabled.", static_cast<unsigned>(code), which);
    return 0;
  }
  free_data(*r);
  r->state = 0;
  return 0;
}

// ---- sizes ---------------------------------------------------------------------------

void scan(const exifmux_tag_t* t, uint32_t n, bool exif, uint32_t* count, uint32_t* size) {
  *count = 0;
  *size = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!on(t[i])) continue;
    if (unit(t[i].type) == 0) {
      printk("fmt_exifmux_scan_tags() detected error type %d", static_cast<int>(t[i].type));
      continue;
    }
    // A gated row costs neither an entry nor value bytes, even when the application has set it.
    if (exif && gated(t[i])) continue;
    ++*count;
    *size += block_bytes(t[i]);
  }
}

// Entry count 2, two entries of 12, next offset 4: 30 bytes, the amount put_interop appends to the
// value block.
constexpr uint32_t kInteropBytes = 30;

// The DeviceSettingDescription row's value bytes for this picture.
uint32_t dvcset_len(const exif_image_t* im) { return im->info_present ? im->info.dvcset_len : 0; }

// Counts and sizes of the primary image into the module state; -1 when the
// values cannot fit one APP1 segment.
int fmt_exifmux_calc_needed_size(const exif_image_t* im) {
  // APP13.
  g_s.app13_size = 0;
  g_s.iptc_pad = 0;
  if (g_s.iptc_count != 0) {
    // The fixed part: marker 2, length 2, 18 identifying bytes, resource id 2, four zero bytes,
    // data length 2. A dataset adds a 5-byte header to its bytes; a single one of 4 bytes gives 30
    // + 9 = 39, padded to 40.
    uint32_t a = 30;
    for (auto& r : g_t.iptc)
      if (on(r)) a += r.count + 5;
    if (a & 1u) {
      ++a;
      g_s.iptc_pad = 1;
    }
    // The segment's length field holds a - 2 in 16 bits. A segment that is too long is dropped,
    // and the photograph is written without it.
    if (a - 2 >= 0x10000u) {
      printk("exifmux: IPTC_SIZE 0x%x exceeds the limit of APP13, IPTC box will not be put!",
             static_cast<unsigned>(a - 2));
      a = 0;
      g_s.iptc_pad = 0;
    }
    g_s.app13_size = a;
  }
  uint32_t v0 = 0, ve = 0, vg = 0;
  scan(g_t.ifd0, kIfd0Rows, false, &g_s.ifd0_count, &v0);
  scan(g_t.exif, kExifRows, true, &g_s.exif_count, &ve);
  // The description's own length replaces the table count.
  exifmux_tag_t* d = find(g_t.exif, kExifRows, 0xa40b);
  // The default row has count 1 and added nothing in the scan, so the real length is added here: 7
  // bytes add 8. An application value (state 2) has its own count and is in the scan's sum
  // already.
  if (d->state == 1) {
    const uint32_t n = dvcset_len(im);
    ve += n > 4 ? (n + 1) & ~1u : 0;
  }
  // The PrintIM block and the interoperability IFD lie in the value block too.
  // PrintImageMatching's 40 bytes are counted by the scan (its table count).
  if (on(*find(g_t.exif, kExifRows, 0xa005))) ve += kInteropBytes;
  // The 32 bytes are SOI 2, APP1 marker 2, length 2, Exif id 6 and TIFF header 8, plus 6 for each
  // of the two directories (entry count 2, next offset 4).
  g_s.head_size = 32 + 12 * (g_s.ifd0_count + g_s.exif_count);
  g_s.gps_count = 0;
  if (on(*find(g_t.ifd0, kIfd0Rows, 0x8825))) {
    scan(g_t.gps, kGpsRows, false, &g_s.gps_count, &vg);
    g_s.head_size += 12 * g_s.gps_count + 6;
  }
  scan(g_t.ifd1, kIfd1Rows, false, &g_s.ifd1_count, &g_s.ifd1_value_size);
  g_s.ifd1_size = 12 * g_s.ifd1_count + 6;
  g_s.value_size = v0 + ve + vg;
  // IFD1's values are included although the thumbnail may be dropped later, so the result holds
  // for both layouts.
  if (g_s.value_size + g_s.ifd1_value_size >= EXIFMUX_MAX_VALUE_BYTES) {
    printk("exifmux: value bytes 0x%x exceed the value block", static_cast<unsigned>(g_s.value_size));
    return -1;
  }
  return 0;
}

// The result lies strictly above n: 1000 gives 1024, but 1024 gives 2048. At least one byte stays
// spare.
uint32_t kib_above(uint32_t n) { return (n / 1024 + 1) * 1024; }

// ---- writing ---------------------------------------------------------------------------

// A memory window whose writers must all fit: a cut value fails the picture
// instead of leaving an offset that points at missing bytes.
struct Win {
  uint8_t* pos;
  uint8_t* base;
  uint8_t* limit;
  bool ok;
};
// ok is sticky: after one short write it stays false, so a builder may fill a whole block and test
// it once at the end. The memput call stands left of the && and runs even after a failure.
void w8(Win& w, uint32_t v) { w.ok = memput_byte(&w.pos, w.base, w.limit, v) == 1 && w.ok; }
void w16(Win& w, uint32_t v) { w.ok = memput_be16(&w.pos, w.base, w.limit, v) == 2 && w.ok; }
void w32(Win& w, uint32_t v) { w.ok = memput_be32(&w.pos, w.base, w.limit, v) == 4 && w.ok; }
void wbytes(Win& w, const void* p, uint32_t n) {
  if (n == 0) return;
  w.ok = memput_bytes(&w.pos, w.base, w.limit, n, p) == static_cast<int>(n) && w.ok;
}
void wzero(Win& w, uint32_t n) {
  if (n == 0) return;
  w.ok = memput_padding(&w.pos, w.base, w.limit, n) == static_cast<int>(n) && w.ok;
}
uint32_t at(const Win& w) { return static_cast<uint32_t>(w.pos - w.base); }

struct Build {
  Win head, val;
  uint32_t value_base;  // TIFF offset of the value buffer + 12
};

// TIFF offsets count from the TIFF header, which starts 12 bytes after SOI. With value_base 1024
// the first byte of the value block has offset 1012.
uint32_t value_offset(const Build& b) { return at(b.val) - 12 + b.value_base; }

// One entry: inline when the value fits four bytes, else an offset and the
// bytes (data, or zeros without data) appended word-aligned.
void put_entry(Build& b, uint16_t code, uint8_t type, uint32_t count, uint32_t value, const uint8_t* data) {
  // An entry takes 12 bytes of the head: code 2, type 2, count 4, value or offset 4. The offsets
  // of the directories that follow are computed from this size.
  const uint64_t n = static_cast<uint64_t>(count) * unit(type);
  w16(b.head, code);
  w16(b.head, type);
  w32(b.head, count);
  const bool inline_ok = n <= 4 && type != EXIF_RATIONAL && type != EXIF_SRATIONAL;
  if (inline_ok) {
    // TIFF puts short values at the left of the field: a single SHORT 1 becomes 00 01 00 00. Two
    // SHORTs come packed in value, the first one in the upper half.
    if (type == EXIF_SHORT && count == 1) {
      w16(b.head, value);
      w16(b.head, 0);
    } else if (type == EXIF_SHORT) {
      w16(b.head, value >> 16);
      w16(b.head, value & 0xffffu);
    } else {
      w32(b.head, value);  // ASCII, BYTE, UNDEFINED: first byte in the most significant
    }
    return;
  }
  // The offset has to be taken before the bytes are appended, since it is the value window's
  // current position.
  w32(b.head, value_offset(b));
  if (data != nullptr)
    wbytes(b.val, data, static_cast<uint32_t>(n));
  else
    wzero(b.val, static_cast<uint32_t>(n));
  // The zero after an odd length puts the next value on an even offset and matches the rounding in
  // block_bytes.
  if (n & 1u) wzero(b.val, 1);
}

// The tag writers of the type families, for a row's own value.
void fmt_exifmux_put_ascii_tag(Build& b, const exifmux_tag_t& r) {
  put_entry(b, r.code, r.type, r.count, r.value, r.data);
}
void fmt_exifmux_put_short_tag(Build& b, const exifmux_tag_t& r) {
  put_entry(b, r.code, r.type, r.count, r.value, r.data);
}
void fmt_exifmux_put_long_tag(Build& b, const exifmux_tag_t& r) {
  put_entry(b, r.code, r.type, r.count, r.value, r.data);
}
void fmt_exifmux_put_rational_tag(Build& b, const exifmux_tag_t& r) {
  put_entry(b, r.code, r.type, r.count, r.value, r.data);
}
void fmt_exifmux_put_undefined_tag(Build& b, const exifmux_tag_t& r) {
  put_entry(b, r.code, r.type, r.count, r.value, r.data);
}

// Callers filter out rows of unknown type first; the default branch would catch a type that unit
// knows and this switch does not. The families have separate writers but share put_entry's layout
// rules.
void put_row(Build& b, const exifmux_tag_t& r) {
  switch (r.type) {
    case EXIF_ASCII: fmt_exifmux_put_ascii_tag(b, r); break;
    case EXIF_SHORT: fmt_exifmux_put_short_tag(b, r); break;
    case EXIF_LONG:
    case EXIF_SLONG: fmt_exifmux_put_long_tag(b, r); break;
    case EXIF_RATIONAL:
    case EXIF_SRATIONAL: fmt_exifmux_put_rational_tag(b, r); break;
    case EXIF_BYTE:
    case EXIF_UNDEFINED: fmt_exifmux_put_undefined_tag(b, r); break;
    default:
      printk("unknown tag type: %d, tag code 0x%x", static_cast<int>(r.type), static_cast<unsigned>(r.code));
      break;
  }
}

// Numerator, then denominator, both big-endian. Signed values arrive as their two's complement
// bits, so one function serves both rational types.
void put_rational(Build& b, uint16_t code, uint8_t type, uint32_t num, uint32_t den) {
  uint8_t v[8];
  store_be32(v, num);
  store_be32(v + 4, den);
  put_entry(b, code, type, 1, 0, v);
}

// count is the tag's fixed length, not that of the text: shorter text is followed by zeros, longer
// text is cut. It must not exceed the 64 bytes of v, and it has to equal the row's count in the
// table, from which the value block was sized.
void put_text(Build& b, uint16_t code, uint32_t count, const char* text) {
  uint8_t v[64] = {};
  const size_t n = std::strlen(text);
  std::memcpy(v, text, n < count ? n : count);
  if (count <= 4) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word = (word << 8) | (i < count ? v[i] : 0u);
    put_entry(b, code, EXIF_ASCII, count, word, nullptr);
    return;
  }
  put_entry(b, code, EXIF_ASCII, count, 0, v);
}

constexpr const char* kMake = "Tessarine              ";   // 9 characters and 14 blanks
constexpr const char* kModel = "Tessarine Mk-One       ";  // 16 characters and 7 blanks
// 11 characters and the closing zero make up the 12 bytes of the table row.
constexpr const char* kSoftware = "Ver.1.0.000";

// The 40-byte PrintIM block at the value window's position.
void put_printim(Build& b) {
  // The scan has reserved 40 bytes for this row, and 12 + 2 + 2 + 3 x 6 + 6 = 40 are written. A
  // change to the block must change the table's count too.
  w16(b.head, 0xc4a5);
  w16(b.head, EXIF_UNDEFINED);
  w32(b.head, 40);
  w32(b.head, value_offset(b));
  const uint32_t start = at(b.val);
  // The literal is split because digits directly behind the \0 would be read as part of an octal
  // escape.
  wbytes(b.val,
         "PrintIM\0"
         "0300",
         12);
  w16(b.val, 0);
  w16(b.val, 3);
  w16(b.val, 0x0001);
  w32(b.val, 0x220022);
  w16(b.val, 0x000a);
  w32(b.val, 0);
  w16(b.val, 0x000b);
  // start + 34 is the window position just behind this word, where the six zero bytes begin.
  w32(b.val, start + 30 + 4);
  wzero(b.val, 6);
}

// next is the offset of IFD1, or 0 when the picture has no thumbnail and the chain of directories
// ends here.
void fmt_exifmux_put_ifd0(Build& b, const exif_image_t* im, uint32_t next) {
  w16(b.head, g_s.ifd0_count);
  for (auto& r : g_t.ifd0) {
    if (!writes(r, false)) continue;
    // A value set by the application wins over a computed one. The switch covers the rows the
    // muxer fills itself; codes without a case go out with the table's value, such as 1 for tag
    // 0x0112.
    if (r.state == 2) {
      put_row(b, r);
      continue;
    }
    switch (r.code) {
      case EXIF_TAG_IMAGE_WIDTH: put_entry(b, r.code, EXIF_LONG, 1, im->width, nullptr); break;
      case EXIF_TAG_IMAGE_LENGTH: put_entry(b, r.code, EXIF_LONG, 1, im->height, nullptr); break;
      case EXIF_TAG_IMAGE_DESCRIPTION: {
        // The description starts at the fourth unit of the file name and takes at most 13
        // characters, so its 14th byte stays zero. Each unit is cut to its low byte.
        char name[EXIF_NAME_UNITS] = {};
        const int n = wstr_len(im->file_name);
        for (int i = 3; i < n && i - 3 < 13; ++i) name[i - 3] = static_cast<char>(im->file_name[i]);
        put_text(b, r.code, 14, name);
        break;
      }
      case EXIF_TAG_MAKE: put_text(b, r.code, 24, kMake); break;
      case EXIF_TAG_MODEL: put_text(b, r.code, 24, kModel); break;
      case EXIF_TAG_X_RESOLUTION:
      case EXIF_TAG_Y_RESOLUTION: put_rational(b, r.code, EXIF_RATIONAL, 72, 1); break;
      case EXIF_TAG_SOFTWARE: put_text(b, r.code, 12, kSoftware); break;
      case EXIF_TAG_DATE_TIME: {
        // One byte longer than the copy, so that strlen in put_text finds a zero even if the date
        // has none.
        char d[21] = {};
        std::memcpy(d, im->date, 20);
        put_text(b, r.code, 20, d);
        break;
      }
      case EXIF_TAG_PRINT_IM: put_printim(b); break;
      // TIFF header 8, entry count 2, 12 per entry and next offset 4: the EXIF IFD starts right
      // behind IFD0. The 11 rows that are on by default give 14 + 132 = 146.
      case EXIF_TAG_EXIF_IFD_POINTER: put_entry(b, r.code, EXIF_LONG, 1, 14 + 12 * g_s.ifd0_count, nullptr); break;
      case EXIF_TAG_GPS_INFO_IFD_POINTER:
        // The GPS IFD follows the EXIF IFD, whose count and next offset add 6 bytes to the 14
        // before it.
        put_entry(b, r.code, EXIF_LONG, 1, 20 + 12 * (g_s.ifd0_count + g_s.exif_count), nullptr);
        break;
      default: put_row(b, r); break;
    }
  }
  w32(b.head, next);
}

// The interoperability IFD, whole, at the value window's position.
void put_interop(Build& b, uint16_t code) {
  // The pointer sits in the entry itself, so put_entry does not move the value window and the
  // directory begins exactly at that offset. Both inner values fit their entries, so no further
  // bytes follow.
  put_entry(b, code, EXIF_LONG, 1, value_offset(b), nullptr);
  w16(b.val, 2);
  w16(b.val, 0x0001);
  w16(b.val, EXIF_ASCII);
  w32(b.val, 4);
  wbytes(b.val, "R98", 4);
  w16(b.val, 0x0002);
  w16(b.val, EXIF_UNDEFINED);
  w32(b.val, 4);
  wbytes(b.val, "0100", 4);
  w32(b.val, 0);
}

void fmt_exifmux_put_exif_ifd(Build& b, const exif_image_t* im, const exif_image_info_t& x, uint32_t primary_size) {
  w16(b.head, g_s.exif_count);
  for (auto& r : g_t.exif) {
    // The same tests as in writes, spelled out here so that a row which the application has set
    // but the Exif version excludes can be reported.
    if (!on(r) || unit(r.type) == 0) continue;
    if (gated(r)) {
      if (r.state == 2) {
        const exifmux_tag_t* ver = find(g_t.exif, kExifRows, 0x9000);
        printk("tag code 0x%x is not supported on ExifVer 0x%x", static_cast<unsigned>(r.code),
               static_cast<unsigned>(ver->value));
      }
      continue;
    }
    if (r.state == 2) {
      put_row(b, r);
      continue;
    }
    const uint32_t iso = g_s.iso_round ? exifmux_round_iso(x.iso) : x.iso;
    switch (r.code) {
      case EXIF_TAG_EXPOSURE_TIME: put_rational(b, r.code, R, x.exposure_num, x.exposure_den); break;
      case EXIF_TAG_FNUMBER: put_rational(b, r.code, R, x.fnumber_num, x.fnumber_den); break;
      case EXIF_TAG_EXPOSURE_PROGRAM: put_entry(b, r.code, SH, 1, x.exposure_program & 0xffffu, nullptr); break;
      // The SHORT field keeps the lower 16 bits of the speed; the LONG row below carries the full
      // value when the version lets it through.
      case EXIF_TAG_ISO_SPEED_RATINGS: put_entry(b, r.code, SH, 1, iso & 0xffffu, nullptr); break;
      case EXIF_TAG_ISO_SPEED: put_entry(b, r.code, L, 1, iso, nullptr); break;
      case EXIF_TAG_DATE_TIME_ORIGINAL:
      case EXIF_TAG_DATE_TIME_DIGITIZED: {
        char d[21] = {};
        std::memcpy(d, im->date, 20);
        put_text(b, r.code, 20, d);
        break;
      }
      case EXIF_TAG_COMPRESSED_BITS_PER_PIXEL:
        // Bytes over height x (width / 8) equals bits over pixels: 518400 bytes at 1920 x 1080
        // give 518400 / 259200, or 2 bits per pixel.
        put_rational(b, r.code, R, primary_size, im->height * (im->width / 8));
        break;
      case EXIF_TAG_SHUTTER_SPEED_VALUE:
        put_rational(b, r.code, SR, static_cast<uint32_t>(x.shutter_num), static_cast<uint32_t>(x.shutter_den));
        break;
      case EXIF_TAG_APERTURE_VALUE: put_rational(b, r.code, R, x.aperture_num, x.aperture_den); break;
      case EXIF_TAG_EXPOSURE_BIAS_VALUE:
        put_rational(b, r.code, SR, static_cast<uint32_t>(int32_t{x.bias_num}),
                     static_cast<uint32_t>(int32_t{x.bias_den}));
        break;
      case EXIF_TAG_MAX_APERTURE_VALUE: put_rational(b, r.code, R, x.max_aperture_num, x.max_aperture_den); break;
      case EXIF_TAG_SUBJECT_DISTANCE: put_rational(b, r.code, R, x.distance_num, x.distance_den); break;
      case EXIF_TAG_METERING_MODE: put_entry(b, r.code, SH, 1, x.metering_mode, nullptr); break;
      case EXIF_TAG_LIGHT_SOURCE: put_entry(b, r.code, SH, 1, x.light_source, nullptr); break;
      // With the mask on, the three lowest bits remain: 0x19 becomes 0x01.
      case EXIF_TAG_FLASH: put_entry(b, r.code, SH, 1, g_s.flash_mask ? x.flash & 7u : x.flash, nullptr); break;
      case EXIF_TAG_FOCAL_LENGTH: put_rational(b, r.code, R, x.focal_num, x.focal_den); break;
      case EXIF_TAG_FLASHPIX_VERSION: put_entry(b, r.code, U, 4, load_be32(x.flashpix), nullptr); break;
      case EXIF_TAG_COLOR_SPACE: put_entry(b, r.code, SH, 1, x.color_space, nullptr); break;
      case EXIF_TAG_PIXEL_X_DIMENSION: put_entry(b, r.code, L, 1, im->width, nullptr); break;
      case EXIF_TAG_PIXEL_Y_DIMENSION: put_entry(b, r.code, L, 1, im->height, nullptr); break;
      case EXIF_TAG_INTEROPERABILITY_IFD_POINTER: put_interop(b, r.code); break;
      case EXIF_TAG_EXPOSURE_INDEX: put_rational(b, r.code, R, x.exposure_index_num, x.exposure_index_den); break;
      case EXIF_TAG_SENSING_METHOD: put_entry(b, r.code, SH, 1, x.sensing_method, nullptr); break;
      case EXIF_TAG_FILE_SOURCE:
      case EXIF_TAG_SCENE_TYPE: {
        // A reader takes the first byte of a count of 1, so the low byte moves to the top: 3 goes
        // out as 03 00 00 00. The next byte of the setting follows it.
        const uint32_t f = r.code == 0xa300 ? x.file_source : x.scene_type;
        put_entry(b, r.code, U, 1, (f & 0xffu) << 24 | (f & 0xff00u) << 8, nullptr);
        break;
      }
      case EXIF_TAG_CUSTOM_RENDERED: put_entry(b, r.code, SH, 1, x.custom_rendered, nullptr); break;
      case EXIF_TAG_EXPOSURE_MODE: put_entry(b, r.code, SH, 1, x.exposure_mode, nullptr); break;
      case EXIF_TAG_WHITE_BALANCE: put_entry(b, r.code, SH, 1, x.white_balance, nullptr); break;
      case EXIF_TAG_DIGITAL_ZOOM_RATIO: put_rational(b, r.code, R, x.zoom_num, x.zoom_den); break;
      case EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM: put_entry(b, r.code, SH, 1, x.focal_35mm, nullptr); break;
      case EXIF_TAG_SCENE_CAPTURE_TYPE: put_entry(b, r.code, SH, 1, x.scene_capture, nullptr); break;
      case EXIF_TAG_GAIN_CONTROL: put_entry(b, r.code, SH, 1, x.gain_control, nullptr); break;
      case EXIF_TAG_CONTRAST: put_entry(b, r.code, SH, 1, x.contrast, nullptr); break;
      case EXIF_TAG_SATURATION: put_entry(b, r.code, SH, 1, x.saturation, nullptr); break;
      case EXIF_TAG_SHARPNESS: put_entry(b, r.code, SH, 1, x.sharpness, nullptr); break;
      case EXIF_TAG_DEVICE_SETTING_DESCRIPTION: {
        // Up to 4 bytes go into the entry and longer ones into the value block, in step with the
        // bytes added by the sizing pass. Without a description four zero bytes stand in the entry
        // and cost no value bytes.
        const uint32_t n = dvcset_len(im);
        if (n == 0 || x.dvcset == nullptr)
          put_entry(b, r.code, U, 4, 0, nullptr);
        else if (n <= 4)
          put_entry(b, r.code, U, n, load_be32(x.dvcset), nullptr);
        else
          put_entry(b, r.code, U, n, 0, x.dvcset);
        break;
      }
      case EXIF_TAG_SUBJECT_DISTANCE_RANGE: put_entry(b, r.code, SH, 1, x.distance_range, nullptr); break;
      default: put_row(b, r); break;
    }
  }
  w32(b.head, 0);
}

void put_gps_ifd(Build& b) {
  w16(b.head, g_s.gps_count);
  for (auto& r : g_t.gps)
    if (writes(r, false)) put_row(b, r);
  w32(b.head, 0);
}

// Runs when thumbnail bytes follow the value block. thumb_off is their TIFF offset and t their
// length, SOI included.
void put_ifd1(Build& b, exif_image_t* im, uint32_t thumb_off, uint32_t t) {
  w16(b.head, g_s.ifd1_count);
  for (auto& r : g_t.ifd1) {
    if (!writes(r, false)) continue;
    if (r.state == 2) {
      put_row(b, r);
      continue;
    }
    switch (r.code) {
      case EXIF_TAG_IMAGE_WIDTH: put_entry(b, r.code, L, 1, im->thumb_w, nullptr); break;
      case EXIF_TAG_IMAGE_LENGTH: put_entry(b, r.code, L, 1, im->thumb_h, nullptr); break;
      case EXIF_TAG_X_RESOLUTION:
      case EXIF_TAG_Y_RESOLUTION: put_rational(b, r.code, R, 72, 1); break;
      case EXIF_TAG_DATE_TIME: {
        char d[21] = {};
        std::memcpy(d, im->date, 20);
        put_text(b, r.code, 20, d);
        break;
      }
      case EXIF_TAG_JPEG_INTERCHANGE_FORMAT: put_entry(b, r.code, L, 1, thumb_off, nullptr); break;
      case EXIF_TAG_JPEG_INTERCHANGE_FORMAT_LENGTH:
        // The length value begins 8 bytes into its entry, after code 2, type 2 and count 4. The
        // position is counted from the start of the head block.
        im->jif_len_pos = at(b.head) + 8;
        put_entry(b, r.code, L, 1, t, nullptr);
        break;
      default: put_row(b, r); break;
    }
  }
  w32(b.head, 0);
}

// SOI, APP13, the APP1 head and every IFD of the primary image.
bool fmt_exifmux_put_header(exif_image_t* im, uint32_t h, uint32_t v, uint32_t t, uint32_t primary_size,
                            exifmux_ctx_t* c) {
  // The windows span the blocks in full, rounding included. What stays unwritten is zero from
  // alloc_mem and goes into the file as padding, so that the value block starts at a position
  // known before the entries are built.
  Build b{{c->head, c->head, c->head + h, true}, {c->value, c->value, c->value + v, true}, g_s.value_base};
  Win& w = b.head;
  w16(w, 0xffd8);
  const uint32_t a = g_s.app13_size;
  if (a != 0) {
    w16(w, 0xffed);
    w16(w, a - 2);
    wbytes(w,
           "Photoshop 3.0\0"
           "8BIM",
           18);
    w16(w, 0x0404);
    w32(w, 0);
    // The resource's data length: the datasets plus the pad byte, without the 30 fixed bytes.
    w16(w, a - 30);
    for (auto& r : g_t.iptc) {
      if (!on(r)) continue;
      w8(w, 0x1c);
      w16(w, r.code);
      w16(w, r.count);
      // A dataset of up to 4 bytes has no pool block, as its bytes are packed in value; data is
      // used for the longer ones.
      if (r.count <= 4) {
        for (uint32_t i = 0; i < r.count; ++i) w8(w, r.value >> (24 - 8 * i));  // most significant first
      } else {
        wbytes(w, r.data, r.count);
      }
    }
    if (g_s.iptc_pad) w8(w, 0);
  }
  w16(w, 0xffe1);
  // The APP1 length covers the head behind SOI and marker, the value block and the thumbnail.
  // value_base 1024, v 1024 and t 0 give 2044. Callers have checked that the sum fits 16 bits.
  w16(w, g_s.value_base + v + t - 4);
  wbytes(w, "Exif\0\0MM\0\x2a\0\0\0\x08", 14);
  // IFD1 lies behind IFD0, the EXIF IFD and, when present, the GPS IFD: 20 bytes besides the
  // entries of the first two, and 6 more for the third.
  const uint32_t ifd1_off = 20 + 12 * (g_s.ifd0_count + g_s.exif_count) + (g_s.gps_count ? 12 * g_s.gps_count + 6 : 0);
  fmt_exifmux_put_ifd0(b, im, t != 0 ? ifd1_off : 0);
  // The settings are copied into the context. Without them the picture is still written, with
  // zeros in the camera fields.
  exif_image_info_t& x = c->info;
  if (im->info_present) {
    x = im->info;
  } else {
    printk_color(1, "FATAL ERROR! No exif info!");
    x = exif_image_info_t{};
  }
  fmt_exifmux_put_exif_ifd(b, im, x, primary_size);
  if (g_s.gps_count) put_gps_ifd(b);
  // The thumbnail follows the value block directly, which gives it the TIFF offset value_base + v
  // - 12.
  if (t != 0) put_ifd1(b, im, g_s.value_base + v - 12, t);
  return b.head.ok && b.val.ok;
}

// ---- frames ----------------------------------------------------------------------

// The n-th waiting picture of the capture's object (nullptr on a refused
// peek, an empty descriptor past the object's ring).
const bits_info_t* peek(const exif_image_t* im, uint32_t n) { return mw_frame_peek(im->frames, im->obj, n); }
void take(const exif_image_t* im, const bits_info_t* d) { mw_frame_take(im->frames, im->obj, d); }
// A null descriptor counts as size 0 and type 0, so the selection code can compare types without
// testing the pointer first.
uint32_t size_of(const bits_info_t* d) { return d ? d->size() : 0; }
uint32_t type_of(const bits_info_t* d) { return d ? d->type() : 0; }

struct Ring {
  uintptr_t start, end;
  uint32_t base;
  // A descriptor's address is the DSP's (physical) or the ARM's form of
  // the same byte: both are compared in the physical form.
  uintptr_t ptr(const bits_info_t* d, uint32_t off) const {
    return fmt_ring_ptr_add(off, start + ((d->start & 0x1fffffffu) - (base & 0x1fffffffu)), start, end);
  }
  uint8_t byte(const bits_info_t* d, uint32_t off) const { return *reinterpret_cast<const uint8_t*>(ptr(d, off)); }
};

Ring ring_of(const exif_image_t* im) {
  // The start address is translated; the end follows from the ring's length, so the two bounds
  // belong to one mapping.
  const uintptr_t s = reinterpret_cast<uintptr_t>(dram_ptr(im->ring_start));
  return {s, s + (im->ring_end - im->ring_start), im->ring_start};
}

// The encoder's fixed header: the markers where the rewrite expects them.
bool header_ok(const Ring& r, const bits_info_t* d) {
  static const uint16_t kAt[][2] = {{0, 0xffd8},   {2, 0xffe0},   {20, 0xffdb},  {89, 0xffdb}, {158, 0xffc0},
                                    {177, 0xffc4}, {210, 0xffc4}, {393, 0xffc4}, {426, 0xffc4}};
  // The stream writer copies from fixed offsets and takes the rest of the picture from byte 609
  // on. The lower bound keeps size - 609 positive and bytes 609 and 610 inside the picture.
  if (size_of(d) < 613) return false;
  for (auto& e : kAt)
    if ((r.byte(d, e[0]) << 8 | r.byte(d, e[0] + 1)) != e[1]) return false;
  return true;
}

// Copies a picture without SOI and APP0, with its two DQT segments merged into one and its four
// DHT segments into one. That saves 2 + 18 + 4 + 3 x 4 = 36 bytes, which is why callers count size
// - 36; skip takes off more. The SOI has to be written before.
int fmt_exifmux_write_stream(exif_image_t* im, const Ring& r, const bits_info_t* d, uint32_t skip) {
  // DQT marker and new length: 0x84 = 132, the length field's 2 and two tables of 65.
  static const uint8_t kDqt[4] = {0xff, 0xdb, 0x00, 0x84};
  // New DHT length: 0x01a2 = 418, which is 2 + 29 + 179 + 29 + 179.
  static const uint8_t kDhtLen[2] = {0x01, 0xa2};
  const uint32_t size = size_of(d);
  // Offset and length of each run in the source. 24 and 93 lie 4 bytes behind the DQT markers at
  // 20 and 89. The run at 158 takes the 19 bytes of SOF0 and the first DHT marker; {0, 0} stands
  // for the new DHT length, and the rest are table bodies without marker and length.
  const uint32_t pieces[][2] = {{24, 65}, {93, 65}, {158, 21}, {0, 0}, {181, 29}, {214, 179}, {397, 29}, {430, 179}};
  bool ok = im->p_sink->write(im->sink, 4, kDqt) == 4;
  for (auto& p : pieces) {
    if (!ok) break;
    if (p[1] == 0)
      ok = im->p_sink->write(im->sink, 2, kDhtLen) == 2;
    else
      ok = fmt_write_stream(im->p_sink, im->sink, p[1], r.ptr(d, p[0]), r.start, r.end) == 0;
  }
  // The last table ends at 609. skip leaves out bytes from there on, before the remainder is
  // copied.
  if (ok) ok = fmt_write_stream(im->p_sink, im->sink, size - 609 - skip, r.ptr(d, 609 + skip), r.start, r.end) == 0;
  if (!ok) {
    printk("fmt_exifmux_write_stream(): fmt_write_stream() fail.");
    im->error = 1;
    return -1;
  }
  return 0;
}

// Flags the image but posts nothing: the callers post the write error, so it is reported once.
int sink_write(exif_image_t* im, const void* p, uint32_t n) {
  if (im->p_sink->write(im->sink, n, p) != static_cast<int>(n)) {
    printk("fmt_exifmux_process(): p_sink->write() fail.");
    im->error = 1;
    return -1;
  }
  return 0;
}

int write_fail(exif_image_t* im) {
  im->error = 1;
  return post(E_WRITE);
}

int alloc_mem(exifmux_ctx_t* c, uint32_t h, uint32_t v) {
  void* hb = nullptr;
  void* vb = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &hb, &c->head_raw, h) != 0) {
    printk("fmt_exifmux_alloc_mem allocate fail");
    return -1;
  }
  if (mw_mpl_get(MW_POOL_GENERAL, &vb, &c->value_raw, v) != 0) {
    // The first block is given back here, since held is not set yet and release_mem would pass
    // over it.
    mw_mpl_rel(MW_POOL_GENERAL, c->head_raw);
    c->head_raw = nullptr;
    printk("fmt_exifmux_alloc_mem allocate fail");
    return -1;
  }
  // Both blocks are later written to the sink whole, so their unused tails must be zero rather
  // than old pool contents.
  std::memset(hb, 0, h);
  std::memset(vb, 0, v);
  c->head = static_cast<uint8_t*>(hb);
  c->value = static_cast<uint8_t*>(vb);
  c->held = 1;
  return 0;
}

int release_mem(exifmux_ctx_t* c) {
  int r = 0;
  // held turns a second release into a no-op with result 0. close depends on this, as the process
  // call has normally released the blocks already.
  if (!c->held) return 0;
  if (c->head_raw && mw_mpl_rel(MW_POOL_GENERAL, c->head_raw) != 0) {
    printk("fmt_exifmux_close() release head mem fail %x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->head_raw)));
    r = -1;
  }
  if (c->value_raw && mw_mpl_rel(MW_POOL_GENERAL, c->value_raw) != 0) {
    printk("fmt_exifmux_close() release info mem fail %x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->value_raw)));
    r = -1;
  }
  // The pointers are dropped even if the pool refused a block, so a later close does not try it
  // again.
  c->head = c->value = nullptr;
  c->head_raw = c->value_raw = nullptr;
  c->held = 0;
  return r;
}

// The sizes of one picture's EXIF head: H, V, B, whether they fit an APP1
// segment with t thumbnail bytes.
struct Sizes {
  uint32_t h, v;
};
// Needs the results of the sizing pass. It also stores value_base, from which the head's offsets
// are computed, so the last call before write_head fixes the layout. 500 head bytes and an APP13
// of 40 give h 1024 and value_base 984.
Sizes sizes(bool ifd1) {
  Sizes s;
  s.h = kib_above(g_s.head_size + (ifd1 ? g_s.ifd1_size : 0) + g_s.app13_size);
  s.v = kib_above(g_s.value_size + (ifd1 ? g_s.ifd1_value_size : 0));
  g_s.value_base = s.h - g_s.app13_size;
  g_s.value_block = s.v;
  return s;
}

// Header of a picture with t thumbnail bytes: built and written. 0, -1.
int write_head(exif_image_t* im, exifmux_ctx_t* c, const Sizes& s, uint32_t t, uint32_t primary_size) {
  // On success the blocks stay held, because the second image's head may reuse them, and the
  // caller has to release them. After a failure nothing is held.
  if (alloc_mem(c, s.h, s.v) != 0) return post(FMT_E_PICTURE);
  if (!fmt_exifmux_put_header(im, s.h, s.v, t, primary_size, c)) {
    printk("fmt_exifmux_process(): the EXIF head does not fit its blocks");
    release_mem(c);
    return post(FMT_E_PICTURE);
  }
  if (sink_write(im, c->head, s.h) != 0 || sink_write(im, c->value, s.v) != 0) {
    release_mem(c);
    return post(E_WRITE);
  }
  return 0;
}

// The second image (MPF screennail) head: SOI, APP1, IFD0, EXIF IFD.
int put_secexif_head(exif_image_t* im, exifmux_ctx_t* c) {
  // Reuses the primary's two blocks, so the primary's head must have gone to the sink before.
  // Nothing is padded here: the values follow the directories at once, and the exact head size
  // serves as value_base. The default tables have three rows on, which makes 32 + 12 x 3 = 68
  // bytes and no values.
  uint32_t n0 = 0, ne = 0, v0 = 0, ve = 0;
  scan(g_t.sec_ifd0, kSecIfd0Rows, false, &n0, &v0);
  scan(g_t.sec_exif, kSecExifRows, false, &ne, &ve);
  const uint32_t head = 32 + 12 * (n0 + ne);
  const uint32_t vs = v0 + ve;
  Build b{{c->head, c->head, c->head + head, true}, {c->value, c->value, c->value + vs + 1, true}, head};
  w16(b.head, 0xffd8);
  w16(b.head, 0xffe1);
  w16(b.head, head + vs - 4);
  wbytes(b.head, "Exif\0\0MM\0\x2a\0\0\0\x08", 14);
  w16(b.head, n0);
  for (auto& r : g_t.sec_ifd0) {
    if (!writes(r, false)) continue;
    // The pointer is computed as in the primary's IFD0: one entry gives 14 + 12 = 26. A value set
    // by the application is written as it stands.
    if (r.code == 0x8769 && r.state == 1)
      put_entry(b, r.code, L, 1, 14 + 12 * n0, nullptr);
    else
      put_row(b, r);
  }
  w32(b.head, 0);
  w16(b.head, ne);
  for (auto& r : g_t.sec_exif)
    if (writes(r, false)) put_row(b, r);
  w32(b.head, 0);
  if (!b.head.ok || !b.val.ok || im->p_sink->write(im->sink, head, c->head) != static_cast<int>(head) ||
      (vs && im->p_sink->write(im->sink, vs, c->value) != static_cast<int>(vs))) {
    printk("fmt_exifmux_put_secexif_head(): p_sink->write() failed.");
    im->error = 1;
    return -1;
  }
  return 0;
}

// Foretells the bytes that put_secexif_head and the stream writer produce together, as the index
// ahead of the primary already needs the second image's size. A change to either writer must be
// repeated here.
uint32_t sec_image_size(uint32_t screen_size) {
  uint32_t n0 = 0, ne = 0, v0 = 0, ve = 0;
  scan(g_t.sec_ifd0, kSecIfd0Rows, false, &n0, &v0);
  scan(g_t.sec_exif, kSecExifRows, false, &ne, &ve);
  return 32 + 12 * (n0 + ne) + v0 + ve + screen_size - 36;
}

// The APP2 MPF segment of a primary image of p bytes before it.
int put_mp(exif_image_t* im, exifmux_ctx_t* c, const Sizes& s, uint32_t t, uint32_t primary_size,
           uint32_t screen_size) {
  // The index directory takes 5 x 12 + 6 = 66 bytes, and its two long values take 32 + 66 = 98.
  constexpr uint32_t mn = kMpIndexRows, mi = 12 * mn + 6, mv = 32 + 66;
  const uint32_t s2 = sec_image_size(screen_size);
  im->second_size = s2;
  // The size of the whole first image: head, value block, thumbnail, this segment (66 + 98 + 16 =
  // 180 bytes) and the primary, which loses 36 bytes in the stream writer.
  const uint32_t p = s.h + s.v + t + (mi + mv + 16) + (primary_size - 36);
  // Image offsets in the index count from its own TIFF header, 8 bytes into the segment (marker 2,
  // length 2, id 4). The position must be read before the segment is written. p counts from SOI,
  // so the two agree when the picture starts at sink position 0.
  const uint32_t mp_base = static_cast<uint32_t>(im->p_sink->position(im->sink)) + 8;
  uint8_t seg[2 + 2 + 4 + 8 + mi + mv];
  Win w{seg, seg, seg + sizeof seg, true};
  w16(w, 0xffe2);
  w16(w, mi + mv + 14);
  wbytes(w, "MPF\0MM\0\x2a\0\0\0\x08", 12);
  // b takes a copy of w with its position, so from here on b.head does the writing. The value
  // window opens right behind the directory.
  Build b{w, {seg + 16 + mi, seg + 16 + mi, seg + sizeof seg, true}, 0};
  // value_offset takes the 12 off again, which leaves 8 + 66 = 74, the first byte after the
  // directory.
  b.value_base = 8 + mi + 12;
  w16(b.head, mn);
  put_entry(b, 0xb000, U, 4, 0x30313030u, nullptr);
  put_entry(b, 0xb001, L, 1, 2, nullptr);
  uint8_t entries[32] = {};
  // The second entry's type word depends on the screennail's size: 1920 or 1440 by 1080 gets one
  // code, any other size the other.
  const bool large = (im->screen_w == 1920 || im->screen_w == 1440) && im->screen_h == 1080;
  store_be32(entries, 0x80030000u);
  store_be32(entries + 4, p);
  store_be32(entries + 8, 0);
  entries[12] = 0;
  entries[13] = 2;
  store_be32(entries + 16, large ? 0x40010002u : 0x40010001u);
  store_be32(entries + 20, s2);
  // The second image starts at p, directly behind the first. The first entry keeps offset 0.
  store_be32(entries + 24, p - mp_base);
  put_entry(b, 0xb002, U, 32, 0, entries);
  put_entry(b, 0xb003, U, 66, 0, nullptr);
  put_entry(b, 0xb004, L, 1, 1, nullptr);
  w32(b.head, 0);
  (void)c;
  if (!b.head.ok || !b.val.ok || im->p_sink->write(im->sink, sizeof seg, seg) != static_cast<int>(sizeof seg)) {
    printk("fmt_exifmux_put_mp(): p_sink->write() failed.");
    printk("fmt_exifmux_process(): fmt_exifmux_put_mp() fail.");
    return write_fail(im);
  }
  return 0;
}

// Screennail as delivered in APP2 segments of at most 65533 bytes.
int put_app2_screennail(exif_image_t* im, const Ring& r, const bits_info_t* d) {
  const uint32_t size = size_of(d);
  // 70000 bytes go out as 65533 and 4467. An exact multiple ends with an empty segment: for 65533
  // bytes k is 2, and the last length field holds 2. With its own 2 bytes added, 65533 gives the
  // largest length that fits 16 bits.
  const uint32_t k = size / 65533 + 1;
  uint32_t off = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t n = i + 1 < k ? 65533 : size % 65533;
    const uint8_t hdr[4] = {0xff, 0xe2, static_cast<uint8_t>((n + 2) >> 8), static_cast<uint8_t>(n + 2)};
    if (im->p_sink->write(im->sink, 4, hdr) != 4 ||
        (n && fmt_write_stream(im->p_sink, im->sink, n, r.ptr(d, off), r.start, r.end) != 0)) {
      printk("fmt_exifmux_process(): fmt_write_stream() fail.");
      return write_fail(im);
    }
    off += n;
  }
  return 0;
}

int ms(const SYSTIM& from, const SYSTIM& to) { return static_cast<int>(to.ltime - from.ltime); }

exifmux_ctx_t* ctx_of(FMT_CONTEXT* h) {
  loc_mtx(g_s.mutex);
  auto* c = static_cast<exifmux_ctx_t*>(h->inst);
  unl_mtx(g_s.mutex);
  return c;
}

// The first of frames 1..n+1 of the class 2 not taken yet with the type.
const bits_info_t* piv_frame(const exif_image_t* im, uint32_t n, uint32_t type) {
  // Frames already taken can still be in the queue, so they are passed over rather than ending the
  // search.
  for (uint32_t i = 1; i <= n + 1; ++i) {
    const bits_info_t* d = peek(im, i);
    if (d == nullptr || d == &mw_frame_none) break;
    if (fmt_frame_class(d) == 2 && !d->taken() && type_of(d) == type) return d;
  }
  return nullptr;
}

void remove_frames(const exif_image_t* im, uint32_t k) {
  for (uint32_t i = 0; i < k; ++i) mw_frame_release(im->frames, im->obj);
}

// Writes the primary without thumbnail or IFD1. With role 2 the frame is looked up by type 5, and
// a missing one gives -2 with no error posted; otherwise a type 6 frame in front means that the
// primary is the second. Header and size are checked before the first write, and a failure leaves
// the frames in the queue.
int mode_full(exif_image_t* im, exifmux_ctx_t* c, const bits_info_t* f1, uint32_t n) {
  const bool piv = im->role == 2;
  const bits_info_t* d = piv ? piv_frame(im, n, 5) : (type_of(f1) == 6 ? peek(im, 2) : f1);
  if (d == nullptr) return piv ? -2 : post(FMT_E_PICTURE);
  const Ring r = ring_of(im);
  const uint32_t size = size_of(d);
  printk("==> Picture Size: full %x", static_cast<unsigned>(size));
  if (!header_ok(r, d) || fmt_exifmux_calc_needed_size(im) != 0) return post(FMT_E_PICTURE);
  const Sizes s = sizes(false);
  // The value that put_header will store as APP1 length, with no thumbnail. It has to fit 16 bits.
  if (s.h - g_s.app13_size + s.v - 4 > 0xffffu) return post(FMT_E_PICTURE);
  SYSTIM t0{}, t1{};
  get_tim(&t0);
  if (write_head(im, c, s, 0, size) != 0) return -1;
  get_tim(&t1);
  printk("====exifmuxer takes %d ms to mux photo", ms(t0, t1));
  const int w = fmt_exifmux_write_stream(im, r, d, 0);
  release_mem(c);
  if (w != 0) {
    printk("fmt_exifmux_process(): fmt_exifmux_write_stream() fail.");
    return post(E_WRITE);
  }
  get_tim(&t0);
  printk("====exifmuxer takes %d ms to write", ms(t1, t0));
  im->primary_len = size - 36;
  if (piv) {
    take(im, d);
    ++im->consumed;
  } else {
    // The thumbnail and the primary go as a pair, in whichever order they came.
    remove_frames(im, 2);
  }
  return 0;
}

// Copies the type 6 frame to the sink as delivered, its own SOI and header included, so it needs
// neither the header check nor a context. With role 2 the type 5 frame is taken along with it, as
// both belong to one picture; the process call has already made sure that one waits.
int mode_thm_file(exif_image_t* im, const bits_info_t* f1, uint32_t n) {
  const bool piv = im->role == 2;
  const bits_info_t* p = nullptr;
  const bits_info_t* d = nullptr;
  if (piv) {
    p = piv_frame(im, n, 5);
    d = piv_frame(im, n, 6);
    if (d == nullptr) return -2;
  } else {
    d = type_of(f1) == 6 ? f1 : peek(im, 2);
    if (d == nullptr) return post(FMT_E_PICTURE);
  }
  const Ring r = ring_of(im);
  if (fmt_write_stream(im->p_sink, im->sink, size_of(d), r.ptr(d, 0), r.start, r.end) != 0) {
    printk("fmt_exifmux_process(): fmt_write_stream() fail.");
    return write_fail(im);
  }
  if (piv) {
    take(im, p);
    take(im, d);
  } else {
    remove_frames(im, 2);
  }
  return 0;
}

// Thumbnail (and screennail) and primary of modes 9 and 10.
// ---- debug dumps (mode 9) ------------------------------------------------------------

// The picture's file name cut at ".J" with ext appended ("" when the name
// has no ".J" or the result does not fit).
bool dump_name(const exif_image_t* im, const char16_t* ext, char16_t* out, size_t cap) {
  size_t n = 0;
  while (n < EXIF_NAME_UNITS && im->file_name[n] != 0) ++n;
  size_t cut = n;
  // The last match wins, so an earlier .J in the name does no harm: A.JPG with .RAW becomes A.RAW.
  for (size_t i = 0; i + 1 < n; ++i)
    if (im->file_name[i] == u'.' && (im->file_name[i + 1] == u'J' || im->file_name[i + 1] == u'j')) cut = i;
  if (cut == n) return false;
  size_t e = 0;
  while (ext[e] != 0) ++e;
  // The 1 is for the closing zero, which the second loop copies along with the extension.
  if (cut + e + 1 > cap) return false;
  for (size_t i = 0; i < cut; ++i) out[i] = im->file_name[i];
  for (size_t i = 0; i <= e; ++i) out[cut + i] = ext[i];
  return true;
}

// Writes size bytes of DRAM from the address (DSP or ARM form) into a new
// file; an area outside DRAM is not read.
bool dump_area(const exif_image_t* im, const char16_t* ext, uint32_t addr, uint64_t size) {
  char16_t name[EXIF_NAME_UNITS + 8];
  // The two address forms differ above the low 29 bits, so those are kept and the DRAM base is put
  // in front.
  const uint32_t at = DRAM_BASE | (addr & 0x1fffffffu);
  // The order of the tests matters: size is compared with DRAM_SIZE before it is subtracted from
  // it, so the difference cannot wrap.
  if (size == 0 || size > DRAM_SIZE || at - DRAM_BASE > DRAM_SIZE - size ||
      !dump_name(im, ext, name, sizeof name / sizeof name[0])) {
    printk("Exifmux: dump of %x (%u bytes) refused", static_cast<unsigned>(addr), static_cast<unsigned>(size));
    return false;
  }
  FF_FILE* f = ff_fopen(name, "w");
  if (f == nullptr) return false;
  const uint32_t n = ff_fwrite(dram_ptr(at), 1, static_cast<uint32_t>(size), f);
  ff_fclose(f);
  return n == size;
}

// After the primary picture: the encoder's YUV picture and the raw readout
// next to the file, when the save flags ask for them.
void debug_dumps(const exif_image_t* im) {
  if (g_s.save_yuv) {
    uint32_t e[5] = {};
    const bool got = im->frames != nullptr && im->frames->enc_info(e) == 0;
    // 0xdeadbeef counts as no address. A zero in the first word is accepted if the second is set,
    // since an address of 0 alone does not prove that the picture is missing.
    if (got && ((e[0] != 0 && e[0] != 0xdeadbeefu) || (e[0] == 0 && e[1] != 0))) {
      printk("Yaddr = %x %x", static_cast<unsigned>(e[0]), static_cast<unsigned>(e[1]));
      const uint64_t size = uint64_t(im->width) * im->height;
      dump_area(im, u".Y", e[0], size);
      dump_area(im, u".UV", e[1], size);
    } else {
      printk("Exifmux: Cannot save yuv data except ENCODE_mode");
    }
  }
  if (g_s.save_raw) {
    uint32_t r[4] = {};
    if (im->frames == nullptr || im->frames->raw_info(r) != 0 || r[0] == 0 || r[0] == 0xdeadbeefu) {
      printk("Exifmux: Cannot save bayer data except ENCODE_mode");
    } else {
      printk("Exifmux: Raw %x ", static_cast<unsigned>(r[0]));
      dump_area(im, u".RAW", r[0], uint64_t(r[2]) * r[3] * 2);
    }
  }
}

// Writes thumbnail and primary, and with triple the screennail too. Type 6 is the thumbnail and
// type 7 the screennail. Their order in the queue is not fixed, so up to three frames are looked
// at and sorted by type before anything is written.
int mode_thm_full(exif_image_t* im, exifmux_ctx_t* c, const bits_info_t* f1, uint32_t n, bool triple) {
  const bool piv = im->role == 2;
  const bits_info_t *th = nullptr, *pr = nullptr, *sc = nullptr;
  const uint32_t drop = triple ? 3 : 2;
  if (piv && triple) {
    printk("PIV cannot do tripleview");
    return -1;
  }
  if (piv) {
    pr = piv_frame(im, n, 5);
    th = piv_frame(im, n, 6);
    if (pr == nullptr || th == nullptr) return -2;
  } else {
    // Frames 2 and 3 may be missing or be the end marker; both turn into null here, and their type
    // then reads as 0.
    auto frame = [&](uint32_t i) {
      const bits_info_t* d = peek(im, i);
      return size_of(d) != 0 && size_of(d) != kEnd ? d : nullptr;
    };
    const bits_info_t* f[3] = {f1, frame(2), frame(3)};
    auto ty = [&](int i) { return type_of(f[i]); };
    if (triple) {
      int si = ty(0) == 7 ? 0 : ty(1) == 7 ? 1 : ty(2) == 7 ? 2 : -1;
      if (si < 0) {
        printk("TRIPLEVIEW Fail, cnanot found screennail.");
        remove_frames(im, drop);
        return post(FMT_E_PICTURE);
      }
      // o receives the two indexes besides the screennail's. Types 5, 7, 6 give si 1, o {0, 2} and
      // ti 2: thumbnail f[2], primary f[0].
      int o[2], k = 0;
      for (int i = 0; i < 3; ++i)
        if (i != si) o[k++] = i;
      const int ti = ty(o[0]) == 6 ? o[0] : ty(o[1]) == 6 ? o[1] : -1;
      if (ti >= 0) {
        sc = f[si];
        th = f[ti];
        pr = f[ti == o[0] ? o[1] : o[0]];
      }
    } else if (f[1] && f[2] && ty(1) == ty(2)) {
      // Types 6, 5, 5 make the first frame the thumbnail and the second the primary; 5, 6, 6 swap
      // the roles. The third frame is left alone.
      th = ty(0) == 6 ? f[0] : f[1];
      pr = ty(0) == 6 ? f[1] : f[0];
    } else if (ty(0) == 7) {
      // A screennail in front is passed over, and the thumbnail is whichever of the other two has
      // type 6: 7, 5, 6 gives f[2], with f[1] as primary.
      th = ty(1) == 6 ? f[1] : ty(2) == 6 ? f[2] : nullptr;
      pr = th == f[1] ? f[2] : f[1];
    } else if (ty(1) == 7) {
      th = ty(0) == 6 ? f[0] : ty(2) == 6 ? f[2] : nullptr;
      pr = th == f[0] ? f[2] : f[0];
    } else if (ty(0) == 6) {
      th = f[0];
      pr = f[1];
    } else if (ty(1) == 6) {
      th = f[1];
      pr = f[0];
    }
    // The type test catches the branch for equal types, which may pick f[1] unchecked. The frames
    // are removed on this path, so the next call does not meet the same unusable set again.
    if (th == nullptr || pr == nullptr || type_of(th) != 6) {
      printk("TRIPLEVIEW Fail, cnanot found thumbnail.");
      remove_frames(im, drop);
      return triple ? post(FMT_E_PICTURE) : -1;
    }
  }
  const Ring r = ring_of(im);
  const uint32_t psize = size_of(pr), tsize = size_of(th);
  if (triple)
    printk("==> Picture Size: thm %x screen %x full %x", static_cast<unsigned>(tsize),
           static_cast<unsigned>(size_of(sc)), static_cast<unsigned>(psize));
  else
    printk("==> Picture Size: thm %x full %x", static_cast<unsigned>(tsize), static_cast<unsigned>(psize));
  if (!header_ok(r, pr) || !header_ok(r, th) || (sc && !header_ok(r, sc)) || fmt_exifmux_calc_needed_size(im) != 0)
    return post(FMT_E_PICTURE);
  Sizes s = sizes(true);
  // A DRI segment (marker ff dd, 6 bytes in all) behind the thumbnail's last table is left out of
  // the copy.
  const uint32_t skip = (r.byte(th, 609) == 0xff && r.byte(th, 610) == 0xdd) ? 6 : 0;
  // The stream writer yields tsize - 36 - skip bytes, and the SOI written ahead of them adds 2. A
  // frame of 10000 bytes without DRI gives 9966.
  uint32_t t = tsize - skip - 34;
  const uint32_t b = g_s.value_base;
  // With b 2048 and v 1024 a thumbnail of 62467 bytes just fits; one byte more, and it is dropped
  // together with IFD1. The sizes are then computed anew, because h, v and value_base may shrink
  // without IFD1, and the smaller head is tested again.
  if (b + s.v + t - 4 > 0xffffu) {
    printk("exifmux: Detect tb size 0x%x + header size 0x%x - 4 > APP1 max size 0xFFFF, discard ifd1 and thumbnail.",
           static_cast<unsigned>(t), static_cast<unsigned>(b + s.v));
    t = 0;
    s = sizes(false);
    if (g_s.value_base + s.v - 4 > 0xffffu) return post(FMT_E_PICTURE);
  }
  SYSTIM t0{}, t1{};
  get_tim(&t0);
  if (write_head(im, c, s, t, psize) != 0) return -1;
  get_tim(&t1);
  printk("====exifmuxer takes %d ms to mux photo", ms(t0, t1));
  int rc = 0;
  if (t != 0) {
    // The sink stands right behind the value block here, at the place IFD1's offset names, so
    // nothing may be written between the head and the thumbnail.
    im->thumb_pos = static_cast<uint32_t>(im->p_sink->position(im->sink));
    im->thumb_len = t;
    static const uint8_t kSoi[2] = {0xff, 0xd8};
    if (sink_write(im, kSoi, 2) != 0 || fmt_exifmux_write_stream(im, r, th, skip) != 0) rc = -1;
  }
  if (rc == 0 && triple) {
    // In mode 2 an index segment precedes the primary, and the screennail follows as a second
    // image with its own head. In any other mode it goes into APP2 segments ahead of the primary's
    // tables, where a JPEG keeps its application segments.
    if (g_s.mpf_mode == 2) {
      if (put_mp(im, c, s, t, psize, size_of(sc)) != 0) {
        // The failing writer has posted its error already, so this path releases the blocks and
        // returns without passing through write_fail below.
        release_mem(c);
        return -1;
      }
      if (fmt_exifmux_write_stream(im, r, pr, 0) != 0) rc = -1;
      if (rc == 0) {
        put_secexif_head(im, c);
        if (fmt_exifmux_write_stream(im, r, sc, 0) != 0) rc = -1;
      }
    } else {
      if (put_app2_screennail(im, r, sc) != 0) {
        release_mem(c);
        return -1;
      }
      if (fmt_exifmux_write_stream(im, r, pr, 0) != 0) rc = -1;
    }
  } else if (rc == 0) {
    if (fmt_exifmux_write_stream(im, r, pr, 0) != 0) rc = -1;
  }
  release_mem(c);
  if (rc != 0) {
    printk("fmt_exifmux_process(): fmt_exifmux_write_stream() fail.");
    return write_fail(im);
  }
  get_tim(&t0);
  printk("====exifmuxer takes %d ms to write", ms(t1, t0));
  im->primary_len = psize - 36;
  if (!triple) debug_dumps(im);
  if (piv) {
    take(im, pr);
    take(im, th);
  } else {
    remove_frames(im, drop);
  }
  return 0;
}

// One zeroed block holds the n contexts, and zero in in_use marks them as free. n 0 fails like an
// empty pool; after a failure g_s.ctx is unchanged and max is the caller's affair.
int take_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, n * kCtxSize) != 0) return -1;
  std::memset(block, 0, n * kCtxSize);
  g_s.ctx = static_cast<exifmux_ctx_t*>(block);
  return 0;
}

// Steps by the fixed 176 bytes and not by the struct's size, so allocation, clearing and the index
// computed in open must use kCtxSize too.
exifmux_ctx_t* ctx_at(uint32_t i) { return mem_as<exifmux_ctx_t>(mem_as<uint8_t>(g_s.ctx) + i * kCtxSize); }

bool any_open() {
  for (uint32_t i = 0; g_s.ctx && i < g_s.max; ++i)
    if (ctx_at(i)->in_use) return true;
  return false;
}

int hook() { return 0; }

}  // namespace

// Rounds to the nearest of 50, 100, 200 up to 51200, and a tie goes up: 140 becomes 100 (40 below
// 60), 150 becomes 200. Values under 50 or above 51200 come back unchanged.
uint32_t exifmux_round_iso(uint32_t iso) {
  uint32_t lo = 50;
  for (; lo <= 25600; lo *= 2) {
    if (iso >= lo && iso <= 2 * lo) return (iso - lo < 2 * lo - iso) ? lo : 2 * lo;
  }
  return iso;
}

// Tables and state are reset together, because iptc_count 0 is right just as long as the IPTC rows
// are off. inited falls to 0 too, so init has to follow. The defaults are two contexts and MPF
// mode 1.
void exifmux_reset() {
  std::memcpy(g_t.ifd0, kIfd0, sizeof kIfd0);
  std::memcpy(g_t.ifd1, kIfd1, sizeof kIfd1);
  std::memcpy(g_t.exif, kExif, sizeof kExif);
  std::memcpy(g_t.gps, kGps, sizeof kGps);
  std::memcpy(g_t.iptc, kIptc, sizeof kIptc);
  std::memcpy(g_t.mp_index, kMpIndex, sizeof kMpIndex);
  std::memset(g_t.mp_attr, 0, sizeof g_t.mp_attr);
  std::memcpy(g_t.sec_ifd0, kSecIfd0, sizeof kSecIfd0);
  std::memcpy(g_t.sec_exif, kSecExif, sizeof kSecExif);
  std::memcpy(g_t.sec_ifd1, kSecIfd1, sizeof kSecIfd1);
  g_s = exifmux_state_t{};
  g_s.max = 2;
  g_s.mpf_mode = 1;
  g_tables_ready = true;
}

int fmt_exifmux_init() {
  if (!g_tables_ready) exifmux_reset();
  if (g_s.inited) {
    printk("TSRA Exifmux was inited before");
    return post(E_INIT_TWICE);
  }
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cm);
  if (mtx <= 0) {
    printk("TSRA Exifmux can't create mutex");
    return post(E_MUTEX);
  }
  if (take_table(g_s.max) != 0) {
    // The mutex is given up when the table cannot be had, and inited is set as the last step, so a
    // failed init can be tried again.
    del_mtx(mtx);
    printk("FMT_EXIF: allocate context fail");
    return post(E_ALLOC);
  }
  g_s.mutex = static_cast<int16_t>(mtx);
  g_s.inited = 1;
  return 0;
}

int fmt_exifmux_set_param(FMT_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h != nullptr || !g_s.inited) return post(E_UNKNOWN);
  loc_mtx(g_s.mutex);
  // The low byte of the value counts: 256 arrives as 0.
  const uint8_t low = static_cast<uint8_t>(value);
  int r = 0;
  switch (id) {
    case MW_FMT_MAX_CONTEXTS:
      if (low == g_s.max) {
        printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(low));
      } else if (any_open()) {
        r = post(E_UNKNOWN);
      } else {
        // any_open has shown that no context is in use, so the old table may go before the new one
        // is taken. If that fails, max stays 0 and open answers with too many instances.
        if (g_s.ctx) mw_mpl_rel(MW_POOL_GENERAL, g_s.ctx);
        g_s.ctx = nullptr;
        g_s.max = low;
        if (take_table(low) != 0) {
          printk("FMT: allocate exifmux fmt context fail");
          g_s.max = 0;
          r = post(E_REALLOC);
        }
      }
      break;
    case MW_FMT_EXIF_SAVE_YUV: g_s.save_yuv = low; break;
    case MW_FMT_EXIF_SAVE_RAW: g_s.save_raw = low; break;
    case MW_FMT_EXIF_ISO_ROUND: g_s.iso_round = low; break;
    case MW_FMT_EXIF_FLASH_MASK: g_s.flash_mask = low; break;
    default: r = post(E_UNKNOWN); break;
  }
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifmux_get_param(FMT_CONTEXT* h, uint32_t id, void* out) {
  if (h != nullptr || !g_s.inited) return post(E_UNKNOWN);
  loc_mtx(g_s.mutex);
  int r = 0;
  if (id == MW_FMT_MAX_CONTEXTS) {
    // The context limit comes back as the result and leaves out untouched; the two save flags are
    // written to out, with result 0.
    r = g_s.max;
  } else if ((id == MW_FMT_EXIF_SAVE_YUV || id == MW_FMT_EXIF_SAVE_RAW) && out != nullptr) {
    *static_cast<uint32_t*>(out) = id == MW_FMT_EXIF_SAVE_YUV ? g_s.save_yuv : g_s.save_raw;
  } else {
    r = post(E_UNKNOWN);
  }
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifmux_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param) {
  if (h == nullptr) {
    switch (cmd) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* ext = fmt_get_extension(mw_ptr<const char16_t>(param));
        return ext != nullptr && wstr_casecmp_prefix(ext, u"JPG") == 0 ? 2 : -1;
      }
      case MW_FMT_GET_KIND: return 1;
      case MW_FMT_EST_RESERVE: {
        const uint32_t* w = mw_ptr<const uint32_t>(param);
        return w ? static_cast<int>((w[4] * w[5] * w[6]) / 1024) : -1;
      }
      case MW_FMT_EXIF_SET_MPF_MODE: g_s.mpf_mode = static_cast<uint8_t>(param); return 0;
      case MW_FMT_EXIF_SET_TAG:
      case MW_FMT_EXIF_SET_IFD1_TAG:
      case MW_FMT_EXIF_DISABLE_TAG:
      case MW_FMT_EXIF_DISABLE_IFD1_TAG:
      case MW_FMT_EXIF_SET_GPS_TAG:
      case MW_FMT_EXIF_SET_IPTC_TAG: {
        if (!g_s.inited || param == 0) return -1;
        loc_mtx(g_s.mutex);
        int r = -1;
        // The set commands pass a full request, the disable commands a pointer to the bare code.
        // The mutex is held throughout, since a set may release a row's data and change
        // iptc_count.
        const auto* req = mw_ptr<const exifmux_tag_req_t>(param);
        if (cmd == MW_FMT_EXIF_SET_TAG || cmd == MW_FMT_EXIF_SET_IFD1_TAG)
          r = set_tag(cmd == MW_FMT_EXIF_SET_IFD1_TAG, req);
        else if (cmd == MW_FMT_EXIF_SET_GPS_TAG)
          r = set_gps(req);
        else if (cmd == MW_FMT_EXIF_SET_IPTC_TAG)
          r = set_iptc(req);
        else
          r = disable(cmd == MW_FMT_EXIF_DISABLE_IFD1_TAG, *mw_ptr<const uint32_t>(param));
        unl_mtx(g_s.mutex);
        return r;
      }
      default: break;
    }
  }
  printk("EXIFMUX fmt_exifmux_func() no such command 0x%x", static_cast<unsigned>(cmd));
  return post(E_UNKNOWN);
}

int fmt_exifmux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || !g_s.inited) return post(E_NO_CTX);
  loc_mtx(g_s.mutex);
  exifmux_ctx_t* c = nullptr;
  for (uint32_t i = 0; g_s.ctx && i < g_s.max && c == nullptr; ++i)
    if (ctx_at(i)->in_use == 0) c = ctx_at(i);
  if (c == nullptr) {
    unl_mtx(g_s.mutex);
    printk("TSRA exifmux has too many instances");
    return post(E_TOO_MANY);
  }
  // Clears the whole slot, so held is 0 and close finds no blocks to release if no picture was
  // processed.
  std::memset(c, 0, kCtxSize);
  c->in_use = 1;
  c->index = static_cast<uint8_t>((reinterpret_cast<uint8_t*>(c) - reinterpret_cast<uint8_t*>(g_s.ctx)) / kCtxSize);
  h->inst = c;
  tiff_set_order(0);
  auto* im = static_cast<exif_image_t*>(h->media);
  // The date is fixed at open, so the date tags of one picture agree. 19 characters and the
  // closing zero make the 20 bytes that the tags take.
  char d[32];
  exif_date_text(d);
  std::memcpy(im->date, d, 19);
  im->date[19] = 0;
  unl_mtx(g_s.mutex);
  return 0;
}

// Releases blocks that are still held, then clears the slot, which makes it free for the next
// open. inst is nulled, so a second close returns 0 without touching the table.
int fmt_exifmux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->inst == nullptr || !g_s.inited) return 0;
  loc_mtx(g_s.mutex);
  auto* c = static_cast<exifmux_ctx_t*>(h->inst);
  const int r = release_mem(c);
  std::memset(c, 0, kCtxSize);
  h->inst = nullptr;
  unl_mtx(g_s.mutex);
  return r;
}

// Muxes one picture. 0 means written, 1 the end marker, -1 a failure, and -2 that with role 2 a
// needed frame is not in the queue; n sets how far that search goes, to frame n + 1.
int fmt_exifmux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg n, mw_arg) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return post(E_NO_CTX);
  auto* im = static_cast<exif_image_t*>(h->media);
  exifmux_ctx_t* c = ctx_of(h);
  const uint32_t count = static_cast<uint32_t>(n);
  if (mode != EXIFMUX_MODE_FULL && mode != EXIFMUX_MODE_THM_FILE && mode != EXIFMUX_MODE_THM_FULL &&
      mode != EXIFMUX_MODE_TRIPLE)
    return post(E_UNKNOWN);
  // Role 2 starts from the first untaken type 5 frame, other roles from the front of the queue.
  // The size tests come before any mode runs, so the end marker is not mistaken for a picture.
  const bits_info_t* f1 = im->role == 2 ? piv_frame(im, count, 5) : peek(im, 1);
  if (im->role == 2 && f1 == nullptr) return -2;
  if (f1 == nullptr || size_of(f1) == 0) return -1;
  if (size_of(f1) == kEnd) return 1;
  tiff_set_order(0);
  switch (mode) {
    case EXIFMUX_MODE_FULL: return mode_full(im, c, f1, count);
    case EXIFMUX_MODE_THM_FILE: return mode_thm_file(im, f1, count);
    case EXIFMUX_MODE_THM_FULL: return mode_thm_full(im, c, f1, count, false);
    default: return mode_thm_full(im, c, f1, count, true);
  }
}

const FMT_DESC* fmt_exifmux_desc() {
  static const FMT_DESC d = {fmt_exifmux_init,
                             hook,
                             hook,
                             fmt_exifmux_set_param,
                             fmt_exifmux_get_param,
                             fmt_exifmux_func,
                             hook,
                             fmt_exifmux_open,
                             fmt_exifmux_close,
                             fmt_exifmux_process};
  return &d;
}
