// The control commands on the whole camcorder, run in this process so that
// each acts at a known point of virtual time: a card pulled in the middle
// of a copy and put back, a power cut in the middle of writes to A:, and
// the answers to what the board cannot take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <string>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/board/hdmi_sink.h"
#include "sim/board/touch_panel.h"
#include "sim/harness/camcorder.h"
#include "tests/system/system_util.h"
#include "sim/program/control.h"
#include "sim/program/state_dir.h"

namespace {

std::string scratch(const std::string& name) { return systest::scratch("vireo_ctl_", name); }

using systest::sh;

using systest::read_file;

// A FAT32 card image made on a PC, with a 4 MiB file of random bytes (kept
// beside it as <image>.bin).
std::string make_card_image(const std::string& name) {
  const std::string img = scratch(name), big = scratch(name + ".bin");
  unlink(img.c_str());
  if (!sh("mkfs.fat -F 32 -C " + img + " " + std::to_string(512 * 1024) + " >/dev/null")) return {};
  if (!sh("head -c 4194304 /dev/urandom > " + big + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + big +
          " ::/BIG.BIN"))
    return {};
  return img;
}

class ControlOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v fsck.fat >/dev/null"))
        << "mkfs.fat, fsck.fat (dosfstools) and mcopy (mtools) are needed for this test";
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    // A blank NAND: the first boot formats A: and then G:.
    ASSERT_TRUE(cam_.wait_for("G drive is not formatted", 30 * sim::kSec)) << (cam_.transcript());
    ASSERT_TRUE(cam_.wait_for("\\> ", 5 * sim::kSec));
    cam_.run_for(100 * sim::kMs);
  }

  // Types a line; what the console shows after its echo up to the prompt.
  std::string cmd(const std::string& line, sim::Time limit = 30 * sim::kSec) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    std::string out;
    if (!prompt_after(from, limit, &out)) {
      ADD_FAILURE() << "no prompt after '" << line << "'\n" << (cam_.transcript().substr(from));
      return {};
    }
    const std::size_t e = out.find("\r\n");
    return e == std::string::npos ? out : out.substr(e + 2);
  }
  bool prompt_after(std::size_t from, sim::Time limit, std::string* out) {
    const sim::Time end = cam_.machine().now() + limit;
    while (cam_.machine().now() < end) {
      const std::string s = (cam_.transcript().substr(from));
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size() && p >= 2) {
        *out = s.substr(0, p - 2);
        return true;
      }
      cam_.run_for(5 * sim::kMs);
    }
    return false;
  }
  // Runs until the card has been read (mounted) or `limit`; the time it took.
  sim::Time until_card_read(sim::Time limit) {
    const sim::Time t0 = cam_.machine().now();
    const std::uint64_t before = ctl_.card()->blocks_read();
    cam_.run_for(limit, [&] { return ctl_.card()->blocks_read() > before; });
    return cam_.machine().now() - t0;
  }

  // Runs until the application has handled the card inserted after the
  // transcript position `from` (its messages would otherwise come between
  // a command's output and the test's look at the prompt).
  bool insert_handled(std::size_t from) {
    cam_.run_for(5 * sim::kSec, [&] { return cam_.transcript().find("card insert done", from) != std::string::npos; });
    return cam_.transcript().find("card insert done", from) != std::string::npos;
  }

  harness::Camcorder cam_;
  simprog::Control ctl_{cam_};
};

// The card is pulled while cp writes to it: the shell reports the failed
// copy; the card, put back, is mounted again after the storage task's 2 s
// settle delay (virtual time) and its volume passes fsck.fat.
TEST_F(ControlOnCamcorder, CardPulledInTheMiddleOfACopyAndPutBack) {
  const std::string img = make_card_image("pull.img");
  ASSERT_FALSE(img.empty());
  std::size_t inserted = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("card insert " + img), "ok");
  const sim::Time first = until_card_read(5 * sim::kSec);
  EXPECT_GE(first, 2000 * sim::kMs);
  EXPECT_LT(first, 2300 * sim::kMs);
  ASSERT_TRUE(insert_handled(inserted)) << cam_.transcript().substr(inserted);
  ASSERT_NE(cmd("ls d:\\").find("BIG.BIN"), std::string::npos) << (cam_.transcript());

  const std::size_t from = cam_.transcript().size();
  cam_.type("cp d:\\BIG.BIN d:\\COPY.BIN\r");
  const std::uint64_t written = ctl_.card()->blocks_written();
  // Well into the copy: 1 MiB of the 4 MiB written.
  cam_.run_for(30 * sim::kSec, [&] { return ctl_.card()->blocks_written() > written + 2048; });
  ASSERT_GT(ctl_.card()->blocks_written(), written + 2048);
  EXPECT_EQ(ctl_.execute("card eject"), "ok");
  std::string out;
  ASSERT_TRUE(prompt_after(from, 30 * sim::kSec, &out)) << (cam_.transcript().substr(from));
  EXPECT_NE(out.find("cp: I/O error"), std::string::npos) << out;
  EXPECT_EQ(cmd("ls d:\\").find("BIG.BIN"), std::string::npos) << "the card is out";

  // Back in: the debounce passes the insert at once (the last one was long
  // ago), the storage task waits its settle delay, then mounts it.
  inserted = cam_.transcript().size();
  EXPECT_EQ(ctl_.execute("card insert"), "ok");
  const sim::Time again = until_card_read(5 * sim::kSec);
  EXPECT_GE(again, 2000 * sim::kMs);
  EXPECT_LT(again, 2300 * sim::kMs);
  EXPECT_TRUE(insert_handled(inserted)) << cam_.transcript().substr(inserted);
  EXPECT_NE(cmd("ls d:\\").find("BIG.BIN"), std::string::npos) << (cam_.transcript());
  EXPECT_NE(cmd("echo after > d:\\AFTER.TXT; cat d:\\AFTER.TXT").find("after"), std::string::npos);
  EXPECT_EQ(ctl_.execute("card eject"), "ok");
  cam_.run_for(100 * sim::kMs);
  std::string report;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(img, &report)) << report;
  EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/AFTER.TXT | grep -q after"));
  EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::/BIG.BIN " + img + ".out && cmp -s " + img + ".out " +
                 scratch("pull.img.bin")))
      << "the file read from the card is the one put there";
  for (const std::string& f : {img, img + ".out", scratch("pull.img.bin")}) unlink(f.c_str());
}

// A card pulled and pushed in again soon after its insert: the debounce
// holds the second insert until 1.5 s after the first, and the storage task
// then brings the card up at once (the settle delay the first insert
// started is still running and is taken as done), all in virtual time.
TEST_F(ControlOnCamcorder, QuickReinsertIsHeldByTheDebounce) {
  const std::string img = make_card_image("quick.img");
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(ctl_.execute("card insert " + img), "ok");
  const sim::Time t_first = cam_.machine().now();
  cam_.run_for(300 * sim::kMs);
  ASSERT_EQ(ctl_.execute("card eject"), "ok");
  cam_.run_for(200 * sim::kMs);
  ASSERT_EQ(ctl_.execute("card insert"), "ok");
  until_card_read(8 * sim::kSec);
  const sim::Time up = cam_.machine().now() - t_first;
  EXPECT_GE(up, 1500 * sim::kMs);
  EXPECT_LT(up, 1600 * sim::kMs);
  cam_.run_for(200 * sim::kMs);
  EXPECT_NE(cmd("ls d:\\").find("BIG.BIN"), std::string::npos) << (cam_.transcript());
  ctl_.set_card(nullptr, {}, false);
  for (const std::string& f : {img, scratch("quick.img.bin")}) unlink(f.c_str());
}

// The power is cut while cp writes to A: (NAND programs under way); at the
// next power-on the NAND stack mounts A: again: the files written before
// are whole, the drive takes new files, and nothing is formatted again.
TEST_F(ControlOnCamcorder, PowerCutWhileWritingToA) {
  const std::string img = make_card_image("cut.img");
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(ctl_.execute("card insert " + img), "ok");
  until_card_read(5 * sim::kSec);
  cam_.run_for(200 * sim::kMs);
  cmd("echo kept before the cut > a:\\KEPT.TXT");
  ASSERT_NE(cmd("cat a:\\KEPT.TXT").find("kept before the cut"), std::string::npos);

  cam_.type("cp d:\\BIG.BIN a:\\COPY.BIN\r");
  const std::uint64_t programs = cam_.nand().programs();
  cam_.run_for(30 * sim::kSec, [&] { return cam_.nand().programs() > programs + 600; });
  ASSERT_GT(cam_.nand().programs(), programs + 600) << "the copy writes to the NAND";
  EXPECT_EQ(ctl_.execute("power cut"), "ok");
  EXPECT_EQ(ctl_.execute("power cut").rfind("error: ", 0), 0u);
  EXPECT_EQ(ctl_.execute("power on"), "ok");
  ASSERT_TRUE(cam_.wait_for("\\> ", 30 * sim::kSec)) << (cam_.transcript());
  // A: comes up after its settle delay, as it was.
  cam_.run_for(3 * sim::kSec);
  const std::string t = (cam_.transcript());
  EXPECT_EQ(t.find("not formatted"), std::string::npos) << t;
  EXPECT_NE(cmd("cat a:\\KEPT.TXT").find("kept before the cut"), std::string::npos) << (cam_.transcript());
  cmd("echo written after > a:\\AFTER.TXT");
  EXPECT_NE(cmd("cat a:\\AFTER.TXT").find("written after"), std::string::npos);
  const std::string ls = cmd("ls a:\\");
  EXPECT_NE(ls.find("KEPT.TXT"), std::string::npos) << ls;
  EXPECT_NE(ls.find("AFTER.TXT"), std::string::npos) << ls;
  ctl_.set_card(nullptr, {}, false);
  unlink(img.c_str());
  unlink(scratch("cut.img.bin").c_str());
}

// What the board or the firmware cannot take now is answered at once with
// one error line, and the camcorder goes on (its shell still answers).
TEST_F(ControlOnCamcorder, CommandsTheBoardCannotTakeAnswerAnErrorLine) {
  const std::string edid = scratch("tv.edid");
  if (FILE* f = std::fopen(edid.c_str(), "wb")) {
    std::fputs("edid", f);
    std::fclose(f);
  }
  const std::string small = scratch("small.img");
  if (FILE* f = std::fopen(small.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(small.c_str(), 1000), 0);
  const std::string odd = scratch("odd.img");
  if (FILE* f = std::fopen(odd.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(odd.c_str(), (3 << 20) + 100), 0);
  // A card image that another run holds.
  const std::string held = scratch("held.img");
  if (FILE* f = std::fopen(held.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(held.c_str(), 8 << 20), 0);
  std::string why;
  const int other_run = simprog::lock_image(held, &why);
  ASSERT_GE(other_run, 0) << why;
  const std::string lines[] = {
      "",
      "fly away",
      "card",
      "card eject",
      "card insert /nonexistent/card.img",
      "card insert " + small,
      "card insert " + odd,
      "card insert " + held,
      "card write-protect maybe",
      "power",
      "power on",
      "usb cable out",
      "usb cable sideways",
      "usb dump 0 " + scratch("lun.img"),
      "hdmi plug " + edid,
      "hdmi plug /nonexistent/tv.edid",
      "hdmi unplug",
      "hdmi audio",
      "hdmi audio " + scratch("tv.mp3"),
      "mic",
      "mic /nonexistent/voice.wav",
      "mic " + edid,
      "mic tone:3",
      "mic tone:loud",
      "speaker",
      "speaker /nonexistent/dir/out.wav",
      "speaker " + scratch("out.txt"),
      "key press REC",
      "key",
      "touch 960 10",
      "touch -1 10",
      "touch 10",
      "screen 0 " + scratch("s.png"),
      "screen 7 " + scratch("s.png"),
      "time now",
      "quit now",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const sim::Time t0 = cam_.machine().now();
    const std::string a = ctl_.execute(line);
    EXPECT_EQ(a.rfind("error: ", 0), 0u) << a;
    EXPECT_EQ(a.find('\n'), std::string::npos) << a;
    EXPECT_EQ(cam_.machine().now(), t0) << "answered without running the camcorder";
    EXPECT_FALSE(ctl_.quit_requested());
  }
  EXPECT_NE(cmd("echo still here").find("still here"), std::string::npos);
  close(other_run);
  EXPECT_EQ(ctl_.execute("card insert " + held), "ok") << "free once the other run has ended";
  ctl_.set_card(nullptr, {}, false);
  for (const std::string& f : {edid, small, odd, held}) unlink(f.c_str());
}

// A computer on the USB cable through the channel: the camcorder becomes
// a mass-storage device whose descriptors, units and blocks the commands
// give to the person at the channel.
TEST_F(ControlOnCamcorder, UsbCableAndTheComputersCommands) {
  EXPECT_EQ(ctl_.execute("usb lsusb " + scratch("lsusb.txt")).rfind("error: ", 0), 0u) << "no cable";
  EXPECT_EQ(ctl_.execute("usb cable in"), "ok");
  EXPECT_EQ(ctl_.execute("usb cable in").rfind("error: ", 0), 0u);
  ASSERT_TRUE(cam_.wait_for("Initialize USB Mass Storage Class", 10 * sim::kSec)) << cam_.transcript();
  const std::string lsusb = scratch("lsusb.txt"), luns = scratch("luns.txt"), img = scratch("lun0.img");
  EXPECT_EQ(ctl_.execute("usb lsusb " + lsusb), "ok");
  const std::string text = systest::read_file(lsusb);
  EXPECT_NE(text.find("idProduct 0xa217"), std::string::npos) << text;
  EXPECT_NE(text.find("bInterfaceClass 8"), std::string::npos) << text;
  EXPECT_EQ(ctl_.execute("usb luns " + luns), "ok");
  const std::string units = systest::read_file(luns);
  EXPECT_NE(units.find("LUN 0: disk removable"), std::string::npos) << units;
  EXPECT_NE(units.find("LUN 2:"), std::string::npos) << units;
  EXPECT_EQ(ctl_.execute("usb dump 0 " + img), "ok");
  EXPECT_GT(systest::read_file(img).size(), 1u << 20);
  EXPECT_EQ(ctl_.execute("usb write 0 " + img), "ok 0") << "nothing changed";
  EXPECT_EQ(ctl_.execute("usb dump x " + img).rfind("error: ", 0), 0u);
  EXPECT_EQ(ctl_.execute("usb cable out"), "ok");
  for (const std::string& f : {lsusb, luns, img}) unlink(f.c_str());
}

// An HDMI sink plugged and unplugged through the channel: a real E-EDID
// image goes onto the E-DDC bus with hot-plug; a file that is no E-EDID
// image is refused and leaves the sink as it was.
TEST_F(ControlOnCamcorder, HdmiPlugAndUnplug) {
  std::vector<uint8_t> edid(128, 0);
  const uint8_t head[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(head, head + 8, edid.begin());
  edid[18] = 1;  // EDID 1.3
  edid[19] = 3;
  uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
  edid[127] = static_cast<uint8_t>(0x100 - sum);
  const std::string tv = scratch("real.edid"), junk = scratch("junk.edid");
  if (FILE* f = std::fopen(tv.c_str(), "wb")) {
    std::fwrite(edid.data(), 1, edid.size(), f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(junk.c_str(), "wb")) {
    std::fputs("not an edid", f);
    std::fclose(f);
  }
  EXPECT_EQ(ctl_.execute("hdmi plug " + tv), "ok");
  EXPECT_TRUE(cam_.hdmi_sink().plugged());
  EXPECT_EQ(cam_.hdmi_sink().edid(), edid);
  const std::string refused = ctl_.execute("hdmi plug " + junk);
  EXPECT_EQ(refused.rfind("error: hdmi plug: " + junk + ": ", 0), 0u) << refused;
  EXPECT_EQ(refused.find(junk), refused.rfind(junk)) << "the file is named once: " << refused;
  EXPECT_TRUE(cam_.hdmi_sink().plugged()) << "the TV plugged in before stays";
  EXPECT_EQ(cam_.hdmi_sink().edid(), edid);
  cam_.run_for(500 * sim::kMs);
  EXPECT_EQ(ctl_.execute("hdmi unplug"), "ok");
  EXPECT_FALSE(cam_.hdmi_sink().plugged());
  EXPECT_EQ(ctl_.execute("hdmi unplug").rfind("error: ", 0), 0u);
  EXPECT_EQ(ctl_.execute("hdmi plug " + junk).rfind("error: ", 0), 0u);
  EXPECT_FALSE(cam_.hdmi_sink().plugged());
  EXPECT_NE(cmd("echo still here").find("still here"), std::string::npos);
  for (const std::string& f : {tv, junk}) unlink(f.c_str());
}

// Commands that act: a tap on the touch panel (released after 100 ms), the
// write-protect switch of the card, the virtual time, quit.
TEST_F(ControlOnCamcorder, TouchWriteProtectTimeAndQuit) {
  EXPECT_EQ(ctl_.execute("touch 100 50"), "ok");
  EXPECT_TRUE(cam_.touch_panel().touched());
  EXPECT_EQ(cam_.touch_panel().x(), 100);
  EXPECT_EQ(cam_.touch_panel().y(), 50);
  cam_.run_for(99 * sim::kMs);
  EXPECT_TRUE(cam_.touch_panel().touched());
  cam_.run_for(2 * sim::kMs);
  EXPECT_FALSE(cam_.touch_panel().touched());

  const std::string img = make_card_image("wp.img");
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(ctl_.execute("card insert " + img), "ok");
  EXPECT_EQ(ctl_.execute("card insert " + img).rfind("error: ", 0), 0u) << "the slot is taken";
  EXPECT_EQ(ctl_.execute("card write-protect on"), "ok");
  EXPECT_TRUE(ctl_.card()->write_protected());
  EXPECT_EQ(ctl_.execute("card write-protect off"), "ok");
  EXPECT_FALSE(ctl_.card()->write_protected());

  const std::string a = ctl_.execute("time");
  ASSERT_EQ(a.rfind("ok ", 0), 0u) << a;
  EXPECT_NEAR(std::strtod(a.c_str() + 3, nullptr), static_cast<double>(cam_.machine().now()) / 1e6, 1e-6);
  cam_.run_for(1500 * sim::kMs);
  EXPECT_NEAR(std::strtod(ctl_.execute("time").c_str() + 3, nullptr), static_cast<double>(cam_.machine().now()) / 1e6,
              1e-6);
  EXPECT_EQ(ctl_.execute("quit"), "ok");
  EXPECT_TRUE(ctl_.quit_requested());
  ctl_.set_card(nullptr, {}, false);
  unlink(img.c_str());
  unlink(scratch("wp.img.bin").c_str());
}

// `until` runs the camcorder until its console shows a text and answers
// the virtual time it was shown at; a text that does not come is an error
// once its time is up, and the camcorder goes on.
TEST(ControlUntil, AnswersTheTimeTheConsoleShowedTheText) {
  simprog::Control* ctl = nullptr;
  harness::CamcorderOptions opts;
  opts.console = [&ctl](char c) {
    if (ctl) ctl->console_char(c);
  };
  harness::Camcorder cam(opts);
  simprog::Control control(cam);
  ctl = &control;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  const std::string a = control.execute("until 30 A drive is not formatted");
  ASSERT_EQ(a.rfind("ok ", 0), 0u) << a;
  const double shown = std::strtod(a.c_str() + 3, nullptr);
  EXPECT_NEAR(shown, static_cast<double>(cam.machine().now()) / 1e6, 1e-6);
  // The line is in the transcript, and came within the last millisecond.
  const std::string t = cam.transcript();
  EXPECT_NE(t.find("A drive is not formatted"), std::string::npos);
  // What was shown before the command is not taken: it waits for the next.
  const std::string again = control.execute("until 1 A drive is not formatted");
  EXPECT_EQ(again.rfind("error: until: 'A drive is not formatted' not shown within 1 s", 0), 0u) << again;
  EXPECT_NEAR(std::strtod(control.execute("time").c_str() + 3, nullptr), shown + 1.0, 0.002);
  EXPECT_EQ(control.execute("until x"), "error: usage: until SECONDS TEXT (1-3600)");
  EXPECT_EQ(control.execute("until 5"), "error: usage: until SECONDS TEXT (1-3600)");
}

}  // namespace
