# One build of a folder at a time. scripts/test builds the later stages'
# folders in the background while the earlier stages' tests run, and each
# stage then builds its folder again (nothing left to do by then) before
# its tests: both hold the folder's lock while they configure and build.
#
#   lock_build DIR    waits for the lock of build folder DIR (made if need be)
#   unlock_build      lets it go (so does the end of the shell)
lock_build() {
  mkdir -p "$1"
  exec {DUX_BUILD_LOCK}>"$1/.build-lock"
  flock "$DUX_BUILD_LOCK"
}
unlock_build() { exec {DUX_BUILD_LOCK}>&-; }
