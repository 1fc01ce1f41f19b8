#!/usr/bin/env bash
# A start-up failure of the window program that the user sees, under wine on Xvfb: with the
# user's roaming folder set to a drive that does not exist, the per-user folder lookup fails
# (the system cannot make the folder either), and the launcher shows a message box in Russian
# that says what to do, instead of only writing to a standard error that nobody sees. Closing
# the box ends the launcher with the failure's status. The screenshot goes beside the window
# tests' as windows-error-box.png.
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-box.XXXXXX")
source "$here/../harness.sh"
source "$here/wine_harness.sh"
wine_arguments "$@"
mkdir -p "$shots"

need_tools Xvfb xdotool xwininfo import convert python3
need_files "$exe"
wine_prefix

shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
restore() {
    "$wine" reg add "$shell_folders" /v AppData /t REG_EXPAND_SZ /d '%USERPROFILE%\AppData\Roaming' /f \
        >/dev/null 2>&1
}
trap 'restore; cleanup' EXIT
# No drive Q: in the prefix: the folder can be neither found nor made.
"$wine" reg add "$shell_folders" /v AppData /t REG_EXPAND_SZ /d 'Q:\nowhere\AppData\Roaming' /f \
    >/dev/null 2>&1

start_xvfb
# A wine server that the caller started without a display (scripts/windows-test starts one for
# the whole run) would keep its desktop without one, and no window could be made: this run's
# programs get a server of their own that sees the display.
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
"$wine" "$exe" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
pids+=("$launcher_pid")

box=
find_box() {
    local w
    # The message box, not the launcher's own window of the same title (760 x 560, still black:
    # the folders are looked up once it is open).
    for w in $(xdotool search --name '^zel Launcher$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "zel Launcher" ] || continue
        [ "$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/{print $2}')" = 760 ] && continue
        box=$w && return 0
    done
    return 1
}
if wait_for 60 find_box; then
    ok "a box titled zel Launcher appears"
else
    not_ok "a box titled zel Launcher appears" "$(cat "$work/launcher.err")"
    finish
fi
sleep 1
import -window "$box" "$shots/windows-error-box.png" 2>/dev/null
[ -s "$shots/windows-error-box.png" ] && ok "the box is photographed: $shots/windows-error-box.png" ||
    not_ok "the box is photographed"
kill -0 "$launcher_pid" 2>/dev/null && ok "the launcher waits while the box is open" ||
    not_ok "the launcher waits while the box is open"
# Its text is drawn (many shades of the font's smoothing), not an empty frame; the words are
# those of the screenshot. The detail also goes to the error stream.
colours=$(convert "$shots/windows-error-box.png" -format %k info: 2>/dev/null)
[ "${colours:-0}" -gt 8 ] && ok "the box has text drawn in it ($colours colours)" ||
    not_ok "the box has text drawn in it" "${colours:-no} colours"
expect "the detail on the error stream" "no home dir" "$(tr -d '\r' <"$work/launcher.err")"

xdotool windowactivate --sync "$box" 2>/dev/null
xdotool key --window "$box" Return
wait_exit "$launcher_pid"
expect "closing the box ends the launcher with the failure's status" 101 "$exit_status"
"$wineserver" -k 2>/dev/null
finish
