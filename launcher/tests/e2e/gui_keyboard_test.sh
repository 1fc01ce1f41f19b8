#!/usr/bin/env bash
# The real window under Xvfb against the dev service, from the keyboard alone: Tab and Shift+Tab
# through the sign-in screen, sign-in by Enter on the button, Tab through the library's header
# and cards, download-and-launch of the demo product by Space, the list scrolled to a card far
# down and back, and a click that hides the focus frame again. Screenshots (named kb-*) go to
# BUILD_DIR/screenshots; the focus frame's pixels are checked at known places of the 760 x 560
# window.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-gui-keyboard-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"
shot_prefix=kb-
launcher_pid=

need_tools Xvfb xdotool import convert python3

start_xvfb

# The demo catalogue and eight products more (without builds), so that the list scrolls.
catalogue=$work/catalogue
extra='{"slug": "extra1", "name": "Ещё 1", "version": "1.0"}'
for i in 2 3 4 5 6 7 8; do extra+=", {\"slug\": \"extra$i\", \"name\": \"Ещё $i\", \"version\": \"1.0\"}"; done
make_catalogue "$catalogue" "[$extra]"
extra_products=8

start_devservice keyboard --catalogue "$catalogue" --quiet
if [ -z "$devservice_base" ]; then
    not_ok "the dev service starts" "$(cat "$work/keyboard.err")"
    finish
fi
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export ZEL_BASE=$devservice_base
mkdir -p "$HOME"
# The browser and the file manager: a stand-in that notes what it was asked to open.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
apps=$XDG_DATA_HOME/zel/apps

# --- Helpers ---------------------------------------------------------------------------------

# One pixel of the focus frame of each item: 2 to 4 pixels outside its left or top edge.
email_frame=(207 214)
password_frame=(207 284)
sign_in_frame=(207 347)
register_frame=(290 392)
refresh_frame=(620 17)
sign_out_frame=(720 17)
launch_frame=(600 103)  # above the first card's launch button, wide or narrow
folder_frame=(693 103)  # the first card's folder button
launch_button=(480 124) # inside "Скачать и запустить", left of its text
launch_gap=(506 124)    # between an installed card's menu and "Запустить" (left of its focus frame)

shift_tab() {
    xdotool keydown shift
    sleep 0.1
    press Tab
    sleep 0.1
    xdotool keyup shift
}
# key NAME SHOT: presses the key and photographs the window once the frame has settled.
key() {
    press "$1"
    sleep 0.4
    last_shot=$(shot "$2")
}
# framed NAME X Y: whether the focus frame's pixel at X Y is there in the last shot.
framed() {
    expect "$1" "$accent" "$(pixel "$last_shot" "$2" "$3")"
}
unframed() {
    local got
    got=$(pixel "$last_shot" "$2" "$3")
    if [ -n "$got" ] && [ "$got" != "$accent" ]; then ok "$1"; else not_ok "$1" "got '$got'"; fi
}

# --- The sign-in screen --------------------------------------------------------------------

start_launcher 2>"$work/start.err" || { not_ok "the window opens" "$(cat "$work/start.err")"; finish; }
ok "the window opens"
sleep 0.5
# The keys go to the window; the pointer stays outside it.
xdotool mousemove 1000 750
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 0.3

last_shot=$(shot 01-rest)
unframed "at rest: no focus frame around the e-mail field" "${email_frame[@]}"
unframed "at rest: no focus frame around the sign-in button" "${sign_in_frame[@]}"

key Tab 02-email
framed "Tab: the e-mail field shows the focus frame" "${email_frame[@]}"
type_text "demo@zel.local"
key Tab 03-password
framed "Tab: on to the password field" "${password_frame[@]}"
unframed "Tab: the e-mail field's frame has gone" "${email_frame[@]}"
type_text "demo"
key Tab 04-sign-in-button
framed "Tab: on to the sign-in button" "${sign_in_frame[@]}"
key Tab 05-register-link
framed "Tab: on to the registration link" "${register_frame[@]}"
key Tab 06-wrapped
framed "Tab: round to the e-mail field again" "${email_frame[@]}"
shift_tab
sleep 0.4
last_shot=$(shot 07-shift-tab)
framed "Shift+Tab: back to the registration link" "${register_frame[@]}"
key space 08-link-opened
wait_for 5 test -s "$work/opened"
expect "Space on the link opens the registration page" "$ZEL_BASE/register" \
    "$(tail -n1 "$work/opened" 2>/dev/null)"
shift_tab
sleep 0.4
last_shot=$(shot 09-back-to-sign-in)
framed "Shift+Tab: back to the sign-in button" "${sign_in_frame[@]}"

press Return
if wait_pixel 10-library "${launch_button[@]}" "$accent" 20; then
    ok "Enter on the sign-in button signs in: the library"
else
    not_ok "Enter on the sign-in button signs in: the library"
    finish
fi
if grep -q '"demo@zel.local"' "$XDG_CONFIG_HOME/zel/token.json" 2>/dev/null; then
    ok "the session of the typed e-mail is stored"
else
    not_ok "the session of the typed e-mail is stored"
fi

# --- The library ---------------------------------------------------------------------------

key Tab 11-refresh
framed "library: Tab starts at the refresh button" "${refresh_frame[@]}"
key Tab 12-sign-out
framed "library: on to the sign-out button" "${sign_out_frame[@]}"
key Tab 13-launch
framed "library: on to the first card's launch button" "${launch_frame[@]}"
unframed "library: the sign-out button's frame has gone" "${sign_out_frame[@]}"

# Space starts the download and the launch of the demo product.
press space
ran() { [ -n "$(find "$apps/hello/1.2.0" -name last-run.txt 2>/dev/null)" ]; }
if wait_for 30 ran; then
    ok "Space on the launch button installs and starts the demo product"
else
    not_ok "Space on the launch button installs and starts the demo product"
fi
# "Запустить" is narrower than "Скачать и запустить", with the card's menu left of it.
if wait_pixel 14-finished "${launch_gap[@]}" "$box" 20; then
    ok "finished: the card says Запустить"
    sleep 0.5
    last_shot=$(shot 14-finished)
    framed "finished: the focus frame is still on the launch button" "${launch_frame[@]}"
else
    not_ok "finished: the card says Запустить"
fi

# --- The list follows the focus ------------------------------------------------------------

# From the first card's launch button to the last card's folder button: the first card's folder,
# the second card's two buttons, the third card's folder (it has no build), the extras' folders.
tabs=$((1 + 2 + 1 + extra_products))
for _ in $(seq "$tabs"); do
    press Tab
    sleep 0.15
done
sleep 0.5
last_shot=$(shot 15-last-card)
convert "$last_shot" -crop 100x110+660+430 +repage "$work/bottom.png"
if has_colour "$work/bottom.png" F0616B; then
    ok "the list scrolled to the last card: its folder button shows the frame"
else
    not_ok "the list scrolled to the last card: its folder button shows the frame"
fi
unframed "the first card has scrolled away" "${launch_button[@]}"
for _ in $(seq "$tabs"); do
    shift_tab
    sleep 0.1
done
sleep 0.5
last_shot=$(shot 16-back-up)
framed "Shift+Tab back up: the list scrolled back to the first card's launch button" \
    "${launch_frame[@]}"

# --- The pointer takes over ----------------------------------------------------------------

click 693 124 # the first card's folder button
sleep 0.3
last_shot=$(shot 17-clicked)
unframed "a click hides the focus frame" "${launch_frame[@]}"
unframed "a click shows no frame on the clicked button" "${folder_frame[@]}"
expect "the click opened the first card's folder" "$apps/hello/1.2.0" "$(tail -n1 "$work/opened")"

close_launcher
expect "closing ends the launcher with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stderr" "" "$(cat "$work/launcher.err")"

finish
