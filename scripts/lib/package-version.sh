# shellcheck shell=bash
# Sourced by scripts/package (and its test): the Debian version of a
# package that carries firmware.
#
#   package_version RELEASE FIRMWARE
#
# prints RELEASE+fwFIRMWARE, the firmware's version text with every
# character that a Debian version cannot hold here (outside letters,
# digits, '.', '+' and '~') made '.'; RELEASE alone when FIRMWARE is empty.
# So a later firmware of the same release sorts after the earlier one
# (1.0.0+fw9.9.1z < 1.0.0+fw9.9.2z), a later release after both
# (1.0.1+fw9.9.1z), and any of them after a package of RELEASE alone.
package_version() {
  local firmware
  firmware=$(printf '%s' "$2" | tr -c 'A-Za-z0-9.+~' .)
  if [ -n "$firmware" ]; then
    echo "$1+fw$firmware"
  else
    echo "$1"
  fi
}
