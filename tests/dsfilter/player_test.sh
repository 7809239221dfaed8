#!/bin/bash
# The player program under Wine as a person uses a player: files of four kinds, each in a new
# graph with the filter added before RenderFile and nothing configured in code.
#   player_test.sh WINE_RUN ARCH PREFIX PLAYER.exe FILTER.ax CONVERT.exe WORKDIR
# 1. Nothing stored: every file passes through the filter unchanged to the DirectSound
#    Renderer, the WAVs' bytes exactly.
# 2. 48 kHz / s16 / stereo stored: every file reaches the renderer in that format, its bytes
#    those tarvelo-convert makes of what the first pass delivered (the decoded input).
# Wine's DirectSound Renderer takes every format the filter makes (8 kHz u8 mono, 192 kHz s24
# stereo, 176.4 kHz f32 7-channel and 192 kHz s32 8-channel all connect), so the fallback from
# a refused default is shown against a refusing pin in user_default_format_test.cpp.
# The stored key is removed again whatever happens; the test runs alone (RUN_SERIAL), since
# every program of the prefix reads the key.
set -u -o pipefail
wine_run="$1"; arch="$2"; prefix="$3"; player="$4"; filter="$5"; convert="$6"; work="$7"
key='HKCU\Software\Tarvelo\Audio Resampler'
status=0
failed() { echo "FAIL: $*" >&2; status=1; }
wine_reg() { "$wine_run" "$arch" "$prefix" reg "$@" >/dev/null 2>&1; }
clear_key() { wine_reg delete "$key" /f; }
trap clear_key EXIT

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
sox -q -n -r 44100 -c 2 -b 16 stereo.wav synth 0.5 sine 440 sine 660 || exit 1
sox -q -n -r 96000 -c 6 -b 16 six.wav synth 0.5 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 || exit 1
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5" -ac 2 \
    -c:a libmp3lame -b:a 128k song.mp3 || exit 1
ffmpeg -loglevel error -f lavfi -i "sine=frequency=550:sample_rate=32000:duration=0.5" -ac 2 \
    -c:a pcm_s16le clip.avi || exit 1
files=(stereo.wav six.wav song.mp3 clip.avi)

play() {  # OUT_PREFIX: one line per file into OUT_PREFIX.txt
    "$wine_run" "$arch" "$prefix" "$player" "$filter" "$1" "${files[@]}" 2> "$1.err" | tr -d '\r' > "$1.txt" \
        || failed "the player failed with $1: $(cat "$1.err")"
    [ "$(grep -c ': in ' "$1.txt")" = "${#files[@]}" ] || failed "not every file played with $1: $(cat "$1.txt")"
}
field() {  # FILE.txt INDEX NAME: the value after NAME on the INDEX-th line
    sed -n "$(( $2 + 1 ))p" "$1" | sed -E "s/.* $3 (([0-9]+ ch [0-9]+-bit [a-z]+ [0-9]+ Hz)|[^ ]+).*/\1/"
}
raw() { sox "$1" -t raw "$2"; }

# 1. Nothing stored.
clear_key
play none
for i in "${!files[@]}"; do
    [ "$(field none.txt "$i" in)" = "$(field none.txt "$i" out)" ] || failed "${files[$i]} changed format without a default"
    [ "$(field none.txt "$i" renderer)" = DirectSound ] || failed "${files[$i]} did not reach the DirectSound Renderer"
    [ "$(field none.txt "$i" source)" = input ] || failed "${files[$i]}: source $(field none.txt "$i" source) without a key"
done
for i in 0 1; do
    raw "${files[$i]}" "orig$i.raw" && raw "none$i.wav" "none$i.raw"
    [ -s "none$i.raw" ] && cmp -s "orig$i.raw" "none$i.raw" || failed "${files[$i]}: the bytes changed without a default"
done

# 2. 48 kHz / s16 / stereo for new filters.
wine_reg add "$key" /v OutputRate /t REG_DWORD /d 48000 /f
wine_reg add "$key" /v SampleFormat /t REG_DWORD /d 2 /f
wine_reg add "$key" /v Channels /t REG_DWORD /d 2 /f
play stored
for i in "${!files[@]}"; do
    [ "$(field stored.txt "$i" out)" = "2 ch 16-bit int 48000 Hz" ] || failed "${files[$i]}: out $(field stored.txt "$i" out)"
    [ "$(field stored.txt "$i" renderer)" = DirectSound ] || failed "${files[$i]} did not reach the DirectSound Renderer"
    [ "$(field stored.txt "$i" source)" = default ] || failed "${files[$i]}: source $(field stored.txt "$i" source)"
    "$wine_run" "$arch" "$prefix" "$convert" -q --quality exact -r 48000 -e s16 -c 2 --out-raw "none$i.wav" \
        "expected$i.raw" || failed "tarvelo-convert of ${files[$i]}"
    raw "stored$i.wav" "stored$i.raw"
    [ -s "stored$i.raw" ] && cmp -s "expected$i.raw" "stored$i.raw" || failed "${files[$i]}: bytes differ from tarvelo-convert's"
done

# 3. The MP3 behind Wine's decoder at high and very-high: every output start is the previous
#    stop within one frame of 48 kHz (208 x 100 ns), and time never runs backwards.
files=(song.mp3)
for level in 1 2; do
    wine_reg add "$key" /v Quality /t REG_DWORD /d $level /f
    play "level$level"
    gap="$(field "level$level.txt" 0 gap)"; backwards="$(field "level$level.txt" 0 backwards)"
    [ "$(field "level$level.txt" 0 out)" = "2 ch 16-bit int 48000 Hz" ] || failed "level $level: out $(field "level$level.txt" 0 out)"
    [ -n "$gap" ] && [ "$gap" -le 208 ] || failed "level $level: an output start $gap x 100 ns from the previous stop"
    [ "$backwards" = 0 ] || failed "level $level: $backwards output samples started before the previous one"
done
cat none.txt stored.txt level1.txt level2.txt
exit $status
