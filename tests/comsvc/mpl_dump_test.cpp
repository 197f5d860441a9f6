// Dumps of the free and used blocks of the memory pools.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "src/arch/arch.h"
#include "src/comsvc/mpl_dump.h"
#include "src/base/printk.h"
#include "tests/comsvc/log_rig.h"

using logtest::console;

namespace {

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%.8x", v);
  return b;
}

TEST(MplDump, FreeAndUsedBlocksTileThePool) {
  logtest::run([] {
    // A pool of its own in DRAM: 4 KiB at a known bus address.
    const uint32_t base = 0xc2700000u;
    T_CMPL c{TA_TFIFO, 4096, dram_ptr(base)};
    ASSERT_EQ(cre_mpl(5, &c), E_OK);
    VP a, b;
    ASSERT_EQ(pget_mpl(5, 96, &a), E_OK);   // 96 + 16 red zone
    ASSERT_EQ(pget_mpl(5, 200, &b), E_OK);  // 208 + 16
    ASSERT_EQ(rel_mpl(5, a), E_OK);
    console().clear();
    mpl_dump_free();
    printk_flush();
    const std::string free_dump = console();
    console().clear();
    mpl_dump_used();
    printk_flush();
    const std::string used_dump = console();

    EXPECT_NE(free_dump.find("Allocted memory pools and free memory blocks\r\n"), std::string::npos) << free_dump;
    EXPECT_NE(free_dump.find(" ID\t\tSTART\t\tSIZE\t\tEND\r\n"), std::string::npos);
    EXPECT_NE(free_dump.find("\n00000005\t" + hex8(base) + "\t0x00001000\t" + hex8(base + 0xfff)), std::string::npos)
        << free_dump;
    // Free: the first 112 bytes and everything after the second block.
    EXPECT_NE(free_dump.find("\t\t" + hex8(base) + "\t0x00000070\t" + hex8(base + 0x6f) + "\r\n"), std::string::npos)
        << free_dump;
    EXPECT_NE(free_dump.find("\t\t" + hex8(base + 0x150) + "\t0x00000eb0\t" + hex8(base + 0xfff) + "\r\n"),
              std::string::npos)
        << free_dump;
    // Used: the gap between them (the second block with its red zone).
    EXPECT_NE(used_dump.find("Allocted memory pools and used memory blocks\r\n"), std::string::npos);
    EXPECT_NE(used_dump.find("\t\t" + hex8(base + 0x70) + "\t0x000000e0\t" + hex8(base + 0x14f) + "\r\n"),
              std::string::npos)
        << used_dump;
    const std::size_t pool5 = used_dump.find("\n00000005");
    ASSERT_NE(pool5, std::string::npos);
    EXPECT_NE(used_dump.find("SUM\t\t\t\t0x000000e0\r\nMEMBLKS\t\t\t\t00000001\r\n", pool5), std::string::npos)
        << used_dump;
    del_mpl(5);
  });
}

}  // namespace
