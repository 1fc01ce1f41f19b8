#!/usr/bin/env bash
# The Windows launcher's window under wine, on Xvfb with twm, driven with xdotool against the
# Linux dev service: no console (a window program); the sign-in screen and the library in
# Russian in a prefix with no fonts added, drawn with the face built into the launcher; then,
# with fonts added, drawn alike with a Cyrillic face that the launcher finds in the prefix's
# fonts folders by what it draws (a face without Russian comes first by name), a character only
# a face in the user's fonts folder draws, the registration link through the default browser,
# the folder button through Explorer, and download and launch of the demo program with the
# window minimised while it runs; last, a face installed as segoeui.ttf comes first. Screenshots
# go beside the Linux window test's, in the Linux build's screenshots folder, as windows-*.png.
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist).
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-gui.XXXXXX")
source "$(dirname "$0")/../harness.sh"
source "$(dirname "$0")/wine_harness.sh"
wine_arguments "$@"
mkdir -p "$shots"

need_tools Xvfb twm xdotool import convert compare xwininfo xprop python3
need_files "$exe" "$service" "$windows_demo" "$wine"


# --- A window program: Windows opens no console beside it -----------------------------------

subsystem=$(python3 - "$exe" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    data = f.read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0"
# The optional header follows the 20-byte file header; Subsystem is at offset 68 in it.
print(struct.unpack_from("<H", data, pe + 24 + 68)[0])
EOF
)
expect "the launcher is a window program (subsystem 2, no console)" 2 "$subsystem"

# --- The prefix and its fonts ----------------------------------------------------------------

wine_prefix
# The launcher's folders (session, products) start empty, whatever ran in the prefix before.
rm -rf "$profile/AppData/Roaming/zel"
system_fonts=$WINEPREFIX/drive_c/windows/Fonts
user_fonts=$profile/AppData/Local/Microsoft/Windows/Fonts
# The faces this test adds go again first, so that a prefix serves more than one run; the rest
# of the test starts with no fonts in either folder, as a fresh Windows profile without the
# usual fonts would have.
rm -f "$system_fonts"/{DejaVuMathTeXGyre.ttf,DejaVuSans.ttf,segoeui.ttf} "$user_fonts/Symbola_hint.ttf"
added=$(find "$system_fonts" "$user_fonts" -type f 2>/dev/null)
if [ -n "$added" ]; then
    not_ok "the prefix has no fonts added" "$added"
    finish
fi
ok "the prefix has no fonts added"
for face in /usr/share/fonts/truetype/dejavu/{DejaVuMathTeXGyre,DejaVuSans,DejaVuSerif}.ttf \
    /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf; do
    [ -f "$face" ] || { not_ok "$face is installed (fonts-dejavu-core, fonts-symbola)"; finish; }
done

# --- The display, the window manager and the service -----------------------------------------

start_xvfb

start_window_manager || { not_ok "the window manager twm starts" "$(tail -3 "$work/twm.err")"; finish; }

# The demo catalogue with the demo program built for Windows, and names whose characters must
# come from the faces above, each followed by the same name with U+0378 (a character no face
# draws) in their places: were those characters missing, both would show the same marks.
catalogue=$work/catalogue
if ! "$service" --make-demo "$catalogue" --demo-program "$windows_demo" >"$work/make.out" 2>&1 ||
    ! python3 - "$catalogue/catalogue.json" <<'EOF'
import json, sys
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
hello = catalogue["products"][0]
catalogue["products"] = [
    hello,
    {"slug": "привет", "name": "Привет, мир", "version": "1.0"},
    {"slug": "q1", "name": "\u0378\u0378\u0378\u0378\u0378\u0378, \u0378\u0378\u0378", "version": "1.0"},
    {"slug": "done", "name": "Готово ✅", "version": "1.0"},
    {"slug": "q2", "name": "Готово \u0378", "version": "1.0"},
]
with open(path, "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
EOF
then
    not_ok "the test catalogue is made" "$(cat "$work/make.out")"
    finish
fi
start_devservice service --catalogue "$catalogue" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }
base=$devservice_base

# wine opens web addresses with the system's browser through xdg-open: a stand-in notes them.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
apps=$profile/AppData/Roaming/zel/zel/data/apps

# --- Helpers on the window -------------------------------------------------------------------

window=
launcher_pid=
start_launcher() {
    # The demo program stays 3 s, so that the minimised window can be seen.
    PATH=$work/bin:$PATH ZEL_BASE=$base ZEL_DEMO_WAIT_MS=3000 \
        "$wine" "$exe" >"$work/launcher.out" 2>"$work/launcher.err" &
    launcher_pid=$!
    pids+=("$launcher_pid")
    wait_for 30 find_window window '^zel-launcher.exe$' || return 1
    sleep 1
}
# The number of pixels in which the sign-in card of two screenshots differs.
card_difference() {
    convert "$1" -crop 396x338+182+90 +repage "$work/card-a.png"
    convert "$2" -crop 396x338+182+90 +repage "$work/card-b.png"
    compare -metric AE "$work/card-a.png" "$work/card-b.png" null: 2>&1 >/dev/null
}
# Whether two name rows of the library differ in more than 200 pixels.
rows_differ() {
    convert "$1" -crop "400x28+36+$2" +repage "$work/a.png"
    convert "$1" -crop "400x28+36+$3" +repage "$work/b.png"
    local differing
    differing=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 >/dev/null)
    [[ $differing =~ ^[0-9]+$ ]] && [ "$differing" -gt 200 ]
}

register_link=(365 392)
launch_left=(500 124)
launch_gap=(506 124) # between an installed card's menu and "Запустить"
second_folder=(693 208)
notice=(24 526)

# --- No fonts added: the sign-in screen and the library in Russian -------------------------

xdotool mousemove 1000 750 # twm gives the focus to the window under the pointer
if ! start_launcher; then
    not_ok "the window opens" "$(cat "$work/launcher.err")"
    finish
fi
ok "the window opens"
geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
expect "the window's inner size is 760 x 560" 760x560 "$geometry"
# The first frame can take a while on a busy machine: the shot is taken once the button shows.
wait_pixel 01-sign-in "${sign_in_button[@]}" "$accent" 30
f=$last_shot
expect "sign-in: window background" "$background" "$(pixel "$f" 5 5)"
expect "sign-in: card fill" "$box" "$(pixel "$f" 190 300)"
expect "sign-in: card border at the top, y 90" 38,38,48 "$(pixel "$f" 300 90)"
expect "sign-in: accent button" "$accent" "$(pixel "$f" "${sign_in_button[@]}")"
expect "sign-in: e-mail field interior" "$field" "$(pixel "$f" "${email_field[@]}")"
# The button's label is light text on the accent fill.
if convert "$f" -crop 200x16+280+340 +repage "$work/label.png" && has_colour "$work/label.png" FFFFFF; then
    ok "sign-in: the button has its label"
else
    not_ok "sign-in: the button has its label"
fi

bare_sign_in=$f

click "${register_link[@]}"
wait_for 10 test -s "$work/opened"
expect "the registration link opens the service's page in the browser" "$base/register" \
    "$(tail -n1 "$work/opened" 2>/dev/null)"

# The library's names: were the built-in face missing, "Привет, мир" would show the same marks
# as the name of characters no face draws below it.
sign_in
if wait_pixel 02-library-no-fonts "${launch_left[@]}" "$accent" 30; then
    if rows_differ "$last_shot" 194 278; then ok "no fonts added: the library's Cyrillic is drawn with its own glyphs"; else
        not_ok "no fonts added: the library's Cyrillic is drawn with its own glyphs" "the name looks like the one of missing characters"; fi
else
    not_ok "no fonts added: signed in, the library" "$(cat "$work/launcher.err")"
fi
close_launcher
expect "no fonts added: closing the window ends the launcher with status 0" 0 "$exit_status"

# --- Fonts added: the launcher finds a Cyrillic face by what it draws -----------------------

# Debian's faces under their own names: a face without the Russian alphabet that comes first by
# name, the Cyrillic sans face, and in the user's folder a face with symbols the others lack.
# The session goes, so that the sign-in screen shows again.
mkdir -p "$system_fonts" "$user_fonts"
cp /usr/share/fonts/truetype/dejavu/{DejaVuMathTeXGyre,DejaVuSans}.ttf "$system_fonts/"
cp /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf "$user_fonts/"
rm -rf "$profile/AppData/Roaming/zel"
xdotool mousemove 1000 750 # off the fields, which would be drawn hovered
if ! start_launcher; then
    not_ok "the window opens with fonts added" "$(cat "$work/launcher.err")"
    finish
fi
wait_pixel 01-sign-in-fonts-added "${sign_in_button[@]}" "$accent" 30
dejavu_sign_in=$last_shot
# The built-in face is DejaVu Sans: with or without it installed the screen is the same.
expect "the sign-in card with no fonts added is drawn as with DejaVu Sans installed (pixels apart)" \
    0 "$(card_difference "$bare_sign_in" "$dejavu_sign_in")"

# --- Sign in, the library in Russian ---------------------------------------------------------

sign_in
if wait_pixel 02-library "${launch_left[@]}" "$accent" 30; then
    ok "signed in: the library, the first card offers download and launch"
    f=$last_shot
    expect "library: card fill" "$box" "$(pixel "$f" 30 100)"
    if rows_differ "$f" 194 278; then ok "library: Cyrillic is drawn with its own glyphs"; else
        not_ok "library: Cyrillic is drawn with its own glyphs" "the name looks like the one of missing characters"; fi
    if rows_differ "$f" 362 446; then ok "library: ✅ comes from the face in the user's fonts folder"; else
        not_ok "library: ✅ comes from the face in the user's fonts folder"; fi
else
    not_ok "signed in: the library, the first card offers download and launch" "$(cat "$work/launcher.err")"
    finish
fi

# --- The folder button: Explorer on the product folder ---------------------------------------

click "${second_folder[@]}"
explorer=
if wait_for 20 find_window explorer '^explorer.exe$' 1.0; then ok "the folder button opens an Explorer window on the folder"; else
    not_ok "the folder button opens an Explorer window on the folder"; fi
if [ -d "$apps/привет/1.0" ] && [ -z "$(ls -A "$apps/привет/1.0")" ]; then
    ok "the folder button creates the empty product folder under its Cyrillic name"
else
    not_ok "the folder button creates the empty product folder under its Cyrillic name" "$(ls -R "$apps" 2>&1 | head)"
fi
# The Explorer process, as wine shows its Windows command line.
if ps -eo args | grep -qF "explorer C:\\users\\$(basename "$profile")\\AppData\\Roaming\\zel\\zel\\data\\apps\\привет\\1.0"; then
    ok "Explorer was given the folder's path"
else
    not_ok "Explorer was given the folder's path" "$(ps -eo args | grep -i explorer | grep -v grep)"
fi
if [ -n "$explorer" ]; then
    import -window "$explorer" "$shots/windows-03-explorer.png" 2>/dev/null
    close_window "$explorer"
    wait_for 10 sh -c "! xdotool search --class '^explorer.exe\$' 2>/dev/null | grep -qx '$explorer'"
fi

# --- Download and launch: minimised while the program runs, restored after ------------------

click "${launch_left[@]}"
if wait_for 30 iconic; then ok "the window is minimised while the product runs"; else
    not_ok "the window is minimised while the product runs" "state $(wm_state)"; fi
if wait_for 20 normal; then ok "the window is restored when the product ends"; else
    not_ok "the window is restored when the product ends" "state $(wm_state)"; fi
[ -s "$apps/hello/1.2.0/bin/last-run.txt" ] && ok "the demo program ran in its folder" ||
    not_ok "the demo program ran in its folder" "$(ls -R "$apps/hello" 2>&1 | head)"
[ -f "$apps/hello/1.2.0/.ok" ] && ok "the build is marked installed" || not_ok "the build is marked installed"
sleep 0.5
if wait_pixel 04-finished "${launch_gap[@]}" "$box" 10; then
    ok "finished: the card now says Запустить"
    expect "finished: the notice box shows the finished text" "$box" "$(pixel "$last_shot" "${notice[@]}")"
else
    not_ok "finished: the card now says Запустить"
fi

close_launcher
expect "closing the window ends the launcher with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stdout or stderr" "" "$(cat "$work/launcher.out" "$work/launcher.err")"

# --- Segoe UI comes first where it is installed ----------------------------------------------

# A stand-in under its file name: DejaVu Serif, which draws Latin and Russian in a style of its
# own, so every text of the card changes.
cp /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf "$system_fonts/segoeui.ttf"
rm -rf "$profile/AppData/Roaming/zel"
xdotool mousemove 1000 750
if start_launcher; then
    wait_pixel 05-sign-in-segoe-ui "${sign_in_button[@]}" "$accent" 30
    f=$last_shot
    difference=$(card_difference "$dejavu_sign_in" "$f")
    if [[ $difference =~ ^[0-9]+$ ]] && [ "$difference" -gt 1000 ]; then
        ok "a face installed as segoeui.ttf draws the sign-in screen"
    else
        not_ok "a face installed as segoeui.ttf draws the sign-in screen" "$difference pixels apart from DejaVu Sans"
    fi
    expect "with segoeui.ttf: accent button" "$accent" "$(pixel "$f" "${sign_in_button[@]}")"
    close_launcher
    expect "with segoeui.ttf: closing the window ends the launcher with status 0" 0 "$exit_status"
else
    not_ok "the window opens with segoeui.ttf installed" "$(cat "$work/launcher.err")"
fi
rm -f "$system_fonts/segoeui.ttf"

"$wineserver" -k 2>/dev/null # Explorer's desktop process and the rest of this prefix's programs
finish
