#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, registers it with the desktop as the
# updater's install run does, opens a book from the desktop's opener, then uninstalls it
# through its windows: the running reader is closed, every installed path goes, and what the
# user added and everything outside the prefix stays. Every folder lies in a temporary tree.
# Arguments: the build folder.
set -euo pipefail
build=$1
bin=$build/bin
work=$(mktemp -d)
xvfb=0
wm=0
prefix=$work/prefix
cleanup() {
  # A reader this test opened through the desktop and a failed step left running is closed
  # the way a user's session would close it, so its work folder goes with it.
  local reader
  reader=$(pgrep -u "$(id -u)" -f "^$prefix/bin/QuorvaneReader " 2>/dev/null | head -n 1) || true
  if [ -n "$reader" ] && [ "$reader" -gt 0 ]; then
    kill -TERM "$reader" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$reader" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "$wm" -gt 0 ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
  if [ "$xvfb" -gt 0 ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
[ -x "$prefix/bin/uninstall" ] || fail "no uninstaller installed"
grep -qx bin/uninstall "$prefix/share/quorvane/installed-files" || fail "uninstaller not in the list"

# The user's folders (root's shared ones are the first entries of the search paths).
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/data:/usr/share
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config HOME=$work/home
unset XDG_CURRENT_DESKTOP
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$HOME" "$work/Desktop" "$work/notes"
echo "XDG_DESKTOP_DIR=\"$work/Desktop\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf '[Default Applications]\ntext/plain=editor.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
echo "the user's" >"$work/outside.txt"
# The user's registrations as they are before the install: every folder and file of the
# user's data, configuration and desktop folders (the desktop's list of recent files, which
# the reader adds the book to, is the user's history and left out).
registrations() {
  (cd "$work" && find data config Desktop -name recently-used.xbel -prune -o -printf '%y %p\n' | sort &&
    find data config Desktop -type f ! -name recently-used.xbel -print0 | sort -z | xargs -0 -r md5sum)
}
registrations >"$work/notes/registrations-before.txt"

"$bin/shell_registration_runner" record "$prefix" || fail "install record"
"$bin/shell_registration_runner" register || fail "registration"
"$bin/shell_registration_runner" register || fail "second registration"
# An update registers the agent's copy as the handler of book links.
"$bin/shell_registration_runner" agent "$prefix/bin/QuorvaneAgent" || fail "agent registration"
grep -q 'x-scheme-handler/quorvane=quorvane-agent.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "agent not the default"

for f in a.kvr B.KVR; do
  echo x >"$work/$f"
  type=$(gio info -a standard::content-type "$work/$f" | sed -n 's/.*standard::content-type: //p')
  [ "$type" = "application/KVR" ] || fail "$f has type '$type'"
done
default=$(xdg-mime query default application/KVR)
[ "$default" = "quorvane-reader.desktop" ] || fail "default for application/KVR: '$default'"
entries=0
while IFS= read -r -d '' entry; do
  desktop-file-validate "$entry" || fail "invalid entry $entry"
  entries=$((entries + 1))
done < <(find "$work/data/applications" "$work/Desktop" -name '*.desktop' -print0)
[ "$entries" -ge 6 ] || fail "only $entries entries written"
[ "$(ls "$work/Desktop")" = "KVR Reader.desktop" ] || fail "desktop holds: $(ls "$work/Desktop")"

# The desktop's opener opens a book in the installed reader.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3 || fail "no virtual display"
export DISPLAY=:$display GDK_BACKEND=x11 QUORVANE_LANG=ENG
unset QUORVANE_RESOURCE_DIR QUORVANE_NO_MODAL
openbox >/dev/null 2>&1 &
wm=$!
book="$work/my book.kvr"
"$bin/kvrfixture" shapes "$book" --pages 2 >/dev/null
log=$QUORVANE_STATE_DIR/quorvane.log
rm -f "$log"
gio open "$book" >"$work/open.log" 2>&1 || fail "gio open: $(cat "$work/open.log")"
for _ in $(seq 1 300); do
  grep -q "Open document $book" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Open document $book" "$log" 2>/dev/null || fail "the book did not open: $(cat "$log" 2>/dev/null)"
# The loading window may go while xdotool walks the windows, which makes it fail: it looks again.
reader_window=
for _ in $(seq 1 150); do
  reader_window=$(xdotool search --onlyvisible --class QuorvaneReader 2>/dev/null | head -n 1) || true
  [ -n "$reader_window" ] && break
  sleep 0.2
done
[ -n "$reader_window" ] || fail "no reader window"
pgrep -u "$(id -u)" -f "^$prefix/bin/QuorvaneReader " >/dev/null || fail "not the installed reader"
# The reader puts the book into the desktop's recent files when it opens it; the toolkit writes
# that list a moment later, which must come before the listing of what is to stay.
for _ in $(seq 1 50); do
  [ -e "$XDG_DATA_HOME/recently-used.xbel" ] && break
  sleep 0.1
done

# What must stay: a file the user put into the prefix, and everything outside the prefix but
# for the registration's own files, the caches the desktop's tools rebuild, the book the
# reader had open (it keeps its reading state in it) and this test's own notes.
echo "mine" >"$prefix/share/quorvane/notes.txt"
listing() {
  (cd "$work" && find . \( -path ./prefix -o -path ./notes \) -prune -o -type f -print0 | sort -z | xargs -0 md5sum) |
    grep -Ev '^[0-9a-f]+  \./(data/(mime/|applications/|icons/|desktop-directories/|Brenhaven/)|config/(mimeapps.list|menus/)|Desktop/|home/|my book.kvr$)'
}
listing >"$work/notes/before.txt"
installed=$(cat "$prefix/share/quorvane/installed-files")

# Keys go to the focused window as typed ones (GTK ignores keys sent to a window). A window the
# window manager has only just been asked to show may not take the focus yet: asked again, and
# no key goes to whatever else holds the focus meanwhile.
press() { # <window> <key>
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1 || true
    for _ in $(seq 1 10); do
      if [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; then
        xdotool key "$2"
        return 0
      fi
      sleep 0.1
    done
  done
  return 1
}
# xdotool answers the two questions: close the running reader (109), then uninstall (102).
# A visible window of that name, looked for up to 60 s; a window that goes while xdotool
# looks at it (the question before closing) makes it fail, so it looks again.
find_window() { # <window name>
  local id
  # Up to 60 s: the uninstaller closes the running reader first, which a loaded machine slows.
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}
# Whether one window is still on the screen. Asked of that window alone: a search over all
# windows fails when another goes while it looks, which is no answer about this one.
shown() { # <window id>
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}
answer() { # <window name> <what>
  local id
  id=$(find_window "$1") || fail "no question for $2; the uninstaller said: $(cat "$work/notes/uninstall.log" 2>/dev/null); windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
  # A box does not always take the keyboard at once: Return again while this one stays.
  for _ in 1 2 3 4 5; do
    press "$id" Return || continue
    for _ in $(seq 1 15); do
      shown "$id" || return 0
      sleep 0.2
    done
  done
  fail "the question for $2 stayed"
}
"$prefix/bin/uninstall" >"$work/notes/uninstall.log" 2>&1 &
first=$!
answer "Error" "the running reader"
answer "Uninstall Quorvane Reader" "uninstalling"
wait "$first" || fail "first phase: $(cat "$work/notes/uninstall.log")"
pgrep -u "$(id -u)" -f "^$prefix/bin/QuorvaneReader " >/dev/null && fail "the reader still runs"
# The second phase's status list: wait until the uninstaller's file is gone and OK is ready.
dialog=$(find_window "Uninstall Quorvane Reader") || fail "no status list"
for _ in $(seq 1 200); do
  [ ! -e "$prefix/bin/uninstall" ] && [ ! -e "$prefix/share/quorvane/installed-files" ] && break
  sleep 0.1
done
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The list fills the dialog's middle: count the rows of text in it (grey means of pixel rows),
# looking again while the last lines are still being drawn.
rows=0
for _ in $(seq 1 50); do
  import -window root "$work/notes/screen.png"
  convert "$work/notes/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/notes/dialog.png"
  rows=$(convert "$work/notes/dialog.png" -crop "$((WIDTH - 40))x$((HEIGHT * 55 / 100))+20+$((HEIGHT * 15 / 100))" \
    +repage -colorspace gray -scale "1x$((HEIGHT * 55 / 100))!" -depth 8 txt:- |
    awk -F'[(,)]' 'NR > 1 { v = $3 + 0; if (v < 235 && !inside) { bands++; inside = 1 } else if (v >= 235) inside = 0 } END { print bands + 0 }')
  [ "$rows" -ge 8 ] && break
  sleep 0.2
done
[ -z "${QUORVANE_KEEP_SHOTS:-}" ] || cp "$work/notes/dialog.png" "$QUORVANE_KEEP_SHOTS/uninstall-dialog.png"
[ "$rows" -ge 8 ] || fail "the status list shows $rows lines of text"
# OK takes Return once the work is done (the dialog cannot close before): again while it stays.
answer "Uninstall Quorvane Reader" "the end of the status list"

# Every installed path is gone; the user's file and everything outside stay.
while IFS= read -r f; do
  [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ] && fail "installed $f is still there"
done <<<"$installed"
[ "$(cat "$prefix/share/quorvane/notes.txt")" = "mine" ] || fail "the user's file went"
listing >"$work/notes/after.txt"
diff "$work/notes/before.txt" "$work/notes/after.txt" || fail "files outside the prefix changed"
[ -e "$work/Desktop/KVR Reader.desktop" ] && fail "desktop entry left"
[ -e "$work/data/applications/quorvane-reader.desktop" ] && fail "open command left"
[ -d "$work/data/applications/Brenhaven/Quorvane KVR/Reader" ] && fail "menu group left"
[ -e "$work/data/mime/packages/quorvane-kva.xml" ] && fail "the KVA type's package left"
# The user's registrations are as they were before the install: no file type, cache, menu
# folder, agent or default of the reader's is left.
registrations >"$work/notes/registrations-after.txt"
diff "$work/notes/registrations-before.txt" "$work/notes/registrations-after.txt" ||
  fail "the user's registrations differ from before the install"
# The prefix holds only what the user put there.
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/quorvane ./share/quorvane/notes.txt " ] || fail "left in the prefix: $left"
registry=$QUORVANE_CONFIG_DIR/registry.ini
for section in 'SOFTWARE\Classes\.KVR' 'SOFTWARE\Classes\KVRfile' 'SOFTWARE\Brenhaven\Quorvane KVR\Reader' \
               'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Reader'; do
  grep -qiF "[$section]" "$registry" && fail "registry section $section left"
done
grep -qiF '[SOFTWARE\Classes\.KVA]' "$registry" || fail "the KVA section went"

# A record of a folder without the list: nothing in it is deleted.
bare=$work/bare
mkdir -p "$bare/bin"
cp "$bin/Ambrolinth" "$bare/bin/Ambrolinth"
echo keep >"$bare/bin/keep"
"$bin/shell_registration_runner" record "$bare"
(cd "$bare" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$work/notes/bare-before.txt"
"$bin/uninstall" silent >"$work/notes/bare.log" 2>&1 &
bare_run=$!
dialog=$(find_window "Uninstall Quorvane Reader") || fail "no status list for the bare folder"
# The window's own button opens its About box (GTK gives the dialog no system menu): the
# About button on the left of the button row, OK on the right.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" --sync 40 $((HEIGHT - 27)) click 1
answer "About Uninstall Quorvane Reader..." "the About box"
# OK is enabled once the work is done: clicked again, as a user would, while the list stays.
for _ in $(seq 1 40); do
  xdotool mousemove --window "$dialog" --sync $((WIDTH - 30)) $((HEIGHT - 27)) click 1
  for _ in $(seq 1 5); do
    shown "$dialog" || break 2
    sleep 0.1
  done
done
shown "$dialog" && fail "the status list of the bare folder stayed"
wait "$bare_run" || true
(cd "$bare" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$work/notes/bare-after.txt"
diff "$work/notes/bare-before.txt" "$work/notes/bare-after.txt" || fail "files of a folder without its list went"
echo "desktop registration test passed"
