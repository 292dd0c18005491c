#!/usr/bin/env bash
# What scripts/release.sh relies on, at the cost of one more build of the program per
# platform: the .deb, the zip and the installer of the gate's builds come out byte for byte
# the same from a second copy of the checkout's files at another path, built afresh in a
# folder of its own; the source tarball holds exactly the files git holds; every place that
# shows the version agrees with CMake's project().
#
#   release_test.sh LINUX_BUILD WINDOWS_BUILD     (built linux and windows presets)
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "${1:?usage: release_test.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
windows=$(cd "${2:?usage: release_test.sh LINUX_BUILD WINDOWS_BUILD}" && pwd)
# shellcheck source=tests/lib/scenario.sh
. "$src/tests/lib/scenario.sh"
# shellcheck source=scripts/release-steps.sh
. "$src/scripts/release-steps.sh"
work=$(scratch_dir release)
trap 'rc=$?; rm -rf "$work"; checks_end "$rc" release' EXIT

version=$(release_version "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in CMakeLists.txt" >&2; exit 1; }
# Both copies get the commit's time, as release.sh gives them.
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
deb=padwise_${version}_amd64.deb
zip=padwise-$version-win32.zip
setup=padwise-$version-win32-setup.exe

check "the source tarball holds the files of git"
mkdir "$work/first" "$work/second"
release_source "$src" HEAD "$version" "$work/first/padwise-$version.tar.gz"
release_check_source "$work/first/padwise-$version.tar.gz" "$src" HEAD "$version"

check "the packages of the gate's builds"
release_pack_linux "$linux"
release_pack_windows "$windows"
cp "$linux/$deb" "$windows/$zip" "$windows/$setup" "$work/first/"

check "the packages again from a copy at another path"
# The checkout's files as they are, as the gate built them: changes and new files too.
copy=$work/second/padwise
mkdir -p "$copy"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$copy"
for preset in linux windows; do
  (cd "$copy" && cmake --preset "$preset" >"$work/configure-$preset.log" 2>&1) ||
    { tail -n 20 "$work/configure-$preset.log" >&2; exit 1; }
done
release_pack_linux "$copy/build/linux"
release_pack_windows "$copy/build/windows"
cp "$copy/build/linux/$deb" "$copy/build/windows/$zip" "$copy/build/windows/$setup" "$work/second/"

check "the same bytes twice"
release_compare "$work/first" "$work/second" "$deb" "$zip" "$setup"

check "one version everywhere"
release_check_versions "$version" "$src" "$work/first"
