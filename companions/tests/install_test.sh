#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and checks it as a desktop would see it:
# the KVR file type, the desktop entry, and a book opened through the desktop's opener.
# Arguments: the build folder.
set -euo pipefail
build=$1
bin=$build/bin
work=$(mktemp -d)
xvfb=0
prefix=$work/prefix
cleanup() {
  # The reader the desktop started is asked to close, and its end waited for before its
  # display goes: one that loses its display ends without its clean-up.
  if [ -n "${DISPLAY:-}" ]; then "$bin/ipc_peer" send QuorvaneReader__ 1147 0 "" >/dev/null 2>&1 || true; fi
  local reader
  reader=$(pgrep -u "$(id -u)" -f "^$prefix/bin/QuorvaneReader " 2>/dev/null | head -n 1) || true
  if [ -n "$reader" ] && [ "$reader" -gt 0 ]; then
    for _ in $(seq 1 100); do kill -0 "$reader" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$reader" 2>/dev/null; then
      kill -TERM "$reader" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$reader" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  if [ "$xvfb" -gt 0 ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
bin_dir=$prefix/bin
lib_dir=$prefix/lib/quorvane
data_dir=$prefix/share/quorvane
for f in "$bin_dir/Ambrolinth" "$bin_dir/QuorvaneReader" "$lib_dir/libquorvane-platform.so.1" \
         "$lib_dir/libLexavelin.so" "$data_dir/ResStartENG/bitmaps/2001.png" "$data_dir/Resource2DENG/strings.tsv"; do
  [ -e "$f" ] || fail "missing ${f#$prefix/}"
done
# Test and fixture libraries stay out; the private libraries need no development links.
for f in libkvrfixture.so libtestweb.so libquorvane-platform.so; do
  [ -z "$(find "$prefix" -name "$f")" ] || fail "$f installed"
done
[ -z "$(find "$bin_dir" -name '*.so*')" ] || fail "libraries in bin"
# The list of installed files names every installed file, relative to the prefix.
list=$data_dir/installed-files
[ -f "$list" ] || fail "no list of installed files"
for f in bin/Ambrolinth bin/QuorvaneReader lib/quorvane/libquorvane-platform.so.1 \
         share/applications/quorvane-reader.desktop share/quorvane/installed-files; do
  grep -qx "$f" "$list" || fail "$f missing from the list of installed files"
done
while read -r f; do
  [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ] || fail "listed $f is not installed"
done <"$list"
for p in Ambrolinth QuorvaneReader; do
  readelf -d "$bin_dir/$p" | grep -E 'RUNPATH|RPATH' | grep -qF '$ORIGIN/../lib/quorvane' ||
    fail "$p does not find its libraries: $(readelf -d "$bin_dir/$p" | grep -E 'RUNPATH|RPATH')"
done
# Programs, installed or in the build tree, load no library from the folder they are started
# in: a file there named like one they need is not taken.
planted=$work/planted
mkdir -p "$planted"
for lib in libpugixml.so.1 libwx_baseu-3.2.so.0 libquorvane-platform.so.1; do echo junk >"$planted/$lib"; done
for p in "$bin_dir/QuorvaneReader" "$bin_dir/Ambrolinth" "$bin/QuorvaneReader" "$bin/Ambrolinth"; do
  said=$(cd "$planted" && env -u DISPLAY "$p" 2>&1 </dev/null || true)
  case $said in *"error while loading shared libraries"*) fail "${p#$work/} took a library from its working folder: $said" ;; esac
done
entry=$prefix/share/applications/quorvane-reader.desktop
desktop-file-validate "$entry" || fail "desktop entry"
grep -qx "Exec=\"$bin_dir/Ambrolinth\" %f" "$entry" || fail "Exec line: $(grep Exec "$entry")"
[ -f "$prefix/share/mime/mime.cache" ] || fail "mime database not built"
[ -f "$prefix/share/applications/mimeinfo.cache" ] || fail "application cache not built"

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$prefix/share:/usr/share
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
echo x >"$work/a.kvr"
echo x >"$work/B.KVR"
echo x >"$work/c.txt"
for f in a.kvr B.KVR; do
  type=$(gio info -a standard::content-type "$work/$f" | sed -n 's/.*standard::content-type: //p')
  [ "$type" = "application/KVR" ] || fail "$f has type '$type'"
done
type=$(gio info -a standard::content-type "$work/c.txt" | sed -n 's/.*standard::content-type: //p')
[ "$type" != "application/KVR" ] || fail "c.txt taken for a book"
# The lower-case name of the type finds the reader as its handler too.
for t in application/KVR application/kvr; do
  handler=$(gio mime "$t" 2>&1)
  echo "$handler" | grep -q 'quorvane-reader.desktop' || fail "no handler for $t: $handler"
done

# The installed reader opens a book the desktop's opener is given.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3 || fail "no virtual display"
export DISPLAY=:$display GDK_BACKEND=x11 QUORVANE_NO_MODAL=1 QUORVANE_LANG=ENG
unset QUORVANE_RESOURCE_DIR
# The launcher's update check after the start finds every server refusing on loopback.
printf '[Update]\r\n' >"$QUORVANE_CONFIG_DIR/vs.ini"
for key in ListServer1 ListServer2 ListServer3 TestServer Portal1 Portal2 BackOffice1 BackOffice2; do
  printf '%s=http://127.0.0.1:1\r\n' "$key" >>"$QUORVANE_CONFIG_DIR/vs.ini"
done
book="$work/my book.kvr"
"$bin/kvrfixture" shapes "$book" --pages 2 >/dev/null
log=$QUORVANE_STATE_DIR/quorvane.log
rm -f "$log"
gio open "$book" >"$work/open.log" 2>&1 || fail "gio open: $(cat "$work/open.log")"
for _ in $(seq 1 300); do
  if grep -q "Open document $book" "$log" 2>/dev/null; then break; fi
  sleep 0.1
done
grep -q "Open document $book" "$log" 2>/dev/null || fail "the book did not open: $(cat "$log" 2>/dev/null)"
grep -q "Start Reader" "$log" || fail "no reader log"
pgrep -f "^$bin_dir/QuorvaneReader " >/dev/null || fail "the book opened in another reader than the installed one"
echo "install test passed"
