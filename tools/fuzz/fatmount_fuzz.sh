#!/usr/bin/env bash
# Builds the libFuzzer target of the FAT kit's mount and directory walk
# with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it
# seeded with mkfs.fat- and mtools-made FAT12 and FAT16 volumes (FAT32 does not fit the
# 4 MiB inputs) and
# the crafted inputs of tools/fuzz/seeds: a fixed sample in CI, longer by
# hand (RUNS and TIME: see fuzz_lib.sh). Inputs below 512 bytes or above
# 4 MiB are skipped.
#   tools/fuzz/fatmount_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" fatmount "${1:-}"
fuzz_need mkfs.fat dosfstools
fuzz_need mcopy mtools
fuzz_build tests/kit/fat/fuzz_mount.cpp tests/kit/fat/fuzz_walk.cpp kit/fat/src/*.cpp
if [ ! -s "$corpus/seed_fat16.img" ]; then
  # volume NAME KIB FAT: a volume with a camera folder, a long name and two files.
  volume() {
    local img="$corpus/$1"
    rm -f "$img"
    mkfs.fat -C -F "$3" ${4:-} "$img" "$2" >/dev/null
    printf 'a small file\n' > "$fuzz_out/fatmount_note.txt"
    head -c 9000 /dev/zero | tr '\0' 'm' > "$fuzz_out/fatmount_movie.bin"
    mmd -i "$img" ::/DCIM ::/DCIM/100MEDIA "::/A folder with a long name"
    mcopy -i "$img" "$fuzz_out/fatmount_movie.bin" ::/DCIM/100MEDIA/MOV_0001.MP4
    mcopy -i "$img" "$fuzz_out/fatmount_note.txt" "::/A folder with a long name/Notes of the day.txt"
    rm -f "$fuzz_out/fatmount_note.txt" "$fuzz_out/fatmount_movie.bin"
  }
  volume seed_fat12.img 160 12
  volume seed_fat12_big.img 1440 12 "-s 1"
  volume seed_fat16.img 4000 16 "-s 1"
fi
if [ ! -s "$corpus/seed_long_folder.img" ]; then
  # A card whose camera folder has a name of 233 characters (DCIM/100 and
  # 230 A), with a movie in it: such a name once overran the DCF lookup's path.
  img="$corpus/seed_long_folder.img"
  rm -f "$img"
  mkfs.fat -C -F 12 "$img" 160 >/dev/null
  long="100$(head -c 230 /dev/zero | tr '\0' A)"
  printf 'a movie\n' > "$fuzz_out/fatmount_movie.bin"
  mmd -i "$img" ::/DCIM "::/DCIM/$long"
  mcopy -i "$img" "$fuzz_out/fatmount_movie.bin" "::/DCIM/$long/IMAG0003.MP4"
  rm -f "$fuzz_out/fatmount_movie.bin"
fi
fuzz_seeds
# The target mounts each input from an image file of its own, kept here.
export TMPDIR=$fuzz_out
trap 'rm -f "$fuzz_out"/fat_fuzz_*.img' EXIT
fuzz_run -max_len=4194304 -rss_limit_mb=4096
