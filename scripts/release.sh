#!/usr/bin/env bash
# Makes a release of a commit (HEAD unless named) in dist/: the source tarball, the Debian
# package, the Windows zip and installer, and SHA256SUMS. It builds from the commit's own
# files, unpacked from the tarball into build/release/ (the checkout's own files and builds
# are not used), so the same commit gives the same bytes, on any run and in any checkout.
#
#   bash scripts/release.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
# shellcheck source=scripts/release-steps.sh
. scripts/release-steps.sh

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$repo" ]; then
  echo "release.sh: $repo is not a git checkout" >&2
  exit 2
fi
# Changes that are not committed would be missing from the release while the tree showed them.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the checkout has changes that are not committed; commit or stash them" >&2
  git status --short --untracked-files=no >&2
  exit 2
fi
commit=$(git rev-parse --verify --quiet "${1:-HEAD}^{commit}") ||
  { echo "release.sh: no commit ${1:-HEAD}" >&2; exit 2; }

bash scripts/install-deps.sh package
bash scripts/install-deps.sh windows

work=$repo/build/release
rm -rf "$work"
mkdir -p "$work/src" "$repo/dist"
# Each tool's times, and everything cpack packs, are the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
version=$(release_version <(git show "$commit:CMakeLists.txt"))
[ -n "$version" ] || { echo "release.sh: no project(Padwise VERSION ...) in CMakeLists.txt" >&2; exit 1; }
echo "=== padwise $version from $commit"

tarball=$work/padwise-$version.tar.gz
release_source "$repo" "$commit" "$version" "$tarball"
release_check_source "$tarball" "$repo" "$commit" "$version"
tar -xzf "$tarball" -C "$work/src"
src=$work/src/padwise-$version

# The presets' builds with what the packages hold alone: no tests, benchmarks or tools.
options=(-DPADWISE_TESTS=OFF -DPADWISE_BENCH=OFF -DPADWISE_MACHINE_TOOLS=OFF)
for preset in linux windows; do
  echo "=== build: $preset (log: $work/build-$preset.log)"
  (cd "$src" && cmake --preset "$preset" "${options[@]}" &&
    cmake --build --preset "$preset" -j"$(nproc)") >"$work/build-$preset.log" 2>&1 ||
    { tail -n 40 "$work/build-$preset.log"; echo "release.sh: the $preset build failed" >&2; exit 1; }
done
release_pack_linux "$src/build/linux"
release_pack_windows "$src/build/windows"

files=("padwise-$version.tar.gz" "padwise_${version}_amd64.deb" "padwise-$version-win32.zip"
       "padwise-$version-win32-setup.exe")
rm -f "$repo/dist/SHA256SUMS"
cp "$tarball" "$src/build/linux/padwise_${version}_amd64.deb" \
  "$src/build/windows/padwise-$version-win32.zip" \
  "$src/build/windows/padwise-$version-win32-setup.exe" "$repo/dist/"
echo "=== versions"
release_check_versions "$version" "$src" "$repo/dist"
(cd "$repo/dist" && sha256sum "${files[@]}" >SHA256SUMS)
echo "=== dist/SHA256SUMS"
cat "$repo/dist/SHA256SUMS"
