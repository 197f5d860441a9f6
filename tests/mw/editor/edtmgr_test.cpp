// The movie editor on a DCF card: the editor module registered, its three
// instances, edit lists, marks and the queue of file commands run by the
// editor task; the result messages (0xbb0000xx) and the wait flag; the
// free-space rule; instance ids and paths out of range refused; and the DCF
// file editor's divide, crop and partial delete of camera movies stored as
// one or several segment files, checked with ffprobe, framemd5 and fsck.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <regex>
#include <tuple>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/mwcore/mw_drive.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace {

using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mcopy", "mtools");
}

// ---- the index implementation of the editor (host memory) ---------------------------

std::vector<uint8_t> g_index;
int g_index_opens = 0, g_index_refused_open = 0;  // the open refused (counted from 1; 0 none)
uint32_t idx_open(INDEX_CONTEXT*, mw_arg hint, mw_arg enable) {
  if (!enable || ++g_index_opens == g_index_refused_open) return 0;
  g_index.assign(hint, 0);
  return static_cast<uint32_t>(hint);
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
int idx_init() { return 0; }
const MW_INDEX_OPS kIndex = {idx_init, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// ---- result messages ------------------------------------------------------------------

std::mutex g_mu;
std::vector<uint32_t> g_msgs;
int on_msg(uint32_t code, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> l(g_mu);
  g_msgs.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xbb, 0xffff, on_msg};
std::vector<uint32_t> msgs() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_msgs;
}

// ---- the recovery index: the records of unfinished files by name ---------------------

std::map<std::u16string, std::vector<uint8_t>> g_saved;
uint32_t ridx_open(INDEX_CONTEXT* h, mw_arg name, mw_arg enable) {
  const auto it = g_saved.find(mw_ptr<const char16_t>(name));
  if (!enable || it == g_saved.end()) return 0;
  h->inst = &it->second;
  return static_cast<uint32_t>(it->second.size());
}
int ridx_close(INDEX_CONTEXT* h) {
  h->inst = nullptr;
  return 0;
}
int ridx_read(INDEX_CONTEXT* h, uint32_t off, uint32_t n, void* buf) {
  const auto* v = static_cast<const std::vector<uint8_t>*>(h->inst);
  if (v == nullptr || uint64_t(off) + n > v->size()) return -1;
  std::memcpy(buf, v->data() + off, n);
  return 0;
}
int ridx_write(INDEX_CONTEXT* h, uint32_t off, uint32_t n, const void* buf) {
  auto* v = static_cast<std::vector<uint8_t>*>(h->inst);
  if (v == nullptr || uint64_t(off) + n > v->size()) return -1;
  std::memcpy(v->data() + off, buf, n);
  return 0;
}
const MW_INDEX_OPS kRecoveryIndex = {idx_init,  nullptr,    nullptr, ridx_open, ridx_close,
                                     ridx_read, ridx_write, nullptr, nullptr};

// The record of an unfinished file in its index renamed to a card path.
void rename_record(std::vector<uint8_t>& index, const std::u16string& name) {
  ASSERT_GE(index.size(), size_t(FMT_MOVIE_SLOT));
  for (uint32_t i = 0; i < FMT_MOVIE_NAME_UNITS; ++i) {
    const char16_t c = i < name.size() ? name[i] : 0;
    index[40 + 2 * i] = uint8_t(c);
    index[40 + 2 * i + 1] = uint8_t(c >> 8);
  }
}

// ---- an editing format in front of the ISO editor ------------------------------------

// It sees every editing call first: the stream switch 0xb200200a during the
// call, the sub-command and, for a recovery, the record's file. MP4 files
// go on to the ISO editor; an M4A file (no editing format of this firmware
// takes sound files) is answered here.
struct SpyCall {
  uint32_t sub;
  mw_arg stream_switch;
  std::string record_name;
};
bool g_spy = false;
std::vector<SpyCall> g_spy_calls;
bool is_m4a(const char16_t* p) {
  const std::u16string s = p;
  return s.size() > 4 && s.compare(s.size() - 4, 4, u".M4A") == 0;
}
int spy_zero() { return 0; }
int spy_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr && code == MW_FMT_CHECK_EXT) {
    const char16_t* p = mw_ptr<const char16_t>(param);
    return is_m4a(p) ? 1 : fmt_isoedit_desc()->func(nullptr, code, param);
  }
  if (h == nullptr && code == MW_FMT_GET_KIND) return FMT_CAP_EDIT;
  return -1;
}
int spy_process(FMT_CONTEXT* h, uint32_t sub, mw_arg a, mw_arg b) {
  const EDT_INSTANCE* inst = sub == EDT_PROC_RECOVER  ? mw_ptr<const EDT_INSTANCE>(a)
                             : sub == EDT_PROC_DIVIDE ? mw_ptr<const EDT_PROC_DIVIDE_PARAM>(a)->inst
                             : sub == EDT_PROC_MERGE  ? mw_ptr<const EDT_PROC_MERGE_PARAM>(a)->inst
                                                      : nullptr;
  SpyCall call{sub, 99, ""};
  if (inst != nullptr) {
    MW_PARAM_REC rec{0, 0xb200200a, mw_arg_of(&call.stream_switch)};
    mw_stream_cmd(0xb2001005, inst->stream_id, mw_arg_of(&rec));
  }
  const fmt_movie_t* m = sub == EDT_PROC_RECOVER ? mw_ptr<const fmt_movie_t>(b) : nullptr;
  if (m != nullptr)
    for (uint32_t i = 0; i < FMT_MOVIE_NAME_UNITS && m->name[i]; ++i) call.record_name += char(m->name[i]);
  g_spy_calls.push_back(call);
  if (m != nullptr && is_m4a(m->name)) return 0;
  return fmt_isoedit_desc()->process(h, sub, a, b);
}
const FMT_DESC kSpy = {spy_zero, spy_zero, spy_zero, nullptr, nullptr,
                       spy_func, spy_zero, nullptr,  nullptr, spy_process};

// ---- the card ---------------------------------------------------------------------------

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("em", 120, 160, 96, 12, 0);
  return v;
}
const isorig::Result& camera_movie() {
  static const auto a = isorig::make_aac("emaac", 4.2, 48000, 1);
  static const isorig::Result r = [] {
    isorig::Rec rec;
    rec.video = &video();
    rec.audio = &a;
    rec.N = 12;
    return isorig::record(rec);
  }();
  return r;
}

// A 64 MiB card (FAT32, 512-byte clusters unless said) with the movies under DCIM/100MEDIA
// and a filler file of `filler_mib`.
std::string make_card(const std::vector<std::pair<std::string, std::string>>& files, uint32_t filler_mib = 0,
                      const std::string& format = "-F 32") {
  static int serial = 0;
  const std::string img = fstest::scratch("edcard" + std::to_string(++serial) + ".img");
  sh("rm -f " + img + " && mkfs.fat " + format + " -C " + img + " 65536 >/dev/null");
  sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::DCIM ::DCIM/100MEDIA");
  for (const auto& [name, host] : files)
    sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + host + " ::DCIM/100MEDIA/" + name);
  if (filler_mib) {
    const std::string f = fstest::scratch("filler.bin");
    sh("head -c " + std::to_string(filler_mib << 20) + " /dev/zero > " + f);
    sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + f + " ::FILLER.BIN");
  }
  return img;
}

std::string card_file(const std::string& img, const std::string& name) {
  const std::string out = fstest::scratch("out_" + name);
  sh("rm -f " + out + "; MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::DCIM/100MEDIA/" + name + " " + out +
     " 2>/dev/null");
  return fstest::have_tool("mcopy") && std::ifstream(out).good() ? out : "";
}

std::vector<std::string> card_names(const std::string& img) {
  const std::string out = sh("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::DCIM/100MEDIA 2>/dev/null");
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto s = line.rfind('/');
    if (s != std::string::npos && s + 1 < line.size()) v.push_back(line.substr(s + 1));
  }
  std::sort(v.begin(), v.end());
  return v;
}

int fsck(const std::string& img, std::string* out = nullptr) {
  int st = 0;
  const std::string o = sh("fsck.fat -n " + img + " 2>&1", &st);
  if (out) *out = o;
  return st;
}

// fsck.fat -n after a power cut and the next start: 0 when it finds nothing
// but what the file system's own cut between its two FAT copies leaves
// (the copies differ, the first intact and used), as the file system's
// power-cut tests allow.
int fsck_after_cut(const std::string& img, std::string* out) {
  const int st = fsck(img, out);
  if (st == 0) return 0;
  std::istringstream in(*out);
  bool copies = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("FATs differ but appear to be intact") != std::string::npos) copies = true;
    static const std::regex benign(
        "^(fsck\\.fat .*|FATs differ but appear to be intact\\.?|  Using first FAT\\.|Leaving filesystem unchanged\\.|"
        "There are differences between boot sector and its backup\\.|This is mostly harmless\\..*|"
        "  (\\d+:[0-9a-f]+/[0-9a-f]+(, )?)+|  Not automatically fixing this\\.|/.*: \\d+ files, \\d+/\\d+ "
        "clusters|\\s*)$");
    if (!std::regex_match(line, benign)) return st;
  }
  return copies ? 0 : st;
}

// The camcorder's part: the DCF database on D:, the stream, the formats,
// the index and the editor module with its three instances.
struct Cam {
  int stream_id = -1, index_id = -1, recovery_index_id = -1;
  int dcf = -1, avchd = -1, tsmark = -1;
};

// Runs first at each start (the power-cut tests put their journals in).
std::function<void()> g_before_start;
// The database first reads the card when the card is mounted as the root
// drive, as at the camcorder's start (by default the rig has it read the
// card before).
bool g_scan_at_mount = false;

void start(Cam* c) {
  if (g_before_start) g_before_start();
  fs_set_all_codemode(1);
  mqueue_table_init();
  mw_dmf_reset();
  dmf_dcf_reset();
  int root = 'D' - 'A';
  mw_set_root_index(&root);
  int id0 = 0xff, id2 = 0xff;
  ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id0), 0);
  ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id2), 0);
  const std::u16string dcim = u"DCIM", dir = u"MEDIA", pfx = u"IMAG", tag = u"thm";
  const mw_arg block[5] = {0, mw_arg_of(dcim.c_str()), mw_arg_of(dir.c_str()), mw_arg_of(pfx.c_str()),
                           mw_arg_of(tag.c_str())};
  MW_DMF_CREATE req{static_cast<uint16_t>('D'), 3, 0, mw_arg_of(block)};
  int index = 0;
  ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&req), mw_arg_of(&index)), 0);
  char16_t drive[3] = {u'D', u':', 0};
  DMF_ID_PARAM h{0, 0};
  if (!g_scan_at_mount) {
    ASSERT_EQ(mw_dmf_cmd(0xbc00105e, mw_arg_of(&h), mw_arg_of(drive)), 0);
  }
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&c->stream_id)), 0);
  int f = -1;
  fmt_isodemux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_isodemux_desc), mw_arg_of(&f)), 0);
  if (g_spy) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kSpy), mw_arg_of(&f)), 0);
  }
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_isoedit_desc()), mw_arg_of(&f)), 0);
  fmt_avidemux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_avidemux_desc), mw_arg_of(&f)), 0);
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_aviedit_desc()), mw_arg_of(&f)), 0);
  ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex), mw_arg_of(&c->index_id)), 0);
  ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kRecoveryIndex), mw_arg_of(&c->recovery_index_id)), 0);
  int slot = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_EDITOR, &tsra_editor_module, &slot), 0);
  c->dcf = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0);
  c->avchd = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_avchdfile_ops), 0);
  c->tsmark = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_tsmark_ops), 1);
  for (int inst : {c->dcf, c->avchd, c->tsmark}) {
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_INDEX_ID, inst, c->index_id), 0);
  }
}

// Boots on the card and runs body with the camcorder started.
std::string run(const std::string& img, const std::function<void(Cam&)>& body, const char* fat = "32") {
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_msgs.clear();
  }
  mw_registry_reset();
  tsra_editor_reset();
  g_index_opens = 0;
  ffrig::reset();
  ffrig::add_image('D', img, fat);
  ffrig::boot([&] {
    Cam c;
    start(&c);
    if (::testing::Test::HasFatalFailure()) return;
    body(c);
    dly_tsk(50);  // the message manager hands the last result over
  });
  if (getenv("EDITOR_LOG")) ADD_FAILURE() << ffrig::log();
  return ffrig::log();
}

int add(const Cam& c, int inst, const std::u16string& path) {
  EDT_LIST_PARAM p{path.c_str(), static_cast<uint32_t>(c.stream_id), 0};
  return QMV_editor_cmd(MW_EDITOR_ADD_EDIT_LIST, inst, mw_arg_of(&p));
}

const std::u16string kMovie = u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

std::vector<std::string> slice(const std::vector<std::string>& v, size_t a, size_t b) {
  return std::vector<std::string>(v.begin() + long(a), v.begin() + long(b));
}

// ---- the editor queue -------------------------------------------------------------------

TEST(Editor, CommandsOutOfRangeAndInstanceLimits) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}});
  int sixth = 0, wrong[3] = {}, bad_handle[3] = {}, long_path = 0, missing = 0, third = 0, count = 0;
  uint32_t mark = 0;
  const std::string log = run(img, [&](Cam& c) {
    EXPECT_EQ(c.dcf, 0);
    EXPECT_EQ(c.avchd, 1);
    EXPECT_EQ(c.tsmark, 2);
    EXPECT_EQ(QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0), 3);
    EXPECT_EQ(QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0), 4);
    sixth = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0);
    const uint32_t codes[3] = {0xbb001000, 0xbb001015, 0xbc001001};
    for (int i = 0; i < 3; ++i) wrong[i] = QMV_editor_cmd(codes[i], 0, 0);
    // Handles that name no instance: out of range, deleted.
    EXPECT_EQ(QMV_editor_cmd(MW_EDITOR_DELETE, 4, 0), 0);
    bad_handle[0] = QMV_editor_cmd(MW_EDITOR_SET_MARK_A, 4, 1000);
    bad_handle[1] = QMV_editor_cmd(MW_EDITOR_DIVIDE, 7, 0);
    bad_handle[2] = QMV_editor_cmd(MW_EDITOR_SET_MARK_A, static_cast<mw_arg>(-1), 1000);
    EXPECT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1000), 0);
    mark = edtmgr_instance(c.dcf)->mark_a;
    std::u16string longp = u"D:\\DCIM\\100MEDIA\\";
    longp.append(60, u'A');
    longp += u".MP4";
    long_path = add(c, c.dcf, longp);
    missing = add(c, c.dcf, u"D:\\DCIM\\100MEDIA\\IMAG0009.MP4");
    EXPECT_EQ(add(c, c.dcf, kMovie), 0);
    EXPECT_EQ(add(c, c.dcf, kMovie), 0);
    third = add(c, c.dcf, kMovie);
    count = edtmgr_instance(c.dcf)->list_count;
  });
  EXPECT_EQ(sixth, -1);
  EXPECT_NE(log.find("TSRA editor has too many instances"), std::string::npos);
  for (int w : wrong) EXPECT_EQ(w, -1);
  EXPECT_NE(log.find("tsra_editor_func(): wrong command 0xBB001015!!!"), std::string::npos);
  for (int b : bad_handle) EXPECT_EQ(b, -1);
  EXPECT_EQ(mark, 90000u);
  EXPECT_EQ(long_path, -1);
  EXPECT_EQ(missing, -1);
  EXPECT_NE(log.find("doesn't exist! Skipping.."), std::string::npos);
  EXPECT_EQ(third, -1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_LIST_FULL});
}

TEST(Editor, ResultMessagesOfTheOperationResults) {
  const struct {
    int r;
    uint32_t msg;
  } rows[] = {{0, EDT_MSG_DONE},      {1, EDT_MSG_DONE},    {-1, EDT_MSG_FAILED},   {-2, EDT_MSG_NO_SPACE},
              {-3, EDT_MSG_BAD_MARK}, {-4, EDT_MSG_FAILED}, {-5, EDT_MSG_MISMATCH}, {-6, EDT_MSG_AUDIO_MISMATCH},
              {-7, EDT_MSG_FAILED}};
  for (const auto& row : rows) EXPECT_EQ(edtmgr_result_msg(row.r), row.msg) << row.r;
}

// A queued divide with the wait flag: the caller returns after the task
// finished; the message follows; the list is empty again. Marks before the
// first IDR give EDT_MSG_BAD_MARK; a silent command posts nothing and keeps
// the list.
TEST(Editor, QueuedDivideWaitsAndReports) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}});
  int after_wait = -1, count_after = -1, count_silent = -1;
  std::string first, second;
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 100), 0);  // before the first IDR (frame 12)
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);  // frame 53: IDR 48
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
    FF_STAT st{};
    after_wait = ff_fstat(kMovie.c_str(), &st);
    count_after = edtmgr_instance(c.dcf)->list_count;
    first = isorig::sh("true");
    char t1[80] = {}, t2[80] = {};
    for (int i = 0; i < 64 && edtmgr_ctx.result_first[i]; ++i) t1[i] = char(edtmgr_ctx.result_first[i]);
    for (int i = 0; i < 64 && edtmgr_ctx.result_second[i]; ++i) t2[i] = char(edtmgr_ctx.result_second[i]);
    first = t1;
    second = t2;
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 100), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT | MW_EDITOR_SILENT, c.dcf, 0), 0);
    count_silent = edtmgr_instance(c.dcf)->list_count;
  });
  EXPECT_EQ(msgs(), (std::vector<uint32_t>{EDT_MSG_BAD_MARK, EDT_MSG_DONE}));
  EXPECT_EQ(after_wait, 0);
  EXPECT_EQ(count_after, 0);
  EXPECT_EQ(count_silent, 1);
  EXPECT_EQ(first, "D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
  EXPECT_EQ(second, "D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  const auto md5 = isorig::framemd5(camera_movie().file);
  const std::string a = card_file(img, "IMAG0001.MP4"), b = card_file(img, "IMAG0002.MP4");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(isorig::framemd5(a), slice(md5, 0, 48));
  EXPECT_EQ(isorig::framemd5(b), slice(md5, 48, 120));
}

// Below 16384 KB of free space every divide, crop, partial delete and merge
// is refused with EDT_MSG_NO_SPACE and nothing changes.
TEST(Editor, FreeSpaceRule) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}}, 48);
  run(img, [&](Cam& c) {
    ASSERT_LT(edtmgr_get_free_space(), 16384);
    for (uint32_t code : {MW_EDITOR_DIVIDE, MW_EDITOR_CROP, MW_EDITOR_PARTIAL_DELETE, MW_EDITOR_MERGE}) {
      ASSERT_EQ(add(c, c.dcf, kMovie), 0);
      ASSERT_EQ(add(c, c.dcf, kMovie), 0);
      ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);
      ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, 3000), 0);
      ASSERT_EQ(QMV_editor_cmd(code | MW_EDITOR_WAIT, c.dcf, 0), 0);
    }
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>(4, EDT_MSG_NO_SPACE));
  const std::string a = card_file(img, "IMAG0001.MP4");
  EXPECT_TRUE(fstest::read_file(a) == camera_movie().file_bytes);
}

// ---- segmented movies ---------------------------------------------------------------------

// Three segments (IMAG0001, IM010001, IM020001): a divide with mark A inside
// the second segment's first GOP falls between segments; mode 2 deletes
// segments 2 and 3 without cutting a file.
TEST(EditorSegments, DivideBeforeTheSecondSegmentsFirstIdrCutsNoFile) {
  if (!tools()) return;
  const std::string& m = camera_movie().file;
  const std::string img = make_card({{"IMAG0001.MP4", m}, {"IM010001.MP4", m}, {"IM020001.MP4", m}});
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    // Segment 2 starts at 120 frames (4.004 s); frame 125 lies in its first GOP.
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 4170), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 2), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  EXPECT_EQ(card_names(img), std::vector<std::string>{"IMAG0001.MP4"});
  EXPECT_TRUE(fstest::read_file(card_file(img, "IMAG0001.MP4")) == camera_movie().file_bytes);
  EXPECT_EQ(fsck(img), 0);
}

// A divide inside the second segment, both parts kept: the first movie is
// segment 1 and the first part of segment 2; the new movie starts with the
// second part and takes segment 3 as its own next segment.
TEST(EditorSegments, DivideInsideTheSecondSegmentKeepsBothMovies) {
  if (!tools()) return;
  const std::string& m = camera_movie().file;
  const std::string img = make_card({{"IMAG0001.MP4", m}, {"IM010001.MP4", m}, {"IM020001.MP4", m}});
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 4004 + 1800), 0);  // frame 53 of segment 2
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  const auto names = card_names(img);
  EXPECT_EQ(names, (std::vector<std::string>{"IM010001.MP4", "IM010002.MP4", "IMAG0001.MP4", "IMAG0002.MP4"}));
  const auto md5 = isorig::framemd5(m);
  EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0001.MP4")), md5);
  EXPECT_EQ(isorig::framemd5(card_file(img, "IM010001.MP4")), slice(md5, 0, 48));
  EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0002.MP4")), slice(md5, 48, 120));
  EXPECT_EQ(isorig::framemd5(card_file(img, "IM010002.MP4")), md5);
}

// Crop and partial delete of a one-file movie through the DCF file editor.
TEST(EditorSegments, CropAndPartialDeleteOfOneFile) {
  if (!tools()) return;
  const auto md5 = isorig::framemd5(camera_movie().file);
  for (bool crop : {true, false}) {
    const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}});
    run(img, [&](Cam& c) {
      ASSERT_EQ(add(c, c.dcf, kMovie), 0);
      // B before A: the marks are swapped. A frame 30 (IDR 24), B frame 80 (IDR 72).
      ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 2670), 0);
      ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, 1002), 0);
      ASSERT_EQ(QMV_editor_cmd((crop ? MW_EDITOR_CROP : MW_EDITOR_PARTIAL_DELETE) | MW_EDITOR_WAIT, c.dcf, 0), 0);
    });
    EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE}) << crop;
    std::string out;
    EXPECT_EQ(fsck(img, &out), 0) << out;
    EXPECT_EQ(card_names(img), std::vector<std::string>{"IMAG0001.MP4"}) << crop;
    const std::string f = card_file(img, "IMAG0001.MP4");
    std::vector<std::string> want = slice(md5, 24, 72);
    if (!crop) {
      want = slice(md5, 0, 24);
      const auto tail = slice(md5, 72, 120);
      want.insert(want.end(), tail.begin(), tail.end());
    }
    EXPECT_EQ(isorig::framemd5(f), want) << crop;
  }
}

// ---- AVI movies ----------------------------------------------------------------------------

// The camera's own container: H.264 with IMA ADPCM sound in AVI.
const avirig::Result& camera_avi() {
  static uint32_t spf = 0;
  static const auto a = isorig::make_ima("emima", 4.2, 48000, 1, &spf);
  static const avirig::Result r = [] {
    avirig::Rec rec;
    rec.video = &video();
    rec.audio = &a;
    rec.audio_type = FMT_AUDIO_IMA_ADPCM;
    rec.audio_spf = spf;
    rec.M = 1;
    rec.N = 12;
    return avirig::record(rec);
  }();
  return r;
}

// Divide, crop, partial delete and merge of AVI movies through the editor's
// queue: the DCF file editor reads their facts through the AVI demuxer and
// the AVI editing format cuts and joins them; every output plays and holds
// the key-frame-aligned frames.
TEST(EditorAvi, DivideCropPartialDeleteAndMergeOfTheCamerasMovies) {
  if (!tools()) return;
  ASSERT_EQ(camera_avi().close_result, 0) << camera_avi().log;
  const auto md5 = isorig::framemd5(camera_avi().file);
  ASSERT_EQ(md5.size(), 120u);
  const std::u16string movie = u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI";
  for (uint32_t code : {MW_EDITOR_DIVIDE, MW_EDITOR_CROP, MW_EDITOR_PARTIAL_DELETE, MW_EDITOR_MERGE}) {
    SCOPED_TRACE("edit 0x" + std::to_string(code));
    std::vector<std::pair<std::string, std::string>> files = {{"IMAG0001.AVI", camera_avi().file}};
    if (code == MW_EDITOR_MERGE) files.push_back({"IMAG0002.AVI", camera_avi().file});
    const std::string img = make_card(files);
    run(img, [&](Cam& c) {
      ASSERT_EQ(add(c, c.dcf, movie), 0);
      if (code == MW_EDITOR_DIVIDE) {
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);  // frame 53: key frame 48
      } else if (code == MW_EDITOR_MERGE) {
        ASSERT_EQ(add(c, c.dcf, u"D:\\DCIM\\100MEDIA\\IMAG0002.AVI"), 0);
      } else {
        // A frame 30 (key frame 24), B frame 80 (key frame 72).
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1002), 0);
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, 2670), 0);
      }
      ASSERT_EQ(QMV_editor_cmd(code | MW_EDITOR_WAIT, c.dcf, 0), 0);
    });
    EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
    std::string out;
    EXPECT_EQ(fsck(img, &out), 0) << out;
    if (code == MW_EDITOR_DIVIDE) {
      EXPECT_EQ(card_names(img), (std::vector<std::string>{"IMAG0001.AVI", "IMAG0002.AVI"}));
      EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0001.AVI")), slice(md5, 0, 48));
      EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0002.AVI")), slice(md5, 48, 120));
    } else {
      EXPECT_EQ(card_names(img), std::vector<std::string>{"IMAG0001.AVI"});
      std::vector<std::string> want = slice(md5, 24, 72);
      if (code == MW_EDITOR_PARTIAL_DELETE) {
        want = slice(md5, 0, 24);
        const auto tail = slice(md5, 72, 120);
        want.insert(want.end(), tail.begin(), tail.end());
      } else if (code == MW_EDITOR_MERGE) {
        want = md5;
        want.insert(want.end(), md5.begin(), md5.end());
      }
      EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0001.AVI")), want);
    }
    for (const std::string& n : card_names(img)) {
      int rc = 0;
      const std::string err = sh("ffmpeg -v error -xerror -i " + card_file(img, n) + " -f null - 2>&1", &rc);
      EXPECT_EQ(rc, 0) << n << ": " << err;
    }
  }
}

// ---- merge ---------------------------------------------------------------------------------

const isorig::Result& silent_movie() {  // the same video without audio
  static const isorig::Result r = [] {
    isorig::Rec rec;
    rec.video = &video();
    rec.N = 12;
    return isorig::record(rec);
  }();
  return r;
}
const isorig::Result& other_gop_movie() {  // another GOP structure (N 6)
  static const isorig::Video v = isorig::make_video("em6", 60, 160, 96, 6, 0);
  static const auto a = isorig::make_aac("emaac6", 2.2, 48000, 1);
  static const isorig::Result r = [] {
    isorig::Rec rec;
    rec.video = &v;
    rec.audio = &a;
    rec.N = 6;
    return isorig::record(rec);
  }();
  return r;
}

// The merge check and the merge through the queue: one file gives -5 with
// its index; other video -5, other audio -6, each reported as its message;
// two matching movies become one.
TEST(Editor, MergeChecksAndJoins) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file},
                                     {"IMAG0002.MP4", camera_movie().file},
                                     {"IMAG0003.MP4", silent_movie().file},
                                     {"IMAG0004.MP4", other_gop_movie().file}});
  int one = 0, video = 0, audio = 0;
  const std::u16string m2 = u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4", m3 = u"D:\\DCIM\\100MEDIA\\IMAG0003.MP4",
                       m4 = u"D:\\DCIM\\100MEDIA\\IMAG0004.MP4";
  const std::string log = run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    one = QMV_editor_cmd(MW_EDITOR_CHECK_MERGING_FILES, c.dcf, 0);
    ASSERT_EQ(add(c, c.dcf, m4), 0);
    video = QMV_editor_cmd(MW_EDITOR_CHECK_MERGING_FILES, c.dcf, 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, c.dcf, 0), 0);  // -5
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(add(c, c.dcf, m3), 0);
    audio = QMV_editor_cmd(MW_EDITOR_CHECK_MERGING_FILES, c.dcf, 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, c.dcf, 0), 0);  // -6
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(add(c, c.dcf, m2), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, c.dcf, 0), 0);
  });
  EXPECT_EQ(one, -5);
  EXPECT_NE(log.find("edtmgr_check_merging_files(): Edit list index = 0"), std::string::npos);
  EXPECT_EQ(video, -5);
  EXPECT_EQ(audio, -6);
  EXPECT_EQ(msgs(), (std::vector<uint32_t>{EDT_MSG_MISMATCH, EDT_MSG_AUDIO_MISMATCH, EDT_MSG_DONE}));
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  EXPECT_EQ(card_names(img), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0003.MP4", "IMAG0004.MP4"}));
  auto want = isorig::framemd5(camera_movie().file);
  const auto once = want;
  want.insert(want.end(), once.begin(), once.end());
  const std::string f = card_file(img, "IMAG0001.MP4");
  EXPECT_EQ(isorig::framemd5(f), want);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + f + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
}

// Crop across two segments: A in segment 1 (frame 30, IDR 24), B in
// segment 2 (frame 53, IDR 48); the movie keeps its two segments with the
// frames between the IDRs, and segment 3 goes.
TEST(EditorSegments, CropAcrossSegments) {
  if (!tools()) return;
  const std::string& m = camera_movie().file;
  const std::string img = make_card({{"IMAG0001.MP4", m}, {"IM010001.MP4", m}, {"IM020001.MP4", m}});
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1002), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, 4004 + 1800), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_CROP | MW_EDITOR_WAIT, c.dcf, 0), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  EXPECT_EQ(card_names(img), (std::vector<std::string>{"IM010001.MP4", "IMAG0001.MP4"}));
  const auto md5 = isorig::framemd5(m);
  EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0001.MP4")), slice(md5, 24, 120));
  EXPECT_EQ(isorig::framemd5(card_file(img, "IM010001.MP4")), slice(md5, 0, 48));
}

// Partial delete across segments: A in segment 1 (IDR 24), B in segment 2
// (IDR 48). The part after B has two segments, so the database joins it to
// the part before A: one movie of three segment files.
TEST(EditorSegments, PartialDeleteAcrossSegments) {
  if (!tools()) return;
  const std::string& m = camera_movie().file;
  const std::string img = make_card({{"IMAG0001.MP4", m}, {"IM010001.MP4", m}, {"IM020001.MP4", m}});
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1002), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, 4004 + 1800), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_PARTIAL_DELETE | MW_EDITOR_WAIT, c.dcf, 0), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  EXPECT_EQ(card_names(img), (std::vector<std::string>{"IM010001.MP4", "IM020001.MP4", "IMAG0001.MP4"}));
  const auto md5 = isorig::framemd5(m);
  EXPECT_EQ(isorig::framemd5(card_file(img, "IMAG0001.MP4")), slice(md5, 0, 24));
  EXPECT_EQ(isorig::framemd5(card_file(img, "IM010001.MP4")), slice(md5, 48, 120));
  EXPECT_EQ(isorig::framemd5(card_file(img, "IM020001.MP4")), md5);
}

// ---- movies with small files ------------------------------------------------------------

// The small file recorded beside each segment (IMAG0001_thm.MP4 beside
// IMAG0001.MP4): a smaller picture, no sound.
const isorig::Result& small_movie() {
  static const isorig::Video v = isorig::make_video("ems", 120, 128, 80, 12, 0);
  static const isorig::Result r = [] {
    isorig::Rec rec;
    rec.video = &v;
    rec.N = 12;
    return isorig::record(rec);
  }();
  return r;
}

// The frames a file must hold: ranges of the source's frames.
using Ranges = std::vector<std::pair<size_t, size_t>>;
std::vector<std::string> frames_of(const std::vector<std::string>& md5, const Ranges& r) {
  std::vector<std::string> w;
  for (const auto& [a, b] : r) w.insert(w.end(), md5.begin() + long(a), md5.begin() + long(b));
  return w;
}

struct SmallCase {
  const char* name;
  uint32_t segments;  // of IMAG0001 (merge: IMAG0001 and IMAG0002 of one segment each)
  uint32_t code, param;
  uint32_t mark_a, mark_b;  // milliseconds
  // Each main file left (its small file holds the same ranges of the small movie).
  std::vector<std::pair<std::string, Ranges>> want;
};
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

const Ranges kAll = {{0, 120}};
const SmallCase kSmallCases[] = {
    // Inside segment 2 (frame 53, IDR 48), both parts kept: the new movie
    // starts with the second part and takes segment 3.
    {"DivideKeepBoth",
     3,
     MW_EDITOR_DIVIDE,
     0,
     4004 + 1800,
     0,
     {{"IMAG0001", kAll}, {"IM010001", {{0, 48}}}, {"IMAG0002", {{48, 120}}}, {"IM010002", kAll}}},
    // The part before mark A deleted: the second part is segment 1, segment 3 its segment 2.
    {"DivideDeleteLeft", 3, MW_EDITOR_DIVIDE, 1, 4004 + 1800, 0, {{"IMAG0001", {{48, 120}}}, {"IM010001", kAll}}},
    // The part after mark A deleted.
    {"DivideDeleteRight", 3, MW_EDITOR_DIVIDE, 2, 4004 + 1800, 0, {{"IMAG0001", kAll}, {"IM010001", {{0, 48}}}}},
    // Mark A in segment 2's first GOP: no file is cut, segment 2 starts a new movie.
    {"DivideBetweenSegments",
     3,
     MW_EDITOR_DIVIDE,
     0,
     4170,
     0,
     {{"IMAG0001", kAll}, {"IMAG0002", kAll}, {"IM010002", kAll}}},
    {"CropAcrossSegments",
     3,
     MW_EDITOR_CROP,
     0,
     1002,
     4004 + 1800,
     {{"IMAG0001", {{24, 120}}}, {"IM010001", {{0, 48}}}}},
    {"PartialDeleteInOneFile", 1, MW_EDITOR_PARTIAL_DELETE, 0, 1002, 2670, {{"IMAG0001", {{0, 24}, {72, 120}}}}},
    {"Merge", 1, MW_EDITOR_MERGE, 0, 0, 0, {{"IMAG0001", {{0, 120}, {0, 120}}}}},
};

class EditorSmallFiles : public ::testing::TestWithParam<SmallCase> {};

// A movie recorded with a small file is edited in step with it: every
// divide, crop, partial delete and merge cuts, joins, renames and deletes
// the small files as it does the main files.
TEST_P(EditorSmallFiles, EditTheSmallFilesInStep) {
  if (!tools()) return;
  const SmallCase& sc = GetParam();
  const std::string& m = camera_movie().file;
  const std::string& sm = small_movie().file;
  std::vector<std::pair<std::string, std::string>> files;
  const char* const seg[3] = {"IMAG0001", "IM010001", "IM020001"};
  for (uint32_t i = 0; i < sc.segments; ++i) {
    files.push_back({std::string(seg[i]) + ".MP4", m});
    files.push_back({std::string(seg[i]) + "_thm.MP4", sm});
  }
  if (sc.code == MW_EDITOR_MERGE) files.insert(files.end(), {{"IMAG0002.MP4", m}, {"IMAG0002_thm.MP4", sm}});
  const std::string img = make_card(files);
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    if (sc.code == MW_EDITOR_MERGE) {
      ASSERT_EQ(add(c, c.dcf, u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4"), 0);
    }
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, sc.mark_a), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, sc.mark_b), 0);
    ASSERT_EQ(QMV_editor_cmd(sc.code | MW_EDITOR_WAIT, c.dcf, sc.param), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  std::vector<std::string> names;
  for (const auto& [n, r] : sc.want) names.insert(names.end(), {n + ".MP4", n + "_thm.MP4"});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(card_names(img), names);
  const auto md5 = isorig::framemd5(m), small_md5 = isorig::framemd5(sm);
  for (const auto& [n, r] : sc.want) {
    SCOPED_TRACE(n);
    const std::string f = card_file(img, n + ".MP4"), fs = card_file(img, n + "_thm.MP4");
    ASSERT_FALSE(f.empty());
    ASSERT_FALSE(fs.empty());
    EXPECT_EQ(isorig::framemd5(f), frames_of(md5, r));
    EXPECT_EQ(isorig::framemd5(fs), frames_of(small_md5, r));
    for (const std::string& file : {f, fs}) {
      int rc = 0;
      const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &rc);
      EXPECT_EQ(rc, 0) << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditorSmallFiles, ::testing::ValuesIn(kSmallCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The small file's divide succeeded, the main file's failed (its index file
// got no space): the small file's parts are joined back, the main file is
// byte for byte what it was, and the failure is reported.
TEST(EditorSmallFilesFailure, MainDivideFailingJoinsTheSmallFileBack) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}, {"IMAG0001_thm.MP4", small_movie().file}});
  g_index_refused_open = 3;  // the small file's two parts opened theirs
  run(img, [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
  });
  g_index_refused_open = 0;
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_FAILED});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  EXPECT_EQ(card_names(img), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0001_thm.MP4"}));
  EXPECT_TRUE(fstest::read_file(card_file(img, "IMAG0001.MP4")) == camera_movie().file_bytes);
  const std::string fs = card_file(img, "IMAG0001_thm.MP4");
  EXPECT_EQ(isorig::framemd5(fs), isorig::framemd5(small_movie().file));
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + fs + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
}

// ---- the stream switch and recovery ----------------------------------------------------

mw_arg switch_of(const Cam& c) {
  mw_arg v = 99;
  MW_PARAM_REC rec{0, 0xb200200a, mw_arg_of(&v)};
  mw_stream_cmd(0xb2001005, c.stream_id, mw_arg_of(&rec));
  return v;
}
void set_switch(const Cam& c, mw_arg v) {
  MW_PARAM_REC rec{0, 0xb200200a, v};
  mw_stream_cmd(0xb2001004, c.stream_id, mw_arg_of(&rec));
}

// The editing format's divide and merge run with the stream's switch off;
// it is on again afterwards.
TEST(EditorStreamSwitch, OffDuringTheFormatsDivideAndMerge) {
  if (!tools()) return;
  const std::string img = make_card({{"IMAG0001.MP4", camera_movie().file}, {"IMAG0002.MP4", camera_movie().file}});
  g_spy = true;
  g_spy_calls.clear();
  mw_arg after_divide = 0, after_merge = 0;
  run(img, [&](Cam& c) {
    set_switch(c, 1);
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 2), 0);
    after_divide = switch_of(c);
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(add(c, c.dcf, u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4"), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, c.dcf, 0), 0);
    after_merge = switch_of(c);
  });
  g_spy = false;
  EXPECT_EQ(msgs(), (std::vector<uint32_t>{EDT_MSG_DONE, EDT_MSG_DONE}));
  ASSERT_EQ(g_spy_calls.size(), 2u);
  EXPECT_EQ(g_spy_calls[0].sub, uint32_t(EDT_PROC_DIVIDE));
  EXPECT_EQ(g_spy_calls[1].sub, uint32_t(EDT_PROC_MERGE));
  for (const SpyCall& k : g_spy_calls) EXPECT_EQ(k.stream_switch, 0u) << k.sub;
  EXPECT_EQ(after_divide, 1u);
  EXPECT_EQ(after_merge, 1u);
}

// Recordings a power cut ended: the movie and its small file, each with the
// record of its own index.
const isorig::Video& cut_video(bool small) {
  static const isorig::Video vm = isorig::make_video("emcut", 1500, 160, 96, 12, 0);
  static const isorig::Video vs = isorig::make_video("emcuts", 1500, 128, 80, 12, 0);
  return small ? vs : vm;
}
const isorig::Result& cut_recording(bool small) {
  static const isorig::Video& vm = cut_video(false);
  static const isorig::Video& vs = cut_video(true);
  static const auto a = isorig::make_aac("emcutaac", 51, 48000, 1);
  static const isorig::Result rm = [] {
    isorig::Rec rec;
    rec.video = &vm;
    rec.audio = &a;
    rec.N = 12;
    rec.cut_after = 1100;
    return isorig::record(rec);
  }();
  static const isorig::Result rs = [] {
    isorig::Rec rec;
    rec.video = &vs;
    rec.N = 12;
    rec.cut_after = 1100;
    return isorig::record(rec);
  }();
  return small ? rs : rm;
}

// Recovery of a movie with a small file: each from the record in the index
// stored under its own name, the stream switch off during the format's
// recovery and back afterwards, the movie added to the database. A sound
// file's recovery hands its editing format the record stored under the
// sound file's name.
TEST(EditorRecovery, TheMovieAndItsSmallFileFromTheirOwnRecords) {
  if (!tools()) return;
  const isorig::Result& rm = cut_recording(false);
  const isorig::Result& rs = cut_recording(true);
  ASSERT_FALSE(rm.index.empty());
  ASSERT_FALSE(rs.index.empty());
  const std::u16string small = u"D:\\DCIM\\100MEDIA\\IMAG0001_thm.MP4", sound = u"D:\\DCIM\\100MEDIA\\IMAG0002.M4A";
  g_saved.clear();
  g_saved[kMovie] = rm.index;
  rename_record(g_saved[kMovie], kMovie);
  g_saved[small] = rs.index;
  rename_record(g_saved[small], small);
  fmt_movie_t sm{};
  sm.kind = FMT_KIND_MOVIE;
  sm.check = FMT_MOVIE_CHECK;
  std::copy(sound.begin(), sound.end(), sm.name);
  g_saved[sound].assign(FMT_MOVIE_SLOT, 0);
  fmt_movie_save(&sm, g_saved[sound].data());
  const std::string img =
      make_card({{"IMAG0001.MP4", rm.file}, {"IMAG0001_thm.MP4", rs.file}, {"IMAG0002.M4A", rs.file}}, 0,
                "-F 16 -s 8");  // the recordings' 4 KiB clusters
  g_spy = true;
  g_spy_calls.clear();
  mw_arg after = 0;
  const std::string log = run(
      img,
      [&](Cam& c) {
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_INDEX_ID, c.dcf, c.recovery_index_id), 0);
        set_switch(c, 1);
        ASSERT_EQ(add(c, c.dcf, kMovie), 0);
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_RECOVER | MW_EDITOR_WAIT, c.dcf, 0), 0);
        after = switch_of(c);
        ASSERT_EQ(add(c, c.dcf, sound), 0);
        ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_RECOVER | MW_EDITOR_WAIT, c.dcf, 0), 0);
      },
      "16");
  g_spy = false;
  EXPECT_EQ(msgs(), (std::vector<uint32_t>{EDT_MSG_DONE, EDT_MSG_DONE})) << log;
  EXPECT_EQ(after, 1u);
  ASSERT_EQ(g_spy_calls.size(), 3u) << log;
  EXPECT_EQ(g_spy_calls[0].record_name, "D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
  EXPECT_EQ(g_spy_calls[1].record_name, "D:\\DCIM\\100MEDIA\\IMAG0001_thm.MP4");
  EXPECT_EQ(g_spy_calls[2].record_name, "D:\\DCIM\\100MEDIA\\IMAG0002.M4A");
  for (const SpyCall& k : g_spy_calls) {
    EXPECT_EQ(k.sub, uint32_t(EDT_PROC_RECOVER));
    EXPECT_EQ(k.stream_switch, 0u);
  }
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  for (bool is_small : {false, true}) {
    const std::string n = is_small ? "IMAG0001_thm.MP4" : "IMAG0001.MP4";
    SCOPED_TRACE(n);
    const std::string f = card_file(img, n);
    ASSERT_FALSE(f.empty());
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i " + f + " -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << err;
    // The recording's pictures from its start, up to an IDR period's end.
    const auto got = isorig::framemd5(f);
    const auto& all = cut_video(is_small).md5;
    ASSERT_GE(got.size(), 24u);
    EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + long(got.size())));
  }
}

// ---- movies made by ffmpeg in segments -----------------------------------------------------

// x264 at 320x240, 30000/1001, an IDR every 12 frames, no B pictures, AAC;
// moov at the end as ffmpeg writes it.
const std::string& ffmpeg_movie() {
  static const std::string f = [] {
    const std::string path = fstest::scratch("edff.mp4");
    sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i sine=f=440:r=48000 -t 4 "
       "-c:v libx264 -preset ultrafast -g 12 -keyint_min 12 -sc_threshold 0 -bf 0 -pix_fmt yuv420p "
       "-video_track_timescale 30000 -c:a aac -ac 1 -b:a 64k " +
       path);
    return path;
  }();
  return f;
}

// The GOP structure the application assigns to files without the camera's
// maker box: 30000/1001 frames at time scale 30000, M 1, N 12.
void assign_ffmpeg_gop() {
  iso_udta_info_t e{};
  e.used = 1;
  e.width = e.height = 0xffff;
  e.sample_delta = 1001;
  e.time_scale = 30000;
  e.M = 1;
  e.N = 12;
  e.idr_interval = 1;
  ASSERT_EQ(fmt_isodemux_desc.func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), 0);
}

struct FfCase {
  const char* name;
  uint32_t code, param;
  uint32_t mark_a, mark_b;
  std::vector<std::pair<std::string, Ranges>> want;  // files left and their frames
};
void PrintTo(const FfCase& c, std::ostream* os) { *os << c.name; }
const FfCase kFfCases[] = {
    {"DivideInsideSegment2",
     MW_EDITOR_DIVIDE,
     0,
     4004 + 1800,
     0,
     {{"IMAG0001", kAll}, {"IM010001", {{0, 48}}}, {"IMAG0002", {{48, 120}}}, {"IM010002", kAll}}},
    {"CropAcrossSegments", MW_EDITOR_CROP, 0, 1002, 4004 + 1800, {{"IMAG0001", {{24, 120}}}, {"IM010001", {{0, 48}}}}},
    {"MergeIntoTheLastSegment",
     MW_EDITOR_MERGE,
     0,
     0,
     0,
     {{"IMAG0001", kAll}, {"IM010001", kAll}, {"IM020001", {{0, 120}, {0, 120}}}}},
};

class EditorFfmpegSegments : public ::testing::TestWithParam<FfCase> {};

// Movies of another maker stored as three segment files (and a fourth
// movie for the merge, joined to the last segment).
TEST_P(EditorFfmpegSegments, EditLikeTheCamerasMovies) {
  if (!tools()) return;
  const FfCase& fc = GetParam();
  const std::string& m = ffmpeg_movie();
  std::vector<std::pair<std::string, std::string>> files = {
      {"IMAG0001.MP4", m}, {"IM010001.MP4", m}, {"IM020001.MP4", m}};
  if (fc.code == MW_EDITOR_MERGE) files.push_back({"IMAG0002.MP4", m});
  const std::string img = make_card(files);
  run(img, [&](Cam& c) {
    assign_ffmpeg_gop();
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    if (fc.code == MW_EDITOR_MERGE) {
      ASSERT_EQ(add(c, c.dcf, u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4"), 0);
    }
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, fc.mark_a), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, fc.mark_b), 0);
    ASSERT_EQ(QMV_editor_cmd(fc.code | MW_EDITOR_WAIT, c.dcf, fc.param), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  std::vector<std::string> names;
  for (const auto& [n, r] : fc.want) names.push_back(n + ".MP4");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(card_names(img), names);
  const auto md5 = isorig::framemd5(m);
  ASSERT_EQ(md5.size(), 120u);
  for (const auto& [n, r] : fc.want) {
    SCOPED_TRACE(n);
    const std::string f = card_file(img, n + ".MP4");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(isorig::framemd5(f), frames_of(md5, r));
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i " + f + " -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << err;
    const std::string probe = sh("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + f + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << probe;
    EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditorFfmpegSegments, ::testing::ValuesIn(kFfCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- sound files ------------------------------------------------------------------------

// A sound file the camera's muxer recorded in its M4A mode (48 kHz mono,
// 4.2 s): one audio frame is 1920 ticks.
const isorig::Result& camera_sound() {
  static const auto a = isorig::make_aac("emsnd", 4.2, 48000, 1);
  static const isorig::Result r = [] {
    isorig::Rec rec;
    rec.type = ISOMUX_M4A;
    rec.audio = &a;
    return isorig::record(rec);
  }();
  return r;
}
constexpr uint32_t kFrame = 1920;
const std::u16string kSound = u"D:\\DCIM\\100MEDIA\\IMAG0001.M4A";

// The audio packet sizes of a file in order (ffprobe).
std::vector<std::string> packet_sizes(const std::string& file) {
  if (file.empty()) return {};
  const std::string out = sh("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + file);
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line.substr(0, line.find(',')));
  return v;
}

void expect_plays(const std::string& file) {
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << file << ": " << err;
}

uint32_t used_clusters(const std::string& img) {
  const std::string o = sh("fsck.fat -n " + img + " 2>&1");
  std::smatch mt;
  return std::regex_search(o, mt, std::regex("(\\d+)/(\\d+) clusters")) ? uint32_t(std::stoul(mt[1])) : 0;
}
uint32_t clusters_of(const std::string& file) {  // 512-byte clusters
  return uint32_t((fstest::read_file(file).size() + 511) / 512);
}

std::string result_text(const char16_t* p) {
  std::string t;
  for (int i = 0; i < 64 && p[i]; ++i) t += char(p[i]);
  return t;
}

struct SoundCase {
  const char* name;
  uint32_t mode;
  // The card's sound files afterwards with the frames each holds
  // ([from, to) of the source, to 0 for the last), and the result names.
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> files;
  std::string first, second;
};
const SoundCase kSoundCases[] = {
    {"both",
     0,
     {{"IMAG0001.M4A", 0, 70}, {"IMAG0002.M4A", 70, 0}},
     "D:\\DCIM\\100MEDIA\\IMAG0001.M4A",
     "D:\\DCIM\\100MEDIA\\IMAG0002.M4A"},
    {"delete_left", 1, {{"IMAG0001.M4A", 70, 0}}, "", "D:\\DCIM\\100MEDIA\\IMAG0001.M4A"},
    {"delete_right", 2, {{"IMAG0001.M4A", 0, 70}}, "D:\\DCIM\\100MEDIA\\IMAG0001.M4A", ""},
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class EditorSoundDivide : public ::testing::TestWithParam<SoundCase> {};

// MW_EDITOR_DIVIDE of an M4A file in audio frame 70, in each mode: the
// files left on the card hold the source's packets in order, play, and
// account for every cluster; the stream switch is off during the format's
// divide and on again afterwards.
TEST_P(EditorSoundDivide, CutsAtTheAudioFrame) {
  if (!tools()) return;
  const SoundCase& sc = GetParam();
  ASSERT_EQ(camera_sound().close_result, 0) << camera_sound().log;
  const std::vector<std::string> all = packet_sizes(camera_sound().file);
  ASSERT_GT(all.size(), 150u);
  const std::string img = make_card({{"IMAG0001.M4A", camera_sound().file}});
  const uint32_t used_before = used_clusters(img);
  g_spy = true;
  g_spy_calls.clear();
  std::string first, second;
  mw_arg after = 0;
  const std::string log = run(img, [&](Cam& c) {
    fmt_cache_reset();
    ASSERT_EQ(QMV_format_cmd(0xb3001101, 0, 0), 0);
    set_switch(c, 1);
    ASSERT_EQ(add(c, c.dcf, kSound), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1500), 0);  // ms: in frame 70 (1493 ms)
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, sc.mode), 0);
    first = result_text(edtmgr_ctx.result_first);
    second = result_text(edtmgr_ctx.result_second);
    after = switch_of(c);
  });
  g_spy = false;
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE}) << log;
  EXPECT_EQ(first, sc.first);
  EXPECT_EQ(second, sc.second);
  ASSERT_EQ(g_spy_calls.size(), 1u);
  EXPECT_EQ(g_spy_calls[0].sub, uint32_t(EDT_PROC_DIVIDE));
  EXPECT_EQ(g_spy_calls[0].stream_switch, 0u);
  EXPECT_EQ(after, 1u);
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  std::vector<std::string> names;
  uint32_t kept = 0;
  for (const auto& [name, from, to] : sc.files) {
    names.push_back(name);
    const std::string f = card_file(img, name);
    ASSERT_FALSE(f.empty()) << name;
    expect_plays(f);
    EXPECT_EQ(packet_sizes(f), slice(all, from, to ? to : all.size())) << name;
    kept += clusters_of(f);
  }
  EXPECT_EQ(card_names(img), names);
  // The source's clusters went to the pieces (a deleted piece freed its own).
  EXPECT_EQ(used_before, 3 + clusters_of(camera_sound().file));  // root, DCIM, 100MEDIA
  EXPECT_EQ(used_clusters(img), 3 + kept);
}

INSTANTIATE_TEST_SUITE_P(Edits, EditorSoundDivide, ::testing::ValuesIn(kSoundCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Mark A must lie within [a, a x (frame count - 1)]: one tick outside
// either end is refused with EDT_MSG_BAD_MARK and the file is untouched;
// the ends themselves divide.
TEST(EditorSoundDivide, MarksOutsideTheFramesAreRefused) {
  if (!tools()) return;
  ASSERT_EQ(camera_sound().close_result, 0);
  const std::vector<std::string> all = packet_sizes(camera_sound().file);
  const uint32_t n = uint32_t(all.size());
  ASSERT_GT(n, 150u);
  const std::string img = make_card({{"IMAG0001.M4A", camera_sound().file}});
  int first_end = 99, last_end = 99;
  const std::string log = run(img, [&](Cam& c) {
    fmt_cache_reset();
    ASSERT_EQ(QMV_format_cmd(0xb3001101, 0, 0), 0);
    EDT_INSTANCE* inst = edtmgr_instance(c.dcf);
    for (uint32_t mark : {kFrame - 1, kFrame * (n - 1) + 1}) {  // 90 kHz ticks
      ASSERT_EQ(add(c, c.dcf, kSound), 0);
      inst->mark_a = mark;
      ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
    }
    // The ends: the second part holds the last frame, then the first part the first.
    ASSERT_EQ(add(c, c.dcf, kSound), 0);
    inst->mark_a = kFrame * (n - 1);
    last_end = edt_dcf_sound_divide(inst, 2);
    inst->mark_a = kFrame;
    first_end = edt_dcf_sound_divide(inst, 2);
  });
  EXPECT_EQ(msgs(), (std::vector<uint32_t>{EDT_MSG_BAD_MARK, EDT_MSG_BAD_MARK})) << log;
  EXPECT_NE(log.find("edt_dcf_sound_divide(): Mark_A < 1st audio frame size 1919 1920"), std::string::npos) << log;
  EXPECT_NE(log.find("edt_dcf_sound_divide(): Mark_A > last audio frame size"), std::string::npos) << log;
  EXPECT_EQ(last_end, 0) << log;
  EXPECT_EQ(first_end, 0) << log;
  const std::string f = card_file(img, "IMAG0001.M4A");
  EXPECT_EQ(packet_sizes(f), slice(all, 0, 1));
  EXPECT_EQ(card_names(img), std::vector<std::string>{"IMAG0001.M4A"});
  EXPECT_EQ(fsck(img), 0);
}

// The refused marks leave the file byte for byte.
TEST(EditorSoundDivide, RefusedMarkLeavesTheFile) {
  if (!tools()) return;
  ASSERT_EQ(camera_sound().close_result, 0);
  const std::string img = make_card({{"IMAG0001.M4A", camera_sound().file}});
  run(img, [&](Cam& c) {
    fmt_cache_reset();
    ASSERT_EQ(QMV_format_cmd(0xb3001101, 0, 0), 0);
    ASSERT_EQ(add(c, c.dcf, kSound), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 10), 0);  // ms: in frame 0
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 1), 0);
  });
  EXPECT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_BAD_MARK});
  int rc = 0;
  sh("cmp " + card_file(img, "IMAG0001.M4A") + " " + camera_sound().file, &rc);
  EXPECT_EQ(rc, 0);
}

// ---- a power cut in an edit, and the next mount ---------------------------------------

// The file API's cluster-edit and move records and the ISO editor's records
// outlive a cut in host memory, as the camcorder keeps them in NVD. The cut is the
// card pulled at a sector write: nothing written from then on reaches the
// image or the records.
struct CutRecords {
  // The cluster-edit records by volume serial (as the firmware keeps one
  // for each card), and the serial a clear is for.
  std::map<uint32_t, pf_cedit_record> kit;
  uint32_t kit_cur = 0;
  // The file API's move records (renames and moves), likewise.
  std::map<uint32_t, pf_move_record> moves;
  uint32_t move_cur = 0;
  bool edit = false;
  std::vector<uint8_t> edit_rec;
  int64_t writes = 0;         // sector writes of an uncut run
  int64_t first_commit = -1;  // writes when the first record said the pieces were whole
};
CutRecords g_rec;
constexpr int64_t kNever = int64_t(1) << 40;
bool pulled() { return ffrig::slots['D' - 'A'].pulled; }
int64_t writes_so_far() { return kNever - ffrig::slots['D' - 'A'].writes_left; }
int32_t kit_save(int32_t, const pf_cedit_record* r) {
  g_rec.kit_cur = r->serial;
  if (!pulled()) g_rec.kit[r->serial] = *r;
  return 0;
}
int32_t kit_load(int32_t, pf_cedit_record* r) {
  g_rec.kit_cur = r->serial;
  const auto it = g_rec.kit.find(r->serial);
  if (it == g_rec.kit.end()) return 0;
  *r = it->second;
  return 1;
}
int32_t kit_clear(int32_t) {
  if (!pulled()) g_rec.kit.erase(g_rec.kit_cur);
  return 0;
}
const pf_cedit_journal kKitRecords{kit_save, kit_load, kit_clear};
int32_t move_save(int32_t, const pf_move_record* r) {
  g_rec.move_cur = r->serial;
  if (!pulled()) g_rec.moves[r->serial] = *r;
  return 0;
}
int32_t move_load(int32_t, pf_move_record* r) {
  g_rec.move_cur = r->serial;
  const auto it = g_rec.moves.find(r->serial);
  if (it == g_rec.moves.end()) return 0;
  *r = it->second;
  return 1;
}
int32_t move_clear(int32_t) {
  if (!pulled()) g_rec.moves.erase(g_rec.move_cur);
  return 0;
}
const pf_move_journal kMoveRecords{move_save, move_load, move_clear};
int edit_save(const uint8_t* r, uint32_t n) {
  if (pulled()) return 0;
  g_rec.edit = true;
  g_rec.edit_rec.assign(r, r + n);
  // A record of phase 1 (its word at 8) in any slot: the pieces are whole.
  for (uint32_t at = 0; at + 12 <= n && g_rec.first_commit < 0; at += n / 4)
    if (r[at] == 'I' && r[at + 1] == 'E' && r[at + 8] == 1) g_rec.first_commit = writes_so_far();
  return 0;
}
int edit_load(uint8_t* r, uint32_t n) {
  if (!g_rec.edit || g_rec.edit_rec.size() != n) return 0;
  std::memcpy(r, g_rec.edit_rec.data(), n);
  return 1;
}
int edit_clear() {
  if (!pulled()) g_rec.edit = false;
  return 0;
}
const iso_edit_journal_ops kEditRecords{edit_save, edit_load, edit_clear};
// The DCF file editor's record of its operation, likewise.
bool g_plan_kept = false;
std::vector<uint8_t> g_plan_rec;
int plan_save(const uint8_t* r, uint32_t n) {
  if (!pulled()) g_plan_kept = true, g_plan_rec.assign(r, r + n);
  return 0;
}
int plan_load(uint8_t* r, uint32_t n) {
  if (!g_plan_kept || g_plan_rec.size() != n) return 0;
  std::memcpy(r, g_plan_rec.data(), n);
  return 1;
}
int plan_clear() {
  if (!pulled()) g_plan_kept = false;
  return 0;
}
int plan_size() { return g_plan_kept ? int(g_plan_rec.size()) : 0; }
const iso_edit_journal_ops kPlanRecords{plan_save, plan_load, plan_clear, plan_size};

// Boots on the card with the records in memory (the card pulled after
// `writes` sector writes when not negative) and runs body.
std::string run_cut(const std::string& img, int64_t writes, const std::function<void(Cam&)>& body) {
  g_before_start = [writes] {
    pf_set_cedit_journal(&kKitRecords);
    pf_set_move_journal(&kMoveRecords);
    iso_edit_set_journal(&kEditRecords);
    edt_plan_set_store(&kPlanRecords);
    ffrig::slots['D' - 'A'].writes_left = writes < 0 ? kNever : writes;
  };
  const std::string log = run(img, [&](Cam& c) {
    body(c);
    if (writes < 0) g_rec.writes = writes_so_far();
    ffrig::slots['D' - 'A'].writes_left = -1;
    pf_set_cedit_journal(nullptr);
    pf_set_move_journal(nullptr);
    iso_edit_set_journal(nullptr);
    edt_plan_set_store(nullptr);
  });
  g_before_start = nullptr;
  return log;
}

void set_volume_serial(const std::string& img, uint32_t serial) {
  std::string b = fstest::read_file(img);
  ASSERT_GT(b.size(), 0x47u);
  for (int i = 0; i < 4; ++i) b[0x43 + i] = char(serial >> (8 * i));
  fstest::write_file(img, b);
}

void divide_at_frame_53(Cam& c) {
  ASSERT_EQ(add(c, c.dcf, kMovie), 0);
  ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, 1800), 0);  // frame 53: IDR 48
  ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_DIVIDE | MW_EDITOR_WAIT, c.dcf, 0), 0);
}

class EditorPowerCut : public ::testing::TestWithParam<bool> {};

// A power cut at a write of a divide's cut inside the movie file, then the
// camcorder's next start (the card mounted as the root drive, no edit
// asked): the movie is byte for byte what it was, no piece is left, the
// records are cleared and fsck.fat -n is clean. With the parameter set,
// another card is put in first (mounted, and a movie divided on it) and the
// first card then comes back.
TEST_P(EditorPowerCut, DivideCutIsSettledAtTheNextMount) {
  if (!tools()) return;
  const bool other_card = GetParam();
  const std::string& movie = camera_movie().file;
  const std::string one = make_card({{"IMAG0001.MP4", movie}}), two = make_card({{"IMAG0001.MP4", movie}});
  set_volume_serial(one, 0x5555aaaau);
  set_volume_serial(two, 0x6666bbbbu);
  const std::string one_pristine = one + ".pristine", two_pristine = two + ".pristine";
  sh("cp " + one + " " + one_pristine + " && cp " + two + " " + two_pristine);
  g_rec = CutRecords{};
  run_cut(one, -1, divide_at_frame_53);
  ASSERT_EQ(card_names(one), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0002.MP4"}));
  ASSERT_GT(g_rec.first_commit, 20);
  const int64_t w = g_rec.first_commit;  // the cuts before the pieces are whole
  const auto mount = [](Cam&) { EXPECT_GE(mw_set_root(u"D:\\"), -20); };
  for (int64_t cut : {int64_t(1), w / 5, w / 2, w * 4 / 5, w - 1}) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    sh("cp " + one_pristine + " " + one + " && cp " + two_pristine + " " + two);
    g_rec = CutRecords{};
    g_plan_kept = false;
    run_cut(one, cut, divide_at_frame_53);
    ASSERT_TRUE(g_rec.edit) << "no record of the cut edit";
    if (other_card) {
      run_cut(two, -1, [&](Cam& c) {
        mount(c);
        divide_at_frame_53(c);
      });
      EXPECT_EQ(card_names(two), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0002.MP4"}));
      EXPECT_TRUE(g_rec.edit) << "the first card's record was lost";
    }
    const std::string log = run_cut(one, -1, mount);
    EXPECT_FALSE(g_rec.edit) << "the record stayed\n" << log;
    EXPECT_TRUE(g_rec.kit.empty()) << "the cluster-edit record stayed";
    std::string out;
    EXPECT_EQ(fsck(one, &out), 0) << out;
    EXPECT_EQ(card_names(one), std::vector<std::string>{"IMAG0001.MP4"}) << log;
    EXPECT_TRUE(fstest::read_file(card_file(one, "IMAG0001.MP4")) == camera_movie().file_bytes) << log;
    if (::testing::Test::HasFailure()) break;
  }
  sh("rm -f " + one + " " + two + " " + one_pristine + " " + two_pristine);
}

INSTANTIATE_TEST_SUITE_P(Cards, EditorPowerCut, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "AnotherCardInBetween" : "SameCard"); });

// A record kept in the layout written before the records carried a list of
// names (four slots of 1592 bytes, "EDP2", a free slot all zero) is read as
// before: a divide that deletes the part after mark A, cut off while its
// parts were moved to their names, is finished at the next mount.
TEST(EditorPowerCut, AnEarlierRecordIsStillSettled) {
  if (!tools()) return;
  const std::string& movie = camera_movie().file;
  const std::string img = make_card({{"IMAGedtA.MP4", movie}, {"IMAGedtB.MP4", movie}});
  set_volume_serial(img, 0x1234abcdu);
  constexpr size_t kSlot = 8 + 48 + 12 * 128;
  std::vector<uint8_t> rec(4 * kSlot, 0);
  const size_t at = kSlot;  // slot 1; slot 0 free
  const auto word = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + off + i] = uint8_t(v >> (8 * i));
  };
  const auto path = [&](int k, const std::u16string& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      rec[at + 56 + k * 128 + 2 * i] = uint8_t(p[i]);
      rec[at + 56 + k * 128 + 2 * i + 1] = uint8_t(p[i] >> 8);
    }
  };
  word(0, 0x32504445u);
  word(4, 0x1234abcdu);
  const uint32_t words[12] = {EDT_PLAN_DIVIDE, 1, 2, 0, 0, 0, 1800 * 90, 0, EDT_PART_DIVIDE_NAMES, 2, 0, 1800 * 90};
  for (int k = 0; k < 12; ++k) word(8 + 4 * k, words[k]);
  path(0, kMovie);
  path(1, kMovie);
  path(2, u"D:\\DCIM\\100MEDIA\\IMAGedtA.MP4");
  path(3, u"D:\\DCIM\\100MEDIA\\IMAGedtB.MP4");
  g_rec = CutRecords{};
  g_plan_kept = true;
  g_plan_rec = rec;
  g_scan_at_mount = true;
  const std::string log = run_cut(img, -1, [](Cam&) { EXPECT_GE(mw_set_root(u"D:\\"), -20); });
  g_scan_at_mount = false;
  EXPECT_FALSE(g_plan_kept) << log;
  EXPECT_EQ(card_names(img), std::vector<std::string>{"IMAG0001.MP4"}) << log;
  EXPECT_TRUE(fstest::read_file(card_file(img, "IMAG0001.MP4")) == camera_movie().file_bytes);
  std::string out;
  EXPECT_EQ(fsck(img, &out), 0) << out;
  sh("rm -f " + img);
}

// The files of the card's movie folder: name -> framemd5 of its pictures.
std::map<std::string, std::vector<std::string>> folder_pictures(const std::string& img) {
  std::map<std::string, std::vector<std::string>> m;
  for (const std::string& n : card_names(img)) m[n] = isorig::framemd5(card_file(img, n));
  return m;
}

struct CutEdit {
  const char* id;
  uint32_t code;  // the editor command
  uint32_t mark_a, mark_b;
  bool other_card;
  bool small;             // the movie has its small file (IMAG0001_thm.MP4)
  uint32_t segments = 1;  // its segment files (IMAG0001, IM010001, IM020001, IM030001)
  uint32_t param = 0;     // the command's parameter (a divide's mode)
};
void PrintTo(const CutEdit& c, std::ostream* os) { *os << c.id; }
class EditorPowerCutAnywhere : public ::testing::TestWithParam<CutEdit> {};

// A power cut at any write of a divide (both parts kept, or a part
// deleted), a crop or a partial delete of a movie of one file or of several
// segment files, with or without its small files (up to three edits of each
// file, the moves of their names and of the segments, and the database's
// joining of segments), then the
// camcorder's next start (the card mounted as the root drive, no edit
// asked; with another card mounted and edited in between for one row): the
// movie folder holds the movie (and its small file) as it was, byte for
// byte, or exactly the files of the whole operation with their pictures; no
// temporary file is left, the records are cleared and fsck.fat -n is clean.
// Every file plays (ffmpeg -xerror). The suite cuts at a fixed sample of
// the writes; EDITOR_POWERCUT_SWEEP=1 cuts at every write and
// EDITOR_POWERCUT_CUT=n at write n only.
TEST_P(EditorPowerCutAnywhere, TheMovieAsItWasOrTheWholeEdit) {
  if (!tools()) return;
  const CutEdit& ce = GetParam();
  const std::string& movie = camera_movie().file;
  std::vector<std::pair<std::string, std::string>> files;
  const char* const seg[4] = {"IMAG0001", "IM010001", "IM020001", "IM030001"};
  for (uint32_t i = 0; i < ce.segments; ++i) {
    files.push_back({std::string(seg[i]) + ".MP4", movie});
    if (ce.small) files.push_back({std::string(seg[i]) + "_thm.MP4", small_movie().file});
  }
  const std::string one = make_card(files), two = make_card({{"IMAG0001.MP4", movie}});
  set_volume_serial(one, 0x7777ccccu);
  set_volume_serial(two, 0x8888ddddu);
  const std::string one_pristine = one + ".pristine", two_pristine = two + ".pristine";
  sh("cp " + one + " " + one_pristine + " && cp " + two + " " + two_pristine);
  const auto op = [&](Cam& c) {
    ASSERT_EQ(add(c, c.dcf, kMovie), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_A, c.dcf, ce.mark_a), 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_MARK_B, c.dcf, ce.mark_b), 0);
    ASSERT_EQ(QMV_editor_cmd(ce.code | MW_EDITOR_WAIT, c.dcf, ce.param), 0);
  };
  const auto mount = [](Cam&) { EXPECT_GE(mw_set_root(u"D:\\"), -20); };
  g_rec = CutRecords{};
  g_plan_kept = false;
  run_cut(one, -1, op);
  ASSERT_EQ(msgs(), std::vector<uint32_t>{EDT_MSG_DONE});
  ASSERT_FALSE(g_plan_kept || g_rec.edit);
  const auto whole = folder_pictures(one);
  std::map<std::string, std::vector<std::string>> before;
  for (const auto& [n, f] : files) before[n] = isorig::framemd5(f);
  ASSERT_NE(whole, before);
  if (ce.small) {
    ASSERT_EQ(whole.size() % 2, 0u) << "a main file without its small file";
  }
  const int64_t total = g_rec.writes;
  ASSERT_GT(total, 4);
  std::vector<int64_t> cuts;
  if (std::getenv("EDITOR_POWERCUT_SWEEP") || total <= 26) {
    for (int64_t c = 1; c < total; ++c) cuts.push_back(c);
  } else {
    // Write 4 falls in the first file's divide, where its new entry may
    // grow the movie folder.
    cuts.push_back(4);
    for (int i = 1; i <= 12; ++i) cuts.push_back(total * i / 13);
    cuts.push_back(total - 1);
  }
  if (const char* one = std::getenv("EDITOR_POWERCUT_CUT")) cuts.assign(1, std::atoll(one));
  for (int64_t cut : cuts) {
    SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total) +
                 " (all with EDITOR_POWERCUT_SWEEP=1, this one with EDITOR_POWERCUT_CUT=" + std::to_string(cut) + ")");
    sh("cp " + one_pristine + " " + one + " && cp " + two_pristine + " " + two);
    g_rec = CutRecords{};
    g_plan_kept = false;
    run_cut(one, cut, op);
    if (ce.other_card) {
      run_cut(two, -1, [&](Cam& c) {
        mount(c);
        divide_at_frame_53(c);
      });
      EXPECT_EQ(card_names(two), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0002.MP4"}));
    }
    g_scan_at_mount = true;
    const std::string log = run_cut(one, -1, mount);
    g_scan_at_mount = false;
    EXPECT_FALSE(g_rec.edit) << "the editor's record stayed\n" << log;
    EXPECT_FALSE(g_plan_kept) << "the operation's record stayed\n" << log;
    EXPECT_TRUE(g_rec.kit.empty()) << "the cluster-edit record stayed";
    EXPECT_TRUE(g_rec.moves.empty()) << "the move record stayed";
    std::string out;
    EXPECT_EQ(fsck_after_cut(one, &out), 0) << out;
    const auto now = folder_pictures(one);
    bool as_before = now == before;
    for (const auto& [n, f] : files)
      as_before = as_before && fstest::read_file(card_file(one, n)) == fstest::read_file(f);
    EXPECT_TRUE(as_before || now == whole) << [&] {
      std::string names;
      for (const auto& [n, f] : now) names += n + " (" + std::to_string(f.size()) + " pictures) ";
      return names + "\n" + log;
    }();
    for (const auto& [n, f] : now) {
      int rc = 0;
      const std::string err = sh("ffmpeg -v error -xerror -i " + card_file(one, n) + " -f null - 2>&1", &rc);
      EXPECT_EQ(rc, 0) << n << ": " << err;
    }
    if (::testing::Test::HasFailure()) break;
  }
  sh("rm -f " + one + " " + two + " " + one_pristine + " " + two_pristine);
}

// Divide at frame 53 (IDR 48); crop and partial delete between frame 30
// (IDR 24) and frame 80 (IDR 72).
const CutEdit kCutEdits[] = {
    {"divide", MW_EDITOR_DIVIDE, 1800, 0, false, false},
    {"crop", MW_EDITOR_CROP, 1002, 2670, false, false},
    {"partial_delete", MW_EDITOR_PARTIAL_DELETE, 1002, 2670, false, false},
    {"partial_delete_other_card", MW_EDITOR_PARTIAL_DELETE, 1002, 2670, true, false},
    {"divide_small_file", MW_EDITOR_DIVIDE, 1800, 0, false, true},
    {"crop_small_file", MW_EDITOR_CROP, 1002, 2670, false, true},
    {"partial_delete_small_file", MW_EDITOR_PARTIAL_DELETE, 1002, 2670, true, true},
    // Movies of three segment files (four for one row): mark A 4004 + 1800
    // lies in segment 2 (frame 53, IDR 48), 4170 in its first GOP (no file
    // is cut there).
    {"segments_divide", MW_EDITOR_DIVIDE, 4004 + 1800, 0, false, false, 3, 0},
    {"segments_divide_delete_left", MW_EDITOR_DIVIDE, 4004 + 1800, 0, false, false, 3, 1},
    {"segments_divide_delete_right", MW_EDITOR_DIVIDE, 4004 + 1800, 0, false, false, 3, 2},
    {"segments_divide_between", MW_EDITOR_DIVIDE, 4170, 0, false, false, 3, 0},
    {"segments_divide_between_delete_left", MW_EDITOR_DIVIDE, 4170, 0, false, false, 3, 1},
    {"four_segments_divide_small_file", MW_EDITOR_DIVIDE, 4004 + 1800, 0, false, true, 4, 0},
    {"segments_crop", MW_EDITOR_CROP, 1002, 4004 + 1800, false, false, 3, 0},
    {"segments_crop_small_file", MW_EDITOR_CROP, 1002, 4004 + 1800, true, true, 3, 0},
    {"segments_partial_delete", MW_EDITOR_PARTIAL_DELETE, 1002, 4004 + 1800, false, false, 3, 0},
    {"segments_partial_delete_small_file", MW_EDITOR_PARTIAL_DELETE, 1002, 4004 + 1800, false, true, 3, 0},
    {"segments_partial_delete_into_a_segment", MW_EDITOR_PARTIAL_DELETE, 4004 + 1002, 8008 + 1800, false, false, 3, 0},
};
INSTANTIATE_TEST_SUITE_P(Edits, EditorPowerCutAnywhere, ::testing::ValuesIn(kCutEdits),
                         [](const auto& i) { return std::string(i.param.id); });

}  // namespace
