/*
 * Builds image files and works on them from two sides: outside tools started through run, and the
 * kit through Kit, put, get and list_w. The tools read the image file itself, so tests unmount the
 * volume before checking it with them. Helpers that use ASSERT return void, because a fatal
 * assertion returns from its function.
 */
#include "tests/kit/fat/fat_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace fat_test {

// The status stays -1 when the shell cannot be started or is ended by a signal, so comparing with
// 0 covers those cases too.
Cmd run(const std::string& cmd) {
  Cmd r;
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void require_tools(std::initializer_list<const char*> tools) {
  for (const char* t : tools) {
    Cmd c = run(std::string("command -v ") + t + " || ls /usr/sbin/" + t + " /sbin/" + t);
    ASSERT_EQ(c.status, 0) << "required tool '" << t << "' is not installed (install dosfstools and mtools)";
  }
}

// Scratch directories are removed when the test program ends, unless
// VIREO_KEEP_TEST_FILES=1 asks to keep them for a look after a failure.
static std::vector<std::string>& made_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

static void remove_made_dirs() {
  const char* keep = std::getenv("VIREO_KEEP_TEST_FILES");
  if (keep && std::strcmp(keep, "1") == 0) return;
  std::string cmd = "rm -rf";
  for (const std::string& d : made_dirs()) cmd += " '" + d + "'";
  run(cmd);
}

// The process id and counter keep names apart between parallel runs and between calls in one test.
// Parameterised suites have slashes in their names, as in Sizes/Format, which would otherwise be
// taken as directory levels.
std::string temp_dir() {
  static std::atomic<int> n{0};
  const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = ti ? std::string(ti->test_suite_name()) + "_" + ti->name() : "fat";
  for (char& c : name)
    if (c == '/') c = '_';
  std::string d = "/tmp/fat_test_" + std::to_string(getpid()) + "_" + std::to_string(n++) + "_" + name;
  run("rm -rf '" + d + "'");
  mkdir(d.c_str(), 0700);
  // Registered once, after made_dirs() has built its static vector: exit work runs in reverse
  // order, so the handler still finds the vector alive.
  if (made_dirs().empty()) std::atexit(remove_made_dirs);
  made_dirs().push_back(d);
  return d;
}

void make_image(const std::string& path, uint64_t bytes) {
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Growing the empty file makes it read as zeros throughout.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

std::vector<uint8_t> read_file(const std::string& path) {
  // Opening at the end lets tellg give the size; a file that cannot be opened yields an empty
  // vector.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> d(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
  return d;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The same seed and length give the same bytes, so a test can rebuild the expected content.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

void write_mbr(const std::string& path, uint32_t start, uint32_t sectors, uint8_t type) {
  // Opening for both in and out keeps the rest of the image, and needs the file to exist.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t s[512] = {};
  uint8_t* e = s + 446;
  e[1] = 0xFE, e[2] = 0xFF, e[3] = 0xFF, e[5] = 0xFE, e[6] = 0xFF, e[7] = 0xFF;
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    // Little-endian: a start of 2048 (0x800) is stored as 00 08 00 00.
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  f.seekp(0);
  f.write(reinterpret_cast<char*>(s), 512);
}

Cmd fsck(const std::string& image, uint64_t offset) {
  if (offset == 0) return run("fsck.fat -n '" + image + "'");
  // fsck.fat takes no offset: check a copy of the partition.
  std::string part = image + ".part";
  // With skip_bytes, skip counts bytes and not 1M blocks. The copy runs to the end of the image.
  run("dd if='" + image + "' of='" + part + "' bs=1M iflag=skip_bytes skip=" + std::to_string(offset) + " status=none");
  Cmd c = run("fsck.fat -n '" + part + "'");
  std::remove(part.c_str());
  return c;
}

std::string mtools_image(const std::string& image, uint64_t offset) {
  return "'" + image + (offset ? "@@" + std::to_string(offset) : std::string()) + "'";
}

Cmd mcopy_out(const std::string& image, uint64_t offset, const std::string& path, const std::string& dest) {
  return run("mcopy -n -o -i " + mtools_image(image, offset) + " '::" + path + "' '" + dest + "'");
}

Kit::Kit(const std::string& image, pf_img::Options opt) {
  pdm_init_diskmanager();
  pf_init_prfile2(nullptr, nullptr);
  drive_ = pf_img::ImageDrive::open(image, opt);
  if (!drive_) return;
  pf_drive_entry* list[2] = {drive_->entry(), nullptr};
  // A refused attach drops the drive, so ok() reports this failure as well as a failed open.
  if (pf_attach(list) != 0) drive_.reset();
}

Kit::~Kit() {
  // Unmount while the drive still exists, since the kit was given its entry.
  if (drive_) pf_unmount('A', PF_UNMOUNT_FORCE);
  drive_.reset();
}

bool put(const std::string& path, const std::vector<uint8_t>& data) {
  pf_file* f = pf_fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = data.empty() || pf_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f) == data.size();
  // The close comes first in the condition, so the file is closed even after a short write.
  return pf_fclose(f) == 0 && ok;
}

bool get(const std::string& path, std::vector<uint8_t>* data) {
  pf_file* f = pf_fopen(path.c_str(), "r");
  if (!f) return false;
  pf_stat st;
  if (pf_finfo(f, &st) != 0) return false;
  data->assign(st.size, 0);
  uint32_t n = st.size ? pf_fread(data->data(), 1, static_cast<uint32_t>(st.size), f) : 0;
  return pf_fclose(f) == 0 && n == st.size;
}

std::vector<std::u16string> list_w(const std::u16string& pattern) {
  std::vector<std::u16string> out;
  pf_dta d;
  std::vector<uint16_t> p(pattern.begin(), pattern.end());
  p.push_back(0);
  // Any nonzero result ends the list, an error as well as the last match.
  for (int rc = pf_find_first_w(p.data(), PF_ATTR_ALL, &d); rc == 0; rc = pf_find_next(&d)) {
    std::u16string name = d.long_name_w[0] ? std::u16string(reinterpret_cast<char16_t*>(d.long_name_w))
                                           : std::u16string(reinterpret_cast<char16_t*>(d.short_name_w));
    out.push_back(name);
  }
  return out;
}

std::u16string u16(const std::string& s) {
  std::u16string o;
  // Each byte becomes one code unit, so UTF-8 is not decoded; unsigned char keeps bytes from 0x80
  // up from being sign-extended.
  for (unsigned char c : s) o.push_back(c);
  return o;
}

}  // namespace fat_test
