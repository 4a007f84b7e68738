#!/bin/sh
# run_in_own_home.sh <home base> <namespace base> <command> [arguments...]
#
# Runs one test in folders and an IPC namespace of this run alone: a fresh folder under
# <home base> holds its state, configuration, runtime and cache folders, and the namespace is
# <namespace base> with the run's id added. Two runs of one test in one build tree (a test run
# again by hand while the suite runs, or two suites side by side) never share a socket, a mutex
# or a settings file. The folder is removed at the end (QUORVANE_KEEP_TEST_HOME=1 keeps it, and
# its path is printed); programs' private work folders a test left in it are named first, as
# they would be left behind on a user's machine too.
set -u
base=$1
ns=$2
shift 2

mkdir -p "$base" || exit 1
home=$(mktemp -d "$base/run-XXXXXX") || exit 1
run_id=${home##*/run-}
mkdir -p "$home/state" "$home/config" "$home/run" "$home/cache" || exit 1
chmod 700 "$home/run"

export QUORVANE_STATE_DIR="$home/state"
export QUORVANE_CONFIG_DIR="$home/config"
export XDG_RUNTIME_DIR="$home/run"
export XDG_CACHE_HOME="$home/cache"
export QUORVANE_IPC_NAMESPACE="$ns-$run_id"

child=0
forward() {
  if [ "$child" -gt 0 ]; then kill -"$1" "$child" 2>/dev/null; fi
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

"$@" &
child=$!
# wait returns early when a trapped signal arrives; the test is waited for again until it ends.
while :; do
  wait "$child"
  status=$?
  if ! kill -0 "$child" 2>/dev/null; then break; fi
done

left=$(find "$home" -maxdepth 3 -name 'quorvane-work-*' 2>/dev/null)
if [ -n "$left" ]; then
  echo "run_in_own_home: the test left programs' work folders behind:" >&2
  echo "$left" >&2
  # A program a passing test started ends and takes its work folder with it; one left
  # behind is a fault of the test or the program, and fails the run.
  if [ "$status" -eq 0 ]; then status=1; fi
fi
if [ "${QUORVANE_KEEP_TEST_HOME:-0}" = 1 ]; then
  echo "run_in_own_home: the test's folders are kept in $home" >&2
else
  rm -rf "$home"
fi
exit "$status"
