#!/bin/sh
# Sending batch file for QuickSift, run by quicksift-cmd with /bin/sh.
#
#   SiftSend.Bat PORT FILE
#
# PORT  the caller's port number (1-8)
# FILE  host path of the packed mail packet
#
# The file goes to the caller by Zmodem (lrzsz's sz, binary, 8-bit clean)
# over this script's standard input and output, which the door relays to
# the caller's line on every kind of line (stdio, fd:, tcp: with or without
# telnet, tty:): never open the line's device yourself.
# sz's progress goes to a log, sift-send.log in QUICKSIFT_LOG (a directory)
# or else TMPDIR or /tmp; nothing else is written to standard output.
#
# The exit status is sz's: 0 only when the caller got the file. The door
# moves the caller's last-read pointers only after a 0; anything else
# (a cancelled transfer, no receiver, a time-out) keeps them, and the mail
# is offered again.
#
# Local tests: when QUICKSIFT_DOWNLOADS names a directory, the file is
# copied there instead of being sent. That is how a sysop trying the door
# in a terminal gets the packet.

# The copy in QUICKSIFT_DOWNLOADS holds the caller's mail, and the log
# names the caller's files: nobody else may read them.
umask 077

port=$1
file=$2

fail() {
  printf 'SiftSend: %s\n' "$*" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: SiftSend.Bat PORT FILE"
[ -f "$file" ] || fail "no file $file"

if [ -n "${QUICKSIFT_DOWNLOADS:-}" ]; then
  [ -d "$QUICKSIFT_DOWNLOADS" ] || fail "QUICKSIFT_DOWNLOADS is not a directory"
  cp -- "$file" "$QUICKSIFT_DOWNLOADS/" || fail "copy to $QUICKSIFT_DOWNLOADS failed"
  exit 0
fi

log_dir=${QUICKSIFT_LOG:-${TMPDIR:-/tmp}}
log=$log_dir/sift-send.log

sz -b -v -- "$file" 2>>"$log"
