// Reads the text of a picture as a person would: the pixels of the text's
// colour are made black on white, enlarged, and read by tesseract; and
// compares what it read with the text that should be there.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/shell_out.h"

namespace vtest {

// Whether ImageMagick's convert and tesseract (with its English data) are
// there; the message says what to install when they are not.
inline std::string ocr_missing() {
  int rc = 0;
  shell_out("command -v convert && command -v tesseract && tesseract --list-langs | grep -qx eng", &rc, Stderr::kDrop);
  return rc == 0 ? ""
                 : "needs convert and tesseract with English (Debian imagemagick, tesseract-ocr, tesseract-ocr-eng)";
}

// The text of the region (x, y, w, h) of a PNG, where the text is drawn in
// the colour "#rrggbb"; x_scale 0.5 first halves the picture's width (the
// LCD's pictures, whose screen columns are two pixels wide).
inline std::string ocr(const std::string& png, int x, int y, int w, int h, const std::string& ink,
                       double x_scale = 1.0) {
  char tmp[] = "/tmp/vireo_ocr_XXXXXX";
  const int fd = mkstemp(tmp);
  if (fd < 0) return "";
  close(fd);
  const std::string out = std::string(tmp) + ".png";
  char geometry[96];
  std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", w, h, x, y);
  const std::string scale =
      x_scale == 1.0 ? "" : " -filter point -resize " + std::to_string(int(x_scale * 100)) + "%x100%";
  shell_out("convert '" + png + "' -crop " + geometry + " +repage" + scale + " -fuzz 2% -fill '#010203' -opaque '" +
                ink +
                "' -fuzz 0 -fill white +opaque '#010203' -fill black -opaque '#010203'"
                " -filter point -resize 400% -bordercolor white -border 40 '" +
                out + "'",
            nullptr, Stderr::kDrop);
  // One thread: the tests run side by side.
  std::string text = shell_out("OMP_THREAD_LIMIT=1 tesseract '" + out + "' - --psm 6", nullptr, Stderr::kDrop);
  std::remove(out.c_str());
  std::remove(tmp);
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Letters (lower case) and digits only.
inline std::string ocr_key(const std::string& s) {
  std::string k;
  for (unsigned char c : s)
    if (std::isalnum(c)) k += char(std::tolower(c));
  return k;
}

// Whether what was read is the expected text, but for one character in
// five (what tesseract mistakes in small bold letters: "(" for "{", "3" for
// "27"), never more; spaces and punctuation aside.
inline bool ocr_reads(const std::string& read, const std::string& expected) {
  const std::string a = ocr_key(read), b = ocr_key(expected);
  if (b.empty()) return a.empty();
  std::vector<size_t> d(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t prev = d[0];
    d[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cur = d[j];
      d[j] = std::min({d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] == b[j - 1] ? 0 : 1)});
      prev = cur;
    }
  }
  return d[b.size()] <= std::max<size_t>(b.size() / 5, a.size() == b.size() ? 1 : 0);
}

}  // namespace vtest
