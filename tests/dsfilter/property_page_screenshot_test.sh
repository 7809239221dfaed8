#!/bin/bash
# Shows the filter's property page in the standard property frame (tarvelo-props) on a display
# of its own and saves a screenshot of it:
#   property_page_screenshot_test.sh WINE_RUN ARCH PREFIX TARVELO_PROPS AX_FILE OUT_PNG [PAGE TITLE]
# PAGE (default 1) is the filter's page the frame opens on: 1 "Output Format", 2 "Quality";
# TITLE, when given, is the title that page must have.
# Fails unless the page appeared, the screenshot was taken and shows more than a blank screen.
set -u
wine_run="$1"; arch="$2"; prefix="$3"; props="$4"; module="$5"; out_png="$6"; page="${7:-1}"; title="${8:-}"

if [ -z "${TARVELO_SCREENSHOT_DISPLAY:-}" ]; then
    # A display of its own, so windows of tests running beside it stay out of the picture.
    exec env TARVELO_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Windows paths for the program: Wine's Z: drive is the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# One second of 2-channel 16-bit 44100 Hz PCM.
frames=44100
data_bytes=$((frames * 4))
{
    printf 'RIFF'; le32 $((36 + data_bytes)); printf 'WAVEfmt '; le32 16
    le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf 'data'; le32 "$data_bytes"
    head -c "$data_bytes" /dev/zero
} >"$work/tone.wav"

"$wine_run" "$arch" "$prefix" "$props" --module "$(windows_path "$module")" --page "$page" \
    --shown-file "$(windows_path "$work/shown")" --close-file "$(windows_path "$work/close")" \
    --timeout 90 "$(windows_path "$work/tone.wav")" >"$work/props.log" 2>&1 &
props_pid=$!

for _ in $(seq 1 600); do
    [ -e "$work/shown" ] && break
    kill -0 "$props_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -e "$work/shown" ]; then
    echo "property_page_screenshot: the property page never appeared" >&2
    cat "$work/props.log" >&2
    kill "$props_pid" 2>/dev/null
    exit 1
fi
# Let the frame finish painting before the picture is taken.
sleep 1
mkdir -p "$(dirname "$out_png")"
import -window root "$out_png"
touch "$work/close"
wait "$props_pid"
status=$?
cat "$work/props.log"
if [ "$status" -ne 0 ]; then
    echo "property_page_screenshot: tarvelo-props exited with status $status" >&2
    exit 1
fi
colours="$(identify -format '%k' "$out_png" 2>/dev/null || echo 0)"
if [ "${colours:-0}" -lt 8 ]; then
    echo "property_page_screenshot: $out_png looks blank ($colours colours)" >&2
    exit 1
fi
echo "property_page_screenshot: saved $out_png ($colours colours)"
if [ -n "$title" ] && ! grep -q "^first page: $title" "$work/props.log"; then
    echo "property_page_screenshot: the frame did not open on the page '$title'" >&2
    exit 1
fi
