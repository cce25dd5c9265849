#!/bin/bash
# The Debian packages of the default build.
#
#   package_test.sh build    SOURCE_DIR BUILD_DIR DEB_DIR
#   package_test.sh contents DEB_DIR IMAGE [DESKTOP]
#   package_test.sh upgrade  DEB_DIR DUXSIM IMAGE
#
# build:    scripts/package makes the packages into DEB_DIR; lintian finds
#           no error (its findings are printed).
# contents: the files of each package, its fields (the product and the
#           image's version in the description, dependencies computed from
#           the binaries), the checksums, and the postinst, run with
#           stand-ins for setcap: it grants the capability, and where that is
#           impossible the install still succeeds and the command is shown.
#           DESKTOP names the desktop program when the build has it: its
#           package then exists, pulls in GTK (and the others do not), and
#           its postinst grants the desktop program the capability;
#           without DESKTOP there is no such package.
# upgrade:  the packaged program, unpacked and given the capability, runs a
#           whole upgrade as nobody against duxsim, binding UDP port 69 in a
#           private network namespace (needs root; 77 = skipped without).
set -u
mode=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../support/sim-lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

program=dux-upgrade
product=DUXT6eM
arch=$(dpkg --print-architecture)

case $mode in
build)
  src=$1 build=$2 debs=$3
  command -v lintian >/dev/null || fail "lintian is not installed"
  rm -rf "$debs"
  "$src/scripts/package" "$build" "$debs" >"$work/log" 2>&1
  status=$?
  cat "$work/log"
  [ $status = 0 ] || fail "scripts/package ended with status $status"
  grep -q '^E: ' "$work/log" && fail "lintian errors"
  grep -q "^(lintian is not installed" "$work/log" && fail "not checked"
  echo "PASS: packages built, no lintian error"
  ;;

contents)
  debs=$1 image=$2 desktop=${3:-}
  version=$(image_version "$image")
  wizard=$(ls "$debs"/${program}_*_"$arch".deb 2>/dev/null)
  sim=$(ls "$debs"/duxsim_*_"$arch".deb 2>/dev/null)
  [ -f "$wizard" ] && [ -f "$sim" ] || fail "packages missing in $debs"

  # Exactly these files: nothing of one package in the other, so that the
  # wizards of two models and duxsim install side by side.
  files() { dpkg-deb -c "$1" | grep -v '^d' | awk '{print $6}' | sort; }
  files "$wizard" >"$work/wizard.files"
  printf '%s\n' ./usr/bin/$program ./usr/share/doc/$program/README.md.gz \
    ./usr/share/doc/$program/changelog.gz ./usr/share/doc/$program/copyright \
    ./usr/share/man/man1/$program.1.gz ./usr/bin/$program-batch \
    ./usr/share/man/man1/$program-batch.1.gz | sort >"$work/wizard.expected"
  diff -u "$work/wizard.expected" "$work/wizard.files" ||
    fail "files of $wizard"
  files "$sim" >"$work/sim.files"
  printf '%s\n' ./usr/bin/duxsim ./usr/share/doc/duxsim/changelog.gz \
    ./usr/share/doc/duxsim/copyright ./usr/share/man/man1/duxsim.1.gz |
    sort >"$work/sim.expected"
  diff -u "$work/sim.expected" "$work/sim.files" || fail "files of $sim"
  gtk=$(ls "$debs"/${program}-gtk_*_"$arch".deb 2>/dev/null)
  if [ -z "$desktop" ]; then
    [ -z "$gtk" ] || fail "a desktop package from a build without it: $gtk"
  else
    [ -f "$gtk" ] || fail "no package of $desktop in $debs"
    files "$gtk" >"$work/gtk.files"
    printf '%s\n' ./usr/bin/$desktop ./usr/share/applications/$desktop.desktop \
      ./usr/share/doc/$desktop/changelog.gz ./usr/share/doc/$desktop/copyright \
      ./usr/share/man/man1/$desktop.1.gz ./usr/share/pixmaps/$program.png |
      sort >"$work/gtk.expected"
    diff -u "$work/gtk.expected" "$work/gtk.files" || fail "files of $gtk"
    [ "$(dpkg-deb -f "$gtk" Package)" = "$desktop" ] || fail "package name"
    [ "$(dpkg-deb -f "$gtk" Suggests)" = duxsim ] ||
      fail "$gtk suggests: $(dpkg-deb -f "$gtk" Suggests)"
    for lib in libc6 libgtk-4-1; do
      dpkg-deb -f "$gtk" Depends | grep -q "\b$lib (>= " ||
        fail "$gtk does not depend on $lib: $(dpkg-deb -f "$gtk" Depends)"
    done
    # The menu entry starts the packaged program with the packaged icon.
    dpkg-deb --fsys-tarfile "$gtk" |
      tar -xOf - ./usr/share/applications/$desktop.desktop >"$work/entry"
    grep -qx "Exec=$desktop" "$work/entry" || fail "menu entry: $(cat "$work/entry")"
    grep -qx "Icon=$program" "$work/entry" || fail "menu entry: $(cat "$work/entry")"
  fi
  # The terminal program and duxsim pull in no graphics library.
  for deb in "$wizard" "$sim"; do
    dpkg-deb -f "$deb" Depends | grep -qE '\blib(gtk|gdk|X11)' &&
      fail "$deb depends on graphics: $(dpkg-deb -f "$deb" Depends)"
  done

  [ "$(dpkg-deb -f "$wizard" Package)" = $program ] || fail "package name"
  synopsis=$(dpkg-deb -f "$wizard" Description | head -n 1)
  echo "$synopsis" | grep -qF "$product" || fail "no $product in: $synopsis"
  echo "$synopsis" | grep -qF "$version" || fail "no $version in: $synopsis"
  # Computed from the binaries: the terminal library, the C library, and
  # for duxsim the crypto library.
  for lib in libc6 libncursesw6; do
    dpkg-deb -f "$wizard" Depends | grep -q "\b$lib (>= " ||
      fail "$wizard does not depend on $lib: $(dpkg-deb -f "$wizard" Depends)"
  done
  dpkg-deb -f "$sim" Depends | grep -q "\blibssl3 (>= " ||
    fail "duxsim does not depend on libssl3"

  # The files as the checksums list them, and stripped binaries.
  for deb in "$wizard" "$sim" $gtk; do
    rm -rf "$work/x" "$work/c"
    dpkg-deb -x "$deb" "$work/x" && dpkg-deb -e "$deb" "$work/c" || fail "unpack $deb"
    (cd "$work/x" && md5sum --quiet -c "$work/c/md5sums") || fail "md5sums of $deb"
    for bin in "$work"/x/usr/bin/*; do
      readelf -S "$bin" | grep -qE '\.(symtab|debug_info)' &&
        fail "$bin in $deb is not stripped"
    done
  done

  # Maintainer scripts: only the postinsts of the wizard and the desktop
  # program; nothing on removal.
  dpkg-deb -e "$wizard" "$work/wc"
  [ "$(ls "$work/wc" | tr '\n' ' ')" = "control md5sums postinst " ] ||
    fail "control members: $(ls "$work/wc" | tr '\n' ' ')"
  dpkg-deb -e "$sim" "$work/sc"
  [ "$(ls "$work/sc" | tr '\n' ' ')" = "control md5sums " ] ||
    fail "duxsim control members: $(ls "$work/sc" | tr '\n' ' ')"
  if [ -n "$desktop" ]; then
    dpkg-deb -e "$gtk" "$work/gc"
    [ "$(ls "$work/gc" | tr '\n' ' ')" = "control md5sums postinst " ] ||
      fail "desktop control members: $(ls "$work/gc" | tr '\n' ' ')"
  fi
  # A postinst grants its program the capability. Run with a stand-in setcap
  # that succeeds, one that fails (a file system without extended
  # attributes), and none at all.
  mkdir -p "$work/ok" "$work/refuses" "$work/none"
  printf '#!/bin/sh\necho "$*" >>%s\n' "$work/granted" >"$work/ok/setcap"
  printf '#!/bin/sh\necho "Operation not supported" >&2\nexit 1\n' \
    >"$work/refuses/setcap"
  chmod +x "$work/ok/setcap" "$work/refuses/setcap"
  # Arguments: the postinst, then every program it must grant.
  check_postinst() {
    local postinst=$1 bin prog
    shift
    grep -qF 'setcap cap_net_bind_service=+ep "$prog"' "$postinst" ||
      fail "the capability is not recorded in $postinst"
    : >"$work/granted"
    PATH=$work/ok /bin/sh "$postinst" configure 2>"$work/err" ||
      fail "postinst failed"
    printf 'cap_net_bind_service=+ep /usr/bin/%s\n' "$@" >"$work/granted.expected"
    diff -u "$work/granted.expected" "$work/granted" ||
      fail "postinst granted other programs than $*"
    [ ! -s "$work/err" ] || fail "postinst complained: $(cat "$work/err")"
    for bin in refuses none; do
      PATH=$work/$bin /bin/sh "$postinst" configure 2>"$work/err" ||
        fail "postinst fails without a working setcap ($bin)"
      for prog in "$@"; do
        grep -qF "setcap cap_net_bind_service=+ep /usr/bin/$prog" "$work/err" ||
          fail "postinst does not show the command ($bin): $(cat "$work/err")"
      done
    done
    : >"$work/granted"
    PATH=$work/ok /bin/sh "$postinst" abort-upgrade 2>/dev/null || fail "abort-upgrade"
    [ ! -s "$work/granted" ] || fail "setcap run outside configure"
  }
  check_postinst "$work/wc/postinst" "$program" "$program-batch"
  [ -z "$desktop" ] || check_postinst "$work/gc/postinst" "$desktop"
  echo "PASS: $(basename "$wizard") and $(basename "$sim")${gtk:+ and $(basename "$gtk")}"
  ;;

upgrade)
  debs=$1 sim=$2 image=$3
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root to set the capability and run as nobody"
    exit 77
  fi
  wizard=$(ls "$debs"/${program}_*_"$arch".deb 2>/dev/null)
  [ -f "$wizard" ] || fail "no package in $debs"
  chmod 755 "$work"
  dpkg-deb -x "$wizard" "$work/root" || fail "cannot unpack $wizard"
  setcap cap_net_bind_service=+ep "$work/root/usr/bin/$program" ||
    fail "setcap"
  "$(dirname "$0")/../e2e/unprivileged_e2e.sh" upgrade \
    "$work/root/usr/bin/$program" "$sim" "$image"
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
