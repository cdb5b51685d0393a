#!/usr/bin/env bash
# Records the file-system calls of conversion jobs of vardale-poll-once under strace, for
# crash_states.py: each job in fresh folders with one three-page fax, doc.FAX.
# Usage: record-jobs.sh BUILD_DIR CORPUS_OR_FIXTURE_DIR OUTDIR
#   BUILD_DIR: the build holding bin/vardale-poll-once.
#   CORPUS_OR_FIXTURE_DIR: the corpus (its pdfbox/ccittg4multi.tif, three Group 4 pages, is
#     recompressed for each job with tiffcp), or a folder holding fax.tif, any multi-page fax.
#   OUTDIR: made anew; one folder per job with its folders in/ and out/, the strace logs
#     trace.N of its polls, what each poll printed (result.N, stderr.N), and job.txt, which
#     names them with the listings of both folders before the first poll and after the last.
# The jobs: whole, split and PDF conversions; a retry after a kill at the output's rename,
# and after a kill at the fsync of the destination folder that follows it (the two polls of
# a retry form one history); a final name that already holds the same pages; and renames
# without RENAME_NOREPLACE (renameat2 fails with EINVAL, as on file systems without it).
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
[ -f "$fax" ] || fail "neither $fixtures/pdfbox/ccittg4multi.tif nor $fixtures/fax.tif is there"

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

# new_job NAME COMPRESSION [DRIVER-OPTION...]: fresh folders, the fax as in/doc.FAX.
new_job() {
  job="$outdir/$1" compression="$2"
  shift 2
  options=("$@")
  mkdir -p "$job/in" "$job/out"
  tiffcp -c "$compression" "$fax" "$job/in/doc.FAX"
  touch -d '-1 hour' "$job/in/doc.FAX" # long past the settle time
  printf 'in\t%s\nout\t%s\nsource\tdoc.FAX\n' "$job/in" "$job/out" > "$job/job.txt"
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

# converted N: poll N printed that doc.FAX was converted.
converted() {
  grep -qx "doc.FAX 0" "$job/result.$1" ||
    fail "$job: poll $1 printed '$(cat "$job/result.$1")', not 'doc.FAX 0': $(cat "$job/stderr.$1")"
}

# killed N: poll N was killed by strace's injected SIGKILL.
killed() {
  if [ "$status" != 137 ] || ! tail -n 1 "$job/trace.$1" | grep -q "killed by SIGKILL"; then
    fail "$job: poll $1 was not killed where asked (status $status): $(cat "$job/stderr.$1")"
  fi
}

for job_options in "whole g3:2d" "split g4 --split Yes" "pdf g3:2d --type PDF"; do
  # shellcheck disable=SC2086
  new_job $job_options
  listing initial
  poll 1
  converted 1
  listing final
done

new_job retry-kill-at-rename g4
listing initial
poll 1 --inject=renameat2:signal=KILL:when=1
killed 1
poll 2
converted 2
listing final

# The second fsync is the destination folder's, after the output's own and its rename.
new_job retry-kill-at-folder-fsync g4
listing initial
poll 1 --inject=fsync:signal=KILL:when=2
killed 1
poll 2
converted 2
listing final

# Converted once untraced; the output is copied aside and brought back as a new file under
# its final name, beside the source put back.
new_job existing-output g4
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

new_job no-rename-noreplace g4
listing initial
poll 1 --inject=renameat2:error=EINVAL
converted 1
listing final
