#!/usr/bin/env bash
# Records the file-system calls of conversion jobs of vardale-poll-once under strace, for
# crash_states.py: each job in fresh folders with one three-page fax, doc.FAX unless named.
# Usage: record-jobs.sh BUILD_DIR CORPUS_OR_FIXTURE_DIR OUTDIR
#   BUILD_DIR: the build holding bin/vardale-poll-once.
#   CORPUS_OR_FIXTURE_DIR: the corpus (its pdfbox/ccittg4multi.tif, three Group 4 pages, is
#     recompressed for each job with tiffcp), or a folder holding fax.tif, any multi-page fax.
#   OUTDIR: made anew; one folder per job with its folders in/ and out/, the strace logs
#     trace.N of its polls, what each poll printed (result.N, stderr.N), and job.txt, which
#     names them and the source with the listings of both folders before the first poll and
#     after the last.
# The jobs: whole, split and PDF conversions; a source whose name is too long to go into the
# private name it is set aside under before it is deleted (its name is kept in a file of its
# own); a retry after a kill at the output's rename, after a kill at the fsync of the
# destination folder that follows it, and after a kill at the unlink of the source set aside,
# of a short and of a long name (the two polls of a retry form one history; the call killed
# is checked in the trace, so that a change in the order of the calls cannot move the kill
# elsewhere unnoticed); a final name that already holds the same pages; and renames without
# RENAME_NOREPLACE (renameat2 fails with EINVAL, as on file systems without it).
# Exit status: 0 recorded, 77 when strace is missing or may not trace here, 1 on a failure.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: record-jobs.sh BUILD_DIR CORPUS_OR_FIXTURE_DIR OUTDIR" >&2; exit 2; }
driver="$1/bin/vardale-poll-once" fixtures="$2" outdir="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$driver" ] || fail "$driver is missing"
command -v tiffcp > /dev/null || fail "tiffcp is missing (scripts/install-deps.sh installs it)"
if ! command -v strace > /dev/null; then
  echo "strace is missing (scripts/install-deps.sh build installs it): nothing recorded"; exit 77
fi
if ! out=$(strace -f -q -o /dev/null true 2>&1); then
  echo "strace cannot trace here (ptrace refused?): $out"; exit 77
fi
fax="$fixtures/pdfbox/ccittg4multi.tif"
[ -f "$fax" ] || fax="$fixtures/fax.tif"
if [ ! -f "$fax" ]; then
  # A build without the corpus beside it (the Debian package's own) has no fax to record.
  echo "no fax to record: neither $fixtures/pdfbox/ccittg4multi.tif nor $fixtures/fax.tif is there"
  exit 77
fi

# The calls that name, write or make durable a file, and those that move descriptors; -y
# shows the path of every descriptor, -s 0 leaves the data out. io_uring and aio are traced
# only so that the checker can refuse what it cannot see.
calls=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat
calls+=,unlink,unlinkat,rmdir,truncate,ftruncate,fallocate,write,writev,pwrite64,pwritev,pwritev2
calls+=,copy_file_range,sendfile,splice,fsync,fdatasync,syncfs,sync,sync_file_range
calls+=,close,close_range,dup,dup2,dup3,fcntl,chdir,fchdir,mmap,io_uring_setup,io_submit

rm -rf "$outdir"
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd -P)

# new_job NAME SOURCE COMPRESSION [DRIVER-OPTION...]: fresh folders, the fax as in/SOURCE.
new_job() {
  job="$outdir/$1" source="$2" compression="$3"
  shift 3
  options=("$@")
  # job.txt is tab-separated, one line a field.
  case "$source" in *$'\t'* | *$'\n'* | */*) fail "$1: no tab, newline or / in a source name" ;; esac
  mkdir -p "$job/in" "$job/out"
  tiffcp -c "$compression" "$fax" "$job/in/$source"
  touch -d '-1 hour' "$job/in/$source" # long past the settle time
  printf 'in\t%s\nout\t%s\nsource\t%s\n' "$job/in" "$job/out" "$source" > "$job/job.txt"
}

# listing WHEN: the names in both folders into job.txt (initial or final).
listing() {
  local f
  for f in in out; do
    find "$job/$f" -mindepth 1 -maxdepth 1 -printf "$1\t$f\t%f\n"
  done >> "$job/job.txt"
}

# poll N [STRACE-OPTION...]: one poll under strace into trace.N; strace's status in $status
# (the poll's own, or 128+9 when it was killed).
poll() {
  local n=$1
  shift
  printf 'trace\ttrace.%s\n' "$n" >> "$job/job.txt"
  # strace ends itself with the signal that killed the poll; the subshell waits for it (no
  # exec) so that its "Killed" notice goes nowhere.
  (strace -f -q -tt -y -s 0 -e trace="$calls" "$@" -o "$job/trace.$n" "$driver" "$job/in" "$job/out" \
    "${options[@]}" > "$job/result.$n" 2> "$job/stderr.$n"; exit $?) 2> /dev/null &&
    status=0 || status=$?
}

# converted N: poll N printed that the source was converted.
converted() {
  grep -qxF "$source 0" "$job/result.$1" ||
    fail "$job: poll $1 printed '$(cat "$job/result.$1")', not '$source 0': $(cat "$job/stderr.$1")"
}

# killed N: poll N was killed by strace's injected SIGKILL.
killed() {
  if [ "$status" != 137 ] || ! tail -n 1 "$job/trace.$1" | grep -q "killed by SIGKILL"; then
    fail "$job: poll $1 was not killed where asked (status $status): $(cat "$job/stderr.$1")"
  fi
}

# killed_in N CALL: the line of trace.N of the one call named CALL that never returned, the
# one the kill was injected into (the test names have no quote or backslash to escape).
killed_in() {
  local lines
  lines=$(grep -E "^[0-9]+ +[0-9:.]+ $2\(.*(\) = \?| <unfinished \.\.\.>)$" "$job/trace.$1") || true
  if [ -z "$lines" ] || [ "$(wc -l <<< "$lines")" != 1 ]; then
    fail "$job: poll $1 was not killed in one $2 call, but in: ${lines:-none}"
  fi
  printf '%s\n' "$lines"
}

# last_path LINE: the last quoted argument of a traced call, the path it names last.
last_path() { sed -E 's/.*"([^"]*)"[^"]*$/\1/' <<< "$1"; }

# ordinal TRACE CALL NAME-ERE: which call named CALL, counted in the thread that made it (as
# strace counts for --inject's when=), was the first to name a file of in/ matching NAME-ERE.
ordinal() {
  local line n
  line=$(grep -E -m 1 "^[0-9]+ +[0-9:.]+ $2\(\"[^\"]*/in/$3\"" "$1") ||
    fail "$1 has no $2 of in/ matching $3"
  n=$(grep -E "^${line%% *} +[0-9:.]+ $2\(" "$1" | grep -n -xF -- "$line" | cut -d: -f1)
  [ -n "$n" ] || fail "$1: cannot count the $2 calls before: $line"
  printf '%s\n' "${n%%$'\n'*}"
}

# set_aside_regex NAME: the private names a source called NAME is set aside under before it is
# deleted, as an extended regular expression: with its name, or without when that would not
# fit in 255 bytes (the name is then kept in .vardale-name.<the same tag>).
set_aside_regex() {
  local tag='\.vardale-deleting\.[0-9a-f]{16}' LC_ALL=C # ${#1} in bytes
  if [ $((18 + 16 + 1 + ${#1})) -gt 255 ]; then
    printf '%s\n' "$tag"
  else
    printf '%s\n' "$tag\\.$(sed -E 's/[][\.*^$+?(){}|]/\\&/g' <<< "$1")"
  fi
}

long_name=$(printf 'n%.0s' $(seq 236)).FAX # 240 bytes: no room beside the private prefix and tag
for job_options in "whole doc.FAX g3:2d" "split doc.FAX g4 --split Yes" "pdf doc.FAX g3:2d --type PDF" \
  "long-name $long_name g4"; do
  # shellcheck disable=SC2086
  new_job $job_options
  listing initial
  poll 1
  converted 1
  listing final
done

# The first renameat2 of a job renames its claim into place; the second is the output's.
new_job retry-kill-at-rename doc.FAX g4
listing initial
poll 1 --inject=renameat2:signal=KILL:when=2
killed 1
line=$(killed_in 1 renameat2)
target=$(last_path "$line")
[ "$target" = "$job/out/doc.tif" ] ||
  fail "$job: poll 1 was killed at the rename to $target, not to the output's final name:" \
    "has the count of renames before it changed?"
poll 2
converted 2
listing final

# The second fsync is the destination folder's, after the output's own and its rename.
new_job retry-kill-at-folder-fsync doc.FAX g4
listing initial
poll 1 --inject=fsync:signal=KILL:when=2
killed 1
line=$(killed_in 1 fsync)
synced=$(sed -E 's/^[^(]*\([0-9]+<(.*)>(\) = \?| <unfinished \.\.\.>)$/\1/' <<< "$line")
[ "$synced" = "$job/out" ] ||
  fail "$job: poll 1 was killed at the fsync of $synced, not of the destination folder:" \
    "has the count of fsyncs before it changed?"
poll 2
converted 2
listing final

# Killed at the unlink of the source set aside, counted in a conversion of the same source
# recorded above; the second poll gives the source its name back, finds its output in place
# and deletes it.
for job_options in "retry-kill-at-set-aside whole doc.FAX g3:2d" \
  "retry-kill-at-set-aside-long-name long-name $long_name g4"; do
  # shellcheck disable=SC2086
  set -- $job_options
  aside=$(set_aside_regex "$3")
  when=$(ordinal "$outdir/$2/trace.1" unlink "$aside")
  new_job "$1" "$3" "$4"
  listing initial
  poll 1 --inject=unlink:signal=KILL:when="$when"
  killed 1
  line=$(killed_in 1 unlink)
  path=$(last_path "$line")
  [[ $path == "$job/in/"* && ${path#"$job/in/"} =~ ^$aside$ ]] ||
    fail "$job: poll 1 was killed at the unlink of $path, not of the source set aside:" \
      "has the count of unlinks before it changed?"
  poll 2
  converted 2
  listing final
done

# Converted once untraced; the output is copied aside and brought back as a new file under
# its final name, beside the source put back.
new_job existing-output doc.FAX g4
cp -p "$job/in/doc.FAX" "$job/doc.FAX.kept"
"$driver" "$job/in" "$job/out" > "$job/result.0" 2> "$job/stderr.0"
converted 0
cp -p "$job/out/doc.tif" "$job/doc.tif.kept"
rm "$job/out/doc.tif"
cp -p "$job/doc.tif.kept" "$job/out/doc.tif"
cp -p "$job/doc.FAX.kept" "$job/in/doc.FAX"
listing initial
poll 1
converted 1
listing final

new_job no-rename-noreplace doc.FAX g4
listing initial
poll 1 --inject=renameat2:error=EINVAL
converted 1
listing final
