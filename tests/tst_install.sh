#!/usr/bin/env bash
# Installing for the user, into a temporary home: the files and the desktop entry in place and
# valid, installing again changes nothing, installing over an older install keeps the diary and
# its settings byte for byte, and uninstalling keeps them too; under umask 000 nothing made is
# open to others, and a folder others can write is refused.
#
#   tst_install.sh SOURCE_DIR BUILD_DIR
#
# The build directory must be built already: run.sh --install only checks it is up to date.
set -euo pipefail
source_dir=$1
build_dir=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A space in the path: the entry's Exec line has to quote it.
home="$tmp/a home"
mkdir "$home"
data=$home/.local/share
dir=$data/sorvik
entry=$data/applications/sorvik.desktop
icons=$data/icons/hicolor

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
run() { env -u XDG_DATA_HOME HOME="$home" SORVIK_BUILD_DIR="$build_dir" "$source_dir/run.sh" "$@"; }
# Every file and folder under the home: kind, mode, size, modification time and contents.
state_of_home() {
    (cd "$home" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}
# The diary, its settings and its snapshots. No program runs here, so hashing them is safe.
diary_hash() {
    (cd "$dir" && find . \( -name 'Xjournal.*' -o -path './backup/*' \) -type f -print0 | sort -z | xargs -0 sha256sum)
}
mode_of() { stat -c %a "$1"; }
# Nothing may land in the real home.
real_entry="${XDG_DATA_HOME:-$HOME/.local/share}/applications/sorvik.desktop"
real_before=$(ls -l --time-style=full-iso "$real_entry" 2>&1 || true)

echo "-- install into an empty home"
run --install >"$tmp/out"
for file in "$dir/sorvik" "$dir/Myhelp.chm" "$dir/Xjournal.mdb" "$dir/Xjournal.ini" "$entry" \
    "$icons/16x16/apps/sorvik.png" "$icons/32x32/apps/sorvik.png" "$icons/scalable/apps/sorvik.svg"; do
    [ -f "$file" ] || fail "missing $file"
done
cmp -s "$build_dir/bin/sorvik" "$dir/sorvik" || fail "the installed program is not the one built"
[ -x "$dir/sorvik" ] || fail "the program cannot be run"
cmp -s "$build_dir/bin/Myhelp.chm" "$dir/Myhelp.chm" || fail "the installed help is not the one built"
[ "$(mode_of "$dir")" = 700 ] || fail "the diary's folder is $(mode_of "$dir")"
[ "$(mode_of "$dir/Xjournal.mdb")" = 600 ] || fail "the diary is $(mode_of "$dir/Xjournal.mdb")"
[ "$(mode_of "$dir/Xjournal.ini")" = 600 ] || fail "the settings are $(mode_of "$dir/Xjournal.ini")"
# A key of its own: neither the template's nor the build's.
key=$(grep '^database_password=' "$dir/Xjournal.ini")
[ ${#key} -eq $((18 + 64)) ] || fail "no fresh key: $key"
! grep -qxF "$key" "$source_dir/app/Xjournal.ini" "$build_dir/bin/Xjournal.ini" 2>/dev/null || fail "key shared with the build"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qxF "Exec=\"$dir/sorvik\"" "$entry" || fail "Exec does not run the installed program: $(grep ^Exec= "$entry")"
grep -qx 'Icon=sorvik' "$entry" || fail "no Icon=sorvik"
grep -qx 'StartupWMClass=Sorvik' "$entry" || fail "StartupWMClass is not the window's class"
grep -qF "$dir/Xjournal.mdb" "$tmp/out" || fail "install does not say where the diary is"

echo "-- installing again changes nothing and builds nothing"
before=$(state_of_home)
run --install >"$tmp/out"
grep -q 'no work to do' "$tmp/out" || fail "installing again built something: $(cat "$tmp/out")"
[ "$(state_of_home)" = "$before" ] || fail "installing again changed: $(diff <(echo "$before") <(state_of_home))"

echo "-- installing over an older install keeps the diary"
printf 'an older program' >"$dir/sorvik"
printf 'an older help file' >"$dir/Myhelp.chm"
printf '# an older entry\n' >>"$entry"
rm "$icons/32x32/apps/sorvik.png"
printf 'contact_mail_address=me@example.org\n' >>"$dir/Xjournal.ini" # settings the user changed
mkdir -p "$dir/backup"
printf 'a snapshot' >"$dir/backup/Xjournal-20260101-000000.mdb"
printf 'a log' >"$dir/Xjournal.mdb-wal"
diary=$(diary_hash)
run --install >/dev/null
[ "$(diary_hash)" = "$diary" ] || fail "the diary changed: $(diff <(echo "$diary") <(diary_hash))"
cmp -s "$build_dir/bin/sorvik" "$dir/sorvik" || fail "the older program was not replaced"
cmp -s "$build_dir/bin/Myhelp.chm" "$dir/Myhelp.chm" || fail "the older help was not replaced"
cmp -s "$source_dir/resources/icon32.png" "$icons/32x32/apps/sorvik.png" || fail "the icon was not put back"
! grep -q 'an older entry' "$entry" || fail "the older entry was not replaced"

echo "-- an older install's open program folder is made owner-only"
chmod 755 "$dir"
run --install >/dev/null
[ "$(mode_of "$dir")" = 700 ] || fail "the diary's folder stayed $(mode_of "$dir")"
[ "$(diary_hash)" = "$diary" ] || fail "making the folder owner-only changed the diary"

echo "-- a folder other users can write is refused, nothing written"
for open in "$data/applications" "$data" "$icons/32x32"; do
    chmod 777 "$open"
    before=$(state_of_home)
    ! run --install >"$tmp/out" 2>&1 || fail "installed below $open, which others can write"
    grep -qF "$open" "$tmp/out" || fail "the refusal does not name $open: $(cat "$tmp/out")"
    chmod 755 "$open"
    [ "$(state_of_home)" = "$(echo "$before" | sed "s|^\(\./[^ ]*\) d 777 |\1 d 755 |")" ] ||
        fail "the refused install changed the home"
done
# Sticky and ours: nobody else may rename what is in it.
chmod 1777 "$data/applications"
run --install >/dev/null || fail "refused a sticky folder of the user's own"
chmod 755 "$data/applications"

echo "-- under umask 000 no folder or file made is open to others"
fresh="$tmp/fresh home"
mkdir "$fresh"
(umask 000 && env -u XDG_DATA_HOME HOME="$fresh" SORVIK_BUILD_DIR="$build_dir" "$source_dir/run.sh" --install >/dev/null)
made=$(find "$fresh" -mindepth 1 -perm /022 -printf '%m %p\n')
[ -z "$made" ] || fail "made open to others under umask 000: $made"
[ "$(mode_of "$fresh/.local/share/sorvik")" = 700 ] || fail "the diary's folder is $(mode_of "$fresh/.local/share/sorvik")"
[ -x "$fresh/.local/share/sorvik/sorvik" ] || fail "nothing installed under umask 000"

echo "-- a folder with a % in its name is refused, nothing written"
! env HOME="$home" XDG_DATA_HOME="$tmp/100% data" SORVIK_BUILD_DIR="$build_dir" "$source_dir/run.sh" --install \
    >"$tmp/out" 2>&1 || fail "installed into a path with a %"
grep -qF 'XDG_DATA_HOME' "$tmp/out" || fail "the refusal does not say what to do: $(cat "$tmp/out")"
[ ! -e "$tmp/100% data" ] || fail "something was written under the refused path"

echo "-- uninstall keeps the diary and says where it is"
run --uninstall >"$tmp/out"
for file in "$dir/sorvik" "$dir/Myhelp.chm" "$entry" "$icons/16x16/apps/sorvik.png" \
    "$icons/32x32/apps/sorvik.png" "$icons/scalable/apps/sorvik.svg"; do
    [ ! -e "$file" ] || fail "uninstall left $file"
done
[ "$(diary_hash)" = "$diary" ] || fail "uninstall changed the diary"
grep -qF "$dir/Xjournal.mdb" "$tmp/out" || fail "uninstall does not say where the diary is: $(cat "$tmp/out")"
grep -qF "$dir/backup" "$tmp/out" || fail "uninstall does not say where the snapshots are"

echo "-- a diary without its settings file is left alone"
rm "$dir/Xjournal.ini"
! run --install >"$tmp/out" 2>&1 || fail "installed beside a diary without its key"
[ ! -e "$dir/Xjournal.ini" ] && [ ! -e "$dir/sorvik" ] || fail "a new key was written beside the old diary"

echo "-- XDG_DATA_HOME is where it goes when set"
rm -rf "$home/.local"
env HOME="$home" XDG_DATA_HOME="$tmp/data" SORVIK_BUILD_DIR="$build_dir" "$source_dir/run.sh" --install >/dev/null
[ -x "$tmp/data/sorvik/sorvik" ] && [ -f "$tmp/data/applications/sorvik.desktop" ] || fail "not under XDG_DATA_HOME"
[ ! -e "$home/.local" ] || fail "installed into the home although XDG_DATA_HOME is set"

[ "$(ls -l --time-style=full-iso "$real_entry" 2>&1 || true)" = "$real_before" ] || fail "the real home was touched"
echo "PASS"
