// The DCF database on card images.
#include "tests/mw/dmf/dcf_rig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "src/fio/fio_standin.h"

namespace dcfrig {

namespace {

// Wraps a word in single quotes for the shell that fstest::run is given, so paths with spaces stay
// one argument. The text itself must hold no single quote, since that would end the word early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// ASSERT_EQ can only leave a void function, and it leaves only this one: a failed command is
// recorded as a test failure, but the caller carries on with its next step.
void must(const std::string& cmdline) {
  const auto r = fstest::run(cmdline);
  ASSERT_EQ(r.status, 0) << cmdline << "\n" << r.output;
}

}  // namespace

// Builds an empty image first, then a host tree that is copied in, then the attributes, and
// returns the image's path. The image stays on disk for the caller to delete; the host tree is
// removed again.
std::string make_card(const std::string& name, const std::vector<File>& files, const std::vector<std::string>& dirs,
                      uint32_t mib, uint32_t spc) {
  // EXPECT, because ASSERT does not compile in a function that returns a value.
  EXPECT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  EXPECT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  std::string img;
  if (spc) {
    img = fstest::scratch(name);
    // mkfs.fat -C creates the image file itself and refuses one that exists, so an image left by
    // an earlier run has to go first.
    unlink(img.c_str());
    // The size argument is in 1 KiB blocks: 64 MiB is passed as 65536.
    must("mkfs.fat -F 32 -s " + std::to_string(spc) + " -C " + quote(img) + " " + std::to_string(mib * 1024));
  } else {
    img = ffrig::mkfs(name, mib, "32");
  }
  // The tree is built on the host and copied in one mcopy.
  const std::string tree = fstest::scratch(name + ".tree");
  // Whatever an earlier run left in the tree would be copied onto the card too.
  fstest::run("rm -rf " + quote(tree));
  mkdir(tree.c_str(), 0755);
  std::vector<std::string> all_dirs = dirs;
  for (const File& f : files) {
    // Each file brings in its own folder, so dirs need only name the folders that hold no file:
    // DCIM/100MEDIA/IMAG0001.JPG adds DCIM/100MEDIA.
    const auto slash = f.path.rfind('/');
    if (slash != std::string::npos) all_dirs.push_back(f.path.substr(0, slash));
  }
  std::sort(all_dirs.begin(), all_dirs.end());
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  all_dirs.erase(std::unique(all_dirs.begin(), all_dirs.end()), all_dirs.end());
  for (const std::string& d : all_dirs) std::filesystem::create_directories(tree + "/" + d);
  for (const File& f : files) {
    std::ofstream o(tree + "/" + f.path, std::ios::binary);
    o << std::string(f.size, 'x');
    // Closed before touch runs: a later flush of buffered bytes would set the modification time
    // back to now.
    o.close();
    if (!f.date.empty()) must("touch -d " + quote(f.date + " 12:00:00") + " " + quote(tree + "/" + f.path));
  }
  std::string top;
  // When its output is not a terminal, ls prints one name per line, which the getline loop relies
  // on.
  const auto r = fstest::run("ls -A " + quote(tree));
  std::istringstream in(r.output);
  for (std::string e; std::getline(in, e);)
    if (!e.empty()) top += " " + quote(tree + "/" + e);
  // -s copies folders with their contents and -m keeps the modification times set by touch. With
  // no entries there is nothing to copy, and mcopy without a source would fail.
  if (!top.empty()) must("MTOOLS_NO_VFAT=0 mcopy -s -Q -m -i " + quote(img) + top + " ::/");
  std::string ro;
  for (const File& f : files)
    if (f.ro) ro += " " + quote("::/" + f.path);
  if (!ro.empty()) must("mattrib -i " + quote(img) + " +r" + ro);
  fstest::run("rm -rf " + quote(tree));
  return img;
}

// Widens byte by byte, so it is meant for ASCII text only; no UTF-8 decoding takes place.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the low byte of each unit; a null pointer gives an empty string.
std::string n(const char16_t* s) {
  std::string o;
  for (; s && *s; ++s) o += static_cast<char>(*s);
  return o;
}

// The set-up runs inside the booted machine, ahead of body. A failed ASSERT there returns from the
// lambda, so body does not run on a half-configured database.
void boot(const std::string& image, const Setup& setup, const std::function<void()>& body,
          const std::function<void(harness::KernelRig&)>& machine) {
  ffrig::reset();
  ffrig::add_image(setup.drive, image, "32");
  // Slots are numbered from drive A, so 'D' is slot 3.
  ffrig::slots[setup.drive - 'A'].write_protect = setup.write_protect;
  if (!setup.image2.empty()) ffrig::add_image(setup.drive2, setup.image2, "32");
  ffrig::boot(
      [&] {
        fs_set_all_codemode(1);
        mqueue_table_init();
        mw_dmf_reset();
        dmf_dcf_reset();
        int root = setup.drive - 'A';
        mw_set_root_index(&root);
        // Without configure the body starts on freshly reset tables, and init, flags and the
        // prefixes have no effect.
        if (!setup.configure) {
          body();
          return;
        }
        // Both ids start at a value that the checks below reject, so a registration that leaves
        // its id unset is noticed.
        int id0 = 0xff, id2 = 0xff;
        ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id0), 0);
        ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id2), 0);
        ASSERT_EQ(id0, 0);
        ASSERT_EQ(id2, 2);
        // The parameter block passes only pointers to these strings, so they are kept in variables
        // that live until body has returned.
        const std::u16string dcim = u"DCIM", dir = u"MEDIA", tag = u"thm";
        std::u16string prefix[3];
        for (int t = 0; t < 3; ++t) prefix[t] = w(setup.prefixes[t]);
        // A real root takes one pass with type 3 and the first prefix; typed roots take three
        // passes, types 0 to 2, each with its own prefix.
        const uint32_t first = setup.real_root ? 3 : 0, last = setup.real_root ? 3 : 2;
        for (char letter : {setup.drive, setup.image2.empty() ? '\0' : setup.drive2}) {
          if (!letter) continue;
          for (uint32_t t = first; t <= last; ++t) {
            const std::u16string& p = setup.real_root ? prefix[0] : prefix[t];
            const mw_arg block[5] = {0, a(dcim.c_str()), a(dir.c_str()), a(p.c_str()), a(tag.c_str())};
            MW_DMF_CREATE req{static_cast<uint16_t>(letter), t, 0, a(block)};
            int index = 0;
            ASSERT_EQ(mw_dmf_cmd(0xbc001002, a(&req), a(&index)), 0);
          }
        }
        // cmd_value puts the current root into its handle, so the root is switched to the second
        // drive for this command and then restored, leaving the main drive current for body.
        if (!setup.image2.empty() && setup.init) {
          char16_t d2[3] = {static_cast<char16_t>(setup.drive2), u':', 0};
          int r2 = setup.drive2 - 'A';
          mw_set_root_index(&r2);
          ASSERT_EQ(cmd_value(0xbc00105e, 0, a(d2)), 0);
          mw_set_root_index(&root);
        }
        // Set before the main drive is initialised, so that its initialisation already sees these
        // flags; the second drive was initialised before them.
        if (setup.flags) {
          ASSERT_EQ(dmf_dcf_set(0xbc002006, setup.flags), 0);
        }
        if (setup.init) {
          char16_t drive[3] = {static_cast<char16_t>(setup.drive), u':', 0};
          ASSERT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
        }
        body();
      },
      machine);
}

const std::string& log() { return ffrig::log(); }

uint32_t refused_writes(char drive) { return ffrig::slots[drive - 'A'].refused_writes; }

// Pads the words with zeros to eight, so a short list is enough. A first word of 0 to 3 also
// becomes the handle's type: {1, 'D'} gives type 1, while a buffer address gives 3.
int cmd(uint32_t code, std::initializer_list<mw_arg> words) {
  std::vector<mw_arg> block(words);
  block.resize(8, 0);
  // The handle names the root type of the first word (3 when that word is
  // something else, a companion kind or a buffer).
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), block[0] <= 3 ? static_cast<uint32_t>(block[0]) : 3u};
  return mw_dmf_cmd(code, a(&h), a(block.data()));
}

// The value goes through as it is, either a number or an address made with a().
int cmd_value(uint32_t code, uint32_t type, mw_arg value) {
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), type};
  return mw_dmf_cmd(code, a(&h), value);
}

// The 200 in the block is the buffer's length in UTF-16 units, not bytes. The buffer starts
// zeroed, so a command that writes no name yields an empty string.
std::string create(uint32_t type, const char* ext, int* result, uint32_t ctype) {
  char16_t buf[200] = {0};
  const std::u16string e = w(ext);
  const int r = cmd(0xbc001021, {type, a(e.c_str()), a(buf), 200, ctype});
  if (result) *result = r;
  return n(buf);
}

// The command's return value goes to segs, the name it wrote is returned.
std::string nav(uint32_t code, uint32_t type, int* segs) {
  char16_t buf[200] = {0};
  const int r = cmd(code, {type, a(buf), 200, 0});
  if (segs) *segs = r;
  return n(buf);
}

int count(uint32_t type) { return cmd_value(0xbc00101d, type, type); }

uint32_t status() { return static_cast<uint32_t>(cmd_value(0xbc001090, 0, 0)); }

// Size 0 skips the write and leaves an empty file. A short write gives -1, but the file is closed
// either way.
int write_file(const std::string& path, uint32_t size) {
  const std::u16string p = w(path);
  FF_FILE* f = ff_fopen(p.c_str(), "w");
  if (!f) return -1;
  std::string bytes(size, 'v');
  const uint32_t n = size ? ff_fwrite(bytes.data(), 1, size, f) : 0;
  ff_fclose(f);
  return n == size ? 0 : -1;
}

// A folder that mdir cannot list gives an empty vector, the same as an empty folder.
std::vector<std::string> list(const std::string& image, const std::string& dir) {
  std::vector<std::string> out;
  const auto r = fstest::run("mdir -b -i " + quote(image) + " " + quote("::/" + dir) + " 2>/dev/null");
  if (r.status != 0) return out;
  std::istringstream in(r.output);
  for (std::string e; std::getline(in, e);) {
    while (!e.empty() && (e.back() == '/' || e.back() == '\r' || e.back() == ' ')) e.pop_back();
    const auto slash = e.rfind('/');
    if (slash != std::string::npos) e = e.substr(slash + 1);
    if (!e.empty() && e != "." && e != "..") out.push_back(e);
  }
  return out;
}

std::string attrib(const std::string& image, const std::string& path) {
  return fstest::run("mattrib -i " + quote(image) + " " + quote("::/" + path)).output;
}

std::string fsck(const std::string& image, int* st) {
  // -n makes fsck.fat only report, so the image is not repaired by being checked.
  const auto r = fstest::run("fsck.fat -n " + quote(image));
  if (st) *st = r.status;
  return r.output;
}

}  // namespace dcfrig

// ---- the card manager's drive figures, played from the file API ------------
static int standin_scardmgr_get_fs_info(int slot, scardmgr_fs_info* info) {
  FF_DEVINFO dev{};
  if (!info || ff_getdev('A' + slot, &dev) != 0) return -1;
  info->bytes_per_sector = dev.bytes_per_sector;
  info->sectors_per_cluster = dev.sectors_per_cluster;
  // Derived from the clusters: 1000 clusters of 8 sectors give 8000 sectors.
  info->total_sectors = dev.total_clusters * dev.sectors_per_cluster;
  return 0;
}
static int standin_scardmgr_get_ecl(int slot) {
  FF_DEVINFO dev{};
  // Returns the count of empty clusters, or -1 when the drive gives no figures.
  return ff_getdev('A' + slot, &dev) == 0 ? static_cast<int>(dev.empty_clusters) : -1;
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  // Runs while the program's static objects are initialised, so no test has to install the doubles
  // itself.
  FIO_STANDIN s{};
  s.scardmgr_get_fs_info = standin_scardmgr_get_fs_info;
  s.scardmgr_get_ecl = standin_scardmgr_get_ecl;
  fio_set_standin(s);
  return true;
}();
