# Installs the Debian packages that a script needs and that are missing.
# Sourced by the scripts in scripts/; defines one function:
#
#   install_missing [--no-recommends] [--no-services] PACKAGE...
#
# Only the packages not yet installed are installed. The package lists are
# refreshed (apt-get update) at most once per run of a top-level script: the
# first refresh is remembered in DUX_APT_UPDATED, which the scripts started
# from this one inherit. As root apt-get runs directly, otherwise through
# sudo. --no-recommends leaves out recommended packages; --no-services keeps
# the services of the packages installed now from being started and from
# being enabled at boot (a service-refusing policy-rc.d during the
# installation, the services disabled afterwards).
#
# A package named with an architecture (wine32:i386) brings that
# architecture in: when dpkg does not know it yet, it is added once
# (dpkg --add-architecture) and the package lists are refreshed again, since
# the refresh before knew nothing of it.
#
# DUX_INSTALL_DRY_RUN=1 prints the commands instead of running them.

_dux_print_command() { echo "would run: $*" >&2; }

install_missing() {
  local recommends=() services=1 missing=() p
  while (($#)); do
    case $1 in
      --no-recommends) recommends=(--no-install-recommends) ;;
      --no-services) services=0 ;;
      *) break ;;
    esac
    shift
  done
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  local as_root=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "missing packages: ${missing[*]}; run this as root, or install" \
        "sudo and get sudo rights" >&2
      return 1
    fi
    as_root=(sudo)
  fi
  local run=("${as_root[@]}")
  [ "${DUX_INSTALL_DRY_RUN:-0}" = 1 ] && run=(_dux_print_command "${as_root[@]}")

  echo "Installing: ${missing[*]}"
  local arch native known
  native=$(dpkg --print-architecture)
  known=" $native $(dpkg --print-foreign-architectures | tr '\n' ' ')"
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [[ $known == *" $arch "* ]] && continue
    "${run[@]}" dpkg --add-architecture "$arch" || return 1
    known+="$arch "
    DUX_APT_UPDATED=0
  done
  # The package manager's lock may be held by another install of the same
  # run (scripts/test installs the later stages' packages in the
  # background): apt waits for it, up to 15 minutes.
  local apt=("${run[@]}" env DEBIAN_FRONTEND=noninteractive
             apt-get -o DPkg::Lock::Timeout=900)
  if [ "${DUX_APT_UPDATED:-0}" != 1 ]; then
    "${apt[@]}" update -qq || return 1
    export DUX_APT_UPDATED=1
  fi

  if ((services)); then
    "${apt[@]}" install -y -qq "${recommends[@]}" "${missing[@]}"
    return
  fi
  # invoke-rc.d and deb-systemd-invoke ask /usr/sbin/policy-rc.d before they
  # start a service; 101 means "not allowed". The file in place before (an
  # administrator's own policy, or none) is put back however the installation
  # ends, an interruption included.
  (
    policy=/usr/sbin/policy-rc.d
    saved=
    put_back() {
      if [ -n "$saved" ]; then
        "${run[@]}" cp "$saved" "$policy"
        rm -f "$saved"
      else
        "${run[@]}" rm -f "$policy"
      fi
    }
    if [ -e "$policy" ]; then
      saved=$(mktemp) && cp -p "$policy" "$saved" || exit 1
    fi
    trap put_back EXIT
    trap 'exit 130' INT TERM HUP
    printf '#!/bin/sh\nexit 101\n' | "${run[@]}" tee "$policy" >/dev/null &&
      "${run[@]}" chmod 755 "$policy" || exit 1
    "${apt[@]}" install -y -qq "${recommends[@]}" "${missing[@]}"
  )
  local status=$?
  # What the packages just installed would start at boot: System V links and
  # systemd units alike (systemctl works on the unit files even where systemd
  # does not run).
  local unit
  for p in "${missing[@]}"; do
    for unit in $(dpkg-query -L "$p" 2>/dev/null |
      grep -E '^(/etc/init\.d/[^/]+|(/usr)?/lib/systemd/system/[^/]+\.service)$' |
      sed 's,.*/,,; s,\.service$,,' | sort -u); do
      if [ -e "/etc/init.d/$unit" ]; then
        "${run[@]}" update-rc.d "$unit" disable >/dev/null 2>&1 || true
      fi
      if command -v systemctl >/dev/null 2>&1; then
        "${run[@]}" systemctl disable "$unit" >/dev/null 2>&1 || true
      fi
    done
  done
  return $status
}

# The MinGW-w64 cross compilers and what the Windows build links with
# (scripts/windows-build; scripts/test installs them up front).
install_windows_compilers() {
  install_missing --no-recommends cmake make g++ g++-mingw-w64-i686 \
    g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
    googletest
}
