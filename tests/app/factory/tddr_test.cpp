// The DRAM tuner's options, full-range sets, register fields and import
// file: the usage on a bad option, the set counts and digits of -r, the
// register images the items give, and the import's sections and syntax
// errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/app/factory/tddr.h"

namespace {

// A tuner state whose output is collected in a string. st.env holds the address of this object's
// own out, so a Tuner must stay where it was built: a copy would go on writing into the original's
// string.
struct Tuner {
  tddr_state_t st{};
  std::string out;
  Tuner() {
    st.env = &out;
    st.out = [](void* env, const char* text) { *static_cast<std::string*>(env) += text; };
  }
  int parse(std::vector<std::string> words) {
    words.insert(words.begin(), "tuner");
    std::vector<char*> argv;
    // Pointers are taken only after "tuner" has been inserted, as the insertion moves the strings.
    // There is no null entry at the end, so the parser has to stop at the count.
    for (std::string& w : words) argv.push_back(w.data());
    return tddr_parse_options(&st, static_cast<int>(argv.size()), argv.data());
  }
};

TEST(Tddr, ABadOptionPrintsTheUsage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;  // "" for no message beside the usage
  };
  const Case kCases[] = {
      {{"-a", "8"}, ""},
      {{"-b", "9"}, ""},
      {{"-c", "maybe"}, ""},
      {{"-d", "80"}, ""},
      {{"-e", "100"}, ""},
      {{"-t"}, "Option -t requires an argument.\n"},
      {{"-o"}, "Option -o requires an argument.\n"},
      {{"-x"}, "Unknown option -x.\n"},
      {{"-a", "3", "stray"}, "Non-option argument stray\n"},
      {{"-i", "l:\\import.txt", "-a", "3"}, "Do not use individual setting andimport file at the same time\n"},
      {{"-r", "ae", "-i", "x.txt"}, "Do not use individual setting andimport file at the same time\n"},
  };
  for (const Case& c : kCases) {
    Tuner t;
    EXPECT_EQ(t.parse(c.words), -1) << c.words[0];
    EXPECT_NE(t.out.find("Usage: tuner [options]\n-a [0~7]: tune on pad_term[4:2], dds\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("Ex4: t ddr tuner -i l:\\import.txt\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("-s [val] set bistream resolution-p :dump tuning range for \"-r\" flag\n"), std::string::npos);
    if (*c.message) {
      // rfind from position 0 matches only at the start, so the message must come before the usage
      // and not merely somewhere in the output.
      EXPECT_EQ(t.out.rfind(c.message, 0), 0u) << t.out;
    }
  }
  Tuner ok;
  EXPECT_EQ(ok.parse({"-a", "7", "-b", "0x2", "-c", "off", "-d", "60", "-e", "150", "-t", "5", "-z"}), 0) << ok.out;
  EXPECT_TRUE(ok.out.empty());
  EXPECT_EQ(ok.st.item_val[0], 7u);
  EXPECT_EQ(ok.st.item_val[1], 2u);
  // Words and percentages are stored as codes, not as typed: "off" becomes 1, 60 % becomes 1 and
  // 150 ohm becomes 2.
  EXPECT_EQ(ok.st.item_val[2], 1u);
  EXPECT_EQ(ok.st.item_val[3], 1u);
  EXPECT_EQ(ok.st.item_val[4], 2u);
  EXPECT_EQ(ok.st.enc_time_arg, 5u);
  EXPECT_EQ(ok.st.z_flag, 1);
}

TEST(Tddr, FullRangeSetsAndTheirDigits) {
  Tuner ae;
  ASSERT_EQ(ae.parse({"-r", "ae"}), 0);
  // Item a runs over 2 to 7 and e over its four codes, 6 * 4 = 24 sets with e changing fastest.
  // Set 5 is 5 % 4 = 1 for e and 5 / 4 = 1 for a, which counts from 2 and so gives 3.
  EXPECT_EQ(tddr_range_max(&ae.st), 24u);
  uint32_t v[TDDR_ITEMS];
  uint8_t named[TDDR_ITEMS];
  tddr_range_split(&ae.st, 5, v, named);
  EXPECT_EQ(v[0], 3u);  // digit 1 + 2
  EXPECT_EQ(v[4], 1u);  // odt code 1
  EXPECT_TRUE(named[0] && named[4] && !named[1] && !named[2]);
  tddr_range_split(&ae.st, 23, v, named);
  EXPECT_EQ(v[0], 7u);
  EXPECT_EQ(v[4], 3u);

  Tuner bc;
  ASSERT_EQ(bc.parse({"-r", "bc"}), 0);
  // b and c do not multiply to 16: the eight values of b are swept with termination on, and a
  // single ninth set turns it off with b at 0.
  EXPECT_EQ(tddr_range_max(&bc.st), 9u);
  for (uint32_t s = 0; s < 8; ++s) {
    tddr_range_split(&bc.st, s, v, named);
    EXPECT_EQ(v[2], 0u) << s;  // termination on
    EXPECT_EQ(v[1], s);
  }
  tddr_range_split(&bc.st, 8, v, named);
  EXPECT_EQ(v[2], 1u);
  EXPECT_EQ(v[1], 0u);

  Tuner fgh;
  ASSERT_EQ(fgh.parse({"-r", "fgxh"}), 0);  // letters past h are ignored
  EXPECT_EQ(tddr_range_max(&fgh.st), 5u * 11u * 5u);
  // Set 68 splits as 68 % 5 = 3 for h, 13 % 11 = 2 for g and 13 / 11 = 1 for f. Each digit counts
  // in steps of 0x10, so the tops are 0x40, 0xa0 and 0x40.
  tddr_range_split(&fgh.st, 5 * 11 + 2 * 5 + 3, v, named);  // h fastest, then g, then f
  EXPECT_EQ(v[7], 0x30u);
  EXPECT_EQ(v[6], 0x20u);
  EXPECT_EQ(v[5], 0x10u);
  Tuner bca;
  ASSERT_EQ(bca.parse({"-r", "abc"}), 0);
  EXPECT_EQ(tddr_range_max(&bca.st), 6u * 9u);
}

TEST(Tddr, ItemsGiveTheirRegisterFields) {
  tddr_regs_t r{};
  const uint8_t all[TDDR_ITEMS] = {1, 1, 0, 1, 1, 1, 1, 1};
  const uint32_t v[TDDR_ITEMS] = {4, 2, 0, 1, 2, 0x40, 0xa0, 0x10};
  r.dram_pad_term = 0x1;  // termination off: -b switches it on
  r.dram_mode1 = 0x4;
  // The old bits of a named field must be cleared and not just ORed over: bit 2 of dram_mode1 is
  // gone once odt code 2 sets bit 6. Items f, g and h fill the low, middle and high byte of both
  // dll registers.
  ASSERT_EQ(tddr_apply_items(&r, v, all), 0);
  EXPECT_EQ(r.dram_pad_term, (4u << 2) | (2u << 5));
  EXPECT_EQ(r.dram_mode1, 0x40u | 0x2u);  // odt 150 ohm, dds 60 %
  EXPECT_EQ(r.dll0, 0x10a040u);
  EXPECT_EQ(r.dll1, 0x10a040u);
  struct Odt {
    uint32_t code, bits;
    const char* text;
  };
  // The two bits of the odt code are not neighbours in the register: the low one goes to bit 2 and
  // the high one to bit 6, so code 3 gives 0x44.
  for (const Odt& o :
       {Odt{0, 0x00, "disable"}, Odt{1, 0x04, "75 ohm"}, Odt{2, 0x40, "150 ohm"}, Odt{3, 0x44, "50 ohm"}}) {
    tddr_regs_t m{};
    uint32_t val[TDDR_ITEMS] = {};
    uint8_t named[TDDR_ITEMS] = {};
    val[4] = o.code;
    named[4] = 1;
    ASSERT_EQ(tddr_apply_items(&m, val, named), 0);
    EXPECT_EQ(m.dram_mode1, o.bits);
    EXPECT_STREQ(tddr_odt_text(m.dram_mode1), o.text);
  }
  // Values past their range are refused and change nothing.
  for (unsigned n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    tddr_regs_t m{};
    uint32_t val[TDDR_ITEMS] = {};
    uint8_t named[TDDR_ITEMS] = {};
    // Each value is one above its item's largest. Only one item is named per pass, so a refusal
    // can come from that item alone.
    const uint32_t past[TDDR_ITEMS] = {8, 8, 2, 2, 4, 0x41, 0xa1, 0x41};
    val[n] = past[n];
    named[n] = 1;
    EXPECT_EQ(tddr_apply_items(&m, val, named), -1) << n;
  }
  EXPECT_STREQ(tddr_term_text(0), "on");
  EXPECT_STREQ(tddr_term_text(1), "off");
  EXPECT_STREQ(tddr_dds_text(0), "100%");
  // The text functions take register bits, not item codes: 60 % is item code 1 but bit value 2.
  EXPECT_STREQ(tddr_dds_text(2), "60%");
  EXPECT_STREQ(tddr_dqs_text(0), "auto");
  EXPECT_STREQ(tddr_dqs_text(3), "falling");
  EXPECT_STREQ(tddr_dqs_text(7), "rising");
  EXPECT_STREQ(tddr_dqs_text(5), "???");
}

TEST(Tddr, TheImportReadsItsSectionAndReportsSyntaxErrors) {
  const std::string text =
      "# a campaign of two sets\n"
      "[Param start]\n"
      "  loop_cnt = 2   # runs without reset\n"
      "enc_time_sec = 20\n"
      "\n"
      "dll0 = 0x00102030\n"
      "[Param start]\n"
      "bits_res = default\n"
      "video_clip = keep\n"
      "dram_pad_term = 0x54\n"
      "dram_mode1 = 0x44";  // no final newline
  Tuner t;
  uint32_t sections = 0;
  // The fourth argument picks the section, counted from 0, while sections receives the number in
  // the whole file.
  ASSERT_EQ(tddr_import_text(&t.st, text.data(), static_cast<uint32_t>(text.size()), 0, &sections), 0) << t.out;
  EXPECT_EQ(sections, 2u);
  EXPECT_EQ(t.st.imp_loop, 2u);
  EXPECT_EQ(t.st.imp_time, 20u);
  EXPECT_EQ(t.st.imp_regs.dll0, 0x102030u);
  EXPECT_TRUE(t.st.imp_regs_given[0]);
  EXPECT_FALSE(t.st.imp_regs_given[3]);
  // One dll0 line carries the f, g and h bytes together and therefore flags all three items.
  EXPECT_TRUE(t.st.item_flag[5] && t.st.item_flag[6] && t.st.item_flag[7]);
  Tuner second;
  ASSERT_EQ(tddr_import_text(&second.st, text.data(), static_cast<uint32_t>(text.size()), 1, &sections), 0);
  EXPECT_EQ(second.st.imp_regs.dram_pad_term, 0x54u);
  EXPECT_EQ(second.st.imp_regs.dram_mode1, 0x44u);
  EXPECT_STREQ(second.st.imp_clip, "keep");
  // Nothing carries over from the section before: dll0 was given there, but not here.
  EXPECT_FALSE(second.st.imp_regs_given[0]);

  struct Bad {
    std::string text;
    int line;
  };
  const Bad kBad[] = {
      {"[Param start]\ndll0=0x1234\n", 1},                       // no blank before "="
      {"[Param start]\nloop_cnt = 1\nno equals sign\n", 2},      // neither "=" nor "]"
      {"[Param start]\nspeed = 3\n", 1},                         // unknown key in the section
      {"[Param start]\nvideo_clip = erase\n", 1},                // a word it does not know
      {"[Param start]\nloop_cnt = 1\n[Param start]\nx=1\n", 3},  // other sections: their syntax
  };
  for (const Bad& b : kBad) {
    Tuner e;
    EXPECT_EQ(tddr_import_text(&e.st, b.text.data(), static_cast<uint32_t>(b.text.size()), 0, &sections), -1);
    EXPECT_EQ(e.out, "syntax error: line:" + std::to_string(b.line) + "\n") << b.text;
  }
  // An unknown key of another section is only checked for its form.
  Tuner other;
  const std::string two = "[Param start]\nloop_cnt = 1\n[Param start]\nspeed = 3\n";
  EXPECT_EQ(tddr_import_text(&other.st, two.data(), static_cast<uint32_t>(two.size()), 0, &sections), 0);
  EXPECT_EQ(sections, 2u);
}

}  // namespace
