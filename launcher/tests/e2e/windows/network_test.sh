#!/usr/bin/env bash
# The Windows launcher behind a proxy that only the system's settings name, under wine: the
# smoke run against the Linux dev service, with the proxy of proxy.py set in the prefix's
# Internet settings as a user sets it (the WinINet values under HKCU\...\Internet Settings and
# the connection blob that WinHTTP reads). The service is addressed as zel.test, a name only the
# proxy resolves, so a run that succeeds went through it. Cases: a fixed proxy; the same with
# http_proxy set (the variable wins); loopback, which goes direct unless the exceptions say
# <-loopback>, and an exception that sends it direct again; an automatic configuration script;
# no settings at all (detection finds nothing, the run goes direct and is not held up).
# Arguments: zel-launcher.exe, the Linux zel-devservice, the Windows build folder, the wine
# prefix (made when it does not exist).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-win-net.XXXXXX")
source "$here/../harness.sh"
source "$here/wine_harness.sh"
wine_arguments "$@"

need_files "$exe" "$service" "$windows_demo" "$wine"
wine_prefix

# --- The service and two proxies -------------------------------------------------------------

"$service" --make-demo "$work/cat" --demo-program "$windows_demo" >"$work/make.out" 2>&1 ||
    { not_ok "the demo catalogue is made" "$(cat "$work/make.out")"; finish; }
start_devservice service --catalogue "$work/cat" --quiet ||
    { not_ok "the dev service starts" "$(cat "$work/service.err")"; finish; }
base=$devservice_base
port=${base##*:}

start_proxy() {
    local tag=$1
    : >"$work/$tag.log"
    python3 "$here/proxy.py" "$work/$tag.log" >"$work/$tag.port" 2>"$work/$tag.err" &
    pids+=($!)
    wait_for 10 test -s "$work/$tag.port"
    [ -s "$work/$tag.port" ] || { not_ok "proxy $tag starts" "$(cat "$work/$tag.err")"; finish; }
}
start_proxy p1
start_proxy p2
p1=$(head -n1 "$work/p1.port")
p2=$(head -n1 "$work/p2.port")

# --- The prefix's Internet settings ----------------------------------------------------------

settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
# proxy_settings FLAGS PROXY BYPASS SCRIPT: as the system's settings page writes them. FLAGS of
# the connection blob: 1 direct, 2 fixed proxy, 4 configuration script, 8 detection.
proxy_settings() {
    local flags=$1 proxy=$2 bypass=$3 script=$4 blob
    blob=$(python3 - "$flags" "$proxy" "$bypass" "$script" <<'PY'
import struct, sys
flags, proxy, bypass, script = int(sys.argv[1]), *(s.encode() for s in sys.argv[2:5])
blob = struct.pack("<III", 0x46, 1, flags)
for s in (proxy, bypass, script):
    blob += struct.pack("<I", len(s)) + s
blob += bytes(32)
print(blob.hex())
PY
)
    "$wine" reg add "$settings" /v ProxyEnable /t REG_DWORD /d $(((flags & 2) ? 1 : 0)) /f >/dev/null 2>&1
    "$wine" reg add "$settings" /v ProxyServer /t REG_SZ /d "$proxy" /f >/dev/null 2>&1
    "$wine" reg add "$settings" /v ProxyOverride /t REG_SZ /d "$bypass" /f >/dev/null 2>&1
    if [ -n "$script" ]; then
        "$wine" reg add "$settings" /v AutoConfigURL /t REG_SZ /d "$script" /f >/dev/null 2>&1
    else
        "$wine" reg delete "$settings" /v AutoConfigURL /f >/dev/null 2>&1
    fi
    "$wine" reg add "$settings\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f \
        >/dev/null 2>&1
}

# smoke TAG BASE [VAR=VALUE...]: the smoke run of the demo product from an empty products
# folder; its output in $work/TAG.{out,err,status}.
smoke() {
    local tag=$1 smoke_base=$2
    shift 2
    rm -rf "$profile/AppData/Roaming/zel"
    env ZEL_BASE="$smoke_base" "$@" "$wine" "$exe" --smoke demo@zel.local demo hello \
        >"$work/$tag.out" 2>"$work/$tag.err"
    echo $? >"$work/$tag.status"
}
# Lines a proxy logged since the mark (its line count before the run).
since() { tail -n +$(($2 + 1)) "$work/$1.log"; }
count() { wc -l <"$work/$1.log"; }
went_through() { since "$1" "$2" | grep -q "$3"; }

# --- No settings: detection finds no proxy, the run goes direct ------------------------------

"$wine" reg delete "$settings\\Connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
started=$(date +%s)
smoke none "$base"
expect "no settings: the run succeeds directly" 0 "$(cat "$work/none.status")"
took=$(($(date +%s) - started))
[ "$took" -lt 60 ] && ok "no settings: the search for a proxy does not hold the run up (${took} s)" ||
    not_ok "no settings: the search for a proxy does not hold the run up" "${took} s"

# --- A fixed proxy ---------------------------------------------------------------------------

proxy_settings 3 "127.0.0.1:$p1" "<local>" ""
mark=$(count p1)
smoke fixed "http://zel.test:$port"
expect "fixed proxy: the run succeeds" 0 "$(cat "$work/fixed.status")"
went_through p1 "$mark" "POST http://zel.test:$port/" && ok "fixed proxy: the sign-in went through it" ||
    not_ok "fixed proxy: the sign-in went through it" "$(since p1 "$mark" | head -3) $(cat "$work/fixed.out" "$work/fixed.err" | tail -3)"
went_through p1 "$mark" "GET http://zel.test:$port/" && ok "fixed proxy: the download went through it" ||
    not_ok "fixed proxy: the download went through it"

# The variable wins over the system's settings.
mark1=$(count p1)
mark2=$(count p2)
smoke variable "http://zel.test:$port" http_proxy="http://127.0.0.1:$p2"
expect "http_proxy set: the run succeeds" 0 "$(cat "$work/variable.status")"
went_through p2 "$mark2" "zel.test:$port" && ok "http_proxy set: the requests went through its proxy" ||
    not_ok "http_proxy set: the requests went through its proxy" "$(cat "$work/variable.err" | tail -3)"
expect "http_proxy set: none went through the system's proxy" "" "$(since p1 "$mark1")"

# Loopback goes direct unless the exceptions take that back; an exception sends it direct.
mark=$(count p1)
smoke loopback "$base"
expect "loopback: the run succeeds" 0 "$(cat "$work/loopback.status")"
expect "loopback: goes direct by default" "" "$(since p1 "$mark")"
proxy_settings 3 "127.0.0.1:$p1" "<-loopback>" ""
mark=$(count p1)
smoke no_loopback "$base"
expect "<-loopback>: the run succeeds" 0 "$(cat "$work/no_loopback.status")"
went_through p1 "$mark" "http://127.0.0.1:$port/" && ok "<-loopback>: loopback goes through the proxy" ||
    not_ok "<-loopback>: loopback goes through the proxy"
proxy_settings 3 "127.0.0.1:$p1" "<-loopback>;*.example;127.0.0.*" ""
mark=$(count p1)
smoke bypass "$base"
expect "an exception: the run succeeds" 0 "$(cat "$work/bypass.status")"
expect "an exception: its address goes direct" "" "$(since p1 "$mark")"

# --- An automatic configuration script -------------------------------------------------------

proxy_settings 5 "" "" "http://127.0.0.1:$p2/proxy.pac"
mark=$(count p2)
smoke script "http://zel.test:$port"
expect "configuration script: the run succeeds" 0 "$(cat "$work/script.status")"
went_through p2 "$mark" "GET /proxy.pac" && ok "configuration script: fetched" ||
    not_ok "configuration script: fetched" "$(cat "$work/script.err" | tail -3)"
went_through p2 "$mark" "POST http://zel.test:$port/" && ok "configuration script: the requests went through its proxy" ||
    not_ok "configuration script: the requests went through its proxy"

proxy_settings 1 "" "" ""
finish
