#!/usr/bin/env bash
# Tries the diary as a new user would on a fresh Debian: builds a root of the release with
# debootstrap (the pristine root is made once and kept), copies it, clones this repository into
# the copy and runs the README's commands there. Needs root (debootstrap, chroot, mount).
#
#   tools/fresh-root.sh RELEASE [COMMAND...]     RELEASE: 12 or bookworm, 13 or trixie
#
# COMMAND runs in the clone's folder inside the root; without one, ./test.sh.
#
# SORVIK_ROOTS   where the roots are kept (default /var/cache/sorvik-roots)
# SORVIK_TREE=1  copy the working tree as it is (uncommitted changes too) instead of cloning HEAD
# CI             passed on, as are SORVIK_* settings
set -euo pipefail

case "${1:-}" in
    12 | bookworm) release=bookworm ;;
    13 | trixie) release=trixie ;;
    *)
        echo "usage: tools/fresh-root.sh 12|13 [COMMAND...]" >&2
        exit 2
        ;;
esac
shift
[ "$(id -u)" -eq 0 ] || { echo "tools/fresh-root.sh needs root (chroot and mount)" >&2; exit 2; }

source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
roots=${SORVIK_ROOTS:-/var/cache/sorvik-roots}
pristine=$roots/$release-pristine
root=$roots/$release-work
mirror=${SORVIK_MIRROR:-http://deb.debian.org/debian}

if ! command -v debootstrap >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=1800 update -qq
    apt-get -o DPkg::Lock::Timeout=1800 install -y -qq debootstrap >/dev/null
fi

unmount_root() {
    # Deepest first; --lazy for a mount a leftover process still holds.
    { grep -o " $root/[^ ]*" /proc/mounts || true; } | sort -r | while read -r mount_point; do
        umount --lazy "$mount_point" 2>/dev/null || true
    done
}

if [ ! -d "$pristine" ]; then
    echo "Making a pristine Debian $release root in $pristine (once)…"
    mkdir -p "$roots"
    rm -rf --one-file-system "$pristine.partial"
    debootstrap --variant=minbase "$release" "$pristine.partial" "$mirror" >/dev/null
    mv "$pristine.partial" "$pristine"
fi

unmount_root
# --one-file-system: never into a mount that somehow survived the unmounting.
rm -rf --one-file-system "$root"
cp -a "$pristine" "$root"
trap unmount_root EXIT
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

clone=$root/root/sorvik
if [ "${SORVIK_TREE:-}" = 1 ]; then
    mkdir -p "$clone"
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        (cd "$source_dir" && tar --null -T - -cf -) | tar -C "$clone" -xf -
else
    git clone -q "$source_dir" "$clone"
fi

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
[ -n "${CI:-}" ] && environment+=("CI=$CI")
while IFS='=' read -r name value; do
    [[ $name == SORVIK_* && $name != SORVIK_ROOTS && $name != SORVIK_TREE && $name != SORVIK_MIRROR ]] &&
        environment+=("$name=$value")
done < <(env)

in_root() { chroot "$root" /usr/bin/env -i "${environment[@]}" bash -c "cd /root/sorvik && $1"; }

echo "Debian $release: $(cat "$root/etc/debian_version"), project at $(git -C "$source_dir" rev-parse --short HEAD)"
in_root "${*:-./test.sh}"
