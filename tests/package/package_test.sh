#!/bin/bash
# The Debian packages of the default build.
#
#   package_test.sh build    SOURCE_DIR BUILD_DIR DEB_DIR
#   package_test.sh contents DEB_DIR IMAGE
#   package_test.sh upgrade  DEB_DIR DUXSIM IMAGE
#
# build:    scripts/package makes the packages into DEB_DIR; lintian finds
#           no error (its findings are printed).
# contents: the files of each package, its fields (the product and the
#           image's version in the description, dependencies computed from
#           the binaries), the checksums, and the postinst, run with
#           stand-ins for setcap: it grants the capability, and where that is
#           impossible the install still succeeds and the command is shown.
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
  debs=$1 image=$2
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
    ./usr/share/man/man1/$program.1.gz | sort >"$work/wizard.expected"
  diff -u "$work/wizard.expected" "$work/wizard.files" ||
    fail "files of $wizard"
  files "$sim" >"$work/sim.files"
  printf '%s\n' ./usr/bin/duxsim ./usr/share/doc/duxsim/changelog.gz \
    ./usr/share/doc/duxsim/copyright ./usr/share/man/man1/duxsim.1.gz |
    sort >"$work/sim.expected"
  diff -u "$work/sim.expected" "$work/sim.files" || fail "files of $sim"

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
  for deb in "$wizard" "$sim"; do
    rm -rf "$work/x" "$work/c"
    dpkg-deb -x "$deb" "$work/x" && dpkg-deb -e "$deb" "$work/c" || fail "unpack $deb"
    (cd "$work/x" && md5sum --quiet -c "$work/c/md5sums") || fail "md5sums of $deb"
    for bin in "$work"/x/usr/bin/*; do
      readelf -S "$bin" | grep -qE '\.(symtab|debug_info)' &&
        fail "$bin in $deb is not stripped"
    done
  done

  # Maintainer scripts: only the postinst of the wizard; nothing on removal.
  dpkg-deb -e "$wizard" "$work/wc"
  [ "$(ls "$work/wc" | tr '\n' ' ')" = "control md5sums postinst " ] ||
    fail "control members: $(ls "$work/wc" | tr '\n' ' ')"
  dpkg-deb -e "$sim" "$work/sc"
  [ "$(ls "$work/sc" | tr '\n' ' ')" = "control md5sums " ] ||
    fail "duxsim control members: $(ls "$work/sc" | tr '\n' ' ')"
  postinst=$work/wc/postinst
  grep -qF 'setcap cap_net_bind_service=+ep "$prog"' "$postinst" ||
    fail "the capability is not recorded in the postinst"
  # Run with a stand-in setcap that succeeds, one that fails (a file system
  # without extended attributes), and none at all.
  mkdir -p "$work/ok" "$work/refuses" "$work/none"
  printf '#!/bin/sh\necho "$*" >>%s\n' "$work/granted" >"$work/ok/setcap"
  printf '#!/bin/sh\necho "Operation not supported" >&2\nexit 1\n' \
    >"$work/refuses/setcap"
  chmod +x "$work/ok/setcap" "$work/refuses/setcap"
  PATH=$work/ok /bin/sh "$postinst" configure 2>"$work/err" ||
    fail "postinst failed"
  [ "$(cat "$work/granted")" = "cap_net_bind_service=+ep /usr/bin/$program" ] ||
    fail "postinst ran: setcap $(cat "$work/granted")"
  [ ! -s "$work/err" ] || fail "postinst complained: $(cat "$work/err")"
  for bin in refuses none; do
    PATH=$work/$bin /bin/sh "$postinst" configure 2>"$work/err" ||
      fail "postinst fails without a working setcap ($bin)"
    grep -qF "setcap cap_net_bind_service=+ep /usr/bin/$program" "$work/err" ||
      fail "postinst does not show the command ($bin): $(cat "$work/err")"
  done
  : >"$work/granted"
  PATH=$work/ok /bin/sh "$postinst" abort-upgrade 2>/dev/null || fail "abort-upgrade"
  [ ! -s "$work/granted" ] || fail "setcap run outside configure"
  echo "PASS: $(basename "$wizard") and $(basename "$sim")"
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
