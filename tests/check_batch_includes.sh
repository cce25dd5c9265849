#!/bin/sh
# The batch program's files stand in layers: no two of them include each
# other, directly or through a third. A file here is a header and its
# source together (run.h and run.cpp are "run"), so that run.cpp including
# scan.h while scan.cpp includes run.h is a circle too.
# The files that say what a fleet run means know no operating system: they
# include the C++ standard library, the JSON library, the core and each
# other only.
cd "$1" || exit 2
dir=platform/batch
os_free="address device_run events fleet gate pe_resources scan_list settings text"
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
  case " $os_free " in
    *" $from "*)
      if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*\.h|[^>]*/[^>]*)>' "$f" |
          grep -v 'nlohmann/json.hpp'; then
        echo "$f: includes a system header; $from knows no operating system"
        status=1
      fi ;;
  esac
done
if ! tsort "$edges" >/dev/null 2>"$edges.loop"; then
  echo "platform/batch: files that include each other:"
  sed -n -e 's/^tsort: .*input contains a loop:.*/a circle:/p' \
    -e 's/^tsort: /  /p' "$edges.loop"
  status=1
fi
rm -f "$edges.loop"
[ $status -eq 0 ] && echo "batch includes: no circle"
exit $status
