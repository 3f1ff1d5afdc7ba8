#!/usr/bin/env bash
# Installs every Debian package the build, the sample run, the tests and the
# package's checks (scripts/package.sh) use.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev
  python3 python3-pytest python3-pexpect python3-pyte
  tmux telnet lrzsz minicom picocom zip unzip jlha-utils lhasa
  dpkg-dev file lintian man-db universal-ctags
  pkg-config libcpp-httplib-dev
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}" >&2
  # Another apt run (an unattended upgrade, a second checkout's set-up) may
  # hold the package database: the install waits for its lock, and the list
  # update, which does not wait, is tried again for up to ten minutes.
  tries=0
  until "${sudo_cmd[@]}" apt-get update -qq; do
    tries=$((tries + 1))
    if [ "$tries" -ge 120 ]; then exit 1; fi
    sleep 5
  done
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
