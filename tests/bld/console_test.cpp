// The boot loader's console on the rig: the command table (abbreviations,
// help), the register and memory commands inside the mapped windows with
// their error texts, the argument parsers, setenv read back from the
// table's bytes, the CRC check of the partitions with a damaged page, and
// the confirmation that erasing the boot area asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/bld/bld_rig.h"

namespace {

struct LineCase {
  const char* name;
  const char* line;
  const char* shown;  // the console's whole answer
};

// Runs lines through the dispatcher in the rig and returns the console.
std::string run_lines(bldrig::Rig& rig, const std::vector<std::string>& lines, bool with_nand = false,
                      bool words = false) {
  rig.run([&] {
    // DRAM words the memory rows read.
    if (words) {
      reg_write32(0xc1000000u, 0x44332211u);
      reg_write32(0xc1000004u, 0x88776655u);
    }
    vic_init();
    timer_init();
    enable_interrupts();
    if (with_nand && nand_init() == 0) (void)nand_reset();
    cmd_table_init();
    for (const std::string& l : lines) {
      static char buf[1024];
      std::strncpy(buf, l.c_str(), sizeof buf - 1);
      (void)cmd_dispatch(buf);
    }
  });
  return rig.console();
}

class BldCommands : public ::testing::TestWithParam<LineCase> {};

TEST_P(BldCommands, AnswerAsTheTableSays) {
  const LineCase& c = GetParam();
  bldrig::Rig rig;
  EXPECT_EQ(run_lines(rig, {c.line}, false, true), c.shown);
}

const LineCase kLines[] = {
    {"blank_line", " \t  ", ""},
    {"lone_s_is_ambiguous", "s", "'s' is not a recognized command! Type 'help' for help...\r\n"},
    {"lone_r_is_ambiguous", "r", "'r' is not a recognized command! Type 'help' for help...\r\n"},
    {"unknown_word", "frobnicate 1", "'frobnicate' is not a recognized command! Type 'help' for help...\r\n"},
    {"r3_is_r32", "r3 0xc1000000", "0xc1000000  :  0x44332211\r\n"},
    {"r16", "r16 0xc1000002", "0xc1000002  :  0x4433\r\n"},
    {"r8", "r8 0xc1000005", "0xc1000005  :  0x66\r\n"},
    {"r32_uart_status", "r32 0x70005014", "0x70005014  :  0x00000060\r\n"},
    {"r32_past_dram", "r32 0xc8000000", "address out of range!\r\n"},
    {"r32_top_of_window", "r32 0xd0000000", "address out of range!\r\n"},
    {"r32_no_number", "r32 abc", "invalid address!\r\n"},
    {"r32_no_argument", "r32", "Type 'help r32' for help\r\n"},
    {"w8_value_too_big", "w8 0xc1000000 256", "value out of range!\r\n"},
    {"w16_bad_address", "w16 zz 1", "invalid address!\r\n"},
    {"w8_bad_address", "w8 zz 1", "incorrect address!\r\n"},
    {"w32_bad_value", "w32 0xc1000000 x", "incorrect value!\r\n"},
    {"w32_last_word_of_dram", "w32 0xc7fffffd 1", "address out of range!\r\n"},
    {"dump_one_byte", "dump 8 0xc1000000", "0xc1000000 11 \r\n"},
    {"dump_two_lines", "dump 32 0xc1000000 - 0xc100001f",
     "0xc1000000 11 22 33 44 55 66 77 88 00 00 00 00 00 00 00 00 \r\n"
     "0xc1000010 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"},
    {"dump_past_dram", "dump 8 0xc7fffff0 - 0xc8000010", "end address out of range!\r\n"},
    {"dump_reversed", "dump 8 0xc1000010 - 0xc1000000", "end address must be larger than start address\r\n"},
    {"dump_bad_width", "dump 12 0xc1000000", "2nd argument be [8|16|32]!\r\n"},
    {"setmem_past_dram", "setmem 32 0xc7fffff0 - 0xc8000000 : 1", "end address out of range!\r\n"},
    {"setmem_pattern_too_big", "setmem 8 0xc1000000 - 0xc1000003 : 0x100", "invalid pattern!\r\n"},
    {"setmem_syntax", "setmem 8 0xc1000000 + 0xc1000003 : 1", "syntax error!\r\n"},
    {"exec_out_of_range", "exec 0xcfff0000", "address out of range!\r\n"},
    {"exec_below_load_area", "exec 0xc0000000", "address out of range!\r\n"},
    {"xmdl_past_dram", "xmdl 0xc8000000", "address out of range!\r\n"},
    {"xmdl_third_word", "xmdl 0xc0100000 run", "3rd argument must be exec...\r\n"},
    {"xmdl_no_address", "xmdl", "address (eg. 0xc0100000) is required\r\n"},
    {"erase_unknown", "erase nosuch", "parition name not recognized!\r\n"},
    {"erase_no_name", "erase", "partition needs to be specified!\r\n"},
    {"show_unknown", "sh nosuch", "show 'nosuch' is not recognized...\r\n"},
    {"show_no_argument", "show", "requires an argument!\r\n"},
    {"reboot_with_argument", "reboot now", "reboot does not accept arguments\r\n"},
    {"hotboot_no_pattern", "hotboot", "pattern argument is required\r\n"},
    {"hotboot_bad_pattern", "hotboot xyz", "invalid parameter!\r\n"},
    {"diag_alone", "diag", "unrecognized diag command!\r\n"},
    {"diag_unknown", "diag toaster", "unrecognized diag command!\r\n"},
    {"diag_nor", "diag nor verify", "NOR disabled!\r\n"},
    {"help_needs_the_whole_name", "help se", ""},
    {"help_r8", "help r8", "Help for 'r8':\r\nUsage: r8 [address]\r\nRead an 8-bit data from an address\r\n"},
    {"help_list", "help",
     "The following commands are supported:\r\n"
     "help\tbios\tboot\tdiag\t\r\ndump\terase\tnand_erase\texec\t\r\nhal\thotboot\tnetboot\tping\t\r\n"
     "r8\tr16\tr32\treboot\t\r\nreset\tsetenv\tsetmem\tshow\t\r\nusbdl\tw8\tw16\tw32\t\r\nxmdl\t\r\n"
     "Use 'help' to get help on a specific command\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Bld, BldCommands, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(BldCommandsMemory, SetmemFillsAndDumpShowsIt) {
  bldrig::Rig rig;
  const std::string t =
      run_lines(rig, {"setmem 16 0xc1000000 - 0xc1000005 : 0xbeef", "dump 8 0xc1000000 - 0xc1000007",
                      "setmem 32 0xc1000010 - 0xc1000010 : 0x12345678", "w8 0xc1000011 0xaa", "dump 32 0xc1000010"});
  EXPECT_EQ(t,
            "0xc1000000 ef be ef be ef be 00 00 \r\n"
            "0xc1000010 78 aa 34 12 \r\n");
}

TEST(BldParsers, NumbersAddressesAndMacs) {
  uint32_t v = 0;
  EXPECT_EQ(strtoul_bld("  0x1F", &v), 0);
  EXPECT_EQ(v, 0x1fu);
  EXPECT_EQ(strtoul_bld("-2", &v), 0);
  EXPECT_EQ(v, 0xfffffffeu);
  EXPECT_EQ(strtoul_bld("99999999999", &v), 0);
  EXPECT_EQ(v, 0xffffffffu);
  EXPECT_LT(strtoul_bld("abc", &v), 0);
  EXPECT_EQ(v, uint32_t('a'));
  EXPECT_LT(strtoul_bld("", &v), 0);
  EXPECT_EQ(v, 0u);
  uint8_t ip[4] = {9, 9, 9, 9};
  EXPECT_EQ(str_to_ipaddr("10.0.0.256", ip), -1);
  EXPECT_NE(str_to_ipaddr("1.2.3.4.5", ip), 0);
  EXPECT_EQ(str_to_ipaddr("1.2.3", ip), -2);
  EXPECT_EQ(str_to_ipaddr("", ip), -2);
  EXPECT_EQ(str_to_ipaddr("1..2.3", ip), -1);
  EXPECT_EQ(ip[0], 9) << "stored only on success";
  EXPECT_EQ(str_to_ipaddr("192.168.1.20", ip), 0);
  EXPECT_EQ(ip[0], 192);
  EXPECT_EQ(ip[3], 20);
  uint8_t mac[6] = {};
  EXPECT_EQ(str_to_hwaddr("00:11:22:aa:BB:cc", mac), 0);
  EXPECT_EQ(mac[5], 0xcc);
  EXPECT_EQ(str_to_hwaddr("001122aabbcd", mac), 0);
  EXPECT_EQ(mac[5], 0xcd);
  EXPECT_NE(str_to_hwaddr("00:11:22:33:44", mac), 0);
  EXPECT_NE(str_to_hwaddr("00:11:22:33:44:55x", mac), 0);
}

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(BldSetenv, EachKeyLandsInItsBytes) {
  bldrig::Rig rig;
  const std::string t = run_lines(
      rig,
      {"setenv sn CAM-0001", "setenv auto_boot 0", "setenv usbdl_mode yes", "setenv cmdline quiet  lcd=a030dn01 x=1",
       "setenv eth_mac 00:11:22:aa:bb:cc", "setenv lan_ip 192.168.1.20", "setenv lan_mask 255.255.255.0",
       "setenv lan_gw 192.168.1.1", "setenv tftpd 10.0.0.2", "setenv auto_dl 1", "setenv pri_addr 0xc0200000",
       "setenv pri_file kernel.bin", "setenv dsp_comp 1", "setenv lan_ip 1.2.3", "setenv eth_mac 11:22",
       "setenv pri_addr none", "setenv nosuch 1"},
      true);
  EXPECT_EQ(t,
            "IP addr error!\r\n"
            "hwaddr error!\r\n"
            "incorrect value!\r\n"
            "Type 'help setenv' for help\r\n");
  // The table's bytes as stored: the first good block of the ptb
  // partition, read straight from the chip (main data of pages 0 and 1).
  std::vector<uint8_t> table;
  for (uint32_t p = 0; p < 2; ++p) table.insert(table.end(), rig.nand->record(1, p), rig.nand->record(1, p) + 2048);
  const uint8_t* d = &table[896];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), "CAM-0001");
  EXPECT_EQ(d[32], 0) << "usbdl_mode";
  EXPECT_EQ(d[33], 0) << "auto_boot";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 34)), "quiet lcd=a030dn01 x=1");
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  EXPECT_EQ(std::memcmp(d + 1064, mac, 6), 0);
  const uint8_t ip[4] = {192, 168, 1, 20}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1},
                tftpd[4] = {10, 0, 0, 2};
  EXPECT_EQ(std::memcmp(d + 1070, ip, 4), 0);
  EXPECT_EQ(std::memcmp(d + 1074, mask, 4), 0);
  EXPECT_EQ(std::memcmp(d + 1078, gw, 4), 0);
  EXPECT_EQ(d[1082], 1) << "auto_dl";
  EXPECT_EQ(std::memcmp(d + 1083, tftpd, 4), 0);
  EXPECT_EQ(rd32(d + 1087), 0xc0200000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 1091)), "kernel.bin");
  EXPECT_EQ(d[1197], 1) << "dsp_comp";
  EXPECT_EQ(rd32(d + 1200), 0x8732dfe6u);
}

// Two small partition images programmed, then their CRC check three times;
// a damaged page makes the damaged partition's checks fail.
TEST(BldDiag, PartitionCheckCountsAndFailsOnADamagedPage) {
  for (bool damage : {false, true}) {
    bldrig::Rig rig;
    std::string t;
    rig.run([&] {
      vic_init();
      timer_init();
      enable_interrupts();
      if (nand_init() == 0) (void)nand_reset();
      for (uint32_t index : {PART_HAL, PART_PRI}) {
        static uint8_t img[256 + 70000];
        std::memset(img, 0, 256);
        for (uint32_t i = 0; i < 70000; ++i) img[256 + i] = static_cast<uint8_t>(i * 13 + index);
        const uint32_t words[7] = {
            crc32(img + 256, 70000), 0x10000u, 2012u << 16 | 0x216u, 70000, 0xc0100000u, 0, 0xa324eb90u};
        for (uint32_t w = 0; w < 7; ++w)
          for (uint32_t b = 0; b < 4; ++b) img[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        (void)flprog_prog(index, img);
      }
      if (damage)
        for (uint32_t byte = 0; byte < 16; ++byte) rig.nand->flip_bit(9, 1, byte * 3, byte % 8);
      rig.uart().clear_transmitted();
      char line[] = "diag nand part all 3";
      (void)cmd_dispatch(line);
    });
    t = rig.console();
    EXPECT_NE(t.find("\r\nTotal:\t3"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nhal\tSuccess: 3\tFailed: 0"), std::string::npos) << t;
    if (damage)
      EXPECT_NE(t.find("\r\npri\tSuccess: 0\tFailed: 3"), std::string::npos) << t;
    else
      EXPECT_NE(t.find("\r\npri\tSuccess: 3\tFailed: 0"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\ndone\r\n"), std::string::npos) << t;
  }
}

// Erasing the boot area asks first: a "yes" typed after the question goes
// on, anything else or lines sent ahead of it (a script) refuse it.
TEST(BldConfirm, TheBootAreaIsErasedOnlyOnAnAnswerTypedAfterTheQuestion) {
  struct Row {
    const char* name;
    const char* ahead;  // sent with the command
    const char* typed;  // typed once the question is shown
    bool erased;
  } rows[] = {
      {"typed_yes", "", "yes\r", true},
      {"typed_no", "", "no\r", false},
      {"script_sends_yes_ahead", "yes\r", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bldrig::Rig rig;
    int rc = 100;
    uint8_t first[2048] = {};
    rig.run(
        [&] {
          vic_init();
          timer_init();
          enable_interrupts();
          if (nand_init() == 0) (void)nand_reset();
          static uint8_t page[2048];
          std::memset(page, 0x5a, sizeof page);
          (void)nand_erase_block(3);
          (void)nand_prog_pages(3, 0, 1, page);
          rig.uart().clear_transmitted();
          rig.uart().inject(r.ahead);
          if (*r.typed) {
            const std::string typed = r.typed;
            rig.machine().clock().schedule_in(200000, [&rig, typed] { rig.uart().inject(typed); });
          }
          while (*r.ahead && !uart_poll()) arch_wait_for_interrupt();
          char line[] = "erase boot";
          rc = cmd_dispatch(line);
          (void)nand_read_pages(3, 0, 1, first);
        },
        60 * sim::kSec);
    const std::string t = rig.console();
    if (*r.ahead)
      EXPECT_NE(t.find("refused: confirm on the console, not from a script\r\n"), std::string::npos) << t;
    else
      EXPECT_NE(t.find("the board does not boot again.\r\ntype 'yes' to go on: "), std::string::npos) << t;
    EXPECT_EQ(first[0], r.erased ? 0xff : 0x5a) << t;
    EXPECT_EQ(rc == -1, !r.erased);
  }
}

}  // namespace

namespace {

uint16_t crc16(const std::string& d) {
  uint16_t c = 0;
  for (unsigned char b : d) {
    c = static_cast<uint16_t>(c ^ (b << 8));
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000u) ? (c << 1) ^ 0x1021u : c << 1);
  }
  return c;
}

// A sender's 128-byte CRC block and a 1 KiB block, a repeat of the second,
// then EOT: the receiver stores both once, answers ACK to each, and tells
// the byte count; a transfer past its limit is cancelled.
TEST(BldXmodem, StoresTheBlocksOnceAndStopsAtTheLimit) {
  for (uint32_t limit : {0x1000u, 0x200u}) {
    SCOPED_TRACE(limit);
    std::string d1(128, 0), d2(1024, 0);
    for (size_t i = 0; i < d1.size(); ++i) d1[i] = static_cast<char>(i * 7 + 1);
    for (size_t i = 0; i < d2.size(); ++i) d2[i] = static_cast<char>(i * 5 + 3);
    auto block = [](char start, int n, const std::string& d) {
      const uint16_t c = crc16(d);
      return std::string(1, start) + char(n) + char(255 - n) + d + char(c >> 8) + char(c & 0xff);
    };
    const std::string sent = block(1, 1, d1) + block(2, 2, d2) + block(2, 2, d2) + "\x04";
    bldrig::Rig rig;
    int n = -100;
    std::string got;
    rig.run(
        [&] {
          vic_init();
          timer_init();
          enable_interrupts();
          rig.machine().clock().schedule_in(100000, [&rig, sent] { rig.uart().inject(sent); });
          n = xmodem_receive(0xc1000000u, limit);
          if (n > 0) got.assign(static_cast<const char*>(dram_ptr(0xc1000000u)), static_cast<size_t>(n));
        },
        60 * sim::kSec);
    const std::string t = rig.console();
    if (limit == 0x1000u) {
      EXPECT_EQ(n, 128 + 1024);
      EXPECT_EQ(got, d1 + d2);
      EXPECT_EQ(t, std::string("C") + "\x06\x06\x06\x06");
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(t, std::string("C") + "\x06" + "\x18\x18\x18\x18\x18\b\b\b\b\b");
    }
  }
}

}  // namespace

namespace {

// The DSP image's section table read as its record, and the version and
// date words of the code and memd sections it points to.
TEST(BldDspVersion, FromTheSectionsTheTableNames) {
  bldrig::Rig rig;
  DSP_PART_HDR hdr{};
  rig.run([&] {
    constexpr uint32_t kImage = 0xc2000000u;
    const uint32_t table[12] = {0x50,        0x100,       0x11111111u, 0xffffffffu, 0x150,       0x80,
                                0x22222222u, 0xffffffffu, 0x1d0,       0x40,        0x33333333u, 0xffffffffu};
    for (uint32_t i = 0; i < 12; ++i) reg_write32(kImage + 4 * i, table[i]);
    reg_write32(kImage + 0x50 + 0x20, 0x00050001u);  // code 5.1
    reg_write32(kImage + 0x50 + 0x24, 2012u << 16 | 2u << 8 | 22u);
    reg_write32(kImage + 0x150 + 0x20, 0x00000003u);  // memd 0.3
    reg_write32(kImage + 0x150 + 0x24, 2011u << 16 | 12u << 8 | 1u);
    dsp_part_hdr_parse(static_cast<const uint8_t*>(dram_ptr(kImage)), &hdr);
    report_dsp_version(kImage);
  });
  EXPECT_EQ(hdr.section[1].offset, 0x150u);
  EXPECT_EQ(hdr.section[2].size, 0x40u);
  EXPECT_EQ(hdr.section[0].crc32, 0x11111111u);
  EXPECT_EQ(hdr.section[2].reserved, 0xffffffffu);
  EXPECT_EQ(rig.console(),
            "dsp code version: 5.1\r\ndsp code date: 2012/2/22\r\n"
            "dsp memd version: 0.3\r\ndsp memd date: 2011/12/1\r\n");
}

}  // namespace
