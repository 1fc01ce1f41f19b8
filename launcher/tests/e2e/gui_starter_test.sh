#!/usr/bin/env bash
# A product that is a starter: it starts the real program and ends at once. The real window under
# Xvfb with twm, against the dev service serving the test product: installed from the window,
# then made a starter whose program runs until the script lets it go. The window stays
# minimised, and the cards stay busy, while the program runs after the starter has ended, and
# comes back with the finished text only when the program ends, unless the user stops waiting
# for it; a product that ends the process waiting for it is waited for all the same. The folder button's opener
# leaves no process of the launcher's behind. Screenshots go to BUILD_DIR/screenshots as
# starter-*.png.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-starter-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"
shot_prefix=starter-
test_product=$build/launcher/tests/zel-test-product

need_tools Xvfb twm xdotool import convert compare xprop
[ -x "$test_product" ] || { not_ok "$test_product is built"; finish; }

start_xvfb
start_window_manager || { not_ok "the window manager twm starts" "$(tail -3 "$work/twm.err")"; finish; }

# The demo catalogue whose first product runs the test product: without steps it ends at once.
if ! "$service" --make-demo "$work/catalogue" --demo-program "$test_product" >"$work/make.out" 2>&1; then
    not_ok "the test catalogue is made" "$(cat "$work/make.out")"
    finish
fi
start_devservice service --catalogue "$work/catalogue" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export ZEL_BASE=$devservice_base
mkdir -p "$HOME"
# The file manager: a stand-in that notes what it was asked to open and, as a browser or a file
# manager would, leaves a process running after it has ended itself.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf "%s\\n" "\$@" >>"$work/opened"
sleep 3 &
echo \$! >"$work/opener-child"
EOF
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
program=$XDG_DATA_HOME/zel/apps/hello/1.2.0/bin

launch_left=(522 124)      # inside "Скачать и запустить", left of "Запустить" and right of
                           # an installed card's menu button
launch_installed=(590 124) # inside "Запустить"
first_folder=(693 124)     # "Папка" of the first card
notice_box=760x40+0+506    # the strip of the library's notice box
stop_waiting=(85 524)      # "Не ждать" under the running text

window=
xdotool mousemove 1000 750 # twm gives the focus to the window under the pointer
start_launcher 2>"$work/start.err" || { not_ok "the window opens" "$(cat "$work/start.err")"; finish; }
sleep 0.5

# Processes whose parent is the launcher and that have ended without being collected.
zombies() { ps -o pid=,stat= --ppid "$launcher_pid" 2>/dev/null | awk '$2 ~ /^Z/'; }
# The notice strip of the last shot, under a name.
notice_of() { convert "$last_shot" -crop "$notice_box" +repage "$work/$1.png"; }
same_picture() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 >/dev/null)" == 0 ]; }

# --- Sign in, install the product from the window; it ends at once ----------------------------

sign_in
if wait_pixel 01-library "${launch_left[@]}" "$accent" 20; then ok "signed in: the library"; else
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
expect "the window is back after a product that ended at once" Normal "$(wm_state)"
free_button=$(pixel "$last_shot" "${launch_installed[@]}")

# --- The product is a starter: its program runs on after it has ended -------------------------

printf '%s\n' "start touch program-started; wait release 60000; touch program-finished" >"$program/steps.txt"
# The starter is the one started without arguments.
starter_runs() { ps -eo args= | grep -qxF "$program/zel-test-product"; }
starter_ended() { ! starter_runs; }

click "${launch_installed[@]}"
if wait_for 10 iconic; then ok "the window is minimised when the starter starts"; else
    not_ok "the window is minimised when the starter starts" "state $(wm_state)"; fi
if wait_for 10 test -e "$program/program-started" && wait_for 10 starter_ended; then
    ok "the starter has started its program and ended"
else
    not_ok "the starter has started its program and ended"
fi
sleep 2
if iconic; then ok "the window stays minimised while the program runs on"; else
    not_ok "the window stays minimised while the program runs on" "state $(wm_state)"; fi

touch "$program/release"
if wait_for 10 normal; then ok "the window comes back when the program ends"; else
    not_ok "the window comes back when the program ends" "state $(wm_state)"; fi
[ -e "$program/program-finished" ] && ok "the program had ended by then" ||
    not_ok "the program had ended by then"
if wait_pixel 03-finished "${launch_installed[@]}" "$free_button" 10; then
    ok "finished: the card's button is free again"
    notice_of finished
    if same_picture finished finished-at-once; then ok "finished: the notice shows the finished text"; else
        not_ok "finished: the notice shows the finished text" "see $last_shot"; fi
else
    not_ok "finished: the card's button is free again"
fi
expect "no process of the launcher's is left uncollected" "" "$(zombies)"

# --- Looked at while the program runs: busy, with the running text ---------------------------

rm -f "$program/program-started" "$program/program-finished" "$program/release"
click "${launch_installed[@]}"
wait_for 10 iconic
if wait_for 10 test -e "$program/program-started" && wait_for 10 starter_ended; then
    sleep 1
    # Shown by hand while the program runs: the launcher itself keeps it minimised.
    xdotool windowmap "$window"
    if wait_for 10 normal; then
        sleep 0.5
        last_shot=$(shot 04-running)
        notice_of running
        if [ "$(pixel "$last_shot" "${launch_installed[@]}")" != "$free_button" ]; then
            ok "while the program runs the card's button stays disabled"
        else
            not_ok "while the program runs the card's button stays disabled" "see $last_shot"
        fi
        if [ "$(pixel "$last_shot" 24 526)" == "$box" ] && ! same_picture running finished; then
            ok "while the program runs the notice shows the running text"
        else
            not_ok "while the program runs the notice shows the running text" "see $last_shot"
        fi
    else
        not_ok "the minimised window can be shown while the program runs" "state $(wm_state)"
    fi
else
    not_ok "the starter runs again"
fi
# The notice's "Не ждать": the launcher stops waiting, the program runs on.
click "${stop_waiting[@]}"
if wait_pixel 05-not-waiting "${launch_installed[@]}" "$free_button" 10; then
    ok "after Не ждать the card is free while the program runs on"
else
    not_ok "after Не ждать the card is free while the program runs on" "see $last_shot"
fi
expect "the window stays shown" Normal "$(wm_state)"
[ ! -e "$program/program-finished" ] && ok "the program still runs" || not_ok "the program still runs"
touch "$program/release"
wait_for 10 test -e "$program/program-finished" || not_ok "the program ends when let go"

# --- A product that ends what waits for it: waited for until it ends itself -------------------

rm -f "$program/program-finished" "$program/release"
printf '%s\n' "kill-parent" "wait release 60000" "touch program-finished" >"$program/steps.txt"
click "${launch_installed[@]}"
if wait_for 10 iconic; then ok "the window is minimised when the product starts"; else
    not_ok "the window is minimised when the product starts" "state $(wm_state)"; fi
sleep 2
if iconic; then ok "the window stays minimised after the product ended its waiting process"; else
    not_ok "the window stays minimised after the product ended its waiting process" "state $(wm_state)"; fi
touch "$program/release"
if wait_for 10 normal; then ok "the window comes back when that product ends"; else
    not_ok "the window comes back when that product ends" "state $(wm_state)"; fi
if wait_pixel 06-finished-again "${launch_installed[@]}" "$free_button" 10; then
    ok "the card is free once the product has ended"
else
    not_ok "the card is free once the product has ended"
fi

# --- The folder button: its opener is not the launcher's to collect ---------------------------

click "${first_folder[@]}"
if wait_for 10 test -s "$work/opener-child"; then
    opener_child=$(cat "$work/opener-child")
    parent=$(ps -o ppid= -p "$opener_child" 2>/dev/null | tr -d ' ')
    if [ -n "$parent" ] && [ "$parent" != "$launcher_pid" ]; then
        ok "what the opener left running is not the launcher's child"
    else
        not_ok "what the opener left running is not the launcher's child" "parent ${parent:-gone}"
    fi
    wait_for 10 sh -c "! kill -0 $opener_child 2>/dev/null"
    expect "and once it has ended, nothing of it is left with the launcher" "" "$(zombies)"
else
    not_ok "the folder button starts the opener"
fi

close_launcher
expect "closing the window ends the launcher with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stderr" "" "$(cat "$work/launcher.err")"
finish
