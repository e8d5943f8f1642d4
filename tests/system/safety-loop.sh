#!/usr/bin/env bash
# Faults a hostile user finds with block devices: file systems with 4096-byte blocks, partition
# nodes the table no longer has, mounts that a refused format must keep, images with odd names
# behind loop devices, a GPT's backup header.
. "$(dirname "$0")/lib.sh"

require_loop_devices

mount_at() {  # device folder
  mkdir -p "$2"
  mount "$1" "$2"
  at_exit "umount '$2' 2>/dev/null"
}

# An image on ext4 whose device has 4096-byte sectors: direct writes of 512 bytes are refused
# there, so the format must not use them, and must not stop after the clearing.
lower="$SCRATCH/ext4-4k.img"
truncate -s 256M "$lower"
attach "$lower" -b 4096
mkfs.ext4 -q -F -b 4096 "$dev"
mount_at "$dev" "$SCRATCH/4k"
image="$SCRATCH/4k/card.img"
truncate -s 64M "$image"
run_cli --dry-run "$image"
check_eq "4096-byte blocks: dry run" "$code" 0
run_cli --yes --verify "$image"
check_eq "4096-byte blocks: exit" "$code" 0
check_contains "4096-byte blocks: verified" "$out" "Verified:"
check_fat32_volume "4096-byte blocks" "$image" 126976
umount "$SCRATCH/4k"

# A disk with a primary, an extended and a logical partition, formatted whole: the kernel's
# partition nodes go, so nothing formats through them into the new volume.
image="$SCRATCH/parts.img"
truncate -s 300M "$image"
printf 'label: dos\nstart=2048, size=100M, type=83\nstart=206848, type=5\nstart=208896, size=100M, type=83\n' |
  sfdisk -q "$image"
attach "$image"
partx -a "$dev"
check_eq "partitions: nodes before" "$(ls "${dev}"p* | wc -l)" 3
run_cli --yes --whole-disk "$dev"
check_eq "whole disk over partitions: exit" "$code" 0
check_eq "whole disk over partitions: no nodes left" "$(ls "${dev}"p* 2>/dev/null | wc -l)" 0
run_cli --yes "${dev}p1"
check_eq "old partition: refused" "$code" 1
check_fat32_volume "whole disk over partitions" "$dev" 76544
partx -d "$dev" 2>/dev/null || true

# A node whose partition the table on the disk no longer has where the node says: refused
# before anything is written, also in a dry run.
dd if=/dev/zero of="$dev" bs=1M count=1 conv=notrunc status=none  # no FAT boot sector left
printf 'label: dos\nstart=2048, size=100M, type=83\nstart=206848, size=100M, type=83\n' |
  sfdisk -q --no-reread "$dev" 2>/dev/null
partx -a "$dev"
printf 'label: dos\nstart=4096, size=200M, type=83\n' | sfdisk -q --no-reread --no-tell-kernel "$dev" 2>/dev/null
sync
before=$(fingerprint "$image")
for mode in --dry-run --yes; do
  run_cli "$mode" "${dev}p1"
  check_eq "stale node [$mode]: exit" "$code" 1
  check_contains "stale node [$mode]: message" "$out" "Error - cannot detect partition"
  check_contains "stale node [$mode]: reason" "$out" "is not in the partition table on the disk"
done
check_eq "stale node: untouched" "$(fingerprint "$image")" "$before"
partx -d "$dev" 2>/dev/null || true
losetup -d "$dev"

# A GPT disk formatted whole keeps no table signature, the backup header at its end included.
image="$SCRATCH/gpt-whole.img"
truncate -s 300M "$image"
printf 'label: gpt\nstart=2048, size=150M\n' | sfdisk -q "$image"
run_cli --yes --whole-disk "$image"
check_eq "gpt whole: exit" "$code" 0
check_eq "gpt whole: backup header gone" "$(tail -c 512 "$image" | head -c 8 | tr -d '\0')" ""
check_eq "gpt whole: signatures" "$(wipefs -n "$image" 2>&1 | grep -v -e '^DEVICE' -e 'vfat' || true)" ""
check_fat32_volume "gpt whole" "$image" 76544
rm -f "$image"

# A refused format leaves every mount in place: too small, and a volume mounted twice with a
# file open under the second mount point.
image="$SCRATCH/small-ext4.img"
truncate -s 20M "$image"
mkfs.ext4 -q -F "$image"
attach "$image"
mount_at "$dev" "$SCRATCH/small"
run_cli --yes "$dev"
check_eq "too small mounted: exit" "$code" 1
check_contains "too small mounted: message" "$out" "Error, to small for FAT32"
check_eq "too small mounted: still mounted" "$(findmnt -n -o SOURCE "$SCRATCH/small" || true)" "$dev"
umount "$SCRATCH/small"

image="$SCRATCH/twice.img"
truncate -s 128M "$image"
mkfs.ext4 -q -F "$image"
attach "$image"
mount_at "$dev" "$SCRATCH/first"
mount_at "$dev" "$SCRATCH/second"
echo keep >"$SCRATCH/second/keep.txt"
exec 7<"$SCRATCH/second/keep.txt"
for mode in --dry-run --yes; do
  run_cli "$mode" "$dev"
  check_eq "mounted twice, busy [$mode]: exit" "$code" 1
  check_contains "mounted twice, busy [$mode]: message" "$out" "Error - cannot reserve disk"
  check_contains "mounted twice, busy [$mode]: names the mount" "$out" "is mounted on $SCRATCH/second and in use"
  check_contains "mounted twice, busy [$mode]: names the process" "$out" "process $$"
  check_eq "mounted twice, busy [$mode]: first kept" "$(findmnt -n -o SOURCE "$SCRATCH/first" || true)" "$dev"
  check_eq "mounted twice, busy [$mode]: second kept" "$(findmnt -n -o SOURCE "$SCRATCH/second" || true)" "$dev"
done
exec 7<&-
run_cli --yes "$dev"
check_eq "mounted twice, idle: exit" "$code" 0
check_contains "mounted twice, idle: names the first" "$out" "unmounted $dev from $SCRATCH/first"
check_contains "mounted twice, idle: names the second" "$out" "unmounted $dev from $SCRATCH/second"
check_eq "mounted twice, idle: unmounted" "$(findmnt -n -o SOURCE "$SCRATCH/first" "$SCRATCH/second" || true)" ""

# An image behind a loop device, with a newline in its name, mounted: refused by device and
# inode number, whatever its name.
image="$SCRATCH/odd"$'\n'"name.img"
truncate -s 64M "$image"
mkfs.ext4 -q -F "$image"
attach "$image"
mount_at "$dev" "$SCRATCH/odd"
before=$(fingerprint "$image")
run_cli --yes "$image"
check_eq "odd name behind loop: exit" "$code" 1
check_contains "odd name behind loop: reason" "$out" "backing file of $dev"
check_eq "odd name behind loop: untouched" "$(fingerprint "$image")" "$before"
check_eq "odd name behind loop: still mounted" "$(findmnt -n -o SOURCE "$SCRATCH/odd" || true)" "$dev"

finish
