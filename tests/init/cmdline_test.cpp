// The kernel command line: capture from the boot tag list and the queries.
#include "src/base/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/init/init_rig.h"

namespace {

constexpr uint32_t kTags = 0xc0000100u;

// One tag as the boot loader writes it: either data words (size counts
// words) or a command-line text (size = characters + 4).
struct Tag {
  uint32_t id;
  std::vector<uint32_t> words;
  std::string text;
  bool is_text = false;
  int64_t size_override = -1;
};

Tag core() { return {BOOT_TAG_CORE, {0, 0, 0}, {}, false}; }
Tag text_tag(const std::string& t) { return {BOOT_TAG_CMDLINE, {}, t, true}; }
Tag end() { return {BOOT_TAG_NONE, {}, {}, false, 0}; }

// Writes the tags from `at`; returns the address.
uint32_t write_tags(const std::vector<Tag>& tags, uint32_t at = kTags) {
  uint32_t p = at;
  for (const Tag& t : tags) {
    uint32_t size = 0;
    if (t.is_text)
      size = static_cast<uint32_t>(t.text.size()) + 4;
    else
      size = static_cast<uint32_t>(t.words.size()) + 2;
    if (t.size_override >= 0) size = static_cast<uint32_t>(t.size_override);
    initrig::put32(p, size);
    initrig::put32(p + 4, t.id);
    if (t.is_text) {
      initrig::put_bytes(p + 8, t.text.c_str(), t.text.size() + 1);
      p += 8 + static_cast<uint32_t>((t.text.size() + 4) & ~3u);
    } else {
      for (std::size_t i = 0; i < t.words.size(); ++i) initrig::put32(p + 8 + 4 * static_cast<uint32_t>(i), t.words[i]);
      p += 8 + 4 * static_cast<uint32_t>(t.words.size());
    }
  }
  return at;
}

struct CaptureCase {
  const char* name;
  std::vector<Tag> tags;
  std::string expect;
  uint32_t list_at = kTags;  // 0: use the list address below as is
  uint32_t list_addr = 0;
};

std::string printable(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(Cmdline, CaptureFromTagList) {
  const std::string dflt = "demoapp=advthm demoapp=disp_dual lcd=a030dn01";
  Tag short_size = text_tag("usb=disable");
  short_size.size_override = 3;
  Tag zero_size = {0x54410002u, {1, 2}, {}, false, 0};
  Tag empty_text = text_tag("");
  const std::vector<CaptureCase> cases = {
      {"boot loader default", {core(), text_tag(dflt), end()}, dflt},
      {"1024 characters", {core(), text_tag(printable(1024)), end()}, printable(1024)},
      {"1025 characters ignored", {core(), text_tag(printable(1025)), end()}, ""},
      {"tab ignores everything", {core(), text_tag("ui=disable\tusb=disable"), end()}, ""},
      {"DEL ignores everything", {core(), text_tag("ui=disable\x7f"), end()}, ""},
      {"high byte ignores everything",
       {core(),
        text_tag("ui=dis\xe4"
                 "ble"),
        end()},
       ""},
      {"first tag not core", {text_tag(dflt), end()}, ""},
      {"no command-line tag", {core(), end()}, ""},
      {"second core tag stops", {core(), core(), text_tag(dflt), end()}, ""},
      {"other tags skipped", {core(), {0x54410002u, {1, 2, 3, 4}}, text_tag("iav=disable"), end()}, "iav=disable"},
      {"size below 4", {core(), short_size, end()}, ""},
      {"size 4: empty text", {core(), empty_text, end()}, ""},
      {"tag of size 0 stops the walk", {core(), zero_size, text_tag(dflt), end()}, ""},
      {"list address 0", {core(), text_tag(dflt), end()}, "", 0, 0},
      {"list address past DRAM", {}, "", 0, 0xc8000000u},
      {"list address below DRAM", {}, "", 0, 0xbffffffcu},
      // The last word of DRAM holds a core tag whose next tag lies beyond it.
      {"list runs off the end of DRAM", {core()}, "", 0xc7fffff4u},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = "<not run>";
    ASSERT_EQ(initrig::run([&] {
                cmdline_reset();
                boot_tag_list = c.list_at ? write_tags(c.tags, c.list_at) : c.list_addr;
                cmdline_capture();
                got = cmdline_get();
              }),
              sim::RunResult::Condition);
    EXPECT_EQ(got, c.expect);
  }
}

// One query and its expected answer.
struct Query {
  enum Kind { Count, Value, Has } kind;
  const char* key;
  const char* arg;  // value for Has
  int n;            // value index for Value
  std::string expect;
};

struct QueryCase {
  const char* cmdline;
  std::vector<Query> queries;
};

TEST(Cmdline, Queries) {
  using Q = Query;
  const std::vector<QueryCase> cases = {
      {"demoapp=advthm,disp_dual",
       {{Q::Has, "demoapp", "advthm", 0, "1"},
        {Q::Has, "demoapp", "disp_dual", 0, "1"},
        {Q::Count, "demoapp", nullptr, 0, "2"},
        {Q::Value, "demoapp", nullptr, 2, "disp_dual"},
        {Q::Value, "demoapp", nullptr, 0, ""},
        {Q::Value, "demoapp", nullptr, 3, ""}}},
      {"demoapp=advthm demoapp=disp_dual lcd=a030dn01",
       {{Q::Has, "demoapp", "advthm", 0, "1"},
        {Q::Has, "demoapp", "disp_dual", 0, "1"},
        {Q::Count, "demoapp", nullptr, 0, "1"},
        {Q::Value, "demoapp", nullptr, 2, ""},
        {Q::Value, "lcd", nullptr, 1, "a030dn01"},
        {Q::Has, "lcd", "A030DN01", 0, "0"}}},
      {"usb=disabled ui=Disable audio= disable",
       {{Q::Has, "usb", "disable", 0, "0"},
        {Q::Has, "ui", "disable", 0, "0"},
        {Q::Count, "audio", nullptr, 0, "1"},
        {Q::Value, "audio", nullptr, 1, ""},
        {Q::Has, "audio", "disable", 0, "0"},
        {Q::Count, "disable", nullptr, 0, "0"}}},
      {"  a=1,,2,  =x b",
       {{Q::Count, "a", nullptr, 0, "4"},
        {Q::Value, "a", nullptr, 2, ""},
        {Q::Value, "a", nullptr, 3, "2"},
        {Q::Value, "a", nullptr, 4, ""},
        {Q::Count, "", nullptr, 0, "-1"},
        {Q::Has, "", "x", 0, "0"},
        {Q::Count, "b", nullptr, 0, "0"},
        {Q::Has, "a", "", 0, "0"},
        {Q::Has, nullptr, "1", 0, "0"},
        {Q::Has, "a", nullptr, 0, "0"},
        {Q::Value, nullptr, nullptr, 1, ""},
        {Q::Count, nullptr, nullptr, 0, "-1"}}},
      {"k=v=w", {{Q::Count, "k", nullptr, 0, "1"}, {Q::Value, "k", nullptr, 1, "v=w"}}},
      {"",
       {{Q::Count, "usb", nullptr, 0, "-1"}, {Q::Value, "usb", nullptr, 1, ""}, {Q::Has, "usb", "disable", 0, "0"}}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.cmdline);
    std::vector<std::string> got;
    std::string text;
    ASSERT_EQ(initrig::run([&] {
                cmdline_reset();
                boot_tag_list = write_tags({core(), text_tag(c.cmdline), end()});
                cmdline_capture();
                text = cmdline_get();
                for (const Query& q : c.queries) {
                  switch (q.kind) {
                    case Query::Count: got.push_back(std::to_string(cmdline_get_count(q.key))); break;
                    case Query::Value: got.push_back(cmdline_get_value(q.key, q.n)); break;
                    case Query::Has: got.push_back(std::to_string(cmdline_has_value(q.key, q.arg))); break;
                  }
                }
              }),
              sim::RunResult::Condition);
    EXPECT_EQ(text, c.cmdline);
    ASSERT_EQ(got.size(), c.queries.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Query& q = c.queries[i];
      EXPECT_EQ(got[i], q.expect) << "query " << i << " key " << (q.key ? q.key : "(null)");
    }
  }
}

// A second boot with another command line: the capture forgets the first
// boot's parse (its records lay in the pool of that boot).
TEST(Cmdline, CaptureStartsAfresh) {
  initrig::StartupRig rig;
  int first = -2, second = -2, gone = -2;
  ASSERT_EQ(rig.run([&] {
    boot_tag_list = write_tags({core(), text_tag("usb=disable"), end()});
    cmdline_capture();
    first = cmdline_has_value("usb", "disable");
  }),
            sim::RunResult::Condition);
  ASSERT_EQ(rig.run([&] {
    boot_tag_list = write_tags({core(), text_tag("ui=disable"), end()});
    cmdline_capture();
    second = cmdline_has_value("ui", "disable");
    gone = cmdline_get_count("usb");
  }),
            sim::RunResult::Condition);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(gone, -1);
}

// A pool too small for the whole list: the parse keeps the keys it could
// make, and every query still answers.
TEST(Cmdline, PoolExhaustedKeepsEarlierKeys) {
  harness::RigOptions opts;
  opts.pool1_size = 2048;
  harness::KernelRig rig(opts);
  std::string line;
  for (int i = 0; i < 60; ++i) line += "key" + std::to_string(i) + "=value" + std::to_string(i) + " ";
  int first = -2;
  int last = -2;
  ASSERT_EQ(initrig::run(
                [&] {
                  cmdline_reset();
                  boot_tag_list = write_tags({core(), text_tag(line), end()});
                  cmdline_capture();
                  first = cmdline_has_value("key0", "value0");
                  last = cmdline_get_count("key59");
                },
                10 * sim::kSec, &rig),
            sim::RunResult::Condition);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, -1);
}

}  // namespace
