#!/usr/bin/env bash
# Builds the web page into build-web/ (or OUT_DIR): the show's machine
# compiled to WebAssembly with Debian's emscripten package, the page, its
# scripts and the shipped module. Serve it with any static file server:
#   scripts/build-web.sh [OUT_DIR] && python3 -m http.server -d build-web
# Installs emscripten (and g++ and zlib for the text font's generator) when
# missing. Nothing is downloaded at build time: the page draws with a
# canvas, plays through an audio worklet and takes the page's keys.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-web}

. scripts/packages.sh
mapfile -t missing < <(missing_packages emscripten g++ zlib1g-dev console-setup-linux)
if [ ${#missing[@]} -gt 0 ]; then
  read -r -a apt <<<"$(apt_command)"
  echo "build-web: installing ${missing[*]}"
  "${apt[@]}" update -q >/dev/null
  "${apt[@]}" install -y -q "${missing[@]}" >/dev/null
fi
# Debian's emscripten finds its JavaScript tools through Node's module path.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The package's system libraries come built (in its read-only cache), so
# any user can build the page; nothing is built into the cache.

# The objects beside the page, not in it: the page's folder holds only what
# a server hands out.
obj="${out%/}.objects"
mkdir -p "$out" "$obj"

# The text mode's font, made by the native generator as the native build
# makes it.
font_source=/usr/share/consolefonts/Uni2-Terminus16.psf.gz
if [ ! -x "$obj/fontgen" ] || [ tools/fontgen/main.cpp -nt "$obj/fontgen" ]; then
  g++ -std=c++20 -O2 -o "$obj/fontgen" tools/fontgen/main.cpp -lz
fi
if [ ! -f "$obj/text_font.cpp" ] || [ "$font_source" -nt "$obj/text_font.cpp" ] ||
  [ "$obj/fontgen" -nt "$obj/text_font.cpp" ]; then
  "$obj/fontgen" "$font_source" "$obj/text_font.cpp" >/dev/null
fi

flags=(-std=c++20 -O3 -msimd128 -I. -Wall -Wextra -Wno-unused-parameter)
# POEM_WERROR=1 (as CI builds): a warning fails the build.
if [ "${POEM_WERROR:-0}" = 1 ]; then flags+=(-Werror); fi
# The machine's program ends (exit, run-time errors, a stop) are C++
# exceptions that Machine::RunHere catches, and the page's glue catches a
# configuration the machine refuses; nothing else catches.
catchers='["_ZN2pc7Machine7RunHereERKNSt3__28functionIFvvEEE","web_run"]'

# compile OBJECT_DIR SOURCE...: each source to an object, in parallel, when
# the object is older than the source or any header of the tree.
newest_header=$(find driver screen player output pc lib host apps tools web -name '*.h' -newer "$obj/.stamp" \
  2>/dev/null | head -n 1 || true)
[ -f "$obj/.stamp" ] || newest_header=all
compile() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local todo=()
  for src in "$@"; do
    local o="$dir/$(echo "$src" | tr '/' '_').o"
    if [ -n "$newest_header" ] || [ ! -f "$o" ] || [ "$src" -nt "$o" ]; then todo+=("$src"); fi
  done
  [ ${#todo[@]} -eq 0 ] && return 0
  # The names go to xargs NUL-separated and the folder to the shell through
  # the environment, never into its script: any characters stay a path.
  printf '%s\0' "${todo[@]}" | POEM_OBJECT_DIR="$dir" xargs -0 -P "$(nproc)" -I{} sh -c \
    'em++ "$@" -c "$0" -o "$POEM_OBJECT_DIR/$(echo "$0" | tr / _).o"' {} "${flags[@]}" "${extra_flags[@]}"
}
objects() {
  local dir=$1
  shift
  for src in "$@"; do echo "$dir/$(echo "$src" | tr '/' '_').o"; done
}

# stale OUTPUT INPUT...: whether OUTPUT is missing or older than an input
# or this script.
stale() {
  local output=$1
  shift
  [ -f "$output" ] || return 0
  for input in "$@" "$0"; do [ "$input" -nt "$output" ] && return 0; done
  return 1
}

echo "build-web: compiling the machine and the show"
machine_sources=(driver/*.cpp screen/*.cpp player/*.cpp output/*.cpp pc/*.cpp "$obj/text_font.cpp"
                 host/common/options.cpp host/common/option_table.cpp host/common/card_options.cpp
                 host/common/parse.cpp host/common/run_setup.cpp
                 host/common/module_input.cpp host/media/sharp_scaler.cpp lib/modfile/module_file.cpp
                 web/page_main.cpp)
extra_flags=(-sEXCEPTION_CATCHING_ALLOWED="$catchers")
compile "$obj/page" "${machine_sources[@]}"
mapfile -t page_objects < <(objects "$obj/page" "${machine_sources[@]}")
if stale "$out/poemshow.wasm" "${page_objects[@]}"; then
  em++ "${flags[@]}" "${extra_flags[@]}" "${page_objects[@]}" -o "$out/poemshow.js" \
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sINITIAL_MEMORY=33554432 -sALLOW_MEMORY_GROWTH=1 \
  -sTOTAL_STACK=1048576 -sENVIRONMENT=web -sNO_EXIT_RUNTIME=1 -sINVOKE_RUN=0 \
  -sEXPORTED_FUNCTIONS='["_main","_malloc","_free","_web_configure","_web_use_module","_web_answers","_web_message","_web_keys","_web_stop","_web_run","_web_paint","_web_pictures_waiting","_web_longest_slice_ms","_web_module_bytes_read"]' \
  -sEXPORTED_RUNTIME_METHODS='["ccall","UTF8ToString","stringToUTF8","lengthBytesUTF8"]' \
  -sMODULARIZE=1 -sEXPORT_NAME=createPoemShow
fi

echo "build-web: compiling the sound's conversion"
audio_sources=(host/media/live_audio.cpp host/media/dac_voice.cpp host/media/resampler.cpp
               web/audio_main.cpp)
extra_flags=(-fno-exceptions)
compile "$obj/audio" "${audio_sources[@]}"
mapfile -t audio_objects < <(objects "$obj/audio" "${audio_sources[@]}")
if stale "$out/audio.wasm" "${audio_objects[@]}"; then
  em++ "${flags[@]}" "${extra_flags[@]}" "${audio_objects[@]}" -o "$out/audio.wasm" \
  -sSTANDALONE_WASM=1 --no-entry -sINITIAL_MEMORY=16777216 -sALLOW_MEMORY_GROWTH=0 \
  -sEXPORTED_FUNCTIONS='["_audio_start","_audio_input","_audio_levels","_audio_stereo","_audio_sync","_audio_waiting","_audio_finish","_audio_render","_audio_heard_seconds","_audio_underruns","_audio_underrun_frames"]'
fi

cp web/index.html web/page.js web/audio_worklet.js "$out/"
cp assets/poemtune.mod "$out/"
touch "$obj/.stamp"
echo "build-web: done; serve it with: python3 -m http.server -d $out"
