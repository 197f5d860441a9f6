// The boot images' SD/MMC host driver and sector-media layer on the SD host
// model: the initialisation of SD version 1 and 2, SDHC and MMC cards, reads
// cut into pieces of 1024 sectors and at the 512 KiB DMA boundaries equal
// to the card's image file, partial sectors, the partition layout on a
// card, and the boot loader booting the kernel from a card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sim/hal/hal_host.h"
#include "sim/harness/code_head.h"
#include "tests/bld/bld_rig.h"

namespace {

// Runs the driver's own functions inside a simulated rig and compares what they deliver with the
// file that backs the card. A test fills the image with seeded random bytes, builds an SdCard on
// it, inserts that into slot 0 and calls the driver in the lambda given to the rig's run. The
// lambda mostly records results, and the checks follow once it has ended. They draw on the
// returned data, the commands the host model logged, the console text and the image file read
// back. The card reports kCardBytes of capacity although the image is written with far fewer
// sectors.
constexpr uint64_t kCardBytes = 128ull << 20;

// The process id keeps test processes that run at the same time off each other's images. Within
// one process only the name tells files apart.
std::string scratch(const char* name) {
  return std::string(::testing::TempDir()) + "/bld_sd_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so a caller that needs the
// contents has to check the size.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A card image file with seeded random sectors [0, n).
void fill_random(const std::string& path, uint32_t sectors, uint32_t seed) {
  std::vector<uint8_t> b(size_t(sectors) * 512);
  std::mt19937 r(seed);
  for (auto& c : b) c = static_cast<uint8_t>(r());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only, which is why it must return void; the calling
  // test carries on.
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

struct InitCase {
  const char* name;
  sim::SdCard::Kind kind;
  bool answers_cmd8;
  uint32_t sector_mode;  // expected addressing
  uint32_t mmc;
  bool sends_cmd8_ok;  // CMD8 answered
};

class BldSdInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(BldSdInit, InitialisesTheCardAndReadsBySector) {
  const InitCase& c = GetParam();
  const std::string img = scratch(c.name);
  fill_random(img, 64, 7);
  sim::SdCard::Config cfg;
  cfg.kind = c.kind;
  cfg.image = img;
  cfg.capacity = kCardBytes;
  cfg.answers_cmd8 = c.answers_cmd8;
  sim::SdCard card(cfg);
  ASSERT_TRUE(card.ok());
  // Declared after the card so that it is destroyed first: the rig is given a plain pointer to the
  // card.
  bldrig::Rig rig;
  rig.sd->insert(0, &card);
  int rc = -100;
  // The start values differ from every expected result, so a run that stops early cannot pass.
  // G_bld_mmc_rca is a global that outlives a test, hence it is compared with its value before the
  // run and not with a fixed number.
  uint32_t mode = 9, mmc = 9, total = 0, rca_before = G_bld_mmc_rca;
  std::vector<uint8_t> got(4 * 512);
  ASSERT_TRUE(rig.run([&] {
    rc = sdmmc_init(3, 0);
    mode = sdmmc_sector_mode();
    mmc = sdmmc_is_mmc();
    total = sdmmc_get_total_sectors();
    // Reads only after a good initialisation, so that rc keeps the first error.
    if (rc == 0) rc = sdmmc_read_sector(5, 4, got.data());
  })) << rig.console();
  EXPECT_EQ(rc, 0) << rig.console();
  EXPECT_EQ(mode, c.sector_mode);
  EXPECT_EQ(mmc, c.mmc);
  EXPECT_EQ(total, kCardBytes / 512);
  EXPECT_EQ(card.state(), sim::SdCard::kTran);
  const std::vector<uint8_t> file = read_file(img);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + 5 * 512));
  // The read's argument: the sector number, or its byte address.
  const auto& sent = rig.sd->sent();
  ASSERT_FALSE(sent.empty());
  // The read has to be the last command logged, with its four sectors sent as one multiple-block
  // read (CMD18).
  EXPECT_EQ(sent.back().opcode, 18u);
  // Sector 5 goes out as 5 on a sector-addressed card and as 2560 on a byte-addressed one.
  EXPECT_EQ(sent.back().arg, c.sector_mode ? 5u : 5u * 512u);
  EXPECT_EQ(sent.back().blocks, 4u);
  if (c.mmc) {
    // The MMC card takes the global's old value as its address, and the global moves on by one for
    // the next card.
    EXPECT_EQ(card.rca(), rca_before);
    EXPECT_EQ(G_bld_mmc_rca, rca_before + 1);
  } else {
    EXPECT_EQ(card.bus_width(), 4u);
    EXPECT_EQ(rig.sd->host_control(), 2u);
  }
  unlink(img.c_str());
}

// The name becomes both the image's file name and the test's suffix, so it must be unique and hold
// only letters, digits and underscores.
const InitCase kInits[] = {
    {"sd_version_2", sim::SdCard::Kind::kSdsc, true, 0, 0, true},
    {"sd_version_1", sim::SdCard::Kind::kSdsc, false, 0, 0, false},
    {"sdhc", sim::SdCard::Kind::kSdhc, true, 1, 0, true},
    {"mmc", sim::SdCard::Kind::kMmc, true, 0, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Bld, BldSdInit, ::testing::ValuesIn(kInits),
                         [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

class BldSd : public ::testing::Test {
 protected:
  void SetUp() override {
    img_ = scratch("card.img");
    fill_random(img_, 4096, 11);
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdhc;
    cfg.image = img_;
    cfg.capacity = kCardBytes;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
    rig_.sd->insert(0, card_.get());
  }
  void TearDown() override { unlink(img_.c_str()); }
  std::string img_;
  // Must stay ahead of rig_: members are destroyed in reverse order, and the rig holds a plain
  // pointer to this card.
  std::unique_ptr<sim::SdCard> card_;
  bldrig::Rig rig_;
};

TEST_F(BldSd, A3000SectorReadGoesInPiecesOf1024AndEqualsTheImage) {
  // A multiple of 512 KiB, which is also the size of 1024 sectors. Each full piece therefore ends
  // exactly on a DMA boundary and no sector straddles one.
  constexpr uint32_t kBuf = 0xc1000000u;
  int rc = -100;
  ASSERT_TRUE(rig_.run([&] {
    rc = sdmmc_init(3, 0);
    // Drops the initialisation's commands so that only those of the read are counted.
    rig_.sd->clear_sent();
    if (rc == 0) rc = sdmmc_read_sector(100, 3000, static_cast<uint8_t*>(dram_ptr(kBuf)));
  })) << rig_.console();
  ASSERT_EQ(rc, 0) << rig_.console();
  std::vector<uint32_t> blocks;
  for (const auto& s : rig_.sd->sent())
    if (s.opcode == 18 || s.opcode == 17) blocks.push_back(s.blocks);
  EXPECT_EQ(blocks, (std::vector<uint32_t>{1024, 1024, 952}));
  const std::vector<uint8_t> file = read_file(img_);
  const uint8_t* got = static_cast<const uint8_t*>(rig_.machine().dram().to_ptr(kBuf, 3000 * 512));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, file.data() + 100 * 512, 3000 * 512), 0);
}

TEST_F(BldSd, ReadsAroundTheDmaBoundary) {
  constexpr uint32_t kBoundary = 0xc1080000u;
  // In the third case the buffer starts 612 bytes below the boundary. Sector one ends 100 bytes
  // short of it, sector two straddles it and goes alone, and sector three follows behind, which
  // makes three commands.
  struct Case {
    uint32_t buf;
    std::vector<uint32_t> blocks;  // data commands sent
  } cases[] = {
      {kBoundary - 1024, {2}},    // ends on the boundary: one command
      {kBoundary - 256, {1, 1}},  // the first sector straddles it: bounced
      {kBoundary - 512 - 100, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    int rc = -100, single = -100;
    ASSERT_TRUE(rig_.run([&] {
      rc = sdmmc_init(3, 0);
      rig_.sd->clear_sent();
      // The sector count follows from the expected commands: three commands mean three sectors,
      // anything else two. A new case has to fit that rule, here and in n below.
      if (rc == 0)
        rc = sdmmc_read_sector(40, static_cast<uint32_t>(c.blocks.size() == 3 ? 3 : 2),
                               static_cast<uint8_t*>(dram_ptr(c.buf)));
      // One command refuses memory across the boundary.
      single = _sdmmc_read_sector_DMA(40, 2, static_cast<uint8_t*>(dram_ptr(kBoundary - 256)));
    })) << rig_.console();
    ASSERT_EQ(rc, 0) << rig_.console();
    EXPECT_EQ(single, -1);
    std::vector<uint32_t> blocks;
    // The log is read after the direct DMA call as well, so a match also shows that the refused
    // call sent no read command.
    for (const auto& s : rig_.sd->sent())
      if (s.opcode == 18 || s.opcode == 17) blocks.push_back(s.blocks);
    EXPECT_EQ(blocks, c.blocks) << std::hex << c.buf;
    const std::vector<uint8_t> file = read_file(img_);
    const uint32_t n = static_cast<uint32_t>(c.blocks.size() == 3 ? 3 : 2) * 512;
    const uint8_t* got = static_cast<const uint8_t*>(rig_.machine().dram().to_ptr(c.buf, n));
    EXPECT_EQ(std::memcmp(got, file.data() + 40 * 512, n), 0) << std::hex << c.buf;
    // Expected even for the buffer that fits, because every run also makes the straddling direct
    // call.
    EXPECT_NE(rig_.console().find("WARNING: crosses 512KB DMA boundary!\r\n"), std::string::npos);
  }
}

TEST_F(BldSd, SectorMediaLayoutAndPartialSectors) {
  int rc = -100, wrc = -100;
  sm_part parts[20] = {};
  bool beyond_null = false;
  std::vector<uint8_t> data(700), back(700);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_TRUE(rig_.run([&] {
    rc = sm_dev_init(3);
    for (uint32_t i = 0; i < 20; ++i) parts[i] = *sm_get_part(i);
    beyond_null = sm_get_part(20) == nullptr;
    // The length is in bytes, not sectors.
    wrc = sm_write_sector(3000, data.data(), 700);
    if (wrc == 0) wrc = sm_read_sector(3000, back.data(), 700);
  })) << rig_.console();
  ASSERT_EQ(rc, 0) << rig_.console();
  EXPECT_TRUE(beyond_null);
  // bst 4, ptb 512, bld 1024, hal 512, pri 12288, rom 30720, dsp 10240
  // sectors from sector 0; raw behind; stg2 and stg on 4 MiB steps; prf
  // and cal at the end of the card.
  const uint32_t total = kCardBytes / 512;
  // Rows are first sector and length; an empty partition keeps the running position. Row 15 ends
  // at 55300 + 24576 = 79876, and the next multiple of 8192 sectors (4 MiB) is 81920, where row 16
  // starts. The last row ends at sector 262144, the card's size.
  const uint32_t want[20][2] = {{0, 4},
                                {4, 512},
                                {516, 1024},
                                {1540, 512},
                                {2052, 0},
                                {2052, 12288},
                                {14340, 0},
                                {14340, 0},
                                {14340, 0},
                                {14340, 30720},
                                {45060, 10240},
                                {55300, 0},
                                {55300, 0},
                                {55300, 0},
                                {55300, 0},
                                {55300, 0x6000},
                                {81920, 0x14000},
                                {163840, total - 1536 - 163840},
                                {total - 1536, 512},
                                {total - 1024, 1024}};
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(parts[i].sblk, want[i][0]) << i;
    EXPECT_EQ(parts[i].nblk, want[i][1]) << i;
  }
  // 700 bytes: one whole sector and 188 bytes of the next, whose rest is zero.
  ASSERT_EQ(wrc, 0);
  EXPECT_EQ(back, data);
  const std::vector<uint8_t> file = read_file(img_);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 3000 * 512));
  // The image held random bytes here before, so zeros show that the write padded the sector.
  for (uint32_t i = 700; i < 1024; ++i) EXPECT_EQ(file[3000 * 512 + i], 0) << i;
}

TEST(BldSdNoCard, AnEmptySlotIsReported) {
  bldrig::Rig rig;
  int rc = 0, sm = 0;
  ASSERT_TRUE(rig.run([&] {
    rc = sdmmc_init(3, 0);
    sm = sm_dev_init(3);
  }));
  EXPECT_EQ(rc, -13);
  EXPECT_EQ(sm, -1);
  // Both calls report the missing card. The text is compared exactly, spelling included.
  EXPECT_EQ(rig.console(), "No card present.\r\nNo card present.\r\nSecotr-Media initial failure: 3\r\n");
}

// The boot loader on a board that boots from the SD slot: the table, the
// HAL and the kernel on the card, the HAL mapped, the kernel inflated and
// started with the hand-over registers and its command line.
struct Started {
  bool kernel = false;
  // r0 starts at 9 because the expected value is 0, which a default of zero would hide.
  uint32_t addr = 0, r0 = 9, r1 = 0, r2 = 0;
  std::string why;
};
// Global because kernel_entry is entered through a bare function pointer and has no other way to
// reach the test. The test resets it before the run.
Started g_started;

// Stands in for the kernel: it notes the registers and halts the machine.
void kernel_entry(uint32_t r0, uint32_t r1, uint32_t r2) {
  g_started.kernel = true;
  g_started.r0 = r0;
  g_started.r1 = r1;
  g_started.r2 = r2;
  sim::Machine::current()->halt();
}

void put32(uint8_t* p, uint32_t v) {
  // Little-endian: 0xc0100000 is stored as 00 00 10 c0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(BldSd, BootFromTheCardStartsTheKernel) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition";
#endif
  const std::vector<uint8_t> hal = read_file(VIREO_HAL_PARTITION), kernel = read_file(VIREO_KERNEL_PARTITION);
  ASSERT_GT(hal.size(), 256u);
  ASSERT_GT(kernel.size(), 256u);
  // The limit is the length of the partition at sector 2052; a larger file would run into what
  // lies behind it.
  ASSERT_LE(kernel.size(), 12288u * 512u);
  // The card as a programmer leaves it: the table at sector 4, the HAL at
  // sector 1540, the kernel (one gzip member) at sector 2052.
  std::vector<uint8_t> table(4096, 0);
  put32(&table[896 + 1200], 0x8732dfe6u);
  for (uint32_t i = 0; i < 12; ++i) put32(&table[28 * i + 24], 0x8732dfe6u);
  const struct {
    uint32_t index, sector, addr, flag;
    const std::vector<uint8_t>* data;
  } parts[] = {{3, 1540, 0xc00a0000u, 0, &hal}, {5, 2052, 0xc0100000u, 2, &kernel}};
  {
    // Opened for update, since "wb" would cut the image to nothing and lose the sectors around the
    // parts.
    std::FILE* f = std::fopen(img_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (const auto& p : parts) {
      // Records are 28 bytes, so index 5 covers bytes 140 to 167. The CRC and size describe the
      // bytes as stored, for the kernel the compressed ones.
      uint8_t* e = &table[28 * p.index];
      put32(e, codehead::crc32(p.data->data(), p.data->size()));
      put32(e + 4, 0x00030000u);
      put32(e + 8, 2012u << 16 | 2u << 8 | 22u);
      put32(e + 12, static_cast<uint32_t>(p.data->size()));
      put32(e + 16, p.addr);
      put32(e + 20, p.flag);
      std::fseek(f, long(p.sector) * 512, SEEK_SET);
      std::fwrite(p.data->data(), 1, p.data->size(), f);
    }
    // Written after the loop, which fills in the records.
    std::fseek(f, 4 * 512, SEEK_SET);
    std::fwrite(table.data(), 1, table.size(), f);
    // Closing flushes the buffered bytes into the file before the rig reads the card.
    std::fclose(f);
  }
  rig_.boot_from_card(true);
  hal_host::register_code();
  g_started = {};
  sim::Machine& m = rig_.machine();
  // An empty string means success. With a nonzero attach_len the entry is handed out at once;
  // otherwise the image in DRAM is checked first, its total length taken little-endian from header
  // bytes 20 to 23.
  m.set_image_loader([&m](uint32_t addr, uint32_t attach_len, void** entry) -> std::string {
    if (attach_len) {
      *entry = reinterpret_cast<void*>(&kernel_entry);
      return "";
    }
    const auto* head = static_cast<const uint8_t*>(m.dram().to_ptr(addr, codehead::kHeadSize));
    if (!head) return "no image";
    const uint32_t total =
        uint32_t(head[20]) | uint32_t(head[21]) << 8 | uint32_t(head[22]) << 16 | uint32_t(head[23]) << 24;
    const auto* bytes = static_cast<const uint8_t*>(m.dram().to_ptr(addr, total));
    g_started.why = bytes ? codehead::check(bytes, total, codehead::code_kind::kernel, nullptr) : "beyond DRAM";
    g_started.addr = addr;
    *entry = reinterpret_cast<void*>(&kernel_entry);
    return g_started.why;
  });
  int rc = -100;
  // The result is not checked, because kernel_entry halts the machine and the lambda need not
  // reach its end. Success is judged by g_haladdr and g_started.
  rig_.run([&] {
    mmu_init();
    rc = sm_dev_init(3);
    (void)load_hal();
    (void)boot_from_flash("demoapp=advthm from=card", 1);
  });
  EXPECT_EQ(rc, 0) << rig_.console();
  EXPECT_EQ(g_haladdr, HAL_WINDOW) << rig_.console();
  ASSERT_TRUE(g_started.kernel) << g_started.why << "\n" << rig_.console();
  EXPECT_EQ(g_started.why, "");
  EXPECT_EQ(g_started.addr, 0xc0100000u);
  EXPECT_EQ(g_started.r0, 0u);
  EXPECT_EQ(g_started.r1, 0x4c7u);
  const std::string t = rig_.console();
  EXPECT_NE(t.find("loading pri to 0x"), std::string::npos) << t;
  EXPECT_NE(t.find("jumping to 0xc0100000 ...\r\n"), std::string::npos) << t;
  // The tag list carries the command line given.
  const char* tags = static_cast<const char*>(m.dram().to_ptr(g_started.r2, 256));
  ASSERT_NE(tags, nullptr);
  // The explicit length matters: the tag list is binary, and a plain C string would stop at its
  // first zero byte.
  EXPECT_NE(std::string(tags, 256).find("demoapp=advthm from=card"), std::string::npos);
  hal_host::unregister_code();
}

}  // namespace
