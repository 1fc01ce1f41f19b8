# Shared by the end-to-end scripts: a work folder, the processes they start (ended on every way
# out), and the ok / not_ok / expect reporting that closes with "N passed, N failed".
# The sourcing script sets `work` and appends to `pids`.

pids=()
passed=0
failed=0

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

ok() {
    passed=$((passed + 1))
    echo "ok   $1"
}
not_ok() {
    failed=$((failed + 1))
    echo "FAIL $1${2:+: $2}"
}
# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" == "$3" ]; then ok "$1"; else not_ok "$1" "expected '$2', got '$3'"; fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
