#!/bin/sh
# The batch program's files stand in layers: no two of them include each
# other, directly or through a third. A file here is a header and its
# source together (run.h and run.cpp are "run"), so that run.cpp including
# scan.h while scan.cpp includes run.h is a circle too.
# The files of platform/batch itself (not its backends in posix/ and
# win32/) know no operating system: of the angle-bracket headers they
# include the C++ standard library's (signals go through signals.h, not
# <csignal>) and the JSON library only, and nothing of platform/posix,
# platform/win32 or the backends.
cd "$1" || exit 2
dir=platform/batch
std="algorithm any array atomic bit bitset cassert cctype cerrno cfloat
charconv chrono cinttypes climits cmath compare concepts condition_variable
cstdarg cstddef cstdint cstdio cstdlib cstring ctime deque exception format
functional initializer_list iomanip ios iosfwd iterator limits list map
memory mutex new numeric optional queue random ratio set span sstream stack
stdexcept string string_view system_error tuple type_traits unordered_map
unordered_set utility variant vector"
status=0
edges=$(mktemp) || exit 2
trap 'rm -f "$edges"' EXIT
for f in "$dir"/*.h "$dir"/*.cpp; do
  [ -e "$f" ] || continue
  from=$(basename "$f")
  from=${from%.*}
  # Every file is a node, also one that includes nothing of its own.
  echo "$from $from" >>"$edges"
  for to in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/batch/\([^"]*\)\.h".*|\1|p' "$f"); do
    [ "$to" = "$from" ] || echo "$from $to" >>"$edges"
  done
  for h in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*|\1|p' "$f"); do
    case " $(echo $std) nlohmann/json.hpp " in
      *" $h "*) ;;
      *) echo "$f: includes <$h>, not among the standard headers that the batch core, which knows no operating system, may use"
         status=1 ;;
    esac
  done
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(posix|win32|batch/posix|batch/win32)/' "$f"; then
    echo "$f: includes a backend's header; the batch core knows no operating system"
    status=1
  fi
done
if ! tsort "$edges" >/dev/null 2>"$edges.loop"; then
  echo "platform/batch: files that include each other:"
  sed -n -e 's/^tsort: .*input contains a loop:.*/a circle:/p' \
    -e 's/^tsort: /  /p' "$edges.loop"
  status=1
fi
rm -f "$edges.loop"
[ $status -eq 0 ] && echo "batch includes: no circle, no system header"
exit $status
