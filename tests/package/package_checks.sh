#!/usr/bin/env bash
# The built Debian package as Debian's tools see it: its control fields, the desktop entry and
# the AppStream metainfo and the voice-activity model it ships, and lintian (errors fail; warnings are listed).
#   package_checks.sh PACKAGE_BUILD_DIR
set -euo pipefail

deb=$(ls "$1"/talvix_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

field() { dpkg-deb --field "$deb" "$1"; }
for wanted in libwhisper1 libggml0 libonnxruntime libqt6widgets6 libportaudio2 libcurl4 qt6-qpa-plugins; do
  [[ $(field Depends) == *"$wanted"* ]] || fail "Depends lacks $wanted: $(field Depends)"
done
for wanted in xdotool libggml0-backend-vulkan; do
  [[ $(field Recommends) == *"$wanted"* ]] || fail "Recommends lacks $wanted: $(field Recommends)"
done

dpkg-deb --extract "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/app.talvix.Talvix.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/usr/share/metainfo/app.talvix.Talvix.metainfo.xml" || fail "appstreamcli validate"
# The voice-activity model, where the packaged program looks for it, in whisper.cpp's format.
vad="$work/usr/share/talvix/silero-vad.bin"
[[ -s $vad && $(head -c 4 "$vad" | od -An -tx1 | tr -d ' \n') == 6c6d6767 ]] || fail "no Silero model at ${vad#"$work"}"

lintian_output=$(lintian --no-cfg "$deb" 2>&1 || true)
echo "lintian:"
echo "${lintian_output:-  (nothing to report)}"
if grep -q '^E: ' <<<"$lintian_output"; then fail "lintian reports errors"; fi
exit $failed
