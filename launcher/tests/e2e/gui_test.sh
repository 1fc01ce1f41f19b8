#!/usr/bin/env bash
# The real window under Xvfb, driven with xdotool against the dev service: a wrong password, sign-in
# by typing and Enter, the library (with a product name beyond Latin-1 and Cyrillic), the
# registration link and the folder button, download-and-launch of the demo product, a restart
# that keeps the session, sign-out, a build that fails its check, a large build downloading
# slowly (its progress line photographed in flight), a download stopped with the button beside
# its progress line and started again from the card, and, when twm is installed,
# the window minimised while a product runs. Screenshots go to
# BUILD_DIR/screenshots; a few pixels of each are checked against the palette at known places of
# the 760 x 560 window.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-gui-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"
launcher_pid=

need_tools Xvfb xdotool import convert xwininfo xprop python3

# --- The display and the services -----------------------------------------------------------

start_xvfb

# The demo catalogue with two more products: a name with characters beyond Latin-1 and
# Cyrillic, and the same name with "?" in their places, which is how the first would look were
# they missing from the font.
catalogue=$work/catalogue
make_catalogue "$catalogue" '[
    {"slug": "signs", "name": "Знаки — № « » “ ” ₽ €", "version": "1.0–rc"},
    {"slug": "marks", "name": "Знаки ? ? « » ? ? ? ?", "version": "1.0?rc"}
]'

# Every answer waits a while, so the busy states can be photographed.
start_devservice slow --catalogue "$catalogue" --quiet --fault-delay 1500
base=$devservice_base
if [ -z "$base" ]; then
    not_ok "the dev service starts" "$(cat "$work/slow.err")"
    finish
fi

own_home
export ZEL_BASE=$base

# The browser and the file manager: a stand-in that notes what it was asked to open.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
opened() { tail -n1 "$work/opened" 2>/dev/null; }
apps=$XDG_DATA_HOME/zel/apps
token_file=$XDG_CONFIG_HOME/zel/token.json

# --- Helpers on the window -------------------------------------------------------------------

window=

# Whether two "r,g,b" colours differ by at most 2 per channel (blending rounds either way).
similar() {
    local a b i
    IFS=, read -ra a <<<"$1"
    IFS=, read -ra b <<<"$2"
    [ "${#a[@]}" -eq 3 ] && [ "${#b[@]}" -eq 3 ] || return 1
    for i in 0 1 2; do
        local d=$((a[i] - b[i]))
        [ "${d#-}" -le 2 ] || return 1
    done
}
expect_colour() {
    if similar "$2" "$3"; then ok "$1"; else not_ok "$1" "expected $2, got '$3'"; fi
}

faded_accent=152,66,75 # a disabled accent button over the card

# Places in the 760 x 560 window.
launch_left=(522 124) # inside "Скачать и запустить" of the first card, left of "Запустить"
launch_gap=(506 124)  # between an installed card's menu and "Запустить"
launch_installed=(590 124)
notice=(24 526)       # the library's notice box, bottom left
register_link=(365 392)
second_folder=(693 208) # "Папка" of the second card
second_launch=(500 208)
sign_out=(710 34)
name_row_x=36       # the left of the name and badge of a card
name_row_size=400x28
signs_row_y=362     # the fourth card's (— № « » “ ” ₽ €)
marks_row_y=446     # the fifth card's ("?" in their places)

# --- No display: a clear error, status 1 ----------------------------------------------------

err=$(env -u DISPLAY "$launcher" 2>&1 >/dev/null)
status=$?
expect "without a display the launcher ends with status 1" 1 "$status"
case $err in
"Error: "*) ok "without a display it says why on stderr" ;;
*) not_ok "without a display it says why on stderr" "$err" ;;
esac

# --- First start: the sign-in screen ---------------------------------------------------------

if ! start_launcher; then
    not_ok "the window opens" "$(cat "$work/launcher.err")"
    finish
fi
ok "the window opens"
geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
expect "the window is 760 x 560" 760x560 "$geometry"
expect "the window's class is zel" 'WM_CLASS(STRING) = "zel", "zel"' "$(xprop -id "$window" WM_CLASS)"
expect "the window's title" 'WM_NAME(STRING) = "zel Launcher"' "$(xprop -id "$window" WM_NAME)"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
case $hints in
*"minimum size: 720 by 420"*) ok "the window's minimum size is 720 x 420" ;;
*) not_ok "the window's minimum size is 720 x 420" "$hints" ;;
esac
# The title bar's icon: the build makes its pixels from the committed PNGs, so the window must
# carry 16, 32 and 48 pixels exactly as those files hold them (ARGB, one number a pixel).
xprop -id "$window" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON >"$work/icon.txt" 2>&1
if icon=$(python3 - "$(dirname "$0")/../../../packaging/icon" "$work/icon.txt" 2>&1 <<'EOF'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import window_icon
with open(sys.argv[2]) as f:
    _, _, values = f.read().partition("=")
got = [int(v) for v in values.replace("\n", "").split(",") if v.strip()]
want = []
for n in (16, 32, 48):
    w, h, p = window_icon.read_png(f"{sys.argv[1]}/zel-{n}.png")
    want += [w, h] + [p[i + 3] << 24 | p[i] << 16 | p[i + 1] << 8 | p[i + 2] for i in range(0, len(p), 4)]
if got != want:
    first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    sys.exit(f"{len(got)} numbers against {len(want)}, first difference at {first}")
EOF
); then ok "the window's icon is the committed PNGs' 16, 32 and 48 pixels"; else
    not_ok "the window's icon is the committed PNGs' 16, 32 and 48 pixels" "$icon"
fi

f=$(shot 01-sign-in)
expect "sign-in: window background" "$background" "$(pixel "$f" 5 5)"
expect "sign-in: card fill" "$box" "$(pixel "$f" 190 300)"
# The card: 340 + 2 x 28 wide, centred; its top (560 - 2 x 20 - 380) / 2 below the margin.
expect "sign-in: card border at the top, y 90" 38,38,48 "$(pixel "$f" 300 90)"
expect "sign-in: nothing above the card" "$background" "$(pixel "$f" 300 89)"
expect "sign-in: card border at the left, x 182" 38,38,48 "$(pixel "$f" 182 300)"
expect "sign-in: nothing left of the card" "$background" "$(pixel "$f" 181 300)"
expect "sign-in: accent button" "$accent" "$(pixel "$f" "${sign_in_button[@]}")"
expect "sign-in: e-mail field interior" "$field" "$(pixel "$f" "${email_field[@]}")"
if has_colour "$f" 2D1418 || has_colour "$f" 10261C; then
    not_ok "sign-in: no notice box at start"
else
    ok "sign-in: no notice box at start"
fi

click "${register_link[@]}"
wait_for 5 test -s "$work/opened"
expect "the registration link opens the service's page" "$base/register" "$(opened)"

# --- A wrong password: busy button at once, then the red notice ------------------------------

sign_in wrong
f=$(shot 02-signing-in)
expect_colour "signing in: the button is disabled in the frame of the Enter key" "$faded_accent" \
    "$(pixel "$f" "${sign_in_button[@]}")"
if has_colour "$f" 10261C; then ok "signing in: green notice box"; else not_ok "signing in: green notice box"; fi

if wait_pixel 03-sign-in-error "${sign_in_button[@]}" "$accent"; then
    if has_colour "$last_shot" 2D1418; then
        ok "wrong password: red notice box"
    else
        not_ok "wrong password: red notice box"
    fi
else
    not_ok "wrong password: the button comes back"
fi
[ -e "$token_file" ] && not_ok "wrong password stores no session" || ok "wrong password stores no session"

# --- Sign in: Enter in the password field ----------------------------------------------------

click "${password_field[@]}"
clear_field
type_text "demo"
press Return
if wait_pixel 04-library-syncing "${notice[@]}" "$box"; then
    ok "signed in: the library shows its notice box while the list loads"
else
    not_ok "signed in: the library shows its notice box while the list loads"
fi
if wait_pixel 05-library "${launch_left[@]}" "$accent" 20; then
    ok "library: the first card offers download and launch"
    f=$last_shot
    expect "library: background" "$background" "$(pixel "$f" 5 300)"
    expect "library: card fill" "$box" "$(pixel "$f" 30 100)"
    expect "library: no notice box once the list is there" "$background" "$(pixel "$f" "${notice[@]}")"
else
    not_ok "library: the first card offers download and launch"
fi

# Product names beyond Latin-1 and Cyrillic. Were "— № “ ” ₽ €" missing from the font, each
# would be drawn as "?", and the fourth card's name and badge would be the very pixels of the
# fifth card's, which has "?" in their places.
f=$(shot 05c-library-signs)
name_row() { convert "$f" -crop "$name_row_size+$name_row_x+$1" +repage "$work/$2.png"; }
name_row "${signs_row_y}" signs
name_row "${marks_row_y}" marks
differing=$(compare -metric AE "$work/signs.png" "$work/marks.png" null: 2>&1 >/dev/null)
if [[ $differing =~ ^[0-9]+$ ]] && [ "$differing" -gt 200 ]; then
    ok "library: a name with — № « » “ ” ₽ € is drawn with its own glyphs, not \"?\""
else
    not_ok "library: a name with — № « » “ ” ₽ € is drawn with its own glyphs, not \"?\"" \
        "pixels differing from the \"?\" name: $differing"
fi
if has_colour "$work/signs.png" F4F4F6 || has_colour "$work/signs.png" FFFFFF; then
    ok "library: the name row holds text"
else
    not_ok "library: the name row holds text"
fi
if [ -s "$token_file" ]; then ok "the session is stored"; else not_ok "the session is stored"; fi
if grep -q demo "$token_file" 2>/dev/null && ! grep -q '"password"' "$token_file"; then
    ok "the session file holds no password"
else
    not_ok "the session file holds no password"
fi

# --- The folder button of a product never installed -----------------------------------------

click "${second_folder[@]}"
wait_for 5 test -d "$apps/notes/1.0.0"
expect "the folder button opens the product folder" "$apps/notes/1.0.0" "$(opened)"
if [ -d "$apps/notes/1.0.0" ] && [ -z "$(ls -A "$apps/notes/1.0.0")" ]; then
    ok "the folder button creates the empty product folder"
else
    not_ok "the folder button creates the empty product folder"
fi
f=$(shot 05b-after-folder)
expect "the product stays not installed" "$accent" "$(pixel "$f" "${second_launch[@]}")"

# --- Download and launch ---------------------------------------------------------------------

click "${launch_left[@]}"
f=$(shot 06-installing)
expect_colour "installing: the launch button is disabled at once" "$faded_accent" "$(pixel "$f" "${launch_left[@]}")"
ran() { [ -n "$(find "$apps/hello/1.2.0" -name last-run.txt 2>/dev/null)" ]; }
if wait_for 30 ran; then
    ok "the demo product was installed and started"
else
    not_ok "the demo product was installed and started"
fi
[ -e "$apps/hello/1.2.0/.ok" ] && ok "the build is marked installed" || not_ok "the build is marked installed"
if wait_pixel 07-finished "${launch_gap[@]}" "$box" 20; then
    ok "finished: the card now says Запустить (narrower button)"
    expect "finished: the notice box shows the finished text" "$box" "$(pixel "$last_shot" "${notice[@]}")"
else
    not_ok "finished: the card now says Запустить (narrower button)"
fi

# --- Closing, and a restart that keeps the session -------------------------------------------

close_launcher
expect "closing the window ends the launcher with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stderr" "" "$(cat "$work/launcher.err")"

if start_launcher; then
    f=$(shot 08-restart-syncing)
    expect "restart: straight to the library with its notice box" "$box" "$(pixel "$f" "${notice[@]}")"
    if wait_pixel 09-restart-library "${launch_left[@]}" "$box" 20; then
        ok "restart: the library, the installed product says Запустить"
    else
        not_ok "restart: the library, the installed product says Запустить"
    fi
else
    not_ok "the window opens again"
    finish
fi

# --- Sign-out --------------------------------------------------------------------------------

click "${sign_out[@]}"
if wait_pixel 10-signed-out "${sign_in_button[@]}" "$accent" 5; then
    ok "sign-out returns to the sign-in screen"
else
    not_ok "sign-out returns to the sign-in screen"
fi
[ -e "$token_file" ] && not_ok "sign-out deletes the session" || ok "sign-out deletes the session"

close_launcher
expect "closing after sign-out ends with status 0" 0 "$exit_status"

# --- A build that fails its integrity check: the red notice outlives the list refresh ---------

start_devservice faulty --catalogue "$catalogue" --quiet --fault-digest
faulty=$devservice_base
if [ -z "$faulty" ]; then
    not_ok "the faulty dev service starts"
    finish
fi
export ZEL_BASE=$faulty
if ! start_launcher; then
    not_ok "the window opens against the faulty service"
    finish
fi
sign_in
if wait_pixel 11-faulty-library "${second_launch[@]}" "$accent" 20; then
    click "${second_launch[@]}"
    if wait_pixel 12-install-failed "${notice[@]}" "$error_fill" 20; then
        sleep 1 # the refresh that follows the failure has long finished
        f=$(shot 12-install-failed)
        expect "failed install: the red notice stays after the refresh" "$error_fill" \
            "$(pixel "$f" "${notice[@]}")"
        expect "failed install: the launch button is enabled again" "$accent" \
            "$(pixel "$f" "${second_launch[@]}")"
    else
        not_ok "failed install: a red notice box"
    fi
    [ -e "$apps/notes/1.0.0/.ok" ] && not_ok "failed install: not marked installed" ||
        ok "failed install: not marked installed"
else
    not_ok "signed in against the faulty service"
fi
close_launcher
expect "closing ends with status 0" 0 "$exit_status"

# --- A download in flight: the bar, the bytes, the speed and the time left --------------------

# A catalogue of one large build, served slowly, for the same account (so the stored session
# holds): 24 MiB at 2 MiB a second take twelve seconds.
slow_catalogue=$work/slow-catalogue
mkdir -p "$slow_catalogue/builds"
head -c $((24 << 20)) /dev/urandom >"$slow_catalogue/builds/big.bin"
python3 - "$catalogue/catalogue.json" "$slow_catalogue/catalogue.json" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["products"] = [{"slug": "big", "name": "Большой", "version": "1.0", "build": "big.bin"}]
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
PY
start_devservice rate --catalogue "$slow_catalogue" --quiet --rate 2048
export ZEL_BASE=$devservice_base
# The notice box's second line: the bar in the accent over its track, the text beside it.
meter_crop=300x38+50+498
meter_area() { convert "$1" -crop "$meter_crop" +repage "$work/$2.png"; }
if start_launcher && wait_pixel 15-slow-library "${launch_left[@]}" "$accent" 20; then
    click "${launch_left[@]}"
    sleep 2
    f=$(shot 15-downloading)
    meter_area "$f" meter-a
    if has_colour "$work/meter-a.png" F0616B && has_colour "$work/meter-a.png" 262630; then
        ok "downloading: a bar in the accent over its track under the notice text"
    else
        not_ok "downloading: a bar in the accent over its track under the notice text"
    fi
    if has_colour "$work/meter-a.png" 9A9AA0; then
        ok "downloading: the bytes, speed and time left in the muted text colour"
    else
        not_ok "downloading: the bytes, speed and time left in the muted text colour"
    fi
    sleep 1
    f=$(shot 15b-downloading-later)
    meter_area "$f" meter-b
    differing=$(compare -metric AE "$work/meter-a.png" "$work/meter-b.png" null: 2>&1 >/dev/null)
    if [[ $differing =~ ^[0-9]+$ ]] && [ "$differing" -gt 20 ]; then
        ok "downloading: the line moves on while the bytes arrive"
    else
        not_ok "downloading: the line moves on while the bytes arrive" "pixels differing: $differing"
    fi
    # Closing in the middle of a download ends the launcher at once and installs nothing.
    close_launcher
    expect "closing during a download ends with status 0" 0 "$exit_status"
    [ -e "$apps/big/1.0/.ok" ] && not_ok "an interrupted download is not marked installed" ||
        ok "an interrupted download is not marked installed"
    # What arrived stays for the next start, with the record of its build.
    kept=$(stat -c %s "$apps/big/.zel-download" 2>/dev/null || echo 0)
    if [ "$kept" -gt 0 ] && [ "$kept" -lt $((24 << 20)) ] && [ -s "$apps/big/.zel-download.json" ]; then
        ok "closing keeps the part that arrived ($kept bytes) and its record"
    else
        not_ok "closing keeps the part that arrived and its record" "$(ls -la "$apps/big" 2>&1)"
    fi
else
    not_ok "the window opens against the slow service"
fi
# --- Stopping a download from the window, then the card's button again ----------------------

# A real build of 2 MiB, paced at 400 KiB a second: some five seconds in all.
paced_catalogue=$work/paced-catalogue
mkdir -p "$paced_catalogue/builds"
python3 - "$catalogue/catalogue.json" "$paced_catalogue" <<'PY'
import json, os, sys, zipfile
with open(sys.argv[1], encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["products"] = [{"slug": "paced", "name": "Медленный", "version": "1.0",
                          "entrypoint": "bin/run", "build": "paced.zip"}]
with open(os.path.join(sys.argv[2], "catalogue.json"), "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
with zipfile.ZipFile(os.path.join(sys.argv[2], "builds", "paced.zip"), "w") as z:
    run = zipfile.ZipInfo("bin/run")
    run.external_attr = 0o100755 << 16
    z.writestr(run, "#!/bin/sh\ntouch ran.txt\n")
    z.writestr("data.bin", os.urandom(2 << 20))
PY
start_devservice paced --catalogue "$paced_catalogue" --quiet --rate 400
export ZEL_BASE=$devservice_base
stop_button=(585 524) # "Остановить", beside the progress line
stop_area() { convert "$1" -crop 90x20+540+514 +repage "$work/$2.png"; }
paced_dir=$apps/paced/1.0
if start_launcher && wait_pixel 16-paced-library "${launch_left[@]}" "$accent" 20; then
    click "${launch_left[@]}"
    sleep 1.5
    f=$(shot 16-download-stoppable)
    meter_area "$f" meter-stop
    if has_colour "$work/meter-stop.png" F0616B; then ok "paced: the download is under way"; else
        not_ok "paced: the download is under way"; fi
    # The button: its border in the box border colour, its caption in the muted text colour.
    stop_area "$f" stop
    if has_colour "$work/stop.png" 262630 && has_colour "$work/stop.png" 9A9AA0; then
        ok "downloading: a stop button beside the progress line"
    else
        not_ok "downloading: a stop button beside the progress line"
    fi
    click "${stop_button[@]}"
    # The card's button comes back: the launch has ended.
    if wait_pixel 17-download-stopped "${launch_left[@]}" "$accent" 10; then
        ok "stopped: the card offers download and launch again"
        f=$last_shot
        expect "stopped: the notice box in the normal colours" "$box" "$(pixel "$f" "${notice[@]}")"
        meter_area "$f" meter-stopped
        stop_area "$f" stop-gone
        if has_colour "$work/meter-stopped.png" F0616B || has_colour "$work/stop-gone.png" 9A9AA0; then
            not_ok "stopped: the progress line and its button are gone"
        else
            ok "stopped: the progress line and its button are gone"
        fi
    else
        not_ok "stopped: the card offers download and launch again"
    fi
    [ -e "$paced_dir/.ok" ] && not_ok "stopped: nothing installed" || ok "stopped: nothing installed"
    click "${launch_left[@]}"
    paced_ran() { [ -n "$(find "$paced_dir" -name ran.txt 2>/dev/null)" ]; }
    if wait_for 20 paced_ran; then ok "again: the build installs and starts"; else
        not_ok "again: the build installs and starts"; fi
    if wait_pixel 18-after-stop-finished "${launch_left[@]}" "$box" 10; then
        ok "again: the card now says Запустить"
    else
        not_ok "again: the card now says Запустить"
    fi
    close_launcher
    expect "after a stopped download, closing ends with status 0" 0 "$exit_status"
    expect "a stopped download wrote nothing to stderr" "" "$(cat "$work/launcher.err")"
else
    not_ok "the window opens against the paced service"
fi
export ZEL_BASE=$faulty

# --- With a window manager: minimised while the product runs, restored after -----------------

# A window manager that did not start leaves every window without a state: say so instead of
# reporting the state checks below as failures of the launcher.
if ! command -v twm >/dev/null; then
    echo "skip the window-manager checks: twm is not installed"
elif ! start_window_manager; then
    not_ok "the window manager twm starts" "$(grep -v 'is lacking' "$work/twm.err" | tail -3)"
else
    # The installed demo product, made to run for a while; installed builds are not fetched again.
    hello=$(find "$apps/hello/1.2.0" -name hello -type f | head -n1)
    printf '#!/bin/sh\nsleep 3\n' >"$hello"
    # twm gives the focus when the pointer enters a window, so the pointer starts outside it.
    xdotool mousemove 1000 750
    if start_launcher && wait_pixel 13-wm-library "${launch_left[@]}" "$box" 20; then
        click "${launch_installed[@]}"
        if wait_for 5 iconic; then ok "the window is minimised while the product runs"; else
            not_ok "the window is minimised while the product runs" "state $(wm_state)"; fi
        if wait_for 10 normal; then ok "the window is restored when the product ends"; else
            not_ok "the window is restored when the product ends" "state $(wm_state)"; fi
        sleep 0.5
        f=$(shot 14-wm-finished)
        expect "restored: the notice box shows the finished text" "$box" "$(pixel "$f" "${notice[@]}")"

        # A product that ends at once: minimised and restored before the window manager has
        # even shown the first state.
        printf '#!/bin/sh\nexit 0\n' >"$hello"
        click "${launch_installed[@]}"
        sleep 1
        if wait_for 5 normal; then ok "a product that ends at once leaves the window restored"; else
            not_ok "a product that ends at once leaves the window restored" "state $(wm_state)"; fi
        close_launcher
        expect "under a window manager, closing ends with status 0" 0 "$exit_status"
    else
        not_ok "the window opens under a window manager"
    fi
fi

finish
