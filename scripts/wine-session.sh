#!/usr/bin/env bash
# Sourced by the test scripts: a throwaway Wine prefix for one test run, with a
# persistent wineserver so that each Windows test program starts quickly.
# Call wine_session_start (or wine_display_session_start, for programs that show
# windows) before the first Windows program and wine_session_stop at the end (test.sh
# installs a trap for it).

# With the 32-bit loader installed, plain `wine` starts every program through it, so
# 64-bit programs are started with the 64-bit loader directly.
WINE64_LOADER=/usr/lib/wine/wine64

# True when this machine can run 32-bit x86 Linux programs, which 32-bit Wine needs
# (some virtual machines are built without 32-bit support).
can_run_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

wine_session_start() {
  # The console tests need no display; with none set, dialogs fail fast instead of
  # waiting for a click.
  unset DISPLAY
  wine_prefix_create
}

# A session whose programs show real windows, on an X server of its own. The server
# comes first: a prefix whose first Wine command ran without a display keeps a desktop
# without one, and every dialog of it fails.
wine_display_session_start() {
  local ready
  ready="$(mktemp /tmp/tallowmere-xvfb.XXXXXX)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" 2>/dev/null &
  WINE_XVFB_PID=$!
  local attempt
  for attempt in $(seq 100); do
    [ -s "$ready" ] && break
    sleep 0.1
  done
  local display
  display="$(head -n 1 "$ready")"
  rm -f "$ready"
  if [ -z "$display" ]; then
    echo "wine session: the X server (Xvfb) did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
  wine_prefix_create
}

wine_prefix_create() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX="$(mktemp -d /tmp/tallowmere-wine.XXXXXX)"
  export WINEPREFIX
  "$WINE64_LOADER" wineboot -i >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  # Without a window manager Wine waits whenever it hides a window.
  "$WINE64_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1 || true
  # The title bars' close, minimise and maximise glyphs come from Wine's symbol font
  # (package fonts-wine); this Wine build finds it only in the prefix's own Fonts folder,
  # and draws plain letters without it.
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ -d "$WINEPREFIX/drive_c/windows/Fonts" ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  # What a Windows machine has: Arial (the dialog labels' font), here its metric twin.
  "$WINE64_LOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
    /d "Liberation Sans" /f >/dev/null 2>&1 || true
}

# Empties the prefix's temporary folder (Wine takes TEMP from the prefix, not from the
# Linux environment): the modules' cached settings, undo files and memory dots.
wine_temp_clear() {
  rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/* "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/* \
    2>/dev/null || true
}

wine_session_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    # The server writes its registry files as it goes down: wait for it before the
    # prefix is removed, and never let a late file turn a passing run into a failure.
    wineserver -w >/dev/null 2>&1 || true
    local attempt
    for attempt in 1 2 3 4 5; do
      rm -rf "$WINEPREFIX" 2>/dev/null && break
      sleep 1
    done
    [ -d "$WINEPREFIX" ] && echo "note: could not remove the Wine prefix $WINEPREFIX" >&2
  fi
  # The X server goes after Wine let go of it.
  if [ -n "${WINE_XVFB_PID:-}" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
    WINE_XVFB_PID=""
  fi
  return 0
}
