# Shared by the end-to-end scripts (and scripts/demo and scripts/bench): a work folder, the
# processes they start (ended on every way out), the ok / not_ok / expect reporting that closes
# with "N passed, N failed", the window tests' arguments, a home of the test's own, the tools a
# script needs, the dev service, the display and its window manager, and the helpers that find,
# drive and photograph a window.
# The sourcing script sets `work` (and `service`, the dev service program, to start one) and
# appends every process it starts to `pids`. Safe under `set -e` as well.

pids=()
passed=0
failed=0

# Ends every process in pids and collects it.
end_processes() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
cleanup() {
    end_processes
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

# window_test_arguments "$@": from LAUNCHER DEVSERVICE BUILD_DIR sets launcher, service and
# build, and shots, the build's screenshots folder (made), where the window tests put theirs.
window_test_arguments() {
    local usage="usage: $(basename "$0") LAUNCHER DEVSERVICE BUILD_DIR"
    launcher=${1:?$usage}
    service=${2:?$usage}
    build=${3:?$usage}
    shots=$build/screenshots
    mkdir -p "$shots"
}

# own_home: HOME and the XDG config and data folders under $work/home (made), so that what the
# launcher keeps for its user is the test's own.
own_home() {
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
    mkdir -p "$HOME"
}

# need_tools TOOL...: each is on the PATH, or the script reports it and finishes.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { not_ok "tool $tool is installed (scripts/setup)"; finish; }
    done
}

# wait_for SECONDS COMMAND...: polls the command every 0.1 s until it succeeds or time is up.
wait_for() {
    local limit=$1
    shift
    local i
    for i in $(seq $((limit * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# wait_exit PID: waits at most 10 s for the process, a child of this shell, to end; sets
# exit_status to its status, or to "hung".
wait_exit() {
    local i
    exit_status=hung
    for i in $(seq 100); do
        if ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" == Z ]; then
            exit_status=0
            wait "$1" || exit_status=$?
            return 0
        fi
        sleep 0.1
    done
}

# start_devservice NAME ARGS...: starts the dev service ($service) with ARGS, what it prints in
# $work/NAME.out (its address first) and its log in $work/NAME.err, and waits at most
# $devservice_wait seconds (default 10) for the address. Sets devservice_pid, ended by cleanup,
# and devservice_base, the address: empty, and status 1, when the service ended or printed none
# in time. Call it in the main shell, not in $(...), or cleanup would not know the process.
start_devservice() {
    local out=$work/$1.out err=$work/$1.err
    shift
    "$service" "$@" >"$out" 2>"$err" &
    devservice_pid=$!
    pids+=("$devservice_pid")
    devservice_base=
    wait_for "${devservice_wait:-10}" devservice_answered "$out" || true
    devservice_base=$(head -n1 "$out")
    [ -n "$devservice_base" ]
}
# Whether the service has printed its address, or has ended without one.
devservice_answered() { [ -s "$1" ] || ! kill -0 "$devservice_pid" 2>/dev/null; }

# make_catalogue FOLDER PRODUCTS [OPTION...]: the dev service's demo catalogue in FOLDER (made
# with the dev service's OPTIONs), with the products of the JSON list PRODUCTS added after its
# own. Reports the failure and finishes when it cannot be made.
make_catalogue() {
    local folder=$1 products=$2
    shift 2
    if ! "$service" --make-demo "$folder" "$@" >"$work/make-demo.out" 2>&1 ||
        ! python3 - "$folder/catalogue.json" "$products" <<'EOF'
import json, sys
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["products"] += json.loads(sys.argv[2])
with open(path, "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
EOF
    then
        not_ok "the test catalogue is made" "$(cat "$work/make-demo.out")"
        finish
    fi
}

# Starts the launcher ($launcher) on the display and sets launcher_pid and window (its window,
# not the toolkit's hidden helper); status 1, with what the launcher said, when none opens.
start_launcher() {
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb has gone away" >&2
        return 1
    fi
    "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
    launcher_pid=$!
    pids+=("$launcher_pid")
    if wait_for 10 find_window window '^zel$'; then
        sleep 0.5
        return 0
    fi
    echo "no window; the launcher said: $(cat "$work/launcher.err")" >&2
    return 1
}

# Starts Xvfb on a display number of our own, away from the low ones other tools pick first,
# exports DISPLAY and sets xvfb_pid; reports the failure and finishes when none starts.
start_xvfb() {
    local attempt n
    xvfb_pid=
    for attempt in $(seq 20); do
        n=$((200 + (RANDOM % 600)))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        # -noreset: no server reset when the last client leaves, which refuses the next one briefly.
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$work/xvfb.err" &
        xvfb_pid=$!
        if wait_for 5 test -S "/tmp/.X11-unix/X$n" && kill -0 "$xvfb_pid" 2>/dev/null; then
            pids+=("$xvfb_pid")
            export DISPLAY=:$n
            return 0
        fi
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    done
    not_ok "Xvfb starts" "$(cat "$work/xvfb.err")"
    finish
}

# start_window_manager: twm on the display, with the server's built-in "fixed" font only: the
# default "variable" fontset needs the X bitmap font packages, without which twm exits at once.
# Sets wm_pid; status 1 when twm has ended by the time it should be up (what it said is in
# $work/twm.err).
start_window_manager() {
    local face
    printf 'RandomPlacement\nUsePPosition "on"\n' >"$work/twmrc"
    for face in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do
        printf '%s "fixed"\n' "$face" >>"$work/twmrc"
    done
    LC_ALL=C twm -f "$work/twmrc" >/dev/null 2>"$work/twm.err" &
    wm_pid=$!
    pids+=("$wm_pid")
    sleep 0.5
    kill -0 "$wm_pid" 2>/dev/null
}

# --- A window, driven and photographed with xdotool and ImageMagick ----------------------------
# The helpers below act on $window; shots go to $shots, named ${shot_prefix}NAME.png.

# find_window VAR CLASS [TITLE]: sets VAR to a window of the class (a regular expression) with
# the title, "zel Launcher" unless given (the toolkit's hidden helper window has the class but
# not the title); VAR is empty, and the status 1, when there is none yet.
find_window() {
    local class=$2 title=${3:-zel Launcher} w
    printf -v "$1" %s ""
    for w in $(xdotool search --class "$class" 2>/dev/null); do
        if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$title" ]; then
            printf -v "$1" %s "$w"
            return 0
        fi
    done
    return 1
}

click() {
    # The pointer first: under a window manager it brings the focus, without which ImGui does
    # not look at the pointer.
    xdotool mousemove --window "$window" "$1" "$2"
    sleep 0.3
    xdotool click 1
    sleep 0.2
}
# A key held for a moment, as a person presses it.
press() {
    xdotool keydown "$1"
    sleep 0.1
    xdotool keyup "$1"
}
type_text() {
    xdotool type --delay 40 "$1"
    sleep 0.2
}
# Empties the focused text field: Ctrl+A held as a person holds it, then Backspace.
clear_field() {
    xdotool keydown ctrl
    sleep 0.1
    press a
    sleep 0.1
    xdotool keyup ctrl
    sleep 0.2
    press BackSpace
    sleep 0.2
}

# Saves a screenshot of the window and echoes its path.
shot() {
    local file=$shots/${shot_prefix:-}$1.png
    [ -n "$window" ] || return 1 # import would wait for a click on some window
    import -window "$window" "$file" 2>/dev/null
    echo "$file"
}
# "r,g,b" of one pixel.
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info: 2>/dev/null
}
# Whether the picture holds any pixel of the colour, given as RRGGBB. The histogram is read
# whole first: grep -q ending the pipe early would fail it under pipefail.
has_colour() {
    local histogram
    histogram=$(convert "$1" -depth 8 -format %c histogram:info:- 2>/dev/null)
    grep -qi "#$2 " <<<"$histogram"
}
# wait_pixel NAME X Y R,G,B [SECONDS]: polls screenshots until the pixel has the colour (at
# most 15 s); leaves the last one in $last_shot.
wait_pixel() {
    local name=$1 x=$2 y=$3 want=$4 limit=${5:-15}
    local i
    for i in $(seq $((limit * 5))); do
        last_shot=$(shot "$name")
        [ "$(pixel "$last_shot" "$x" "$y")" == "$want" ] && return 0
        sleep 0.2
    done
    return 1
}

# The window's colours ("r,g,b") and the sign-in screen's places, in the 760 x 560 window.
background=10,10,12
box=20,20,26
field=16,16,22
accent=240,97,107
error_fill=45,20,24
email_field=(530 214)
password_field=(530 284)
sign_in_button=(230 347)

# sign_in [PASSWORD]: types the demo account's e-mail and PASSWORD (demo when not given) into
# the sign-in screen and presses Enter.
sign_in() {
    click "${email_field[@]}"
    type_text "demo@zel.local"
    click "${password_field[@]}"
    type_text "${1:-demo}"
    press Return
}

# The window's state as the window manager keeps it: Normal, Iconic, or nothing.
wm_state() { xprop -id "$window" WM_STATE 2>/dev/null | awk '/window state:/{print $3}'; }
iconic() { [ "$(wm_state)" == Iconic ]; }
normal() { [ "$(wm_state)" == Normal ]; }

# Asks the window to close and waits for the launcher ($launcher_pid) to end; sets exit_status.
close_launcher() {
    close_window "$window"
    wait_exit "$launcher_pid"
}

# Asks the window to close as a window manager would (WM_DELETE_WINDOW).
close_window() {
    python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
ev = XEvent()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = int(sys.argv[1])
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}
