#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a
# scratch root and runs the simulator's help from there.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb --info "$deb" | grep -E "Depends:.*libqt6widgets6" >/dev/null || {
  echo "package does not depend on the Qt 6 runtime"; dpkg-deb --info "$deb"; exit 1; }
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/kestrane usr/bin/doravel usr/bin/bussim usr/bin/flowbus usr/share/man/man1/flowbus.1.gz \
         usr/share/applications/kestrane.desktop \
         usr/share/icons/hicolor/scalable/apps/doravel.svg \
         "usr/lib/systemd/system/flowbus-watch@.service" usr/share/doc/flowbus-tools/examples/watch.conf; do
  [ -e "$scratch/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
# Each menu entry starts a program of the package and shows an icon of it.
for entry in "$scratch"/root/usr/share/applications/*.desktop; do
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$scratch/root/usr/bin/$program" ] || { echo "$(basename "$entry") starts '$program', not in the package"; exit 1; }
  [ -e "$scratch/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    { echo "$(basename "$entry") shows the icon '$icon', not in the package"; exit 1; }
done
grep -q "^ExecStart=/usr/bin/flowbus watch --config /etc/flowbus/%i.conf$" \
  "$scratch/root/usr/lib/systemd/system/flowbus-watch@.service" ||
  { echo "the unit does not start the package's flowbus"; exit 1; }
grep -q "^#every = " "$scratch/root/usr/share/doc/flowbus-tools/examples/watch.conf" ||
  { echo "the example configuration lacks its keys"; exit 1; }
# Debian's package check finds no error (its warnings, such as the windows
# having no manual page, are left to it to say).
lintian --fail-on error "$deb" || { echo "lintian finds errors in the package"; exit 1; }
"$scratch/root/usr/bin/bussim" --help | grep -q -- "--link"
"$scratch/root/usr/bin/flowbus" --version | grep -q "^flowbus "
echo "package $(basename "$deb") installs and runs"
