#!/usr/bin/env bash
# The dev service over real HTTP on loopback: sign-in, product list, downloads, the registration
# page, byte ranges and validators, its fault and serving switches, its argument and catalogue
# checks, and a clean stop.
# Arguments: zel-launcher, zel-devservice, build folder (only the service is used here).
set -uo pipefail

service=${2:?usage: devservice_test.sh LAUNCHER DEVSERVICE BUILD_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-devservice-test.XXXXXX")
source "$(dirname "$0")/harness.sh"

# start NAME ARGS...: the service with the given arguments; sets base, pid and err (its log), or
# says why it did not start.
start() {
    err=$work/$1.err
    if start_devservice "$@"; then
        base=$devservice_base
        pid=$devservice_pid
        return 0
    fi
    echo "the service (${*:2}) did not start:" >&2
    cat "$err" >&2
    return 1
}

# Sends SIGTERM and waits at most 10 s; sets stopped to the exit status, or "hung".
# Runs in the main shell: only the parent can collect the status.
stop() {
    kill -TERM "$1" 2>/dev/null
    wait_exit "$1"
    stopped=$exit_status
}

http() { curl -s -m 10 "$@"; }
status_of() { curl -s -m 10 -o /dev/null -w '%{http_code}' "$@"; }
json_get() { python3 -c 'import json,sys; v=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
login_body() { python3 -c 'import json,sys; print(json.dumps({"email": sys.argv[1], "password": sys.argv[2]}))' "$1" "$2"; }

# --- the demo catalogue ---------------------------------------------------------------------
start demo --demo || exit 1
if [[ $base =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then ok "first line is the base address"; else
    not_ok "first line is the base address" "$base"; fi
demo_dir=$(sed -n 's/^zel-devservice: serving \(.*\) (.*/\1/p' "$err" | head -n1)

resp=$(http -w '\n%{http_code}' -X POST -H 'content-type: application/json' \
    -d "$(login_body demo@zel.local demo)" "$base/api/v1/auth/login")
expect "login with the demo account answers 200" 200 "$(tail -n1 <<<"$resp")"
token=$(head -n1 <<<"$resp" | json_get 'v["token"]' 2>/dev/null)
if [ ${#token} -ge 32 ]; then ok "login returns a token"; else not_ok "login returns a token" "$resp"; fi

# body | expected status
while IFS='|' read -r body want; do
    expect "login $body -> $want" "$want" "$(status_of -X POST -d "$body" "$base/api/v1/auth/login")"
done <<'EOF'
{"email":"demo@zel.local","password":"wrong"}|401
{"email":"demo@zel.local","password":"DEMO"}|401
{"email":"nobody@zel.local","password":"demo"}|401
{"email":"demo@zel.local"}|400
{"email":"demo@zel.local","password":5}|400
["demo@zel.local","demo"]|400
not json|400
|400
EOF

auth=(-H "authorization: Bearer $token")
expect "product list without a token -> 401" 401 "$(status_of "$base/api/v1/entitlements")"
expect "product list with an unknown token -> 401" 401 \
    "$(status_of -H "authorization: Bearer x$token" "$base/api/v1/entitlements")"
expect "product list with the token but no Bearer scheme -> 401" 401 \
    "$(status_of -H "authorization: $token" "$base/api/v1/entitlements")"
list=$(http "${auth[@]}" "$base/api/v1/entitlements")
summary=$(json_get '";".join("%s,%s,%s,%s" % (p["slug"], p.get("version"), p.get("entrypoint", "-"), "build" if p["latest"] else "none") for p in v)' <<<"$list" 2>&1)
expect "product list of the demo account, in catalogue order" \
    "hello,1.2.0,bin/hello,build;notes,None,,build;soon,0.1.0,-,none" "$summary"

# slug | version asked for | announced file name
while IFS='|' read -r slug version filename; do
    sha=$(json_get "[p['latest']['sha256'] for p in v if p['slug']=='$slug'][0]" <<<"$list")
    size=$(json_get "[p['latest']['size'] for p in v if p['slug']=='$slug'][0]" <<<"$list")
    name=$(json_get "[p['latest']['filename'] for p in v if p['slug']=='$slug'][0]" <<<"$list")
    expect "$slug: announced file name" "$filename" "$name"
    file=$work/$slug.download
    code=$(http -o "$file" -w '%{http_code} %{content_type}' "${auth[@]}" \
        "$base/api/v1/products/$slug/download?version=$version")
    expect "$slug: download answers 200 with octet-stream" "200 application/octet-stream" "$code"
    expect "$slug: downloaded bytes match the announced sha256 and size" "$sha $size" \
        "$(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %s "$file")"
done <<'EOF'
hello|1.2.0|hello-1.2.0.zip
notes|1.0.0|notes.sh
EOF

# The demo archive is a real zip whose script runs and leaves its trace in its folder.
mkdir -p "$work/hello"
if (cd "$work/hello" && unzip -q "$work/hello.download") &&
    [ -f "$work/hello/README.txt" ] && [ -f "$work/hello/bin/hello" ]; then
    ok "hello archive unpacks with bin/hello and README.txt"
    greeting=$(cd "$work/hello" && sh bin/hello)
    expect "bin/hello prints its greeting" "hello from the zel demo" "$greeting"
    if [ -s "$work/hello/last-run.txt" ]; then ok "bin/hello writes last-run.txt"; else
        not_ok "bin/hello writes last-run.txt"; fi
else
    not_ok "hello archive unpacks with bin/hello and README.txt"
fi
notes_out=$(sh "$work/notes.download")
if [ $? -eq 0 ] && [ -n "$notes_out" ]; then ok "notes.sh prints a line and exits 0"; else
    not_ok "notes.sh prints a line and exits 0"; fi

# path and query | token | expected status
while IFS='|' read -r path tok want; do
    case $tok in
    token) h=(-H "authorization: Bearer $token") ;;
    none) h=() ;;
    *) h=(-H "authorization: Bearer $tok") ;;
    esac
    expect "GET $path ($tok) -> $want" "$want" "$(status_of "${h[@]}" "$base$path")"
done <<'EOF'
/api/v1/products/hello/download?version=1.2.0|none|401
/api/v1/products/hello/download?version=1.2.0|not-a-token|401
/api/v1/products/hello/download?version=1.0.0|token|404
/api/v1/products/hello/download?version=1.2.0%20|token|404
/api/v1/products/hello/download|token|404
/api/v1/products/notes/download?version=2.0.0|token|404
/api/v1/products/soon/download?version=0.1.0|token|404
/api/v1/products/nothing/download?version=1.0.0|token|404
/api/v1/products/HELLO/download?version=1.2.0|token|404
EOF

page=$(http -w '\n%{http_code} %{content_type}' "$base/register")
expect "/register answers an HTML page" "200 text/html; charset=utf-8" "$(tail -n1 <<<"$page")"
if grep -q '<html' <<<"$page"; then ok "/register holds HTML"; else not_ok "/register holds HTML"; fi

if grep -qF "$token" "$err"; then not_ok "the request log never shows the token"; else
    ok "the request log never shows the token"; fi
if grep -q '"password"' "$err"; then not_ok "the request log never shows a password"; else
    ok "the request log never shows a password"; fi

stop "$pid"
expect "SIGTERM stops the service with status 0" 0 "$stopped"
if [ -n "$demo_dir" ] && [ ! -e "$demo_dir" ]; then ok "the demo folder is removed on stop"; else
    not_ok "the demo folder is removed on stop" "${demo_dir:-not logged}"; fi

# --- fault switches -------------------------------------------------------------------------
fault_login() {
    http -X POST -d "$(login_body demo@zel.local demo)" "$base/api/v1/auth/login" |
        json_get 'v["token"]'
}
hello_url() { echo "$base/api/v1/products/hello/download?version=1.2.0"; }

start digest --demo --quiet --fault-digest || exit 1
t=$(fault_login)
announced=$(http -H "authorization: Bearer $t" "$base/api/v1/entitlements" |
    json_get '[p["latest"]["sha256"] for p in v if p["slug"]=="hello"][0]')
actual=$(http -H "authorization: Bearer $t" "$(hello_url)" | sha256sum | cut -d' ' -f1)
if [ ${#announced} -eq 64 ] && [ "$announced" != "$actual" ]; then
    ok "--fault-digest announces a wrong sha256"; else
    not_ok "--fault-digest announces a wrong sha256" "$announced vs $actual"; fi
stop "$pid"

start status --demo --quiet --fault-status 503 || exit 1
t=$(fault_login)
expect "--fault-status 503 answers downloads with 503" 503 \
    "$(status_of -H "authorization: Bearer $t" "$(hello_url)")"
expect "--fault-status leaves the product list alone" 200 \
    "$(status_of -H "authorization: Bearer $t" "$base/api/v1/entitlements")"
stop "$pid"

start truncate --demo --quiet --fault-truncate || exit 1
t=$(fault_login)
curl -s -m 10 -o /dev/null -H "authorization: Bearer $t" "$(hello_url)"
expect "--fault-truncate closes before the announced length (curl exit 18)" 18 $?
stop "$pid"

start stall --demo --quiet --fault-stall || exit 1
t=$(fault_login)
got=$(curl -s -m 2 -o /dev/null -w '%{http_code} %{size_download}' -H "authorization: Bearer $t" \
    "$(hello_url)")
rc=$?
expect "--fault-stall sends headers, then no bytes until the client gives up" "28 200 0" "$rc $got"
curl -s -m 30 -o /dev/null -H "authorization: Bearer $t" "$(hello_url)" &
stalled=$!
sleep 0.5
stop "$pid"
expect "a stalled download does not hold up SIGTERM" 0 "$stopped"
wait "$stalled" 2>/dev/null

# --- ranges, validators, and the drop, rebuild and rate switches ------------------------------
header_of() { sed -n "s/^$1: \(.*\)\r\$/\1/Ip" "$2"; }
start ranges --demo --quiet || exit 1
t=$(fault_login)
auth=(-H "authorization: Bearer $t")
curl -s -m 10 -D "$work/head" -o "$work/whole" "${auth[@]}" "$(hello_url)"
etag=$(header_of ETag "$work/head")
date=$(header_of Last-Modified "$work/head")
size=$(stat -c %s "$work/whole")
expect "a download names its validators and takes ranges" "yes yes bytes" \
    "$([[ $etag =~ ^\"[0-9a-f]{32}\"$ ]] && echo yes) $([[ $date =~ GMT$ ]] && echo yes) $(header_of Accept-Ranges "$work/head")"
code=$(curl -s -m 10 -D "$work/head206" -o "$work/part" -w '%{http_code}' "${auth[@]}" \
    -H 'Range: bytes=100-' -H "If-Range: $etag" "$(hello_url)")
tail -c +101 "$work/whole" >"$work/rest"
expect "a range guarded by the ETag: 206 and the rest of the build" \
    "206 bytes 100-$((size - 1))/$size same" \
    "$code $(header_of Content-Range "$work/head206") $(cmp -s "$work/part" "$work/rest" && echo same)"
expect "a range guarded by the date: 206" 206 \
    "$(status_of "${auth[@]}" -H 'Range: bytes=100-' -H "If-Range: $date" "$(hello_url)")"
expect "a range with another build's ETag: the whole build, 200" "200 $size" \
    "$(http -o /dev/null -w '%{http_code} %{size_download}' "${auth[@]}" -H 'Range: bytes=100-' \
        -H 'If-Range: "0123"' "$(hello_url)")"
expect "a range from the end on: 416" 416 \
    "$(status_of "${auth[@]}" -H "Range: bytes=$size-" "$(hello_url)")"
expect "several ranges: the whole build, 200" 200 \
    "$(status_of "${auth[@]}" -H 'Range: bytes=0-1,5-6' "$(hello_url)")"
stop "$pid"

start noranges --demo --quiet --no-ranges --no-etag || exit 1
t=$(fault_login)
code=$(curl -s -m 10 -D "$work/head" -o /dev/null -w '%{http_code}' -H "authorization: Bearer $t" \
    -H 'Range: bytes=100-' "$(hello_url)")
expect "--no-ranges --no-etag: whole, no ETag, no Accept-Ranges, a date" "200 0 0 1" \
    "$code $(grep -ci '^etag:' "$work/head") $(grep -ci '^accept-ranges:' "$work/head") $(grep -ci '^last-modified:' "$work/head")"
stop "$pid"

start drop --demo --quiet --fault-drop 1 --fault-rebuild || exit 1
t=$(fault_login)
curl -s -m 10 -o /dev/null -H "authorization: Bearer $t" "$(hello_url)"
expect "--fault-drop 1: the first answer breaks off (curl exit 18)" 18 $?
code=$(curl -s -m 10 -D "$work/head2" -o "$work/rebuilt" -w '%{http_code}' \
    -H "authorization: Bearer $t" -H 'Range: bytes=100-' -H "If-Range: $etag" "$(hello_url)")
if [ "$code" == 200 ] && [ "$(stat -c %s "$work/rebuilt")" == "$size" ] &&
    ! cmp -s "$work/rebuilt" "$work/whole" && [ "$(header_of ETag "$work/head2")" != "$etag" ]; then
    ok "--fault-rebuild: the next answer is another build of the same size, whole"; else
    not_ok "--fault-rebuild: the next answer is another build of the same size, whole" "$code"; fi
stop "$pid"

# 558 bytes at 1 KiB a second cannot arrive in less than about half a second.
start rate --demo --quiet --rate 1 || exit 1
t=$(fault_login)
took=$(http -o /dev/null -w '%{time_total}' -H "authorization: Bearer $t" "$(hello_url)")
if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 0.4 else 1)" "$took"; then
    ok "--rate 1 paces a download"; else not_ok "--rate 1 paces a download" "took $took s"; fi
stop "$pid"

# A starter killed outright takes its service along.
bash -c '"$1" --demo --quiet --exit-with-parent >"$2" 2>/dev/null & echo $! >"$3"; sleep 30' _ \
    "$service" "$work/orphan.out" "$work/orphan.pid" &
starter=$!
for _ in $(seq 100); do [ -s "$work/orphan.out" ] && break; sleep 0.1; done
orphan=$(cat "$work/orphan.pid")
kill -KILL "$starter"
wait "$starter" 2>/dev/null
gone=no
for _ in $(seq 100); do
    if ! kill -0 "$orphan" 2>/dev/null || [ "$(ps -o stat= -p "$orphan" | cut -c1)" == Z ]; then
        gone=yes
        break
    fi
    sleep 0.1
done
[ "$gone" == yes ] || kill "$orphan" 2>/dev/null
expect "--exit-with-parent stops the service when its starter is killed" yes "$gone"

# --- arguments and catalogues ---------------------------------------------------------------
"$service" --make-demo "$work/made" >/dev/null 2>&1
expect "--make-demo writes a catalogue" "0 yes yes" \
    "$? $([ -f "$work/made/catalogue.json" ] && echo yes) $([ -f "$work/made/builds/notes.sh" ] && echo yes)"
before=$(sha256sum <"$work/made/catalogue.json")
"$service" --make-demo "$work/made" >/dev/null 2>&1
rc=$?
if [ $rc -ne 0 ] && [ "$before" == "$(sha256sum <"$work/made/catalogue.json")" ]; then
    ok "--make-demo refuses to overwrite a catalogue"; else
    not_ok "--make-demo refuses to overwrite a catalogue" "exit $rc"; fi

# arguments that must be refused before anything is served
while read -r args; do
    # shellcheck disable=SC2086
    timeout 10 "$service" $args >/dev/null 2>"$work/usage.err"
    rc=$?
    if [ $rc -ne 0 ] && [ $rc -ne 124 ] && [ -s "$work/usage.err" ]; then ok "refused: '$args'"; else
        not_ok "refused: '$args'" "exit $rc"; fi
done <<EOF

--demo --port
--demo --port 70000
--demo --port abc
--demo --fault-status 42
--demo --fault-drop 0
--demo --rate 0
--demo --catalogue $work/made
--demo --bogus
--catalogue $work/missing
EOF

# Two accounts, one product held by one of them only; a build path leaving builds/ is refused.
mkdir -p "$work/own/builds"
echo "mine" >"$work/own/builds/mine.bin"
cat >"$work/own/catalogue.json" <<'EOF'
{"accounts": [{"email": "a@x", "password": "pa", "token": "token-a"},
              {"email": "b@x", "password": "pb", "token": "token-b"}],
 "products": [{"slug": "mine", "name": "Mine", "version": "1", "build": "mine.bin", "owners": ["a@x"]},
              {"slug": "all", "name": "All"}]}
EOF
start own --catalogue "$work/own" --quiet || exit 1
expect "account a lists both products" "mine,all" \
    "$(http -H 'authorization: Bearer token-a' "$base/api/v1/entitlements" | json_get '",".join(p["slug"] for p in v)')"
expect "account b lists only the shared one" "all" \
    "$(http -H 'authorization: Bearer token-b' "$base/api/v1/entitlements" | json_get '",".join(p["slug"] for p in v)')"
expect "account a downloads its product" "200 mine" \
    "$(http -w '%{http_code} ' -o "$work/mine" -H 'authorization: Bearer token-a' "$base/api/v1/products/mine/download?version=1")$(cat "$work/mine")"
expect "account b cannot download it" 404 \
    "$(status_of -H 'authorization: Bearer token-b' "$base/api/v1/products/mine/download?version=1")"
expect "b's password does not open a's account" 401 \
    "$(status_of -X POST -d "$(login_body a@x pb)" "$base/api/v1/auth/login")"
stop "$pid"

echo secret >"$work/secret"
mkdir -p "$work/escape/builds"
cat >"$work/escape/catalogue.json" <<'EOF'
{"accounts": [], "products": [{"slug": "x", "name": "X", "build": "../../secret"}]}
EOF
timeout 10 "$service" --catalogue "$work/escape" --quiet >/dev/null 2>"$work/escape.err"
rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && grep -q "inside builds/" "$work/escape.err"; then
    ok "a build path outside builds/ is refused"; else
    not_ok "a build path outside builds/ is refused" "exit $rc"; fi

finish
