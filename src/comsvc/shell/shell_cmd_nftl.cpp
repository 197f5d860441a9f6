// The shell's nftl command: data tests of the flash translation layer's
// partitions (logical sectors, raw pages, erase, throughput) and reports and
// changes of their state, mapping and bad blocks.
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/align_buf.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/scardmgr.h"

namespace {

constexpr const char* kParts = "prf|cal|raw|stg|stg2";
constexpr const char* kDash = "-------------------------------------\n";
constexpr ID kPool = 1;

struct part_word {
  const char* word;
  int index;
};
constexpr part_word kWords[] = {{"raw", 0}, {"stg2", 1}, {"stg", 2}, {"prf", 3}, {"cal", 4}};

// Partition index of a word, -1 unknown; all = -2 when allowed.
int part_of(const char* w, bool all) {
  if (all && !strcmp(w, "all")) return -2;
  for (const part_word& p : kWords)
    if (!strcmp(p.word, w)) return p.index;
  return -1;
}

enum pattern { PAT_RAND, PAT_INC, PAT_DEC, PAT_ZERO, PAT_DUMP, PAT_BAD };

pattern pattern_of(const char* w, bool read) {
  if (!strcmp(w, "rand")) return PAT_RAND;
  if (!strcmp(w, "inc")) return PAT_INC;
  if (!strcmp(w, "dec")) return PAT_DEC;
  if (!read && !strcmp(w, "zero")) return PAT_ZERO;
  if (read && !strcmp(w, "dump")) return PAT_DUMP;
  return PAT_BAD;
}

uint8_t expected(pattern p, uint32_t i) {
  return p == PAT_INC ? static_cast<uint8_t>(i) : static_cast<uint8_t>(255 - (i & 255));
}

// The rand pattern's bytes: a sequence of the command's own.
uint32_t g_rand = 1;
uint8_t next_rand() {
  g_rand = g_rand * 1103515245u + 12345u;
  return static_cast<uint8_t>(g_rand >> 16);
}

void fill(pattern p, uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) b[i] = p == PAT_RAND ? next_rand() : p == PAT_ZERO ? 0 : expected(p, i);
}

uint8_t* take(uint32_t n) {
  VP p = nullptr;
  return get_mpl(kPool, n, &p) == E_OK ? static_cast<uint8_t*>(p) : nullptr;
}

// Checks or prints a read buffer; -1 on a difference.
int check(tsrsh_env* env, pattern p, const uint8_t* b, uint32_t n, uint32_t unit, const char* what) {
  if (p == PAT_DUMP) {
    shell_printf(env, "==================");
    for (uint32_t i = 0; i < n; ++i) {
      if (i % 16 == 0) shell_printf(env, "\n");
      shell_printf(env, "%2x ", b[i]);
    }
    shell_printf(env, "\n==================\n");
    return 0;
  }
  if (p != PAT_INC && p != PAT_DEC) return 0;
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != expected(p, i)) {
      shell_printf(env, "%s %d byte %d is 0x%x but should be 0x%x\n", what, static_cast<int>(i / unit),
                   static_cast<int>(i % unit), b[i], expected(p, i));
      shell_printf(env, "failed!\n");
      return -1;
    }
  return 0;
}

uint32_t num(const char* s) {
  uint32_t v = 0;
  shell_strtoul(s, &v);
  return v;
}

// ---- data tests ---------------------------------------------------------------

int t_rs(tsrsh_env* env, int argc, char** argv) {
  const pattern p = argc == 5 ? pattern_of(argv[1], true) : PAT_BAD;
  const int part = argc == 5 ? part_of(argv[4], false) : -1;
  if (p == PAT_BAD || part < 0) {
    shell_printf(env, "Usage: %s [rand|inc|dec|dump] [sector] [sectors] [%s]\n", argv[0], kParts);
    return -1;
  }
  const uint32_t sector = num(argv[2]), sectors = num(argv[3]);
  if (sectors == 0) return shell_printf(env, "invalid argument!\n"), -1;
  uint8_t* b = take(sectors * 512);
  if (!b) return shell_printf(env, "out of memory!\n"), -2;
  shell_printf(env, "read sector %d with %d sectors... \n", static_cast<int>(sector), static_cast<int>(sectors));
  int r = nftl_api_read(part, b, sector, sectors);
  if (r < 0) {
    shell_printf(env, "read error!\n");
    r = -3;
  } else if (check(env, p, b, sectors * 512, 512, "sector") < 0) {
    r = -1;
  } else {
    shell_printf(env, "success\n");
  }
  rel_mpl(kPool, b);
  return r;
}

int t_ws(tsrsh_env* env, int argc, char** argv) {
  const pattern p = argc == 5 ? pattern_of(argv[1], false) : PAT_BAD;
  const int part = argc == 5 ? part_of(argv[4], false) : -1;
  if (p == PAT_BAD || part < 0) {
    shell_printf(env, "Usage: %s [rand|inc|dec|zero] [sector] [sectors] [%s]\n", argv[0], kParts);
    return -1;
  }
  const uint32_t sector = num(argv[2]), sectors = num(argv[3]);
  if (sectors == 0) return shell_printf(env, "invalid argument!\n"), -1;
  uint8_t* b = take(sectors * 512);
  if (!b) return shell_printf(env, "out of memory!\n"), -2;
  fill(p, b, sectors * 512);
  shell_printf(env, "write sector %d with %d sectors... \n", static_cast<int>(sector), static_cast<int>(sectors));
  const int r = nftl_api_write(part, b, sector, sectors);
  shell_printf(env, r < 0 ? "failed!\n" : "success\n");
  rel_mpl(kPool, b);
  return r;
}

int t_verify(tsrsh_env* env, int argc, char** argv) {
  const pattern p = argc == 5 ? pattern_of(argv[1], false) : PAT_BAD;
  const int part = argc == 5 ? part_of(argv[4], false) : -1;
  if (p == PAT_BAD || part < 0) {
    shell_printf(env, "Usage: %s [rand|inc|dec|zero] [sector] [sectors] [%s]\n", argv[0], kParts);
    return -1;
  }
  const uint32_t sector = num(argv[2]), sectors = num(argv[3]);
  if (sectors == 0) return shell_printf(env, "invalid argument!\n"), -1;
  uint8_t* w = take(512);
  uint8_t* rd = w ? take(512) : nullptr;
  if (!rd) {
    if (w) rel_mpl(kPool, w);
    return shell_printf(env, "out of memory!\n"), -2;
  }
  fill(p, w, 512);
  shell_printf(env, "verify sector %d with %d sectors... \n", static_cast<int>(sector), static_cast<int>(sectors));
  shell_printf(env, "\033[4l");
  int r = 0;
  for (uint32_t i = 0; i < sectors && r == 0; ++i) {
    const uint32_t s = sector + i;
    if (nftl_api_write(part, w, s, 1) < 0) {
      shell_printf(env, "write sector %d error!\n", static_cast<int>(s));
      r = -3;
    } else if (nftl_api_read(part, rd, s, 1) < 0) {
      shell_printf(env, "read sector %d error!\n", static_cast<int>(s));
      r = -3;
    } else if (memcmp(w, rd, 512) != 0) {
      shell_printf(env, "verify sector %d error!\n", static_cast<int>(s));
      r = -3;
    } else {
      shell_printf(env, ".");
      if (i % 16 == 15)
        shell_printf(env, " %d/%d (%d%%)\t\t\r", static_cast<int>(i), static_cast<int>(sectors),
                     static_cast<int>(i * 100 / sectors));
      if (p == PAT_RAND) fill(p, w, 512);
    }
  }
  shell_printf(env, "\033[4h\n");
  shell_printf(env, r ? "failed!\n" : "success\n");
  rel_mpl(kPool, w);
  rel_mpl(kPool, rd);
  return r;
}

int t_page(tsrsh_env* env, int argc, char** argv, bool read) {
  const int part = argc == 7 ? part_of(argv[1], false) : -1;
  const pattern p = argc == 7 ? pattern_of(argv[3], read) : PAT_BAD;
  const char* area = argc == 7 ? argv[2] : "";
  const bool m = !strcmp(area, "m"), me = !strcmp(area, "me"), sp = !strcmp(area, "s");
  nand_device* d = flash_get_dev();
  if (part < 0 || p == PAT_BAD || !(m || me || sp)) {
    shell_printf(env,
                 read ? "Usage: %s [%s] [m|me|s] [rand|inc|dec|dump] [block] [page] [pages]\n"
                      : "Usage: %s [%s] [m|me|s] [rand|inc|dec|zero] [block] [page] [pages]\n",
                 argv[0], kParts);
    return -1;
  }
  if (!d) return shell_printf(env, "read error!\n"), -3;
  const uint32_t block = num(argv[4]), page = num(argv[5]), pages = num(argv[6]);
  const uint32_t type = m ? NAND_XFER_MAIN : me ? NAND_XFER_MAIN_ECC : NAND_XFER_SPARE;
  const uint32_t unit = sp ? d->spare_size : d->page_size;
  if (pages == 0) return shell_printf(env, "invalid argument!\n"), -1;
  uint8_t* b = take(pages * unit);
  if (!b) return shell_printf(env, "out of memory!\n"), -2;
  const uint32_t start =
      nftl_get_partition(part)->start_ftl_block ? nftl_get_partition(part)->start_ftl_block : d->part[part].zone_start;
  int r;
  if (read) {
    shell_printf(env, "read block %d page %d with %d pages... \n", static_cast<int>(block), static_cast<int>(page),
                 static_cast<int>(pages));
    r = flash_read_pages(start, block, page, pages, b, type);
    if (r < 0) {
      shell_printf(env, "read error!\n");
      r = -3;
    } else if (check(env, p, b, pages * unit, unit, "page") < 0) {
      r = -1;
    } else {
      shell_printf(env, "success\n");
    }
  } else {
    fill(p, b, pages * unit);
    shell_printf(env, "write block %d page %d with %d pages... \n", static_cast<int>(block), static_cast<int>(page),
                 static_cast<int>(pages));
    r = flash_prog_pages(start, block, page, pages, b, type);
    shell_printf(env, r < 0 ? "failed!\n" : "success\n");
  }
  rel_mpl(kPool, b);
  return r;
}
int t_pr(tsrsh_env* env, int argc, char** argv) { return t_page(env, argc, argv, true); }
int t_pw(tsrsh_env* env, int argc, char** argv) { return t_page(env, argc, argv, false); }

int t_erase(tsrsh_env* env, int argc, char** argv) {
  const char* m = argc == 3 ? argv[1] : "";
  const int mode = !strcmp(m, "e") ? 1 : !strcmp(m, "rb") ? 2 : !strcmp(m, "vrfy") ? 3 : 0;
  const int part = argc == 3 ? part_of(argv[2], false) : -1;
  if (!mode || part < 0) {
    shell_printf(env, "Usage: %s [e|rb|vrfy] [%s]\n", argv[0], kParts);
    return -1;
  }
  const int r = nftl_api_erase_partition(part, mode);
  shell_printf(env, r == 0 ? "erase succeed\r\n" : "erase failed\r\n");
  return r;
}

int t_thruput(tsrsh_env* env, int argc, char** argv) {
  if (argc != 4) {
    shell_printf(env, "Usage: %s [bs] [areas] [%s]\n", argv[0], kParts);
    return -1;
  }
  const uint32_t bs = num(argv[1]), areas = num(argv[2]);
  const uint32_t chunk = bs / 512;
  // The named partition's own sector count is divided into the areas.
  const int part = part_of(argv[3], false);
  if (part < 0 || chunk == 0 || areas == 0) {
    shell_printf(env, "Usage: %s [bs] [areas] [%s]\n", argv[0], kParts);
    return -1;
  }
  const uint32_t area = static_cast<uint32_t>(nftl_api_get_total_sectors(part)) / areas;
  shell_printf(env, "area size: %d MB\n", static_cast<int>(area / 2048));
  void *data = nullptr, *draw = nullptr, *log = nullptr, *lraw = nullptr;
  if (get_align_buf(&data, &draw, bs, 32, ALIGN_BUF_POOL_GENERAL) < 0 ||
      get_align_buf(&log, &lraw, 32768, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    shell_printf(env, "out of memory\n");
    if (draw) rel_align_buf(draw, ALIGN_BUF_POOL_GENERAL);
    return 0;
  }
  char* text = static_cast<char*>(log);
  uint32_t len = 0;
  text[0] = 0;
  for (uint32_t a = 0; a < areas; ++a) {
    const uint32_t start = a * area;
    uint32_t ms[2];
    for (int dir = 0; dir < 2; ++dir) {
      SYSTIM t0 = {0, 0}, t1 = {0, 0};
      get_tim(&t0);
      for (uint32_t s = 0; s < area; s += chunk) {
        const uint32_t n = area - s < chunk ? area - s : chunk;
        if (dir == 0)
          nftl_api_write(part, data, start + s, n);
        else
          nftl_api_read(part, data, start + s, n);
      }
      get_tim(&t1);
      ms[dir] = t1.ltime - t0.ltime;  // modulo 2^32
      // Kbit/s in integers: area / 256 Mbit over ms.
      const uint32_t kbit =
          ms[dir] ? static_cast<uint32_t>(static_cast<uint64_t>(area) * 2 * 1000 * 1000 / 256 / ms[dir] / 1000 * 1) : 0;
      shell_printf(env, "area %d start from %d MB", static_cast<int>(a), static_cast<int>(a * (area / 2048)));
      shell_printf(env, dir == 0 ? "write time elapsed : %d.%03d sec\n" : "read time elapsed : %d.%03d sec\n",
                   static_cast<int>(ms[dir] / 1000), static_cast<int>(ms[dir] % 1000));
      shell_printf(
          env, dir == 0 ? "write time throughput : %d.%03d Mbit/sec\n" : "read time throughput : %d.%03d Mbit/sec\n",
          static_cast<int>(kbit / 1000), static_cast<int>(kbit % 1000));
    }
    if (len <= 32768 - 100) {
      char line[100];
      const int n = snprintf(line, sizeof line, "%d,%d,%d\n", static_cast<int>(a * (area / 2048)),
                             static_cast<int>(ms[1]), static_cast<int>(ms[0]));
      memcpy(text + len, line, static_cast<size_t>(n));
      len += static_cast<uint32_t>(n);
      text[len] = 0;
    }
  }
  scardmgr_status st;
  if (scardmgr_get_status(3, &st) == 0 && st.present) {
    pf_file* f = pf_fopen("d:\\nftl_log.csv", "w");
    if (!f) {
      shell_printf(env, "fopen failed (%d)", static_cast<int>(pf_errnum()));
    } else {
      if (pf_fwrite(text, 1, len, f) < len) shell_printf(env, "fwrite failed (%d)", static_cast<int>(pf_errnum()));
      pf_fclose(f);
    }
  }
  if (rel_align_buf(draw, ALIGN_BUF_POOL_GENERAL) < 0 || rel_align_buf(lraw, ALIGN_BUF_POOL_GENERAL) < 0)
    shell_printf(env, "rel_align_buf failed\n");
  return 0;
}

// ---- state, mapping and bad blocks ---------------------------------------------

// Runs fn for the partition named by w (or all of them); -1 for an unknown word.
template <class Fn>
int each(const char* w, Fn fn) {
  const int p = part_of(w, true);
  if (p == -1) return -1;
  for (int i = 0; i < static_cast<int>(NFTL_PARTS); ++i)
    if (p == -2 || p == i) fn(i);
  return 0;
}

bool header(tsrsh_env* env, int i, bool status) {
  shell_printf(env, "%s", kDash);
  shell_printf(env, status ? "name: \t\t\t%s\n" : "%s: \n", nftl_part_name[i]);
  if (nftl_api_is_init(i)) return true;
  shell_printf(env, "not initialized\n");
  return false;
}

int t_init(tsrsh_env* env, int argc, char** argv) {
  int r = 0;
  if (argc != 3 || each(argv[1], [&](int i) {
                     if (nftl_api_is_init(i)) {
                       shell_printf(env, "%s: already initialized\n", nftl_part_name[i]);
                       return;
                     }
                     r = nftl_api_init(i, num(argv[2]));
                     shell_printf(env, r < 0 ? "%s: nftl init failed\r\n" : "%s: nftl init succeed\r\n",
                                  nftl_part_name[i]);
                   }) < 0) {
    shell_printf(env,
                 "Usage: %s [%s|all] [mode]\n\tmode list:\n\t\t0 - without save transition table\n\t\t1 - save "
                 "transitio table\n",
                 argv[0], kParts);
    return -1;
  }
  return r;
}

int t_deinit(tsrsh_env* env, int argc, char** argv) {
  int r = 0;
  if (argc != 2 || each(argv[1], [&](int i) {
                     r = nftl_api_deinit(i);
                     shell_printf(env, r < 0 ? "%s: nftl deinit failed\r\n" : "%s: nftl deinit succeed\r\n",
                                  nftl_part_name[i]);
                   }) < 0) {
    shell_printf(env, "Usage: %s [%s|all]\n", argv[0], kParts);
    return -1;
  }
  return r;
}

int t_status(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2 || each(argv[1], [&](int i) {
                     if (!header(env, i, true)) return;
                     nftl_info n;
                     nftl_api_get_info(i, &n);
                     shell_printf(env, "start_ichunk_block: \t%d\n", static_cast<int>(n.start_ichunk_block));
                     shell_printf(env, "ichunk_blocks: \t\t%d\n", static_cast<int>(n.ichunk_blocks));
                     shell_printf(env, "start_ftl_block: \t%d\n", static_cast<int>(n.start_ftl_block));
                     shell_printf(env, "ftl_blocks: \t\t%d\n", static_cast<int>(n.ftl_blocks));
                     shell_printf(env, "lblks_per_zone: \t%d\n", n.lblks_per_zone);
                     shell_printf(env, "pblks_per_zone: \t%d\n", n.pblks_per_zone);
                     shell_printf(env, "rblks_per_zone: \t%d\n", n.pblks_per_zone - n.lblks_per_zone);
                     shell_printf(env, "total_zones: \t\t%d\n", static_cast<int>(n.total_zones));
                     shell_printf(env, "nbb: \t\t\t%d\n", static_cast<int>(n.nbb));
                     shell_printf(env, "total_logical_blocks: \t%d\n",
                                  static_cast<int>(n.lblks_per_zone * n.total_zones));
                     shell_printf(env, "total_sectors: \t\t%d\n", static_cast<int>(n.total_sectors));
                     shell_printf(env, "total_size: \t\t%d KB\n", static_cast<int>(n.total_sectors / 2));
                   }) < 0) {
    shell_printf(env, "Usage: %s [%s|all]\n", argv[0], kParts);
    return -1;
  }
  return 0;
}

int t_rclm_bb(tsrsh_env* env, int argc, char** argv) {
  const char* k = argc == 3 ? argv[2] : "";
  const uint32_t mask = !strcmp(k, "init")    ? 1
                        : !strcmp(k, "late")  ? 2
                        : !strcmp(k, "other") ? 4
                        : !strcmp(k, "all")   ? 7
                                              : 0;
  if (!mask || each(argv[1], [&](int i) {
                 if (!header(env, i, false)) return;
                 nftl_stats s;
                 nftl_api_get_bb_info(i, &s);
                 const uint32_t before = s.nbb;
                 if (nftl_api_reclaim_bb(i, mask) < 0) {
                   shell_printf(env, "%s: reclaim bad blocks failure\n", nftl_part_name[i]);
                   return;
                 }
                 nftl_api_get_bb_info(i, &s);
                 shell_printf(env, "Before reclaim, the bad blocks: %d\n", static_cast<int>(before));
                 shell_printf(env, "After reclaim, the bad blocks: %d\n", static_cast<int>(s.nbb));
                 shell_printf(env, "False bad blocks: %d\n", static_cast<int>(before - s.nbb));
               }) < 0) {
    shell_printf(env, "Usage: %s [%s|all] [init|late|other|all]\nWhere [init|late|other|all] means bad block type\n",
                 argv[0], kParts);
    return -1;
  }
  return 0;
}

nftl_report* g_reports;
void* g_reports_raw;
int g_abnormal[NFTL_PARTS];

int t_health(tsrsh_env* env, int argc, char** argv) {
  const bool chk = argc == 4 && !strcmp(argv[2], "check"), dump = argc == 4 && !strcmp(argv[2], "dump");
  if ((!chk && !dump) || part_of(argv[1], true) == -1) {
    shell_printf(env, "Usage: %s [%s|all] [check|dump] [b|bp|bps]\n", argv[0], kParts);
    return -1;
  }
  if (dump && !g_reports) return shell_printf(env, "No reports!\n"), 0;
  if (chk && !g_reports) {
    void* a = nullptr;
    if (get_align_buf(&a, &g_reports_raw, 2048 * sizeof(nftl_report), 8, ALIGN_BUF_POOL_GENERAL) < 0) return 0;
    g_reports = static_cast<nftl_report*>(a);
  }
  const int listing = !strcmp(argv[3], "bps") ? 2 : !strcmp(argv[3], "bp") ? 1 : 0;
  each(argv[1], [&](int i) {
    if (!header(env, i, false)) return;
    if (chk) {
      const int n = nftl_api_check_unused(i, g_reports, 2048);
      if (n < 0) {
        shell_printf(env, "%s: check unused sector pattern failure\n", nftl_part_name[i]);
        return;
      }
      g_abnormal[i] = n;
    }
    shell_printf(env, "abnormal sectors: %d\n", g_abnormal[i]);
    shell_printf(env, "partition offset: %d\n", nftl_get_partition(i)->start_ftl_block);
    const int count = g_abnormal[i] < 2048 ? g_abnormal[i] : 2048;
    for (int k = 0; k < count; ++k) {
      const nftl_report& r = g_reports[k];
      const bool nb = k == 0 || r.block != g_reports[k - 1].block;
      const bool np = nb || r.page != g_reports[k - 1].page;
      if (listing == 2)
        shell_printf(env, "block: %4d  page: %2d  sector: %2d\n", r.block, r.page, r.sector);
      else if (listing == 1 && np)
        shell_printf(env, "block: %4d  page: %2d\n", r.block, r.page);
      else if (listing == 0 && nb)
        shell_printf(env, "block: %4d\n", r.block);
    }
  });
  return 0;
}

int t_bbm(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2 || part_of(argv[1], true) == -1) {
    shell_printf(env, "Usage: %s [%s|all]\n", argv[0], kParts);
    return -1;
  }
  VP w = nullptr;
  if (pget_mpl(kPool, 4096, &w) != E_OK) return 0;
  uint32_t* sorted = static_cast<uint32_t*>(w);
  int min_spare = 0xfffff, min_zone = 0;
  each(argv[1], [&](int i) {
    if (!header(env, i, false)) return;
    nftl_info n;
    nftl_stats s;
    nftl_api_get_info(i, &n);
    nftl_api_get_bb_info(i, &s);
    shell_printf(env, "number of bad_blk_handler called: %d\n", static_cast<int>(s.handler_calls));
    shell_printf(env, "number of failed write: %d\n", static_cast<int>(s.failed_writes));
    shell_printf(env, "number of failed read: %d\n", static_cast<int>(s.failed_reads));
    shell_printf(env, "number of failed erase: %d\n\n", static_cast<int>(s.failed_erases));
    const uint32_t count = s.nbb < 1024 ? s.nbb : 1024;
    memset(sorted, 0xff, 4096);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t rank = 0;
      for (uint32_t j = 0; j < count; ++j) rank += s.bb_list[j] < s.bb_list[k];
      sorted[rank] = s.bb_list[k];
    }
    for (uint32_t z = 0; z < n.total_zones; ++z) {
      const uint32_t lo = z * n.pblks_per_zone, hi = (z + 1) * n.pblks_per_zone;
      shell_printf(env, "zone %d: %d - %d\n", static_cast<int>(z), static_cast<int>(lo), static_cast<int>(hi));
      uint32_t printed = 0;
      for (uint32_t k = 0; k < count; ++k)
        if (sorted[k] >= lo && sorted[k] < hi) {
          shell_printf(env, "\t%d", static_cast<int>(sorted[k]));
          if (++printed % 4 == 0) shell_printf(env, "\n");
        }
      if (printed != count) {
        shell_printf(env, "\n\n\toriginal bb_info:\n");
        for (uint32_t k = 0; k < count; ++k) {
          shell_printf(env, "\t%d", static_cast<int>(s.bb_list[k]));
          if ((k + 1) % 4 == 0) shell_printf(env, "\n");
        }
        if (count % 4) shell_printf(env, "\n");
      }
      if (printed % 4) shell_printf(env, "\n");
      shell_printf(env, "\tbad blocks: %d\n", static_cast<int>(count));
      const int spare = n.pblks_per_zone - n.lblks_per_zone - static_cast<int>(printed);
      shell_printf(env, "\tavaiable spare blocks: %d\n", spare);
      if (spare < min_spare) min_spare = spare, min_zone = static_cast<int>(z);
    }
    shell_printf(env, "\nminimun spare blocks are %d in zone %d\n", min_spare, min_zone);
  });
  rel_mpl(kPool, w);
  return 0;
}

int t_map(tsrsh_env* env, int argc, char** argv, bool l2p) {
  const int part = argc >= 3 && argc <= 5 ? part_of(argv[1], false) : -1;
  if (part < 0) {
    shell_printf(env, "Usage: %s [%s] [block] [page] [sector]\n", argv[0], kParts);
    return -1;
  }
  if (!nftl_api_is_init(part)) return shell_printf(env, "not initialized\n"), -1;
  nftl_partition* p = nftl_get_partition(part);
  const uint32_t block = num(argv[2]);
  const uint32_t max = l2p ? p->lblks_per_zone * p->total_zones : p->ftl_blocks;
  if (block >= max) return shell_printf(env, "the maximun block address is %d\n", static_cast<int>(max - 1)), -1;
  nftl_api_lock(part);
  const uint16_t e = l2p ? nftl_l2p_table(p)[block] : nftl_p2l_table(p)[block];
  const uint32_t zone = l2p ? block / p->lblks_per_zone : block / p->pblks_per_zone;
  const uint32_t other = static_cast<uint16_t>(zone * (l2p ? p->pblks_per_zone : p->lblks_per_zone) + e);
  nftl_api_unlock(part);
  if (e == NFTL_NONE) return shell_printf(env, l2p ? "no physical address\n" : "no logical address\n"), 0;
  shell_printf(env, l2p ? "physical address for block %d:\n" : "logical address for block %d\n",
               static_cast<int>(block));
  shell_printf(env, "block: %d\n", static_cast<int>(other));
  if (argc >= 4) {
    const uint32_t page = num(argv[3]);
    shell_printf(env, "page: %d\n", static_cast<int>(page));
    if (argc == 5) {
      const uint32_t sector = num(argv[4]);
      shell_printf(env, "sector: %d\n", static_cast<int>(sector));
      shell_printf(env, "absolute sector: %d\n",
                   static_cast<int>((other * p->pages_per_block + page) * p->sectors_per_page + sector));
    } else {
      shell_printf(env, "absolute page: %d\n", static_cast<int>(other * p->pages_per_block + page));
    }
  }
  return 0;
}
int t_l2p(tsrsh_env* env, int argc, char** argv) { return t_map(env, argc, argv, true); }
int t_p2l(tsrsh_env* env, int argc, char** argv) { return t_map(env, argc, argv, false); }

int t_list(tsrsh_env* env, int argc, char** argv, bool logical) {
  const int part = argc == 2 ? part_of(argv[1], false) : -1;
  if (part < 0) {
    shell_printf(env, "Usage: %s [%s]\n", argv[0], kParts);
    return -1;
  }
  if (!nftl_api_is_init(part)) return shell_printf(env, "not initialized\n"), -1;
  nftl_partition* p = nftl_get_partition(part);
  shell_printf(env, logical ? "%s: used logical block address:\n\n" : "%s: unused physical block address:\n\n",
               nftl_part_name[part]);
  const uint32_t total = logical ? p->lblks_per_zone * p->total_zones : p->ftl_blocks;
  uint32_t printed = 0;
  for (uint32_t b = 0; b < total; ++b) {
    nftl_api_lock(part);
    const uint16_t e = logical ? nftl_l2p_table(p)[b] : nftl_p2l_table(p)[b];
    const bool bad = !logical && e == NFTL_NONE && nftl_bb_listed(p, b);
    nftl_api_unlock(part);
    if (logical ? e == NFTL_NONE : e != NFTL_NONE) continue;
    if (logical)
      shell_printf(env, "%4d", static_cast<int>(b));
    else
      shell_printf(env, bad ? "%4d*" : "%4d ", static_cast<int>(b));
    if (++printed % 8 == 0) shell_printf(env, "\n");
  }
  shell_printf(env, printed % 8 == 0 ? "\n" : "\n\n");
  shell_printf(env, logical ? "number of used logical blocks: %d\n" : "number of unused physical blocks: %d\n",
               static_cast<int>(printed));
  shell_printf(env, logical ? "total number of logical blocks: %d\n" : "total number of physical blocks: %d\n",
               static_cast<int>(total));
  return 0;
}
int t_ulba(tsrsh_env* env, int argc, char** argv) { return t_list(env, argc, argv, true); }
int t_uupba(tsrsh_env* env, int argc, char** argv) { return t_list(env, argc, argv, false); }

int t_mark_bb(tsrsh_env* env, int argc, char** argv) {
  const int part = argc >= 3 ? part_of(argv[1], false) : -1;
  if (part < 0) {
    shell_printf(env, "Usage: %s [%s] [block...]\n", argv[0], kParts);
    return -1;
  }
  if (!nftl_api_is_init(part)) return shell_printf(env, "not initialized\n"), -1;
  nftl_partition* p = nftl_get_partition(part);
  for (int a = 2; a < argc; ++a) {
    const uint32_t b = num(argv[a]);
    if (b >= p->ftl_blocks) {
      shell_printf(env, "the maximun block address is %d\n", static_cast<int>(p->ftl_blocks - 1));
      continue;
    }
    nftl_api_lock(part);
    if (nftl_check_bad_block(p, b, nullptr, NFTL_BB_READ) == 1) {
      nftl_api_unlock(part);
      shell_printf(env, "already bad block: %d\n", static_cast<int>(b));
      continue;
    }
    const int r = nftl_mark_bad(p, b);
    if (r == 0 && nftl_p2l_table(p)[b] != NFTL_NONE) {
      const uint32_t zone = b / p->pblks_per_zone;
      nftl_set_l2p(p, zone * p->lblks_per_zone + nftl_p2l_table(p)[b], NFTL_NONE);
      nftl_set_p2l(p, b, NFTL_NONE);
    }
    nftl_api_unlock(part);
    shell_printf(env, r ? "mark bad block %d failure\n" : "mark bad block %d success\n", static_cast<int>(b));
  }
  return 0;
}

struct sub_cmd {
  const char* name;
  int (*fn)(tsrsh_env*, int, char**);
};
const sub_cmd kSubs[] = {
    {"rs", t_rs},           {"ws", t_ws},           {"verify", t_verify},   {"pr", t_pr},         {"pw", t_pw},
    {"erase", t_erase},     {"thruput", t_thruput}, {"init", t_init},       {"deinit", t_deinit}, {"status", t_status},
    {"rclm_bb", t_rclm_bb}, {"health", t_health},   {"bbm", t_bbm},         {"l2p", t_l2p},       {"p2l", t_p2l},
    {"ulba", t_ulba},       {"uupba", t_uupba},     {"mark_bb", t_mark_bb}, {nullptr, nullptr},
};

void list(tsrsh_env* env) {
  shell_printf(env, "valid test targets for flash are:\n");
  for (const sub_cmd* s = kSubs; s->name && s->fn; ++s) shell_printf(env, "\t%s\n", s->name);
}

}  // namespace

extern "C" int32_t cmd_nftl(tsrsh_env* env, int argc, char** argv) {
  if (argc < 2) {
    list(env);
    return -1;
  }
  for (const sub_cmd* s = kSubs; s->name && s->fn; ++s)
    if (!strcmp(argv[1], s->name)) return s->fn(env, argc - 1, argv + 1);
  list(env);
  return -2;
}
