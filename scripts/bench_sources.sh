#!/usr/bin/env bash
# Google Benchmark's source for the win32 lane, which Debian ships no mingw build of: Debian's
# own source package, pinned by version and SHA-256, fetched with apt-get from the machine's
# configured Debian archive (its sources read as deb-src, with an apt state of this script's
# own, so the machine's package lists stay as they are), unpacked with Debian's patches.
# Usage: scripts/bench_sources.sh DESTINATION   (does nothing when DESTINATION holds the pin)
set -euo pipefail

package=benchmark
version=1.7.1-1
orig_sha256=6430e4092653380d9dc4ccb45a1e2dc9259d581f4866dc0759713126056bc1d7
debian_sha256=b1c15f3cee774d9463b8406f672937d8596cebb9ef1f2dad6102566277afe837

destination=${1:?destination folder}
stamp="$destination/.debian-source"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$package $version $orig_sha256" ]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"

# The Debian archive entries that apt reads, as source entries.
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$work/parts/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file"
done >"$work/parts/from-lists.list"
apt_options=(-o "Dir::Etc::SourceList=$work/parts/from-lists.list"
             -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists"
             -o "Dir::Cache=$work/cache"
             -o "APT::Sandbox::User=root")

echo "bench_sources: fetching Debian's source package $package $version" >&2
apt-get "${apt_options[@]}" -q update >"$work/update.log" 2>&1 ||
    { cat "$work/update.log" >&2; exit 1; }
(cd "$work/download" &&
    apt-get "${apt_options[@]}" -q source --download-only "$package=$version" >/dev/null)

orig="$work/download/${package}_${version%-*}.orig.tar.gz"
debian="$work/download/${package}_${version}.debian.tar.xz"
echo "$orig_sha256  $orig" | sha256sum --quiet -c -
echo "$debian_sha256  $debian" | sha256sum --quiet -c -

rm -rf "$destination"
mkdir -p "$destination"
tar -xzf "$orig" -C "$destination" --strip-components=1
tar -xJf "$debian" -C "$destination"
while read -r patch; do
    case $patch in '' | '#'*) continue ;; esac
    patch -s -p1 -d "$destination" <"$destination/debian/patches/$patch"
done <"$destination/debian/patches/series"
echo "$package $version $orig_sha256" >"$stamp"
