#!/usr/bin/env bash
# What a user may choose on the command line, through the real program on image files: each
# choice checked with the independent FAT tools, each refusal made before anything is written.
. "$(dirname "$0")/lib.sh"

MiB=1048576

# An image of old content at the size given, where any write would show.
old_image() {  # path bytes
  head -c $((2 * MiB)) /dev/urandom >"$1"
  truncate -s "$2" "$1"
}

# Refused: exit 2, the message, and the image exactly as it was.
check_refused() {  # name expected-message args...
  local name=$1 expect=$2 image="$SCRATCH/refused.img" before
  shift 2
  old_image "$image" $((64 * MiB))
  before=$(fingerprint "$image")
  run_cli --yes "$@" "$image"
  check_eq "$name: exit" "$code" 2
  check_contains "$name: message" "$out" "$expect"
  check_eq "$name: untouched" "$(fingerprint "$image")" "$before"
}

# --- The serial, and images that come out the same twice ---------------------------------------

# A chosen serial changes nothing but the serial: the clock's own serial, chosen, gives the
# image the clock gave.
truncate -s $((256 * MiB)) "$SCRATCH/plain.img" "$SCRATCH/chosen.img"
run_cli --yes "$SCRATCH/plain.img"
serial=$(od -An -tx4 -j 67 -N 4 --endian=little "$SCRATCH/plain.img" | tr -d ' ')
run_cli --yes --serial "$serial" "$SCRATCH/chosen.img"
check_eq "serial: exit" "$code" 0
if cmp -s "$SCRATCH/plain.img" "$SCRATCH/chosen.img"; then pass "serial: only the serial differs"
else fail "serial: the image with the clock's serial chosen differs: $(cmp "$SCRATCH/plain.img" "$SCRATCH/chosen.img" 2>&1)"; fi

# Two formats with the same serial, the clock moving on between them: one over a fresh file, one
# over old content in what becomes the system area (the first MiB), which the format clears.
head -c $MiB /dev/urandom >"$SCRATCH/same-2.img"
for n in 1 2; do
  truncate -s $((300 * MiB)) "$SCRATCH/same-$n.img"
  run_cli --yes --serial 1234-abcd "$SCRATCH/same-$n.img"
  check_eq "same serial $n: exit" "$code" 0
  sleep 1
done
check_eq "same serial: same checksum" "$(sha256sum <"$SCRATCH/same-1.img")" "$(sha256sum <"$SCRATCH/same-2.img")"
check_contains "same serial: blkid" "$(blkid -p "$SCRATCH/same-1.img")" 'UUID="1234-ABCD"'
check_contains "same serial: minfo" "$(minfo -i "$SCRATCH/same-1.img" :: 2>&1)" "serial number: 1234ABCD"
check_fat32_volume "same serial" "$SCRATCH/same-1.img" 76544

# SOURCE_DATE_EPOCH: the serial a format at that moment (UTC) would get, whatever the time zone.
for zone in UTC Pacific/Auckland; do
  truncate -s $((300 * MiB)) "$SCRATCH/epoch-${zone//\//-}.img"
  set +e
  out=$(TZ=$zone SOURCE_DATE_EPOCH=1700000000 "$CLI" --yes "$SCRATCH/epoch-${zone//\//-}.img" 2>&1)
  code=$?
  set -e
  check_eq "epoch $zone: exit" "$code" 0
done
check_contains "epoch: serial from 2023-11-14 22:13:20" "$(blkid -p "$SCRATCH/epoch-UTC.img")" 'UUID="1DF4-1F0E"'
if cmp -s "$SCRATCH/epoch-UTC.img" "$SCRATCH/epoch-Pacific-Auckland.img" 2>/dev/null; then pass "epoch: same image in every zone"
else fail "epoch: the time zone changed the image"; fi

check_refused "serial not hex" '--serial takes up to 8 hex digits, such as 1234ABCD or 1234-ABCD, not "12G4"' --serial 12G4
check_refused "serial too long" 'not "123456789"' --serial 123456789
set +e
image="$SCRATCH/refused.img"; old_image "$image" $((64 * MiB)); before=$(fingerprint "$image")
out=$(SOURCE_DATE_EPOCH=yesterday "$CLI" --yes "$image" 2>&1); code=$?
set -e
check_eq "epoch refused: exit" "$code" 2
check_contains "epoch refused: message" "$out" 'SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 UTC'
check_eq "epoch refused: untouched" "$(fingerprint "$image")" "$before"

finish
