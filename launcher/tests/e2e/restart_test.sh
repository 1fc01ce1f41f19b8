#!/usr/bin/env bash
# A download that outlives the launcher: the smoke run is killed when 60 % of a paced build has
# arrived, and the next run asks the dev service only for the rest, installs and starts it. An
# archive's run is killed while it stages entries: the next run removes the staging it left,
# uses none of it, and installs the archive's tree.
# Arguments: zel-launcher, zel-devservice, build folder.
set -uo pipefail

launcher=${1:?usage: restart_test.sh LAUNCHER DEVSERVICE BUILD_DIR}
service=${2:?usage: restart_test.sh LAUNCHER DEVSERVICE BUILD_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-restart-test.XXXXXX")
source "$(dirname "$0")/harness.sh"

own_home
mkdir -p "$work/catalogue/builds"
product=$XDG_DATA_HOME/zel/apps/tool

# An 8 MiB shell script: a line to say it ran, then filler the shell never reads.
build=$work/catalogue/builds/tool.sh
{
    printf '#!/bin/sh\necho "tool ran after a restart" > ran.txt\nexit 0\n'
    head -c $((6 * 1024 * 1024)) /dev/urandom | base64 | sed 's/^/#/'
} | head -c $((8 * 1024 * 1024)) >"$build"
size=$(stat -c %s "$build")
# An archive of a starting script and six 1 MiB files of noise, stored.
python3 - "$work/catalogue/builds/game.zip" "$work/game" <<'PY'
import os, sys, zipfile
os.makedirs(sys.argv[2] + "/bin")
with open(sys.argv[2] + "/bin/run", "w") as f:
    f.write('#!/bin/sh\necho "game ran" > ran.txt\n')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.write(sys.argv[2] + "/bin/run", "bin/run")
    for i in range(6):
        name = f"data/{i}.bin"
        os.makedirs(os.path.dirname(f"{sys.argv[2]}/{name}"), exist_ok=True)
        with open(f"{sys.argv[2]}/{name}", "wb") as f:
            f.write(os.urandom(1 << 20))
        z.write(f"{sys.argv[2]}/{name}", name)
PY
cat >"$work/catalogue/catalogue.json" <<JSON
{"accounts":[{"email":"a@zel.local","password":"p","token":"t1"}],
 "products":[{"slug":"tool","name":"Tool","version":"1","entrypoint":"","build":"tool.sh"},
             {"slug":"game","name":"Game","version":"1","entrypoint":"bin/run","build":"game.zip"}]}
JSON

# 2 MiB a second: four seconds for the whole build.
start_devservice svc --catalogue "$work/catalogue" --rate 2048 ||
    { not_ok "the dev service starts" "$(cat "$work/svc.err")"; finish; }
export ZEL_BASE=$devservice_base

"$launcher" --smoke a@zel.local p tool >"$work/first.out" 2>&1 &
first=$!
pids+=("$first")
part() { stat -c %s "$product/.zel-download" 2>/dev/null || echo 0; }
at_60() { [ "$(part)" -ge $((size * 6 / 10)) ]; }
if wait_for 20 at_60; then ok "the first run downloads into the product's download file"; else
    not_ok "the first run downloads into the product's download file" "$(part) of $size"; fi
kill -KILL "$first"
wait "$first" 2>/dev/null
have=$(part)
if [ "$have" -gt 0 ] && [ "$have" -lt "$size" ]; then ok "a killed run leaves its part ($have of $size bytes)"; else
    not_ok "a killed run leaves its part" "$have of $size"; fi
if [ -s "$product/.zel-download.json" ]; then ok "and the record of its build"; else not_ok "and the record of its build"; fi
[ -e "$product/1/.ok" ] && not_ok "a killed run is not installed"

"$launcher" --smoke a@zel.local p tool >"$work/second.out" 2>&1
expect "the second run succeeds" 0 "$?"
if grep -q "^  Загрузка обновления…" "$work/second.out"; then ok "it downloads again"; else
    not_ok "it downloads again" "$(cat "$work/second.out")"; fi
if grep -q "/download -> 206 (bytes=$have-)" "$work/svc.err"; then
    ok "it asks only for the rest, from byte $have"
else
    not_ok "it asks only for the rest, from byte $have" "$(grep download "$work/svc.err")"
fi
expect "only two downloads were asked for" 2 "$(grep -c '/download ->' "$work/svc.err")"
if cmp -s "$build" "$product/1/tool.sh"; then ok "the installed build is the whole build"; else
    not_ok "the installed build is the whole build"; fi
wait_for 10 test -s "$product/1/ran.txt" && ok "the build was started" || not_ok "the build was started"
[ -e "$product/.zel-download" ] && not_ok "the download file is gone after the install" ||
    ok "the download file is gone after the install"

# --- An archive, killed while it stages ----------------------------------------------------------
game=$XDG_DATA_HOME/zel/apps/game
staging=$game/.zel-early
"$launcher" --smoke a@zel.local p game >"$work/game-first.out" 2>&1 &
first=$!
pids+=("$first")
staged() { find "$staging" -type f 2>/dev/null | wc -l; }
two_staged() { [ "$(staged)" -ge 2 ]; }
if wait_for 20 two_staged; then ok "the archive's entries are staged while it downloads"; else
    not_ok "the archive's entries are staged while it downloads" "$(staged) staged"; fi
kill -KILL "$first"
wait "$first" 2>/dev/null
[ -e "$game/1/.ok" ] && not_ok "a run killed while staging is not installed"
[ -e "$game/1/data" ] && not_ok "nothing staged enters the version folder before the digest"
left=$(staged)
if [ "$left" -ge 2 ]; then ok "a killed run leaves its staging ($left files)"; else
    not_ok "a killed run leaves its staging" "$left files"; fi
# What lies there now is not what was staged: it must not be taken for any entry.
for f in "$staging"/*; do printf 'not an entry' >"$f"; done

"$launcher" --smoke a@zel.local p game >"$work/game-second.out" 2>&1
expect "the next run installs the archive" 0 "$?"
if diff -r -x .ok -x ran.txt "$work/game" "$game/1" >/dev/null; then ok "with the archive's tree"; else
    not_ok "with the archive's tree" "$(diff -rq -x .ok -x ran.txt "$work/game" "$game/1")"; fi
[ -e "$staging" ] && not_ok "and no staging left" "$(ls -la "$staging")" || ok "and no staging left"
finish
