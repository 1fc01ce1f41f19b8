#!/usr/bin/env bash
# The Windows installer and portable zip, made with cpack from the Windows build, in a wine
# prefix of their own made fresh here:
#   - the installer: a window program that asks for no administrator rights, with its version;
#   - a silent install (/S): the files in %LOCALAPPDATA%\Programs\zel, the shortcut "zel" in the
#     user's Start menu, the uninstall entry under HKCU (name, version, publisher, icon, size,
#     quiet uninstall) and none for all users;
#   - the installed launcher: icon, version block and manifest, --version, and its smoke run
#     installing and starting the demo product from the dev service;
#   - the console twin from an interactive cmd on a terminal: the prompt waits for it and
#     %errorlevel% is the smoke run's status (0, 101, 2);
#   - the window started from the Start-menu shortcut, with our icon (screenshot
#     windows-installed.png beside the other window tests');
#   - a newer installer over the installed one: replaced in place, and a file the newer version
#     no longer has is gone;
#   - uninstall through the entry's quiet command: no program file, shortcut or entry is left,
#     and %APPDATA%\zel (session and products) stays;
#   - the portable zip: the launcher, the twin and the licence texts.
# Arguments as for every script here: zel-launcher.exe, the Linux zel-devservice, the Windows
# build folder, the wine prefix of scripts/windows-test (not used: the installer gets a fresh one).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-installer.XXXXXX")
source "$here/../harness.sh"
source "$here/wine_harness.sh"
wine_arguments "$@"

# A prefix of our own; winemenubuilder stays off, or the shortcut would also land in this
# machine's own menu.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
trap '"$wineserver" -k >/dev/null 2>&1; cleanup' EXIT

need_tools cpack makensis python3 script strings unzip Xvfb xdotool xprop import
need_files "$service" "$windows_demo" "$wine" "$wbuild/CPackConfig.cmake"

# --- The installers ---------------------------------------------------------------------------

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$wbuild/CPackConfig.cmake")
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || { not_ok "the project's version is a.b.c" "'$version'"; finish; }
newer=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))

# The project's installer, with one file more that the newer version no longer has; the newer
# one as scripts/package makes it, but for the version, and the portable zip with it.
mkdir -p "$work/extra"
echo "a file only the older version has" >"$work/extra/older-only.txt"
if ! cpack --config "$wbuild/CPackConfig.cmake" -G NSIS -B "$work/older" \
    -D "CPACK_INSTALLED_DIRECTORIES=$work/extra;." >"$work/cpack-older.out" 2>&1; then
    not_ok "cpack makes the installer" "$(tail -5 "$work/cpack-older.out")"
    finish
fi
if ! cpack --config "$wbuild/CPackConfig.cmake" -G "NSIS;ZIP" -R "$newer" -B "$work/newer" \
    >"$work/cpack-newer.out" 2>&1; then
    not_ok "cpack makes the newer installer and the zip" "$(tail -5 "$work/cpack-newer.out")"
    finish
fi
setup=$work/older/zel-launcher-$version-win64-setup.exe
setup_newer=$work/newer/zel-launcher-$newer-win64-setup.exe
zip=$work/newer/zel-launcher-$newer-win64-portable.zip
for file in "$setup" "$setup_newer" "$zip"; do
    [ -f "$file" ] && ok "made $(basename "$file")" || { not_ok "made $(basename "$file")" "$(ls "$(dirname "$file")")"; finish; }
done

facts=$(python3 "$here/pe_resources.py" "$setup")
grep -qx "subsystem 2" <<<"$facts" && ok "the installer is a window program" || not_ok "the installer is a window program"
grep -q '^manifest .*requestedExecutionLevel level="asInvoker"' <<<"$facts" &&
    ok "the installer asks for no administrator rights (asInvoker)" ||
    not_ok "the installer asks for no administrator rights (asInvoker)" "$(grep -o 'requestedExecutionLevel[^>]*' <<<"$facts")"
grep -qx "version ProductVersion $version" <<<"$facts" && ok "the installer carries the version" ||
    not_ok "the installer carries the version" "$(grep '^version' <<<"$facts")"

# --- A fresh prefix, the silent install --------------------------------------------------------

wine_prefix
expect "the launcher tells the project's version" "zel-launcher $version" \
    "$("$wine" "$wbuild/launcher/zel-launcher.com" --version 2>&1)"
instdir=$profile/AppData/Local/Programs/zel
win_instdir="C:\\users\\$user\\AppData\\Local\\Programs\\zel"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/zel.lnk"
appdata=$profile/AppData/Roaming/zel
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zel'
licences="bzip2 curl dejavu-fonts freetype gcc-runtime glfw imgui libdeflate mingw-w64-runtime nlohmann-json stb xz zel-launcher zlib zstd"

# The installed files, relative to the folder, sorted.
installed_files() { (cd "$instdir" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
expected_files() {
    { printf '%s\n' uninstall.exe zel-launcher.com zel-launcher.exe "$@"
      for l in $licences; do echo "licenses/$l.txt"; done; } | LC_ALL=C sort
}
# The uninstall key as reg shows it, read once per check, and the value of one of its entries
# ("" when there is none).
read_key() { key_text=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r'); }
entry() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$key_text"; }

# check_installed TAG VERSION [EXTRA FILES]: everything in its place for that version.
check_installed() {
    local tag=$1 v=$2
    shift 2
    read_key
    expect "$tag: the files in %LOCALAPPDATA%\\Programs\\zel" "$(expected_files "$@")" "$(installed_files)"
    if [ -f "$shortcut" ] && strings -a "$shortcut" | grep -qxF "$win_instdir\\zel-launcher.exe"; then
        ok "$tag: the Start-menu shortcut zel points at the launcher"
    else
        not_ok "$tag: the Start-menu shortcut zel points at the launcher" "$(ls "$(dirname "$shortcut")" 2>&1)"
    fi
    expect "$tag: the entry's name" "zel Launcher" "$(entry DisplayName)"
    expect "$tag: the entry's version" "$v" "$(entry DisplayVersion)"
    expect "$tag: the entry's publisher" "zel" "$(entry Publisher)"
    expect "$tag: the entry's icon" "$win_instdir\\zel-launcher.exe,0" "$(entry DisplayIcon)"
    expect "$tag: the entry's quiet uninstall" "\"$win_instdir\\uninstall.exe\" /S" "$(entry QuietUninstallString)"
    # EstimatedSize is in KiB: within a tenth of what the folder holds.
    local size kib
    size=$(entry EstimatedSize)
    kib=$(du -sk --apparent-size "$instdir" 2>/dev/null | cut -f1)
    if [[ $size == 0x* ]] && [ -n "$kib" ] && [ $((size)) -gt $((kib * 9 / 10)) ] && [ $((size)) -lt $((kib * 11 / 10)) ]; then
        ok "$tag: the entry's size is the installed size"
    else
        not_ok "$tag: the entry's size is the installed size" "entry '$size', folder $kib KiB"
    fi
    expect "$tag: one uninstall entry of ours" 1 \
        "$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' | grep -ci 'Uninstall\\zel')"
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zel' >/dev/null 2>&1 &&
        not_ok "$tag: no entry for all users (HKLM)" || ok "$tag: no entry for all users (HKLM)"
}

"$wine" "$setup" /S >"$work/setup.out" 2>&1
expect "the silent install ends with status 0" 0 "$?"
check_installed install "$version" older-only.txt

# --- The installed launcher ---------------------------------------------------------------------

facts=$(python3 "$here/pe_resources.py" "$instdir/zel-launcher.exe")
expect "installed: the launcher's icon has the usual sizes" "icon 16x16 24x24 32x32 48x48 64x64 256x256" \
    "$(grep '^icon' <<<"$facts")"
expect "installed: the fixed version block" "version-fixed $version.0 $version.0" "$(grep '^version-fixed' <<<"$facts")"
for pair in "ProductVersion $version" "FileVersion $version" "ProductName zel Launcher" "CompanyName zel" \
    "FileDescription zel Launcher" "LegalCopyright Copyright (C) 2026 zel"; do
    grep -qxF "version $pair" <<<"$facts" && ok "installed: version block has $pair" ||
        not_ok "installed: version block has $pair" "$(grep '^version ' <<<"$facts")"
done
manifest=$(grep '^manifest' <<<"$facts")
for part in 'level="asInvoker"' '<longPathAware[^>]*>true<' '<dpiAware[^>]*>true/pm<' \
    '<dpiAwareness[^>]*>PerMonitorV2<' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    grep -q -- "$part" <<<"$manifest" && ok "installed: the manifest has $part" ||
        not_ok "installed: the manifest has $part" "$manifest"
done
twin_facts=$(python3 "$here/pe_resources.py" "$instdir/zel-launcher.com")
grep -qx "subsystem 3" <<<"$twin_facts" && ok "installed: zel-launcher.com is a console program" ||
    not_ok "installed: zel-launcher.com is a console program" "$(grep subsystem <<<"$twin_facts")"
expect "installed: --version of the window program" "zel-launcher $version" "$("$wine" "$instdir/zel-launcher.exe" --version 2>&1)"

catalogue=$work/catalogue
"$service" --make-demo "$catalogue" --demo-program "$windows_demo" >"$work/make.out" 2>&1 ||
    { not_ok "the demo catalogue is made" "$(cat "$work/make.out")"; finish; }
start_devservice good --quiet --catalogue "$catalogue" ||
    { not_ok "the dev service good starts" "$(cat "$work/good.err")"; finish; }
base=$devservice_base
start_devservice faulty --quiet --catalogue "$catalogue" --fault-digest ||
    { not_ok "the dev service faulty starts" "$(cat "$work/faulty.err")"; finish; }
faulty=$devservice_base

ZEL_BASE=$base "$wine" "$instdir/zel-launcher.exe" --smoke demo@zel.local demo hello >"$work/smoke.out" 2>"$work/smoke.err"
expect "installed: the smoke run ends with status 0" 0 "$?"
expect "installed: the smoke run started the demo product" \
    "LAUNCHED C:\\users\\$user\\AppData\\Roaming\\zel\\zel\\data\\apps\\hello\\1.2.0\\bin\\hello.exe" \
    "$(grep '^LAUNCHED ' "$work/smoke.out")"
apps=$appdata/zel/data/apps
[ -f "$apps/hello/1.2.0/.ok" ] && ok "installed: the demo product is marked installed" ||
    not_ok "installed: the demo product is marked installed" "$(cat "$work/smoke.err")"
wait_for 10 test -s "$apps/hello/1.2.0/bin/last-run.txt" && ok "installed: the demo product ran" ||
    not_ok "installed: the demo product ran"

# --- The console twin from cmd on a terminal ----------------------------------------------------

# An interactive cmd on a terminal of its own, each line typed once the prompt is back.
# "zel-launcher" finds the console twin (.com comes before .exe); cmd waits for a console
# program, so its output comes before the next prompt and %errorlevel% is its status. (The
# window program alone gives the prompt back at once, with status 0.)
python3 "$here/cmd_session.py" "$wine" "cd /d %LOCALAPPDATA%\\Programs\\zel" \
    "set ZEL_BASE=$base" "zel-launcher --smoke demo@zel.local demo hello" "echo status=%errorlevel%" \
    "set ZEL_BASE=$faulty" "zel-launcher --smoke demo@zel.local demo notes" "echo status=%errorlevel%" \
    "zel-launcher --smoke demo@zel.local" "echo status=%errorlevel%" \
    "zel-launcher --version" "echo status=%errorlevel%" "exit" >"$work/cmd.text" 2>&1
# The launcher's last line before each status line, and the status.
outcomes=$(awk '/^status=/ { print last " | " $0; next } /^(LAUNCHED |usage: |zel-launcher [0-9])/ { last = $1 } /sha256/ { last = "sha256" }' "$work/cmd.text")
expect "cmd: the twin's smoke run, waited for, then its statuses 0, 101, 2 and --version's 0" \
    "$(printf '%s\n' "LAUNCHED | status=0" "sha256 | status=101" "usage: | status=2" "zel-launcher | status=0")" \
    "$outcomes"
grep -qF "$(sed -n 2p "$work/smoke.out")" "$work/cmd.text" && ok "cmd: the twin's output reaches the console as UTF-8" ||
    not_ok "cmd: the twin's output reaches the console as UTF-8" "$(head -c 600 "$work/cmd.text")"

# --- The window from the Start-menu shortcut ----------------------------------------------------

start_xvfb
# The prefix's wine server and desktop were started without a display (the install, the smoke
# run, cmd): a new one sees it, or no window could be made.
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
start_window_manager
ZEL_BASE=$base "$wine" start /unix "$shortcut" >"$work/start.out" 2>&1
window=
if wait_for 60 find_window window '^zel-launcher.exe$'; then
    ok "the shortcut opens the launcher's window"
    sleep 2
    mkdir -p "$shots"
    import -frame -window "$window" "$shots/windows-installed.png" 2>/dev/null
    # The icon the window manager and taskbar get (_NET_WM_ICON, ARGB as decimal numbers) is
    # ours: its 16 x 16 image holds the background and the accent colour.
    icon=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON 2>/dev/null | tr -d ' \n')
    if [[ $icon == *"16,16,"* ]] && [[ $icon == *",$((0xff0a0a0c)),"* ]] && [[ $icon == *",$((0xfff0616b)),"* ]]; then
        ok "the window carries our icon"
    else
        not_ok "the window carries our icon" "$(head -c 200 <<<"$icon")"
    fi
    close_window "$window"
    wait_for 20 sh -c "! xdotool search --class '^zel-launcher.exe\$' >/dev/null 2>&1"
else
    not_ok "the shortcut opens the launcher's window" "$(cat "$work/start.out")"
fi

# --- A newer version over the installed one -----------------------------------------------------

"$wine" "$setup_newer" /S >"$work/setup-newer.out" 2>&1
expect "update: the newer installer ends with status 0" 0 "$?"
check_installed update "$newer"

# --- Uninstall ----------------------------------------------------------------------------------

read_key
quiet=$(entry QuietUninstallString)
uninstaller=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<<"$quiet")
"$wine" "$uninstaller" /S >"$work/uninstall.out" 2>&1
# The uninstaller runs on from a copy of itself, so that it can remove the original: wait for
# every program of the prefix.
"$wineserver" -w
[ -e "$instdir" ] && not_ok "uninstall: no program file is left" "$(installed_files)" || ok "uninstall: no program file is left"
[ -e "$shortcut" ] && not_ok "uninstall: the shortcut is gone" || ok "uninstall: the shortcut is gone"
"$wine" reg query "$key" >/dev/null 2>&1 && not_ok "uninstall: the uninstall entry is gone" ||
    ok "uninstall: the uninstall entry is gone"
[ -f "$apps/hello/1.2.0/.ok" ] && ok "uninstall: %APPDATA%\\zel and the installed products stay" ||
    not_ok "uninstall: %APPDATA%\\zel and the installed products stay" "$(ls -R "$appdata" 2>&1 | head)"

# --- The portable zip ---------------------------------------------------------------------------

expect "the zip holds the launcher, its console twin and the licence texts" \
    "$(expected_files | grep -v '^uninstall.exe$' | sed "s|^|zel-launcher-$newer-win64-portable/|")" \
    "$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"

finish
