#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libhttp-parser-dev libpugixml-dev firebird3.0-server-core
  firebird3.0-utils libfbclient2 firebird-dev firebird3.0-server
  libabsl-dev libprotobuf-dev protobuf-compiler wrk ccache)
# The fuzz targets: clang 16 with its sanitizer and libFuzzer runtimes, and its symbolizer so
# that a crash report names functions and lines.
packages+=(clang-16 libclang-rt-16-dev llvm-16)
# The window's Wayland platform, so that it opens natively on a Wayland desktop without X; and
# the X server and Wayland compositor that the desktop tests start for the window.
packages+=(qt6-wayland xvfb weston)
# Named time zones (Europe/Berlin, America/New_York) for the date-time tests and the fuzz stage:
# without their files the C library silently takes such a zone as UTC.
packages+=(tzdata)
# localedef and the locales' sources, from which the window's locale tests make de_DE, fr_FR and
# others where the machine has none.
packages+=(locales)
# The C library's translated messages, in which the system-text tests find texts beyond ASCII to
# read in the locale's character set (locales pulls it in today; the tests rely on it).
packages+=(libc-l10n)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# The Firebird server package would start its own system service; the tests start their own
# instance and never use it, so no service is started during the install (where the machine has
# no policy of its own for that).
guard=
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  guard=/usr/sbin/policy-rc.d
  trap 'rm -f "$guard"' EXIT
fi
apt-get install -y -q --no-install-recommends "${missing[@]}"
