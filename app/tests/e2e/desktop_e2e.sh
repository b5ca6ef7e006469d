#!/usr/bin/env bash
# End-to-end scenarios of the desktop shell under Xvfb, each in network and mount namespaces of its
# own (the shell's ports 7340 and 7333 are fixed). Needs root for the namespaces, Xvfb, xdotool, curl
# and python3 (the loopback fixture server).
#
#   desktop_e2e.sh SCENARIO
#
# Environment: CORVANE_DESKTOP (the E2E build of the shell, with the web UI),
# CORVANE_DESKTOP_BRIDGE_PAGE (the same with the shell's test page), CORVANE_WM_CLOSE,
# CORVANE_TEST_CHILD, CORVANE_E2E_FIXTURE_PORT (where those builds expect their default manifest),
# CORVANE_ENGINE (the engine executable, for the scenario with an installed OS service),
# CORVANE_STAGE_DIR and CORVANE_FAKE_TRAY_HOST (the staged tree and our StatusNotifierWatcher and
# tray host, for the tray scenario; it needs dbus-daemon, xprop and xwininfo too).
set -euo pipefail

scenario=${1:?scenario}
if [[ -z ${CORVANE_E2E_NETNS:-} ]]; then
  exec env CORVANE_E2E_NETNS=1 unshare -n -m --propagation private -- "$0" "$@"
fi
ip link set lo up
# Every scenario's Xvfb is display :0, the first free one in a fresh network namespace, and Xvfb
# names its socket file and its compiled keymap by that number: private folders keep servers that
# run side by side from replacing each other's socket or keymap.
mkdir -p /tmp/.X11-unix /var/lib/xkb
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb

: "${CORVANE_DESKTOP:?}" "${CORVANE_WM_CLOSE:?}" "${CORVANE_TEST_CHILD:?}" "${CORVANE_E2E_FIXTURE_PORT:?}"
readonly child_port=7392
readonly api=http://127.0.0.1:7340

work=$(mktemp -d /tmp/corvane-desktop-e2e.XXXXXX)
xvfb_pid='' fixture_pid='' app_pid='' engine_pid='' host_pid='' bus_pid='' second_pid=''
cleanup() {
  local pid
  for pid in "$app_pid" "$second_pid" "$engine_pid" "$fixture_pid" "$host_pid" "$bus_pid" "$xvfb_pid"; do
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  done
  # Whatever a failed scenario left running from its own folders.
  for pid in $(pgrep -f -- "$work/" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  [[ -n ${CORVANE_E2E_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  for log in app.out app.err second.out second.err fixture.log engine.err host.out item.txt xvfb.log bus.log; do
    [[ -f $work/$log ]] && { echo "--- $log" >&2; tail -n 60 "$work/$log" >&2; }
  done
  exit 1
}

# Polls COMMAND every 100 ms until it succeeds or SECONDS pass. Each wait is a deadline for a
# failure to show, never a bound on the app: on a machine busy with other builds a sanitized shell
# and its web view may take minutes where a quiet one takes seconds, so no wait is shorter than
# $patience.
readonly patience=180
wait_for() {
  local seconds=$(($1 > patience ? $1 : patience))
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
readonly data_dir=$HOME/.local/share/com.corvaneapp.corvane

# The service manager the shell asks: a running systemd user manager whose unit for the engine is
# what $work/unit-state says (not installed unless a scenario writes "active").
mkdir -p "$work/bin"
cat >"$work/bin/systemctl" <<EOF
#!/bin/sh
case " \$* " in
  *" is-system-running "*) echo running ;;
  *" show "*)
    if [ "\$(cat "$work/unit-state" 2>/dev/null)" = active ]; then
      printf 'LoadState=loaded\nActiveState=active\nSubState=running\n'
    else
      printf 'LoadState=not-found\nActiveState=inactive\nSubState=dead\n'
    fi ;;
esac
EOF
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display")
}

# A session bus of the scenario's own, for the tray.
start_session_bus() {
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus-address" 2>"$work/bus.log" &
  bus_pid=$!
  wait_for 20 test -s "$work/bus-address" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
}

# Our StatusNotifierWatcher and tray host on that bus.
start_tray_host() {
  "$CORVANE_FAKE_TRAY_HOST" watch >"$work/host.out" 2>&1 &
  host_pid=$!
  wait_for 20 grep -qx watching "$work/host.out" || fail "the fake tray host did not start"
}

start_fixture() {
  local root=$work/fixture
  mkdir -p "$root/corvane/manifests" "$work/archive/bin"
  cp "$CORVANE_TEST_CHILD" "$work/archive/bin/test_child"
  tar -czf "$root/child.tar.gz" -C "$work/archive" bin
  cat >"$root/corvane/manifests/corvane.json" <<EOF
{"version": "1.0.0", "services": {"child": {"label": "Child", "type": "binary",
  "source": "http://127.0.0.1:$CORVANE_E2E_FIXTURE_PORT/child.tar.gz", "binary": "bin/test_child",
  "port": $child_port, "args": ["listen", "$child_port", "forever"],
  "health_check": {"method": "tcp", "port": $child_port}}}}
EOF
  python3 -u -m http.server --bind 127.0.0.1 --directory "$root" "$CORVANE_E2E_FIXTURE_PORT" \
    >"$work/fixture.log" 2>&1 &
  fixture_pid=$!
  wait_for 20 curl -sf "http://127.0.0.1:$CORVANE_E2E_FIXTURE_PORT/child.tar.gz" -o /dev/null ||
    fail "fixture server did not start"
}

# The shell with the web UI, or the build named by $1.
start_app() {
  "${1:-$CORVANE_DESKTOP}" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
}

# Sets `status` to the app's exit status once it has ended within SECONDS (not in a subshell:
# only this shell can wait for its child).
wait_for_app_exit() {
  local seconds=$(($1 > patience ? $1 : patience))
  local deadline=$((SECONDS + seconds))
  while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the app did not end within ${seconds}s"
    sleep 0.1
  done
  status=0
  wait "$app_pid" || status=$?
  app_pid=''
}

out_has() { grep -qxF -- "$1" "$work/app.out"; }
err_has() { grep -qF -- "$1" "$work/app.err"; }
# The page's console goes to standard error.
page_logged() { err_has "CONSOLE LOG $1"; }
# Both take the API's address, the embedded engine's by default.
child_state() { curl -sf "${1:-$api}/api/services/child" | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"]["state"])'; }
child_running() { [[ $(child_state "${1:-$api}") == Running ]]; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
window_id() { xdotool search --name "^$1\$" | head -n1; }
window_shown() { [[ -n $(window_id "$1") ]]; }
# Focuses the dialog titled $1 and presses the keys; a bare X server has no window manager.
answer_dialog() {
  local id
  wait_for 30 window_shown "$1" || fail "no dialog \"$1\""
  id=$(window_id "$1")
  xdotool windowfocus --sync "$id"
  shift
  xdotool key --clearmodifiers "$@"
}

services_stopped() {
  ! port_open "$child_port" || fail "the child still holds port $child_port"
  [[ ! -e $data_dir/services/child/instance.json ]] || fail "the child's record is still there"
  ! pgrep -f -- "$HOME/.cache" >/dev/null || fail "a service process is still alive"
  ! port_open 7340 || fail "port 7340 is still held"
}

expect_lines_in_order() {
  local previous=0 line number
  for line in "$@"; do
    number=$(grep -nxF -- "$line" "$work/app.out" | head -n1 | cut -d: -f1)
    [[ -n $number ]] || fail "missing line: $line"
    ((number > previous)) || fail "out of order: $line"
    previous=$number
  done
}

# The web UI finds the engine empty and loads the shell's default manifest (the fixture's), which
# the engine fetches; the UI then starts the engine's services.
ui_loads_the_fixture_manifest() {
  wait_for 60 page_logged "[Service] API is ready" || fail "the web UI did not reach the engine"
  wait_for 30 page_logged "Auto-initializing with default manifest..." || fail "the web UI did not auto-initialize"
  wait_for 60 grep -q "GET /corvane/manifests/corvane.json" "$work/fixture.log" ||
    fail "the default manifest was not fetched"
}

# A fresh data folder: the embedded engine starts, the dashboard loads the fixture manifest, and its
# service runs.
start_until_child_runs() {
  start_fixture
  start_app
  wait_for 60 out_has "✅ API server started on port 7340" || fail "the embedded engine did not start"
  ui_loads_the_fixture_manifest
  wait_for 90 child_running || fail "the child service did not come up"
  port_open "$child_port" || fail "the child does not listen"
  ! grep -q "CONSOLE ERROR Auto-initialization failed" "$work/app.err" || fail "the web UI reported a failed start"
}

start_xvfb
case $scenario in
  fresh_start_confirm_exit)
    start_until_child_runs
    expect_lines_in_order "🚀 Detecting Corvane service mode..." "🔍 Detecting service mode..." \
      "❌ No external service installation found" "💻 Using embedded Corvane mode" "📍 Service mode: embedded" \
      "Starting embedded Corvane orchestrator..." "✅ Embedded Corvane orchestrator started successfully"
    # No: nothing changes.
    "$CORVANE_WM_CLOSE" Corvane || fail "no window Corvane"
    answer_dialog "Confirm Exit" alt+n
    wait_for 10 bash -c "! xdotool search --name '^Confirm Exit\$'" || fail "the dialog stayed after No"
    kill -0 "$app_pid" || fail "the app ended after No"
    child_running || fail "the child stopped after No"
    window_shown Corvane || fail "the window went after No"
    ! grep -q "Graceful shutdown" "$work/app.out" || fail "No began a shutdown"
    # Yes: everything stops, exit 0.
    "$CORVANE_WM_CLOSE" Corvane || fail "no window Corvane"
    answer_dialog "Confirm Exit" alt+y
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after Yes"
    expect_lines_in_order "Graceful shutdown initiated: user confirmation" \
      "Stopping embedded Corvane orchestrator..." "API server shutdown signal sent"
    services_stopped
    ;;
  sigint)
    start_until_child_runs
    kill -INT "$app_pid"
    # A second Ctrl+C while the engine stops is ignored.
    sleep 0.2
    kill -INT "$app_pid" 2>/dev/null || true
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after SIGINT"
    expect_lines_in_order "Received Ctrl+C signal" "Graceful shutdown initiated: system signal" \
      "Stopping embedded Corvane orchestrator..." "API server shutdown signal sent"
    [[ $(grep -c "Received Ctrl+C signal" "$work/app.out") == 1 ]] || fail "the second Ctrl+C was acted on"
    services_stopped
    ;;
  second_launch)
    start_fixture
    start_app
    wait_for 60 out_has "✅ API server started on port 7340" || fail "the embedded engine did not start"
    wait_for 30 window_shown Corvane || fail "no window"
    second_status=0
    timeout 30 "$CORVANE_DESKTOP" >"$work/second.out" 2>"$work/second.err" || second_status=$?
    [[ $second_status == 0 ]] || fail "the second launch ended with $second_status"
    ! grep -q "Detecting" "$work/second.out" || fail "the second launch started a shell of its own"
    kill -0 "$app_pid" || fail "the first instance ended"
    [[ $(xdotool search --name '^Corvane$' | wc -l) == 1 ]] || fail "more than one window"
    [[ $(grep -c "Starting embedded Corvane orchestrator..." "$work/app.out") == 1 ]] || fail "a second engine"
    kill -TERM "$app_pid"
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after SIGTERM"
    out_has "Received terminate signal" || fail "no terminate line"
    ;;
  data_dir_is_file)
    mkdir -p "$(dirname "$data_dir")"
    echo "not a folder" >"$data_dir"
    # The dialog must wait 3 s after the failure line. Measured from the last look that did not
    # find the line to the first look that found the dialog, which can only overstate the wait:
    # a busy machine that slows this shell never fails a correct app, a quiet one catches an early
    # dialog.
    line_absent_at=${EPOCHREALTIME/./}
    readonly started_at=$line_absent_at
    start_app
    while looked_at=${EPOCHREALTIME/./}; ! err_has "❌ Failed to create embedded Corvane: "; do
      ((looked_at - started_at < patience * 1000000)) || fail "no creation failure line"
      line_absent_at=$looked_at
      sleep 0.1
    done
    wait_for 30 window_shown "Orchestrator Initialization Failed" || fail 'no dialog "Orchestrator Initialization Failed"'
    ((${EPOCHREALTIME/./} - line_absent_at >= 2000000)) || fail "the dialog came before its 3 s wait"
    answer_dialog "Orchestrator Initialization Failed" Return
    wait_for_app_exit 30
    [[ $status == 1 ]] || fail "exit status $status after the failure dialog"
    out_has "Graceful shutdown initiated: orchestrator initialization failed" || fail "no shutdown line"
    ! grep -q "Stopping embedded Corvane orchestrator" "$work/app.out" || fail "a failed engine was stopped"
    ;;
  data_folder_in_use)
    # A second shell (an instance socket of its own, the same home) finds the first shell's
    # engine on the data folder. Its embedded engine refuses, the user is told as of any other
    # start-up failure, and the first shell and its engine run on.
    start_fixture
    start_app
    wait_for 60 out_has "✅ Embedded Corvane orchestrator started successfully" || fail "the first engine did not start"
    first_pid=$app_pid
    [[ $(cat "$data_dir/engine.lock") == "$first_pid" ]] || fail "the lock file does not name the first shell"
    inode=$(stat -c %i "$data_dir/engine.lock")
    grep -qE "FLOCK +ADVISORY +WRITE +$first_pid [0-9a-f]+:[0-9a-f]+:$inode " /proc/locks ||
      fail "the first shell holds no lock on the data folder"
    mkdir -p "$work/run2" && chmod 700 "$work/run2"
    XDG_RUNTIME_DIR=$work/run2 "$CORVANE_DESKTOP" >"$work/second.out" 2>"$work/second.err" &
    second_pid=$!
    refusal="Another engine is using $data_dir (PID $first_pid)"
    wait_for 60 grep -qF -- "❌ Failed to create embedded Corvane: State error: $refusal" "$work/second.err" ||
      fail "the second shell did not report the refusal"
    answer_dialog "Orchestrator Initialization Failed" Return
    app_pid=$second_pid second_pid=''
    wait_for_app_exit 30
    [[ $status == 1 ]] || fail "the second shell ended with $status after the failure dialog"
    app_pid=$first_pid
    grep -qxF "Graceful shutdown initiated: orchestrator initialization failed" "$work/second.out" ||
      fail "no shutdown line of the second shell"
    ! grep -q "Initialized Reconciler" "$work/second.out" "$work/second.err" || fail "the second engine went on"
    kill -0 "$app_pid" || fail "the first shell ended"
    [[ $(cat "$data_dir/engine.lock") == "$first_pid" ]] || fail "the refused shell changed the lock file"
    curl -sf "$api/api/orchestrator/status" >/dev/null || fail "the first engine no longer answers"
    kill -TERM "$app_pid"
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after SIGTERM"
    ;;
  api_port_taken)
    # Another program holds 7340: the engine runs on without its API, and the shell stays up.
    python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 7340)); s.listen(); time.sleep(600)' &
    fixture_pid=$!
    wait_for 20 port_open 7340 || fail "the blocker did not listen"
    start_app
    wait_for 60 err_has "API server error: " || fail "no API server error line"
    out_has "✅ API server started on port 7340" || fail "no API start line"
    out_has "✅ Embedded Corvane orchestrator started successfully" || fail "the engine did not start"
    kill -0 "$app_pid" || fail "the app ended"
    kill -TERM "$app_pid"
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after SIGTERM"
    expect_lines_in_order "Received terminate signal" "Graceful shutdown initiated: system signal" \
      "Stopping embedded Corvane orchestrator..." "API server shutdown signal sent"
    ;;
  external_service)
    # The OS service is installed and its engine answers on 7333: the shell runs none of its own,
    # the page drives that engine, and leaving the shell leaves the engine and its services running.
    : "${CORVANE_ENGINE:?}"
    readonly service_api=http://127.0.0.1:7333
    echo active >"$work/unit-state"
    start_fixture
    "$CORVANE_ENGINE" run --api-enabled --api-port 7333 >"$work/engine.out" 2>"$work/engine.err" &
    engine_pid=$!
    wait_for 60 curl -sf "$service_api/api/orchestrator/status" || fail "the service's engine did not start"
    start_app
    wait_for 60 out_has "📍 Service mode: external" || fail "the mode is not external"
    expect_lines_in_order "🚀 Detecting Corvane service mode..." "🔍 Detecting service mode..." \
      "✅ External service found in system service manager" "🏥 External service health check: healthy" \
      "📡 Using external Corvane service" "📍 Service mode: external"
    wait_for 30 out_has "✅ External Corvane is healthy" || fail "the shell did not see the service healthy"
    ui_loads_the_fixture_manifest
    wait_for 90 child_running "$service_api" || fail "the child service did not come up on the service's engine"
    ! port_open 7340 || fail "something listens on 7340"
    ! grep -q "Starting embedded Corvane orchestrator" "$work/app.out" || fail "an embedded engine started"
    "$CORVANE_WM_CLOSE" Corvane || fail "no window Corvane"
    answer_dialog "Confirm Exit" alt+y
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after Yes"
    kill -0 "$engine_pid" || fail "the service's engine ended with the shell"
    child_running "$service_api" || fail "the child stopped with the shell"
    port_open "$child_port" || fail "the child no longer listens"
    ;;
  bridge_and_download)
    # The shell's test page: the bridge answers its commands and refuses the rest, and blobs the
    # page downloads land in the XDG download folder under their own name; a second download of
    # that name gets a number and leaves the first in place.
    readonly downloads=$HOME/Fetched
    mkdir -p "$HOME/.config"
    echo 'XDG_DOWNLOAD_DIR="$HOME/Fetched"' >"$HOME/.config/user-dirs.dirs"
    start_app "${CORVANE_DESKTOP_BRIDGE_PAGE:?}"
    for line in \
      "bridge mode \"embedded\" manifest \"http://127.0.0.1:$CORVANE_E2E_FIXTURE_PORT/corvane/manifests/corvane.json\"" \
      'invoke check_service_status answered {"installed":false,"running":false}' \
      'invoke plugin:shell|open refused "Unknown command: plugin:shell|open"' \
      'invoke plugin:opener|open_url refused "URL not allowed: file:///etc/passwd"' \
      'bridge checked, first download asked'; do
      wait_for 30 page_logged "$line" || fail "the page did not log: $line"
    done
    # The download folder's file $1 holds $2.
    saved_as() { [[ -f $downloads/$1 && $(cat "$downloads/$1") == "$2" ]]; }
    wait_for 30 saved_as corvane-e2e-logs.txt $'first line\nsecond line' ||
      fail "the download is not in $downloads: $(ls -A "$downloads" 2>&1)"
    xdotool windowfocus --sync "$(window_id Corvane)"
    xdotool key --clearmodifiers d
    wait_for 30 page_logged 'second download asked' || fail "the page did not ask the second download"
    wait_for 30 saved_as 'corvane-e2e-logs (1).txt' 'later logs' ||
      fail "the second download is not beside the first: $(ls -A "$downloads" 2>&1)"
    saved_as corvane-e2e-logs.txt $'first line\nsecond line' || fail "the second download replaced the first"
    [[ ! -e $HOME/Downloads ]] || fail "the download went to ~/Downloads"
    kill -TERM "$app_pid"
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after SIGTERM"
    ;;
  tray_over_session_bus)
    # The staged tree's shell on a private session bus: with no StatusNotifierWatcher it warns and
    # runs on; once our watcher appears the item registers with the staged icon and the embedded
    # form's menu. Activate brings back a window the window manager hid, menu clicks reach their
    # actions, and every window carries the application's icon.
    : "${CORVANE_STAGE_DIR:?}" "${CORVANE_FAKE_TRAY_HOST:?}"
    host=$CORVANE_FAKE_TRAY_HOST
    start_session_bus
    start_app
    wait_for 60 window_shown Corvane || fail "no window"
    wait_for 30 err_has "No StatusNotifierWatcher on the session bus; running without a tray icon until one appears" ||
      fail "no warning about the missing watcher"
    start_tray_host
    wait_for 30 grep -qx "registered org.kde.StatusNotifierItem-$app_pid-1 /StatusNotifierItem" "$work/host.out" ||
      fail "the item did not register with the watcher"
    "$host" show >"$work/item.txt" || fail "the host cannot read the item"
    cat "$work/item.txt"
    icons=$CORVANE_STAGE_DIR/share/icons
    expected=(
      "Category: ApplicationStatus" "Id: com.qzt.corvane" "Title: Corvane" "Status: Active" "IconName: corvane"
      "IconThemePath: $icons" "Menu: /MenuBar" "ItemIsMenu: false" "ToolTip: Corvane - embedded mode"
      "IconPixmap: 16x16 22x22 24x24 32x32 48x48" "icon file: $icons/hicolor/24x24/apps/corvane.png (24x24)"
    )
    for line in "${expected[@]}"; do
      grep -qxF -- "$line" "$work/item.txt" || fail "the item lacks: $line"
    done
    [[ $("$host" show 16 | grep '^icon file:') == "icon file: $icons/hicolor/16x16/apps/corvane.png (16x16)" ]] ||
      fail "no 16 px icon in the staged tree"
    diff <(grep '^menu ' "$work/item.txt") - <<'MENU' || fail "not the embedded form's menu"
menu item "Mode: Embedded ⚡" disabled
menu separator
menu item "Install as Service"
menu separator
menu item "Show Window"
menu item "Check for Updates"
menu separator
menu item "Quit"
MENU
    # The window's icon, in the sizes the shell sets.
    main_window=$(window_id Corvane)
    icon_sizes() { xprop -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' '; }
    [[ $(icon_sizes "$main_window") == *"Icon (16 x 16) "*"Icon (48 x 48) "*"Icon (128 x 128) "* ]] ||
      fail "the window has no _NET_WM_ICON: $(xprop -id "$main_window" _NET_WM_ICON | head -n1)"
    # A window manager's minimise unmaps the window; a left click on the icon maps and focuses it.
    mapped() { xwininfo -id "$main_window" | grep -q 'Map State: IsViewable'; }
    focused() { [[ $(xdotool getwindowfocus) == "$main_window" ]]; }
    xdotool windowunmap --sync "$main_window"
    ! mapped || fail "the window is still mapped"
    "$host" activate >/dev/null || fail "Activate was refused"
    wait_for 10 mapped || fail "Activate did not map the window"
    wait_for 10 focused || fail "Activate did not focus the window (focus: $(xdotool getwindowfocus))"
    # Menu clicks: "Show Window" does the same; "Check for Updates" in a build without a feed says
    # so in a dialog, which carries the icon too; "Quit" ends the application.
    xdotool windowunmap --sync "$main_window"
    "$host" click "Show Window" >/dev/null || fail "the host cannot click Show Window"
    wait_for 10 mapped || fail "Show Window did not map the window"
    wait_for 10 focused || fail "Show Window did not focus the window"
    "$host" click "Check for Updates" >/dev/null || fail "the host cannot click Check for Updates"
    wait_for 30 window_shown "Updates Not Configured" || fail "no dialog \"Updates Not Configured\""
    [[ $(icon_sizes "$(window_id "Updates Not Configured")") == *"Icon (48 x 48) "* ]] || fail "the dialog has no icon"
    answer_dialog "Updates Not Configured" Return
    wait_for 10 bash -c "! xdotool search --name '^Updates Not Configured\$'" || fail "the dialog stayed after OK"
    "$host" click "Quit" >/dev/null || fail "the host cannot click Quit"
    wait_for_app_exit 60
    [[ $status == 0 ]] || fail "exit status $status after Quit"
    wait_for 10 grep -q "^unregistered org.kde.StatusNotifierItem-" "$work/host.out" || fail "the item outlived the app"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS ($scenario)"
