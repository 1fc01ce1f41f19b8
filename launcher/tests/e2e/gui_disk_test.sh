#!/usr/bin/env bash
# What the installed products take on the disk, from the real window under Xvfb against the dev
# service: the demo product installed from its card, its size beside the badge, the card's menu,
# the check of its files (all fine), a file damaged and the check again (damage reported, the
# repair offered), the repair (the file as the build has it, the other files untouched), an older
# version folder removed through the confirmation, and the whole product removed (a cancel
# first, which removes nothing). Screenshots (named disk-*) go to BUILD_DIR/screenshots; pixels
# are checked at known places of the 760 x 560 window.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-gui-disk-test.XXXXXX")
source "$(dirname "$0")/harness.sh"
window_test_arguments "$@"
shot_prefix=disk-
launcher_pid=
need_tools Xvfb xdotool import convert python3

start_xvfb

catalogue=$work/catalogue
if ! "$service" --make-demo "$catalogue" >"$work/make-demo.out" 2>&1; then
    not_ok "the demo catalogue is made" "$(cat "$work/make-demo.out")"
    finish
fi
start_devservice disk --catalogue "$catalogue" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/disk.err")"; finish; }
own_home
export ZEL_BASE=$devservice_base
apps=$XDG_DATA_HOME/zel/apps
product=$apps/hello
version=$product/1.2.0

dark=14,14,18

# Places in the 760 x 560 window.
launch_wide=(500 124)    # inside "Скачать и запустить" of the first card, left of "Запустить"
launch=(590 124)         # inside "Запустить"
menu=(500 124)           # the "…" of an installed card, where the wide launch button began
menu_edge=(484 124)      # inside its left edge
repair=(430 124)         # "Восстановить", left of the menu
menu_first=(505 170)     # the menu's items, one a line below the button, right of their texts
menu_second=(505 210)
menu_third=(505 250)
notice=(24 526)
refresh=(654 34)
confirm_box=(170 350)    # the confirmation's box, below its texts and the cards
confirm_remove=(540 332) # its "Удалить"
confirm_cancel=(430 332) # its "Отмена"

"$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
pids+=("$launcher_pid")
wait_for 10 find_window window '^zel$' || { not_ok "the window opens" "$(cat "$work/launcher.err")"; finish; }
sleep 0.5

# notice_is NAME COLOUR: waits for the notice box's fill, then a moment for the text.
notice_is() {
    if wait_pixel "$1" "${notice[@]}" "$2" 30; then
        sleep 0.3
        last_shot=$(shot "$1")
        return 0
    fi
    return 1
}
# The work's notice gone by: a neutral notice without a spinner once busy is over.
idle_notice() { notice_is "$1" "$box"; }

# --- Install: the size beside the badge, the menu -------------------------------------------

sign_in
wait_pixel 01-library "${launch_wide[@]}" "$accent" 20 || { not_ok "the library"; finish; }
ok "the library"
no_size=$last_shot
click "${launch_wide[@]}"
ran() { [ -n "$(find "$version" -name last-run.txt 2>/dev/null)" ]; }
wait_for 30 ran || not_ok "the demo product is installed and started"
if wait_pixel 02-installed "${menu_edge[@]}" "$dark" 20; then
    ok "installed: the card shows its menu button"
    installed=$last_shot
    expect "installed: Запустить" "$accent" "$(pixel "$installed" "${launch[@]}")"
    # The size: text right of the badge, which was not there before.
    colours() { convert "$1" -crop 200x20+135+114 +repage -format %k info: 2>/dev/null; }
    if [ "$(colours "$no_size")" == 1 ] && [ "$(colours "$installed")" -gt 1 ]; then
        ok "installed: the size beside the badge, in the caption colour"
    else
        not_ok "installed: the size beside the badge, in the caption colour"
    fi
else
    not_ok "installed: the card shows its menu button"
fi
wait_pixel 02-finished "${notice[@]}" "$box" 20 || true

click "${menu[@]}"
sleep 0.4
last_shot=$(shot 03-menu)
expect "the menu opens below its button" "$dark" "$(pixel "$last_shot" "${menu_first[@]}")"

# --- Check, damage, check, repair -------------------------------------------------------------

click "${menu_first[@]}"
if idle_notice 04-checked-fine; then ok "check: all fine, in the neutral notice"; else
    not_ok "check: all fine, in the neutral notice" "$(pixel "$last_shot" "${notice[@]}")"
fi
expect "check: no repair offered" "$box" "$(pixel "$last_shot" "${repair[@]}")"

list=$product/.zel-files-1.2.0.json
damaged=$(python3 -c 'import json,sys; print(next(f["path"] for f in json.load(open(sys.argv[1]))["files"] if not f["path"].startswith("bin/")))' "$list" 2>"$work/list.err")
exe=$(find "$version/bin" -type f | head -n1)
if [ -n "$damaged" ] && [ -f "$version/$damaged" ] && [ -n "$exe" ]; then
    cp "$version/$damaged" "$work/original"
    exe_time=$(stat -c %Y.%N "$exe")
    sleep 1.1 # a rewritten executable would have a newer time
    printf 'damaged' >"$version/$damaged"
else
    not_ok "a listed file to damage" "$(cat "$list" "$work/list.err" 2>&1 | head -c 400)"
fi
click "${menu[@]}"
sleep 0.4
click "${menu_first[@]}"
if notice_is 05-checked-damaged "$error_fill"; then ok "check: the damage in the red notice"; else
    not_ok "check: the damage in the red notice"
fi
if wait_pixel 05-repair-offered "${repair[@]}" "$dark" 10; then ok "check: Восстановить offered"; else
    not_ok "check: Восстановить offered" "$(pixel "$last_shot" "${repair[@]}")"
fi

click "${repair[@]}"
if idle_notice 06-repaired; then ok "repair: ends in the neutral notice"; else
    not_ok "repair: ends in the neutral notice"
fi
if cmp -s "$work/original" "$version/$damaged"; then ok "repair: the damaged file as the build has it"; else
    not_ok "repair: the damaged file as the build has it"
fi
expect "repair: the undamaged executable untouched" "$exe_time" "$(stat -c %Y.%N "$exe" 2>/dev/null)"
[ -e "$version/.ok" ] || not_ok "repair: the version is installed again"
expect "repair: no longer offered" "$box" "$(pixel "$last_shot" "${repair[@]}")"

# --- Old versions -----------------------------------------------------------------------------

cp -a "$version" "$product/1.1.0"
echo "a save" >"$product/1.1.0/save.dat"
click "${refresh[@]}" # the list again, and the count with it
wait_pixel 07-refreshed "${notice[@]}" "$background" 20 || true
click "${menu[@]}"
sleep 0.4
last_shot=$(shot 07-menu-old)
expect "old versions: a third item in the menu" "$dark" "$(pixel "$last_shot" "${menu_third[@]}")"
click "${menu_second[@]}"
sleep 0.4
last_shot=$(shot 08-confirm-old)
expect "old versions: the confirmation" "$box" "$(pixel "$last_shot" "${confirm_box[@]}")"
dimmed=$(pixel "$last_shot" 300 34)
[ -n "$dimmed" ] && [ "$dimmed" != "$background" ] && ok "old versions: the library dimmed behind it" ||
    not_ok "old versions: the library dimmed behind it" "$dimmed"
# Frames drawn while the box is open (the pointer moving over the window) keep the same dimming.
for x in 200 260 320 380 440; do
    xdotool mousemove --window "$window" "$x" 300
    sleep 0.15
done
sleep 0.5
expect "old versions: the dimming stays as it began while frames are drawn" "$dimmed" \
    "$(pixel "$(shot 08b-confirm-later)" 300 34)"
expect "old versions: its Удалить in the accent colour" "$accent" \
    "$(pixel "$last_shot" "${confirm_remove[@]}")"
[ -d "$product/1.1.0" ] || not_ok "old versions: nothing removed before the confirmation"
click "${confirm_remove[@]}"
if idle_notice 09-old-removed; then ok "old versions: removed, in the neutral notice"; else
    not_ok "old versions: removed, in the neutral notice"
fi
[ -e "$product/1.1.0" ] && not_ok "old versions: the old folder is gone"
[ -e "$version/.ok" ] || not_ok "old versions: the announced version stays installed"
expect "old versions: the card still says Запустить" "$accent" "$(pixel "$last_shot" "${launch[@]}")"

# --- The whole product: cancelled once, then removed ------------------------------------------

click "${menu[@]}"
sleep 0.4
last_shot=$(shot 10-menu)
expect "remove: no old versions any more" "$background" "$(pixel "$last_shot" "${menu_third[@]}")"
click "${menu_second[@]}"
sleep 0.4
last_shot=$(shot 11-confirm)
expect "remove: the confirmation" "$box" "$(pixel "$last_shot" "${confirm_box[@]}")"
click "${confirm_cancel[@]}"
sleep 0.4
last_shot=$(shot 12-cancelled)
expect "remove: Отмена closes the box" "$background" "$(pixel "$last_shot" "${confirm_box[@]}")"
[ -e "$version/.ok" ] || not_ok "remove: Отмена removes nothing"

click "${menu[@]}"
sleep 0.4
click "${menu_second[@]}"
sleep 0.4
click "${confirm_remove[@]}"
if idle_notice 13-removed; then ok "remove: done, in the neutral notice"; else
    not_ok "remove: done, in the neutral notice"
fi
[ -e "$product" ] && not_ok "remove: the product's folder is gone" "$(ls -a "$product")"
if wait_pixel 13-removed "${launch_wide[@]}" "$accent" 10; then
    ok "remove: the card says Скачать и запустить again"
else
    not_ok "remove: the card says Скачать и запустить again"
fi

close_launcher
expect "closing ends with status 0" 0 "$exit_status"
expect "the launcher wrote nothing to stderr" "" "$(cat "$work/launcher.err")"
finish
