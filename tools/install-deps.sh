#!/usr/bin/env bash
# Installs the Debian packages the diary needs to build, run and test, only those missing.
# Debian 12 and 13 name the same packages but for clang's sanitizer runtime, which carries
# clang's version; Ubuntu 24.04 names them as Debian 13 does.
set -euo pipefail

# The release, as /etc/os-release names it.
release_id=unknown release_version='' release_name='an unknown system'
if [ -r /etc/os-release ]; then
    # shellcheck disable=SC1091
    . /etc/os-release
    release_id=${ID:-unknown} release_version=${VERSION_ID:-} release_name=${PRETTY_NAME:-$release_id}
fi

case "$release_id:$release_version" in
    debian:12) clang_major=14 ;;
    debian:13) clang_major=19 ;;
    ubuntu:24.04) clang_major=18 ;;
    *) clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1) ;;
esac

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libsqlcipher-dev sqlcipher libsodium-dev libssl-dev libchm-dev libicu-dev fp-utils xdg-utils desktop-file-utils
    fonts-arphic-ukai fonts-arphic-uming fonts-noto-cjk python3-fonttools poppler-utils
    libbenchmark-dev
    libyaml-dev libzip-dev tzdata
    clang
    xvfb xauth
    dbus-daemon
    syncthing
)
[ -n "$clang_major" ] && packages+=("libclang-rt-$clang_major-dev")

installed() {
    dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | sed -n 's/ install ok installed$//p' || true
}

# One query for all of them: run.sh and test.sh call this every time.
missing=()
have=$(installed "${packages[@]}")
for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$have" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Found $release_name; installing: ${missing[*]}"
case "$release_id:$release_version" in
    debian:12 | debian:13 | ubuntu:24.04) ;;
    *) echo "This release is not one the diary is tested on (Debian 12 and 13); trying its packages anyway." ;;
esac
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Unattended upgrades hold the package lock for minutes after boot: wait for it, not fail.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800)
# apt-get update does not wait for the lists' lock as install waits for dpkg's: retry it.
for try in $(seq 1 180); do
    if output=$("${apt[@]}" update -qq 2>&1); then
        break
    elif grep -q 'Could not get lock' <<<"$output" && [ "$try" -lt 180 ]; then
        [ "$try" -eq 1 ] && echo "Waiting for another package manager to finish…"
        sleep 10
    else
        echo "$output" >&2
        exit 1
    fi
done
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"

# Another release with clang not yet there: the sanitizer runtime of the clang just installed.
if [ -z "$clang_major" ]; then
    clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
    "${apt[@]}" install -y -qq --no-install-recommends "libclang-rt-$clang_major-dev"
fi
