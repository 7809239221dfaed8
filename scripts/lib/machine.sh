# Sourced by the scripts: what this machine can run.
# Some kernels run 64-bit user code only (IA-32 emulation off: an i386 program fails with
# "Exec format error"). There Wine's 32-bit loader, every win32 prefix and the 32-bit
# installer cannot start at all, while 64-bit Windows programs still run through wine64.
runs_32bit_programs() {
    /usr/lib/wine/wine --version >/dev/null 2>&1
}
