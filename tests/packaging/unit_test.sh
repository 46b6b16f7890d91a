#!/usr/bin/env bash
# The shipped service unit passes systemd's own check, with ExecStart naming
# the flowbus of this build (systemd need not run).
# usage: unit_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1
bin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unit="$scratch/flowbus-watch@.service"
sed "s|@bindir@|$bin|" "$source_dir/packaging/systemd/flowbus-watch@.service" >"$unit"
grep -q "^ExecStart=$bin/flowbus watch --config /etc/flowbus/%i.conf$" "$unit" ||
  { echo "ExecStart is not the watch of /etc/flowbus/NAME.conf"; exit 1; }
# --man=no: the manual page is not installed on the build machine.
if ! systemd-analyze verify --man=no "$unit" >"$scratch/said" 2>&1 || [ -s "$scratch/said" ]; then
  echo "systemd-analyze verify finds fault with the unit:"; cat "$scratch/said"; exit 1
fi
echo "the unit verifies"
