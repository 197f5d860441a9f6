// PictBridge against a printer on the cable: a PTP initiator and a DPS
// printer with capabilities of the test's choosing. The printer opens a
// session, reads the camera's objects, discovers DPS, answers the
// camera's requests (each checked with xmllint) and sends its own device
// and job status; the camera's component prints a chosen picture, aborts
// and reads the printer's data. Hostile printers send texts longer than
// their fields, reason details out of range and scripts that are not
// well formed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/mwcore/mw_registry.h"
#include "kit/usb/include/ptp_kit.h"
#include "src/usb/pb_cmd.h"
#include "src/usb/pb_image_list.h"
#include "src/usb/usb_mw.h"
#include "src/usb/usb_pb_class.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iav_cmd.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/pb_ptpip.h"
#include "tests/usb/usb_rig.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// PTP's response code for OK. The refusals the tests expect are written as literal PTP codes where
// they are checked.
constexpr std::uint16_t kOk = 0x2001;

// PTP integers are little-endian: the bytes 01 20 00 00 read as 0x2001. The index is not checked
// here, so callers test the dataset's size first.
std::uint32_t le32(const Bytes& v, std::size_t at) {
  return v[at] | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 | std::uint32_t(v[at + 3]) << 24;
}
// Low byte first: 0x3002 is stored as 02 30.
void put16(Bytes& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// The low half goes first, which keeps the whole value little-endian.
void put32(Bytes& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x));
  put16(v, static_cast<std::uint16_t>(x >> 16));
}
// A PTP string is a count byte followed by 16-bit units, and the count includes the closing zero.
// "HI" becomes 03 48 00 49 00 00 00, while an empty string is the single byte 0. The count must
// fit a byte, so the text can have at most 254 characters.
void put_str(Bytes& v, const std::string& s) {
  if (s.empty()) {
    v.push_back(0);
    return;
  }
  v.push_back(static_cast<std::uint8_t>(s.size() + 1));
  for (char c : s) put16(v, static_cast<std::uint8_t>(c));
  put16(v, 0);
}
// The PTP string at `at` (its bytes consumed).
std::string get_str(const Bytes& v, std::size_t& at) {
  // at() throws on a dataset that ends too early, so a truncated answer fails the test instead of
  // reading past the vector.
  const unsigned n = v.at(at++);
  std::string s;
  // The last unit is the terminator: it is skipped over but not appended. A count of 3 moves the
  // position by 1 + 6 bytes and yields two characters. Only the low byte of each unit is kept,
  // which is enough for the ASCII names used here.
  for (unsigned i = 0; i < n; ++i, at += 2)
    if (i + 1 < n) s += static_cast<char>(v.at(at));
  return s;
}

std::string shell(const std::string& cmd) { return fstest::run(cmd).output; }

std::string md5_of(const std::string& path) {
  // md5sum prints the digest and then the path; only the digest may remain, or two equal files
  // under different names would compare as different.
  std::string s = shell("md5sum " + path + " | cut -d' ' -f1");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
// Received bytes go through a scratch file so that both sides of a comparison are hashed by the
// same tool.
std::string md5_bytes(const Bytes& b, const std::string& name) {
  const std::string p = fstest::scratch(name);
  fstest::write_file(p, std::string(b.begin(), b.end()));
  return md5_of(p);
}

// xmllint's verdict on a script: "" when well formed.
std::string lint(const std::string& xml, const std::string& name) {
  const std::string p = fstest::scratch(name);
  fstest::write_file(p, xml);
  // xmllint reports on stderr, so it is folded into the output that becomes the verdict.
  const auto r = fstest::run("xmllint --noout " + p + " 2>&1");
  // An empty string means well formed, so a failure that printed nothing still needs a text of its
  // own.
  return r.status == 0 ? "" : (r.output.empty() ? "xmllint failed" : r.output);
}

// The text of one element of a script ("" when absent).
std::string element(const std::string& xml, const std::string& name) {
  // Finds the first such element, and only when its tag has no attributes, because the closing
  // bracket is part of the search.
  const auto a = xml.find("<" + name + ">");
  if (a == std::string::npos) return "";
  const auto b = xml.find("</" + name + ">", a);
  // The 2 stands for the brackets of the opening tag. In <copies>002</copies> a is 0 and b is 11,
  // so the text starts at 8 and has 11 - 0 - 6 - 2 = 3 characters.
  return b == std::string::npos ? "" : xml.substr(a + name.size() + 2, b - a - name.size() - 2);
}

// A DPS printer on the host side of the cable.
class Printer {
 public:
  explicit Printer(board::UsbHost& h) : h_(h) {}

  // What the printer offers, kind name -> codes.
  std::map<std::string, std::string> caps = {
      {"qualities", "50000000 50010000 50030000"},
      {"paperSizes", "51000000 51140000 51250000 51940000"},
      {"fileTypes", "53000000 53010000"},
      {"datePrints", "54000000 54010000 54020000"},
      {"fileNamePrints", "55000000 55010000 55020000"},
      {"imageOptimizes", "56000000 56010000"},
      {"fixedSizes", "58000000"},
      {"croppings", "59000000 59010000 59020000"},
      {"paperTypes", "52000000 52020000"},
      {"layouts", "57000000 57010000 57fe0000 57ff0000"},
  };
  std::string vendor = "Test Printer Co", product = "PhotoPrint 1", serial = "SN42";
  std::vector<std::string> requests;   // the camera's requests, as received
  std::vector<std::string> responses;  // the camera's answers to ours
  std::vector<std::string> lint_errors;

  // Follows the order a PTP host needs: the session first, then device info, storage IDs and
  // object handles. It then looks for the camera's discovery script among the object names and
  // answers with an empty script of its own. A failing step returns false and skips the rest.
  bool open_and_discover() {
    if (h_.ptp(0x1002, {1}).code != kOk) return false;
    auto info = h_.ptp(0x1001);
    if (info.code != kOk || info.data.empty()) return false;
    auto ids = h_.ptp(0x1004);
    if (ids.code != kOk || ids.data.size() < 8) return false;
    // The answer is an array led by its count, so the first storage ID sits at byte 4 and at least
    // 8 bytes are needed.
    storage = le32(ids.data, 4);
    auto hs = h_.ptp(0x1007, {0xffffffffu, 0, 0});
    if (hs.code != kOk) return false;
    handles.clear();
    // Handle i lies behind the 4-byte count, so the third one (i = 2) is at byte 12.
    for (std::uint32_t i = 0; i < le32(hs.data, 0); ++i) handles.push_back(le32(hs.data, 4 + 4 * i));
    names.clear();
    for (std::uint32_t hd : handles) names[hd] = name_of(hd);
    bool dps = false;
    for (auto& [hd, n] : names) dps = dps || n == "DDISCVRY.DPS";
    // Without the discovery script the camera does not offer DPS, and sending the printer's half
    // would mean nothing.
    if (!dps) return false;
    return send_script("HDISCVRY.DPS", "");
  }

  // Reads the object's info dataset; "" stands for a refused or too short answer, and size is then
  // left untouched. The compressed size is at byte 8, and 52 bytes of fixed fields precede the
  // file name, so 53 is the least length that still holds the name's count byte.
  std::string name_of(std::uint32_t handle, std::uint32_t* size = nullptr) {
    auto oi = h_.ptp(0x1008, {handle});
    if (oi.code != kOk || oi.data.size() < 53) return "";
    if (size) *size = le32(oi.data, 8);
    std::size_t at = 52;
    return get_str(oi.data, at);
  }

  // Sends a script as PTP wants an object sent: its info dataset first, then its bytes in a second
  // operation. The fields before the name add up to 52 bytes, the same offset name_of uses.
  bool send_script(const std::string& name, const std::string& text) {
    Bytes info;
    put32(info, 0);
    put16(info, 0x3002);
    put16(info, 0);
    // The size is announced before the data, which lets the camera turn down a script by length
    // without receiving it.
    put32(info, static_cast<std::uint32_t>(text.size()));
    put16(info, 0);
    for (int i = 0; i < 6; ++i) put32(info, 0);
    put32(info, 0);
    put16(info, 0);
    put32(info, 0);
    put32(info, 0);
    put_str(info, name);
    put_str(info, "");
    put_str(info, "");
    put_str(info, "");
    // A refusal here ends the transfer; the data operation is valid only after an accepted object
    // info.
    if (h_.ptp(0x100c, {storage, 0}, &info).code != kOk) return false;
    const Bytes data(text.begin(), text.end());
    return h_.ptp(0x100d, {}, &data).code == kOk;
  }

  // The body is inserted without escaping or checking. That lets a test put broken markup inside
  // an otherwise correct envelope.
  static std::string script(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n" + body + "</dps>\n";
  }

  // The answer to one of the camera's requests.
  std::string answer(const std::string& req) {
    // Requests are told apart by searching for the operation's opening tag, so no XML parser is
    // needed. The texts come from the public fields, which a test may change before discovery.
    if (req.find("<configurePrintService>") != std::string::npos)
      return script(
          "<output><result>10000000</result><configurePrintService>"
          "<printServiceAvailable>30010000</printServiceAvailable><dpsVersions>1.0</dpsVersions>"
          "<vendorName>" +
          vendor + "</vendorName><vendorSpecificVersion>1.00</vendorSpecificVersion><productName>" + product +
          "</productName><serialNo>" + serial + "</serialNo></configurePrintService></output>");
    if (req.find("<getCapability>") != std::string::npos) {
      for (auto& [kind, codes] : caps) {
        // The tag is matched without its closing bracket because a request may carry a paperSize
        // attribute. A kind missing from caps matches nothing and ends in the refusal at the
        // bottom.
        if (req.find("<" + kind) == std::string::npos) continue;
        std::string attr;
        const auto p = req.find("paperSize=\"");
        // The search text paperSize=" is 11 characters long, and the code behind it has 8 hex
        // digits. The printer repeats the attribute, so the camera sees which paper the answer
        // belongs to.
        if (p != std::string::npos) attr = " paperSize=\"" + req.substr(p + 11, 8) + "\"";
        return script("<output><result>10000000</result><getCapability><capability><" + kind + attr + ">" + codes +
                      "</" + kind + "></capability></getCapability></output>");
      }
    }
    // The job operations return no data, so an empty element with the OK result is a full answer.
    for (const char* op : {"startJob", "abortJob", "continueJob"})
      if (req.find(std::string("<") + op) != std::string::npos)
        return script(std::string("<output><result>10000000</result><") + op + "/></output>");
    // Reached by operations the printer does not know and by capability kinds it does not offer.
    return script("<output><result>10020000</result></output>");
  }

  // Serves events until done() or the limit (in steps of 50 ms).
  void serve(const std::function<bool()>& done, int steps = 400) {
    // With no events coming, 400 steps of 50 ms give up after 20 seconds of simulated time. The
    // condition is tested before each wait, so a finished job costs no further step.
    for (int i = 0; i < steps && !done(); ++i) {
      auto ev = h_.ptp_event(50 * sim::kMs);
      // 0x4009 is PTP's RequestObjectTransfer: the camera, being the device, cannot push a script,
      // so it asks the host to fetch the handle in the first parameter.
      if (ev.code != 0x4009 || ev.params.empty()) continue;
      const std::uint32_t hd = ev.params[0];
      const std::string n = name_of(hd);
      auto got = h_.ptp(0x1009, {hd});
      if (got.code != kOk) continue;
      const std::string xml(got.data.begin(), got.data.end());
      // Every script fetched from the camera is checked here, and failures are only collected, so
      // the exchange goes on and TearDown reports them.
      const std::string verdict = lint(xml, "dps_" + n);
      if (!verdict.empty()) lint_errors.push_back(n + ": " + verdict + "\n" + xml);
      if (n == "DREQUEST.DPS") {
        // Stored before the answer is sent, so once a command returns, its last request is at the
        // back of the list.
        requests.push_back(xml);
        send_script("HRSPONSE.DPS", answer(xml));
      } else if (n == "DRSPONSE.DPS") {
        responses.push_back(xml);
      }
    }
  }

  // The printer's own request; the camera's answer read.
  bool notify(const std::string& body) {
    // Counted before sending, so that an answer to an earlier notification cannot end the wait.
    // False means the script was refused or no answer came within the limit.
    const std::size_t before = responses.size();
    if (!send_script("HREQUEST.DPS", script("<input>" + body + "</input>"))) return false;
    serve([&] { return responses.size() > before; });
    return responses.size() > before;
  }

  // Set by open_and_discover; send_script names it as the destination of its objects.
  std::uint32_t storage = 0;
  std::vector<std::uint32_t> handles;
  std::map<std::uint32_t, std::string> names;

 private:
  board::UsbHost& h_;
};

// A card with a camera folder: a movie, a photo whose extension is lower
// case, a text and a subfolder's photo.
struct Card {
  // Stays null when a tool is missing, which start() checks before it boots the rig.
  std::unique_ptr<sim::SdCard> sd;
  std::string movie, photo;
};

Card make_card(const std::string& name) {
  Card c;
  if (!usbtest::need_tool("mkfs.fat", "dosfstools") || !usbtest::need_tool("mcopy", "mtools")) return c;
  const std::string img = sdtest::image_path(name);
  EXPECT_TRUE(sdtest::mkfs_card(img, 32, "16", false));
  const std::string t = sdtest::mtools_target(img, false);
  c.movie = fstest::scratch(name + "_mov.bin");
  c.photo = fstest::scratch(name + "_jpg.bin");
  const std::string text = fstest::scratch(name + "_txt.bin");
  // Neither size is a multiple of 512, so reading either file ends inside a sector.
  std::string a(70000, '\0'), b(23456, '\0');
  // The multiplier spreads the index over the byte values, so a block that is missing, repeated or
  // out of place changes the digest.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 40503u) >> 5);
  fstest::write_file(c.movie, a);
  fstest::write_file(c.photo, b);
  fstest::write_file(text, "notes\n");
  // The steps are chained, so the one status covers them all. The directories must come first,
  // since the copies go into them.
  const auto r = fstest::run("mmd -i " + t + " ::/DCIM ::/DCIM/100MEDIA ::/DCIM/100MEDIA/SUB && mcopy -i " + t + " " +
                             c.movie + " ::/DCIM/100MEDIA/MOV_0001.MP4 && mcopy -i " + t + " " + c.photo +
                             " ::/DCIM/100MEDIA/IMG_0002.jpg && mcopy -i " + t + " " + text +
                             " ::/DCIM/100MEDIA/NOTES.TXT && mcopy -i " + t + " " + c.photo +
                             " ::/DCIM/100MEDIA/SUB/IMG_0003.JPG");
  EXPECT_EQ(r.status, 0) << r.output;
  c.sd = sdtest::card_on_image(sim::SdCard::Kind::kSdsc, 32 * sdtest::kMiB, img);
  return c;
}

// Widens each character to one 16-bit unit and adds the terminator, because the commands get only
// a pointer. The returned vector must outlive the command that reads it.
std::vector<std::uint16_t> wide(const std::string& s) {
  std::vector<std::uint16_t> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

int pb(std::uint32_t code, mw_arg arg = 0) { return QMV_pictbridge_cmd(code, 0, arg); }

// The application messages the class posts, as the application would get them.
std::vector<std::uint32_t> g_app_msgs;
// The callback has no context argument, so the codes are collected in a global; the two parameters
// are dropped.
void app_listener(std::uint32_t code, std::uint32_t, std::uint32_t) { g_app_msgs.push_back(code); }

// Holds one card, one booted rig and one printer per test. The member order matters: the rig keeps
// a raw pointer to the card, so the card is declared first and destroyed last, and the printer
// needs the rig's host when it is built.
class PictBridge : public ::testing::Test {
 protected:
  // Boots with the card, fills the list from the camera folder and starts
  // the class; the printer attaches, opens its session and discovers.
  void start(bool discover = true) {
    card = make_card("pb");
    ASSERT_NE(card.sd, nullptr);
    rig.boot_with_card(card.sd.get());
    // The start values differ from every expected result, so a job that stopped early cannot pass
    // for a success.
    int added = -2, count = -1, started = -2;
    rig.job([&] {
      // The folder walk reads the file system, so the card must have reported ready first.
      ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
      g_app_msgs.clear();
      // Taken off before it is put on, so a registration left by an earlier test in this process
      // does not deliver each message twice.
      iav_cmd_cb_unregister(app_listener);
      iav_cmd_cb_register(app_listener);
      int id = -1;
      mw_module_register_cell(MW_CELL_PICTBRIDGE, &pb_module, &id);
      // The component and the image list outlive a test, so both are reset before use.
      pb_component_reset();
      pb_module.init();
      pb_image_list_reset();
      const auto dir = wide("D:\\DCIM\\100MEDIA");
      // The folder holds a movie, a photo, a text and a subfolder, of which only the first two
      // count as pictures; hence the count of 2 below.
      added = pb(PB_CMD_ADD_IMAGE_DIR, mw_arg_of(dir.data()));
      count = pb(PB_CMD_GET_IMAGE_COUNT);
      started = usb_mw_cmd(0xc3001006u, 0, 0);
    });
    ASSERT_EQ(added, 0) << "a complete walk of the folder\n" << sdtest::log();
    ASSERT_EQ(count, 2) << sdtest::log();
    ASSERT_EQ(started, 0) << sdtest::log();
    // The cable comes only after the class has started, so the host finds the PictBridge function
    // when it enumerates.
    ASSERT_TRUE(rig.host().attach()) << rig.host().error() << sdtest::log();
    // Tests that pass false get an attached camera without a PTP session and issue the operations
    // themselves.
    if (!discover) return;
    ASSERT_TRUE(printer.open_and_discover()) << sdtest::log();
    // The camera asks for the print service and the capabilities in this phase, and serve answers
    // it. Changes to the printer's fields must therefore be made before start().
    printer.serve([&] { return has(PB_MSG_PRINTABLE); });
    ASSERT_TRUE(has(PB_MSG_CONNECTED)) << sdtest::log();
    ASSERT_TRUE(has(PB_MSG_PRINTABLE)) << sdtest::log();
  }
  // Messages pile up from start() on, so this tells whether one ever arrived, not when or how
  // often.
  bool has(std::uint32_t msg) {
    for (std::uint32_t m : g_app_msgs)
      if (m == msg) return true;
    return false;
  }
  // Runs a command of the component while the printer serves.
  int print(const std::function<int()>& fn) {
    int r = -100;
    // The command blocks until the printer has answered, so it runs as a background job while this
    // thread plays the printer. A plain rig.job would wait for an answer nobody sends.
    rig.job_async([&] { r = fn(); });
    printer.serve([&] { return rig.job_done(); });
    EXPECT_TRUE(rig.job_done());
    return r;
  }
  void TearDown() override {
    // Google Test evaluates the streamed text only on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(printer.lint_errors.empty()) << printer.lint_errors.front();
    rig.job([] { usb_mw_cmd(0xc3001007u, 0, 0); });
  }

  // Must stay above rig, which uses the card through a raw pointer until it is destroyed.
  Card card;
  usbtest::Rig rig;
  Printer printer{rig.host()};
};

TEST_F(PictBridge, TheFolderGivesTwoObjectsWhoseBytesAreTheFiles) {
  start(false);
  board::UsbHost& h = rig.host();
  // 0x2003 is PTP's "session not open". The same request succeeds once the session exists.
  ASSERT_EQ(h.ptp(0x1007, {0xffffffffu, 0, 0}).code, 0x2003) << "no session yet";
  ASSERT_EQ(h.ptp(0x1002, {1}).code, kOk);
  // A second OpenSession is turned down with "session already open", and the first one stays valid
  // for the requests that follow.
  EXPECT_EQ(h.ptp(0x1002, {1}).code, 0x201e);
  auto hs = h.ptp(0x1007, {0xffffffffu, 0x3801, 0});
  ASSERT_EQ(hs.code, kOk);
  auto all = h.ptp(0x1007, {0xffffffffu, 0, 0});
  ASSERT_EQ(all.code, kOk);
  std::map<std::string, std::uint32_t> by_name;
  std::map<std::string, std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < le32(all.data, 0); ++i) {
    const std::uint32_t hd = le32(all.data, 4 + 4 * i);
    // The size each object announces is kept, to be compared with the bytes really delivered.
    std::uint32_t size = 0;
    const std::string n = printer.name_of(hd, &size);
    by_name[n] = hd;
    sizes[n] = size;
  }
  // Two pictures and the discovery script; the text file and the
  // subfolder's photo are not offered.
  ASSERT_EQ(by_name.size(), 3u);
  ASSERT_TRUE(by_name.count("MOV_0001.MP4"));
  ASSERT_TRUE(by_name.count("IMG_0002.JPG")) << "the stored path's extension is upper case";
  ASSERT_TRUE(by_name.count("DDISCVRY.DPS"));
  const struct {
    const char* name;
    std::string file;
  } kFiles[] = {{"MOV_0001.MP4", card.movie}, {"IMG_0002.JPG", card.photo}};
  for (const auto& f : kFiles) {
    auto got = h.ptp(0x1009, {by_name[f.name]});
    ASSERT_EQ(got.code, kOk) << f.name;
    // A host allocates by the announced size, so it has to match the data exactly.
    EXPECT_EQ(got.data.size(), sizes[f.name]);
    EXPECT_EQ(md5_bytes(got.data, std::string("got_") + f.name), md5_of(f.file)) << f.name;
  }
  // A part of the photo.
  auto part = h.ptp(0x101b, {by_name["IMG_0002.JPG"], 1000, 777});
  ASSERT_EQ(part.code, kOk);
  ASSERT_EQ(part.params.size(), 1u);
  // The response parameter is the number of bytes delivered. Offset 1000 and length 777 lie well
  // inside the 23456-byte photo, so nothing is cut off.
  EXPECT_EQ(part.params[0], 777u);
  const std::string photo = fstest::read_file(card.photo);
  EXPECT_EQ(std::string(part.data.begin(), part.data.end()), photo.substr(1000, 777));
  // A handle that was never handed out gives "invalid object handle".
  EXPECT_EQ(h.ptp(0x1009, {0x777}).code, 0x2009);
  EXPECT_EQ(h.ptp(0x100b, {1}).code, 0x2005) << "no deletion";
}

TEST_F(PictBridge, ConnectedPrintableAndThePrintersPaperSizes) {
  start();
  pb_printer_info_t info{};
  int r = -2;
  rig.job([&] { r = pb(PB_CMD_GET_PRINTER_INFO, mw_arg_of(&info)); });
  ASSERT_EQ(r, 0);
  // The two digits after 51 give the bit when read as a decimal number: 51140000 is bit 14 and
  // 51250000 is bit 25. The roll size 51940000 does not follow this and has index 33, which is bit
  // 1 of the second word.
  EXPECT_EQ(info.paper_size[0], (1u << 0) | (1u << 14) | (1u << 25));
  EXPECT_EQ(info.paper_size[1], 1u << 1) << "roll 210 mm is bit 33";
  // The offered codes 5000, 5001 and 5003 set bits 0, 1 and 3.
  EXPECT_EQ(info.quality, (1u << 0) | (1u << 1) | (1u << 3));
  EXPECT_STREQ(info.vendor, "Test Printer Co");
  EXPECT_STREQ(info.product, "PhotoPrint 1");
  ASSERT_GE(printer.requests.size(), 2u);
  EXPECT_NE(printer.requests[0].find("<configurePrintService>"), std::string::npos);
  // This request is where the camera introduces itself to the printer.
  EXPECT_EQ(element(printer.requests[0], "productName"), "PictBridge");
  // Paper types of A4 on demand.
  std::uint32_t bits[2] = {9, 9};
  // Index 14 is A4, using the same numbering as the paper-size bits.
  const pb_bitmap_req_t q{14, bits};
  // This query goes out to the printer, so it needs print() and its serving loop; reading the
  // printer info above took a plain job.
  EXPECT_EQ(print([&] { return pb(PB_CMD_GET_PAPER_TYPES, mw_arg_of(&q)); }), 0);
  EXPECT_EQ(bits[0], (1u << 0) | (1u << 2));
  EXPECT_EQ(bits[1], 0u);
  // The index 14 has to arrive as the A4 code in the request's attribute.
  EXPECT_NE(printer.requests.back().find("paperSize=\"51140000\""), std::string::npos);
}

// The job items of a print as the printer receives them.
struct PrintCase {
  const char* name;
  // The first group of fields is the input, the printer's offer and the job's settings; the last
  // two strings are the codes the printer must receive.
  const char* paper_sizes;
  std::uint32_t borderless, layout;
  const char* paper;
  const char* layout_code;
};
// Makes Google Test show the case's name in its messages instead of the raw bytes of the struct.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintJob : public PictBridge, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintJob, TheChosenPhotoWithThePrintersDefaultsWhereItOffersNone) {
  const PrintCase& c = GetParam();
  // Set before start(), because the camera reads the paper sizes during discovery.
  printer.caps["paperSizes"] = c.paper_sizes;
  start();
  const std::string path = "D:\\DCIM\\100MEDIA\\IMG_0002.JPG";
  // Zero-initialized, so every field not set below asks for nothing in particular.
  pb_job_request_t req{};
  req.path = path.c_str();
  // The small numbers are indexes that become DPS codes: file type 1 turns into 53010000, paper 14
  // into 51140000 and quality 3 into 50030000.
  req.file_type = 0x01;
  req.copies = 2;
  req.paper_size = 14;
  req.borderless = c.borderless;
  req.layout = c.layout;
  req.quality = 3;
  const int r = print([&] { return pb(PB_CMD_PRINT_IMAGE, mw_arg_of(&req)); });
  EXPECT_EQ(r, 0) << sdtest::log();
  ASSERT_FALSE(printer.requests.empty());
  // Only the last request matters here, since the command returns after the printer has answered
  // the job.
  const std::string job = printer.requests.back();
  ASSERT_NE(job.find("<startJob>"), std::string::npos) << job;
  EXPECT_EQ(element(job, "paperSize"), c.paper);
  // A borderless job with layout 2 expects 57ff0000, while an ordinary one with layout 1 expects
  // 57010000.
  EXPECT_EQ(element(job, "layout"), c.layout_code);
  EXPECT_EQ(element(job, "quality"), "50030000");
  EXPECT_EQ(element(job, "cropping"), "59010000");
  // The number of copies is written with three digits, so 2 becomes "002".
  EXPECT_EQ(element(job, "copies"), "002");
  EXPECT_EQ(element(job, "fileType"), "53010000");
  // The file id is the photo's object.
  EXPECT_EQ(printer.name_of(static_cast<std::uint32_t>(std::stoul(element(job, "fileID"), nullptr, 16))),
            "IMG_0002.JPG");
  // Abort after the current page.
  EXPECT_EQ(print([&] { return pb(PB_CMD_ABORT_JOB, 1); }), 0);
  // The argument 1 given to the abort command selects this style.
  EXPECT_EQ(element(printer.requests.back(), "abortStyle"), "90010000");
}

// The second case leaves out 51140000, so the wish for A4 must fall back to the default 51000000
// instead of sending a size the printer does not have.
const PrintCase kPrintCases[] = {
    {"A4Offered", "51000000 51140000", 0, 1, "51140000", "57010000"},
    {"A4NotOffered", "51000000 51250000", 0, 1, "51000000", "57010000"},
    {"Borderless", "51000000 51140000", 1, 2, "51140000", "57ff0000"},
};
// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, PrintJob, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase>& i) { return std::string(i.param.name); });

TEST_F(PictBridge, JobAndDeviceStatusReachTheApplication) {
  start();
  const std::string path = "D:\\DCIM\\100MEDIA\\MOV_0001.MP4";
  pb_job_request_t req{};
  req.path = path.c_str();
  req.file_type = 0x1f;
  req.copies = 1;
  // A job has to be accepted first; the notifications that follow report on it.
  ASSERT_EQ(print([&] { return pb(PB_CMD_PRINT_IMAGE, mw_arg_of(&req)); }), 0) << sdtest::log();
  ASSERT_TRUE(
      printer.notify("<notifyJobStatus><prtPID>00000001</prtPID><copyID>001</copyID>"
                     "<progress>001/002</progress><imagesPrinted>001</imagesPrinted></notifyJobStatus>"));
  // The camera must confirm each notification with the OK result.
  EXPECT_NE(printer.responses.back().find("<result>10000000</result>"), std::string::npos);
  std::uint32_t js[3] = {};
  int r = -2;
  rig.job([&] { r = pb(PB_CMD_GET_JOB_STATUS, mw_arg_of(js)); });
  ASSERT_EQ(r, 0);
  // The progress 001/002 is split into the current 1 and the total 2; the third value is the
  // number of images printed.
  EXPECT_EQ(js[0], 1u);
  EXPECT_EQ(js[1], 2u);
  EXPECT_EQ(js[2], 1u);
  EXPECT_TRUE(has(PB_MSG_JOB_STATUS));
  // The printer runs out of paper, then ends the job.
  ASSERT_TRUE(
      printer.notify("<notifyDeviceStatus><dpsPrintServiceStatus>70020000</dpsPrintServiceStatus>"
                     "<jobEndReason>71000000</jobEndReason><errorStatus>72010000</errorStatus>"
                     "<errorReason>73010100</errorReason><disconnectEnable>74000000</disconnectEnable>"
                     "<capabilityChanged>75000000</capabilityChanged><newJobOK>76000000</newJobOK>"
                     "</notifyDeviceStatus>"));
  // The status 7002 logs as Paused. The error line joins three parts: 7201 is Warning, and
  // 73010100 holds reason 01, Paper, and detail 01, Empty.
  EXPECT_EQ(sdtest::log_count("[PB] Status: Paused"), 1) << sdtest::log();
  EXPECT_EQ(sdtest::log_count("[PB] Error: Warning Paper (Empty)"), 1);
  std::uint32_t ds[4] = {};
  rig.job([&] { r = pb(PB_CMD_GET_DEVICE_STATUS, mw_arg_of(ds)); });
  ASSERT_EQ(r, 0);
  // The stored words are the numbers inside the codes: 7002 gives 2, 7201 gives 1, and 73010100
  // gives reason 1 and detail 1.
  EXPECT_EQ(ds[0], 2u);
  EXPECT_EQ(ds[1], 1u);
  EXPECT_EQ(ds[2], 1u);
  EXPECT_EQ(ds[3], 1u);
  ASSERT_TRUE(
      printer.notify("<notifyDeviceStatus><dpsPrintServiceStatus>70010000</dpsPrintServiceStatus>"
                     "<jobEndReason>71010000</jobEndReason><errorStatus>72000000</errorStatus>"
                     "<errorReason>73000000</errorReason><disconnectEnable>74010000</disconnectEnable>"
                     "<capabilityChanged>75000000</capabilityChanged><newJobOK>76010000</newJobOK>"
                     "</notifyDeviceStatus>"));
  // This notification carries the end reason 71010000, where the one before had 71000000.
  EXPECT_TRUE(has(PB_MSG_PRINT_END));
  rig.job([&] { r = pb(PB_CMD_GET_JOB_STATUS, mw_arg_of(js)); });
  EXPECT_EQ(r, -1) << "the job status goes with the print's end";
}

// Texts longer than their fields, a reason detail beyond its table and a
// script that is not well formed: refused or named "UNKNOWN", nothing
// written past a buffer (the sanitizer build runs these).
TEST_F(PictBridge, HostilePrinterInputIsRefused) {
  // The three texts are set before start(), so they arrive in the print service answer during
  // discovery.
  printer.vendor = std::string(300, 'V');
  printer.product = std::string(64, 'P');  // one more than its field holds
  printer.serial = std::string(2000, 'S');
  start();
  pb_printer_info_t info{};
  int r = -2;
  rig.job([&] { r = pb(PB_CMD_GET_PRINTER_INFO, mw_arg_of(&info)); });
  // The command still succeeds: an overlong text costs only its own field, and discovery has
  // already reached the printable state.
  ASSERT_EQ(r, 0);
  EXPECT_STREQ(info.vendor, "") << "a text that does not fit stays empty";
  EXPECT_STREQ(info.product, "");
  // Any run of 100 V characters in the log would show that the 300-character name had been
  // printed.
  EXPECT_EQ(sdtest::log_count(std::string(100, 'V')), 0) << "a text too long is not printed";
  // Reason detail 0xee of a paper error, an unknown reason 9.
  ASSERT_TRUE(
      printer.notify("<notifyDeviceStatus><dpsPrintServiceStatus>70020000</dpsPrintServiceStatus>"
                     "<jobEndReason>71000000</jobEndReason><errorStatus>72020000</errorStatus>"
                     "<errorReason>7301ee00</errorReason></notifyDeviceStatus>"));
  // The reason 01 is still named Paper; only the detail ee, which has no entry, becomes UNKNOWN.
  EXPECT_EQ(sdtest::log_count("[PB] Error: Fatal Paper (UNKNOWN)"), 1) << sdtest::log();
  ASSERT_TRUE(
      printer.notify("<notifyDeviceStatus><dpsPrintServiceStatus>70ff0000</dpsPrintServiceStatus>"
                     "<errorStatus>72ff0000</errorStatus><errorReason>7309ff00</errorReason>"
                     "</notifyDeviceStatus>"));
  EXPECT_EQ(sdtest::log_count("[PB] Status: UNKNOWN"), 1);
  // Severity ff, reason 09 and detail ff each have no name, so all three parts are replaced
  // separately.
  EXPECT_EQ(sdtest::log_count("[PB] Error: UNKNOWN UNKNOWN (UNKNOWN)"), 1);
  // Scripts that are not well formed: answered "not recognized", the
  // application told of the error.
  const char* const kBroken[] = {
      "<notifyDeviceStatus><dpsPrintServiceStatus>70000000</dpsPrintServiceStatus>",
      "<notifyJobStatus><progress>1/2</progres></notifyJobStatus>",
      "<notifyJobStatus a=b></notifyJobStatus>",
      "<notifyJobStatus>&bogus;</notifyJobStatus>",
  };
  // The bodies are a missing end tag, an end tag that does not match, an attribute without quotes
  // and an undefined entity. Each must still get an answer, or a printer would wait for it in
  // vain.
  for (const char* body : kBroken) {
    const std::size_t before = printer.responses.size();
    const std::string bad = Printer::script(std::string("<input>") + body + "</input>");
    ASSERT_TRUE(printer.send_script("HREQUEST.DPS", bad)) << body;
    printer.serve([&] { return printer.responses.size() > before; });
    ASSERT_GT(printer.responses.size(), before) << body;
    EXPECT_NE(printer.responses.back().find("<result>10030000</result>"), std::string::npos) << body;
  }
  EXPECT_TRUE(has(PB_MSG_ERROR));
  // A script longer than the camera takes is refused at its object info.
  EXPECT_FALSE(printer.send_script("HREQUEST.DPS", std::string(20000, ' ')));
  // Paper-size index 34 is beyond the table: refused, nothing sent.
  const std::size_t sent = printer.requests.size();
  pb_job_request_t req{};
  const std::string path = "D:\\DCIM\\100MEDIA\\IMG_0002.JPG";
  req.path = path.c_str();
  req.paper_size = 34;
  EXPECT_EQ(print([&] { return pb(PB_CMD_PRINT_IMAGE, mw_arg_of(&req)); }), -1);
  // print() keeps serving during the command, so a request that did go out would have been
  // recorded.
  EXPECT_EQ(printer.requests.size(), sent);
}

// gphoto2 on the PTP/IP listener in front of the camera lists the two
// pictures and reads one whose bytes are the file's.
TEST_F(PictBridge, GphotoListsAndReadsTheObjectsOverPtpIp) {
  if (!usbtest::need_tool("gphoto2", "gphoto2")) return;
  // gphoto2 opens its own PTP session, so the printer must not have one open already.
  start(false);
  usbtest::PtpIpListener listener(rig.host());
  ASSERT_TRUE(listener.listen()) << listener.error();
  const std::string home = fstest::scratch("pb_gphoto_home");
  const std::string got = fstest::scratch("pb_gphoto_IMG_0002.JPG");
  // An empty home keeps settings of earlier runs away, and removing the old download keeps a stale
  // file from passing the digest check.
  std::filesystem::remove_all(home);
  std::filesystem::remove(got);
  std::filesystem::create_directories(home);
  // The time limit of 120 seconds ends a hanging tool, which in turn ends the serving loop below.
  const std::string base =
      "HOME=" + home + " timeout 120 gphoto2 --camera 'PTP/IP Camera' --port ptpip:" + listener.address() + " ";
  auto run = [&](const std::string& args) {
    std::atomic<bool> finished{false};
    fstest::ToolResult r;
    // The tool runs in its own thread because it talks to the listener that this thread serves.
    // The flag is set after the result is stored, and the result is read only after the join.
    std::thread t([&] {
      r = fstest::run(base + args + " 2>&1");
      finished = true;
    });
    listener.serve([&] { return finished.load(); });
    t.join();
    return r;
  };
  const auto list = run("--list-files");
  ASSERT_EQ(list.status, 0) << list.output << sdtest::log();
  EXPECT_NE(list.output.find("MOV_0001.MP4"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("IMG_0002.JPG"), std::string::npos) << list.output;
  // Files left out of the image list must not show up through PTP either.
  EXPECT_EQ(list.output.find("NOTES.TXT"), std::string::npos) << list.output;
  // gphoto2 numbers the files of its listing from 1; the digest check confirms that number 2 is
  // the photo.
  const auto one = run("--get-file 2 --filename " + got);
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(md5_of(got), md5_of(card.photo)) << one.output;
}

// The DeviceInfo dataset as a printer reads it.
struct DeviceInfo {
  std::uint16_t standard = 0, mode = 0, ext_version = 0;
  std::uint32_t ext_id = 0;
  std::string ext_desc, manufacturer, model, version, serial;
  std::vector<std::uint16_t> operations;
};
// The dataset has no offsets: each field starts where the one before it ended. All readers
// therefore share one position, and the calls must stay in the order of the dataset.
DeviceInfo parse_device_info(const Bytes& d) {
  DeviceInfo i;
  std::size_t at = 0;
  auto u16 = [&] {
    const std::uint16_t v = static_cast<std::uint16_t>(d.at(at) | d.at(at + 1) << 8);
    at += 2;
    return v;
  };
  auto u32 = [&] {
    const std::uint32_t v = le32(d, at);
    at += 4;
    return v;
  };
  auto array = [&] {
    // The 32-bit count is read first and sizes the vector, then each element takes two bytes.
    std::vector<std::uint16_t> v(u32());
    for (auto& x : v) x = u16();
    return v;
  };
  i.standard = u16();
  i.ext_id = u32();
  i.ext_version = u16();
  i.ext_desc = get_str(d, at);
  i.mode = u16();
  i.operations = array();
  // The four arrays are not kept, but they must be read to bring the position to the
  // manufacturer's string.
  for (int k = 0; k < 4; ++k) array();  // events, properties, capture and image formats
  i.manufacturer = get_str(d, at);
  i.model = get_str(d, at);
  i.version = get_str(d, at);
  i.serial = get_str(d, at);
  return i;
}

bool lists(const std::vector<std::uint16_t>& ops, std::uint16_t op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// The vendor path: an operation the responder does not know is refused
// until the application switches the path on, and then answered with the
// record it left for that code; bad records are refused by the kit.
TEST_F(PictBridge, VendorOperationsAnswerWithTheApplicationsRecord) {
  start(false);
  board::UsbHost& h = rig.host();
  ASSERT_EQ(h.ptp(0x1002, {1}).code, kOk);
  EXPECT_EQ(h.ptp(0x9101, {5}).code, 0x2005) << "no vendor path yet";
  // The record names the operation it answers, the response code to give, and after that the
  // number of valid parameters and their values.
  const pb_ptp_record_t answer{0x9101, 0x2001, 0, 2, {7, 8}};
  const pb_ptp_record_t busy{0x9102, 0xa001, 0, 0, {}};
  const struct {
    const char* name;
    pb_ptp_record_t rec;
  } kBad[] = {
      {"standard operation", {0x1001, 0x2001, 0, 0, {}}},
      {"not a response code", {0x9103, 0x1234, 0, 0, {}}},
      {"six parameters", {0x9104, 0x2001, 0, 6, {1, 2, 3, 4, 5}}},
  };
  int r1 = -9, r2 = -9, on = -9, off = -9, null_rec = -9;
  std::vector<int> bad;
  rig.job([&] {
    r1 = pb(PB_CMD_SEND_PTP_RECORD, mw_arg_of(&answer));
    r2 = pb(PB_CMD_SEND_PTP_RECORD, mw_arg_of(&busy));
    // A null record is refused with -1, unlike the bad records, which return PD_E_PARAM.
    null_rec = pb(PB_CMD_SEND_PTP_RECORD, 0);
    for (const auto& b : kBad) bad.push_back(pb(PB_CMD_SEND_PTP_RECORD, mw_arg_of(&b.rec)));
  });
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(null_rec, -1);
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(bad[i], PD_E_PARAM) << kBad[i].name;
  EXPECT_EQ(h.ptp(0x9101, {5}).code, 0x2005) << "records are kept, the path is still off";
  // The operation is not advertised either while the path is off, so a host would have no reason
  // to try it.
  EXPECT_FALSE(lists(parse_device_info(h.ptp(0x1001).data).operations, 0x9101));

  rig.job([&] { on = pb(PB_CMD_SET_VENDOR_OPERATIONS, 1); });
  EXPECT_EQ(on, 0);
  const auto got = h.ptp(0x9101, {5});
  EXPECT_EQ(got.code, kOk);
  // Only the two parameters counted in the record are sent.
  EXPECT_EQ(got.params, (std::vector<std::uint32_t>{7, 8}));
  // The response may be a vendor code too, and it reaches the host unchanged.
  EXPECT_EQ(h.ptp(0x9102).code, 0xa001);
  EXPECT_EQ(h.ptp(0x9105).code, 0x2005) << "a vendor operation without a record";
  EXPECT_EQ(h.ptp(0x1007, {0xffffffffu, 0, 0}).code, kOk) << "the standard operations go on";
  const DeviceInfo di = parse_device_info(h.ptp(0x1001).data);
  EXPECT_TRUE(lists(di.operations, 0x9101));
  EXPECT_TRUE(lists(di.operations, 0x9102));
  // The record for 0x9104 was refused, so it must not have left an entry in the list.
  EXPECT_FALSE(lists(di.operations, 0x9104));

  // A new record for the same code replaces the old one; the table holds
  // eight answers.
  const pb_ptp_record_t again{0x9101, 0x2019, 0, 0, {}};
  std::vector<int> fill;
  rig.job([&] {
    fill.push_back(pb(PB_CMD_SEND_PTP_RECORD, mw_arg_of(&again)));
    // 0x9101 and 0x9102 already take two of the eight places. The codes 0x9110 to 0x9115 fill the
    // other six, so 0x9116 is the one with no room. Replacing 0x9101 first takes no new place.
    for (std::uint16_t c = 0x9110; c < 0x9117; ++c) {
      const pb_ptp_record_t r{c, 0x2001, 0, 0, {}};
      fill.push_back(pb(PB_CMD_SEND_PTP_RECORD, mw_arg_of(&r)));
    }
  });
  ASSERT_EQ(fill.size(), 8u);
  for (std::size_t i = 0; i + 1 < fill.size(); ++i) EXPECT_EQ(fill[i], 0) << i;
  EXPECT_EQ(fill.back(), PD_E_LOWMEM) << "a ninth answer";
  // The old record answered OK, so 0x2019 can only come from the replacement.
  EXPECT_EQ(h.ptp(0x9101).code, 0x2019);

  // Switching the path off is enough to refuse the code again, although nothing removed its
  // record.
  rig.job([&] { off = pb(PB_CMD_SET_VENDOR_OPERATIONS, 0); });
  EXPECT_EQ(off, 0);
  EXPECT_EQ(h.ptp(0x9101).code, 0x2005);
}

// The DeviceInfo the application sets is what the printer reads; one with
// a string too long for the camera leaves the last one.
TEST_F(PictBridge, TheApplicationsDeviceInfo) {
  start(false);
  board::UsbHost& h = rig.host();
  const std::string too_long(65, 'M');
  pd_ptp_device_info mine{110, 1, 0x00000006u, 100, 0, "vireo.com: 1.0", "Vireo", "HD-1", "v2.0", "SN-9", {}};
  pd_ptp_device_info bad = mine;
  // Only the model differs from the good structure, and the string behind the pointer has to live
  // until the job is done.
  bad.model = too_long.c_str();
  // Null strings with zero numbers ask for the camera's own values, as the last checks show.
  const pd_ptp_device_info plain{100, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
  int r = -9, r_bad = -9;
  rig.job([&] {
    r = pb(PB_CMD_SET_PTP_DEVICE_INFO, mw_arg_of(&mine));
    r_bad = pb(PB_CMD_SET_PTP_DEVICE_INFO, mw_arg_of(&bad));
  });
  EXPECT_EQ(r, 0);
  // The command's result does not reveal the refusal; only the info read back shows that the
  // earlier one is still in force.
  EXPECT_EQ(r_bad, 0) << "refused silently";
  auto got = h.ptp(0x1001);
  ASSERT_EQ(got.code, kOk);
  const DeviceInfo di = parse_device_info(got.data);
  EXPECT_EQ(di.standard, 110);
  EXPECT_EQ(di.ext_id, 6u);
  EXPECT_EQ(di.ext_version, 100);
  EXPECT_EQ(di.ext_desc, "vireo.com: 1.0");
  EXPECT_EQ(di.mode, 1);
  EXPECT_EQ(di.manufacturer, "Vireo");
  EXPECT_EQ(di.model, "HD-1");
  EXPECT_EQ(di.version, "v2.0");
  EXPECT_EQ(di.serial, "SN-9");
  // The application gave no operations, yet the standard ones such as GetObject are still listed.
  EXPECT_TRUE(lists(di.operations, 0x1009));
  // Back to the camera's own.
  rig.job([&] { pb(PB_CMD_SET_PTP_DEVICE_INFO, mw_arg_of(&plain)); });
  const DeviceInfo own = parse_device_info(h.ptp(0x1001).data);
  EXPECT_EQ(own.standard, 100);
  EXPECT_EQ(own.model, "PictBridge");
  EXPECT_EQ(own.serial, "012345678ABCDEF");
}

// The log names of DPS values: by table, layouts by their count, and a
// value without a name as its code.
TEST(PictBridgeNames, DpsValueNames) {
  // Layouts take their number as hexadecimal: 57040000 is 4UP and 57fa0000 is 250UP. 57fb0000 lies
  // past that range and has no name, while 57fe0000 and 57ff0000 have fixed ones.
  const struct {
    std::uint32_t code;
    const char* name;
  } kCases[] = {
      {0x53010000, "EXIF_JPEG"},  {0x531e0000, "ASF"},      {0x531f0000, "531f0000"}, {0x50030000, "Fine"},
      {0x51140000, "A4"},         {0x51940000, "210mmR"},   {0x51090000, "51090000"}, {0x52030000, "Fast_Photo"},
      {0x58120000, "Letter"},     {0x54020000, "ON"},       {0x59010000, "OFF"},      {0x57000000, "Default"},
      {0x57040000, "4UP"},        {0x57fa0000, "250UP"},    {0x57fb0000, "57fb0000"}, {0x57fe0000, "Index"},
      {0x57ff0000, "BorderLess"}, {0x60000000, "60000000"},
  };
  // The code is streamed in hexadecimal, so a failing case can be found in the table.
  for (const auto& c : kCases) EXPECT_STREQ(pb_dps_value_name(c.code), c.name) << std::hex << c.code;
}

// The list commands: the unknown codes, emptying an empty list, a path
// added as it is, a null path.
TEST(PictBridgeList, ListCommands) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  // Each result starts away from the value expected of it, so a command that was not run is
  // noticed.
  int unknown_f = 0, unknown_21 = 0, clear = -2, count = -1, add = -2, null_add = 0, first_null = 0, append_null = 0;
  std::string first;
  rig.job([&] {
    int id = -1;
    // The commands go through the registered module, so it must be registered before the first
    // one.
    mw_module_register_cell(MW_CELL_PICTBRIDGE, &pb_module, &id);
    pb_image_list_reset();
    unknown_f = pb(0xc400100fu);
    unknown_21 = pb(0xc4001021u);
    clear = pb(PB_CMD_CLEAR_IMAGES);
    count = pb(PB_CMD_GET_IMAGE_COUNT);
    const auto p = wide("A:\\X\\photo.jpg");
    add = pb(PB_CMD_ADD_IMAGE, mw_arg_of(p.data()));
    // The path keeps its lower-case extension and need not exist, as no card is present. A folder
    // walk, in contrast, stores the extension in upper case. The text is copied into a string here
    // because the list is emptied further down.
    first = pb_image_list_first();
    null_add = pb(PB_CMD_ADD_IMAGE, 0);
    // The list function itself reports a null path with 1, whereas the command above returns -1.
    append_null = pb_image_list_append(nullptr);
    pb(PB_CMD_CLEAR_IMAGES2);
    // One entry was in the list, so a null first entry proves that the second clear command
    // empties it too.
    first_null = pb_image_list_first() == nullptr;
  });
  EXPECT_EQ(unknown_f, -1);
  EXPECT_EQ(unknown_21, -1);
  EXPECT_EQ(sdtest::log_count("TSRA PICTBRIDGE: unknown command C400100F"), 1) << sdtest::log();
  EXPECT_EQ(sdtest::log_count("TSRA PICTBRIDGE: unknown command C4001021"), 1);
  EXPECT_EQ(clear, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(add, 0);
  EXPECT_EQ(first, "A:\\X\\photo.jpg");
  EXPECT_EQ(null_add, -1);
  EXPECT_EQ(append_null, 1);
  EXPECT_TRUE(first_null);
}

}  // namespace
