#!/usr/bin/env bash
# The installed products without the service: the demo product installed from the window against
# the dev service, the service stopped, the window started again with the stored session: the
# installed product's card is there alone, the red notice says why, and its button starts it
# (minimised while it runs, under twm when installed). The service back at its address: the
# refresh button brings its whole list again. Screenshots go to BUILD_DIR/screenshots/offline-*.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-gui-offline-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"
shot_prefix=offline-
launcher_pid=

need_tools Xvfb xdotool import convert xprop python3

start_xvfb
with_wm=false
if ! command -v twm >/dev/null; then
    echo "skip the window-manager checks: twm is not installed"
elif start_window_manager; then
    with_wm=true
    # twm gives the focus when the pointer enters a window, so the pointer starts outside it.
    xdotool mousemove 1000 750
else
    not_ok "the window manager twm starts" "$(grep -v 'is lacking' "$work/twm.err" | tail -3)"
fi

catalogue=$work/catalogue
if ! "$service" --make-demo "$catalogue" >"$work/make-demo.out" 2>&1; then
    not_ok "the demo catalogue is made" "$(cat "$work/make-demo.out")"
    finish
fi
start_devservice first --catalogue "$catalogue" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/first.err")"; finish; }
base=$devservice_base
port=${base##*:}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export ZEL_BASE=$base
mkdir -p "$HOME" "$work/bin"
# The file manager: a stand-in that notes what it was asked to open.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
apps=$XDG_DATA_HOME/zel/apps
token_file=$XDG_CONFIG_HOME/zel/token.json

window=


# Places in the 760 x 560 window.
launch_left=(522 124)      # inside "Скачать и запустить" of the first card, left of "Запустить"
                           # and right of an installed card's menu button
launch_installed=(590 124) # inside "Запустить" of the first card
first_folder=(693 124)
second_card=(30 190)       # the fill of the second card
notice=(24 526)
notice_far=(600 526)       # still inside a notice box with a long text
refresh=(654 34)

# --- Online: sign in and install the demo product from the window ---------------------------

start_launcher || { not_ok "the window opens"; finish; }
sign_in
if wait_pixel 01-library "${launch_left[@]}" "$accent" 20; then ok "online: the library"; else
    not_ok "online: the library"
    finish
fi
expect "online: a second card" "$box" "$(pixel "$last_shot" "${second_card[@]}")"
click "${launch_left[@]}"
ran() { [ -n "$(find "$apps/hello/1.2.0" -name last-run.txt 2>/dev/null)" ]; }
if wait_for 30 ran; then ok "online: the demo product was installed and started"; else
    not_ok "online: the demo product was installed and started"; fi
wait_pixel 02-installed "${launch_left[@]}" "$box" 20 ||
    not_ok "online: the card says Запустить after the install"
record=$apps/hello/.zel-product.json
if python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(r["slug"]!="hello" or r["version"]!="1.2.0")' "$record" 2>/dev/null; then
    ok "online: the install kept the product's record beside its builds"
else
    not_ok "online: the install kept the product's record beside its builds" "$(cat "$record" 2>&1)"
fi
[ -e "$apps/notes/.zel-product.json" ] && not_ok "online: no record of a product never installed"
close_launcher
expect "online: closing ends with status 0" 0 "$exit_status"

# --- The service stopped: the installed product alone, and why ------------------------------

kill "$devservice_pid"
wait "$devservice_pid" 2>/dev/null
[ -s "$token_file" ] || not_ok "the session is stored for the next start"
find "$apps/hello/1.2.0" -name last-run.txt -delete

start_launcher || { not_ok "offline: the window opens"; finish; }
if wait_pixel 03-offline "${notice[@]}" "$error_fill" 20; then
    ok "offline: a red notice"
    f=$last_shot
    expect "offline: the notice holds a long text" "$error_fill" "$(pixel "$f" "${notice_far[@]}")"
    expect "offline: the installed product's card says Запустить" "$accent" \
        "$(pixel "$f" "${launch_installed[@]}")"
    expect "offline: its button is the narrower one" "$box" "$(pixel "$f" "${launch_left[@]}")"
    expect "offline: no card of the product not installed" "$background" \
        "$(pixel "$f" "${second_card[@]}")"
else
    not_ok "offline: a red notice"
fi

# The installed demo product, made to run for a while when a window manager can show it minimised.
hello=$(find "$apps/hello/1.2.0" -name hello -type f | head -n1)
if $with_wm; then
    printf '#!/bin/sh\necho offline > last-run.txt\nsleep 3\n' >"$hello"
fi
click "${launch_installed[@]}"
if $with_wm; then
    if wait_for 5 iconic; then ok "offline: minimised while the product runs"; else
        not_ok "offline: minimised while the product runs" "state $(wm_state)"; fi
    wait_for 10 normal || not_ok "offline: restored when the product ends" "state $(wm_state)"
fi
if wait_for 10 ran; then ok "offline: the card's button starts the installed product"; else
    not_ok "offline: the card's button starts the installed product"; fi
if wait_pixel 04-offline-finished "${notice[@]}" "$box" 20; then
    ok "offline: the finished text in the neutral notice"
else
    not_ok "offline: the finished text in the neutral notice"
fi
click "${first_folder[@]}"
wait_for 5 test -s "$work/opened"
expect "offline: the folder button opens the product folder" "$apps/hello/1.2.0" \
    "$(tail -n1 "$work/opened" 2>/dev/null)"

# --- The service back: the refresh button brings its list ------------------------------------

start_devservice again --catalogue "$catalogue" --quiet --port "$port" ||
    not_ok "the dev service starts again at its address" "$(cat "$work/again.err")"
click "${refresh[@]}"
if wait_pixel 05-back-online "${second_card[@]}" "$box" 20; then
    ok "back online: the service's whole list"
    expect "back online: no notice" "$background" "$(pixel "$last_shot" "${notice[@]}")"
    expect "back online: the installed product still says Запустить" "$accent" \
        "$(pixel "$last_shot" "${launch_installed[@]}")"
else
    not_ok "back online: the service's whole list"
fi
close_launcher
expect "closing ends with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stderr" "" "$(cat "$work/launcher.err")"
finish
