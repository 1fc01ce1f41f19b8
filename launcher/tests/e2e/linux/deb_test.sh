#!/usr/bin/env bash
# The Linux package, made with cpack from a Linux build, installed on this machine with apt and
# removed again (as root, or through sudo):
#   - what it holds: /usr/bin/zel-launcher, the menu entry (valid by desktop-file-validate), the
#     icon in the hicolor theme at each size, the copyright file; its dependencies found;
#   - apt installs it;
#   - the menu entry's command, found on PATH, runs the smoke run against the dev service
#     (installs and starts the demo product) and, without arguments, opens the window with our
#     icon under Xvfb;
#   - apt removes it and none of its files is left.
# A zel-launcher package that is already installed is left alone: the test then fails.
# Argument: the Linux build folder (with CPackConfig.cmake and devservice/zel-devservice).
set -uo pipefail

build=${1:?usage: deb_test.sh BUILD_DIR}
service=$build/devservice/zel-devservice
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-deb-test.XXXXXX")
source "$(dirname "$0")/../harness.sh"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)
apt_get() { "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
installed_by_us=0
trap '[ "$installed_by_us" = 1 ] && apt_get purge zel-launcher >/dev/null 2>&1; cleanup' EXIT

need_tools cpack dpkg-deb apt-get desktop-file-validate identify Xvfb xdotool xprop python3
for file in "$build/CPackConfig.cmake" "$service"; do
    [ -f "$file" ] || { not_ok "$file is there"; finish; }
done
is_installed() { dpkg-query -W -f='${Status}' zel-launcher 2>/dev/null | grep -q 'ok installed'; }
if is_installed; then
    not_ok "zel-launcher is not installed on this machine already" "$(dpkg-query -W zel-launcher)"
    finish
fi

# --- The package ----------------------------------------------------------------------------

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.out" 2>&1; then
    not_ok "cpack makes the package" "$(tail -5 "$work/cpack.out")"
    finish
fi
deb=$work/out/zel-launcher_${version}_amd64.deb
[ -f "$deb" ] && ok "made $(basename "$deb")" || { not_ok "made zel-launcher_${version}_amd64.deb" "$(ls "$work/out")"; finish; }

expect "the package's name and version" "zel-launcher $version" "$(dpkg-deb -W --showformat='${Package} ${Version}' "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libglfw3* && $depends == *libcurl4* ]] &&
    ok "the package depends on the libraries the launcher links" || not_ok "the package depends on the libraries the launcher links" "'$depends'"
icons=""
for size in 16 24 32 48 64 128 256; do icons+="./usr/share/icons/hicolor/${size}x$size/apps/zel.png"$'\n'; done
expect "the package's files" \
    "$(printf '%s\n' ./usr/bin/zel-launcher ./usr/share/applications/zel.desktop ./usr/share/doc/zel-launcher/copyright $icons | LC_ALL=C sort)" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"

expect "the copyright file holds the licence texts of what is built in" "dejavu-fonts imgui nlohmann-json stb" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zel-launcher/copyright | sed -n 's/^==== \(.*\) ====$/\1/p' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"

# --- Installed with apt -------------------------------------------------------------------------

if apt_get install "$deb" >"$work/install.out" 2>&1 && is_installed; then
    installed_by_us=1
    ok "apt installs the package"
else
    installed_by_us=1 # whatever was left, the cleanup purges it
    not_ok "apt installs the package" "$(tail -5 "$work/install.out")"
    finish
fi
files=$(dpkg -L zel-launcher | while read -r f; do [ -f "$f" ] && echo "$f"; done)

desktop=/usr/share/applications/zel.desktop
desktop-file-validate "$desktop" >"$work/validate.out" 2>&1 && ok "the menu entry is valid" ||
    not_ok "the menu entry is valid" "$(cat "$work/validate.out")"
expect "the menu entry's name and icon" "zel zel" "$(sed -n 's/^Name=//p' "$desktop") $(sed -n 's/^Icon=//p' "$desktop")"
for size in 16 24 32 48 64 128 256; do
    expect "the icon theme has the ${size}x$size icon" "PNG ${size}x$size" \
        "$(identify -format '%m %wx%h' "/usr/share/icons/hicolor/${size}x$size/apps/zel.png" 2>&1)"
done

# The entry's command as the desktop runs it: its words, the program found on PATH.
read -r -a exec_words <<<"$(sed -n 's/^Exec=//p' "$desktop")"
expect "the menu entry's command is the installed launcher" /usr/bin/zel-launcher "$(command -v "${exec_words[0]}")"
expect "the installed launcher tells the project's version" "zel-launcher $version" "$("${exec_words[@]}" --version 2>&1)"

"$service" --make-demo "$work/catalogue" >"$work/make.out" 2>&1 || { not_ok "the demo catalogue is made" "$(cat "$work/make.out")"; finish; }
start_devservice service --quiet --catalogue "$work/catalogue" ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }
base=$devservice_base

own_home
ZEL_BASE=$base "${exec_words[@]}" --smoke demo@zel.local demo hello >"$work/smoke.out" 2>"$work/smoke.err"
expect "the menu entry's command: the smoke run ends with status 0" 0 "$?"
apps=$XDG_DATA_HOME/zel/apps
expect "the menu entry's command: the demo product is started" "LAUNCHED $apps/hello/1.2.0/bin/hello" \
    "$(grep '^LAUNCHED ' "$work/smoke.out")"
[ -f "$apps/hello/1.2.0/.ok" ] && ok "the menu entry's command: the demo product is marked installed" ||
    not_ok "the menu entry's command: the demo product is marked installed" "$(cat "$work/smoke.err")"

start_xvfb
ZEL_BASE=$base "${exec_words[@]}" >"$work/window.out" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
window=
if wait_for 30 find_window window '^zel$'; then
    ok "the menu entry's command opens the window"
    # The window is found as soon as it exists; the icon is set just after it was created.
    icon=
    our_icon() {
        local w
        for w in $(xdotool search --class '^zel$' 2>/dev/null); do
            icon=$(xprop -id "$w" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON 2>/dev/null | tr -d ' \n')
            # ARGB as decimal numbers: a 16 x 16 image first, with the background and the accent colour.
            [[ $icon == "_NET_WM_ICON=16,16,"* ]] && [[ $icon == *",$((0xff0a0a0c)),"* ]] &&
                [[ $icon == *",$((0xfff0616b)),"* ]] && { window=$w; return 0; }
        done
        return 1
    }
    if wait_for 10 our_icon; then
        ok "the window carries our icon"
    else
        not_ok "the window carries our icon" "$(head -c 200 <<<"$icon")"
    fi
    close_window "$window"
    wait_for 10 sh -c "! kill -0 $launcher_pid 2>/dev/null"
else
    not_ok "the menu entry's command opens the window" "$(cat "$work/window.out")"
fi

# --- Removed with apt ---------------------------------------------------------------------------

if apt_get purge zel-launcher >"$work/remove.out" 2>&1 && ! is_installed; then
    installed_by_us=0
    ok "apt removes the package"
else
    not_ok "apt removes the package" "$(tail -5 "$work/remove.out")"
fi
left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done)
expect "none of the package's files is left" "" "$left"
[ -n "$files" ] && ok "the installed package had files ($(wc -l <<<"$files"))" || not_ok "the installed package had files"

finish
