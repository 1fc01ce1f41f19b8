#!/usr/bin/env bash
# The Windows launcher's smoke run under wine against the Linux dev service on 127.0.0.1, each
# case side by side with the Linux launcher on the same catalogue: the demo product (the demo
# program built for Windows), a product whose slug, name and archive entries are Cyrillic, and
# a build that fails its integrity check, and the store's commands (--verify, --remove) on the
# Cyrillic product. Standard output, standard error and the exit status
# must match the Linux launcher's byte for byte (UTF-8, bare line feeds), apart from the path of
# the started program; the files must land under their UTF-8 names in the prefix's
# %APPDATA%\zel\zel\data\apps; and the run must write to the terminal it was started from.
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist). The Linux launcher is taken from the dev service's
# build folder (or $ZEL_LINUX_LAUNCHER).
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-smoke.XXXXXX")
source "$(dirname "$0")/../harness.sh"
source "$(dirname "$0")/wine_harness.sh"
wine_arguments "$@"
linux_launcher=${ZEL_LINUX_LAUNCHER:-$(dirname "$(dirname "$service")")/launcher/zel-launcher}
linux_demo=$(dirname "$(dirname "$service")")/tools/demo_product/hello

need_files "$exe" "$service" "$linux_launcher" "$linux_demo" "$windows_demo" "$wine"
need_tools python3 script
wine_prefix
# The launcher's folders in the prefix start empty, whatever ran in it before.
rm -rf "$profile/AppData/Roaming/zel"

# Two catalogues alike but for the program: the demo catalogue plus a product with a Cyrillic
# slug, name and entry names, its entry point the demo program as bin/привет(.exe).
make_catalogue() {
    local dir=$1 program=$2 entry=$3
    "$service" --make-demo "$dir" --demo-program "$program" >"$work/make.out" 2>&1 &&
        python3 - "$dir" "$program" "$entry" <<'EOF'
import json, sys, zipfile
dir, program, entry = sys.argv[1:]
with zipfile.ZipFile(f"{dir}/builds/привет-2.0.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(program, entry)  # non-ASCII names get the UTF-8 flag
    z.writestr("данные/заметка.txt", "Заметка: всё на месте.\n")
path = f"{dir}/catalogue.json"
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["products"].append({"slug": "привет", "name": "Привет, мир", "version": "2.0",
                              "entrypoint": entry, "build": "привет-2.0.zip"})
with open(path, "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
EOF
}
if ! make_catalogue "$work/cat-windows" "$windows_demo" "bin/привет.exe" ||
    ! make_catalogue "$work/cat-linux" "$linux_demo" "bin/привет"; then
    not_ok "the test catalogues are made" "$(cat "$work/make.out")"
    finish
fi

# serve VAR NAME ARGS...: a dev service with ARGS; its address goes into the named variable.
serve() {
    start_devservice "$2" --quiet "${@:3}" ||
        { not_ok "the dev service $2 starts" "$(cat "$work/$2.err")"; finish; }
    printf -v "$1" %s "$devservice_base"
}
serve win_base win --catalogue "$work/cat-windows"
serve linux_base linux --catalogue "$work/cat-linux"
serve win_faulty win-faulty --catalogue "$work/cat-windows" --fault-digest
serve linux_faulty linux-faulty --catalogue "$work/cat-linux" --fault-digest

# The Linux launcher keeps its folders in the work folder.
own_home
linux_apps=$XDG_DATA_HOME/zel/apps

# run_both TAG BASE_WINDOWS BASE_LINUX ARGS...: both launchers, outputs in $work/TAG.{win,linux}.*
run_both() {
    local tag=$1 wbase=$2 lbase=$3
    shift 3
    ZEL_BASE=$wbase "$wine" "$exe" "$@" >"$work/$tag.win.out" 2>"$work/$tag.win.err"
    echo $? >"$work/$tag.win.status"
    ZEL_BASE=$lbase "$linux_launcher" "$@" >"$work/$tag.linux.out" 2>"$work/$tag.linux.err"
    echo $? >"$work/$tag.linux.status"
}
# The demo program's greeting comes from the started product, on the Linux launcher's output at
# a time of its own; the launcher's own lines are compared.
launcher_lines() { grep -v '^hello from the zel demo$' "$1" | grep -v '^LAUNCHED '; }
launched() { sed -n 's/^LAUNCHED //p' "$1"; }
has_cr() { grep -q $'\r' "$1"; }

# The prefix's %APPDATA%\zel\zel\data\apps, found once the first install made it.
windows_apps() {
    find "$WINEPREFIX/drive_c/users" -maxdepth 7 -type d -path '*/AppData/Roaming/zel/zel/data/apps' 2>/dev/null | head -n1
}
# Waits for the started demo program's trace in the given folder.
ran_in() {
    local i
    for i in $(seq 100); do
        [ -s "$1/last-run.txt" ] && return 0
        sleep 0.1
    done
    return 1
}

# --- The demo product ------------------------------------------------------------------------

run_both demo "$win_base" "$linux_base" --smoke demo@zel.local demo hello
expect "demo: exit status 0" 0 "$(cat "$work/demo.win.status")"
expect "demo: the same status as on Linux" "$(cat "$work/demo.linux.status")" "$(cat "$work/demo.win.status")"
expect "demo: the same lines as on Linux" "$(launcher_lines "$work/demo.linux.out")" \
    "$(launcher_lines "$work/demo.win.out")"
expect "demo: nothing on stderr, as on Linux" "$(cat "$work/demo.linux.err")" "$(cat "$work/demo.win.err")"
has_cr "$work/demo.win.out" && not_ok "demo: lines end in a bare line feed" "$(od -c "$work/demo.win.out" | head -3)" ||
    ok "demo: lines end in a bare line feed"
apps=$(windows_apps)
if [ -n "$apps" ]; then ok "demo: installed into %APPDATA%\\zel\\zel\\data\\apps"; else
    not_ok "demo: installed into %APPDATA%\\zel\\zel\\data\\apps" "$(find "$WINEPREFIX/drive_c/users" -maxdepth 6 -name zel)"
    finish
fi
user=$(sed -n 's|.*/drive_c/users/\([^/]*\)/AppData/.*|\1|p' <<<"$apps")
expect "demo: LAUNCHED names the program by its Windows path" \
    "C:\\users\\$user\\AppData\\Roaming\\zel\\zel\\data\\apps\\hello\\1.2.0\\bin\\hello.exe" \
    "$(launched "$work/demo.win.out")"
[ -f "$apps/hello/1.2.0/.ok" ] && ok "demo: the build is marked installed" || not_ok "demo: the build is marked installed"
if ran_in "$apps/hello/1.2.0/bin"; then ok "demo: the program ran in its own folder"; else
    not_ok "demo: the program ran in its own folder" "$(ls -R "$apps/hello")"; fi
# Unlike on Linux, the product does not write into the launcher's output: Windows starts a
# console program of a window program with a console of its own and hands it no handles.

# Installed already: no download lines, the same as on Linux.
run_both again "$win_base" "$linux_base" --smoke demo@zel.local demo hello
expect "again: the same lines as on Linux" "$(launcher_lines "$work/again.linux.out")" \
    "$(launcher_lines "$work/again.win.out")"
grep -q 'Загрузка' "$work/again.win.out" && not_ok "again: nothing downloaded" || ok "again: nothing downloaded"

# --- Cyrillic slug, name and entry names ------------------------------------------------------

run_both cyrillic "$win_base" "$linux_base" --smoke demo@zel.local demo привет
expect "cyrillic: exit status 0" 0 "$(cat "$work/cyrillic.win.status")"
expect "cyrillic: the same lines as on Linux" "$(launcher_lines "$work/cyrillic.linux.out")" \
    "$(launcher_lines "$work/cyrillic.win.out")"
expect "cyrillic: the same stderr as on Linux" "$(cat "$work/cyrillic.linux.err")" "$(cat "$work/cyrillic.win.err")"
grep -q '^entitlement: Привет, мир v' "$work/cyrillic.win.out" && ok "cyrillic: the name arrives as UTF-8" ||
    not_ok "cyrillic: the name arrives as UTF-8" "$(od -c "$work/cyrillic.win.out" | head -5)"
expect "cyrillic: LAUNCHED names the program under its Cyrillic name" \
    "C:\\users\\$user\\AppData\\Roaming\\zel\\zel\\data\\apps\\привет\\2.0\\bin\\привет.exe" \
    "$(launched "$work/cyrillic.win.out")"
# The names as the prefix stores them: wine writes Windows names to the disk as UTF-8.
expect "cyrillic: the files land under their UTF-8 names" \
    "$(printf '%s\n' .ok bin bin/привет.exe данные данные/заметка.txt)" \
    "$(cd "$apps/привет/2.0" 2>/dev/null && find . -mindepth 1 ! -name last-run.txt | sed 's|^\./||' | LC_ALL=C sort)"
expect "cyrillic: the Linux launcher lays out the same files" \
    "$(cd "$linux_apps/привет/2.0" 2>/dev/null && find . -mindepth 1 ! -name last-run.txt | sed 's|^\./||; s|\.exe$||' | LC_ALL=C sort)" \
    "$(cd "$apps/привет/2.0" 2>/dev/null && find . -mindepth 1 ! -name last-run.txt | sed 's|^\./||; s|\.exe$||' | LC_ALL=C sort)"
expect "cyrillic: a file's content is intact" "Заметка: всё на месте." "$(cat "$apps/привет/2.0/данные/заметка.txt" 2>/dev/null)"
ran_in "$apps/привет/2.0/bin" && ok "cyrillic: the program ran in its Cyrillic folder" ||
    not_ok "cyrillic: the program ran in its Cyrillic folder"

# The store's commands on the Cyrillic product, as on Linux: the check (the sizes on the first
# line differ with the systems' files), a damaged file named by its path in the build, the
# removal of the whole product.
rm -f "$apps/привет/2.0/данные/заметка.txt" "$linux_apps/привет/2.0/данные/заметка.txt"
run_both verify "$win_base" "$linux_base" --verify привет
expect "verify: exit status 101 for a missing file" 101 "$(cat "$work/verify.win.status")"
expect "verify: the same lines as on Linux" "$(tail -n +2 "$work/verify.linux.out")" \
    "$(tail -n +2 "$work/verify.win.out")"
grep -qx 'версия 2.0: отсутствует: данные/заметка.txt' "$work/verify.win.out" &&
    ok "verify: the missing file is named by its path in the build" ||
    not_ok "verify: the missing file is named by its path in the build" "$(cat "$work/verify.win.out")"
run_both remove "$win_base" "$linux_base" --remove привет
expect "remove: exit status 0" 0 "$(cat "$work/remove.win.status")"
expect "remove: the same status as on Linux" "$(cat "$work/remove.linux.status")" "$(cat "$work/remove.win.status")"
[ ! -e "$apps/привет" ] && ok "remove: the product's folder is gone" ||
    not_ok "remove: the product's folder is gone" "$(ls -aR "$apps/привет")"

# --- A build that fails its integrity check --------------------------------------------------

run_both digest "$win_faulty" "$linux_faulty" --smoke demo@zel.local demo notes
expect "digest: exit status 101" 101 "$(cat "$work/digest.win.status")"
expect "digest: the same stdout as on Linux" "$(cat "$work/digest.linux.out")" "$(cat "$work/digest.win.out")"
if cmp -s "$work/digest.linux.err" "$work/digest.win.err"; then
    ok "digest: stderr is byte for byte the Linux launcher's"
else
    not_ok "digest: stderr is byte for byte the Linux launcher's" \
        "Linux: $(cat "$work/digest.linux.err") | Windows: $(od -c "$work/digest.win.err" | head -4)"
fi
grep -qF "Контрольная сумма sha256 не совпала" "$work/digest.win.err" && ok "digest: stderr names the failed check" ||
    not_ok "digest: stderr names the failed check" "$(cat "$work/digest.win.err")"
[ -e "$apps/notes" ] && [ -n "$(find "$apps/notes" -name .ok)" ] && not_ok "digest: nothing marked installed" ||
    ok "digest: nothing marked installed"

# --- Started from a terminal ----------------------------------------------------------------

# A terminal of its own that passes line feeds through unchanged (-onlcr). wine gives a program
# started from a terminal a console of its own, which draws on the terminal with cursor
# sequences and ends each line with CR LF, as a console does; the text itself must arrive as
# UTF-8, whatever the console's code page.
ZEL_BASE=$win_faulty script -qec "stty -onlcr; '$wine' '$exe' --smoke demo@zel.local demo notes; echo \"status \$?\"" \
    /dev/null >"$work/tty.out" 2>&1
# What the terminal shows: the console's cursor and erase sequences and CRs taken out.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r$//' "$work/tty.out" >"$work/tty.text"
grep -qxF "$(sed -n 2p "$work/digest.linux.out")" "$work/tty.text" && ok "terminal: stdout reaches the terminal as UTF-8" ||
    not_ok "terminal: stdout reaches the terminal as UTF-8" "$(od -c "$work/tty.text" | head -6)"
grep -qxF "$(cat "$work/digest.linux.err")" "$work/tty.text" && ok "terminal: stderr reaches it as UTF-8" ||
    not_ok "terminal: stderr reaches it as UTF-8" "$(od -c "$work/tty.text" | head -6)"
grep -qx 'status 101' "$work/tty.text" && ok "terminal: exit status 101" || not_ok "terminal: exit status 101" "$(tail -2 "$work/tty.text")"

finish
