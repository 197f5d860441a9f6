// DPOF print orders on card images: AUTPRINT.MRK written byte for byte for
// a table of orders and read back to the same orders, the order list's
// blocks, and files written by a PC with bad content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/dpof.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

// Numbers start at 1, so entry i names the same file as img_path(i) and std_job(..., i); the two
// spellings must change together.
std::vector<File> stills(int n) {
  std::vector<File> v;
  for (int i = 1; i <= n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "DCIM/100MEDIA/IMAG%04d.JPG", i);
    v.push_back({name, 10});
  }
  return v;
}

// Same file as in stills, but in the form the firmware takes: drive letter and backslashes. The
// order file itself names images relative to MISC, with "../" and forward slashes.
std::string img_path(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "D:\\DCIM\\100MEDIA\\IMAG%04d.JPG", i);
  return name;
}

// The registry and the DPOF state are globals that live on between two boots of one test, so both
// are reset before the component is registered and configured. A failing ASSERT leaves just this
// function; the caller's body goes on.
void start_dpof() {
  mw_registry.dpof = nullptr;
  dpof_reset();
  ASSERT_EQ(mw_dpof_cmd(0xbe001001, a(&dpof_ops), 0), 0);
  const mw_arg cfg[4] = {1, 0, 0, 0};
  ASSERT_EQ(mw_dpof_cmd(0xbe001002, a(cfg), 0), 0);
}

// The words carry bare addresses, so p must stay alive until the command returns. Callers that
// want the file on the card pass now as 1 with the last order of a series. An image that is not on
// the card gives -1.
int set(int i, uint32_t qty, uint32_t type, uint32_t now = 0) {
  const std::u16string p = w(img_path(i));
  const mw_arg b[4] = {a(p.c_str()), qty, type, now};
  return mw_dpof_cmd(0xbe001009, a(b), 0);
}

int qty(int i) {
  const std::u16string p = w(img_path(i));
  return mw_dpof_cmd(0xbe00100a, a(p.c_str()), 0);
}

int load() {
  const std::u16string d = u"D:";
  return mw_dpof_cmd(0xbe001007, a(d.c_str()), 0);
}

// The scratch file is removed first, so text of an earlier case cannot be taken for this one.
// "<missing>" can match no expected order file, which makes a failed copy show up in the
// comparison.
std::string mrk(const std::string& img) {
  const std::string out = fstest::scratch("mrk.txt");
  unlink(out.c_str());
  if (fstest::run("mcopy -n -i " + img + " ::/MISC/AUTPRINT.MRK " + out).status != 0) return "<missing>";
  return fstest::read_file(out);
}

// An empty string yields a blank line: {"PRT QTY=002", ""} becomes "PRT QTY=002\r\n\r\n". The
// pointers are read during the call, so a caller may pass c_str() of a temporary.
std::string lines(std::initializer_list<const char*> l) {
  std::string s;
  for (const char* x : l) s += std::string(x) + "\r\n";
  return s;
}

// Ends with a blank line. This is also the whole file once the last order has been cleared.
const std::string kHeader = lines({"[HDR]", "GEN REV=01.10", "GEN CRT=\"Tessarine\" -01.10", ""});

// pid is the job's place in the file, not the image number. Index orders that share a job use up
// one pid, so in IndexGroupThenStandard image 3 is written with PID=002. The job ends with a blank
// line.
std::string std_job(int pid, int q, int i) {
  char b[3][64];
  std::snprintf(b[0], sizeof b[0], "PRT PID=%03d", pid);
  std::snprintf(b[1], sizeof b[1], "PRT QTY=%03d", q);
  std::snprintf(b[2], sizeof b[2], "<IMG SRC = \"../DCIM/100MEDIA/IMAG%04d.JPG\">", i);
  return lines({"[JOB]", b[0], "PRT TYP=STD", b[1], "IMG FMT=EXIF2 -J", b[2], ""});
}

// Image lines of an index job stand without the angle brackets that std_job puts round its line.
std::string idx_line(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "IMG SRC = \"../DCIM/100MEDIA/IMAG%04d.JPG\"", i);
  return lines({b});
}

struct Order {
  int image;
  uint32_t qty;
  uint32_t type;  // 0 standard, 1 index
};

struct Case {
  const char* name;
  std::vector<Order> orders;
  std::string text;
};

class DpofFile : public ::testing::TestWithParam<Case> {};

// The first boot places the orders and the host compares the file. The second boot loads that
// file, checks quantities, total and types, and must leave the bytes unchanged. A file system
// check of the image closes the case.
TEST_P(DpofFile, WrittenByteForByteAndReadBack) {
  const Case& c = GetParam();
  const std::string img = make_card(std::string("dpof_") + c.name + ".img", stills(5));
  boot(img, dcfrig::Setup{}, [&] {
    start_dpof();
    ASSERT_EQ(load(), 0);
    for (size_t i = 0; i < c.orders.size(); ++i)
      ASSERT_EQ(set(c.orders[i].image, c.orders[i].qty, c.orders[i].type, i + 1 == c.orders.size()), 0);
  });
  EXPECT_EQ(mrk(img), c.text);
  // The next boot reads the same orders back.
  boot(img, dcfrig::Setup{}, [&] {
    start_dpof();
    ASSERT_EQ(load(), 0);
    uint32_t total = 0;
    for (const Order& o : c.orders) {
      EXPECT_EQ(qty(o.image), static_cast<int>(o.qty)) << o.image;
      total += o.qty;
    }
    // This command returns the sum of the quantities, not the number of orders: the Quantities
    // case gives 1 + 9 + 10 + 99 = 119.
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), static_cast<int>(total));
    ASSERT_NE(G_dpof->list, nullptr);
    // The type sits in the job entry from bit 21 up, so an index order (1) is stored as 0x200000.
    // Looking at the first block is enough, as it holds 64 orders and the largest case has 4.
    for (size_t i = 0; i < c.orders.size(); ++i) EXPECT_EQ(G_dpof->list->job[i].type, c.orders[i].type << 21) << i;
  });
  EXPECT_EQ(mrk(img), c.text);
  int st = 0;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

// Neighbouring index orders of equal quantity become one job with one image line per order; a
// standard order between them starts a new index job afterwards. The blank line behind an index
// job comes with the job that follows, so a file ending in an index job has none, as in
// StandardBetweenIndexJobs.
INSTANTIATE_TEST_SUITE_P(
    Orders, DpofFile,
    ::testing::Values(Case{"OneStandard", {{1, 2, 0}}, kHeader + std_job(1, 2, 1)},
                      Case{"Quantities",
                           {{1, 1, 0}, {2, 9, 0}, {3, 10, 0}, {4, 99, 0}},
                           kHeader + std_job(1, 1, 1) + std_job(2, 9, 2) + std_job(3, 10, 3) + std_job(4, 99, 4)},
                      Case{"IndexGroupThenStandard",
                           {{1, 1, 1}, {2, 1, 1}, {3, 2, 0}},
                           kHeader + lines({"[JOB]", "PRT PID=001", "PRT TYP=IDX", "PRT QTY=001", "IMG FMT=EXIF2 -J"}) +
                               idx_line(1) + idx_line(2) + "\r\n" + std_job(2, 2, 3)},
                      Case{"StandardBetweenIndexJobs",
                           {{1, 10, 1}, {2, 3, 0}, {3, 1, 1}},
                           kHeader + lines({"[JOB]", "PRT PID=001", "PRT TYP=IDX", "PRT QTY=010", "IMG FMT=EXIF2 -J"}) +
                               idx_line(1) + "\r\n" + std_job(2, 3, 2) +
                               lines({"[JOB]", "PRT PID=003", "PRT TYP=IDX", "PRT QTY=001", "IMG FMT=EXIF2 -J"}) +
                               idx_line(3)}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// With 64 orders to a block, 65 images are the smallest set that needs a second one. The steps
// depend on each other: replace a quantity, fill past the first block, empty it again, then clear.
TEST(Dpof, OrderListBlocksQuantitiesAndClear) {
  const std::string img = make_card("dpof_blocks.img", stills(65));
  boot(img, dcfrig::Setup{}, [] {
    start_dpof();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100c, 0, 0), 0);  // nothing to clear, nothing written
    EXPECT_EQ(set(1, 3, 0), 0);
    // A second order for the same image replaces the quantity; it is not added to the 3 set
    // before, so the total below is 1.
    EXPECT_EQ(set(1, 1, 0), 0);
    EXPECT_EQ(qty(1), 1);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 1);
    for (int i = 2; i <= 65; ++i) ASSERT_EQ(set(i, 1, 0), 0);
    ASSERT_NE(G_dpof->list->next, nullptr);
    EXPECT_EQ(G_dpof->list->next->used, 1u);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 65);
    // Removing orders 1 to 64 must move order 65 into the first block and drop the second, so the
    // survivor is found at job[0] and next is null.
    for (int i = 1; i <= 64; ++i) {
      const std::u16string p = w(img_path(i));
      const mw_arg b[2] = {a(p.c_str()), 0};
      ASSERT_EQ(mw_dpof_cmd(0xbe001008, a(b), 0), 0);
    }
    EXPECT_EQ(G_dpof->list->next, nullptr);
    EXPECT_EQ(G_dpof->list->job[0].qty, 1u);
    EXPECT_EQ(qty(65), 1);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 1);
    // A missing image is refused; a file outside the DCF tree makes no order.
    const std::u16string missing = u"D:\\DCIM\\100MEDIA\\IMAG0099.JPG";
    const mw_arg b[4] = {a(missing.c_str()), 1, 0, 1};
    EXPECT_EQ(mw_dpof_cmd(0xbe001009, a(b), 0), -1);
    EXPECT_EQ(mw_dpof_cmd(0xbe001006, 0, 0), -1);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100c, 0, 0), 0);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 0);
  });
  EXPECT_EQ(mrk(img), kHeader);
}

// Files a PC may leave: each is read without overflow; only well-formed
// image lines of images on the card become orders.
struct Bad {
  const char* name;
  std::string bytes;
  int q1, q2;  // quantities of images 1 and 2 after the load
};

class DpofBadFile : public ::testing::TestWithParam<Bad> {};

// MISC is created with the image because mcopy needs the folder to exist. The load has to succeed
// for each content; what was accepted shows in the two quantities.
TEST_P(DpofBadFile, ReadCleanly) {
  const Bad& c = GetParam();
  const std::string img = make_card(std::string("dpof_bad_") + c.name + ".img", stills(2), {"MISC"});
  const std::string host = fstest::scratch("bad.mrk");
  fstest::write_file(host, c.bytes);
  ASSERT_EQ(fstest::run("mcopy -o -i " + img + " " + host + " ::/MISC/AUTPRINT.MRK").status, 0);
  boot(img, dcfrig::Setup{}, [&] {
    start_dpof();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(qty(1), c.q1);
    EXPECT_EQ(qty(2), c.q2);
  });
}

const std::string kLong(300, 'x');

// Blanks round "=" are accepted, so "PRT QTY = 007" gives 7. In LongPath the 300-character line is
// skipped, yet the job's quantity 2 still applies to the next image. 1000, abc and 000 are no
// valid quantities and leave the default of 1. A last line without a line end is not taken, so
// NoLineEnd makes no order.
INSTANTIATE_TEST_SUITE_P(
    PcFiles, DpofBadFile,
    ::testing::Values(
        Bad{"Empty", "", 0, 0},
        Bad{"SpacedKeys",
            lines({"[HDR]", "[JOB]", "PRT QTY = 007", "PRT TYP = IDX", "IMG SRC = \"../DCIM/100MEDIA/IMAG0002.JPG\""}),
            0, 7},
        Bad{"LongPath",
            lines({"[JOB]", "PRT QTY=002", ("<IMG SRC = \"../" + kLong + "\">").c_str()}) +
                lines({"<IMG SRC = \"../DCIM/100MEDIA/IMAG0001.JPG\">"}),
            2, 0},
        Bad{"MissingFields", lines({"[JOB]", "PRT QTY=", "PRT TYP=", "<IMG SRC = ", "<IMG SRC = \"../DCIM", "IMG"}), 0,
            0},
        Bad{"BadQuantities",
            lines({"[JOB]", "PRT QTY=1000", "<IMG SRC = \"../DCIM/100MEDIA/IMAG0001.JPG\">", "[JOB]", "PRT QTY=abc",
                   "PRT QTY=000", "<IMG SRC = \"../DCIM/100MEDIA/IMAG0002.JPG\">"}),
            1, 1},
        Bad{"Utf16",
            [] {
              const std::string t = lines({"[JOB]", "PRT QTY=005", "<IMG SRC = \"../DCIM/100MEDIA/IMAG0001.JPG\">"});
              std::string u = "\xff\xfe";
              // The zero byte is added as a char; a "\0" literal would count as an empty string
              // and add nothing.
              for (char ch : t) u += std::string(1, ch) + '\0';
              return u;
            }(),
            0, 0},
        Bad{"NoLineEnd", "[JOB]\r\nPRT QTY=004\r\n<IMG SRC = \"../DCIM/100MEDIA/IMAG0001.JPG\">", 0, 0},
        Bad{"OutsideDcf", lines({"[JOB]", "<IMG SRC = \"../MISC/NOTES.TXT\">", "<IMG SRC = \"C:/x.JPG\">"}), 0, 0}),
    [](const ::testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A load at a root-drive change keeps a file already in the writer's form
// (its time stamp stays) and rewrites one in another form.
TEST(Dpof, LoadRewritesOnlyWhenTheTextChanges) {
  struct Run {
    std::string bytes;
    bool rewritten;
  };
  // Serves twice: as the file that must stay untouched, and as the text that the spaced form must
  // be rewritten to, GEN lines included.
  const std::string same = kHeader + std_job(1, 10, 1);
  const std::string spaced = lines({"[HDR]", "[JOB]", "PRT PID = 001", "PRT TYP = STD", "PRT QTY = 010",
                                    "<IMG SRC = \"../DCIM/100MEDIA/IMAG0001.JPG\">"});
  for (const Run& r : {Run{same, false}, Run{spaced, true}}) {
    const std::string img = make_card("dpof_keep.img", stills(1), {"MISC"});
    const std::string host = fstest::scratch("keep.mrk");
    fstest::write_file(host, r.bytes);
    // The host file gets an old date and mcopy -m carries it into the image. The listing shows
    // that date afterwards unless the load wrote the file anew.
    ASSERT_EQ(fstest::run("touch -d '2001-05-06 10:00:00' " + host).status, 0);
    ASSERT_EQ(fstest::run("mcopy -m -o -i " + img + " " + host + " ::/MISC/AUTPRINT.MRK").status, 0);
    boot(img, dcfrig::Setup{}, [] {
      start_dpof();
      ASSERT_EQ(load(), 0);
      // "010" is read as decimal; an octal reading would give 8.
      EXPECT_EQ(qty(1), 10);
    });
    EXPECT_EQ(mrk(img), same);
    const std::string dir = fstest::run("mdir -i " + img + " ::/MISC").output;
    EXPECT_EQ(dir.find("2001-05-06") == std::string::npos, r.rewritten) << dir;
  }
}

}  // namespace
