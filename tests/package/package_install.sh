#!/usr/bin/env bash
# The Debian package on this machine: installed with apt-get as a user would, the installed
# program run, the files' places and modes checked, then removed with nothing left behind.
# Needs root; skips (status 77) where it cannot install.
#   package_install.sh PACKAGE_BUILD_DIR VERSION
set -euo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "installing the package needs root"
command -v apt-get >/dev/null || skip "no apt-get on this system"
if dpkg-query -W -f='${db:Status-Abbrev}' talvix 2>/dev/null | grep -q '^ii'; then
  skip "a talvix package is installed already; this test would replace it"
fi

deb=$(ls "$1"/talvix_*.deb)
version=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
remove() { apt-get remove --purge -y -q -o DPkg::Lock::Timeout=600 talvix >/dev/null 2>&1 || true; }
trap remove EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "$(realpath "$deb")" >/dev/null \
  || { echo "FAIL: apt-get install"; exit 1; }

[[ $(/usr/bin/talvix --version) == "talvix $version" ]] || fail "talvix --version: $(/usr/bin/talvix --version)"

# Files a dpkg configuration leaves out (path-exclude, as in slim container images) are not
# expected on disk.
excluded() {
  local pattern
  while read -r pattern; do
    # shellcheck disable=SC2053
    [[ $1 == $pattern ]] && return 0
  done < <(sed -n 's/^path-exclude[= ]//p' /etc/dpkg/dpkg.cfg.d/* 2>/dev/null)
  return 1
}
expect_file() {  # PATH MODE
  excluded "$1" && return 0
  if [[ ! -f $1 ]]; then fail "missing $1"; return 0; fi
  local got
  got=$(stat -c '%a %U:%G' "$1")
  [[ $got == "$2 root:root" ]] || fail "$1 is $got, not $2 root:root"
}
expect_file /usr/bin/talvix 755
expect_file /usr/bin/talvix-transcribe 755
expect_file /usr/share/applications/app.talvix.Talvix.desktop 644
expect_file /usr/share/metainfo/app.talvix.Talvix.metainfo.xml 644
expect_file /usr/share/icons/hicolor/scalable/apps/talvix.svg 644
for size in 16 22 24 32 48 64 128 256 512; do
  expect_file "/usr/share/icons/hicolor/${size}x${size}/apps/talvix.png" 644
done
expect_file /usr/share/man/man1/talvix.1.gz 644
expect_file /usr/share/man/man1/talvix-transcribe.1.gz 644
expect_file /usr/share/doc/talvix/copyright 644
expect_file /usr/share/doc/talvix/changelog.gz 644
if ! excluded /usr/share/man/man1/talvix.1.gz && command -v man >/dev/null; then
  [[ $(man -w talvix) == /usr/share/man/man1/talvix.1.gz ]] || fail "man -w talvix: $(man -w talvix 2>&1)"
fi
desktop-file-validate /usr/share/applications/app.talvix.Talvix.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/app.talvix.Talvix.metainfo.xml >/dev/null \
  || fail "appstreamcli validate"

mapfile -t installed < <(dpkg-query -L talvix | while read -r path; do [[ -f $path ]] && echo "$path"; done)
remove
trap - EXIT
dpkg-query -W -f='${db:Status-Abbrev}' talvix 2>/dev/null | grep -q '^ii' && fail "still installed after removal"
for path in "${installed[@]}"; do
  [[ -e $path ]] && fail "left behind: $path"
done
exit $failed
