#!/usr/bin/env bash
# The virtual camera streaming 1920x1080 Mono8 to the peer's receiver and to ours, at packet
# sizes 1400, 9000 and 16000: frames/s, MB/s, lost frames and the camera's CPU use. Makes its
# own private network namespace; nothing leaves loopback.
#   bench/virtualcamera/run.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
frames=${2:-1000}
if [ "${KELO_BENCH_IN_NS:-}" != 1 ]; then
  exec unshare -n env KELO_BENCH_IN_NS=1 bash "$0" "$build" "$frames"
fi
ip link set lo up
tick=$(getconf CLK_TCK)
addr=127.0.68.1
printf '%-8s %-6s %10s %10s %9s %11s %9s\n' receiver packet fps MB/s complete incomplete camera-CPU
for receiver in peer ours; do
  if [ $receiver = ours ] && [ ! -x "$build/bin/bench_virtualcamera_receiver" ]; then continue; fi
  for packet in 1400 9000 16000; do
    "$build/bin/kelo-virtual-camera" -a $addr -W 1920 -H 1080 -r 100000 > /tmp/kvc_bench.$$ &
    cam=$!
    for _ in $(seq 100); do grep -q ready /tmp/kvc_bench.$$ 2>/dev/null && break; sleep 0.05; done
    cpu0=$(awk '{print $14 + $15}' /proc/$cam/stat); t0=$(date +%s.%N)
    if [ $receiver = peer ]; then
      out=$(/usr/bin/python3 "$top/bench/virtualcamera/peer_receiver.py" $addr $packet "$frames" 1920 1080)
    else
      out=$("$build/bin/bench_virtualcamera_receiver" $addr $packet "$frames" 1920 1080)
    fi
    cpu1=$(awk '{print $14 + $15}' /proc/$cam/stat); t1=$(date +%s.%N)
    kill -TERM $cam; wait $cam || true
    read -r fps _ mbs _ complete incomplete <<< "$out"
    load=$(echo "scale=2; ($cpu1 - $cpu0) / $tick / ($t1 - $t0)" | bc)
    printf '%-8s %-6s %10s %10s %9s %11s %8s\n' $receiver $packet "$fps" "$mbs" "${complete#complete=}" \
      "${incomplete#incomplete=}" "$load"
  done
done
rm -f /tmp/kvc_bench.$$
