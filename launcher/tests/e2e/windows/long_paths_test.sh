#!/usr/bin/env bash
# Paths longer than 260 characters under wine, with the system's long-path switch off
# (LongPathsEnabled=0) and the user's roaming folder below a profile path with Cyrillic letters
# that does not exist yet (the launcher asks the system to make it): a build whose entry path
# alone is over 300 characters unpacks whole and its program starts; a build whose program lies
# in a folder too long to start from ends with the Russian text that says so.
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-long.XXXXXX")
source "$here/../harness.sh"
source "$here/wine_harness.sh"
wine_arguments "$@"

need_files "$exe" "$service" "$windows_demo" "$wine"
wine_prefix
shell_folders='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
restore() { set_text "$shell_folders" AppData '%USERPROFILE%\AppData\Roaming'; }
trap 'restore; cleanup' EXIT

"$wine" reg add 'HKLM\SYSTEM\CurrentControlSet\Control\FileSystem' /v LongPathsEnabled \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1
expect "the long-path switch is off" 0x0 \
    "$("$wine" reg query 'HKLM\SYSTEM\CurrentControlSet\Control\FileSystem' /v LongPathsEnabled 2>/dev/null |
        tr -d '\r' | awk '/LongPathsEnabled/{print $3}')"
roaming_name="Профиль Пользователя"
set_text "$shell_folders" AppData "C:\\users\\$user\\$roaming_name\\AppData\\Roaming"
roaming=$profile/$roaming_name/AppData/Roaming
rm -rf "$profile/$roaming_name"

# --- The catalogue: a deep build, and one whose program lies too deep to start ---------------

python3 - "$work/cat" "$windows_demo" "$service" <<'PY' >"$work/make.out" 2>&1
import json, subprocess, sys, zipfile
cat, program, service = sys.argv[1:]
subprocess.run([service, "--make-demo", cat, "--demo-program", program], check=True)
deep = "/".join(f"уровень-{i:02d}-папка-с-длинным-именем" for i in range(9))
entry = deep + "/файл-в-самом-низу.txt"
assert len(entry) >= 300, len(entry)
with open(f"{cat}/entry.txt", "w", encoding="utf-8") as f:
    f.write(entry)
with zipfile.ZipFile(f"{cat}/builds/deep-1.0.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(program, "bin/hello.exe")
    z.writestr(entry, "на самом дне\n")
with zipfile.ZipFile(f"{cat}/builds/buried-1.0.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(program, deep + "/hello.exe")
path = f"{cat}/catalogue.json"
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["products"] += [
    {"slug": "deep", "name": "Глубокая сборка", "version": "1.0", "entrypoint": "bin/hello.exe",
     "build": "deep-1.0.zip"},
    {"slug": "buried", "name": "Глубокая программа", "version": "1.0",
     "entrypoint": deep + "/hello.exe", "build": "buried-1.0.zip"},
]
with open(path, "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
PY
[ -s "$work/cat/entry.txt" ] || { not_ok "the catalogue is made" "$(cat "$work/make.out")"; finish; }
entry=$(cat "$work/cat/entry.txt")
start_devservice service --catalogue "$work/cat" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }
base=$devservice_base

smoke() {
    local slug=$1
    ZEL_BASE=$base "$wine" "$exe" --smoke demo@zel.local demo "$slug" >"$work/$slug.out" 2>"$work/$slug.err"
    echo $? >"$work/$slug.status"
}

# --- An entry path of over 300 characters ----------------------------------------------------

smoke deep
expect "deep build: the smoke run succeeds" 0 "$(cat "$work/deep.status")"
[ -d "$roaming" ] && ok "the missing roaming folder was made, below the Cyrillic profile path" ||
    not_ok "the missing roaming folder was made, below the Cyrillic profile path"
folder=$roaming/zel/zel/data/apps/deep/1.0
windows_length=$(python3 -c 'import sys; print(len(sys.argv[1]))' \
    "C:\\users\\$user\\$roaming_name\\AppData\\Roaming\\zel\\zel\\data\\apps\\deep\\1.0\\$entry")
[ "$windows_length" -gt 330 ] && ok "the entry's full Windows path is $windows_length characters" ||
    not_ok "the entry's full Windows path is over 330 characters" "$windows_length"
expect "deep build: the entry is there whole" "на самом дне" "$(cat "$folder/$entry" 2>/dev/null)"
[ -f "$folder/.ok" ] && ok "deep build: marked installed" || not_ok "deep build: marked installed" "$(cat "$work/deep.err")"
wait_for 10 test -s "$folder/bin/last-run.txt" && ok "deep build: its program ran" ||
    not_ok "deep build: its program ran" "$(cat "$work/deep.out" "$work/deep.err")"

# --- A program in a folder too long to start from --------------------------------------------

smoke buried
expect "buried program: the run fails" 101 "$(cat "$work/buried.status")"
if grep -q "папка программы длиннее, чем Windows допускает для запуска" "$work/buried.err"; then
    ok "buried program: the Russian text says why"
else
    not_ok "buried program: the Russian text says why" "$(cat "$work/buried.out" "$work/buried.err")"
fi
[ -f "$roaming/zel/zel/data/apps/buried/1.0/.ok" ] && ok "buried program: the build itself installed" ||
    not_ok "buried program: the build itself installed"

finish
