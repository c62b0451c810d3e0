# Sourced by the Wine helpers: the environment every Wine call of this project uses.
# RALLIX_WINEPREFIX names the private 64-bit prefix; the user's default prefix is never used.
: "${RALLIX_WINEPREFIX:?RALLIX_WINEPREFIX must name the private prefix of a build tree}"
export WINEPREFIX=$RALLIX_WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The ANSI code page follows LANG; C.UTF-8 gives 1252 and keeps non-ASCII file names working.
export LANG=C.UTF-8
unset LC_ALL DISPLAY WAYLAND_DISPLAY

# Creates the prefix once; parallel callers wait for the first one.
rallix_ensure_prefix() {
    [ -f "$WINEPREFIX/.rallix-ready" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.rallix-ready" ]; then
            echo "wine: creating the private prefix $WINEPREFIX (wineboot, 10-20 s, once per prefix)" >&2
            rm -rf "$WINEPREFIX"
            # wineboot leaves helpers running that hold its standard handles: never a pipe.
            wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null \
                || { echo "wine: wineboot failed, see $WINEPREFIX.boot.log" >&2; exit 1; }
            touch "$WINEPREFIX/.rallix-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
}

# The first Wine program of a server starts Wine's background services, which keep the
# standard handles they are given; a pipe handed to them never closes and whoever reads
# it hangs. So a server is started here, kept a while after its last client, and warmed
# up with output to a file. An already running server makes this a no-op.
rallix_ensure_server() {
    wineserver -p${RALLIX_WINESERVER_LINGER-60} >/dev/null 2>&1 </dev/null || return 0
    wine cmd /c exit >"$WINEPREFIX.warmup.log" 2>&1 </dev/null
    return 0
}
