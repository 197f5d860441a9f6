#!/usr/bin/env python3
"""The set-up script's package list covers what the build and the tests use.

Collects what the CMake files look for (find_package, pkg_check_modules,
find_program, find_library, the toolchain's compilers) and what the tests
and benchmarks run or check for (have/have_tool("TOOL"), `command -v TOOL`,
commands run as "TOOL ...", "Debian package NAME" and "apt-get install
NAME" in their messages), maps each to its Debian package and checks that
`tools/setup.sh --list` names every one. A name the table below does not
know fails too: it is to be added here and, with its package, to the list.

usage: check_packages.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

# What CMake looks for -> Debian package.
CMAKE = {
    "GTest": ["libgtest-dev", "libgmock-dev"],
    "benchmark": ["libbenchmark-dev"],
    "PNG": ["libpng-dev"],
    "Freetype": ["libfreetype-dev"],
    "ZLIB": ["zlib1g-dev"],
    "JPEG": ["libjpeg62-turbo-dev"],
    "PkgConfig": ["pkg-config"],
    "Python3": ["python3"],
    "x264": ["libx264-dev"],
    "libavcodec": ["libavcodec-dev"],
    "libavutil": ["libavutil-dev"],
    "a52": ["liba52-0.7.4-dev"],
    "arm-linux-gnueabi-g++": ["g++-arm-linux-gnueabi"],
    "qemu-arm": ["qemu-user"],
    "arm-none-eabi-g++": ["gcc-arm-none-eabi", "libstdc++-arm-none-eabi-newlib"],
    "arm-none-eabi-gcc": ["gcc-arm-none-eabi"],
}
# Part of every Debian system (Essential: yes): not listed.
ESSENTIAL = ("libc-bin", "coreutils", "dash", "bash", "grep", "sed", "findutils", "diffutils")
# The build itself: the presets' generator and compiler.
ALWAYS = ["cmake", "ninja-build", "g++"]

# Programs the tests run -> Debian package (None: part of every Debian system).
TOOLS = {
    "ffmpeg": "ffmpeg", "ffprobe": "ffmpeg", "x264": "x264", "faad": "faad", "sox": "sox",
    "lame": "lame", "mpg123": "mpg123", "espeak-ng": "espeak-ng", "edid-decode": "edid-decode",
    "tesseract": "tesseract-ocr", "genisoimage": "genisoimage", "mediainfo": "mediainfo", "exiftool": "libimage-exiftool-perl", "exiv2": "exiv2",
    "cjpeg": "libjpeg-turbo-progs", "djpeg": "libjpeg-turbo-progs", "jpegtran": "libjpeg-turbo-progs",
    "fsck.fat": "dosfstools", "mkfs.fat": "dosfstools", "fsck.vfat": "dosfstools", "mkfs.vfat": "dosfstools",
    "mcopy": "mtools", "mdir": "mtools", "mtype": "mtools", "mdel": "mtools", "mmd": "mtools",
    "mformat": "mtools", "minfo": "mtools", "mattrib": "mtools", "mdeltree": "mtools", "mren": "mtools",
    "mkfs.exfat": "exfatprogs", "fsck.exfat": "exfatprogs", "dump.exfat": "exfatprogs",
    "tmux": "tmux", "identify": "imagemagick", "compare": "imagemagick", "convert": "imagemagick", "python3": "python3", "qemu-arm": "qemu-user", "socat": "socat",
    "arm-none-eabi-nm": "binutils-arm-none-eabi", "arm-linux-gnueabi-g++": "g++-arm-linux-gnueabi",
    # Only the benchmarks use it, and only when it is there.
    "valgrind": None,
    "pigz": "pigz", "sx": "lrzsz", "gphoto2": "gphoto2", "gzip": None, "taskset": "util-linux",
    "in.tftpd": "tftpd-hpa", "tcpdump": "tcpdump", "ping": "iputils-ping", "ip": "iproute2",
    "iconv": None, "od": None, "dd": None, "cmp": None, "sh": None, "bash": None, "grep": None,
}

CMAKE_CALLS = [
    re.compile(r"find_package\(\s*(\w+)"),
    re.compile(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)"),
    re.compile(r"find_library\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)"),
    re.compile(r"CMAKE_(?:CXX|C)_COMPILER\s+([\w.+-]+)"),
]
PKG_CHECK = re.compile(r"pkg_check_modules\(\s*\w+\s+((?:[\w.+-]+\s*)+)\)")
CHECKS = [
    re.compile(r"\bhave(?:_tool)?\(\"([\w.+-]+)\"\)"),
    re.compile(r"command -v ([\w.+-]+)"),
]
PACKAGE_NAME = r"[a-z0-9][a-z0-9.+-]*[a-z0-9]"
MENTIONS = [
    re.compile(r"Debian packages? ((?:" + PACKAGE_NAME + r")(?:(?:, | and | or )" + PACKAGE_NAME + r")*)"),
    re.compile(r"apt-get install ((?:" + PACKAGE_NAME + r")(?: " + PACKAGE_NAME + r")*)"),
]
RUNS = re.compile(r"\"([\w.+-]+) ")


def files(root, dirs, suffixes):
    for d in dirs:
        for base, subdirs, names in os.walk(os.path.join(root, d)):
            subdirs[:] = [s for s in subdirs if s != ".git" and not s.startswith("build")]
            for n in names:
                if n.endswith(suffixes) or n in suffixes:
                    yield os.path.join(base, n)


def main():
    root = sys.argv[1]
    listed = subprocess.run(["bash", os.path.join(root, "tools/setup.sh"), "--list"], check=True,
                            capture_output=True, text=True).stdout.split()
    need = {p: "the build" for p in ALWAYS}
    unknown = []

    for path in files(root, ["."], ("CMakeLists.txt", ".cmake")):
        text = open(path, errors="replace").read()
        found = [m.group(1) for r in CMAKE_CALLS for m in r.finditer(text)]
        for m in PKG_CHECK.finditer(text):
            found += [w for w in m.group(1).split() if w not in ("REQUIRED", "IMPORTED_TARGET", "QUIET")]
        for name in found:
            if name in CMAKE:
                for p in CMAKE[name]:
                    need.setdefault(p, f"{name} in {os.path.relpath(path, root)}")
            else:
                unknown.append(f"{name} (looked for in {os.path.relpath(path, root)})")

    for path in files(root, ["tests", "bench"], (".cpp", ".h", ".cc", ".sh", ".py")):
        if os.path.basename(path) == "check_packages.py":
            continue
        text = open(path, errors="replace").read()
        rel = os.path.relpath(path, root)
        for r in CHECKS:
            for m in r.finditer(text):
                tool = m.group(1)
                if tool not in TOOLS:
                    unknown.append(f"{tool} (checked for in {rel})")
                elif TOOLS[tool]:
                    need.setdefault(TOOLS[tool], f"{tool} in {rel}")
        for m in RUNS.finditer(text):
            tool = m.group(1)
            if TOOLS.get(tool):
                need.setdefault(TOOLS[tool], f"{tool} run in {rel}")
        for r in MENTIONS:
            for m in r.finditer(text):
                for p in re.split(r", | and | or | ", m.group(1)):
                    if p not in ESSENTIAL + ("valgrind", "which", "the", "that", "for", "to"):
                        need.setdefault(p, f"named in {rel}")

    bad = False
    for name in sorted(set(unknown)):
        print(f"not in the table of tests/tools/check_packages.py: {name}")
        bad = True
    for p, why in sorted(need.items()):
        if p not in listed:
            print(f"tools/setup.sh does not list {p} ({why})")
            bad = True
    if bad:
        return 1
    print(f"tools/setup.sh lists all {len(need)} packages the build and the tests use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
