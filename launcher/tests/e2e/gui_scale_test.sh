#!/usr/bin/env bash
# The window at a content scale other than 1, under Xvfb. GLFW takes the scale from the X
# resources' Xft.dpi (the root window's RESOURCE_MANAGER, read when the display is opened) over
# 96, so the launcher is started once without it (scale 1) and once with Xft.dpi 120 (scale
# 1.25, a window that still fits the 1024 x 768 screen). At 1.25 the window and its minimum
# size are 1.25 times as large, the sign-in screen stands where it stands at 1 with every
# place moved by the scale, and the logotype's text is 1.25 times as tall: the fonts were baked
# for the scale. Screenshots go to BUILD_DIR/screenshots/scale-*.png.
# Arguments: zel-launcher, zel-devservice (not needed: the sign-in screen asks nothing of the
# service), build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-gui-scale-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"

need_tools Xvfb xdotool import convert xwininfo xprop python3

start_xvfb
own_home
export ZEL_BASE=http://127.0.0.1:9 # never asked: no session is stored

# Starts the launcher and sets window to its window (not the toolkit's hidden helper).
start_launcher() {
    "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
    launcher_pid=$!
    pids+=("$launcher_pid")
    window=
    wait_for 10 find_window window '^zel$' && sleep 1
}
stop_launcher() {
    close_window "$window"
    wait_for 10 eval '! kill -0 "$launcher_pid" 2>/dev/null'
    wait "$launcher_pid"
}
# "WxH" of the box around the white pixels in the window's upper third: the logotype's word.
logo_size() {
    local h
    h=$(identify -format %h "$1")
    convert "$1" -crop "x$((h / 3))+0+0" +repage -fill black +opaque white -format '%@' info: |
        sed 's/+.*//'
}

# scale DPI: starts the launcher with that Xft.dpi (none: the X default) and photographs the
# sign-in screen; sets geometry, hints and f.
photograph() {
    local dpi=$1 name=$2
    if [ -n "$dpi" ]; then
        xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: $dpi"
    else
        xprop -root -remove RESOURCE_MANAGER
    fi
    if ! start_launcher; then
        not_ok "the window opens with Xft.dpi '${dpi}'" "$(cat "$work/launcher.err")"
        finish
    fi
    geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    f=$shots/$name.png
    import -window "$window" "$f"
    stop_launcher
    expect "Xft.dpi '${dpi}': the launcher ends with status 0 and says nothing" "0:" \
        "$?:$(cat "$work/launcher.err")"
}

photograph "" scale-1-sign-in
expect "scale 1: the window is 760 x 560" 760x560 "$geometry"
logo_1=$(logo_size "$f")

photograph 120 scale-1.25-sign-in
expect "scale 1.25: the window is 950 x 700" 950x700 "$geometry"
case $hints in
*"minimum size: 900 by 525"*) ok "scale 1.25: the minimum size is 900 x 525" ;;
*) not_ok "scale 1.25: the minimum size is 900 x 525" "$hints" ;;
esac
# The places of gui_test.sh's sign-in checks, times 1.25: the card is 425 + 2 x 35 wide and
# centred, its top (700 - 2 x 25 - 475) / 2 below the margin.
expect "scale 1.25: window background" 10,10,12 "$(pixel "$f" 5 5)"
expect "scale 1.25: card fill" 20,20,26 "$(pixel "$f" 237 375)"
expect "scale 1.25: nothing above the card" 10,10,12 "$(pixel "$f" 375 110)"
expect "scale 1.25: nothing left of the card" 10,10,12 "$(pixel "$f" 225 375)"
expect "scale 1.25: nothing right of the card" 10,10,12 "$(pixel "$f" 723 375)"
expect "scale 1.25: card border at the left, x 227" 38,38,48 "$(pixel "$f" 227 375)"
expect "scale 1.25: accent sign-in button" 240,97,107 "$(pixel "$f" 287 433)"
expect "scale 1.25: e-mail field interior" 16,16,22 "$(pixel "$f" 662 267)"

# The logotype's word, 32 points: 1.25 times as wide and as tall, within the rounding of the
# glyphs to whole pixels.
logo_125=$(logo_size "$f")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = b / a; print (r >= 1.15 && r <= 1.35) ? "yes" : r }'; }
if [[ $logo_1 =~ ^([0-9]+)x([0-9]+)$ ]] && [[ $logo_125 =~ ^([0-9]+)x([0-9]+)$ ]]; then
    w1=${logo_1%x*} h1=${logo_1#*x} w2=${logo_125%x*} h2=${logo_125#*x}
    expect "scale 1.25: the logotype is 1.25 times as wide ($logo_1 at 1, $logo_125)" yes \
        "$(ratio "$w1" "$w2")"
    expect "scale 1.25: the logotype is 1.25 times as tall ($logo_1 at 1, $logo_125)" yes \
        "$(ratio "$h1" "$h2")"
else
    not_ok "the logotype is found at both scales" "'$logo_1' and '$logo_125'"
fi

finish
