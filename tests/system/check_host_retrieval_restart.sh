#!/usr/bin/env bash
# The gap a host restart leaves is fetched, across loads of the library by tessera-host in one folder: the
# first run ends with the camera connected, so the state file keeps its Device record; the second, whose
# reservations go unanswered, finds the gap since then and ends with its Operation saved; the third replays
# that Operation from the camera's media server into recording files and forgets it.
# Arguments: HOST LIBRARY CAMERA WORK (an empty folder to run in). Exits with 77 (skipped) where GStreamer's
# server cannot run.
set -euo pipefail
host=$1
library=$2
camera=$3
work=$4
/usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null ||
  { echo "GStreamer's RTSP server for Python is missing"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$camera" --port "$port" --media --recording Rec_1=-3600:0 >camera.log 2>&1 &
camera_pid=$!
trap 'kill "$camera_pid" 2>/dev/null || true; wait "$camera_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "^media at" camera.log && break
  sleep 0.1
done
grep -q "^media at" camera.log || { echo "the camera did not start:"; cat camera.log; exit 1; }

echo '{"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "options": {"backfill-supported": "true"}}]}}' \
  >tessera.json
device="<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"$port\" HttpConfig=\"1\""
device+=" username=\"admin\" password=\"pw\"/>"

fail() {
  echo "$1"
  [[ -f "$2" ]] && tail -n 60 "$2"
  [[ -f camvault_tessera.xml ]] && { echo "camvault_tessera.xml:"; cat camvault_tessera.xml; }
  exit 1
}
run() {
  local log=$1
  shift
  "$host" --library "$library" "$@" >"$log" 2>&1 || fail "tessera-host $* failed" "$log"
}

run first.log --seconds 10 --config-text "<Nexo Delta=\"1\"><Devices ID=\"1703936\">$device</Devices></Nexo>"
grep -q "device supporting Profile-G is Capable" first.log || fail "the camera did not register as recording" first.log
grep -q "<Device Number=\"1\"" camvault_tessera.xml || fail "no Device record at unload" first.log
grep -q "<Operation " camvault_tessera.xml && fail "the first run left an Operation" first.log
sleep 3

# The device comes back from the saved file; nothing grants the space, so the Operation stays.
run second.log --seconds 12
grep -q "CamVault - operation .* was created" second.log || fail "the restart left no gap" second.log
grep -q "<Operation " camvault_tessera.xml || fail "the second run saved no Operation" second.log
guid=$(sed -n 's/.*<Operation [^>]*GUID="\([^"]*\)".*/\1/p' camvault_tessera.xml | head -n 1)
[[ -n "$guid" ]] || fail "the saved Operation has no GUID" second.log
[[ -d vault/out ]] && fail "the second run wrote recordings without a grant" second.log

sleep 3

# The third run finds a gap of its own since the second ended, which it may not have fetched when it ends.
run third.log --seconds 40 --storage vault
grep -q "CamVault - operation $guid completed successfully" third.log ||
  fail "the saved Operation $guid was not fetched" third.log
grep -q "GUID=\"$guid\"" camvault_tessera.xml && fail "the fetched Operation is still saved" third.log
files=$(find vault/out -name '*-001A0100e.ps' | wc -l)
[[ "$files" -ge 1 ]] || fail "no recording files under vault/out" third.log
echo "the Operation $guid saved by the second run was fetched by the third into $files recording files"
