#!/bin/sh
# Any thread may end the process while others wait anywhere, so the program
# keeps every object of static storage that has a destructor alive to the
# end (made once with new, never destroyed): the exit must not destroy a
# lock, a condition variable or a container under a thread that uses it.
# Such a destructor shows in an object file as a call to __cxa_atexit.
#
#   check_exit_destructors.sh ARCHIVE...
status=0
for a in "$@"; do
  found=$(nm -A "$a" 2>/dev/null | grep ' U __cxa_atexit$' | cut -d: -f2 | sort -u)
  if [ -n "$found" ]; then
    for o in $found; do
      echo "$(basename "$a"): $o destroys an object of static storage at exit"
    done
    status=1
  fi
done
[ $status -eq 0 ] && echo "exit destructors: none in $#"' archives'
exit $status
