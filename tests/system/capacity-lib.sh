# Shared by the capacity-check system tests: counterfeit cards made by faulty-fs, and what the
# check says about them.
MiB=1048576

# A FUSE file that claims claim bytes and holds real bytes, behaving as kind says past them.
# Sets card (the FUSE file), fake_mnt, fake_pid and backing_of_card.
start_fake() {  # name real claim kind [faulty-fs options...]
  local name=$1 real=$2 claim=$3 kind=$4
  shift 4
  backing_of_card="$SCRATCH/$name.backing"
  fake_mnt="$SCRATCH/$name.mnt"
  truncate -s "$real" "$backing_of_card"
  mkdir -p "$fake_mnt"
  "$FAULTY_FS" "$backing_of_card" "$fake_mnt" --claim "$claim" --counterfeit "$kind" "$@" \
    >"$SCRATCH/$name.fs.out" 2>&1 &
  fake_pid=$!
  at_exit "fusermount3 -u '$fake_mnt' 2>/dev/null"
  for _ in $(seq 500); do [ -f "$fake_mnt/disk.img" ] && break; sleep 0.01; done
  card="$fake_mnt/disk.img"
}
stop_fake() { fusermount3 -u "$fake_mnt"; }

# The probe grid's step for a volume: the smallest power of two of at least a 256th of it.
step_of() {  # bytes
  local step=4096
  while [ $((step * 256)) -lt "$1" ]; do step=$((step * 2)); done
  echo "$step"
}
# The usable size in bytes from the check's findings in out.
usable_in_out() { sed -n 's/^  usable size: .*(\([0-9]*\) bytes).*/\1/p' <<<"$out"; }

# The usable size the check reported lies at most one step below the real size, never past it.
check_usable_within_a_step() {  # name real claim
  local usable step
  usable=$(usable_in_out)
  step=$(step_of "$3")
  if [ -n "$usable" ] && [ "$usable" -le "$2" ] && [ $(($2 - usable)) -lt "$step" ]; then
    pass "$1: usable size $usable within a step ($step) of $2"
  else
    fail "$1: usable size [$usable] not within a step ($step) below $2:"$'\n'"$out"
  fi
}

# Fills a FAT volume with files until nothing more fits, then reads every file back; fails on
# any file that does not come back as written.
fill_and_read_back() {  # name volume
  local name=$1 volume=$2 n=0 size free
  mkdir -p "$SCRATCH/fill"
  for size in 4194304 262144 16384 512; do
    while head -c "$size" /dev/urandom >"$SCRATCH/fill/f$n" &&
      mcopy -i "$volume" "$SCRATCH/fill/f$n" "::/f$n" 2>/dev/null; do
      n=$((n + 1))
    done
  done
  free=$(mdir -i "$volume" :: 2>/dev/null | sed -n 's/.* \([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
  if [ -n "$free" ] && [ "$free" -lt 4096 ]; then pass "$name: filled ($n files, $free bytes left)"; else fail "$name: not filled: [$free] bytes free after $n files"; fi
  local bad=0 k
  for ((k = 0; k < n; k++)); do
    mcopy -n -i "$volume" "::/f$k" "$SCRATCH/fill/back" 2>/dev/null && cmp -s "$SCRATCH/fill/back" "$SCRATCH/fill/f$k" || bad=$((bad + 1))
  done
  check_eq "$name: every file read back as written" "$bad" 0
  local fsck
  fsck=$(fsck.fat -n "$volume" 2>&1 || true)
  check_lacks_regex "$name: fsck.fat after filling" "$fsck" "$FSCK_COMPLAINTS"
  check_contains "$name: fsck.fat counts the files" "$fsck" "$n files"
  rm -rf "$SCRATCH/fill"
}

# The format of the usable part is the format of a genuine volume of that size: same layout,
# same records but the serial number.
check_like_plain_format() {  # name volume bytes
  local plain="$SCRATCH/plain.img"
  rm -f "$plain"
  truncate -s "$3" "$plain"
  "$CLI" --yes "$plain" >/dev/null 2>&1
  check_eq "$1: boot sector as a genuine $3-byte volume's" \
    "$(head -c 512 "$2" | od -An -tx1 -v | tr -d ' \n' | cut -c1-134,143-)" \
    "$(head -c 512 "$plain" | od -An -tx1 -v | tr -d ' \n' | cut -c1-134,143-)"
  local clusters
  clusters=$(fsck.fat -n -v "$plain" 2>&1 | sed -n 's|.*/\([0-9]*\) clusters.*|\1|p')
  check_fat32_volume "$1" "$2" "$clusters"
  rm -f "$plain"
}
