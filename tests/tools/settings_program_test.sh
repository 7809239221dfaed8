#!/bin/bash
# Drives tarvelo-settings as a person would, on a display of its own: xdotool clicks on the
# lists, the tabs and the buttons; the registry (reg query) and a new filter in a graph
# (tarvelo-graph) show what was stored. Photographs both pages into the artifacts folder.
#   settings_program_test.sh WINE_RUN ARCH PREFIX SETTINGS_EXE PROBE_EXE GRAPH_EXE AX_FILE ARTIFACTS_DIR
set -u
wine_run="$1"; arch="$2"; prefix="$3"; settings="$4"; probe_exe="$5"; graph="$6"; module="$7"; artifacts="$8"

if [ -z "${TARVELO_SETTINGS_DISPLAY:-}" ]; then
    # A display of its own: windows of tests running beside it would take the clicks.
    exec env TARVELO_SETTINGS_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

title="Tarvelo Audio Resampler Settings"
key='HKCU\Software\Tarvelo\Audio Resampler'
work="$(mktemp -d)"
settings_pid=""
failures=0
checks=0
cleanup() {
    [ -n "$settings_pid" ] && kill "$settings_pid" 2>/dev/null
    "$wine_run" "$arch" "$prefix" reg delete "$key" /f >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

check() {  # description, then a command that must succeed
    local description="$1"; shift
    checks=$((checks + 1))
    if "$@"; then
        echo "settings_program: ok: $description"
    else
        echo "settings_program: FAILED: $description" >&2
        failures=$((failures + 1))
    fi
}

probe() { "$wine_run" "$arch" "$prefix" "$probe_exe" "$title" "$@" 2>/dev/null | tr -d '\r'; }

# "X Y ENABLED CHECKED VISIBLE" of a control, waiting for it to be on screen.
control_state() {
    local state
    for _ in $(seq 1 50); do
        state="$(probe control "$1")" && [ -n "$state" ] && { echo "$state"; return 0; }
        sleep 0.2
    done
    return 1
}
field() { cut -d' ' -f"$2" <<<"$1"; }

click_at() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
click_control() {
    local state
    state="$(control_state "$1")" || { echo "settings_program: control $1 not found" >&2; return 1; }
    click_at "$(field "$state" 1)" "$(field "$state" 2)"
}
# Opens list ID with a click and clicks its entry INDEX.
choose() {
    local point
    click_control "$1" || return 1
    for _ in $(seq 1 25); do
        point="$(probe item "$1" "$2")" && [ -n "$point" ] && break
        sleep 0.2
    done
    [ -n "$point" ] || { echo "settings_program: list $1 did not open" >&2; return 1; }
    click_at $point
}
apply_enabled() { [ "$(field "$(control_state 12321)" 3)" = 1 ]; }
apply_disabled() { [ "$(field "$(control_state 12321)" 3)" = 0 ]; }
box_checked() { [ "$(field "$(control_state "$1")" 4)" = 1 ]; }
control_visible() { local s; s="$(control_state "$1")" && [ "$(field "$s" 5)" = 1 ]; }

start_settings() {
    "$wine_run" "$arch" "$prefix" "$settings" >"$work/settings.log" 2>&1 &
    settings_pid=$!
    for _ in $(seq 1 150); do
        xdotool search --name "^$title\$" >/dev/null 2>&1 && control_state 1002 >/dev/null && return 0
        kill -0 "$settings_pid" 2>/dev/null || break
        sleep 0.2
    done
    echo "settings_program: the window never appeared" >&2
    cat "$work/settings.log" >&2
    return 1
}
# Whether the program ends within two seconds (settings_ended waits ten).
settings_ended_soon() {
    for _ in $(seq 1 20); do
        kill -0 "$settings_pid" 2>/dev/null || { wait "$settings_pid"; settings_pid=""; return 0; }
        sleep 0.1
    done
    return 1
}
settings_ended() {
    for _ in $(seq 1 100); do
        kill -0 "$settings_pid" 2>/dev/null || { wait "$settings_pid"; local rc=$?; settings_pid=""; return "$rc"; }
        sleep 0.1
    done
    return 1
}

stored() {  # value name -> its DWORD as reg prints it (0x...), empty when absent
    "$wine_run" "$arch" "$prefix" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$1" '$1 == name && $2 == "REG_DWORD" { print $3 }'
}
key_absent() { ! "$wine_run" "$arch" "$prefix" reg query "$key" >/dev/null 2>&1; }
stored_is() { [ "$(stored "$1")" = "$2" ]; }
status_says() { probe text 1016 | grep -q "$1"; }
rate_box_shows() { [ "$(probe text 1002)" = "$1" ]; }

screenshot() {
    mkdir -p "$artifacts"
    sleep 0.5
    import -window root "$artifacts/$1"
    local colours
    colours="$(identify -format '%k' "$artifacts/$1" 2>/dev/null || echo 0)"
    [ "${colours:-0}" -ge 8 ]
}

"$wine_run" "$arch" "$prefix" reg delete "$key" /f >/dev/null 2>&1

# Cancel: changes made, nothing stored.
start_settings || exit 1
check "Apply is grey before any change" apply_disabled
check "\"Use for new filters\" starts ticked here" box_checked 1015
check "nothing stored: the rate is the input's" box_checked 1012
choose 1002 7   # 48000 Hz
check "Apply lights after a pick in a list" apply_enabled
check "a picked rate is no longer the input's" eval '! box_checked 1012'
choose 1001 1   # 16
choose 1010 1   # 2 (stereo)
click_control 2   # Cancel
check "Cancel closes the program" settings_ended
check "Cancel stores nothing" key_absent

# Apply, then OK on the other page.
start_settings || exit 1
choose 1002 7
choose 1001 1
choose 1010 1
check "Apply lights after the picks" apply_enabled
click_control 12321
check "Apply goes grey once applied" apply_disabled
check "the page says what it did" status_says "Stored for new filters"
check "the rate is stored (48000 Hz)" stored_is OutputRate 0xbb80
check "the sample format is stored (16-bit integer)" stored_is SampleFormat 0x2
check "the channel count is stored (stereo)" stored_is Channels 0x2
check "screenshot of the Output Format page" screenshot "settings_output_format_$arch.png"

tab="$(probe tab 1)"
[ -n "$tab" ] && click_at $tab
check "the Quality tab shows the Quality page" control_visible 1101
check "screenshot of the Quality page" screenshot "settings_quality_$arch.png"
click_control 1102   # High
check "Apply lights after a pick on the Quality page" apply_enabled
click_control 1   # OK
check "OK closes the program" settings_ended
check "OK stored the level (High)" stored_is Quality 0x1
check "the Output Format page's values stay stored" stored_is OutputRate 0xbb80

# A new filter, created by a program that configures nothing, uses what was stored.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
data_bytes=$((4410 * 2 * 2))  # 0.1 s of 2-channel 16-bit 44100 Hz
{
    printf 'RIFF'; le32 $((36 + data_bytes)); printf 'WAVEfmt '; le32 16
    le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf 'data'; le32 "$data_bytes"
    head -c "$data_bytes" /dev/zero
} >"$work/in.wav"
# The graph tool loads the module beside it: this build's, whatever was copied beside it before.
cp "$graph" "$module" "$work/"
"$wine_run" "$arch" "$prefix" "$work/$(basename "$graph")" "$(windows_path "$work/in.wav")" "$(windows_path "$work/out.wav")" \
    >"$work/graph.log" 2>&1
out_rate() { od -An -tu4 -j24 -N4 "$work/out.wav" 2>/dev/null | tr -d ' '; }
check "a new filter converts 44100 Hz to the stored 48000 Hz" eval '[ "$(out_rate)" = 48000 ]'
[ "$(out_rate)" = 48000 ] || { echo "output rate: $(out_rate)" >&2; cat "$work/graph.log" >&2; }

# At high (stored above) the rate box takes any rate typed: 352800 Hz, typed as a person types
# it, is stored, and the next new filter converts to it.
type_into() {  # control id, text: clicks into the box's edit field and replaces what it holds
    click_control "$1" || return 1
    xdotool key --clearmodifiers End
    for _ in $(seq 1 16); do xdotool key --clearmodifiers BackSpace; done
    xdotool type --delay 40 "$2"
    sleep 0.4
}
start_settings || exit 1
check "at high the stored rate is shown" rate_box_shows "48000 Hz"
type_into 1002 352800
check "Apply lights after a rate is typed" apply_enabled
check "a typed rate is no longer the input's" eval '! box_checked 1012'
click_control 12321
check "Apply goes grey once the typed rate is applied" apply_disabled
check "screenshot of the Output Format page at high" screenshot "settings_output_format_high_$arch.png"
check "the typed rate is stored (352800 Hz)" stored_is OutputRate 0x56220
check "the level stays stored (High)" stored_is Quality 0x1
# A text that is no rate: OK keeps the window open and says why; nothing is stored.
type_into 1002 "47.5"
click_control 1   # OK
check "OK on a text that is no rate keeps the program open" eval '! settings_ended_soon'
check "the page says why" status_says "is not a sample rate"
check "nothing else was stored" stored_is OutputRate 0x56220
click_control 2   # Cancel
check "Cancel closes it" settings_ended
rm -f "$work/out.wav"
"$wine_run" "$arch" "$prefix" "$work/$(basename "$graph")" "$(windows_path "$work/in.wav")" "$(windows_path "$work/out.wav")" \
    >"$work/graph.log" 2>&1
check "a new filter at high converts 44100 Hz to the typed 352800 Hz" eval '[ "$(out_rate)" = 352800 ]'
[ "$(out_rate)" = 352800 ] || { echo "output rate: $(out_rate)" >&2; cat "$work/graph.log" >&2; }

echo "settings_program: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
