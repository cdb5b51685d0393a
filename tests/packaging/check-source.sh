#!/usr/bin/env bash
# Checks the source as a distribution receives it: the upstream tarball that
# scripts/make-orig-tarball.sh makes, with debian/ beside it.
#  - It holds no build output, no corpus, no debian/ and none of the repository's housekeeping.
#  - Every file that is not text is listed in packaging/file-origins with what makes it (a file
#    of the source), or as third-party; every listed file is there.
#  - debian/copyright covers every file; a third-party file has a stanza of its own (not
#    `Files: *`), and every stanza but `*` names at least one file.
#  - The kept fuzz inputs are exactly what vardale-make-fuzz-inputs makes, byte for byte: none
#    is a page from outside the project.
# Usage: check-source.sh SOURCE_DIR MAKE_FUZZ_INPUTS
set -euo pipefail
src="$1" generator="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! git -C "$src" rev-parse --git-dir > /dev/null 2>&1; then
  echo "SKIP: the tarball is made from a git checkout's tracked files"
  exit 77
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
tarball=$("$src/scripts/make-orig-tarball.sh" "$work")
upstream=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
prefix="vardale-$upstream/"

names=$(tar -tJf "$tarball")
bad=$(grep -v "^$prefix" <<< "$names" || true)
[ -z "$bad" ] || fail "outside $prefix in the tarball: $bad"
bad=$(grep -E "^$prefix(debian|build[^/]*|shared|\.ci)/|^$prefix\.(clang-format|gitignore)$" <<< "$names" || true)
[ -z "$bad" ] || fail "the tarball holds what a source package leaves out: $bad"

tar -xJf "$tarball" -C "$work"
tree="$work/$prefix"
git -C "$src" ls-files -z -- debian | (cd "$src" && tar --create --null --files-from=-) | tar -x -C "$tree"
mapfile -t files < <(cd "$tree" && find . -type f | sed 's#^\./##' | LC_ALL=C sort)

# What makes each file that is not text.
declare -A origin=()
while IFS=$'\t' read -r path maker; do
  [[ -z "$path" || "$path" == \#* ]] && continue
  origin[$path]=$maker
  [ -f "$tree/$path" ] || fail "packaging/file-origins lists $path, which the source lacks"
  [ "$maker" = third-party ] || [ -f "$tree/$maker" ] || fail "$path: its generator $maker is not in the source"
done < "$tree/packaging/file-origins"
for f in "${files[@]}"; do
  if [ -s "$tree/$f" ] && ! grep -Iq . "$tree/$f"; then
    [ -n "${origin[$f]:-}" ] || fail "$f is not text and packaging/file-origins does not say what makes it"
  fi
done

# debian/copyright's stanzas in order; the last whose patterns match a file covers it.
patterns=()
while IFS= read -r line; do patterns+=("$line"); done < <(
  awk '/^Files:/ { sub(/^Files:[ \t]*/, ""); files = $0; more = 1; next }
       more && /^[ \t]/ { files = files " " $0; next }
       { if (more) print files; more = 0 }
       END { if (more) print files }' "$tree/debian/copyright")
declare -A used=()
set -f  # the patterns are split into words, never expanded against this folder
for f in "${files[@]}"; do
  cover=""
  for i in "${!patterns[@]}"; do
    for p in ${patterns[$i]}; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose; * also matches /
      [[ "$f" == $p ]] && cover=$i
    done
  done
  [ -n "$cover" ] || { fail "no debian/copyright stanza covers $f"; continue; }
  used[$cover]=1
  if [ "${origin[$f]:-}" = third-party ] && [ "${patterns[$cover]}" = '*' ]; then
    fail "$f is third-party but only 'Files: *' covers it"
  fi
done
set +f
for i in "${!patterns[@]}"; do
  [ -n "${used[$i]:-}" ] || fail "debian/copyright's stanza 'Files: ${patterns[$i]}' matches no file"
done

# The kept fuzz inputs against their generator.
"$generator" "$work/generated" || fail "vardale-make-fuzz-inputs failed"
kept=$(cd "$tree/fuzz/regressions" && find . -type f ! -name README.md | LC_ALL=C sort)
made=$(cd "$work/generated" && find . -type f | LC_ALL=C sort)
[ "$kept" = "$made" ] || fail "the kept fuzz inputs are not the generator's:"$'\n'"$(diff <(echo "$kept") <(echo "$made"))"
while IFS= read -r f; do
  [ -f "$work/generated/$f" ] || continue
  cmp -s "$tree/fuzz/regressions/$f" "$work/generated/$f" || fail "fuzz/regressions/${f#./} is not what the generator makes"
  [ "${origin[fuzz/regressions/${f#./}]:-}" = tests/support/make_fuzz_inputs.cpp ] ||
    fail "packaging/file-origins does not give tests/support/make_fuzz_inputs.cpp for fuzz/regressions/${f#./}"
done <<< "$kept"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok: ${#files[@]} files, each with its origin and licence"
