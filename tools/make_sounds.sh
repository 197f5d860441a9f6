#!/bin/sh
# Makes the camcorder's sounds: 16-bit signed mono PCM at 12000 Hz, raw
# little-endian, into the directory given (power on/off, shutter, error,
# record, ok). Needs sox.
set -e
out="$1"
mkdir -p "$out"
s() { name="$1"; shift; sox -R -V1 -n -r 12000 -c 1 -b 16 -e signed -L -t raw "$out/$name" "$@"; }
s poweron_12k.pcm synth 0.3 sine 660 synth 0.3 sine amod 4 0 : synth 0.4 sine 990 fade 0.01 0.7 0.2 gain -6
s poweroff_12k.pcm synth 1.2 sine 990-440 fade 0.01 1.2 0.5 gain -6
s shutter1_12k.pcm synth 0.12 noise fade 0 0.12 0.1 gain -10
s shutter_12k.pcm synth 0.08 noise synth 0.08 noise amod 30 : synth 0.1 noise fade 0 0.26 0.08 gain -10
s error_12k.pcm synth 0.15 square 330 : synth 0.15 square 330 : synth 0.3 square 220 gain -14
s record_12k.pcm synth 0.25 sine 1320 fade 0.005 0.25 0.05 gain -8
s ok_12k.pcm synth 0.1 sine 880 : synth 0.12 sine 1320 fade 0.005 0.22 0.05 gain -8
