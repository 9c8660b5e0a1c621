#!/bin/sh
# Writes the independent peer's fake-camera GenICam description to $1 (an empty file when the
# peer is not installed, so that the tests that need it skip).
out=$1
lib=$(dpkg -L libaravis-0.8-0 2>/dev/null | grep 'libaravis-0.8.so.0$' | head -1)
if [ -n "$lib" ] && command -v gresource >/dev/null 2>&1; then
  gresource extract "$lib" /org/aravis/arv-fake-camera.xml > "$out.tmp" 2>/dev/null && mv "$out.tmp" "$out" && exit 0
fi
rm -f "$out.tmp"
: > "$out"
