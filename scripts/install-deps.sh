#!/usr/bin/env bash
# Installs the Debian packages of the named lists that are not installed yet:
#   scripts/install-deps.sh [SET...]
# SET names scripts/deps/SET.txt (demo: what the demo needs; the others: what the suites and
# benchmarks need). Without a name, every list is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/deps/*.txt)
else
  for set in "$@"; do
    if [ ! -f "$here/deps/$set.txt" ]; then
      echo "no package list $set (scripts/deps/$set.txt)" >&2
      exit 2
    fi
    lists+=("$here/deps/$set.txt")
  done
fi
want=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null
fi
