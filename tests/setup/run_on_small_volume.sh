#!/usr/bin/env bash
# run_on_small_volume.sh SIZE PROGRAM ARGS...
# Runs one Windows test program with a small volume of its own: a tmpfs of
# SIZE mounted on a fresh folder, whose Unix path the program finds in
# ORVANE_SMALL_VOLUME; the volume goes again when the program ends. Exits 77
# (skipped) where the system refuses the mount (no root, no mount rights).
set -uo pipefail
size=$1; shift
[ -n "${ORVANE_HARNESS:-}" ] || { echo "run through tools/wine-harness.sh" >&2; exit 125; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-small-volume.XXXXXX") || exit 1
if ! mount -t tmpfs -o "size=$size,mode=0777" orvane-small-volume "$dir" 2>/dev/null; then
    echo "small volume: the system refuses to mount a tmpfs here"
    rmdir "$dir"
    exit 77
fi
cleanup() {
    umount "$dir" 2>/dev/null || umount -l "$dir"
    rmdir "$dir"
}
trap cleanup EXIT
ORVANE_SMALL_VOLUME=$dir timeout 300 wine "$@" </dev/null
