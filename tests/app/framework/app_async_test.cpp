// The asynchronous operation manager on the storage start-up with an SD
// card model: operations run in its own task and report to the
// application queue; the card formatted through it passes fsck.fat -n and
// minfo shows the asked geometry; a write-protected or absent card is
// refused with the failure word and left as it was; copy, move and delete
// report their results (a move onto itself posts nothing); a path that does
// not fit its slot is refused and every slot is released after its
// operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/framework/app_async.h"
#include "src/app/storage/app_card.h"
#include "src/app/framework/app_msg.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/support/param_name.h"

namespace {

using cardtest::posted;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kDone = HMSG_ASYNC_OPR_FINISH, kFailed = HMSG_ASYNC_OPR_FAILED;

// Must run inside the booted rig and before the first run() call. The message queue table is set
// up first, then the manager is reset, then started.
void start_manager() {
  mqueue_table_init();
  app_async_op_reset();
  ASSERT_EQ(app_async_op_init(), 0);
}

// Waits (virtual time) until the manager has run everything posted.
void settle() {
  // Polls every 10 ms for at most 600 s of virtual time. The delay puts the calling task to sleep,
  // so the manager's own task gets to run.
  for (int i = 0; i < 60000 && app_async_pending() != 0; ++i) dly_tsk(10);
  ASSERT_EQ(app_async_pending(), 0u) << "the operation did not finish";
}

// Posts and waits: the words the operation posted.
std::vector<uint32_t> run(uint32_t cmd, mw_arg a1, mw_arg a2, int* result = nullptr) {
  // Words left from earlier commands are dropped first, so the returned list belongs to this
  // command alone.
  posted().clear();
  const int r = APP_async_cmd(cmd, a1, a2);
  // The return value is the poster's immediate answer, separate from the posted words: -1 means
  // refused with nothing queued, while 0 can still be followed by kFailed from the operation
  // itself.
  if (result) *result = r;
  settle();
  return posted();
}

std::string md5(const std::string& path) { return cardtest::out("md5sum " + path + " | cut -c1-32"); }

struct FormatCase {
  const char* name;
  const char16_t* params;
  // protect sets the card's write protection; card false means the model is built but never
  // inserted, so its image can still be compared afterwards.
  bool protect, card;
  uint32_t word;
  const char* fat_type;  // minfo's fat type after, "" when unchanged
  int spc;               // sectors per cluster after (0: not checked)
};
std::string case_name(const FormatCase& c) { return c.name; }
VIREO_PARAM_PRINTER(FormatCase)

const FormatCase kFormats[] = {
    {"Defaults", u"", false, true, kDone, "FAT16", 32},
    {"Fat16With64SectorClusters", u"FAT16,spc=64", false, true, kDone, "FAT16", 64},
    {"WriteProtectedIsRefused", u"", true, true, kFailed, "", 0},
    {"AbsentCardIsRefused", u"", false, false, kFailed, "", 0},
};

class AsyncFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AsyncFormat, CardFormattedOrLeftAsItWas) {
  const FormatCase& c = GetParam();
  for (const char* t : {"mkfs.fat", "fsck.fat", "minfo", "mcopy"})
    ASSERT_TRUE(fstest::have_tool(t)) << t << " (dosfstools, mtools) is needed";
  const std::string img = sdtest::image_path(std::string("async_format_") + c.name);
  ASSERT_TRUE(sdtest::mkfs_card(img, 512, "16", false));
  // OLD.TXT marks the old file system: a format has to make it disappear, a refusal has to leave
  // it. The text file on the host is removed within the same command chain.
  ASSERT_TRUE(cardtest::sh("echo old > " + img + ".txt && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + img +
                           ".txt ::/OLD.TXT && rm " + img + ".txt"));
  // Taken after OLD.TXT is in place and before the boot, so any write by the firmware changes the
  // sum.
  const std::string before = md5(img);
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, 512 * kMiB, img);
  card->set_write_protect(c.protect);
  if (c.card) rig.insert(0, card.get());
  std::vector<uint32_t> words;
  // 99 is neither of the poster's answers 0 and -1, so the check after the boot also fails when
  // the task body returns early.
  int r = 99;
  rig.boot(
      [&] {
        cardtest::start();
        start_manager();
        // Without a card there is no ready event to wait for, so that case gives the storage
        // start-up a fixed 3 s instead.
        if (c.card) {
          ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        } else {
          dly_tsk(3000);
        }
        words = run(APP_ASYNC_FORMAT, mw_arg_of(u"D:"), mw_arg_of(c.params), &r);
        EXPECT_EQ(app_async_slots_used(), 0u);
        // Has to come before the rig ends, since the checks below read the image file from the
        // host.
        ff_sync_drive('D', 0);
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  // Expected in all four cases: write protection and a missing card are not noticed by the poster,
  // they come back later as the kFailed word.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(words, std::vector<uint32_t>{c.word}) << sdtest::log();
  // An empty fat_type marks the refused rows, which take the checksum branch instead.
  if (*c.fat_type) {
    // The card's volume (behind its master boot record when it has one).
    const std::string vol = sdtest::extract_volume(img, img + ".vol");
    ASSERT_FALSE(vol.empty());
    // The exit status decides. The second fsck.fat run happens only on failure, to put its output
    // in the message.
    EXPECT_TRUE(cardtest::sh("fsck.fat -n " + vol + " >/dev/null 2>&1")) << cardtest::out("fsck.fat -n " + vol);
    const std::string info = cardtest::out("MTOOLS_SKIP_CHECK=1 minfo -i " + vol + " ::");
    EXPECT_NE(info.find(std::string("disk type=\"") + c.fat_type), std::string::npos) << info;
    if (c.spc) {
      EXPECT_NE(info.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << info;
    }
    EXPECT_EQ(cardtest::out("MTOOLS_SKIP_CHECK=1 mdir -b -i " + vol + " ::").find("OLD"), std::string::npos);
    std::remove(vol.c_str());
  } else {
    EXPECT_EQ(md5(img), before) << "the card is untouched";
  }
  std::remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cards, AsyncFormat, ::testing::ValuesIn(kFormats), vtest::CaseName());

TEST(AsyncOps, CopyMoveDeleteReportTheirResults) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path("async_files");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  rig.boot(
      [&] {
        cardtest::start();
        start_manager();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        // Five bytes are written, which is the size the copy must show below.
        FF_FILE* f = ff_fopen(u"D:\\A.TXT", "w");
        ASSERT_NE(f, nullptr);
        ff_fwrite("hello", 1, 5, f);
        ff_fclose(f);
        EXPECT_EQ(run(APP_ASYNC_COPY, mw_arg_of(u"D:\\A.TXT"), mw_arg_of(u"D:\\B.TXT")), std::vector<uint32_t>{kDone});
        FF_STAT st{};
        EXPECT_EQ(ff_fstat(u"D:\\B.TXT", &st), 0);
        EXPECT_EQ(st.size, 5u);
        EXPECT_EQ(run(APP_ASYNC_COPY, mw_arg_of(u"D:\\NONE.TXT"), mw_arg_of(u"D:\\C.TXT")),
                  std::vector<uint32_t>{kFailed});
        // B.TXT must also survive this, because the next move uses it as its source.
        EXPECT_TRUE(run(APP_ASYNC_MOVE, mw_arg_of(u"D:\\B.TXT"), mw_arg_of(u"D:\\B.TXT")).empty())
            << "a move onto itself posts nothing";
        EXPECT_EQ(run(APP_ASYNC_MOVE, mw_arg_of(u"D:\\B.TXT"), mw_arg_of(u"D:\\C.TXT")), std::vector<uint32_t>{kDone});
        EXPECT_NE(ff_fstat(u"D:\\B.TXT", &st), 0);
        // The last argument of a delete is the quiet flag: 0 posts the success word, 1 holds it
        // back.
        EXPECT_EQ(run(APP_ASYNC_DELETE, mw_arg_of(u"D:\\C.TXT"), 0), std::vector<uint32_t>{kDone});
        EXPECT_TRUE(run(APP_ASYNC_DELETE, mw_arg_of(u"D:\\A.TXT"), 1).empty()) << "quiet on success";
        // The delete just before removed A.TXT, so the same call now fails for want of the file.
        EXPECT_EQ(run(APP_ASYNC_DELETE, mw_arg_of(u"D:\\A.TXT"), 1), std::vector<uint32_t>{kFailed})
            << "a failure is reported even when quiet";
        EXPECT_NE(ff_fstat(u"D:\\A.TXT", &st), 0);
        EXPECT_EQ(app_async_slots_used(), 0u);
        cardtest::stop();
      },
      cardtest::options());
  std::remove(img.c_str());
}

TEST(AsyncOps, RefusalsOfThePoster) {
  sdtest::Rig rig;
  rig.boot(
      [&] {
        cardtest::start();
        start_manager();
        // A path of 200 units does not fit its slot (199 and a terminator do).
        std::u16string longer(200, u'x'), fits(199, u'x');
        // Both strings start with D and differ only in length, so the different answers below come
        // from the slot size.
        longer[0] = fits[0] = u'D';
        int r = 0;
        // The delete is quiet, so an empty list alone would not prove a refusal; the -1 does.
        EXPECT_TRUE(run(APP_ASYNC_DELETE, mw_arg_of(longer.c_str()), 1, &r).empty());
        EXPECT_EQ(r, -1);
        // 199 units plus the terminator fill the slot exactly: the poster accepts the path with 0,
        // and the delete itself then fails.
        EXPECT_EQ(run(APP_ASYNC_DELETE, mw_arg_of(fits.c_str()), 0, &r), std::vector<uint32_t>{kFailed});
        EXPECT_EQ(r, 0);
        // An unknown command is turned down by the poster, so it queues nothing and leaves just
        // one line in the log.
        EXPECT_EQ(run(0xc1001099, 0, 0, &r), std::vector<uint32_t>{});
        EXPECT_EQ(r, -1);
        EXPECT_EQ(sdtest::log_count("Invalid Command: 0xc1001099"), 1);
        EXPECT_TRUE(run(APP_ASYNC_COPY, 0, mw_arg_of(u"D:\\X"), &r).empty());
        EXPECT_EQ(r, -1) << "a missing path";
        // Drive R: is never formatted.
        EXPECT_EQ(run(APP_ASYNC_FORMAT, mw_arg_of(u"r:"), mw_arg_of(u""), &r), std::vector<uint32_t>{kFailed});
        EXPECT_EQ(app_async_slots_used(), 0u);
        cardtest::stop();
      },
      cardtest::options());
}

// Formatting from the card handling: the active card with the defaults.
TEST(AsyncOps, FormatDriveOfTheActiveCard) {
  for (const char* t : {"mkfs.fat", "fsck.fat"}) ASSERT_TRUE(fstest::have_tool(t)) << t << " (dosfstools) is needed";
  const std::string img = sdtest::image_path("async_format_drive");
  ASSERT_TRUE(cardtest::sh("truncate -s 64M " + img));  // no file system
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  int insert = 99, format = 99;
  std::vector<uint32_t> words;
  rig.boot(
      [&] {
        cardtest::start();
        start_manager();
        // The ready event also comes for a card without a file system; only app_card_insert below
        // finds that out.
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        insert = app_card_insert(3);
        // app_format_drive takes no argument, so the insert has to come first: inserting slot 3
        // leaves cur_slot at 4.
        EXPECT_EQ(gsSysCardStatus.cur_slot, 4) << "the unformatted card is the drive to format";
        // run() is not used here, so the list is cleared by hand to keep words from the insertion
        // out of the result.
        posted().clear();
        format = app_format_drive();
        settle();
        words = posted();
        ff_sync_drive('D', 0);
        cardtest::stop();
      },
      cardtest::options());
  // The card model is released before the host tools open its image.
  card.reset();
  EXPECT_EQ(insert, APP_CARD_NOT_FORMATTED);
  EXPECT_EQ(format, 0);
  EXPECT_EQ(words, std::vector<uint32_t>{kDone}) << sdtest::log();
  const std::string vol = sdtest::extract_volume(img, img + ".vol");
  ASSERT_FALSE(vol.empty());
  EXPECT_TRUE(cardtest::sh("fsck.fat -n " + vol + " >/dev/null 2>&1")) << cardtest::out("fsck.fat -n " + vol);
  std::remove(vol.c_str());
  std::remove(img.c_str());
}

}  // namespace
