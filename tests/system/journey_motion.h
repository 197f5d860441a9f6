// How the picture of a recorded movie moves, measured on the movie's
// decoded pictures (ffmpeg): the luma pictures at a small size, the
// horizontal shift of one picture against another, and the spread of a
// row of shifts. The detailed scene pans slowly by itself, so a still
// camera gives an even shift; a shake makes it swing; a zoom makes it
// larger by the zoom's factor.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace motion {

// The luma pictures of a movie at w x h (empty when ffmpeg cannot read it).
inline std::vector<std::vector<uint8_t>> pictures(const std::string& file, const std::string& dir, unsigned w,
                                                  unsigned h) {
  const std::string raw = dir + "/luma.raw";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file + " -map 0:v:0 -vf scale=" + std::to_string(w) + ":" +
                   std::to_string(h) + ":flags=area -pix_fmt gray -f rawvideo -y " + raw))
    return {};
  const std::string b = systest::read_file(raw);
  std::vector<std::vector<uint8_t>> out;
  for (std::size_t at = 0; at + w * h <= b.size(); at += w * h)
    out.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + w * h));
  return out;
}

// The horizontal shift of picture b against picture a, both w x h (the
// view moved right by dx when a's content lies dx further right in a):
// the smallest mean absolute difference over the centre, within +-search
// pixels (and, where the view may also have moved up or down, over
// vertical shifts within +-search_y). Each pixel's difference counts up to
// kMismatch only: the scene's object crosses the picture on its own path,
// and its stripes, large when zoomed in, would otherwise outweigh the
// background the view's motion is measured on.
constexpr int kMismatch = 32;
inline int shift_x(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned w, unsigned h, int search,
                   int search_y = 0) {
  int best = 0;
  double best_sad = 1e300;
  const int x0 = search, x1 = int(w) - search;
  const int y0 = std::max(int(h) / 8, search_y), y1 = int(h) - y0;
  for (int dy = -search_y; dy <= search_y; ++dy)
    for (int dx = -search; dx <= search; ++dx) {
      double sad = 0;
      for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; ++x)
          sad += std::min(kMismatch, std::abs(int(a[(y + dy) * w + x + dx]) - int(b[y * w + x])));
      if (sad < best_sad) {
        best_sad = sad;
        best = dx;
      }
    }
  return best;
}

// The shifts between the pictures `step` apart, from every `every`-th
// picture on.
inline std::vector<int> shifts(const std::vector<std::vector<uint8_t>>& pics, unsigned w, unsigned h, int search,
                               std::size_t step = 1, std::size_t every = 1, int search_y = 0) {
  std::vector<int> s;
  for (std::size_t i = step; i < pics.size(); i += every)
    s.push_back(shift_x(pics[i - step], pics[i], w, h, search, search_y));
  return s;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The spread of the shifts: their mean absolute deviation from the median
// (the scene's own pan is the median).
inline double spread(const std::vector<int>& s) {
  if (s.empty()) return 0;
  std::vector<int> sorted = s;
  std::sort(sorted.begin(), sorted.end());
  const int m = sorted[sorted.size() / 2];
  double d = 0;
  for (int v : s) d += std::abs(v - m);
  return d / double(s.size());
}

// The swing of the shifts about the scene's own pan, which turns round at
// its ends: their mean absolute deviation from the median of the shifts
// within `half` of each (a window of a shake's period or two).
inline double swing(const std::vector<int>& s, std::size_t half) {
  if (s.empty()) return 0;
  double d = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t from = i > half ? i - half : 0, to = std::min(s.size(), i + half + 1);
    std::vector<int> w(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to));
    std::sort(w.begin(), w.end());
    d += std::abs(s[i] - w[w.size() / 2]);
  }
  return d / double(s.size());
}

// The median size of the shifts (the pan's speed, whichever way it goes).
inline double typical(const std::vector<int>& s) {
  std::vector<double> a;
  for (int v : s) a.push_back(std::abs(v));
  return median(a);
}

}  // namespace motion
