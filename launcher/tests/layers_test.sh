#!/usr/bin/env bash
# The layer check fails on an upward include or link planted into a copy of the sources.
#   layers_test.sh REPOSITORY LAYERS_FILE
set -u
root=$1
links=$2
check=$root/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fails() {  # NAME SRC LINKS EXPECTED_TEXT
    local out
    if out=$(python3 "$check" "$2" "$3"); then
        echo "FAIL $1: the check passed"; failed=1
    elif ! grep -qF -- "$4" <<<"$out"; then
        echo "FAIL $1: no line names it: $out"; failed=1
    else
        echo "ok   $1"
    fi
}

cp -r "$root/launcher/src" "$work/src"
if python3 "$check" "$work/src" "$links" >/dev/null; then echo "ok   the sources as they are pass"; else
    echo "FAIL the sources as they are pass"; failed=1; fi

planted() {  # FILE LINE: a copy of the sources with LINE put at the top of FILE
    rm -rf "$work/planted" && cp -r "$work/src" "$work/planted"
    { echo "$2"; cat "$work/planted/$1"; } >"$work/planted/$1.new" && mv "$work/planted/$1.new" "$work/planted/$1"
}
planted net/zip/reader.cpp '#include "net/service/http.hpp"'
fails "the archive reader includes the HTTP client" "$work/planted" "$links" "net/zip/reader.cpp:1: the zip layer includes net/service/http.hpp"
planted net/core/paths.cpp '#include "net/store/install.hpp"'
fails "core includes the store" "$work/planted" "$links" "the core layer includes net/store/install.hpp"
planted net/zip/extract.cpp '#include <curl/curl.h>'
fails "the archive reader includes curl" "$work/planted" "$links" "the zip layer includes <curl/curl.h>"

sed 's/^zel_zip:/zel_zip:PkgConfig::CURL;/' "$links" >"$work/curl.txt"
fails "the archive reader links curl" "$work/src" "$work/curl.txt" "zel_zip links PkgConfig::CURL"
sed 's/^zel_core:/zel_core:zel_service;/' "$links" >"$work/up.txt"
fails "core links the service" "$work/src" "$work/up.txt" "zel_core links zel_service of the service layer"

exit $failed
