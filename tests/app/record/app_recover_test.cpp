// The unsaved-movie recovery on the kernel against an index slot, a
// recorder and an editor of the test's own: the header's path at 0x28 or
// 0x1c by its version, the editor instance by the extension, a refused
// recovery that deletes the index, and headers whose path is refused
// before the editor sees it (no NUL inside the field, no drive, another
// extension).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/app/framework/app_msg.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_recover.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/editor/editor.h"

namespace {

// The block that idx_read serves as the index's content. header() fills it before each recover(),
// which leaves it alone.
uint8_t g_header[512];
std::vector<uint32_t> g_index_cmds;
struct EditorCall {
  uint32_t code;
  mw_arg inst;
  std::u16string path;
};
std::vector<EditorCall> g_editor;
// Returned by edt_cmd for MW_EDITOR_ADD_EDIT_LIST only; other editor commands get 0. Set it before
// recover(), which does not reset it.
int g_editor_answer = 0;

int idx_init() { return 0; }
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg enable) { return enable ? 4096u : 0u; }
int idx_close(INDEX_CONTEXT*) { return 0; }
// A read that would end past the 512 bytes fails with -1 and leaves buf untouched.
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (off + n > sizeof g_header) return -1;
  std::memcpy(buf, g_header + off, n);
  return 0;
}
int idx_cmd(uint32_t code, mw_arg, mw_arg) {
  g_index_cmds.push_back(code);
  return 0;
}
const MW_INDEX_OPS kIndex = {idx_init, nullptr, nullptr, idx_open, idx_close, idx_read, nullptr, nullptr, idx_cmd};

int mod_init() { return 0; }
// Only this one query succeeds; a recovery that sent the recorder another command would get -1.
int rec_cmd(uint32_t code, mw_arg, mw_arg) { return code == 0xba0010b1 ? 0 : -1; }
int edt_cmd(uint32_t code, mw_arg inst, mw_arg p) {
  EditorCall c{code, inst, {}};
  // Only for this code is p read as a list. The path is copied into the record so that the tests
  // can compare it once the recovery has returned.
  if (code == MW_EDITOR_ADD_EDIT_LIST) {
    const auto* l = mw_ptr<const EDT_LIST_PARAM>(p);
    c.path = l->path;
  }
  g_editor.push_back(c);
  return code == MW_EDITOR_ADD_EDIT_LIST ? g_editor_answer : 0;
}
const MW_MODULE kRecorder = {mod_init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};
const MW_MODULE kEditor = {mod_init, nullptr, nullptr, nullptr, nullptr, edt_cmd, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }

// Writes the version at byte 0 and the path as UTF-16, low byte first. The cleared block supplies
// the terminating NUL and keeps no tail of a longer path from the case before.
void header(uint32_t version, const std::u16string& path) {
  std::memset(g_header, 0, sizeof g_header);
  std::memcpy(g_header, &version, 4);
  const uint32_t at = version == 0x20001 ? 0x28 : 0x1c;
  // Stops at the last whole unit that fits: from 0x28 that is (512 - 40) / 2 = 236 units, so a
  // longer path is cut and leaves no NUL behind it.
  for (size_t i = 0; i < path.size() && at + 2 * i + 1 < sizeof g_header; ++i) {
    g_header[at + 2 * i] = static_cast<uint8_t>(path[i]);
    g_header[at + 2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
  }
}

struct Outcome {
  int result = 0;
  std::vector<uint32_t> posted;
};

// Runs one recovery in a kernel task with fresh registrations. An ASSERT inside the lambda leaves
// only the lambda, so a failed set-up returns result 0, which none of the tests expects.
Outcome recover() {
  Outcome out;
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  rig.run_task([&] {
    mw_registry_reset();
    int id = -1;
    ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex), mw_arg_of(&id)), 0);
    ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
    ASSERT_EQ(mw_module_register_cell(MW_CELL_EDITOR, &kEditor, &id), 0);
    app_rec_ids_reset();
    app_rec_ids.movie = 2;
    app_rec_ids.io[APP_IO_FILE] = 5;
    // Two different instances, so that the recorded inst shows which entry the extension chose: 30
    // for MP4 and mov, 31 for MTS and M2TS.
    app_editor_ids[0] = 30;
    app_editor_ids[1] = 31;
    ASSERT_EQ(app_msg_init(), 0);
    // Emptied after the registrations, so the counts cover the recovery alone.
    g_index_cmds.clear();
    g_editor.clear();
    out.result = app_video_unsaved_movie_recover();
    // With a timeout of 0 the loop ends at the first failed receive, so it drains what the
    // recovery posted without waiting.
    uint32_t w = 0;
    while (app_msg_receive_timeout(&w, 0) == 0) out.posted.push_back(w);
    printk_flush();
  });
  printk_set_output(nullptr);
  return out;
}

int count(const std::vector<uint32_t>& v, uint32_t code) {
  int n = 0;
  for (uint32_t c : v) n += c == code;
  return n;
}

struct Case {
  uint32_t version;
  std::u16string path;
  mw_arg inst;
};

class AppRecover : public ::testing::TestWithParam<Case> {};

TEST_P(AppRecover, TheMovieGoesToItsEditorInstance) {
  const Case& c = GetParam();
  header(c.version, c.path);
  // Differs from the 0 that MW_EDITOR_RECOVER gets, so a result of 3 shows that the edit-list
  // answer is the one passed on.
  g_editor_answer = 3;
  const Outcome r = recover();
  EXPECT_EQ(r.result, 3);
  ASSERT_EQ(g_editor.size(), 2u) << g_log;
  EXPECT_EQ(g_editor[0].code, static_cast<uint32_t>(MW_EDITOR_ADD_EDIT_LIST));
  EXPECT_EQ(g_editor[0].inst, c.inst);
  EXPECT_TRUE(g_editor[0].path == c.path);
  EXPECT_EQ(g_editor[1].code, static_cast<uint32_t>(MW_EDITOR_RECOVER));
  EXPECT_EQ(count(g_index_cmds, 0xb4001007), 0) << "the index stays";
  EXPECT_EQ(count(r.posted, 0xbb000001), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, AppRecover,
                         ::testing::Values(Case{0x20001, u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 30},
                                           Case{0x20002, u"D:\\DCIM\\100MEDIA\\IMAG0002.MTS", 31},
                                           Case{0x20001, u"A:\\DCIM\\100MEDIA\\IMAG0003.mov", 30},
                                           Case{0x20002, u"D:\\PRIVATE\\AVCHD\\00001.M2TS", 31}));

TEST(AppRecoverRefused, ARefusedRecoveryDeletesTheIndex) {
  header(0x20001, u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
  g_editor_answer = -1;
  const Outcome r = recover();
  EXPECT_EQ(r.result, -1);
  // The one call is the refused edit list; MW_EDITOR_RECOVER must not follow it.
  ASSERT_EQ(g_editor.size(), 1u);
  EXPECT_EQ(count(g_index_cmds, 0xb4001007), 1);
  EXPECT_EQ(count(r.posted, 0xbb000001), 1);
}

TEST(AppRecoverRefused, PathsTheEditorNeverSees) {
  struct Bad {
    uint32_t version;
    std::u16string path;
    bool posted;  // 0xbb000001 posted (a path without '.' is not)
  };
  std::u16string endless(300, u'A');  // fills the block to its end: no NUL in the field
  // recover() clears g_log on each run, so the logs are gathered here for the check after the
  // loop.
  std::string all;
  for (const Bad& b :
       {Bad{0x20001, u"D:\\DCIM\\100MEDIA\\IMAG0001.WAV", true}, Bad{0x20001, u"DCIM\\100MEDIA\\IMAG0001.MP4", true},
        Bad{0x20001, endless, true}, Bad{0x20002, u"D:\\DCIM\\100MEDIA\\IMAG0001", false}}) {
    header(b.version, b.path);
    // The editor would accept, so the -1 below has to come from the recovery's own path checks.
    g_editor_answer = 0;
    const Outcome r = recover();
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(g_editor.empty()) << g_log;
    EXPECT_EQ(count(r.posted, 0xbb000001), b.posted ? 1 : 0) << g_log;
    all += g_log;
  }
  EXPECT_NE(all.find("unknown extension!"), std::string::npos) << all;
}

}  // namespace
