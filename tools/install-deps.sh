#!/usr/bin/env bash
# Installs the Debian packages the diary needs to build, run and test, only those missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libsqlcipher-dev libsodium-dev libchm-dev libicu-dev fp-utils xdg-utils desktop-file-utils
    fonts-arphic-ukai fonts-arphic-uming fonts-noto-cjk python3-fonttools
    libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth
)

# One query for all of them: run.sh and test.sh call this every time.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
