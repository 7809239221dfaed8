# shellcheck shell=bash
# Timing for the bench scripts.

# Seconds of one run of a command (its output discarded), or "failed".
wall_time() {
    local start end
    start="$(date +%s.%N)"
    "$@" >/dev/null 2>&1 || { echo "failed"; return; }
    end="$(date +%s.%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
