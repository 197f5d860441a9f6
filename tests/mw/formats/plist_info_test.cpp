// The playlist branch of the file information on a card image: a text
// playlist of three movies (a stand-in movie demuxer giving sizes, rates and
// durations) gives the summed duration, the first item's rate and size, the
// mismatch flag and the list file's date; a file with two marks counts once;
// empty and missing playlists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "tests/mw/dmf/tplist_rig.h"

namespace {

using dcfrig::a;
using dcfrig::n;
using dcfrig::w;

std::string base_of(const char16_t* name) {
  const std::string s = n(name);
  const auto slash = s.rfind('\\');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// A movie demuxer for ".MP4" names: the rig's table gives each movie its
// size, time base and frame count; the duration follows from them.
int demux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return FMT_CAP_DEMUX;
  if (code == MW_FMT_CHECK_EXT) {
    const std::string b = base_of(mw_ptr<const char16_t>(param));
    return b.size() > 4 && b.substr(b.size() - 4) == ".MP4" ? 1 : -1;
  }
  return -1;
}
int demux_init() { return 0; }
int demux_open(FMT_CONTEXT*) { return 0; }
int demux_close(FMT_CONTEXT*) { return 0; }
int demux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  if (mode != FMT_OP_PARSE || h->media == nullptr || *static_cast<uint32_t*>(h->media) != FMT_KIND_MOVIE) return 0;
  auto* mc = static_cast<FMT_MOVIE_CTX*>(h->media);
  mc->parsed = 1;
  const auto it = plrig::movies.find(base_of(mc->name));
  FF_STAT st{};
  if (it == plrig::movies.end() || ff_fstat(mc->name, &st) != 0) return -1;
  const plrig::Movie& m = it->second;
  mc->valid = 1;
  mc->file_size = static_cast<uint32_t>(st.size);
  mc->time_scale = m.scale;
  mc->ticks_per_frame = m.ticks;
  mc->frame_count = m.frames;
  mc->info.width = m.width;
  mc->info.height = m.height;
  mc->info.value2 = m.value2;
  mc->info.duration = static_cast<uint32_t>(uint64_t(m.frames) * m.ticks * 1000 / m.scale);
  return 0;
}
const FMT_DESC kDemux = {demux_init, nullptr, nullptr,    nullptr,     nullptr,
                         demux_func, nullptr, demux_open, demux_close, demux_process};

std::string movie_name(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "DCIM/100MEDIA/TSRV%04d.MP4", i);
  return b;
}
std::string movie_path(int i) {
  std::string s = "D:\\" + movie_name(i);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

int info_of(const std::string& list, MEDIA_FILE_INFO* info) {
  *info = MEDIA_FILE_INFO{};
  info->type = MEDIA_TYPE_PLAYLIST;
  const std::u16string l = w(list);
  const FMT_FILE_INFO_REQ req{nullptr, l.c_str(), info, 0};
  return QMV_format_cmd(0xb300110a, a(&req), 0);
}

TEST(PlaylistInfo, ItemsSummedWithTheFirstItemsFormat) {
  std::vector<dcfrig::File> files;
  plrig::movies.clear();
  const uint32_t frames[3] = {300, 150, 600};  // 10.01 s, 5.005 s, 20.02 s at 30000/1001
  for (int i = 1; i <= 3; ++i) {
    files.push_back({movie_name(i), static_cast<uint32_t>(1000 * i)});
    char b[32];
    std::snprintf(b, sizeof b, "TSRV%04d.MP4", i);
    plrig::movies[b] = plrig::Movie{1280, 720, 90000, 3003, frames[i - 1], static_cast<uint16_t>(0x40 + i)};
  }
  const std::string img = dcfrig::make_card("plist_info.img", files);
  plrig::boot(img, [&] {
    mw_registry.format_count = 0;
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, a(&kDemux), a(&id)), 0);
    char16_t name[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(name), 0);
    const std::string list = n(name);
    ASSERT_EQ(app_plist_open(name), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(app_plist_add_file(name, 0, w(movie_path(i)).c_str(), 0), 0);
    // A second mark in movie 3: still one item.
    const std::u16string m3 = w(movie_path(3));
    const uint32_t rec[2] = {0, 200000};
    const mw_arg words[3] = {a(m3.c_str()), 2, a(rec)};
    ASSERT_EQ(QMV_plist_cmd(0xbd001039, a(words), 0), 0);
    EXPECT_EQ(app_plist_close(0, 0), 0);

    MEDIA_FILE_INFO info;
    ASSERT_EQ(info_of(list, &info), 0);
    const auto& pl = info.playlist;
    EXPECT_EQ(pl.duration, 10010u + 5005u + 20020u);
    EXPECT_EQ(pl.width, 1280u);
    EXPECT_EQ(pl.height, 720u);
    EXPECT_EQ(pl.value2, 0x41);
    EXPECT_EQ(pl.frame_rate, (uint64_t(90000) << 32) / 3003);
    EXPECT_EQ(pl.mismatch, 0);
    EXPECT_STREQ(pl.date, "2012-02-22 ");
    EXPECT_EQ(std::string(pl.time).substr(0, 4), "12:0") << pl.time;
    EXPECT_EQ(std::string(pl.time).size(), 9u);
    EXPECT_EQ(QMV_plist_cmd(0xbd00102e, 0, 0), -1) << "the playlist is closed again";

    // Movie 2 parsed again with another picture size: the flag is set and
    // every duration still counts.
    plrig::movies["TSRV0002.MP4"].width = 1920;
    QMV_format_cmd(0xb300110c, 0, FMT_KIND_MOVIE);
    ASSERT_EQ(info_of(list, &info), 0);
    EXPECT_EQ(pl.mismatch, 1);
    EXPECT_EQ(pl.duration, 35035u);
    EXPECT_EQ(pl.width, 1280u);

    // An item that is no longer a valid movie ends the walk.
    plrig::movies.erase("TSRV0002.MP4");
    QMV_format_cmd(0xb300110c, 0, FMT_KIND_MOVIE);
    EXPECT_EQ(info_of(list, &info), -1);

    // Without a format for the items.
    plrig::movies["TSRV0002.MP4"] = plrig::Movie{};
    mw_registry.format_count = 0;
    QMV_format_cmd(0xb300110c, 0, FMT_KIND_MOVIE);
    EXPECT_EQ(info_of(list, &info), -1);
    ASSERT_EQ(QMV_format_cmd(0xb3001001, a(&kDemux), a(&id)), 0);

    // An empty playlist: zero duration and size, its date all the same.
    char16_t empty[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(empty), 0);
    ASSERT_EQ(info_of(n(empty), &info), 0);
    EXPECT_EQ(pl.duration, 0u);
    EXPECT_EQ(pl.width, 0u);
    EXPECT_EQ(pl.height, 0u);
    EXPECT_STREQ(pl.date, "2012-02-22 ");

    // A playlist that is not there.
    EXPECT_EQ(info_of("D:\\MISC\\pList0042.pls", &info), -1);
  });
}

}  // namespace
