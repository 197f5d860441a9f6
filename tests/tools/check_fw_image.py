#!/usr/bin/env python3
"""Reads firmware image files as an outside reader would (zlib's CRC-32).

  check_fw_image.py build IMAGE HAL ROMFS DSP BST BLD code|placeholder
      the build's image: every header, offset, length and CRC; the hal, rom
      and dsp payloads equal the build's files; pri is one gzip member (the
      image's gzip flag set) of a code head and the stripped kernel image
      module (readelf), and bst and bld are the
      build's boot images, or in the sanitizer build pri, bst and bld are
      placeholders; the header values of each image.
  check_fw_image.py edges MKFWIMG WORKDIR
      the writer's layout rules and refusals.
"""
import gzip
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import zlib

NAMES = ["bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom",
         "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"]
SIZES = [0x800, 0x40000, 0x80000, 0x40000, 0, 0x600000, 0, 0, 0, 0xf00000,
         0x500000, 0, 0, 0, 0, 0xc00000, 0x2800000, 0, 0x40000, 0x80000]
DATE = (2012 << 16) | (2 << 8) | 22
# index: (ver_num, mem_addr, flag) of this firmware's images
VALUES = {0: (0x10003, 0, 1), 2: (0x10003, 0xc0000000, 0), 3: (0x50001, 0xc00a0000, 0),
          5: (0x30000, 0xc0100000, 0), 9: (0x20000, 0, 1), 10: (0x1, 0xc27fffb0, 0)}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def words(data, off, n):
    return list(struct.unpack_from("<%dI" % n, data, off))


def next_boundary(pos):
    return pos + (2048 - pos % 2048)


def read_image(data):
    """Checks the file's structure; returns {index: (header words, payload)}."""
    check(len(data) >= 548, "file shorter than its header")
    begin, end = words(data, 0, 32), words(data, 0x80, 32)
    check(words(data, 0x100, 1)[0] == 0x33219fbd, "file magic")
    check(words(data, 0x104, 20) == SIZES, "partition sizes %s" % words(data, 0x104, 20))
    check(words(data, 0x154, 12) == [0] * 12, "words at 0x154")
    check(words(data, 0x184, 5) == [1000] * 5, "zone limits")
    check(words(data, 0x198, 5) == [0] * 5, "words at 0x198")
    check(words(data, 0x1ac, 5) == [24] * 5, "spare ratios")
    check(words(data, 0x1c0, 5) == [0] * 5, "words at 0x1c0")
    check(words(data, 0x1d4, 5) == [24, 24, 24, 5, 5], "minimum spares")
    check(words(data, 0x1e8, 5) == [0] * 5, "words at 0x1e8")
    check(words(data, 0x1fc, 5) == [0, 16, 16, 0, 0], "table copies")
    check(data[0x210:0x224] == bytes(20), "last 20 header bytes")
    check(begin[12:] == [0] * 20 and end[12:] == [0] * 20, "offsets beyond index 11")
    parts = {}
    last = 548
    for i in range(12):
        b, e = begin[i], end[i]
        if b == 0 and e == 0:
            continue
        check(b == next_boundary(last), "%s begins at %#x, not at the boundary after %#x" % (NAMES[i], b, last))
        h = words(data, b, 7)
        crc, ver, date, length, mem, flag, magic = h
        check(magic == 0xa324eb90, "%s header magic %#x" % (NAMES[i], magic))
        check(e == b + 256 + length, "%s end %#x, begin %#x, img_len %#x" % (NAMES[i], e, b, length))
        check(data[b + 28:b + 256] == bytes(228), "%s header reserved bytes" % NAMES[i])
        payload = data[b + 256:e]
        check(len(payload) == length, "%s payload cut by the end of the file" % NAMES[i])
        check(zlib.crc32(payload) == crc, "%s CRC-32 %#x, zlib says %#x" % (NAMES[i], crc, zlib.crc32(payload)))
        check(ver != 0 and date != 0, "%s version or date 0" % NAMES[i])
        check(data[last:b] == bytes(b - last), "%s gap not zero" % NAMES[i])
        check(length <= SIZES[i], "%s longer than its partition" % NAMES[i])
        parts[i] = (h, payload)
        last = e
    check(len(data) == next_boundary(last), "file length %#x, expected %#x" % (len(data), next_boundary(last)))
    check(data[last:] == bytes(len(data) - last), "file padding not zero")
    return parts


def cmd_build(image, hal, romfs, dsp, bst, bld, pri):
    parts = read_image(open(image, "rb").read())
    check(sorted(parts) == [0, 2, 3, 5, 9, 10], "partitions %s" % [NAMES[i] for i in sorted(parts)])
    boot = ((0, bst), (2, bld)) if pri == "code" else ()
    for i, path in boot + ((3, hal), (9, romfs), (10, dsp)):
        if i in parts:
            check(parts[i][1] == open(path, "rb").read(), "%s payload differs from %s" % (NAMES[i], path))
    if 5 in parts and pri == "code":
        packed = parts[5][1]
        check(packed[:3] == b"\x1f\x8b\x08" and parts[5][0][5] & 2, "pri is not a gzip member with the gzip flag")
        try:
            unpacked = gzip.decompress(packed)
        except Exception as e:  # noqa: BLE001 (any fault of the member)
            check(False, "pri does not inflate: %s" % e)
            unpacked = b""
        check_kernel_module(check_code_head("pri", unpacked, 4))
        check(len(unpacked) > 256 * 1024, "pri payload only %d bytes" % len(unpacked))
        # A firmware update writes the kernel into the half of its 6 MiB
        # partition that is not in use, so a cut leaves the other bootable.
        check(len(parts[5][1]) <= 0x300000,
              "pri payload of %d bytes does not fit half its 6 MiB partition: an update could not keep "
              "the running kernel while it writes the new one" % len(parts[5][1]))
    # The HAL partition: the HAL image ("Tessarine", 0x9f28 bytes), zeros
    # to the next 64-byte boundary, then the code head and the HAL's code.
    if 3 in parts:
        p = parts[3][1]
        check(p[:9] == b"Tessarine" and p[HAL_IMAGE:HAL_HEAD] == bytes(HAL_HEAD - HAL_IMAGE),
              "hal payload does not start with the HAL image")
        check_kernel_module(check_code_head("hal", p[HAL_HEAD:], 3), "hal")
    for i in () if pri == "code" else (0, 2, 5):
        if i in parts:
            p = parts[i][1]
            check(len(p) == 256 and p.startswith(b"VIREO PLACEHOLDER " + NAMES[i].encode()),
                  "%s is not a placeholder" % NAMES[i])
    for i, (ver, mem, flag) in VALUES.items():
        if i in parts:
            h = parts[i][0]
            if i == 5 and pri == "code":
                flag |= 2  # the compressed kernel
            check((h[1], h[2], h[4], h[5]) == (ver, DATE, mem, flag), "%s header values %s" % (NAMES[i], h))
    # The DSP payload's section table: three sections, each CRC by zlib.
    if 10 in parts:
        p = parts[10][1]
        for k in range(3):
            off, size, crc, ff = words(p, 16 * k, 4)
            check(ff == 0xffffffff and off + size <= len(p) and zlib.crc32(p[off:off + size]) == crc,
                  "dsp section %d" % k)


CODE_MAGIC = 0x44484356
HAL_IMAGE = 0x9f28
HAL_HEAD = 0x9f40
# kind of code by partition index
CODE_KINDS = {0: 1, 2: 2, 3: 3, 5: 4}


def check_code_head(name, p, kind):
    """A code partition's payload: the 64-byte head and the code behind it."""
    if len(p) < 64:
        check(False, "%s payload shorter than a code head" % name)
        return b""
    magic, ver, k, off, size, total, crc, zero = words(p, 0, 8)
    entry = p[32:64].split(b"\0")[0]
    check(magic == CODE_MAGIC and ver == 1, "%s code head magic %#x version %d" % (name, magic, ver))
    check(k == kind, "%s code kind %d, expected %d" % (name, k, kind))
    check(total == len(p), "%s code head total %#x, payload %#x" % (name, total, len(p)))
    check(off == 64 and off + size == len(p), "%s code at %#x size %#x in %#x" % (name, off, size, len(p)))
    check(zlib.crc32(p[64:]) == crc, "%s code head CRC %#x, zlib says %#x" % (name, crc, zlib.crc32(p[64:])))
    check(zero == 0 and entry == b"vireo_image_entry" and p[32 + len(entry):64] == bytes(32 - len(entry)),
          "%s entry name %r" % (name, entry))
    return p[off:off + size]


def check_kernel_module(code, name="pri"):
    """An image's code: a stripped shared object exporting the entry."""
    check(code[:4] == b"\x7fELF" and struct.unpack_from("<H", code, 16)[0] == 3, "%s code is not a shared object" % name)
    if not shutil.which("readelf"):
        check(False, "readelf (binutils) is needed to read the kernel image module")
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "kernel.so")
        with open(path, "wb") as f:
            f.write(code)
        sections = run(["readelf", "-S", "-W", path]).stdout
        syms = run(["readelf", "--dyn-syms", "-W", path]).stdout
    check(b".symtab" not in sections and b".debug" not in sections, "%s code is not stripped" % name)
    check(any(l.split()[-1:] == [b"vireo_image_entry"] and b"FUNC" in l and b"UND" not in l
              for l in syms.splitlines()), "%s code does not export vireo_image_entry" % name)


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def cmd_edges(mkfwimg, work):
    os.makedirs(work, exist_ok=True)

    def payload(name, n, fill=0x5a):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(bytes((fill + k) & 0xff for k in range(n)))
        return path

    out = os.path.join(work, "out.bin")
    # One partition of 0x258cc bytes: header at 0, partition header at
    # 0x800, image 0x900-0x261cc, file end 0x26800.
    r = run([mkfwimg, out, "bld=" + payload("bld", 0x258cc)])
    check(r.returncode == 0, "single bld: %s" % r.stderr)
    d = open(out, "rb").read()
    parts = read_image(d)
    check(list(parts) == [2], "single bld partitions")
    check(words(d, 8, 1)[0] == 0x800 and words(d, 0x88, 1)[0] == 0x261cc and len(d) == 0x26800,
          "0x258cc layout: begin %#x end %#x length %#x" % (words(d, 8, 1)[0], words(d, 0x88, 1)[0], len(d)))
    # An image that ends on a boundary: the next image (and the file end)
    # moves on by a full 2048 bytes.
    r = run([mkfwimg, out, "hal=" + payload("hal", 0x800 - 256), "rom=" + payload("rom", 10)])
    d = open(out, "rb").read()
    read_image(d)
    check(r.returncode == 0 and words(d, 0x8c, 1)[0] == 0x1000 and words(d, 36, 1)[0] == 0x1800,
          "boundary rule: hal end %#x, rom begin %#x" % (words(d, 0x8c, 1)[0], words(d, 36, 1)[0]))
    # Given out of order, written in index order.
    r = run([mkfwimg, out, "dsp=" + payload("dsp", 3000), "bst=" + payload("bst", 2048)])
    d = open(out, "rb").read()
    read_image(d)
    check(r.returncode == 0 and 0 < words(d, 0, 1)[0] < words(d, 40, 1)[0], "index order")
    # No partition at all: the header alone, padded to 2048 bytes.
    r = run([mkfwimg, out])
    d = open(out, "rb").read()
    read_image(d)
    check(r.returncode == 0 and len(d) == 2048, "empty image")
    # Code partitions: the head of each one's kind; the payload alone
    # (--code-payload) is the same bytes.
    code = payload("code.so", 1500, 0x11)
    args = ["%s=code:%s" % (NAMES[i], code) for i in sorted(CODE_KINDS)]
    r = run([mkfwimg, out] + args)
    check(r.returncode == 0, "code partitions: %s" % r.stderr)
    d = open(out, "rb").read()
    parts = read_image(d)
    for i, kind in CODE_KINDS.items():
        if i in parts:
            check(check_code_head(NAMES[i], parts[i][1], kind) == open(code, "rb").read(),
                  "%s code bytes" % NAMES[i])
    alone = os.path.join(work, "pri.bin")
    r = run([mkfwimg, "--code-payload", "pri", code, alone])
    check(r.returncode == 0 and 5 in parts and open(alone, "rb").read() == parts[5][1], "--code-payload")
    os.remove(alone) if os.path.exists(alone) else None
    r = run([mkfwimg, "--code-payload", "pri", code, alone, "gzip"])
    check(r.returncode == 0 and gzip.decompress(open(alone, "rb").read()) == parts[5][1], "--code-payload gzip")
    r = run([mkfwimg, "--code-payload", "hal", code, alone, "gzip"])
    check(r.returncode != 0, "--code-payload gzip of the HAL")
    os.remove(alone) if os.path.exists(alone) else None
    r = run([mkfwimg, "--code-payload", "rom", code, alone])
    check(r.returncode != 0 and not os.path.exists(alone), "--code-payload of a data partition")
    big = os.path.join(work, "big.so")
    with open(big, "wb") as f:
        f.truncate(SIZES[5] - 63)
    r = run([mkfwimg, "--code-payload", "pri", big, alone])
    check(r.returncode != 0 and not os.path.exists(alone), "--code-payload over the kernel partition")
    os.remove(big)
    # Refusals write nothing.
    refusals = {
        "hal one byte over its partition": ["hal=" + payload("big", 0x40001)],
        "bst over 2048 bytes": ["bst=" + payload("bst3", 2049)],
        "partition of size 0": ["pba=" + payload("pba", 1)],
        "unknown name": ["xyz=" + payload("x", 1)],
        "storage partition": ["prf=" + payload("p", 1)],
        "missing file": ["rom=" + os.path.join(work, "nonexistent")],
        "duplicate": ["rom=placeholder", "rom=placeholder"],
        "code head on a data partition": ["rom=code:" + payload("c", 10)],
        "code file missing": ["pri=code:" + os.path.join(work, "nonexistent")],
    }
    for what, args in refusals.items():
        os.remove(out) if os.path.exists(out) else None
        r = run([mkfwimg, out] + args)
        check(r.returncode != 0 and not os.path.exists(out) and r.stderr.startswith(b"mkfwimg: "),
              "refusal '%s': status %d, stderr %s" % (what, r.returncode, r.stderr))
    # A partition size given on the command line goes into the header and
    # lets a larger payload in.
    r = run([mkfwimg, "--size", "pba=4096", "--version", "pba=7.2", "--date", "2026-12-27", out,
             "pba=" + payload("pba2", 4000)])
    d = open(out, "rb").read()
    h = words(d, words(d, 16, 1)[0], 7)
    check(r.returncode == 0 and words(d, 0x104 + 16, 1)[0] == 4096 and h[1] == 0x70002 and
          h[2] == (2026 << 16 | 12 << 8 | 27), "options: %s %s" % (r.stderr, h))
    r = run([mkfwimg, "--help"])
    check(r.returncode == 0 and b"placeholder" in r.stdout and b"bst.bin (bootstrap)" in r.stdout, "help")


def main():
    if len(sys.argv) == 9 and sys.argv[1] == "build" and sys.argv[8] in ("code", "placeholder"):
        cmd_build(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "edges":
        cmd_edges(*sys.argv[2:])
    else:
        print(__doc__)
        return 2
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
