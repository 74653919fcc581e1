#!/usr/bin/env bash
# Runs "vyksvc /app" on a real X server (run under xvfb-run), checks that its window is
# mapped, saves a screenshot and stops the server with SIGTERM.
set -euo pipefail
run_dir="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$run_dir"/. "$work"/
rm -f "$work/configuration.xml"
mkdir -p -m 700 "$work/xdg"
cd "$work"
XDG_RUNTIME_DIR="$work/xdg" ./vyksvc /app &
pid=$!
found=""
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Varnolt Enterprise Messenger Server"'; then found=1; break; fi
  sleep 0.1
done
[ -n "$found" ] || { echo "window not shown"; kill -KILL $pid; exit 1; }
if command -v import >/dev/null; then import -window root "$work/screen.png" && echo "screenshot taken"; fi
kill -TERM $pid
wait $pid
test -f "$work/configuration.xml" || { echo "configuration.xml not written"; exit 1; }
echo "desktop host window shown and stopped cleanly"
