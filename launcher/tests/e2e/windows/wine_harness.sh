# Shared by the Windows scripts here, sourced after ../harness.sh: the four arguments each one
# takes, wine's programs and quiet environment, the wine prefix, and registry text.

# wine_arguments "$@": from LAUNCHER_EXE DEVSERVICE WINDOWS_BUILD_DIR WINEPREFIX sets exe,
# service, wbuild and WINEPREFIX; wine and wineserver (WINE, WINESERVER override them); the
# demo program built for Windows (windows_demo); and shots, the Linux build's screenshots
# folder, where the window tests put theirs, named windows-*.png by shot (shot_prefix).
wine_arguments() {
    local usage="usage: $(basename "$0") LAUNCHER_EXE DEVSERVICE WINDOWS_BUILD_DIR WINEPREFIX"
    exe=${1:?$usage}
    service=${2:?$usage}
    wbuild=${3:?$usage}
    export WINEPREFIX=${4:?$usage}
    export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    wine=${WINE:-/usr/lib/wine/wine64}
    wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
    windows_demo=$wbuild/tools/demo_product/hello.exe
    shots=$(dirname "$(dirname "$service")")/screenshots
    shot_prefix=windows-
}

# need_files FILE...: each is built, or the script reports it and finishes.
need_files() {
    local file
    for file in "$@"; do
        [ -f "$file" ] || { not_ok "$file is built"; finish; }
    done
}

# Makes WINEPREFIX when it has no registry yet, and sets profile (the user's folder in it) and
# user (its name).
wine_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        "$wine" wineboot -i >"$work/wineboot.out" 2>&1
        "$wineserver" -w # the registry files are written when the server ends
        [ -f "$WINEPREFIX/system.reg" ] ||
            { not_ok "the wine prefix is made" "$(tail -3 "$work/wineboot.out")"; finish; }
    fi
    profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
    user=$(basename "$profile")
}

# set_text KEY NAME VALUE: a registry value of expandable text, given as UTF-16 through a .reg
# file, so that no code page stands between (reg add takes the console's).
set_text() {
    local key=$1 name=$2 value=$3
    python3 - "$key" "$name" "$value" "$work/value.reg" <<'PY'
import sys
key, name, value, out = sys.argv[1:]
data = (value + "\0").encode("utf-16-le")
text = ("Windows Registry Editor Version 5.00\r\n\r\n"
        f"[{key}]\r\n" f'"{name}"=hex(2):' + ",".join(f"{b:02x}" for b in data) + "\r\n")
with open(out, "wb") as f:
    f.write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
    "$wine" regedit /S "$work/value.reg" >/dev/null 2>&1
}
