#!/bin/sh
# Packing batch file for QuickSift, run by quicksift-cmd with /bin/sh.
#
#   SiftPack.Bat PACKET KIND NODE
#
# PACKET  the mail packet's host path without its extension; the packet
#         itself is PACKET.msg (any letter case of "msg")
# KIND    ZIP, LHA or ASC: the result is PACKET.ZIP, PACKET.LHA or PACKET.ASC
# NODE    the node number as the board gave it (not needed here)
#
# The archive holds the packet under its own file name. Standard output may
# be the caller's line, so every program's output goes to standard error.
# Exits non-zero when no good result could be made.

# The archive holds the caller's mail, private messages among it: nobody
# else may read what this script makes.
umask 077

packet=$1
kind=$2

fail() {
  printf 'SiftPack: %s\n' "$*" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: SiftPack.Bat PACKET ZIP|LHA|ASC [NODE]"

dir=$(dirname -- "$packet")
base=$(basename -- "$packet")

# The door names the packet with ".msg"; a board whose file system kept
# another letter case is served too.
source_name=
for candidate in "$base.msg" "$base.MSG" "$base.Msg"; do
  if [ -f "$dir/$candidate" ]; then
    source_name=$candidate
    break
  fi
done
[ -n "$source_name" ] || fail "no packet $packet.msg"

case $kind in
  ZIP)
    result=$base.ZIP
    rm -f -- "$dir/$result"
    # -j: the packet's name without directories; -X: no host-specific
    # extra fields; -q: quiet.
    (cd -- "$dir" && zip -j -q -X "./$result" "./$source_name") >&2 ||
      fail "zip failed"
    ;;
  LHA)
    result=$base.LHA
    rm -f -- "$dir/$result"
    # jlha's lha stores names as given, so it runs inside the packet's
    # directory and is given the bare name (it reads no options after the
    # archive's name, so a name starting with "-" is a name). Its exit
    # status says nothing about success, so the archive is tested
    # afterwards.
    (cd -- "$dir" && lha aq "./$result" "$source_name") >&2 || fail "lha failed"
    (cd -- "$dir" && lha tq "./$result" 2>/dev/null) | grep -q -F -- "Tested" ||
      fail "lha made no good archive"
    ;;
  ASC)
    result=$base.ASC
    cp -- "$dir/$source_name" "$dir/$result" || fail "copy failed"
    ;;
  *)
    fail "unknown kind $kind"
    ;;
esac

[ -s "$dir/$result" ] || fail "no $dir/$result"
exit 0
