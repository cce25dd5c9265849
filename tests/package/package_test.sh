#!/bin/bash
# The Debian packages of the default build.
#
#   package_test.sh build    SOURCE_DIR BUILD_DIR DEB_DIR
#   package_test.sh contents DEB_DIR IMAGE [DESKTOP]
#   package_test.sh upgrade  DEB_DIR DUXSIM IMAGE
#   package_test.sh desktop  DEB_DIR DUXSIM IMAGE
#
# build:    scripts/package makes the packages into DEB_DIR from BUILD_DIR,
#           emptied first: a Release build from scratch, as a user's install
#           command makes it, but with warnings as errors, so that a warning
#           that only the optimiser of a Release build finds fails here;
#           lintian finds no error (its findings are printed).
# contents: the files of each package, its fields (the version with the
#           firmware's, the product and the
#           image's version in the description, which says that the image
#           is a synthetic test image, dependencies computed from the
#           binaries), the checksums, and the postinst, run with
#           stand-ins for setcap: it grants the capability, and where that is
#           impossible the install still succeeds and the command is shown;
#           the copyright file of each, machine-readable, naming Expat.
#           DESKTOP names the desktop program when the build has it: its
#           package then exists, pulls in GTK (and the others do not), and
#           its postinst grants the capability to its helper, for the group
#           dux-upgrade, never to the desktop program; without DESKTOP there
#           is no such package.
# desktop:  the desktop program's package unpacked and its postinst run
#           (with the helper's path in the unpacked tree; it makes the
#           group dux-upgrade, which the test removes again if it made it):
#           the files with their modes and capabilities (the program has
#           none, the helper root:dux-upgrade 0750 with
#           cap_net_bind_service), then the program as nobody in the group
#           (tests/gtk/desktop_wizard.sh packaged): on the accessibility
#           bus, the image delivered through the helper (needs root).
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
app_id=org.dux.upgrade
arch=$(dpkg --print-architecture)

case $mode in
build)
  src=$1 build=$2 debs=$3
  command -v lintian >/dev/null || fail "lintian is not installed"
  rm -rf "$debs" "$build"
  CMAKE_ARGS="${CMAKE_ARGS:-} -DDUX_WERROR=ON" \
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
  # The wizards' versions carry the firmware's (the file's name too), the
  # simulated device's does not.
  release=$(dpkg-deb -f "$sim" Version)
  for deb in "$wizard" $(ls "$debs"/${program}-gtk_*_"$arch".deb 2>/dev/null); do
    [ "$(dpkg-deb -f "$deb" Version)" = "$release+fw$version" ] ||
      fail "$deb: version $(dpkg-deb -f "$deb" Version), not $release+fw$version"
    [ "$(basename "$deb")" = "$(dpkg-deb -f "$deb" Package)_$release+fw${version}_$arch.deb" ] ||
      fail "$deb: named after another version"
  done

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
    printf '%s\n' ./usr/bin/$desktop ./usr/libexec/$desktop/dux-tftp-bind \
      ./usr/share/applications/$app_id.desktop \
      ./usr/share/metainfo/$app_id.metainfo.xml \
      ./usr/share/doc/$desktop/changelog.gz ./usr/share/doc/$desktop/copyright \
      ./usr/share/man/man1/$desktop.1.gz ./usr/share/pixmaps/$program.png |
      sort >"$work/gtk.expected"
    diff -u "$work/gtk.expected" "$work/gtk.files" || fail "files of $gtk"
    [ "$(dpkg-deb -f "$gtk" Package)" = "$desktop" ] || fail "package name"
    [ "$(dpkg-deb -f "$gtk" Suggests)" = duxsim ] ||
      fail "$gtk suggests: $(dpkg-deb -f "$gtk" Suggests)"
    dpkg-deb -f "$gtk" Depends | grep -qE "(^|, )adduser(,|$)" ||
      fail "$gtk does not depend on adduser (its postinst adds the group)"
    for lib in libc6 libgtk-4-1; do
      dpkg-deb -f "$gtk" Depends | grep -q "\b$lib (>= " ||
        fail "$gtk does not depend on $lib: $(dpkg-deb -f "$gtk" Depends)"
    done
    # The menu entry starts the packaged program with the packaged icon and
    # names the window class that the program gives its windows; it and the
    # metadata for software centres pass their validators without a remark.
    rm -rf "$work/g"
    dpkg-deb -x "$gtk" "$work/g"
    entry=$work/g/usr/share/applications/$app_id.desktop
    grep -qx "Exec=$desktop" "$entry" || fail "menu entry: $(cat "$entry")"
    grep -qx "Icon=$program" "$entry" || fail "menu entry: $(cat "$entry")"
    grep -qx "StartupWMClass=$app_id" "$entry" ||
      fail "menu entry: $(cat "$entry")"
    said=$(desktop-file-validate "$entry" 2>&1) ||
      fail "desktop-file-validate: $said"
    [ -z "$said" ] || fail "desktop-file-validate remarks: $said"
    meta=$work/g/usr/share/metainfo/$app_id.metainfo.xml
    said=$(appstreamcli validate --no-net "$meta" 2>&1) ||
      fail "appstreamcli validate: $said"
    [ "$said" = "✔ Validation was successful." ] ||
      fail "appstreamcli validate remarks: $said"
    grep -qF "<launchable type=\"desktop-id\">$app_id.desktop<" "$meta" ||
      fail "the metadata does not launch $app_id.desktop"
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
  # The default build carries a generated image: each wizard's package says
  # so in its synopsis and, in full, in its description (wrapped: the lines
  # joined again).
  for deb in "$wizard" $gtk; do
    said=$(dpkg-deb -f "$deb" Description)
    echo "$said" | head -n 1 | grep -qF "(synthetic test image $version)" ||
      fail "$deb: the synopsis does not say synthetic: $(echo "$said" | head -n 1)"
    echo "$said" | tail -n +2 | tr -s ' \n' '  ' | grep -qF \
      "is a synthetic test image for the simulated device, not firmware for a real device." ||
      fail "$deb: the description does not say synthetic: $said"
  done
  # Computed from the binaries: the terminal library, the C library, and
  # for duxsim the crypto library.
  for lib in libc6 libncursesw6; do
    dpkg-deb -f "$wizard" Depends | grep -q "\b$lib (>= " ||
      fail "$wizard does not depend on $lib: $(dpkg-deb -f "$wizard" Depends)"
  done
  dpkg-deb -f "$sim" Depends | grep -q "\blibssl3 (>= " ||
    fail "duxsim does not depend on libssl3"

  # Each package states the licence, in the machine-readable form.
  for deb in "$wizard" "$sim" $gtk; do
    pkg=$(dpkg-deb -f "$deb" Package)
    dpkg-deb --fsys-tarfile "$deb" |
      tar -xOf - ./usr/share/doc/$pkg/copyright >"$work/copyright"
    head -n 1 "$work/copyright" | grep -qx \
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "copyright of $deb is not machine-readable"
    grep -qx 'License: Expat' "$work/copyright" ||
      fail "copyright of $deb names no Expat licence"
    grep -q '^ Permission is hereby granted' "$work/copyright" ||
      fail "copyright of $deb lacks the licence text"
  done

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
  # The desktop program's postinst gives its helper, never the program, the
  # capability, for the group dux-upgrade only, and on a first installation
  # adds the user who ran sudo (or pkexec) to it and says so; without one it
  # tells the command, and one that names no user here it skips with a line.
  # Every command it runs is a stand-in that writes down what it was asked.
  check_desktop_postinst() {
    local postinst=$1 prog=$2 cmd helper=/usr/libexec/$2/dux-tftp-bind
    local fake=$work/fake
    rm -rf "$fake" && mkdir "$fake"
    for cmd in addgroup adduser chown chmod setcap; do
      printf '#!/bin/sh\necho "%s $*" >>%s\n' "$cmd" "$work/calls" \
        >"$fake/$cmd"
    done
    # No group yet; alice (uid 1000) is in none, and the only user.
    cat >"$fake/getent" <<'GETENT'
#!/bin/sh
case "$1 $2" in
  "passwd 1000" | "passwd alice") echo alice:x:1000: ;;
  *) exit 2 ;;
esac
GETENT
    printf '#!/bin/sh\necho alice\n' >"$fake/id"
    # An override of the helper's owner and mode when $work/override exists.
    printf '#!/bin/sh\n[ "$1" = --list ] && [ -e %s ] && echo "root staff 0755 $2"\n' \
      "$work/override" >"$fake/dpkg-statoverride"
    chmod +x "$fake"/*
    rm -f "$work/override"
    # Arguments: the version configured before ("" on a first installation),
    # then variables for the environment.
    run() {
      local before=$1
      shift
      : >"$work/calls"
      env -i PATH="$fake:/usr/bin:/bin" "$@" /bin/sh "$postinst" configure \
        "$before" >"$work/out" 2>&1 || fail "postinst failed: $(cat "$work/out")"
    }
    setup="addgroup --quiet --system dux-upgrade
chown root:dux-upgrade $helper
chmod 0750 $helper
setcap cap_net_bind_service=+ep $helper"
    for who in SUDO_USER=alice PKEXEC_UID=1000; do
      run "" "$who"
      [ "$(cat "$work/calls")" = "$setup
adduser --quiet alice dux-upgrade" ] ||
        fail "postinst of $prog with $who ran: $(cat "$work/calls")"
      grep -qF "added alice to the group dux-upgrade" "$work/out" ||
        fail "postinst with $who does not say so: $(cat "$work/out")"
      # An upgrade adds nobody: a member the administrator took out stays
      # out.
      run 1.0 "$who"
      [ "$(cat "$work/calls")" = "$setup" ] ||
        fail "postinst of an upgrade with $who ran: $(cat "$work/calls")"
    done
    for who in SUDO_USER=root PKEXEC_UID=0 X=1; do
      run "" "$who"
      [ "$(cat "$work/calls")" = "$setup" ] ||
        fail "postinst of $prog with $who ran: $(cat "$work/calls")"
      grep -qF "sudo adduser USER dux-upgrade (then log in again)" \
        "$work/out" || fail "postinst with $who: $(cat "$work/out")"
    done
    # A user that this system does not have (sudo chroot IMAGE apt install):
    # one line, nobody added, the rest done.
    for who in SUDO_USER=ghost PKEXEC_UID=4242; do
      run "" "$who"
      [ "$(cat "$work/calls")" = "$setup" ] ||
        fail "postinst of $prog with $who ran: $(cat "$work/calls")"
      [ "$(grep -c "$who names no user of this system" "$work/out")" = 1 ] ||
        fail "postinst with $who: $(cat "$work/out")"
      echo "postinst with $who: $(cat "$work/out")"
    done
    # Owner and mode recorded with dpkg-statoverride are the administrator's.
    touch "$work/override"
    run "" X=1
    [ "$(cat "$work/calls")" = "addgroup --quiet --system dux-upgrade
setcap cap_net_bind_service=+ep $helper" ] ||
      fail "postinst with an override ran: $(cat "$work/calls")"
    rm -f "$work/override"
    grep -q "setcap.*/usr/bin/" "$postinst" &&
      fail "the postinst gives the program itself a capability"
    : >"$work/calls"
    PATH=$fake:/usr/bin:/bin /bin/sh "$postinst" abort-upgrade || fail "abort"
    [ ! -s "$work/calls" ] || fail "postinst ran outside configure"
  }
  check_postinst "$work/wc/postinst" "$program" "$program-batch"
  [ -z "$desktop" ] || check_desktop_postinst "$work/gc/postinst" "$desktop"
  echo "PASS: $(basename "$wizard") and $(basename "$sim")${gtk:+ and $(basename "$gtk")}"
  ;;

desktop)
  debs=$1 sim=$2 image=$3
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root to run the postinst and the program as nobody"
    exit 77
  fi
  gtk=$(ls "$debs"/${program}-gtk_*_"$arch".deb 2>/dev/null)
  [ -f "$gtk" ] || fail "no desktop package in $debs"
  had_group=0
  getent group dux-upgrade >/dev/null && had_group=1
  trap '[ $had_group = 1 ] || groupdel dux-upgrade 2>/dev/null; rm -rf "$work"' EXIT
  chmod 755 "$work"
  dpkg-deb -x "$gtk" "$work/root" && dpkg-deb -e "$gtk" "$work/control" ||
    fail "cannot unpack $gtk"
  helper=$work/root/usr/libexec/$program-gtk/dux-tftp-bind
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DUX_TFTP_BIND="$helper" \
    /bin/sh "$work/control/postinst" configure || fail "postinst failed"
  echo "--- the installed files: mode, owner, capabilities ---"
  (cd "$work/root" && find . -type f -printf '%M %u:%g /%P\n' | sort)
  getcap -r "$work/root" | sed "s|$work/root||"
  [ -z "$(getcap "$work/root/usr/bin/$program-gtk")" ] ||
    fail "the desktop program carries a capability"
  getcap "$helper" | grep -q "cap_net_bind_service=ep" ||
    fail "the helper lacks the capability"
  [ "$(stat -c '%U:%G %a' "$helper")" = "root:dux-upgrade 750" ] ||
    fail "helper: $(stat -c '%U:%G %a' "$helper")"
  "$(dirname "$0")/../gtk/desktop_wizard.sh" packaged \
    "$work/root/usr/bin/$program-gtk" "$sim" "$image"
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
