#!/usr/bin/env bash
# Hashes every output of the show and of modrender that a refactor must keep
# byte for byte: the show's console text, timelines, WAVs (Sound Blaster, GUS,
# a silent one), screenshots, frames, contact sheet and video; modrender's
# WAVs and FLACs (both cards, --rate, --loops, --seconds, a stream), --info,
# --trace and a batch with --json. Wall-clock figures are masked.
#   scripts/hash-outputs.sh BUILD_DIR > before.txt   (then again, and diff)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=$(cd "${1:-build}" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t"
ps() { "$b/poemshow" --headless --fast --rtc "1994-05-06 07:08:09" "$@"; }
printf '3\n' | ps --timeline >con3.txt 2>tl3.txt
printf '2\n2\n' | ps --timeline --wav sb.wav >con2.txt 2>tl2.txt
printf '1\n4\n' | ps --timeline --wav gus.wav >con1.txt 2>tl1.txt
printf '2\n5\n' | ps --wav sbsilent.wav >conx.txt 2>errx.txt
printf '3\n' | ps --screenshot 2=s2.png --screenshot 15=s15.png --screenshot 30=s30.png \
  --contact-sheet sheet.png >/dev/null 2>&1
printf '2\n2\n' | ps --frames fr >/dev/null 2>&1
printf '2\n2\n' | ps --video v.mp4 --video-size 640x480 >/dev/null 2>&1
(cd fr && sha256sum -- * | sha256sum) >frames.sum
rm -rf fr
m=$root/assets/poemtune.mod
"$b/modgen" g.mod >/dev/null 2>&1
r() { "$b/modrender" -q "$@"; }
r "$m" -o mr_sb.wav
r "$m" --device gus -o mr_gus.wav
r "$m" --rate 48000 -o mr_sb48.wav
r "$m" --device gus --rate 48000 -o mr_gus48.wav
r "$m" --rate 22050 -o mr_sb22.flac
r "$m" --device gus -o mr_gus.flac
r "$m" --loops 2 --volume 35 -o mr_l2.wav
r "$m" --seconds 10 -o - >mr_s10.wav
r "$m" --device gus --seconds 7.5 --rate 44100 -o mr_g75.wav
"$b/modrender" --info "$m" g.mod >info.txt 2>&1
"$b/modrender" --info --json "$m" g.mod >infoj.txt 2>&1
"$b/modrender" --trace "$m" >trace.txt 2>&1
mkdir bo
"$b/modrender" --json -O bo "$m" g.mod >batch.json 2>batch.err
(cd bo && sha256sum -- *) >bo.sum
rm -rf bo
sed -i -E "s|$t|T|g; s|$root|S|g; s/\(([0-9]+\.[0-9]+) s, ([0-9]+) at a time\)/(W s, \2 at a time)/" \
  ./*.txt ./*.json ./*.err
sha256sum -- *
