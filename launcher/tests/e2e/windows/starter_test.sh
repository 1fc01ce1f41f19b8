#!/usr/bin/env bash
# The Windows launcher under wine, on Xvfb with twm, against the Linux dev service serving the
# test product built for Windows: installed from the window, then made a starter that starts the
# real program and ends at once. The window stays minimised while the program runs on after the
# starter has ended (the product's job still has a process), and comes back with the finished
# text when the program ends; a program that breaks away from the job on purpose is not waited
# for. Screenshots go beside the Linux window test's as windows-starter-*.png.
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist).
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-starter.XXXXXX")
source "$(dirname "$0")/../harness.sh"
source "$(dirname "$0")/wine_harness.sh"
wine_arguments "$@"
shot_prefix=windows-starter-
mkdir -p "$shots"
test_product=$wbuild/launcher/tests/zel-test-product.exe

need_tools Xvfb twm xdotool import convert compare xprop
need_files "$exe" "$service" "$test_product" "$wine"
wine_prefix
# The launcher's folders start empty, whatever ran in the prefix before.
rm -rf "$profile/AppData/Roaming/zel"
program=$profile/AppData/Roaming/zel/zel/data/apps/hello/1.2.0/bin

start_xvfb
start_window_manager || { not_ok "the window manager twm starts" "$(tail -3 "$work/twm.err")"; finish; }

# The demo catalogue whose first product runs the test product: without steps it ends at once.
if ! "$service" --make-demo "$work/catalogue" --demo-program "$test_product" >"$work/make.out" 2>&1; then
    not_ok "the test catalogue is made" "$(cat "$work/make.out")"
    finish
fi
start_devservice service --catalogue "$work/catalogue" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }

launch_left=(522 124)      # inside "Скачать и запустить", left of "Запустить" and right of
                           # an installed card's menu button
launch_installed=(590 124) # inside "Запустить"
notice_box=760x40+0+506    # the strip of the library's notice box
stop_waiting=(85 524)      # "Не ждать" under the running text

notice_of() { convert "$last_shot" -crop "$notice_box" +repage "$work/$1.png"; }
same_picture() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 >/dev/null)" == 0 ]; }
# The starter is the test product started without steps; its program has them as arguments.
# ("[.]" keeps the grep itself off the list.)
starter_runs() { ps -eo args= | grep 'zel-test-product[.]exe' | grep -vqF release; }
starter_ended() { ! starter_runs; }

window=
xdotool mousemove 1000 750 # twm gives the focus to the window under the pointer
ZEL_BASE=$devservice_base "$wine" "$exe" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
pids+=("$launcher_pid")
if ! wait_for 30 find_window window '^zel-launcher.exe$'; then
    not_ok "the window opens" "$(cat "$work/launcher.err")"
    finish
fi
sleep 1

# --- Sign in, install the product from the window; it ends at once ----------------------------

wait_pixel 00-sign-in "${sign_in_button[@]}" "$accent" 30 # the first frame can take a while
sign_in
if wait_pixel 01-library "${launch_left[@]}" "$accent" 30; then ok "signed in: the library"; else
    not_ok "signed in: the library" "$(cat "$work/launcher.err")"
    finish
fi
click "${launch_left[@]}"
if wait_pixel 02-installed "${launch_left[@]}" "$box" 30; then
    ok "the product installs, runs and ends: the card says Запустить"
    notice_of finished-at-once
else
    not_ok "the product installs, runs and ends: the card says Запустить"
    finish
fi
free_button=$(pixel "$last_shot" "${launch_installed[@]}")

# --- The product is a starter: its program runs on in the job after it has ended --------------

printf '%s\r\n' "start touch program-started; wait release 60000; touch program-finished" >"$program/steps.txt"
click "${launch_installed[@]}"
if wait_for 20 iconic; then ok "the window is minimised when the starter starts"; else
    not_ok "the window is minimised when the starter starts" "state $(wm_state)"; fi
if ! wait_for 20 test -e "$program/program-started"; then
    not_ok "the starter has started its program" "$(ls "$program"; ps -eo args= | grep -F zel-test-product)"
elif ! wait_for 20 starter_ended; then
    not_ok "the starter has ended" "$(ps -eo pid=,ppid=,args= | grep -F zel-test-product)"
else
    ok "the starter has started its program and ended"
fi
sleep 2
if iconic; then ok "the window stays minimised while the program runs on"; else
    not_ok "the window stays minimised while the program runs on" "state $(wm_state)"; fi

touch "$program/release"
if wait_for 20 normal; then ok "the window comes back when the program ends"; else
    not_ok "the window comes back when the program ends" "state $(wm_state)"; fi
[ -e "$program/program-finished" ] && ok "the program had ended by then" ||
    not_ok "the program had ended by then"
if wait_pixel 03-finished "${launch_installed[@]}" "$free_button" 20; then
    ok "finished: the card's button is free again"
    notice_of finished
    if same_picture finished finished-at-once; then ok "finished: the notice shows the finished text"; else
        not_ok "finished: the notice shows the finished text" "see $last_shot"; fi
else
    not_ok "finished: the card's button is free again"
fi

# --- A program that breaks away from the job is not waited for --------------------------------

rm -f "$program/program-started" "$program/program-finished" "$program/release"
printf '%s\r\n' "start-apart touch program-started; wait release 60000; touch program-finished" >"$program/steps.txt"
click "${launch_installed[@]}"
if wait_for 20 test -e "$program/program-started"; then
    if wait_pixel 04-broke-away "${launch_installed[@]}" "$free_button" 20; then
        ok "a program that broke away from the job is not waited for"
    else
        not_ok "a program that broke away from the job is not waited for" "state $(wm_state)"
    fi
    [ -e "$program/program-finished" ] && not_ok "the program that broke away ran on" ||
        ok "the program that broke away ran on"
else
    not_ok "the starter starts a program that breaks away from the job"
fi
touch "$program/release"
wait_for 20 test -e "$program/program-finished"

# --- Не ждать: the launcher stops waiting, the program runs on ------------------------------

rm -f "$program/program-started" "$program/program-finished" "$program/release"
printf '%s\r\n' "start touch program-started; wait release 60000; touch program-finished" >"$program/steps.txt"
click "${launch_installed[@]}"
if wait_for 20 iconic && wait_for 20 test -e "$program/program-started"; then
    xdotool windowmap "$window"
    wait_for 10 normal
    sleep 1
    click "${stop_waiting[@]}"
    if wait_pixel 05-not-waiting "${launch_installed[@]}" "$free_button" 20; then
        ok "after Не ждать the card is free while the program runs on"
    else
        not_ok "after Не ждать the card is free while the program runs on" "see $last_shot"
    fi
    [ -e "$program/program-finished" ] && not_ok "the program runs on after Не ждать" ||
        ok "the program runs on after Не ждать"
else
    not_ok "the starter starts its program again" "state $(wm_state)"
fi
touch "$program/release"
wait_for 20 test -e "$program/program-finished"

close_launcher
expect "closing the window ends the launcher with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stdout or stderr" "" "$(cat "$work/launcher.out" "$work/launcher.err")"
"$wineserver" -k 2>/dev/null
finish
