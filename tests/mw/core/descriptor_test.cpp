// Format and stream descriptors: a test format and a test stream that use
// the implementation module state, registered through the command entries,
// exercising every slot of their tables, instances up to the maximum, and
// the error codes they post (seen by a listener of the MW Message Manager).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tests/mw/mw_rig.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/wstr.h"

// ---- Slot order of the tables -----------------------------------------------------

constexpr std::size_t kSlot = sizeof(void (*)());
// The table below is filled by position, and several slots share the signature int(), so swapping
// two of them would still compile. Pinning the offsets catches that, and the size check catches an
// added slot.
static_assert(offsetof(FMT_DESC, init) == 0 * kSlot && offsetof(FMT_DESC, unused1) == 1 * kSlot &&
              offsetof(FMT_DESC, unused2) == 2 * kSlot && offsetof(FMT_DESC, set) == 3 * kSlot &&
              offsetof(FMT_DESC, get) == 4 * kSlot && offsetof(FMT_DESC, func) == 5 * kSlot &&
              offsetof(FMT_DESC, unused6) == 6 * kSlot && offsetof(FMT_DESC, open) == 7 * kSlot &&
              offsetof(FMT_DESC, close) == 8 * kSlot && offsetof(FMT_DESC, process) == 9 * kSlot &&
              sizeof(FMT_DESC) == 10 * kSlot);
// The first six slots and open and close stand where the format table has them. Slot 6 is status
// here, and the data calls follow from slot 9.
static_assert(offsetof(STREAM_DESC, init) == 0 * kSlot && offsetof(STREAM_DESC, unused1) == 1 * kSlot &&
              offsetof(STREAM_DESC, unused2) == 2 * kSlot && offsetof(STREAM_DESC, set) == 3 * kSlot &&
              offsetof(STREAM_DESC, get) == 4 * kSlot && offsetof(STREAM_DESC, func) == 5 * kSlot &&
              offsetof(STREAM_DESC, status) == 6 * kSlot && offsetof(STREAM_DESC, open) == 7 * kSlot &&
              offsetof(STREAM_DESC, close) == 8 * kSlot && offsetof(STREAM_DESC, read) == 9 * kSlot &&
              offsetof(STREAM_DESC, write) == 10 * kSlot && offsetof(STREAM_DESC, seek) == 11 * kSlot &&
              offsetof(STREAM_DESC, eos) == 12 * kSlot && offsetof(STREAM_DESC, position) == 13 * kSlot &&
              offsetof(STREAM_DESC, length) == 14 * kSlot && sizeof(STREAM_DESC) == 15 * kSlot);
static_assert(offsetof(MW_MODULE, cmd) == 5 * kSlot && sizeof(MW_MODULE) == 7 * kSlot);

namespace {

// Both test descriptors append here and reuse names such as "init", so each test clears it before
// it starts.
std::vector<std::string> slots;  // the slots called, in order
std::vector<uint32_t> errors;

// Codes are kept in order of delivery, which lets the tests compare the whole sequence and so also
// notice an error that should not have been posted.
int error_listener(uint32_t code, uint32_t p1, uint32_t p2) {
  EXPECT_EQ(p1, 0u);
  EXPECT_EQ(p2, 0u);
  errors.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kErrors = {0xff, 0x0008, error_listener};

// ---- The test format: "*.TST" movies, at most two instances ------------------------

constexpr uint32_t kFmtRate = 0xb3002010;  // a parameter: frame rate
constexpr uint32_t kFmtStopOnI = 0xb3001211;

// mw_impl_take hands out blocks of this type, whose size reaches it through fmt_state. f_open
// fills in the rate alone, so the frame count the test expects depends on a new instance starting
// at zero.
struct tst_fmt_inst {
  MW_INST_HDR hdr;
  uint32_t rate;
  uint32_t frames;
  uint8_t stop_on_i;
};
// Each test assigns the real limits and sizes before it registers the descriptor, which also
// discards what an earlier run left behind.
MW_IMPL_STATE fmt_state;
uint32_t fmt_default_rate = 30;

// The module and the number make up the posted code: 0x010 for a format arrives as 0xb3003010. The
// result is -1, so a slot can return it directly.
int fmt_fail(uint32_t n) { return mw_impl_fail(MW_MOD_FORMAT, n, "TST format error"); }
// A null context and a context that was never opened both give null, so one test in the caller
// covers both.
tst_fmt_inst* fmt_inst(FMT_CONTEXT* h) { return h != nullptr ? static_cast<tst_fmt_inst*>(h->inst) : nullptr; }

int f_init() {
  slots.push_back("init");
  return mw_impl_init(&fmt_state, "TST format");
}
int f_hook1() {
  slots.push_back("hook1");
  return 0;
}
int f_hook2() {
  slots.push_back("hook2");
  return 0;
}
// The id is checked before the context, so an unknown parameter fails the same way with or without
// one. A null context means the module-wide default, which is what a set through the registry
// reaches.
int f_set(FMT_CONTEXT* h, uint32_t id, mw_arg v) {
  slots.push_back("set");
  if (id != kFmtRate) return fmt_fail(MW_ERR_UNKNOWN_FUNC);
  if (h == nullptr) {
    fmt_default_rate = static_cast<uint32_t>(v);
    return 0;
  }
  if (fmt_inst(h) == nullptr) return fmt_fail(MW_ERR_NULL_CONTEXT);
  fmt_inst(h)->rate = static_cast<uint32_t>(v);
  return 0;
}
int f_get(FMT_CONTEXT* h, uint32_t id, void* out) {
  slots.push_back("get");
  if (id != kFmtRate || out == nullptr) return fmt_fail(MW_ERR_UNKNOWN_FUNC);
  *static_cast<uint32_t*>(out) = h == nullptr ? fmt_default_rate : fmt_inst(h)->rate;
  return 0;
}
// The kind and extension questions are answered without looking at the context, so they work
// before anything is open. The stop flag needs an instance and otherwise ends as an unknown
// function.
int f_func(FMT_CONTEXT* h, uint32_t code, mw_arg p) {
  slots.push_back("func");
  if (code == MW_FMT_GET_KIND) return FMT_CAP_MUX | FMT_CAP_DEMUX;
  if (code == MW_FMT_CHECK_EXT) {
    // Searching for the last dot keeps earlier dots in a path out of the way, and the comparison
    // ignores case, so "CLIP0001.tst" matches. A mismatch returns a plain -1 and posts nothing,
    // because it is an ordinary answer while a demuxer is being sought.
    const char16_t* dot = wstr_rchr(mw_ptr<const char16_t>(p), u'.');
    return (dot != nullptr && wstr_casecmp(dot + 1, u"TST") == 0) ? 1 : -1;
  }
  if (code == kFmtStopOnI && fmt_inst(h) != nullptr) {
    fmt_inst(h)->stop_on_i = static_cast<uint8_t>(p);
    return 0;
  }
  return fmt_fail(MW_ERR_UNKNOWN_FUNC);
}
int f_hook6() {
  slots.push_back("hook6");
  return 0;
}
// The default rate is copied at open, so later changes to the default leave open instances alone.
// When no place is free, mw_impl_take has already posted the error, and h->inst stays as it was.
int f_open(FMT_CONTEXT* h) {
  slots.push_back("open");
  if (h == nullptr) return fmt_fail(MW_ERR_NULL_CONTEXT);
  auto* inst = static_cast<tst_fmt_inst*>(mw_impl_take(&fmt_state, "TST format"));
  if (inst == nullptr) return -1;
  inst->rate = fmt_default_rate;
  h->inst = inst;
  return 0;
}
int f_close(FMT_CONTEXT* h) {
  slots.push_back("close");
  if (fmt_inst(h) == nullptr) return fmt_fail(MW_ERR_NULL_CONTEXT);
  mw_impl_give(&fmt_state, h->inst);
  // Clearing the pointer makes a second close fail with an error instead of giving the same
  // instance back twice.
  h->inst = nullptr;
  return 0;
}
// The result is the number of frames asked for, and the instance keeps the running sum: calls with
// 3 and 2 leave 5. Modes other than FMT_OP_FORWARD are refused with 0x010.
int f_process(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg) {
  slots.push_back("process");
  if (fmt_inst(h) == nullptr) return fmt_fail(MW_ERR_NULL_CONTEXT);
  if (mode != FMT_OP_FORWARD) return fmt_fail(0x010);
  fmt_inst(h)->frames += static_cast<uint32_t>(a);
  return static_cast<int>(a);
}
constexpr FMT_DESC kTstFormat = {f_init, f_hook1, f_hook2, f_set, f_get, f_func, f_hook6, f_open, f_close, f_process};

// ---- The test stream: memory files of `capacity` bytes, at most three ---------------

constexpr uint32_t kStreamBufSize = 0xb2002018;

// Reads, writes and seeks keep pos at or below length, so the subtraction in s_read cannot wrap.
// The data array sets the upper bound for capacity, and s_set enforces it.
struct tst_stream_inst {
  MW_INST_HDR hdr;
  uint8_t status;
  uint32_t capacity, length, pos;
  uint8_t data[64];
};
MW_IMPL_STATE stream_state;
uint32_t stream_default_capacity = 64;

int s_fail(uint32_t n) { return mw_impl_fail(MW_MOD_STREAM, n, "TST stream error"); }
tst_stream_inst* s_inst(STREAM_CONTEXT* h) { return h != nullptr ? static_cast<tst_stream_inst*>(h->inst) : nullptr; }

int s_init() {
  slots.push_back("init");
  return mw_impl_init(&stream_state, "TST stream");
}
int s_hook1() {
  slots.push_back("hook1");
  return 0;
}
int s_hook2() {
  slots.push_back("hook2");
  return 0;
}
int s_set(STREAM_CONTEXT* h, uint32_t id, mw_arg v) {
  slots.push_back("set");
  // The limit of 64 is the size of the data array in an instance; raise them together.
  if (id != kStreamBufSize || v > 64) return s_fail(MW_ERR_UNKNOWN_PARAM);
  (h == nullptr ? stream_default_capacity : s_inst(h)->capacity) = static_cast<uint32_t>(v);
  return 0;
}
int s_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  slots.push_back("get");
  if (id != kStreamBufSize) return s_fail(MW_ERR_UNKNOWN_PARAM);
  *static_cast<uint32_t*>(out) = h == nullptr ? stream_default_capacity : s_inst(h)->capacity;
  return 0;
}
int s_func(uint32_t code, mw_arg, mw_arg) {
  slots.push_back("func");
  if (code == MW_STREAM_WAIT_FREE) return 0;
  return s_fail(MW_ERR_UNKNOWN_FUNC);
}
// Bit 1 is set at open, 2 after a failed seek and 4 after a short write. The bits add up and stay
// until the file is closed. Without an instance the answer is -1 and no error is posted.
int s_status(STREAM_CONTEXT* h) {
  slots.push_back("status");
  return s_inst(h) != nullptr ? s_inst(h)->status : -1;
}
// The path and mode are checked for null but not interpreted, so a file opened with "r" starts in
// the same state as one opened with "w".
int s_open(STREAM_CONTEXT* h, const void* url, const void* mode) {
  slots.push_back("open");
  if (h == nullptr || url == nullptr || mode == nullptr) return s_fail(MW_ERR_NULL_CONTEXT);
  auto* inst = static_cast<tst_stream_inst*>(mw_impl_take(&stream_state, "TST stream"));
  if (inst == nullptr) return -1;
  inst->capacity = stream_default_capacity;
  inst->status = 1;
  h->inst = inst;
  return 0;
}
int s_close(STREAM_CONTEXT* h) {
  slots.push_back("close");
  if (s_inst(h) == nullptr) return s_fail(MW_ERR_INSTANCE_ALLOC);
  mw_impl_give(&stream_state, h->inst);
  h->inst = nullptr;
  return 0;
}
// Near the end the read is cut to what is left, and at the end it returns 0 without posting an
// error.
int s_read(STREAM_CONTEXT* h, uint32_t size, void* buf) {
  slots.push_back("read");
  tst_stream_inst* s = s_inst(h);
  if (s == nullptr) return s_fail(MW_ERR_NULL_CONTEXT);
  uint32_t n = std::min(size, s->length - s->pos);
  std::memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}
int s_write(STREAM_CONTEXT* h, uint32_t size, const void* buf) {
  slots.push_back("write");
  tst_stream_inst* s = s_inst(h);
  if (s == nullptr) return s_fail(MW_ERR_NULL_CONTEXT);
  // With a capacity of 16 and the position at 5, a write of 20 bytes stores 11.
  uint32_t n = std::min(size, s->capacity - s->pos);
  std::memcpy(s->data + s->pos, buf, n);
  s->pos += n;
  // Taking the larger value keeps the length when earlier bytes are overwritten.
  s->length = std::max(s->length, s->pos);
  // A short write still returns the count stored, not -1. The caller learns of the full file from
  // the count, from the status bit and from the posted error.
  if (n < size) {
    s->status |= 4;
    s_fail(MW_ERR_WRITE);
  }
  return static_cast<int>(n);
}
int s_seek(STREAM_CONTEXT* h, int64_t offset, int origin) {
  slots.push_back("seek");
  tst_stream_inst* s = s_inst(h);
  // Origin 0 counts from the start, 1 from the current position, and other values from the end.
  int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : s->length;
  // The sum is signed and 64 bits wide, so a target before the start shows as negative. In a
  // 16-byte file, offset 4 from the end gives 20 and is refused, and the position does not move.
  if (base + offset < 0 || base + offset > s->length) {
    s->status |= 2;
    return s_fail(MW_ERR_SEEK);
  }
  s->pos = static_cast<uint32_t>(base + offset);
  return 0;
}
int s_eos(STREAM_CONTEXT* h) {
  slots.push_back("eos");
  // An empty file is at its end at once, since 0 >= 0.
  return s_inst(h)->pos >= s_inst(h)->length ? 1 : 0;
}
uint64_t s_position(STREAM_CONTEXT* h) {
  slots.push_back("position");
  return s_inst(h)->pos;
}
uint64_t s_length(STREAM_CONTEXT* h) {
  slots.push_back("length");
  return s_inst(h)->length;
}
constexpr STREAM_DESC kTstStream = {s_init,  s_hook1, s_hook2, s_set,  s_get, s_func,     s_status, s_open,
                                    s_close, s_read,  s_write, s_seek, s_eos, s_position, s_length};

// The ASSERT macros need a void function and leave only this helper when they fail, not the test
// that called it.
void start_manager() {
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_EQ(mw_msgmgr_add_listener(&kErrors), 0);
}

}  // namespace

TEST(Descriptors, TestFormatEverySlotAndInstancesUpToItsMaximum) {
  slots.clear();
  errors.clear();
  // The 2 is the instance limit that the third open below runs into.
  fmt_state = MW_IMPL_STATE{0, 2, 0, nullptr, sizeof(tst_fmt_inst), MW_MOD_FORMAT};
  fmt_default_rate = 30;
  mwrig::run([] {
    start_manager();
    int id = -1;
    // Registering also runs the init slot, which is why the direct init call near the end fails as
    // a second one.
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kTstFormat), mw_arg_of(&id)), 0);
    ASSERT_EQ(id, 0);
    const FMT_DESC* f = nullptr;
    ASSERT_EQ(QMV_format_cmd(0xb3001002, id, mw_arg_of(&f)), 0);
    EXPECT_EQ(f->unused1(), 0);
    EXPECT_EQ(f->unused2(), 0);
    EXPECT_EQ(f->unused6(), 0);

    // Module-wide parameter through the registry; new instances copy it.
    MW_PARAM_REC rate{0, kFmtRate, 25};
    // This reaches f_set with a null context and has to come before the opens, because instances
    // take their rate from the default at that moment.
    EXPECT_EQ(QMV_format_cmd(0xb3001004, id, mw_arg_of(&rate)), 0);
    // Instances: two open, the third is refused with 0xb3003003.
    FMT_CONTEXT* ctx[3];
    // Contexts come from the registry and instances from the format, so three contexts can be had
    // although only two can be opened.
    for (FMT_CONTEXT*& c : ctx) {
      ASSERT_EQ(QMV_format_cmd(0xb3001111, mw_arg_of(&c), 0), 0);
      *c = FMT_CONTEXT{FMT_KIND_MOVIE, nullptr, nullptr};
    }
    EXPECT_EQ(f->open(ctx[0]), 0);
    EXPECT_EQ(f->open(ctx[1]), 0);
    EXPECT_EQ(f->open(ctx[2]), -1);
    EXPECT_EQ(ctx[2]->inst, nullptr);
    EXPECT_EQ(mw_impl_in_use(&fmt_state), 2u);
    uint32_t got = 0;
    EXPECT_EQ(f->get(ctx[1], kFmtRate, &got), 0);
    EXPECT_EQ(got, 25u);
    EXPECT_EQ(f->set(ctx[1], kFmtRate, 60), 0);
    EXPECT_EQ(f->get(ctx[1], kFmtRate, &got), 0);
    EXPECT_EQ(got, 60u);
    // For a get, the value field carries the address of the result. Reading 25 over the 60 left in
    // got shows that setting one instance did not touch the default.
    MW_PARAM_REC ask{0, kFmtRate, mw_arg_of(&got)};
    EXPECT_EQ(QMV_format_cmd(0xb3001005, id, mw_arg_of(&ask)), 0);
    EXPECT_EQ(got, 25u);
    // Closing one frees a place for the third.
    EXPECT_EQ(f->close(ctx[0]), 0);
    EXPECT_EQ(f->open(ctx[2]), 0);
    EXPECT_EQ(f->process(ctx[2], FMT_OP_FORWARD, 3, 0), 3);
    EXPECT_EQ(f->process(ctx[2], FMT_OP_FORWARD, 2, 0), 2);
    EXPECT_EQ(static_cast<tst_fmt_inst*>(ctx[2]->inst)->frames, 5u);
    EXPECT_EQ(f->process(ctx[2], FMT_OP_PARSE, 0, 0), -1);  // 0xb3003010
    EXPECT_EQ(f->func(ctx[2], kFmtStopOnI, 1), 0);
    EXPECT_EQ(static_cast<tst_fmt_inst*>(ctx[2]->inst)->stop_on_i, 1);

    // The general questions through the entry.
    EXPECT_EQ(QMV_format_cmd(0xb3001204, id, 0), FMT_CAP_MUX | FMT_CAP_DEMUX);
    int fid = -1, kind = -1;
    FMT_FIND_DEMUX_OUT out{&fid, &kind};
    // The lower-case extension goes through the format's own check, so this covers the case-blind
    // comparison as well.
    EXPECT_EQ(QMV_format_cmd(0xb3001105, mw_arg_of(&out), mw_arg_of(u"A:\\CLIP0001.tst")), 0);
    EXPECT_EQ(fid, 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(QMV_format_cmd(0xb30012ff, id, 0), -1);  // unknown: 0xb3003004
    EXPECT_EQ(f->set(nullptr, 0xb3002099, 1), -1);     // unknown parameter: 0xb3003004

    EXPECT_EQ(f->close(ctx[1]), 0);
    EXPECT_EQ(f->close(ctx[2]), 0);
    EXPECT_EQ(f->close(ctx[2]), -1);  // closed already: 0xb3003002
    EXPECT_EQ(f->open(nullptr), -1);  // 0xb3003002
    for (FMT_CONTEXT* c : ctx) EXPECT_EQ(QMV_format_cmd(0xb3001112, mw_arg_of(c), 0), 0);
    EXPECT_EQ(f->init(), -1);  // initialised twice: 0xb3003000
    EXPECT_EQ(mw_impl_in_use(&fmt_state), 0u);
    dly_tsk(1);  // let the manager deliver
  });
  // In order: the third open, the parse mode, the unknown function, the unknown parameter, the
  // second close, the open without a context and the second init.
  EXPECT_EQ(errors, (std::vector<uint32_t>{0xb3003003, 0xb3003010, 0xb3003004, 0xb3003004, 0xb3003002, 0xb3003002,
                                           0xb3003000}));
  for (const char* s : {"init", "hook1", "hook2", "set", "get", "func", "hook6", "open", "close", "process"})
    EXPECT_NE(std::find(slots.begin(), slots.end(), s), slots.end()) << s;
}

TEST(Descriptors, TestStreamEverySlotAndInstancesUpToItsMaximum) {
  slots.clear();
  errors.clear();
  // Three places for four contexts, so the last open has to fail until a file is closed.
  stream_state = MW_IMPL_STATE{0, 3, 0, nullptr, sizeof(tst_stream_inst), MW_MOD_STREAM};
  stream_default_capacity = 64;
  mwrig::run([] {
    start_manager();
    int id = -1;
    ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(&kTstStream), mw_arg_of(&id)), 0);
    const STREAM_DESC* s = nullptr;
    ASSERT_EQ(mw_stream_cmd(0xb2001002, id, mw_arg_of(&s)), 0);
    EXPECT_EQ(s->unused1(), 0);
    EXPECT_EQ(s->unused2(), 0);

    MW_PARAM_REC size{0, kStreamBufSize, 16};
    // Set before the opens, so each file gets 16 bytes instead of 64.
    EXPECT_EQ(mw_stream_cmd(0xb2001004, id, mw_arg_of(&size)), 0);
    STREAM_CONTEXT* h[4];
    for (STREAM_CONTEXT*& c : h) ASSERT_NE(c = stream_context_get(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->open(h[i], u"A:\\X.BIN", u"w"), 0);
    EXPECT_EQ(s->open(h[3], u"A:\\Y.BIN", u"w"), -1);  // 0xb2003003
    EXPECT_EQ(s->status(h[0]), 1);
    EXPECT_EQ(s->status(h[3]), -1);

    EXPECT_EQ(s->write(h[0], 5, "hello"), 5);
    EXPECT_EQ(s->write(h[0], 20, "0123456789abcdefghij"), 11);  // the 16-byte file is full: 0xb2003007
    EXPECT_EQ(s->status(h[0]), 1 | 4);
    EXPECT_EQ(s->length(h[0]), 16u);
    EXPECT_EQ(s->eos(h[0]), 1);
    // The position is 16 after the full write, so going back 16 from there lands on the start.
    EXPECT_EQ(s->seek(h[0], -16, 1), 0);
    char buf[32] = {};
    EXPECT_EQ(s->read(h[0], 5, buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(s->position(h[0]), 5u);
    EXPECT_EQ(s->eos(h[0]), 0);
    EXPECT_EQ(s->seek(h[0], 4, 2), -1);  // beyond the end: 0xb2003009
    uint32_t cap = 0;
    EXPECT_EQ(s->get(h[0], kStreamBufSize, &cap), 0);
    EXPECT_EQ(cap, 16u);
    // The smaller capacity applies to this file alone, and eight bytes fill it exactly, so no
    // error is posted.
    EXPECT_EQ(s->set(h[1], kStreamBufSize, 8), 0);
    EXPECT_EQ(s->write(h[1], 8, "12345678"), 8);

    EXPECT_EQ(mw_stream_cmd(MW_STREAM_WAIT_FREE, id, mw_arg_of(u"A:\\X.BIN")), 0);
    EXPECT_EQ(mw_stream_cmd(0xb20010ff, id, 0), -1);  // 0xb2003004
    EXPECT_EQ(s->close(h[0]), 0);
    // The place freed by closing h[0] goes to h[3], which leaves h[1] to h[3] for the loop to
    // close.
    EXPECT_EQ(s->open(h[3], u"A:\\Y.BIN", u"r"), 0);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(s->close(h[i]), 0);
    EXPECT_EQ(s->close(h[0]), -1);  // no instance: 0xb200300b
    for (STREAM_CONTEXT* c : h) EXPECT_EQ(stream_context_release(c), 0);
    dly_tsk(1);
  });
  // The status query on the unopened h[3] adds nothing here, while the short write does, although
  // it returned a count.
  EXPECT_EQ(errors, (std::vector<uint32_t>{0xb2003003, 0xb2003007, 0xb2003009, 0xb2003004, 0xb200300b}));
  for (const char* n : {"init", "hook1", "hook2", "set", "get", "func", "status", "open", "close", "read", "write",
                        "seek", "eos", "position", "length"})
    EXPECT_NE(std::find(slots.begin(), slots.end(), n), slots.end()) << n;
}
