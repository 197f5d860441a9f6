// The 16-bit name test of the file API (`t fioffs_uc SLOT`): a directory
// and a file with UTF-16 names and text, listed back byte by byte.
#include <string.h>

#include "kernel.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/fio/fs/ff.h"

namespace {

// A NUL-terminated UTF-16 string of the drive letter and path.
void with_drive(uint16_t* out, char letter, const char16_t* path) {
  out[0] = static_cast<uint16_t>(letter);
  uint32_t n = 1;
  for (const char16_t* p = path; *p && n < 63; ++p) out[n++] = *p;
  out[n] = 0;
}

void print_name(const char* title, const uint8_t* name) {
  test_printf("%s", title);
  for (uint32_t i = 0; i + 1 < FF_NAME_BYTES && (name[i] || name[i + 1]); i += 2)
    test_printf("0x%02x 0x%02x ", name[i], name[i + 1]);
  test_printf("\n");
}

int uc_test(char letter) {
  test_printf("ffs unicode testing:\n");
  if (fs_set_codemode(1) != 0) test_printf("set to unicode failed!\n");
  uint16_t path[64];
  int rc = 0;
  static const char16_t kDir[] = {u'A', 0x7f8e, u'B', 0x570b, u'C', 0x65b0, u'D', 0x5dde, u'E', u'F', 0};
  // The text of the file: byte-order mark, six ideographs, "UNICODE", CR LF
  // and a sentence (72 bytes).
  static const char16_t kText[] = u"\xfeff\x9019\x500b\x6587\x5b57\x6a94\x662fUNICODE\r\nThis file is UNICODE";
  FF_FILE* f = nullptr;
  with_drive(path, letter, u":");
  if (ff_chdir(path) != 0) {
    test_printf("ff_chdir failed!\n");
    rc = -1;
  }
  if (rc == 0) {
    ff_mkdir(u"UNICODE");  // it may be there from an earlier run
    if (ff_chdir(u"UNICODE") != 0) {
      test_printf("ff_chdir failed!\n");
      rc = -1;
    }
  }
  if (rc == 0 && ff_mkdir(kDir) != 0) {
    test_printf("ff_mkdir failed!\n");
    rc = -1;
  }
  if (rc == 0 && (f = ff_fopen(u"NEWFILE.TXT", "w")) == nullptr) {
    test_printf("ff_fopen failed!\n");
    rc = -1;
  }
  if (rc == 0) {
    uint8_t bytes[72];
    for (uint32_t i = 0; i < 36; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(kText[i] & 0xffu);
      bytes[2 * i + 1] = static_cast<uint8_t>(kText[i] >> 8);
    }
    if (ff_fwrite(bytes, sizeof bytes, 1, f) != 1) test_printf("ff_fwrite failed!\n");
    ff_fclose(f);
    with_drive(path, letter, u":\\UNICODE\\*.*");
    FF_DTA dta;
    memset(&dta, 0, sizeof dta);
    for (int r = ff_fsfirst(path, 127, &dta); r == 0; r = ff_fsnext(&dta)) {
      if (dta.attr & 0x08u) continue;  // a volume label
      if (dta.short_name[0] || dta.short_name[1]) print_name("FileName: ", dta.short_name);
      if (dta.long_name[0] || dta.long_name[1]) print_name("LongName: ", dta.long_name);
    }
  }
  if (fs_set_codemode(0) != 0) test_printf("set to ascii failed!\n");
  return rc;
}

}  // namespace

extern "C" int fioffs_uc_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "fioffs_uc";
  if (argc != 2) {
    test_printf("Usage: %s [slot]\n", self);
    return -1;
  }
  const int slot = stor_slot_of(argv[1]);
  if (slot < 0) {
    test_printf("Usage: %s [slot]\n", self);
    return -2;
  }
  if (!stor_slot_present(slot)) return -3;
  return uc_test(static_cast<char>('a' + slot));
}
