#!/usr/bin/env bash
# Builds the Debian packages from a finished build tree, checks what each holds
# and depends on, unpacks them into a scratch root and runs the tools from there.
# usage: deb_test.sh BUILD_DIR gui|headless
#   headless: a build without the windows, which packages flowbus alone.
set -euo pipefail
build_dir=$1
kind=${2:-gui}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
packages=(flowbus)
[ "$kind" = gui ] && packages+=(flowbus-desktop)

(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >/dev/null)
expected=$(for p in "${packages[@]}"; do echo "${p}_${version}_${arch}.deb"; done | sort)
made=$(cd "$scratch/out" && ls -- *.deb | sort)
[ "$made" = "$expected" ] || fail "cpack made [$made], not [$expected]"

deb() { echo "$scratch/out/$1_${version}_${arch}.deb"; }
for p in "${packages[@]}"; do
  dpkg -x "$(deb "$p")" "$scratch/$p"
  dpkg -x "$(deb "$p")" "$scratch/root"
done

# Every file the build installs lands in one of the packages: an install rule
# without its component would drop the file from all of them.
DESTDIR="$scratch/installed" cmake --install "$build_dir" --prefix /usr >/dev/null
(cd "$scratch/installed" && find . ! -type d | sort) >"$scratch/installed.list"
(cd "$scratch/root" && find . ! -type d | sort) >"$scratch/packaged.list"
diff "$scratch/installed.list" "$scratch/packaged.list" >&2 ||
  fail "the packages do not hold what the build installs (< installed only, > packaged only)"
# ... and in one only: dpkg refuses two packages that ship the same file.
if [ "$kind" = gui ]; then
  shared=$(comm -12 <(cd "$scratch/flowbus" && find . ! -type d | sort) \
                    <(cd "$scratch/flowbus-desktop" && find . ! -type d | sort))
  [ -z "$shared" ] || fail "files in both packages: $shared"
fi

# The command-line tools and the service, with no window or menu entry.
for f in usr/bin/bussim usr/bin/flowbus usr/share/man/man1/flowbus.1.gz \
         "usr/lib/systemd/system/flowbus-watch@.service" usr/share/doc/flowbus/examples/watch.conf \
         usr/share/doc/flowbus/copyright usr/share/doc/flowbus/changelog.gz; do
  [ -e "$scratch/flowbus/$f" ] || fail "missing from flowbus: $f"
done
for f in usr/bin/kestrane usr/bin/doravel usr/share/applications usr/share/icons; do
  [ ! -e "$scratch/flowbus/$f" ] || fail "flowbus holds $f, which belongs to the desktop"
done
# Nothing it runs needs Qt's GUI or X, neither directly (Depends) nor through a library (ldd).
gui_libraries='libqt6(gui|widgets|charts|opengl|xcb)|libx11|libxcb|libxkbcommon|libgl1|libegl|libopengl|libwayland'
depends=$(dpkg-deb -f "$(deb flowbus)" Depends)
echo "flowbus Depends: $depends"
! grep -Eiq "$gui_libraries" <<<"$depends" || fail "flowbus depends on GUI libraries: $depends"
grep -q "libqt6core6" <<<"$depends" && grep -q "libmosquitto" <<<"$depends" ||
  fail "flowbus's Depends lack the libraries its programs link: $depends"
for program in flowbus bussim; do
  ! ldd "$scratch/flowbus/usr/bin/$program" | grep -Eiq "$gui_libraries" ||
    fail "$program loads GUI libraries: $(ldd "$scratch/flowbus/usr/bin/$program" | grep -Ei "$gui_libraries")"
done

if [ "$kind" = gui ]; then
  for f in usr/bin/kestrane usr/bin/doravel usr/share/applications/kestrane.desktop \
           usr/share/applications/doravel.desktop usr/share/icons/hicolor/scalable/apps/kestrane.svg \
           usr/share/icons/hicolor/scalable/apps/doravel.svg \
           usr/share/doc/flowbus-desktop/copyright usr/share/doc/flowbus-desktop/changelog.gz; do
    [ -e "$scratch/flowbus-desktop/$f" ] || fail "missing from flowbus-desktop: $f"
  done
  depends=$(dpkg-deb -f "$(deb flowbus-desktop)" Depends)
  echo "flowbus-desktop Depends: $depends"
  grep -Eq "(^|, )flowbus \(= $version\)(,|$)" <<<"$depends" ||
    fail "flowbus-desktop does not depend on flowbus (= $version): $depends"
  grep -q "libqt6widgets6" <<<"$depends" || fail "flowbus-desktop does not depend on Qt Widgets: $depends"
  grep -Eq "(^|, )qt6-translations-l10n(,|$)" <<<"$depends" ||
    fail "flowbus-desktop does not depend on Qt's translations (its dialogs in Russian): $depends"
  # Each menu entry starts a program of the package and shows an icon of it.
  for entry in "$scratch"/flowbus-desktop/usr/share/applications/*.desktop; do
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -x "$scratch/flowbus-desktop/usr/bin/$program" ] ||
      fail "$(basename "$entry") starts '$program', not in the package"
    [ -e "$scratch/flowbus-desktop/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
      fail "$(basename "$entry") shows the icon '$icon', not in the package"
  done
fi

for p in "${packages[@]}"; do
  # An installed flowbus-tools, the single package before the split, makes way for these.
  [ "$(dpkg-deb -f "$(deb "$p")" Replaces)" = flowbus-tools ] || fail "$p does not replace flowbus-tools"
  breaks=$(dpkg-deb -f "$(deb "$p")" Breaks)
  re='^flowbus-tools \(<< ([^)]+)\)$'
  [[ $breaks =~ $re ]] &&
    dpkg --compare-versions 0.1.0 lt "${BASH_REMATCH[1]}" &&
    dpkg --compare-versions "${BASH_REMATCH[1]}" le "$version" ||
    fail "$p does not break the flowbus-tools before it: Breaks: $breaks"
  # The changelog's latest entry is this version.
  top=$(zcat "$scratch/$p/usr/share/doc/$p/changelog.gz" | head -1)
  [[ $top == "flowbus ($version) "* ]] || fail "$p's changelog starts '$top', not with flowbus ($version)"
done

grep -q "^ExecStart=/usr/bin/flowbus watch --config /etc/flowbus/%i.conf$" \
  "$scratch/root/usr/lib/systemd/system/flowbus-watch@.service" ||
  fail "the unit does not start the package's flowbus"
grep -q "^#every = " "$scratch/root/usr/share/doc/flowbus/examples/watch.conf" ||
  fail "the example configuration lacks its keys"
# Debian's package check finds no error (its warnings, such as the windows
# having no manual page, are left to it to say).
for p in "${packages[@]}"; do
  lintian --fail-on error "$(deb "$p")" || fail "lintian finds errors in $p"
done
"$scratch/flowbus/usr/bin/bussim" --help | grep -q -- "--link"
"$scratch/flowbus/usr/bin/flowbus" --version | grep -q "^flowbus $version"
echo "packages $(cd "$scratch/out" && echo *.deb) install and run"
