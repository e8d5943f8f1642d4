#!/usr/bin/env bash
# The command line as a user meets it: confirmation, refusals, dry runs, exit codes.
. "$(dirname "$0")/lib.sh"

# Runs the CLI on a terminal (script gives it one) and types answer at its prompt.
run_on_terminal() {  # answer args...
  local answer=$1 command
  shift
  command=$(printf '%q ' "$CLI" "$@")
  set +e
  out=$(printf '%s\n' "$answer" | script -qec "$command" /dev/null 2>&1)
  code=$?
  set -e
}

image="$SCRATCH/card.img"
fresh_image() {
  rm -f "$image"
  head -c 1048576 /dev/urandom >"$image"
  truncate -s 1G "$image"
}

# Usage.
run_cli --help
check_eq "help: exit" "$code" 0
check_contains "help: usage" "$out" "Usage: velkor-format-cli [options] TARGET"
run_cli --version
check_eq "version: exit" "$code" 0
check_contains "version: text" "$out" "velkor-format-cli 1."
for words in "" "--bogus $image" "$image $image.2" "--dry-run --verify $image"; do
  # shellcheck disable=SC2086
  run_cli $words
  check_eq "usage [$words]: exit" "$code" 2
  check_contains "usage [$words]: usage shown" "$out" "Usage:"
done

# No terminal and no --yes: nothing happens.
fresh_image
before=$(fingerprint "$image")
run_cli "$image"
check_eq "no terminal: exit" "$code" 2
check_contains "no terminal: reason" "$out" "without confirmation"
check_eq "no terminal: untouched" "$(fingerprint "$image")" "$before"

# On a terminal: anything but yes keeps the card.
for answer in n "" no x; do
  run_on_terminal "$answer" "$image"
  check_eq "answer [$answer]: exit" "$code" 1
  check_contains "answer [$answer]: asked" "$out" "ALL data on $image will be erased, are you sure? [y/N]"
  check_contains "answer [$answer]: not done" "$out" "Format not done"
  check_eq "answer [$answer]: untouched" "$(fingerprint "$image")" "$before"
done
run_on_terminal y "$image"
check_eq "answer y: exit" "$code" 0
check_contains "answer y: progress" "$out" "Clearing the system area: 100%"
check_contains "answer y: ready" "$out" "Format ready"
check_contains "answer y: names what is erased" "$out" "To be erased: $image, 1.0 GiB, no known file system"
check_fat32_volume "answer y" "$image" 261376
# On a terminal every line stands on its own: the throughput line after the finished progress
# line, and nothing after the last line.
printf 'y\n' | script -qec "$(printf '%q ' "$CLI" "$image")" /dev/null >"$SCRATCH/typescript" 2>&1
check_eq "terminal: throughput on its own line" \
  "$(tr -d '\r' <"$SCRATCH/typescript" | grep -c '^Wrote ')" 1
check_eq "terminal: ends with Format ready" "$(tail -c 14 "$SCRATCH/typescript" | od -An -c | tr -s ' ')" \
  " F o r m a t r e a d y \r \n"

# A dry run shows the layout and writes nothing, even with --yes.
fresh_image
before=$(fingerprint "$image")
run_cli --dry-run --yes "$image"
check_eq "dry run: exit" "$code" 0
for line in "Bytes per sector:     512" "Total sectors:        2097152" \
            "Sectors per cluster:  8" "Reserved sectors:     32" \
            "FAT size:             3056 sectors, 2 FATs" \
            "First data sector:    6144" "Cluster count:        261376" \
            "Free count:           261375" "System area:          6152 sectors (3149824 bytes)" \
            "Bytes to write:       3152896" "Dry run: nothing was written."; do
  check_contains "dry run: [$line]" "$out" "$line"
done
check_eq "dry run: untouched" "$(fingerprint "$image")" "$before"
truncate -s 33554432 "$SCRATCH/small.img"
run_cli --dry-run "$SCRATCH/small.img"
check_eq "dry run refused: exit" "$code" 1
check_contains "dry run refused: message" "$out" "Error not enough clusters, choose smaller cluster size"
check_eq "dry run refused: nothing written" "$(stat -c %b "$SCRATCH/small.img")" 0

# Failures: the engine's message, then the result code, exit 1.
run_cli --yes "$SCRATCH/small.img"
check_eq "refused: exit" "$code" 1
check_contains "refused: result" "$out" "format failed (result -14)"
for target in "$SCRATCH/missing.img" "$SCRATCH" /dev/null; do
  run_cli --yes "$target"
  check_eq "not a target [$target]: exit" "$code" 1
  check_contains "not a target [$target]: reason" "$out" "not a block device, an image file or a removable drive letter"
done
run_cli --yes "Q:"
check_eq "not a letter: exit" "$code" 1
check_contains "not a letter: reason" "$out" "Q: is not the letter of a removable drive (see --list)"

# The drive list answers even with no removable drive.
run_cli --list
check_eq "list: exit" "$code" 0

finish
