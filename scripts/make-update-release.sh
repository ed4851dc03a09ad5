#!/usr/bin/env bash
# Makes an update release of the Linux program: a gzip tar archive holding the one program file,
# its minisign signature, and `latest.json` in the platform form, ready to publish under
# --base-url. The secret key comes from outside the repository (for example .release-signing/,
# which git ignores); it is never committed.
#
#   bash scripts/make-update-release.sh --program build/src/shell/gtk/tessellar-studio \
#     --version 0.4.2 --secret-key ~/.release-signing/tessellar.key \
#     --base-url https://updates.tessellar.studio/Tessellar_Beta --out dist/update [--notes TEXT] [--appimage]
set -euo pipefail

usage() {
  sed -n '2,10p' "$0" >&2
  exit 2
}

program="" version="" secret_key="" base_url="" out="" notes="" kind="bin"
while (($#)); do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --secret-key) secret_key="$2"; shift 2 ;;
    --base-url) base_url="${2%/}"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --appimage) kind="appimage"; shift ;;
    *) usage ;;
  esac
done
[[ -n "$program" && -n "$version" && -n "$secret_key" && -n "$base_url" && -n "$out" ]] || usage
[[ -f "$program" ]] || { echo "no program file at $program" >&2; exit 1; }
[[ -f "$secret_key" ]] || { echo "no secret key at $secret_key" >&2; exit 1; }

shopt -s extglob
version="${version##+(v)}"
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || { echo "$version is not a semantic version" >&2; exit 1; }
case "$base_url" in
  https://* | http://127.0.0.1[:/]* | http://localhost[:/]*) ;;
  *) echo "the base URL must use https" >&2; exit 1 ;;
esac

mkdir -p "$out"
archive_name="tessellar-studio-${version}-linux-x86_64-${kind}.tar.gz"
archive="$out/$archive_name"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
# The archive holds exactly one regular file: the updater refuses anything else.
cp "$program" "$staging/$(basename "$program")"
chmod 0755 "$staging/$(basename "$program")"
tar --create --gzip --file "$archive" --owner=0 --group=0 --numeric-owner \
  --directory "$staging" "$(basename "$program")"

minisign -S -s "$secret_key" -m "$archive" -x "$archive.minisig" \
  -t "timestamp:$(date +%s)	file:$archive_name" </dev/null

RELEASE_VERSION="$version" RELEASE_NOTES="$notes" RELEASE_KEY="linux-x86_64-$kind" \
RELEASE_URL="$base_url/$archive_name" RELEASE_SIGNATURE="$(base64 -w0 "$archive.minisig")" \
python3 - >"$out/latest.json" <<'PY'
import datetime, json, os
manifest = {
    "version": os.environ["RELEASE_VERSION"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {os.environ["RELEASE_KEY"]: {"url": os.environ["RELEASE_URL"],
                                              "signature": os.environ["RELEASE_SIGNATURE"]}},
}
if os.environ["RELEASE_NOTES"]:
    manifest["notes"] = os.environ["RELEASE_NOTES"]
print(json.dumps(manifest, indent=2))
PY
echo "release $version written to $out: $archive_name, $archive_name.minisig, latest.json"
