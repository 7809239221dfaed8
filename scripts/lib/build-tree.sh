# Sourced by the scripts: configures one tree and builds the named targets (all without).
#   configure_tree TREE DIR              TREE is native, win32, win64 or sanitize
#   build_tree TREE DIR [TARGET...]      configures, then builds
# Uses $root, $jobs; logs go beside DIR; on failure the errors go to standard error.
configure_tree() {
    local tree="$1" dir="$2" args=()
    case "$tree" in
        win32) args+=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i686-w64-mingw32.cmake") ;;
        win64) args+=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-x86_64-w64-mingw32.cmake") ;;
        sanitize) args+=("-DTARVELO_SANITIZE=ON") ;;
    esac
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${args[@]}" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log" >&2; return 1; }
}

build_tree() {
    local tree="$1" dir="$2" targets=()
    shift 2
    for target in "$@"; do targets+=(--target "$target"); done
    configure_tree "$tree" "$dir" || return 1
    cmake --build "$dir" -j "$jobs" "${targets[@]}" >"$dir.build.log" 2>&1 \
        || { grep -E -B2 -A8 'error|Error' "$dir.build.log" | head -80 >&2; return 1; }
}
