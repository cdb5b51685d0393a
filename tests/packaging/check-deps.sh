#!/usr/bin/env bash
# A dry run of scripts/install-deps.sh for each job, as on a fresh Debian machine: apt-get -s
# against a package state that holds only the base system (the essential packages, those of
# priority required and apt, with what they depend on). The run job (scripts/run.sh) must not
# bring the tests', the packaging or the Windows tools; each job brings what it names. Prints the packages run.sh
# installs with their installed size.
# Usage: check-deps.sh SOURCE_DIR
set -euo pipefail
src="$1"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
if [ ! -d /var/lib/apt/lists ] || ! ls /var/lib/apt/lists/*_Packages* > /dev/null 2>&1; then
  echo "SKIP: no apt package lists on this machine"
  exit 77
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# The base system: the essential packages, those of priority required, apt, and the closure of their dependencies as installed
# here (of each set of alternatives, the first installed one).
awk 'BEGIN { RS = ""; FS = "\n" }
     /\nStatus: install ok installed/ {
       record = $0; name = ""; prio = ""; dep = ""
       for (i = 1; i <= NF; i++) {
         if ($i ~ /^Package: /) name = substr($i, 10)
         else if ($i ~ /^Priority: / || $i == "Essential: yes") prio = prio " " $i
         else if ($i ~ /^(Pre-)?Depends: /) { sub(/^[^:]*: /, "", $i); dep = dep ", " $i }
       }
       have[name] = 1; deps[name] = dep; text[name] = record
       if (prio ~ /required|Essential/ || name == "apt") { keep[name] = 1; queue[++n] = name }
     }
     END {
       for (q = 1; q <= n; q++) {
         m = split(deps[queue[q]], clauses, ",")
         for (c = 1; c <= m; c++) {
           k = split(clauses[c], alts, "|")
           for (j = 1; j <= k; j++) {
             a = alts[j]; gsub(/\([^)]*\)/, "", a); gsub(/:[a-z0-9]+/, "", a); gsub(/[ \t]/, "", a)
             if (a == "" || !(a in have)) continue
             if (!(a in keep)) { keep[a] = 1; queue[++n] = a }
             break
           }
         }
       }
       for (p in keep) { print p > base; printf "%s\n\n", text[p] > status }
     }' base="$work/base" status="$work/status" /var/lib/dpkg/status
printf 'Dir::State::status "%s";\n' "$work/status" > "$work/apt.conf"

simulate() { APT_CONFIG="$work/apt.conf" "$src/scripts/install-deps.sh" --simulate "$@"; }
# Installed sizes in KiB, "name size" a line, of the packages in a file.
sizes() { xargs apt-cache show --no-all-versions < "$1" 2>/dev/null | awk '/^Package:/ { p = $2 } /^Installed-Size:/ { print p, $2 }'; }
total() { sizes "$1" | awk '{ s += $2 } END { printf "%d", s / 1024 }'; }

simulate run > "$work/run" || fail "the dry run of the run job failed"
[ -s "$work/run" ] || fail "the dry run of the run job installs nothing on a base system"
not_for_run='^(ccache|libgtest-dev|googletest|lintian|autopkgtest|debhelper|g\+\+-mingw.*|gcc-mingw.*|mingw-w64.*|wine.*|libwine|libz-mingw-w64-dev|zip|poppler-utils|qpdf|libtiff-tools|scdoc|appstream|xvfb|imagemagick)$'
extra=$(grep -E "$not_for_run" "$work/run" || true)
[ -z "$extra" ] || fail "run.sh would install what running does not need: $(echo $extra)"
for job in run build package windows; do
  [ "$job" = run ] || simulate "$job" > "$work/$job" || fail "the dry run of the $job job failed"
  while IFS= read -r p; do
    grep -qx "$p" "$work/base" "$work/$job" || fail "the $job job does not install $p, which it names"
  done < <("$src/scripts/install-deps.sh" --print "$job")
done

echo "run.sh on a base system installs $(wc -l < "$work/run") packages, $(total "$work/run") MiB installed:"
sizes "$work/run" | awk '{ printf "  %-36s %7d KiB\n", $1, $2 }'
for job in build package windows; do
  echo "the $job job: $(wc -l < "$work/$job") packages, $(total "$work/$job") MiB installed"
done
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok: each job installs what it needs"
