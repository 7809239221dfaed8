#!/bin/bash
# The Windows installer under Wine, in throwaway prefixes under BUILD_ROOT/installer-test:
#   tests/packaging/installer_test.sh        (BUILD_ROOT, JOBS as for scripts/test)
# - win64 prefix: a silent install puts the x64 module in the 64-bit Program Files and the
#   x86 module in the 32-bit one; both registry views name the right module for the filter
#   and its page and list the filter in the DirectShow category; the Uninstall entry is
#   complete, with its icon; the version resources read back through the version API; a
#   64-bit and a 32-bit program each get the right module from COM and convert a file through
#   a graph built by class id; the Start-menu entry "Tarvelo Audio Resampler Settings" names
#   the installed settings program and, opened under Xvfb as Explorer opens it, starts it; a
#   silent uninstall leaves both views, both folders and the Start menu clean.
# - An upgrade over an older installer keeps one Uninstall entry, with the new version.
# - Uninstalling keeps the user's settings key, unless /REMOVESETTINGS asks for its removal.
# - An upgrade from 0.2.0 (its installer built from the history's installer.nsi) keeps every
#   stored default, and a new filter converts with them; a /D= given over the installed copy
#   is ignored, in place, and the log says so.
# - /D= installs the x64 module into the folder given and the x86 one into its x86 folder;
#   /NOTOOLS still installs the settings program and its Start-menu entry.
# - A payload whose x86 module cannot be loaded ends the setup with exit status 3 and its
#   message, and leaves nothing registered or installed.
# - win32 prefix: the same cycle with the x86 module alone; then the installer's pages are
#   photographed under Xvfb (BUILD_ROOT/artifacts/installer_pages.png): the licence page shows
#   the licence, the finish page's "Open settings" starts the settings program; then the
#   uninstaller's pages (BUILD_ROOT/artifacts/uninstaller_pages.png), which remove the entry.
# Prints each failed check, then "installer: N checks passed" or "installer: FAILED".
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
jobs="${JOBS:-$(nproc)}"
. "$root/scripts/lib/build-tree.sh"

work="$build_root/installer-test"
artifacts="$build_root/artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"
passed=0
failed=0

pass_if() {  # description command...: one check
    local description="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "installer: FAILED: $description"
    fi
}

win() {  # arch prefix program args...: a Windows program in the prefix
    local arch="$1" prefix="$2"
    shift 2
    "$root/scripts/wine-run" "$arch" "$prefix" "$@" 2>"$work/last-stderr.log"
}

# The registry value's data, or nothing when the key or value is missing.
reg_value() {  # arch prefix view key value ('' for the default value)
    local arch="$1" prefix="$2" view="$3" key="$4" value="$5" select=(/v "$5")
    [ -z "$value" ] && select=(/ve)
    win "$arch" "$prefix" reg query "$key" "${select[@]}" "/reg:$view" | tr -d '\r' |
        sed -nE 's/^ +[^ ].* +REG_[A-Z_]+ +(.*)$/\1/p' | head -1
}

reg_key_exists() {  # arch prefix view key
    win "$1" "$2" reg query "$4" "/reg:$3" >/dev/null 2>&1
}
reg_key_missing() { ! reg_key_exists "$@"; }

equals() { [ "$1" = "$2" ] || { echo "    got '$1', expected '$2'"; return 1; }; }
not_exists() { [ ! -e "$1" ]; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "    '$1' lacks '$2'"; return 1; }; }

wait_until_gone() {  # path...: an NSIS uninstaller returns before its copy in %TEMP% is done
    local deadline=$((SECONDS + 90)) path
    for path in "$@"; do
        while [ -e "$path" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.5; done
    done
}

readonly filter_clsid='{5E2A9C41-7D3B-4F86-B1E0-92C4D7A6F318}'
readonly page_clsid='{8B47D2E9-16C5-4A0F-9D73-E5F1204BC6A2}'
readonly quality_page_clsid='{4C1F7A3B-9E25-4D68-8A0B-6F3D2C91E574}'
readonly instance_key="HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$filter_clsid"
readonly uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarveloAudioResampler'
readonly product='Tarvelo Audio Resampler'
readonly settings_title="$product Settings"
readonly shortcut_win="C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$product Settings.lnk"
shortcut_file() { printf '%s' "$1/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product Settings.lnk"; }

echo "== installer: building the installer and the helpers" >&2
"$root/scripts/installer" "$work/setup.exe" >/dev/null || { echo "installer: FAILED"; exit 1; }
version="$(sed -nE 's/^#define TARVELO_VERSION "(.*)"/\1/p' "$build_root/win64/src/version/include/tarvelo_version.h")"
for tree in win32 win64; do
    build_tree "$tree" "$build_root/$tree" tarvelo_installed_check || { echo "installer: FAILED"; exit 1; }
done
build_tree native "$build_root/native" tarvelo-convert || { echo "installer: FAILED"; exit 1; }
converter="$build_root/native/tools/tarvelo-convert/tarvelo-convert"
check_tool() {  # tree: the helper of that tree's architecture
    find "$build_root/$1/tests/packaging" -name tarvelo_installed_check.exe -print -quit
}
# Each architecture's tarvelo-graph alone in a folder, so it must ask COM for the filter.
for tree in win32 win64; do
    mkdir -p "$work/graph-$tree"
    cp "$build_root/$tree/tools/tarvelo-graph/tarvelo-graph.exe" "$work/graph-$tree/"
done
# Half a second of 44100 Hz stereo 16-bit audio, and what the engine makes of it at 48 kHz.
yes 'tarvelo installer' | head -c 88200 >"$work/input.raw"
"$converter" -q --in-raw s16:2:44100 "$work/input.raw" "$work/input.wav"
# The registered filter converts at its default level, exact.
"$converter" -q --quality exact -r 48000 --out-raw "$work/input.wav" "$work/expected-48k.raw"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# One install, check and uninstall cycle. x64_dir is empty for a 32-bit prefix.
install_cycle() {  # arch prefix
    local arch="$1" prefix="$2" x64_dir="" x86_dir x64_win="" x86_win view32
    if [ "$arch" = win64 ]; then
        x64_dir="$prefix/drive_c/Program Files/$product"
        x86_dir="$prefix/drive_c/Program Files (x86)/$product"
        x64_win="C:\\Program Files\\$product"
        x86_win="C:\\Program Files (x86)\\$product"
    else
        x86_dir="$prefix/drive_c/Program Files/$product"
        x86_win="C:\\Program Files\\$product"
    fi
    view32=32
    local main_dir="${x64_dir:-$x86_dir}" main_win="${x64_win:-$x86_win}"

    pass_if "$arch: silent install succeeds" win "$arch" "$prefix" "$work/setup.exe" /S
    pass_if "$arch: the x86 module is installed" test -f "$x86_dir/TarveloResampler.ax"
    if [ -n "$x64_dir" ]; then
        pass_if "$arch: the x64 module is installed" test -f "$x64_dir/TarveloResampler.ax"
    fi
    local file
    for file in uninstall.exe INSTALL.txt LICENSE.txt DEVELOPING.md tarvelo-settings.exe tarvelo-graph.exe \
        tarvelo-props.exe tarvelo-convert.exe include/tarvelo/isonrelsetting.h; do
        pass_if "$arch: $file is installed" test -f "$main_dir/$file"
    done

    local clsid
    for clsid in "$filter_clsid" "$page_clsid" "$quality_page_clsid"; do
        pass_if "$arch: 32-bit view names the x86 module for $clsid" equals \
            "$(reg_value "$arch" "$prefix" "$view32" "HKCR\\CLSID\\$clsid\\InprocServer32" '')" \
            "$x86_win\\TarveloResampler.ax"
        if [ -n "$x64_dir" ]; then
            pass_if "$arch: 64-bit view names the x64 module for $clsid" equals \
                "$(reg_value "$arch" "$prefix" 64 "HKCR\\CLSID\\$clsid\\InprocServer32" '')" \
                "$x64_win\\TarveloResampler.ax"
        fi
    done
    pass_if "$arch: the filter is in the 32-bit DirectShow category" reg_key_exists "$arch" "$prefix" "$view32" "$instance_key"
    local uninstall_view=32
    if [ -n "$x64_dir" ]; then
        uninstall_view=64
        pass_if "$arch: the filter is in the 64-bit DirectShow category" reg_key_exists "$arch" "$prefix" 64 "$instance_key"
    fi
    pass_if "$arch: Uninstall entry names the product" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" DisplayName)" "$product"
    pass_if "$arch: Uninstall entry has the version" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" DisplayVersion)" "$version"
    pass_if "$arch: Uninstall entry has the publisher" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" Publisher)" "Tarvelo"
    pass_if "$arch: Uninstall entry has the location" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" InstallLocation)" "$main_win"
    pass_if "$arch: Uninstall entry has the uninstall command" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" UninstallString)" "\"$main_win\\uninstall.exe\""
    pass_if "$arch: Uninstall entry has a size" test -n \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" EstimatedSize)"
    pass_if "$arch: Uninstall entry has the settings program's icon" equals \
        "$(reg_value "$arch" "$prefix" "$uninstall_view" "$uninstall_key" DisplayIcon)" "$main_win\\tarvelo-settings.exe,0"
    expect_shortcut "$arch" "$prefix" "$main_win"

    # The version resources, through the version API of each architecture.
    local expected="$version|$product|TarveloResampler.ax" output
    local settings_tool=win32
    [ -n "$x64_dir" ] && settings_tool=win64
    output="$(win "$arch" "$prefix" "$(check_tool "$settings_tool")" version "$main_win\\tarvelo-settings.exe" | tr -d '\r')"
    pass_if "$arch: the settings program's version resource" contains "$output" "$version|$product|tarvelo-settings.exe"
    output="$(win "$arch" "$prefix" "$(check_tool win32)" version "$x86_win\\TarveloResampler.ax" | tr -d '\r')"
    pass_if "$arch: the x86 module's version resource" contains "$output" "$expected"
    pass_if "$arch: a 32-bit program gets the x86 module from COM" equals \
        "$(win "$arch" "$prefix" "$(check_tool win32)" loaded | tr -d '\r')" "$x86_win\\TarveloResampler.ax"
    if [ -n "$x64_dir" ]; then
        output="$(win "$arch" "$prefix" "$(check_tool win64)" version "$x64_win\\TarveloResampler.ax" \
            "$x64_win\\tarvelo-graph.exe" | tr -d '\r')"
        pass_if "$arch: the x64 module's version resource" contains "$output" "$expected"
        pass_if "$arch: the installed tool's version resource" contains "$output" "$version|$product|tarvelo-graph.exe"
        pass_if "$arch: a 64-bit program gets the x64 module from COM" equals \
            "$(win "$arch" "$prefix" "$(check_tool win64)" loaded | tr -d '\r')" "$x64_win\\TarveloResampler.ax"
    fi

    # A file converted through a graph that creates the filter by class id.
    local tree
    for tree in win32 win64; do
        [ "$tree" = win64 ] && [ -z "$x64_dir" ] && continue
        rm -f "$work/out-$tree.wav"
        pass_if "$arch: $tree tarvelo-graph converts with the registered filter" win "$arch" "$prefix" \
            "$work/graph-$tree/tarvelo-graph.exe" -q -r 48000 "$(windows_path "$work/input.wav")" \
            "$(windows_path "$work/out-$tree.wav")"
        local bytes
        bytes="$(stat -c %s "$work/expected-48k.raw")"
        pass_if "$arch: $tree graph output equals the engine's" cmp -s \
            <(tail -c "$bytes" "$work/out-$tree.wav" 2>/dev/null) "$work/expected-48k.raw"
    done

    pass_if "$arch: the Start-menu entry starts the settings program" open_shortcut "$arch" "$prefix"

    pass_if "$arch: silent uninstall starts" win "$arch" "$prefix" "$main_win\\uninstall.exe" /S
    wait_until_gone "$main_dir" "$x86_dir"
    expect_clean "$arch" "$prefix" "$x86_dir" "$x64_dir"
}

expect_shortcut() {  # arch prefix folder: the Start-menu entry runs the folder's settings program
    local arch="$1" prefix="$2" folder="$3"
    pass_if "$arch: the Start-menu entry exists" test -f "$(shortcut_file "$prefix")"
    pass_if "$arch: the Start-menu entry runs the installed settings program, in its folder" equals \
        "$(win "$arch" "$prefix" "$(check_tool win32)" shortcut "$shortcut_win" | tr -d '\r')" \
        "$folder\\tarvelo-settings.exe"$'\n'"$folder"
}

# Opens the Start-menu entry as Explorer does (ShellExecute on the shortcut) in an X server of
# its own and waits for the settings program's window; Escape closes it again (Cancel).
cat >"$work/open_shortcut.sh" <<'EOF'
#!/bin/bash
set -u
run="$1" arch="$2" prefix="$3" shortcut="$4" title="$5"
"$run" "$arch" "$prefix" start /unix "$shortcut"
window=""
for _ in $(seq 60); do
    window="$(xdotool search --name "^$title\$" 2>/dev/null | head -1)"
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { echo "no window \"$title\"" >&2; exit 1; }
xdotool key --window "$window" Escape
for _ in $(seq 20); do
    xdotool search --name "^$title\$" >/dev/null 2>&1 || break
    sleep 0.5
done
EOF
chmod +x "$work/open_shortcut.sh"
open_shortcut() {  # arch prefix
    local arch="$1" prefix="$2" status
    # The prefix's server was started without a display; this one starts with the X server's.
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/open_shortcut.sh" "$root/scripts/wine-run" "$arch" "$prefix" \
        "$(shortcut_file "$prefix")" "$settings_title" 2>"$work/last-stderr.log"
    status=$?
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
    return "$status"
}

expect_clean() {  # arch prefix x86_dir x64_dir
    local arch="$1" prefix="$2" x86_dir="$3" x64_dir="$4" view clsid
    pass_if "$arch: the x86 folder is gone" not_exists "$x86_dir"
    [ -n "$x64_dir" ] && pass_if "$arch: the x64 folder is gone" not_exists "$x64_dir"
    for view in 32 64; do
        [ "$view" = 64 ] && [ -z "$x64_dir" ] && continue
        for clsid in "$filter_clsid" "$page_clsid" "$quality_page_clsid"; do
            pass_if "$arch: $clsid is gone from the $view-bit view" \
                reg_key_missing "$arch" "$prefix" "$view" "HKCR\\CLSID\\$clsid"
        done
        pass_if "$arch: the category entry is gone from the $view-bit view" \
            reg_key_missing "$arch" "$prefix" "$view" "$instance_key"
        pass_if "$arch: the Uninstall entry is gone from the $view-bit view" \
            reg_key_missing "$arch" "$prefix" "$view" "$uninstall_key"
    done
    pass_if "$arch: the Start-menu entry is gone" not_exists "$(shortcut_file "$prefix")"
}
echo "== installer: win64 prefix" >&2
prefix64="$work/prefix-win64"
install_cycle win64 "$prefix64"

echo "== installer: upgrade over an older build" >&2
INSTALLER_VERSION=0.1.9 INSTALLER_STAGE="$build_root/installer-stage" "$root/scripts/installer" "$work/setup-old.exe" >/dev/null
pass_if "upgrade: the older build installs" win win64 "$prefix64" "$work/setup-old.exe" /S
pass_if "upgrade: the older build records its version" equals \
    "$(reg_value win64 "$prefix64" 64 "$uninstall_key" DisplayVersion)" 0.1.9
pass_if "upgrade: the new build installs over it" win win64 "$prefix64" "$work/setup.exe" /S
pass_if "upgrade: the entry has the new version" equals \
    "$(reg_value win64 "$prefix64" 64 "$uninstall_key" DisplayVersion)" "$version"
entries="$(win win64 "$prefix64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 |
    tr -d '\r' | grep -c "DisplayName.*REG_SZ.*$product\$")"
pass_if "upgrade: one Uninstall entry" equals "$entries" 1

echo "== installer: the user's settings key" >&2
readonly settings_key='HKCU\Software\Tarvelo\Audio Resampler'
uninstall64() {  # options...
    win win64 "$prefix64" "C:\\Program Files\\$product\\uninstall.exe" /S "$@"
    wait_until_gone "$prefix64/drive_c/Program Files/$product" "$prefix64/drive_c/Program Files (x86)/$product"
}
win win64 "$prefix64" reg add "$settings_key" /v Kept /d yes /f /reg:64 >/dev/null
uninstall64
expect_clean win64 "$prefix64" "$prefix64/drive_c/Program Files (x86)/$product" "$prefix64/drive_c/Program Files/$product"
pass_if "settings: a plain uninstall keeps the user's settings" reg_key_exists win64 "$prefix64" 64 "$settings_key"
pass_if "settings: the setup installs again" win win64 "$prefix64" "$work/setup.exe" /S
uninstall64 /REMOVESETTINGS
pass_if "settings: /REMOVESETTINGS removes them" reg_key_missing win64 "$prefix64" 64 "$settings_key"
expect_clean win64 "$prefix64" "$prefix64/drive_c/Program Files (x86)/$product" "$prefix64/drive_c/Program Files/$product"

echo "== installer: an upgrade from 0.2.0 keeps the user's defaults" >&2
# 0.2.0's installer as it shipped: its script from the history (the newest commit that still
# says 0.2.0), over today's payload, which it installs as 0.2.0 did.
old_nsi="$work/installer-0.2.0.nsi"
old_commit="$(git -C "$root" log -1 --format=%H -S'project(tarvelo VERSION 0.2.0' -- CMakeLists.txt)"
if [ -n "$old_commit" ] && ! git -C "$root" show "$old_commit:CMakeLists.txt" | grep -q 'VERSION 0.2.0'; then
    old_commit="$(git -C "$root" rev-parse "$old_commit^")"
fi
git -C "$root" show "$old_commit:packaging/installer.nsi" >"$old_nsi" 2>/dev/null
# makensis reads a relative path from the script's folder.
stage="$(cd "$build_root/installer-stage" && pwd)"
pass_if "0.2.0: its installer builds from the history" makensis -V1 -DVERSION=0.2.0 -DX86_DIR="$stage/x86" \
    -DX64_DIR="$stage/x64" -DDOC_DIR="$stage/doc" -DOUTFILE="$work/setup-0.2.0.exe" "$old_nsi"
pass_if "0.2.0: it installs" win win64 "$prefix64" "$work/setup-0.2.0.exe" /S
pass_if "0.2.0: the entry has its version" equals \
    "$(reg_value win64 "$prefix64" 64 "$uninstall_key" DisplayVersion)" 0.2.0
# Every stored default, none of them its built-in value: 48 kHz, 32-bit float, mono, high,
# dither off, regulation on.
declare -A defaults=([OutputRate]=48000 [SampleFormat]=5 [Channels]=1 [Quality]=1 [Dither]=0 [PtsRegulation]=1)
for name in "${!defaults[@]}"; do
    win win64 "$prefix64" reg add "$settings_key" /v "$name" /t REG_DWORD /d "${defaults[$name]}" /f /reg:64 >/dev/null
done
pass_if "0.2.0: the new setup installs over it" win win64 "$prefix64" "$work/setup.exe" /S
pass_if "0.2.0: the entry has the new version" equals \
    "$(reg_value win64 "$prefix64" 64 "$uninstall_key" DisplayVersion)" "$version"
for name in "${!defaults[@]}"; do
    pass_if "0.2.0: the upgrade keeps the stored $name" equals \
        "$(reg_value win64 "$prefix64" 64 "$settings_key" "$name")" "$(printf '0x%x' "${defaults[$name]}")"
done
pass_if "0.2.0: the upgrade installs the settings program" test -f "$prefix64/drive_c/Program Files/$product/tarvelo-settings.exe"
expect_shortcut win64 "$prefix64" "C:\\Program Files\\$product"
# A program that asks for no format gets the defaults from the upgraded filter (the WAVE
# Parser stamps the first sample at 0, so regulation changes no byte).
"$converter" -q --quality high --no-dither -r 48000 -e f32 -c 1 --out-raw "$work/input.wav" "$work/expected-defaults.raw"
rm -f "$work/out-defaults.wav"
pass_if "0.2.0: a new filter converts with the kept defaults" win win64 "$prefix64" \
    "$work/graph-win64/tarvelo-graph.exe" -q "$(windows_path "$work/input.wav")" "$(windows_path "$work/out-defaults.wav")"
pass_if "0.2.0: its output is the engine's with the defaults" cmp -s \
    <(tail -c "$(stat -c %s "$work/expected-defaults.raw")" "$work/out-defaults.wav" 2>/dev/null) "$work/expected-defaults.raw"
# The installed copy is upgraded where it is: a folder of its own would leave the old modules
# registered from a folder the new entry no longer names.
pass_if "in place: the setup runs with another /D=" win win64 "$prefix64" "$work/setup.exe" /S '/D=C:\Elsewhere\Tarvelo'
pass_if "in place: nothing goes to the other folder" not_exists "$prefix64/drive_c/Elsewhere"
pass_if "in place: the entry keeps its folder" equals \
    "$(reg_value win64 "$prefix64" 64 "$uninstall_key" InstallLocation)" "C:\\Program Files\\$product"
pass_if "in place: the filter stays registered from its folder" equals \
    "$(reg_value win64 "$prefix64" 64 "HKCR\\CLSID\\$filter_clsid\\InprocServer32" '')" "C:\\Program Files\\$product\\TarveloResampler.ax"
log="$(find "$prefix64/drive_c/users" -name 'Tarvelo Audio Resampler setup.log' -print -quit)"
pass_if "in place: the log says /D= is ignored" contains "$(cat "$log" 2>/dev/null)" \
    "The folder C:\\Elsewhere\\Tarvelo (/D=) is ignored: the installed copy in C:\\Program Files\\$product is upgraded in place."
uninstall64
expect_clean win64 "$prefix64" "$prefix64/drive_c/Program Files (x86)/$product" "$prefix64/drive_c/Program Files/$product"
win win64 "$prefix64" reg delete "$settings_key" /f /reg:64 >/dev/null

echo "== installer: a registration that fails" >&2
rm -rf "$work/broken-stage"
cp -r "$build_root/installer-stage" "$work/broken-stage"
echo "not a module" >"$work/broken-stage/x86/TarveloResampler.ax"
INSTALLER_STAGE="$work/broken-stage" "$root/scripts/installer" "$work/setup-broken.exe" >/dev/null
win win64 "$prefix64" "$work/setup-broken.exe" /S
status=$?
pass_if "broken payload: the setup ends with status 3" equals "$status" 3
log="$(find "$prefix64/drive_c/users" -name 'Tarvelo Audio Resampler setup.log' -print -quit)"
pass_if "broken payload: the log says what failed" contains "$(cat "$log" 2>/dev/null)" \
    "Registering the 32-bit filter C:\\Program Files (x86)\\$product\\TarveloResampler.ax failed"
expect_clean win64 "$prefix64" "$prefix64/drive_c/Program Files (x86)/$product" "$prefix64/drive_c/Program Files/$product"

echo "== installer: a folder of the user's choice (/D=)" >&2
# NSIS takes /D= unquoted, and Wine quotes an argument with spaces: a folder without any.
custom="$prefix64/drive_c/AudioTools/Tarvelo"
pass_if "custom folder: the setup installs there" win win64 "$prefix64" "$work/setup.exe" /S /NOTOOLS '/D=C:\AudioTools\Tarvelo'
pass_if "custom folder: the x64 module is in it" test -f "$custom/TarveloResampler.ax"
pass_if "/NOTOOLS: the settings program is installed" test -f "$custom/tarvelo-settings.exe"
pass_if "/NOTOOLS: the tools are not" not_exists "$custom/tarvelo-graph.exe"
expect_shortcut win64 "$prefix64" 'C:\AudioTools\Tarvelo'
pass_if "custom folder: the x86 module is in its x86 folder" test -f "$custom/x86/TarveloResampler.ax"
pass_if "custom folder: 64-bit view names it" equals \
    "$(reg_value win64 "$prefix64" 64 "HKCR\\CLSID\\$filter_clsid\\InprocServer32" '')" 'C:\AudioTools\Tarvelo\TarveloResampler.ax'
pass_if "custom folder: 32-bit view names its x86 folder" equals \
    "$(reg_value win64 "$prefix64" 32 "HKCR\\CLSID\\$filter_clsid\\InprocServer32" '')" 'C:\AudioTools\Tarvelo\x86\TarveloResampler.ax'
win win64 "$prefix64" 'C:\AudioTools\Tarvelo\uninstall.exe' /S
wait_until_gone "$custom"
expect_clean win64 "$prefix64" "$custom/x86" "$custom"
WINEPREFIX="$prefix64" wineserver -k >/dev/null 2>&1

echo "== installer: win32 prefix" >&2
prefix32="$work/prefix-win32"
install_cycle win32 "$prefix32"

echo "== installer: the pages, photographed" >&2
# The prefix's server was started without a display; the photographed setup starts one with.
WINEPREFIX="$prefix32" wineserver -k >/dev/null 2>&1
sleep 1
# Each page in turn: wait for it to paint, photograph the window, write down its controls'
# texts, press Enter (Next; I Agree on the licence page; Install on the directory page, after
# which the finish page comes by itself; there Finish, with "Open settings" ticked). Then the
# settings program that Finish opened is closed, and the uninstaller goes the same way
# (Next, Uninstall with the settings left unticked, Close).
cat >"$work/photograph.sh" <<'EOF'
#!/bin/bash
set -u
run="$1" arch="$2" prefix="$3" program="$4" out="$5" check="$6" settings_title="$7"
find_window() {  # title pattern: waits for such a window, prints its id
    local window
    for _ in $(seq 60); do
        window="$(xdotool search --name "$1" 2>/dev/null | head -1)"
        [ -n "$window" ] && { echo "$window"; return 0; }
        sleep 0.5
    done
    return 1
}
page() {  # title pattern, page name
    local window
    window="$(find_window "$1")" || { echo "no window for the $2 page" >&2; return 1; }
    sleep 2
    import -window "$window" "$out-$2.png" || return 1
    "$run" "$arch" "$prefix" "$check" texts "Tarvelo Audio Resampler" >"$out-$2.txt" 2>&1
    xdotool key --window "$window" Return
}
if [[ "$program" == *uninstall.exe ]]; then
    # The uninstaller runs from a copy of itself in %TEMP%: its first process ends at once.
    "$run" "$arch" "$prefix" "$program"
    for name in uninstall-confirm uninstall-components uninstall-done; do
        page 'Tarvelo Audio Resampler .* Uninstall' "$name" || exit 1
        [ "$name" = uninstall-components ] && sleep 8
    done
    exit 0
fi
"$run" "$arch" "$prefix" "$program" &
installer=$!
for name in welcome licence components directory finish; do
    page 'Tarvelo Audio Resampler .* Setup' "$name" || { kill "$installer"; exit 1; }
    [ "$name" = directory ] && sleep 8
done
wait "$installer"
window="$(find_window "^$settings_title\$")" || { echo "Finish opened no settings program" >&2; exit 1; }
touch "$out-settings-opened"
xdotool key --window "$window" Escape
EOF
chmod +x "$work/photograph.sh"
photograph() {  # program
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/photograph.sh" "$root/scripts/wine-run" win32 "$prefix32" "$1" \
        "$work/page" "$(check_tool win32)" "$settings_title"
}
pass_if "pages: the installer runs page by page under Xvfb" photograph "$work/setup.exe"
WINEPREFIX="$prefix32" wineserver -k >/dev/null 2>&1
pass_if "pages: the interactive install registered the filter" reg_key_exists win32 "$prefix32" 32 "$instance_key"
WINEPREFIX="$prefix32" wineserver -k >/dev/null 2>&1
pass_if "pages: the uninstaller runs page by page under Xvfb" photograph "C:\\Program Files\\$product\\uninstall.exe"
if [ -f "$work/page-finish.png" ]; then
    convert "$work"/page-welcome.png "$work"/page-licence.png "$work"/page-components.png \
        "$work"/page-directory.png "$work"/page-finish.png +append "$artifacts/installer_pages.png"
fi
if [ -f "$work/page-uninstall-done.png" ]; then
    convert "$work"/page-uninstall-confirm.png "$work"/page-uninstall-components.png \
        "$work"/page-uninstall-done.png +append "$artifacts/uninstaller_pages.png"
fi
pass_if "pages: the photographs are in the artifacts" test -s "$artifacts/installer_pages.png"
pass_if "pages: the uninstaller's photographs are in the artifacts" test -s "$artifacts/uninstaller_pages.png"
licence_page="$(cat "$work/page-licence.txt" 2>/dev/null)"
pass_if "pages: the licence page shows the MIT licence" contains "$licence_page" "Permission is hereby granted, free of charge"
pass_if "pages: the licence page names its holder" contains "$licence_page" "Copyright (c) 2026 Tarvelo"
finish_page="$(cat "$work/page-finish.txt" 2>/dev/null)"
pass_if "pages: the finish page offers Open settings" contains "$finish_page" "Button: Open settings"
pass_if "pages: the finish page says how a player takes the filter" contains "$finish_page" \
    "add \"$product\" to the player's external filters and set it to prefer"
pass_if "pages: Finish with Open settings starts the settings program" test -f "$work/page-settings-opened"
wait_until_gone "$prefix32/drive_c/Program Files/$product"
pass_if "pages: the interactive uninstall removes the folder" not_exists "$prefix32/drive_c/Program Files/$product"
pass_if "pages: the interactive uninstall removes the Start-menu entry" not_exists "$(shortcut_file "$prefix32")"
if [ -e "$prefix32/drive_c/Program Files/$product/uninstall.exe" ]; then
    win win32 "$prefix32" "C:\\Program Files\\$product\\uninstall.exe" /S
    wait_until_gone "$prefix32/drive_c/Program Files/$product"
fi
WINEPREFIX="$prefix32" wineserver -k >/dev/null 2>&1

echo "installer: $passed checks passed, $failed failed"
if [ "$failed" -eq 0 ]; then echo "installer: passed"; else echo "installer: FAILED"; exit 1; fi
