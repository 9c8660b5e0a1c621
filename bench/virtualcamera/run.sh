#!/usr/bin/env bash
# The virtual camera against our receiver and the peer's, interleaved (see run.py).
#   bench/virtualcamera/run.sh [BUILD_DIR] [--frames N] [--rounds R] [--paced FPS]
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
