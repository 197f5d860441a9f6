// Text playlists on card images.
#include "tests/mw/dmf/tplist_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "src/drivers/rtc.h"
#include "tests/fio/fs_tool.h"

namespace plrig {

// Keyed by base name such as "TSRV0001.MP4". The table outlives a boot, so a test clears it before
// adding its own movies.
std::map<std::string, Movie> movies;

namespace {

std::string base_of(const char16_t* name) {
  std::string s = dcfrig::n(name);
  const auto slash = s.rfind('\\');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// The dot is looked for behind the last backslash, so a dot in a folder name does not count. The
// result is upper case, and empty when there is no dot.
std::string ext_of(const char16_t* name) {
  const std::string b = base_of(name);
  const auto dot = b.rfind('.');
  std::string e = dot == std::string::npos ? "" : b.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(toupper(c));
  return e;
}

int fake_init() { return 0; }
// Answers questions put to the format as a whole, which come without a context. The extension
// answer is a number per type, with -1 for files this format does not serve.
int fake_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return FMT_CAP_DEMUX;
  if (code == MW_FMT_CHECK_EXT) {
    const std::string e = ext_of(mw_ptr<const char16_t>(param));
    return e == "MP4" ? 1 : e == "JPG" ? 2 : e == "WAV" ? 3 : -1;
  }
  return -1;
}
int fake_open(FMT_CONTEXT*) { return 0; }
int fake_close(FMT_CONTEXT*) { return 0; }
// parsed is set before the lookup and valid only after it succeeds, so a failed parse can be told
// from one that has not run. A movie needs both a table entry and a file on the card.
int fake_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  if (mode != FMT_OP_PARSE || h->media == nullptr) return 0;
  // Both context types start with their kind, which is read here before choosing the cast.
  const uint32_t kind = *static_cast<uint32_t*>(h->media);
  FF_STAT st{};
  if (kind == FMT_KIND_MOVIE) {
    auto* mc = static_cast<FMT_MOVIE_CTX*>(h->media);
    mc->parsed = 1;
    const auto it = movies.find(base_of(mc->name));
    if (it == movies.end() || ff_fstat(mc->name, &st) != 0) return -1;
    const Movie& m = it->second;
    mc->valid = 1;
    mc->file_size = static_cast<uint32_t>(st.size);
    mc->time_scale = m.scale;
    mc->ticks_per_frame = m.ticks;
    mc->frame_count = m.frames;
    mc->info.width = m.width;
    mc->info.height = m.height;
    mc->info.value2 = m.value2;
    // One table word is spread over three fields: 0x01020003 gives 1, 2 and 3.
    mc->info.audio_a = static_cast<uint16_t>(m.audio >> 24);
    mc->info.audio_b = static_cast<uint16_t>(m.audio >> 16 & 0xff);
    mc->info.audio_c = m.audio & 0xffff;
  } else if (kind == FMT_KIND_IMAGE) {
    auto* ic = static_cast<FMT_IMAGE_CTX*>(h->media);
    ic->parsed = 1;
    if (ff_fstat(ic->name, &st) != 0) return -1;
    ic->valid = 1;
    ic->file_size = static_cast<uint32_t>(st.size);
    ic->info.width = 640;
    ic->info.height = 480;
  }
  return 0;
}

const FMT_DESC kFake = {fake_init, nullptr, nullptr,   nullptr,    nullptr,
                        fake_func, nullptr, fake_open, fake_close, fake_process};

}  // namespace

namespace {
// The order matters: clock before any list is created, since the date becomes its title; format
// registered before media are parsed; folder and name parts configured before the scan that looks
// for lists by them. Registry entries of an earlier boot are dropped first.
void boot_with(const std::string& image, bool write_protect, const std::function<void()>& body) {
  dcfrig::Setup s;
  s.write_protect = write_protect;
  s.real_root = false;
  s.prefixes[0] = "TSRI";
  s.prefixes[1] = "TSRS";
  s.prefixes[2] = "TSRV";
  dcfrig::boot(image, s, [&] {
    sys_time_init();
    TM t{};
    t.tm_year = 2012;
    // Months count from 0 here, so 1 is February, while tm_year holds the full year.
    t.tm_mon = 1;
    t.tm_mday = 22;
    t.tm_hour = 12;
    ASSERT_EQ(sys_set_time(&t), 0);
    mw_registry.format_count = 0;
    mw_registry.plist = nullptr;
    fmt_cache_reset();
    mw_format_reset();
    ASSERT_EQ(QMV_format_cmd(0xb3001101, 0, 0), 0);
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kFake), mw_arg_of(&id)), 0);
    ASSERT_GE(id, 0);
    tplist_reset();
    ASSERT_EQ(QMV_plist_cmd(0xbd001001, mw_arg_of(&tplist_ops), 0), 0);
    ASSERT_EQ(app_tbs_config(0, u"MISC", u"pList", u"pls", 4), 0);
    // A folder without lists gives 0 too, so just a negative result is a failure.
    ASSERT_GE(QMV_plist_cmd(0xbd001011, 0, 0), 0);
    body();
  });
}
}  // namespace

void boot(const std::string& image, const std::function<void()>& body) { boot_with(image, false, body); }
void boot_protected(const std::string& image, const std::function<void()>& body) { boot_with(image, true, body); }

// Uses mcopy on the image, so it shows what reached the card and not what the firmware would read
// back.
std::string host_file(const std::string& image, const std::string& path) {
  const std::string out = fstest::scratch("plist_host.bin");
  unlink(out.c_str());
  if (fstest::run("mcopy -n -i '" + image + "' '::/" + path + "' '" + out + "'").status != 0) return "<missing>";
  std::string s = fstest::read_file(out);
  unlink(out.c_str());
  return s;
}

std::string utf16(const std::string& ascii) {
  std::string o;
  for (char c : ascii) {
    o.push_back(c);
    o.push_back('\0');
  }
  return o;
}

// A missing tool or bytes that are not UTF-16LE are reported as test failures, but the output is
// still returned and compared by the caller.
std::string iconv_text(const std::string& bytes) {
  EXPECT_TRUE(fstest::have_tool("iconv")) << "iconv (libc-bin) is needed for this test";
  const auto r = fstest::run_with_input("iconv -f UTF-16LE -t UTF-8", bytes);
  EXPECT_EQ(r.status, 0) << "iconv refused the bytes as UTF-16LE";
  return r.output;
}

// Reads in pieces of 512 bytes until a read returns 0, so the length need not be known. An absent
// file gives the same "<missing>" as host_file.
std::string fw_file(const std::string& path) {
  const std::u16string p = dcfrig::w(path);
  FF_FILE* f = ff_fopen(p.c_str(), "r");
  if (f == nullptr) return "<missing>";
  std::string s;
  char buf[512];
  for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  ff_fclose(f);
  return s;
}

// With empty bytes the write is skipped and a file of length zero remains, which tests use as a
// list without content.
void fw_write(const std::string& path, const std::string& bytes) {
  const std::u16string p = dcfrig::w(path);
  FF_FILE* f = ff_fopen(p.c_str(), "w+");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(ff_fwrite(bytes.data(), 1, static_cast<uint32_t>(bytes.size()), f), bytes.size());
  }
  ff_fclose(f);
}

}  // namespace plrig
