// The text-file helpers in a UTF-16 task: lines, tokens and comments,
// formatted writes, deletes and the NULL-handle answers.
#include <gtest/gtest.h>

#include <string>

#include "src/fio/fs/ff.h"
#include "src/fio/fs/file_text.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// ASSERT_NE returns from this helper only, so a failed open is reported but the calling test body
// carries on with its own checks.
void put(const char* path, const std::string& text) {
  FF_FILE* f = FILEopen(path, "w");
  ASSERT_NE(f, nullptr) << path;
  // An element size of 1 makes the returned element count a byte count, which also holds for the
  // empty text that one case writes.
  EXPECT_EQ(FILEwrite(text.data(), 1, uint32_t(text.size()), f), text.size());
  FILEclose(f);
}

TEST(FileText, LinesTokensPrintsAndDeletes) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ffrig::reset();
  ffrig::add_image('A', ffrig::mkfs("text.img", 40));
  ffrig::boot([] {
    fs_set_codemode(1);
    char buf[80];
    put("A:\\TWO.TXT", "abc\ndef");
    FF_FILE* f = FILEopen("A:\\TWO.TXT", "r");
    ASSERT_NE(f, nullptr);
    // The result counts the consumed newline although the buffer drops it: "abc" plus '\n' gives
    // 4. The last line has no newline and gives 3.
    EXPECT_EQ(FILEgets(buf, 80, f), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(FILEgets(buf, 80, f), 3);
    EXPECT_STREQ(buf, "def");
    // At the end of the file the buffer is emptied, so the previous line "def" does not linger in
    // it.
    EXPECT_EQ(FILEgets(buf, 80, f), 0);
    EXPECT_STREQ(buf, "");
    FILEclose(f);
    // A newline that ends the file stays in the text.
    put("A:\\END.TXT", "abc\n");
    f = FILEopen("A:\\END.TXT", "r");
    EXPECT_EQ(FILEgets(buf, 80, f), 4);
    EXPECT_STREQ(buf, "abc\n");
    uint32_t pos = 0;
    // Setting position 0 rewinds the file, so the same line is read again through the token
    // reader.
    EXPECT_EQ(FILEsetpos(f, &pos), 0);
    char tokens[80];
    char *t1 = nullptr, *t2 = nullptr, *c = nullptr;
    // The newline that FILEgets kept for this file acts as a separator here, so the token is plain
    // "abc".
    EXPECT_EQ(FILEgettokens(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_STREQ(t1, "abc");
    EXPECT_EQ(t2, nullptr);
    EXPECT_EQ(FILEgettokens(f, buf, tokens, 80, &t1, &t2, &c), -1);
    FILEclose(f);
    // A line longer than the buffer: size - 1 characters, one consumed.
    put("A:\\LONG.TXT", "0123456789\n");
    f = FILEopen("A:\\LONG.TXT", "r");
    // With size 4 three characters are stored and a fourth is consumed: "012" loses '3', "456"
    // loses '7', and the position ends at 8.
    EXPECT_EQ(FILEgets(buf, 4, f), 4);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(FILEgets(buf, 4, f), 4);
    EXPECT_STREQ(buf, "456");
    EXPECT_EQ(FILEgetpos(f, &pos), 1);
    EXPECT_EQ(pos, 8u);
    FILEclose(f);
    // Script lines: tokens and comments.
    put("A:\\SCRIPT.TXT", "WAIT 100 // pause\n// only a comment\n\t KEY\tMENU \r\n");
    f = FILEopen("A:\\SCRIPT.TXT", "r");
    EXPECT_EQ(FILEgettokens(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_STREQ(t1, "WAIT");
    EXPECT_STREQ(t2, "100");
    EXPECT_STREQ(c, "// pause");
    EXPECT_EQ(FILEgettokens(f, buf, tokens, 80, &t1, &t2, &c), 0);
    // A line with only a comment is still a success: both tokens are null and the comment pointer
    // is the start of the line buffer itself.
    EXPECT_EQ(t1, nullptr);
    EXPECT_EQ(t2, nullptr);
    EXPECT_EQ(c, buf);
    EXPECT_EQ(FILEgettokens(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_STREQ(t1, "KEY");
    EXPECT_STREQ(t2, "MENU");
    EXPECT_EQ(c, nullptr);
    FILEclose(f);
    // The player's reader: both words in lower case, the comment as it is.
    put("A:\\SCRIPT2.TXT", "BuTTon REC x // Keep Case\n\nLCD1 Hello");
    f = FILEopen("A:\\SCRIPT2.TXT", "r");
    // The third word, x, is in neither token and not in the comment.
    EXPECT_EQ(ParseNextLine(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_STREQ(t1, "button");
    EXPECT_STREQ(t2, "rec");
    EXPECT_STREQ(c, "// Keep Case");
    // The blank line returns 0 with null tokens, so a caller can tell it from the end of the file,
    // which returns -1.
    EXPECT_EQ(ParseNextLine(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_EQ(t1, nullptr);
    EXPECT_EQ(t2, nullptr);
    EXPECT_EQ(ParseNextLine(f, buf, tokens, 80, &t1, &t2, &c), 0);
    EXPECT_STREQ(t1, "lcd1");
    EXPECT_STREQ(t2, "hello");
    EXPECT_EQ(ParseNextLine(f, buf, tokens, 80, &t1, &t2, &c), -1);
    EXPECT_EQ(t1, nullptr);
    FILEclose(f);
    // A formatted text longer than 511 characters: 511 written.
    f = FILEopen("A:\\LensCaliData.csv", "w");
    const std::string big(600, 'x');
    // The result is the full formatted length, 600 + 1 + 1 = 602, so it cannot be used as the
    // number of bytes in the file.
    EXPECT_EQ(FILEprintf(f, "%s,%d", big.c_str(), 7), 602);
    FILEclose(f);
    FF_STAT st{};
    EXPECT_EQ(FILEfstat("A:\\LensCaliData.csv", &st), 0);
    EXPECT_EQ(st.size, 511u);
    // Deletes: an empty file counts as missing and stays.
    put("A:\\EMPTY.TXT", "");
    EXPECT_EQ(FILEdelete("A:\\EMPTY.TXT"), -1);
    EXPECT_EQ(FILEfstat("A:\\EMPTY.TXT", &st), 0);
    // A successful delete returns 1, not 0.
    EXPECT_EQ(FILEdelete("A:\\LensCaliData.csv"), 1);
    EXPECT_EQ(FILEfstat("A:\\LensCaliData.csv", &st), -1);
    EXPECT_EQ(FILEdelete("A:\\NONE.TXT"), -1);
    // NULL handles.
    EXPECT_EQ(FILEread(buf, 1, 1, nullptr), 0u);
    EXPECT_EQ(FILEwrite(buf, 1, 1, nullptr), 0u);
    EXPECT_EQ(FILEgetpos(nullptr, &pos), -1);
    EXPECT_EQ(FILEsetpos(nullptr, &pos), -1);
    EXPECT_EQ(FILEgets(buf, 80, nullptr), 0);
    EXPECT_EQ(FILEprintf(nullptr, "x"), 0);
    // Closing NULL has no result to check; the call only has to return.
    FILEclose(nullptr);
    fs_set_codemode(0);
  });
}

}  // namespace
