// MP4, MOV and 3GP movies recorded from x264-made H.264 and ffmpeg-made AAC
// fed through IAV objects onto FAT32 images: ffprobe sees the codec, size,
// rate, profile and level, frame count, key frames and disposable (sdtp)
// samples, ffmpeg decodes them without error to
// the source stream's frame md5s, and fsck.fat finds the volume clean. A
// long movie grows its head by cluster insertion on 4 KiB and 32 KiB
// clusters with every stco shifted and mdat on the cluster boundary.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/mw/formats/iso/iso_rig.h"
#include "tests/support/param_name.h"

namespace {

using isorig::sh;

struct Case {
  const char* name;
  uint32_t type;
  bool audio;
  uint32_t M;
  // The frames' starts as the DSP writes them (the muxer forms the
  // processor's address itself).
  bool dsp_form = false;
};

const isorig::Video& video(uint32_t M, uint32_t n) {
  static std::map<std::pair<uint32_t, uint32_t>, isorig::Video> cache;
  auto key = std::make_pair(M, n);
  auto it = cache.find(key);
  if (it == cache.end())
    it =
        cache.emplace(key, isorig::make_video("v" + std::to_string(M) + "_" + std::to_string(n), n, 160, 96, 12, M - 1))
            .first;
  return it->second;
}

const std::vector<std::vector<uint8_t>>& aac(double seconds) {
  static std::map<int, std::vector<std::vector<uint8_t>>> cache;
  const int key = int(seconds * 10);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, isorig::make_aac("a" + std::to_string(key), seconds, 48000, 1)).first;
  return it->second;
}

std::string probe(const std::string& file, const std::string& what) {
  return sh("ffprobe -v error " + what + " -of default=nw=1 " + file);
}

bool tools() {
  return isorig::need("mediainfo", "mediainfo") && isorig::need("ffmpeg", "ffmpeg") &&
         isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") && isorig::need("fsck.fat", "dosfstools") &&
         isorig::need("mkfs.fat", "dosfstools");
}

class IsoMovie : public ::testing::TestWithParam<Case> {};

TEST_P(IsoMovie, PlaysAsTheSourceStream) {
  if (!tools()) return;
  const Case& c = GetParam();
  const isorig::Video& v = video(c.M, 60);
  isorig::Rec rec;
  rec.type = c.type;
  rec.dsp_form = c.dsp_form;
  rec.video = &v;
  rec.M = c.M;
  rec.N = 12;
  if (c.audio) rec.audio = &aac(2.2);
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string vs = probe(res.file,
                               "-select_streams v -count_frames -show_entries "
                               "stream=codec_name,profile,width,height,r_frame_rate,nb_read_frames");
  EXPECT_NE(vs.find("codec_name=h264"), std::string::npos) << vs;
  EXPECT_NE(vs.find("width=160"), std::string::npos) << vs;
  EXPECT_NE(vs.find("height=96"), std::string::npos) << vs;
  EXPECT_NE(vs.find("r_frame_rate=30000/1001"), std::string::npos) << vs;
  EXPECT_NE(vs.find("nb_read_frames=60"), std::string::npos) << vs;
  // Profile and level as the source stream says.
  const std::string pl = probe(res.file, "-select_streams v -show_entries stream=profile,level");
  EXPECT_EQ(pl, probe(v.annexb, "-select_streams v -show_entries stream=profile,level"));
  EXPECT_NE(pl.find("profile=High"), std::string::npos) << pl;
  EXPECT_EQ(pl.find("level=-99"), std::string::npos) << pl;
  // sdtp: the B pictures, which no picture refers to, are the disposable
  // samples (sample_is_depended_on 2); the rest may be referred to.
  const std::string sdtp = isorig::find_box(isorig::read(res.file), {"moov", "trak", "mdia", "minf", "stbl", "sdtp"});
  if (c.M > 1) {
    ASSERT_EQ(sdtp.size(), 4u + v.frames.size()) << "one byte per sample behind the version and flags";
    for (size_t i = 0; i < v.frames.size(); ++i)
      EXPECT_EQ(uint8_t(sdtp[4 + i]), v.frames[i].type == 4 ? 0x08 : 0x00) << "sample " << i;
  }
  const std::string dur = probe(res.file, "-select_streams v -show_entries stream=duration");
  EXPECT_NE(dur.find("duration=2.002"), std::string::npos) << dur;
  if (c.audio) {
    const std::string as = probe(res.file, "-select_streams a -show_entries stream=codec_name,sample_rate,channels");
    EXPECT_NE(as.find("codec_name=aac"), std::string::npos) << as;
    EXPECT_NE(as.find("sample_rate=48000"), std::string::npos) << as;
  } else {
    EXPECT_EQ(probe(res.file, "-select_streams a -show_entries stream=index"), "");
  }
  // Key flags only on the IDR samples (every 12th in decode order).
  const std::string pk = probe(res.file, "-select_streams v -show_entries packet=flags");
  std::istringstream in(pk);
  int n = 0, keys = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags=", 0) != 0) continue;
    if (line[6] == 'K') {
      ++keys;
      EXPECT_EQ(n % 12, 0) << "packet " << n;
    }
    ++n;
  }
  EXPECT_EQ(n, 60);
  EXPECT_EQ(keys, 5);
  // Decode times rise by a frame each; presentation times are the source
  // stream's, shifted by one constant (the composition offset).
  {
    std::istringstream times(
        sh("ffprobe -v error -select_streams v -show_entries packet=pts_time,dts_time -of csv=p=0 " + res.file));
    std::vector<std::pair<double, double>> pd;
    for (std::string line; std::getline(times, line);) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      pd.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
    }
    ASSERT_EQ(pd.size(), v.frames.size());
    const double shift = pd[0].first - v.frames[0].pts / 90000.0;
    for (size_t i = 0; i < pd.size(); ++i) {
      EXPECT_NEAR(pd[i].first, v.frames[i].pts / 90000.0 + shift, 0.0015) << "pts of packet " << i;
      if (i) {
        EXPECT_NEAR(pd[i].second - pd[i - 1].second, 1001.0 / 30000.0, 0.0015) << "dts step at packet " << i;
      }
      EXPECT_LE(pd[i].second, pd[i].first + 1e-6) << "dts after pts at packet " << i;
    }
  }
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const auto md5 = isorig::framemd5(res.file);
  ASSERT_EQ(md5.size(), v.md5.size());
  for (size_t i = 0; i < md5.size(); ++i) EXPECT_EQ(md5[i], v.md5[i]) << "frame " << i;
  const std::string fsck = sh("fsck.fat -n " + res.image + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
}

const Case kCases[] = {
    {"mp4_aac_m1", ISOMUX_MP4, true, 1},
    {"mp4_aac_m3", ISOMUX_MP4, true, 3},
    {"mp4_none_m3", ISOMUX_MP4, false, 3},
    {"mov_aac_m3", ISOMUX_MOV, true, 3},
    {"mov_none_m1", ISOMUX_MOV, false, 1},
    {"3gp_aac_m3", ISOMUX_3GP, true, 3},
    {"3gp_none_m1", ISOMUX_3GP, false, 1},
    {"mp4_aac_m3_dsp_form", ISOMUX_MP4, true, 3, true},
    {"mov_aac_m1_dsp_form", ISOMUX_MOV, true, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Table, IsoMovie, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

class LongMovie : public ::testing::TestWithParam<uint32_t> {};

// More than 1024 samples (index flushes) and a moov larger than a cluster.
TEST_P(LongMovie, GrowsTheHeadByClusterInsertion) {
  if (!tools()) return;
  const uint32_t cs = GetParam() * 1024;
  const isorig::Video& v = video(3, 1500);
  isorig::Rec rec;
  rec.cluster_kib = GetParam();
  rec.video = &v;
  rec.M = 3;
  rec.N = 12;
  rec.audio = &aac(51);
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string bytes = isorig::read(res.file);
  const auto top = isorig::boxes(bytes);
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(top[0].type, "ftyp");
  EXPECT_EQ(top[1].type, "moov");
  EXPECT_EQ(top[2].type, "mdat");
  EXPECT_GT(top[1].size, cs) << "the moov must outgrow the cluster";
  EXPECT_EQ(top[2].at % cs, cs - 4) << "mdat's type starts a cluster";
  // mediainfo's own walk of the file finds the mdat header there too.
  {
    const std::string mi = sh("mediainfo --Details=1 " + res.file);
    const std::regex name_at(R"(^([0-9A-F]+)\s+Name:\s+mdat\s*$)");
    std::istringstream in(mi);
    long at = -1;
    for (std::string line; std::getline(in, line) && at < 0;) {
      std::smatch m;
      if (std::regex_search(line, m, name_at)) at = std::stol(m[1], nullptr, 16);
    }
    EXPECT_EQ(at, long(top[2].at + 4)) << mi.substr(0, 3000);
    EXPECT_EQ(at % long(cs), 0) << "mediainfo sees mdat's type at the start of a cluster";
  }
  EXPECT_EQ(top[2].at + top[2].size, bytes.size());
  EXPECT_NE(res.log.find("Before insert"), std::string::npos);
  const std::string vs = probe(res.file, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_NE(vs.find("nb_read_frames=1500"), std::string::npos) << vs;
  // sdtp read back from the index file: the B pictures alone disposable.
  const std::string sdtp = isorig::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "sdtp"});
  ASSERT_EQ(sdtp.size(), 4u + v.frames.size());
  for (size_t i = 0; i < v.frames.size(); ++i)
    ASSERT_EQ(uint8_t(sdtp[4 + i]), v.frames[i].type == 4 ? 0x08 : 0x00) << "sample " << i;
  // The first chunk offset points at the first sample, behind mdat.
  const std::string pk = probe(res.file, "-select_streams v -show_entries packet=pos -read_intervals %+#1");
  EXPECT_NE(pk.find("pos=" + std::to_string(top[2].at + 8)), std::string::npos) << pk;
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(isorig::framemd5(res.file), v.md5);
  const std::string fsck = sh("fsck.fat -n " + res.image + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Clusters, LongMovie, ::testing::Values(4u, 32u),
                         [](const auto& i) { return std::to_string(i.param) + "k"; });

}  // namespace

namespace {

struct AudioCase {
  const char* name;
  uint32_t type;   // container
  uint32_t audio;  // FMT_AUDIO_*
  const char* codec;
  const char* tag;
};

class IsoAudio : public ::testing::TestWithParam<AudioCase> {};

// PCM (MOV only, 16-bit little-endian: sowt) and IMA ADPCM beside H.264.
TEST_P(IsoAudio, DecodesBesideTheVideo) {
  if (!tools()) return;
  const AudioCase& c = GetParam();
  const isorig::Video& v = video(3, 60);
  uint32_t spf = 1024;
  static std::vector<std::vector<uint8_t>> pcm, ima;
  static uint32_t ima_spf = 0;
  if (pcm.empty()) pcm = isorig::make_pcm(100, 1024, 1);
  if (ima.empty()) ima = isorig::make_ima("ima", 2.2, 48000, 1, &ima_spf);
  isorig::Rec rec;
  rec.type = c.type;
  rec.video = &v;
  rec.M = 3;
  rec.N = 12;
  rec.audio_type = c.audio;
  if (c.audio == FMT_AUDIO_PCM) {
    rec.audio = &pcm;
  } else {
    rec.audio = &ima;
    spf = ima_spf;
  }
  rec.audio_spf = spf;
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string as =
      probe(res.file, "-select_streams a -show_entries stream=codec_name,codec_tag_string,sample_rate");
  EXPECT_NE(as.find(std::string("codec_name=") + c.codec), std::string::npos) << as;
  EXPECT_NE(as.find(std::string("codec_tag_string=") + c.tag), std::string::npos) << as;
  EXPECT_NE(as.find("sample_rate=48000"), std::string::npos) << as;
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(isorig::framemd5(res.file), v.md5);
  if (c.audio == FMT_AUDIO_PCM) {
    // The samples come back as they went in (one frame less: audio is cut to the video's length).
    const std::string raw = sh("ffmpeg -v error -i " + res.file + " -map 0:a -f s16le -");
    std::string want;
    for (size_t i = 0; i < raw.size() / 2048 && i < pcm.size(); ++i) want.append(pcm[i].begin(), pcm[i].end());
    EXPECT_GT(raw.size(), 50u * 2048);
    EXPECT_EQ(raw.substr(0, want.size()), want);
  }
}

const AudioCase kAudio[] = {
    {"mov_pcm", ISOMUX_MOV, FMT_AUDIO_PCM, "pcm_s16le", "sowt"},
    {"mov_ima", ISOMUX_MOV, FMT_AUDIO_IMA_ADPCM, "adpcm_ima_wav", "ms[0][17]"},
    {"mp4_ima", ISOMUX_MP4, FMT_AUDIO_IMA_ADPCM, "adpcm_ima_wav", "ms[0][17]"},
};
INSTANTIATE_TEST_SUITE_P(Audio, IsoAudio, ::testing::ValuesIn(kAudio),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
