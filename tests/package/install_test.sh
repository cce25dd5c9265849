#!/bin/bash
# cmake --install: the files and where they go; run by root it grants the
# program the capability to bind the TFTP ports and says so, run by another
# user it prints the command instead, and a staged install (DESTDIR) leaves
# the capability to the package. The desktop program never gets one: root's
# install gives its helper the capability for the group dux-upgrade (made
# when missing) and adds the user who ran sudo; the test takes that user
# out of the group again, and removes the group if it made it.
#
#   install_test.sh BUILD_DIR
#
# Needs root (to install as both); exits 77 (skipped) without it.
set -u
build=$1
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
work=$(mktemp -d)
had_group=0
getent group dux-upgrade >/dev/null && had_group=1
had_member=0
id -nG nobody | tr ' ' '\n' | grep -qx dux-upgrade && had_member=1
cleanup() {
  [ $had_member = 1 ] || gpasswd -d nobody dux-upgrade >/dev/null 2>&1
  [ $had_group = 1 ] || groupdel dux-upgrade 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
grant="setcap cap_net_bind_service=+ep"
desktop=0
[ -e "$build/platform/gtk/dux-upgrade-gtk" ] && desktop=1

# As root, through sudo by nobody.
SUDO_USER=nobody cmake --install "$build" --prefix "$work/root" \
  >"$work/log" 2>&1 || { cat "$work/log"; fail "install as root"; }
(cd "$work/root" && find . -type f | sort) >"$work/files"
{
  printf '%s\n' ./bin/dux-upgrade ./bin/duxsim ./share/doc/dux-upgrade/README.md \
    ./share/man/man1/dux-upgrade.1 ./share/man/man1/duxsim.1 \
    ./bin/dux-upgrade-batch ./share/man/man1/dux-upgrade-batch.1
  # The desktop program, where the build has it (GTK 4 installed).
  if [ $desktop = 1 ]; then
    printf '%s\n' ./bin/dux-upgrade-gtk ./share/pixmaps/dux-upgrade.png \
      ./libexec/dux-upgrade-gtk/dux-tftp-bind \
      ./share/applications/org.dux.upgrade.desktop \
      ./share/metainfo/org.dux.upgrade.metainfo.xml \
      ./share/man/man1/dux-upgrade-gtk.1
  fi
} | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "installed files"
for prog in dux-upgrade dux-upgrade-batch; do
  getcap "$work/root/bin/$prog" | grep -q "cap_net_bind_service=ep" ||
    fail "root's install did not grant $prog the capability"
  grep -qF "Granted $work/root/bin/$prog the capability" "$work/log" ||
    fail "root's install does not say so for $prog: $(cat "$work/log")"
done
[ -z "$(getcap "$work/root/bin/duxsim")" ] || fail "duxsim got a capability"
helper=$work/root/libexec/dux-upgrade-gtk/dux-tftp-bind
if [ $desktop = 1 ]; then
  [ -z "$(getcap "$work/root/bin/dux-upgrade-gtk")" ] ||
    fail "the desktop program got a capability"
  getcap "$helper" | grep -q "cap_net_bind_service=ep" ||
    fail "root's install did not grant the helper the capability"
  [ "$(stat -c '%U:%G %a' "$helper")" = "root:dux-upgrade 750" ] ||
    fail "helper: $(stat -c '%U:%G %a' "$helper")"
  id -nG nobody | tr ' ' '\n' | grep -qx dux-upgrade ||
    fail "the user who ran sudo is not in the group"
  grep -qF "added nobody to the group dux-upgrade" "$work/log" ||
    fail "root's install does not say it added the user: $(cat "$work/log")"
fi

# As nobody: the files, no capability, the command. (The install's own list
# of files, written into the build folder, is not nobody's to write.)
mkdir "$work/user" && chown nobody "$work/user"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
  cmake --install "$build" --prefix "$work/user" >"$work/log" 2>&1
[ -x "$work/user/bin/dux-upgrade" ] || { cat "$work/log"; fail "install as nobody"; }
for prog in dux-upgrade dux-upgrade-batch; do
  [ -z "$(getcap "$work/user/bin/$prog")" ] ||
    fail "an install without privilege shows a capability on $prog"
  grep -qF "run as root: $grant $work/user/bin/$prog" "$work/log" ||
    fail "no command for the user for $prog: $(cat "$work/log")"
done
if [ $desktop = 1 ]; then
  [ -z "$(getcap "$work/user/libexec/dux-upgrade-gtk/dux-tftp-bind")" ] ||
    fail "an install without privilege shows a capability on the helper"
  grep -qF "group dux-upgrade bind UDP ports 69 to 168 with dux-upgrade-gtk, run as root: DUX_TFTP_BIND=$work/user/libexec/dux-upgrade-gtk/dux-tftp-bind sh " \
    "$work/log" || fail "no command for the helper: $(cat "$work/log")"
fi

# Staged, as root: the package grants it on the target system.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/log" 2>&1 ||
  fail "staged install"
[ -z "$(getcap -r "$work/stage")" ] ||
  fail "a staged install set a capability: $(getcap -r "$work/stage")"
grep -qF "Staged install" "$work/log" || fail "staged install: $(cat "$work/log")"
echo "PASS: install as root (capability granted; the desktop program's helper" \
  "for its group), as nobody (commands shown), staged"
