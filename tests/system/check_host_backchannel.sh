#!/usr/bin/env bash
# tessera-host lends a file's audio to a simulated camera's loudspeaker through the built library: with the
# output AudioChannel enabled the stream asks for the ONVIF back-channel, and the media server's file ends
# up with the file's bytes, whole and in order.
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
"$camera" --port "$port" --media --media-backchannel "$work/received.raw" >camera.log 2>&1 &
camera_pid=$!
trap 'kill "$camera_pid" 2>/dev/null || true; wait "$camera_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "^camera 0 at" camera.log && break
  sleep 0.1
done
grep -q "^camera 0 at" camera.log || { echo "the camera did not start:"; cat camera.log; exit 1; }

# The device, then (once it has described its channels) its output enabled; two seconds of mu-law, lent
# once the stream has been opened again with the back-channel.
head -c 16000 /dev/urandom >sent.raw
plain="<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1#transport=rtsp\" Port=\"$port\" HttpConfig=\"1\""
plain+=" username=\"admin\" password=\"pw\""
device="$plain><Codec><Encoder Number=\"0\"><AudioChannel Number=\"1\" Enabled=\"1\"/></Encoder></Codec></Device>"
plain+="/>"
"$host" --library "$library" --seconds 14 --config-text "<Nexo Delta=\"1\"><Devices ID=\"1703936\">$plain</Devices></Nexo>" \
  --after 3 --config-text "<Nexo Delta=\"1\"><Devices ID=\"1703936\">$device</Devices></Nexo>" \
  --audio-in 0x1a0110:sent.raw --audio-in-delay 8 >host.log 2>&1 || { echo "tessera-host failed:"; cat host.log; exit 1; }

fail() {
  echo "$1"
  tail -n 60 host.log
  exit 1
}
grep -q "host: audio from sent.raw to 0x1a0110: 100 blocks lent, 0 not taken" host.log || fail "not every block was lent"
grep -q "host: 100 raw blocks to 0x1a0110: 100 taken and released once" host.log || fail "a block was not released once"
grep -q "Audio-out state has changed to 1. Closing." host.log || fail "the output was not enabled"
grep -q "The camera refused the audio back-channel" host.log && fail "the camera's back-channel was refused"
[[ -f received.raw ]] || fail "the camera received no audio"
cmp sent.raw received.raw || fail "the camera received $(stat -c %s received.raw) bytes, not the 16000 lent in order"
echo "the camera received the 16000 bytes lent, in order"
