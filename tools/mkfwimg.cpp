// mkfwimg: writes the firmware image file (the file the camcorder's
// firmware update reads from a card, and the build's flash contents).
//
//   mkfwimg [options] OUT NAME=FILE|NAME=code:FILE|NAME=placeholder ...
//   mkfwimg --code-payload NAME FILE OUT [gzip]
//
// See usage() for the options; tools/fwimg.h for the format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/harness/code_head.h"
#include "src/bld/bld.h"
#include "tools/fwimg.h"

namespace {

// Turns command-line arguments into a firmware image file or, with --code-payload, into one code
// payload. main gathers sizes, versions, a date and the images as it reads the arguments, taking
// each payload from read_file, code_payload or the placeholder maker; only then does it set dates
// and versions and pass everything to fwimg::build. OUT is opened after the whole content is
// ready, so rejected input leaves it untouched. Unknown options and missing values print this text
// and return 2, while errors that fail reports return 1.
void usage(std::ostream& o) {
  o << "usage: mkfwimg [options] OUT NAME=FILE|NAME=code:FILE|NAME=placeholder ...\n"
       "       mkfwimg --code-payload NAME FILE OUT [gzip]\n"
       "\n"
       "Writes the firmware image file OUT: a 548-byte header, then each given\n"
       "partition image (256-byte header and payload) at the next 2048-byte\n"
       "boundary, in partition index order. NAME is one of bst ptb bld hal pba\n"
       "pri sec bak rmd rom dsp lnx; FILE is the payload.\n"
       "\n"
       "NAME=code:FILE makes the payload of a code partition (bst, bld, hal,\n"
       "pri, sec, bak): a 64-byte code head (kind, code offset and size, total\n"
       "size, CRC-32 of the bytes after the head, entry vireo_image_entry) and\n"
       "FILE, the host shared object that stands for the image's code.\n"
       "--code-payload writes such a payload alone to OUT (FILE placeholder:\n"
       "the placeholder payload; for bst, FILE builtin: the bootstrap's header\n"
       "and parameter block behind a head naming the chip's built-in routine\n"
       "bst_reset); it must fit the partition's default size. With gzip the\n"
       "payload is one gzip member (a kernel partition's: pri, sec, bak), which\n"
       "the boot loader inflates; an image of it carries the gzip flag.\n"
       "\n"
       "NAME=placeholder writes a 256-byte placeholder payload (\"VIREO\n"
       "PLACEHOLDER <name>\") that stands for no image (tests use it). The\n"
       "build's image (vireofwh.bin) carries the build's bst.bin (bootstrap)\n"
       "and bld.bin (boot loader); pri is the build's kernel.bin (code head and\n"
       "the stripped kernel image module; a placeholder in the sanitizer build,\n"
       "whose module is larger than the partition); hal is the build's\n"
       "hal_part.bin (the HAL image, then a code head and the HAL's code module\n"
       "from the image's first 64-byte boundary on, as mkhal writes it); rom and\n"
       "dsp are the build's romfs.bin and dsp.bin.\n"
       "\n"
       "Options:\n"
       "  --date YYYY-MM-DD       build date of every image (default 2012-02-22)\n"
       "  --version NAME=MAJ.MIN  version of one image (defaults: bst 1.3, bld 1.3,\n"
       "                          hal 5.1, pri 3.0, rom 2.0, dsp 0.1, others 1.0)\n"
       "  --size NAME=BYTES       partition size written in the header (any of the\n"
       "                          20 names, bst ... cal); payloads must fit it\n";
}

// An empty file reads successfully as an empty vector; code_payload refuses that itself, a plain
// NAME=FILE accepts it.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Splits "NAME=VALUE"; the index of NAME (< limit) or -1.
int split(const std::string& arg, uint32_t limit, std::string* value) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos) return -1;
  const int i = fwimg::index_of(arg.substr(0, eq));
  // With the limit kImages, raw=1 is refused; with kIds, as --size uses, it gives 15. value is
  // left as it was on -1.
  if (i < 0 || static_cast<uint32_t>(i) >= limit) return -1;
  *value = arg.substr(eq + 1);
  return i;
}

// Returns 1 so that a caller can report and leave in one statement; a failure in code_payload
// becomes the exit status the same way.
int fail(const std::string& what) {
  std::cerr << "mkfwimg: " << what << "\n";
  return 1;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && written;
}

// The payload of code partition `name` around the code in `path`.
int code_payload(const std::string& name, const std::string& path, std::vector<uint8_t>* out) {
  codehead::code_kind kind{};
  if (!codehead::kind_of_partition(name, &kind)) return fail(name + " is not a code partition");
  // The words placeholder and builtin win over file names; a file called placeholder has to be
  // given as ./placeholder.
  if (path == "placeholder") {
    *out = fwimg::placeholder_payload(static_cast<uint32_t>(fwimg::index_of(name)));
    return 0;
  }
  if (path == "builtin") {
    // The bootstrap's 2 KiB hold no host code: its head names the
    // routine built into the simulated chip, and its CRC covers the
    // header and parameter block the routine runs from.
    if (kind != codehead::code_kind::bootstrap) return fail("only bst is built in");
    std::vector<uint8_t> block(BST_IMAGE_HEAD);
    bst_build_image(block.data());
    *out = codehead::make_payload(kind, block, "bst_reset");
    return 0;
  }
  std::vector<uint8_t> code;
  if (!read_file(path, &code)) return fail("cannot read " + path);
  if (code.empty() || code.size() > 0x10000000u) return fail(path + ": no code or too long");
  *out = codehead::make_payload(kind, code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::array<uint32_t, fwimg::kIds> sizes = fwimg::default_sizes();
  std::vector<fwimg::Image> images;
  std::vector<std::pair<int, uint32_t>> versions;
  uint32_t date = 0;
  std::string out;
  if (argc >= 2 && std::strcmp(argv[1], "--code-payload") == 0) {
    // The count of five covers the program name, the option, NAME, FILE and OUT; a sixth argument
    // is accepted only if it is the word gzip.
    const bool gz = argc == 6 && std::strcmp(argv[5], "gzip") == 0;
    if (argc != 5 && !gz) {
      usage(std::cerr);
      return 2;
    }
    std::vector<uint8_t> payload;
    if (const int r = code_payload(argv[2], argv[3], &payload)) return r;
    if (gz) {
      const std::string name = argv[2];
      // image_flag marks gzip payloads for just these three, so a compressed payload elsewhere
      // would carry no sign that it needs inflating.
      if (name != "pri" && name != "sec" && name != "bak") return fail("only a kernel partition is compressed");
      payload = fwimg::gzip(payload);
      if (payload.empty()) return fail("cannot compress " + std::string(argv[3]));
    }
    // The length after compression counts, and against the default size, since --size is not read
    // in this form: pri has 0x600000 bytes.
    const uint32_t room = fwimg::default_sizes()[fwimg::index_of(argv[2])];
    if (payload.size() > room)
      return fail(std::string(argv[2]) + ": " + std::to_string(payload.size()) + " bytes do not fit its " +
                  std::to_string(room) + " bytes");
    return write_file(argv[4], payload) ? 0 : fail(std::string("cannot write ") + argv[4]);
  }
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    std::string v;
    if (arg == "-h" || arg == "--help") {
      usage(std::cout);
      return 0;
    }
    // Checked once here, so the branches below can take argv[++a] without testing the end again.
    if ((arg == "--date" || arg == "--version" || arg == "--size") && a + 1 >= argc) {
      usage(std::cerr);
      return 2;
    }
    if (arg == "--date") {
      unsigned y = 0, m = 0, d = 0;
      // The year must fit 16 bits. Month and day start at 1, so a packed date is never 0, the
      // value that means no --date was given.
      if (std::sscanf(argv[++a], "%u-%u-%u", &y, &m, &d) != 3 || y > 0xffff || m < 1 || m > 12 || d < 1 || d > 31)
        return fail(std::string("bad date ") + argv[a]);
      date = (y << 16) | (m << 8) | d;
    } else if (arg == "--version") {
      unsigned maj = 0, min = 0;
      const int i = split(argv[++a], fwimg::kImages, &v);
      // Each half must fit 16 bits; bst=1.10 becomes 0x0001000a, minor ten. 0.0 is refused.
      if (i < 0 || std::sscanf(v.c_str(), "%u.%u", &maj, &min) != 2 || maj > 0xffff || min > 0xffff || (maj | min) == 0)
        return fail(std::string("bad version ") + argv[a]);
      // Kept aside because the option may stand before or after its image. If one partition is
      // named twice, the later version wins.
      versions.emplace_back(i, (maj << 16) | min);
    } else if (arg == "--size") {
      const int i = split(argv[++a], fwimg::kIds, &v);
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 0);
      // Base 0 takes 0x600000 as well as decimal, and a leading 0 means octal. The empty value
      // needs its own test, since strtoul leaves *end at the terminator for it too.
      if (i < 0 || v.empty() || *end || n > 0xffffffffu) return fail(std::string("bad size ") + argv[a]);
      sizes[i] = static_cast<uint32_t>(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage(std::cerr);
      return 2;
    } else if (out.empty()) {
      // The first plain argument is OUT, wherever options stand; later ones must be NAME=VALUE
      // images.
      out = arg;
    } else {
      const int i = split(arg, fwimg::kImages, &v);
      if (i < 0 || v.empty()) return fail("bad partition argument " + arg);
      std::vector<uint8_t> payload;
      if (v == "placeholder") {
        payload = fwimg::placeholder_payload(i);
      } else if (v.rfind("code:", 0) == 0) {
        if (const int r = code_payload(fwimg::kNames[i], v.substr(5), &payload)) return r;
      } else if (!read_file(v, &payload)) {
        return fail("cannot read " + v);
      }
      images.push_back(fwimg::make_image(i, std::move(payload)));
    }
  }
  if (out.empty()) {
    usage(std::cerr);
    return 2;
  }
  for (fwimg::Image& img : images) {
    // Changing date and version after make_image works because part_header reads them later,
    // inside build.
    if (date) img.ver_date = date;
    for (const auto& [i, ver] : versions)
      if (static_cast<uint32_t>(i) == img.index) img.ver_num = ver;
  }
  std::string err;
  const std::vector<uint8_t> file = fwimg::build(images, sizes, true, &err);
  // A successful build is at least 2048 bytes, even with no images, so an empty result can only
  // mean an error.
  if (file.empty()) return fail(err);
  return write_file(out, file) ? 0 : fail("cannot write " + out);
}
