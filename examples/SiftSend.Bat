#!/bin/sh
# Sending batch file for QuickSift, run by quicksift-cmd with /bin/sh.
#
#   SiftSend.Bat PORT FILE
#
# PORT  the caller's port number (1-8)
# FILE  host path of the packed mail packet
#
# The file goes to the caller by Zmodem (lrzsz's sz, binary, 8-bit clean)
# over the caller's line:
# - for the stdio, fd: and tcp: lines the door hands the line over as this
#   script's standard input and output;
# - when QUICKSIFT_COM<PORT> is "tty:/dev/XXX[,options]", sz talks to that
#   device instead.
# sz's progress goes to a log, sift-send.log in QUICKSIFT_LOG (a directory)
# or else TMPDIR or /tmp; nothing else is written to standard output.
#
# Local tests: when QUICKSIFT_DOWNLOADS names a directory, the file is
# copied there instead of being sent. That is how a sysop trying the door
# in a terminal gets the packet.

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

# Only a port number 1-8 names a variable; anything else is no tty line.
line=
case $port in
  [1-8]) eval "line=\${QUICKSIFT_COM$port:-}" ;;
esac

case $line in
  tty:*)
    device=${line#tty:}
    device=${device%%,*}
    [ -c "$device" ] || fail "no terminal device $device"
    sz -b -v -- "$file" 0<>"$device" 1>&0 2>>"$log"
    ;;
  *)
    sz -b -v -- "$file" 2>>"$log"
    ;;
esac
