#!/bin/bash
# cmake --install: the files and where they go; run by root it grants the
# program the capability to bind the TFTP ports and says so, run by another
# user it prints the command instead, and a staged install (DESTDIR) leaves
# the capability to the package.
#
#   install_test.sh BUILD_DIR
#
# Needs root (to install as both); exits 77 (skipped) without it.
set -u
build=$1
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
grant="setcap cap_net_bind_service=+ep"

# As root.
cmake --install "$build" --prefix "$work/root" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "install as root"; }
(cd "$work/root" && find . -type f | sort) >"$work/files"
{
  printf '%s\n' ./bin/dux-upgrade ./bin/duxsim ./share/doc/dux-upgrade/README.md \
    ./share/man/man1/dux-upgrade.1 ./share/man/man1/duxsim.1 \
    ./bin/dux-upgrade-batch ./share/man/man1/dux-upgrade-batch.1
  # The desktop program, where the build has it (GTK 4 installed).
  if [ -e "$build/platform/gtk/dux-upgrade-gtk" ]; then
    printf '%s\n' ./bin/dux-upgrade-gtk ./share/pixmaps/dux-upgrade.png \
      ./share/applications/dux-upgrade-gtk.desktop \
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

# Staged, as root: the package grants it on the target system.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/log" 2>&1 ||
  fail "staged install"
[ -z "$(getcap "$work/stage/usr/bin/dux-upgrade")" ] ||
  fail "a staged install set the capability"
grep -qF "Staged install" "$work/log" || fail "staged install: $(cat "$work/log")"
echo "PASS: install as root (capability granted), as nobody (command shown), staged"
