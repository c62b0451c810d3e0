#!/bin/sh
# Runs a command with a 16 KiB file system of its own mounted on a folder, so that a test can
# fill it (a tmpfs: only root may mount one), and removes the file system when the command ends.
#   run-on-small-volume.sh FOLDER COMMAND [ARG...]
# When it cannot mount, it says so and runs the command all the same: the test then sees an
# ordinary folder and skips (or fails, under CI=true).
set -u
folder=$1
shift

# Lazily when busy: Wine may still hold a handle below it, and the folder must be the prefix's
# own again at once.
unmount() { umount "$folder" 2>/dev/null || umount -l "$folder" 2>/dev/null || true; }
# A run that was killed may have left its file system behind.
if mountpoint -q "$folder" 2>/dev/null; then unmount; fi

if [ "$(id -u)" = 0 ] && mkdir -p "$folder" &&
    mount -t tmpfs -o size=16k,mode=0755 rallix-small-volume "$folder" 2>/dev/null; then
    trap unmount EXIT
    trap 'exit 143' TERM INT
else
    echo "run-on-small-volume: cannot mount a small file system on $folder" >&2
fi

"$@"
status=$?
exit $status
