#!/usr/bin/env bash
# Builds the diary and starts it from the build's program directory (build/bin/).
#
#   ./run.sh --install     builds it and installs it for you: the program directory in
#                          ~/.local/share/sorvik/ (under $XDG_DATA_HOME when set), an entry in the
#                          desktop's application menu and the icon. The diary kept there is never
#                          replaced; installing again only updates the program.
#   ./run.sh --uninstall   removes the program, the menu entry and the icon, and keeps the diary.
#
# SORVIK_BUILD_DIR names another build directory than build/.
set -euo pipefail
cd "$(dirname "$0")"
source_dir=$PWD
build=${SORVIK_BUILD_DIR:-build}
mode=${1:-}
case "$mode" in
    "" | --install | --uninstall) ;;
    *)
        echo "usage: ./run.sh [--install | --uninstall]" >&2
        exit 2
        ;;
esac

build_targets() {
    tools/install-deps.sh
    # Configured once; the build itself configures again whenever a CMakeLists.txt changed.
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" "$@"
}

if [ -z "$mode" ]; then
    build_targets
    exec "$build/bin/sorvik"
fi

# Where the installed diary lives. A relative XDG_DATA_HOME is ignored, as the freedesktop.org
# base directory rules ask.
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
program_dir=$data_home/sorvik
entry=$data_home/applications/sorvik.desktop
icons=$data_home/icons/hicolor
icon_files=("16x16/apps/sorvik.png" "32x32/apps/sorvik.png" "scalable/apps/sorvik.svg")
icon_sources=(resources/icon16.png resources/icon32.png resources/icon.svg)

tell_where_the_diary_is() {
    local kept=()
    for name in Xjournal.mdb Xjournal.ini backup; do
        [ -e "$program_dir/$name" ] && kept+=("$program_dir/$name")
    done
    [ ${#kept[@]} -eq 0 ] && return
    echo "Your diary stays where it is:"
    printf '    %s\n' "${kept[@]}"
}

if [ "$mode" = --uninstall ]; then
    rm -f "$program_dir/sorvik" "$program_dir/Myhelp.chm" "$entry"
    for icon in "${icon_files[@]}"; do
        rm -f "$icons/$icon"
    done
    # Gone only when nothing of a diary was ever kept in it.
    rmdir "$program_dir" 2>/dev/null || true
    echo "Sorvik日记本 is uninstalled: the program, its menu entry and its icon are removed."
    tell_where_the_diary_is
    exit 0
fi

# --install
# Whatever the caller's umask, every folder made here is 0755 at most (the program directory
# 0700); every file gets its mode from place().
umask 022
# A path with control characters cannot be written into a desktop entry's Exec line, and one with
# a % is refused by the desktop's launcher even when escaped as %%, however the entry validates.
if [[ $program_dir == *[[:cntrl:]]* || $program_dir == *%* ]]; then
    echo "run.sh: cannot install into a folder whose name holds control characters or a %: $program_dir" >&2
    echo "Set XDG_DATA_HOME to another folder and install again; nothing was changed." >&2
    exit 1
fi
# A new settings file would bring a new key, which cannot open the diary already there.
if [ -e "$program_dir/Xjournal.mdb" ] && [ ! -e "$program_dir/Xjournal.ini" ]; then
    echo "run.sh: $program_dir/Xjournal.mdb is there without its settings file Xjournal.ini," >&2
    echo "which holds the key to it. Put Xjournal.ini back (from where you copied the diary) and" >&2
    echo "install again; nothing was changed." >&2
    exit 1
fi

# A folder other users may write (on the way to any the install writes into) lets them rename
# what is in it and put a program of theirs where the menu entry runs yours, as you: refused,
# unless it is sticky (only an entry's owner may rename it there) and yours or root's.
open_to_others() {
    local dir=$1 mode group owner user
    user=$(id -un)
    while :; do
        if [ -d "$dir" ]; then
            read -r mode owner group <<<"$(stat -L -c '%a %U %G' "$dir")"
            mode=$((8#$mode))
            if (((mode & 8#002) != 0)) || { (((mode & 8#020) != 0)) && [ "$group" != "$user" ]; }; then
                if (((mode & 8#1000) == 0)) || { [ "$owner" != "$user" ] && [ "$owner" != root ]; }; then
                    printf '%s' "$dir"
                    return 0
                fi
            fi
        fi
        [ "$dir" = / ] && return 1
        dir=$(dirname "$dir")
    done
}
for folder in "$program_dir" "$(dirname "$entry")" "${icon_files[@]/#/$icons/}"; do
    if open=$(open_to_others "$folder"); then
        echo "run.sh: other users can write to $open, so they could put a program of theirs where" >&2
        echo "the menu entry runs yours. Make it yours alone (chmod go-w '$open') and install again;" >&2
        echo "nothing was changed." >&2
        exit 1
    fi
done

build_targets --target sorvik sorvik_make_store sorvik_help

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Puts a copy of `source` at `target` with `mode`, only when its bytes differ, by renaming a
# complete copy into place: a running copy of the program keeps its own file, and installing
# again leaves every file as it was.
place() {
    local source=$1 target=$2 mode=$3
    mkdir -p "$(dirname "$target")"
    if [ -f "$target" ] && [ ! -L "$target" ] && cmp -s "$source" "$target"; then
        [ "$(stat -c %a "$target")" = "$mode" ] || chmod "$mode" "$target"
        return
    fi
    local partial
    partial=$(mktemp "$target.partial.XXXXXX")
    cat "$source" >"$partial"
    chmod "$mode" "$partial"
    mv -f "$partial" "$target"
}

# The program directory is the diary's home: owner-only, like the files in it, also when an
# earlier install left it open to others.
if [ ! -d "$program_dir" ]; then
    mkdir -p "$(dirname "$program_dir")"
    mkdir -m 700 "$program_dir"
fi
[ "$(stat -c %a "$program_dir")" = 700 ] || chmod 700 "$program_dir"
place "$build/bin/sorvik" "$program_dir/sorvik" 755
place "$build/bin/Myhelp.chm" "$program_dir/Myhelp.chm" 644
# The settings file with a fresh key of its own and the empty diary, each only when missing: the
# tool never touches a diary or settings that are there.
"$build/tools/sorvik_make_store" "$program_dir/Xjournal.mdb" "$program_dir/Xjournal.ini" "$source_dir/app/Xjournal.ini"

for i in "${!icon_files[@]}"; do
    place "${icon_sources[$i]}" "$icons/${icon_files[$i]}" 644
done

# The program's path in the Exec line: quoted, with ", `, $ and \ escaped; then
# every \ doubled again, since the string escapes of the file are read first.
exec_argument() {
    local path=$1
    path=${path//\\/\\\\}
    path=${path//\"/\\\"}
    path=${path//\`/\\\`}
    path=${path//\$/\\\$}
    path="\"$path\""
    printf '%s' "${path//\\/\\\\}"
}

exec_line=$(exec_argument "$program_dir/sorvik")
try_exec=$program_dir/sorvik
try_exec=${try_exec//\\/\\\\}
cat >"$work/sorvik.desktop" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Sorvik日记本
GenericName=日记本
Comment=按日期写日记，每本日记都可以设置密码
Keywords=日记;日记本;diary;journal;
Categories=Office;Calendar;
Exec=$exec_line
TryExec=$try_exec
Icon=sorvik
Terminal=false
StartupNotify=true
StartupWMClass=Sorvik
EOF
place "$work/sorvik.desktop" "$entry" 644

echo "Sorvik日记本 is installed: it is in the desktop's application menu (Office), and runs as"
echo "    $program_dir/sorvik"
echo "Your diary is $program_dir/Xjournal.mdb; its key is in $program_dir/Xjournal.ini."
echo "Keep the two together when you back them up; ./run.sh --uninstall keeps both."
