#!/usr/bin/env bash
# Builds the libFuzzer target of the TS demuxer (parse, normal play, time
# search, resume, fast forward and backward play over small decode rings)
# with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it:
# a fixed sample in CI, longer by hand (RUNS and TIME: see fuzz_lib.sh).
# Seeds: ffmpeg-made transport streams (H.264 with access unit delimiters
# on PID 0x1011, AC-3 or AAC on PID 0x1100, the PMT on PID 0x0100).
#   tools/fuzz/tsdemux_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" tsdemux "${1:-}"
fuzz_need ffmpeg ffmpeg
fuzz_build tests/mw/formats/ts/tsdemux_fuzz.cpp src/mw/formats/ts/tsdemux_parse.cpp \
  src/mw/formats/ts/tsdemux_feed.cpp src/mw/formats/ts/tsmux_codes.cpp src/mw/formats/h264/h264_hdr.cpp src/mw/formats/fmt_stream.cpp \
  src/mw/formats/fmt_demux.cpp src/mwcore/mw_frame.cpp tools/fuzz/isodemux_log_stub.cpp \
  tools/fuzz/tsdemux_fuzz_stub.cpp
if [ ! -s "$corpus/seed_ac3.ts" ]; then
  src="-f lavfi -i testsrc=size=160x96:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 0.6 -pix_fmt yuv420p"
  ts="-f mpegts -pes_payload_size 0 -mpegts_pmt_start_pid 0x100 -mpegts_start_pid 0x1011 -streamid 1:0x1100"
  x264="-c:v libx264 -threads 1 -g 6 -x264-params aud=1:scenecut=0 -crf 45"
  ffmpeg -v error -y $src $x264 -bf 2 -c:a ac3 -ac 2 $ts "$corpus/seed_ac3.ts"
  ffmpeg -v error -y $src $x264 -bf 0 -c:a aac $ts "$corpus/seed_aac.ts"
fi
fuzz_seeds
fuzz_run -max_len=262144
