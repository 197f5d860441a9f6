// The field locators of the "aaa_function" and "ae_info" tuning REGs, over
// the value conversion of a load and of a save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/img/params/imgtune.h"

namespace {

// Makes a PARAM of one value. The zeroed struct and the copy of at most size - 1 characters keep
// the name terminated. The text is not copied, so the caller's buffer must outlive the PARAM.
IMGTUNE_PARAM param(uint32_t index, const char* name, uint32_t type, char* text) {
  IMGTUNE_PARAM p{};
  p.index = index;
  std::strncpy(p.name, name, sizeof p.name - 1);
  p.type = type;
  p.count = 1;
  p.text = text;
  return p;
}

TEST(ImgtuneFields, LoadingAeInfoFillsTheStorageInItsOwnOrder) {
  // This global picks the direction: 1 converts text into storage, 0 storage into text.
  imgtune_mode = 1;
  uint32_t storage[4] = {};
  const char* kNames[4] = {"agc_index", "shutter_index", "iris_index", "dgain"};
  const char* kValues[4] = {"40", "1200", "3", "1024"};
  for (uint32_t i = 0; i < 4; ++i) {
    char text[16];
    std::strcpy(text, kValues[i]);
    IMGTUNE_PARAM p = param(i, kNames[i], IMGTUNE_S32, text);
    EXPECT_EQ(imgtune_ae_info_field(i, &p, storage), 0);
  }
  EXPECT_EQ(storage[0], 1200u);  // shutter_index first
  EXPECT_EQ(storage[1], 40u);    // then agc_index
  EXPECT_EQ(storage[2], 3u);
  EXPECT_EQ(storage[3], 1024u);
  char text[8] = "5";
  // Index 4 is past the four fields and is refused.
  IMGTUNE_PARAM p = param(4, "extra", IMGTUNE_S32, text);
  EXPECT_EQ(imgtune_ae_info_field(4, &p, storage), -1);
}

TEST(ImgtuneFields, SavingAaaFunctionWritesTheBytesInStorageOrder) {
  imgtune_mode = 0;
  const uint8_t storage[4] = {1, 0, 2, 7};
  const char* kNames[4] = {"ae_op", "awb_op", "af_op", "adj_op"};
  std::string file;
  for (uint32_t i = 0; i < 4; ++i) {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "aaa_function.%s ", kNames[i]);
    IMGTUNE_PARAM p = param(i, kNames[i], IMGTUNE_U8, line + n);
    // The locator takes a writable pointer for both directions, hence the cast; the save only
    // reads the bytes.
    EXPECT_EQ(imgtune_aaa_function_field(i, &p, const_cast<uint8_t*>(storage)), 0);
    // The conversion moves p.text past what it wrote, so it marks the line's end: for ae_op it
    // goes from 19 to 20.
    file += std::string(line, p.text) + "\n";
  }
  EXPECT_EQ(file, "aaa_function.ae_op 1\naaa_function.awb_op 0\naaa_function.af_op 2\naaa_function.adj_op 7\n");
  // Puts the global back to loading.
  imgtune_mode = 1;
}

}  // namespace
