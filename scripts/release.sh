#!/usr/bin/env bash
# Makes a release: builds VERSION, packs the .deb and the tarball
# tavrin-VERSION-linux-x86_64.tar.gz, signs the tarball with minisign and writes
# latest.json (its "linux" object; other keys of an existing latest.json are kept).
#
#   scripts/release.sh VERSION --secret-key FILE --public-key FILE [--out DIR] [--build-dir DIR]
# (defaults: --build-dir build-release, --out BUILD-DIR/dist)
#
# The secret key stays outside the repository; minisign asks for its password, if any.
# The public key is compiled into the build: that build accepts only updates signed
# with the matching secret key.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "release: $*" >&2; exit 1; }
[ $# -ge 1 ] || die "usage: scripts/release.sh VERSION --secret-key FILE --public-key FILE [--out DIR] [--build-dir DIR]"
version=$1; shift
secret=""; public=""; out=""; build="build-release"
while [ $# -gt 0 ]; do
  case "$1" in
    --secret-key) secret=$2; shift 2 ;;
    --public-key) public=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    *) die "unknown option $1" ;;
  esac
done
[ -n "$out" ] || out="$build/dist"
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || die "VERSION must be numeric, like 1.4.2"
[ -f "$secret" ] || die "--secret-key FILE is required"
[ -f "$public" ] || die "--public-key FILE is required"
repo=$(pwd -P)
case "$(realpath "$secret")" in
  "$repo"/*) die "the secret key must not live inside the repository" ;;
esac
command -v minisign >/dev/null || die "minisign is not installed (apt-get install minisign)"
key_line=$(grep -v '^untrusted comment:' "$public" | grep -v '^$' | tail -n 1)
[ -n "$key_line" ] || die "no key in $public"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF \
  -DTAVRIN_VERSION="$version" -DTAVRIN_UPDATE_PUBLIC_KEY="$key_line"
cmake --build "$build" -j "${JOBS:-6}"

mkdir -p "$out"
out=$(cd "$out" && pwd -P)
(cd "$build" && cpack -G TGZ -B "$out" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"

file="tavrin-$version-linux-x86_64.tar.gz"
tarball="$out/$file"
[ -f "$tarball" ] || die "cpack made no $file"
rm -f "$tarball.minisig"
minisign -S -s "$secret" -m "$tarball" -x "$tarball.minisig" \
  -t "timestamp:$(date +%s) file:$file version:$version"
minisign -V -q -p "$public" -m "$tarball" -x "$tarball.minisig" || die "the signature does not verify with $public"

size=$(stat -c %s "$tarball")
sha=$(sha256sum "$tarball" | cut -d' ' -f1)
python3 - "$out/latest.json" "$version" "$file" "$size" "$sha" "$tarball.minisig" <<'PY'
import json, os, sys
path, version, name, size, sha, sig = sys.argv[1:]
manifest = {}
if os.path.exists(path):
    with open(path) as f:
        manifest = json.load(f)
with open(sig) as f:
    signature = f.read()
manifest["linux"] = {"version": version, "file": name, "size": int(size), "sha256": sha, "signature": signature}
with open(path + ".new", "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(path + ".new", path)
PY
echo "release: $out/latest.json, $tarball (+ .minisig), $(ls "$out"/*.deb | tr '\n' ' ')"
echo "release: publish latest.json as download/latest.json, the tarball under download/linux/,"
echo "release: the tarball and its .minisig as assets of the GitHub release v$version,"
echo "release: and $build/packaging/screenshots/*.png under the screenshots folder."
