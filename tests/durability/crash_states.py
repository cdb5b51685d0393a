#!/usr/bin/env python3
"""Power cuts over recorded conversion jobs: every state a crash could leave, checked for lost or
doubled documents.

Usage: crash_states.py RECORDINGS_DIR

RECORDINGS_DIR holds one folder per job, as record-jobs.sh writes it: job.txt (tab-separated
lines: "in PATH", "out PATH", "source NAME", "trace FILE" for each traced poll in order,
"initial in|out NAME" and "final in|out NAME" for the names in the two folders before the
first and after the last poll) and the strace logs it names. The polls of a job form one
history: a poll killed half-way leaves what it did in the page cache for the next one.

The model of a power cut, deliberately conservative:
- What was on disk before the first poll is durable.
- A file's data persists only as of its last fsync/fdatasync (or syncfs/sync). Data written
  after that may be lost or torn: the file is then not complete.
- A name operation (create, mkdir, rename, link, unlink, rmdir) persists only once its folder
  is fsynced. Each folder keeps some prefix of its own name operations: anything from all
  those up to its last fsync to all of them; folders are independent of each other (a rename
  from one folder into another is two operations, one in each).
Files are followed by identity (the object a name or descriptor leads to, through the
history of names), not by name.

A state is safe for the job's source document when
  (a) the source file is in the collection folder with its data, under its own name or a
      private name that a later poll gives back: ".vardale-deleting.<16 hex>.<name>", or
      ".vardale-deleting.<16 hex>" alone (a name too long to fit) while ".vardale-name.<the
      same 16 hex>", the file that keeps the name, is there with durable and complete data, or
  (b) every output is in the destination folder under its final name, the very file the
      history left there, with durable and complete data;
and the source is not set aside as ".vardale-deleting.<16 hex>" alone without that file
complete (no poll could give it its name back or delete it, and a torn name would bring it
back as another document: it counts as lost even beside complete outputs); and the document
is not delivered twice: its source under two visible names of the collection folder, or one
output under two visible names of the destination folder (the same file, or two files that
held the same final name). Two kinds of state are allowed and counted apart: the source
back beside its complete outputs, and the source under its own name and one of its private
names at once (a rename done as a link and an unlink, cut between the two; the next poll
removes the private name). Names beginning with "." (claims, work files, set-aside sources,
kept names) are private, never visible.

Names in job.txt and in the traces are compared as bytes (any name but one holding a tab or
a newline, which job.txt cannot hold).

The outputs of the document are the visible names in the destination folder at the end of
the history: the names the work files were renamed or linked to, and an output already
under its final name before the history (a retry). Each job has one source and starts with
a destination folder holding nothing else of its own, so every one of them is the source's.

The replay must end with the names the folders hold after the last poll (the final listing),
or it followed the calls wrongly and the job is refused.

Prints per job the crash points (before each recorded operation and after the last), the
distinct states they can leave, the unsafe ones with what was kept and lost, and the
allowed states of either kind. Exit status: 0 all safe, 1 an unsafe state, 2 a recording
that cannot be read or replayed.
"""

import codecs
import itertools
import os
import re
import sys

# The private name a source is set aside under before it is deleted, which a later poll gives
# back: its own name follows the tag, or, when that would not fit, the name is kept in the
# file NAME_FILE_PREFIX + tag.
SET_ASIDE = re.compile(r"\.vardale-deleting\.([0-9a-f]{16})(?:\.(.+))?", re.S)
NAME_FILE_PREFIX = ".vardale-name."
PRINTED_PER_JOB = 20


class ReplayError(Exception):
    pass


def shown(name):
    """A name as printed: a long one cut short, with its length."""
    if len(name) <= 48:
        return name
    return f"{name[:16]}...{name[-16:]} ({len(name.encode(errors='surrogateescape'))} bytes)"


def is_private(name):
    return name.startswith(".")


class Obj:
    """A file or folder, followed through its names and descriptors."""

    def __init__(self, oid, kind):
        self.id = oid
        self.kind = kind  # "file" or "dir"
        self.data_events = []  # indices of the events that changed its data
        self.sync_events = []  # indices of its fsyncs
        self.out_label = None  # the first visible name it held in the destination folder


class Event:
    def __init__(self, kind, desc, folder=None, obj=None, step=None):
        self.kind = kind  # name, data, fsync, dirsync, syncall
        self.desc = desc
        self.folder = folder  # for name and dirsync
        self.obj = obj  # for data and fsync
        self.step = step  # for name: the folder's operation count after this one


# ---- strace output ----

LINE = re.compile(r"^(\d+)\s+\d\d:\d\d:\d\d\.\d+\s+(.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
RESULT = re.compile(r"^\s*=\s*(-?\d+|\?|0x[0-9a-f]+)(?:<(.*?)>)?")


def split_args(text):
    """Splits "name(a, b, ...) = ret" at its top-level commas; returns (args, rest after ')')."""
    args, cur, depth, i = [], [], 0, 0
    quote = angle = False
    while i < len(text):
        c = text[i]
        if quote:
            cur.append(c)
            if c == "\\":
                cur.append(text[i + 1])
                i += 1
            elif c == '"':
                quote = False
        elif angle:
            cur.append(c)
            if c == ">":
                angle = False
        elif c == '"':
            quote = True
            cur.append(c)
        elif c == "<":
            angle = True
            cur.append(c)
        elif c in "([{":
            depth += 1
            cur.append(c)
        elif c in ")]}":
            if depth == 0:
                args.append("".join(cur).strip())
                return [a for a in args if a], text[i + 1 :]
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    raise ReplayError("unbalanced call: " + text)


def unescape(text):
    """strace's escapes (\\ooo, \\xhh, \\", \\\\ ...) undone: the bytes, decoded as the names in job.txt."""
    raw = codecs.decode(text.encode("latin-1", "backslashreplace"), "unicode_escape")
    return raw.encode("latin-1").decode("utf-8", "surrogateescape")


def unquote(token):
    m = re.match(r'^"(.*)"(\.\.\.)?$', token, re.S)
    if not m:
        raise ReplayError("not a string: " + token)
    return unescape(m.group(1))


def fd_of(token):
    """A descriptor argument: (number or None for AT_FDCWD, the path -y shows for it)."""
    m = re.match(r"^(AT_FDCWD|-?\d+)(?:<(.*)>)?", token)
    if not m:
        raise ReplayError("not a descriptor: " + token)
    number = None if m.group(1) in ("AT_FDCWD", "-100") else int(m.group(1))
    return number, None if m.group(2) is None else unescape(m.group(2))


OPEN_BITS = {"O_CREAT": 0o100, "O_TRUNC": 0o1000, "O_TMPFILE": 0o20000000}


def has_flag(token, name):
    """Whether open flags, symbolic or in hex (strace -X raw), hold the flag of that name."""
    token = token.strip()
    if re.fullmatch(r"0x[0-9a-f]+|0", token):
        return int(token, 16) & OPEN_BITS[name] == OPEN_BITS[name]
    return name in token.split("|")


def calls(path):
    """The completed calls of one strace log in the order they returned: (line, name, args, ret, ret_path)."""
    pending = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for number, line in enumerate(f, 1):
            m = LINE.match(line.rstrip("\n"))
            if not m:
                continue
            pid, rest = m.groups()
            if rest.startswith(("---", "+++")):
                continue
            r = RESUMED.match(rest)
            if r:
                if pid not in pending:
                    raise ReplayError(f"{path}:{number}: a resumed call that never started")
                rest = pending.pop(pid) + r.group(2)
            elif rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            name, _, tail = rest.partition("(")
            args, after = split_args(tail)
            res = RESULT.match(after)
            if not res or res.group(1) == "?":
                continue  # killed before it returned: it did not happen
            ret = int(res.group(1), 0)
            if ret < 0:
                continue
            yield number, name, args, ret, res.group(2)


# ---- replay ----


class History:
    def __init__(self, job_dir, manifest):
        self.job_dir = job_dir
        self.in_dir = manifest["in"]
        self.out_dir = manifest["out"]
        self.source = manifest["source"]
        self.events = []
        self.objects = []
        self.folders = {}  # path -> Obj of the folder
        self.live = {}  # folder path -> {name: Obj}, every operation applied
        self.snapshots = {}  # folder path -> [mapping after 0, 1, ... name operations]
        for key, path in (("in", self.in_dir), ("out", self.out_dir)):
            self.folders[path] = self.new_object("dir")
            self.live[path] = {}
            for name in manifest["initial"][key]:
                obj = self.new_object("file")
                if path == self.out_dir and not is_private(name):
                    obj.out_label = name
                self.live[path][name] = obj
            self.snapshots[path] = [dict(self.live[path])]
        self.source_obj = self.live[self.in_dir].get(self.source)
        if self.source_obj is None:
            raise ReplayError(f"{job_dir}: the source {self.source} is not in the initial listing")

    def new_object(self, kind):
        obj = Obj(len(self.objects), kind)
        self.objects.append(obj)
        return obj

    def short(self, path):
        for key, folder in (("in", self.in_dir), ("out", self.out_dir)):
            if path == folder or path.startswith(folder + "/"):
                return key + "/".join(shown(n) for n in path[len(folder) :].split("/"))
        return path

    # events

    def name_op(self, folder, desc, change):
        try:
            change(self.live[folder])
        except KeyError:
            raise ReplayError(f"{desc}: a name the replay does not know") from None
        if folder == self.out_dir:
            for name, obj in self.live[folder].items():
                if not is_private(name) and obj.out_label is None:
                    obj.out_label = name
        self.snapshots[folder].append(dict(self.live[folder]))
        self.events.append(Event("name", desc, folder=folder, step=len(self.snapshots[folder]) - 1))

    def data_op(self, obj, desc):
        if obj is not None and obj.kind == "file":
            obj.data_events.append(len(self.events))
            self.events.append(Event("data", desc, obj=obj))

    def sync_op(self, obj, desc):
        if obj is None:
            return
        if obj.kind == "dir":
            folder = next(p for p, o in self.folders.items() if o is obj)
            self.events.append(Event("dirsync", desc, folder=folder))
        else:
            obj.sync_events.append(len(self.events))
            self.events.append(Event("fsync", desc, obj=obj))

    # paths and descriptors

    def absolute(self, dirfd, path):
        number, dir_path = fd_of(dirfd) if dirfd is not None else (None, None)
        if path.startswith("/"):
            return os.path.normpath(path)
        base = self.cwd if number is None and dir_path is None else dir_path
        if base is None:
            raise ReplayError(f"relative path {path} with no known folder (strace -y shows them)")
        return os.path.normpath(os.path.join(base, path))

    def place(self, path):
        """(folder, name) when path is directly in a followed folder, else None."""
        parent, name = os.path.split(path)
        return (parent, name) if parent in self.live else None

    def proc_fd(self, path):
        m = re.fullmatch(r"/proc/(?:self|thread-self|\d+)(?:/task/\d+)?/fd/(\d+)", path)
        return self.fds.get(int(m.group(1))) if m else None

    def object_at(self, path):
        if path in self.folders:
            return self.folders[path]
        placed = self.place(path)
        return self.live[placed[0]].get(placed[1]) if placed else self.proc_fd(path)

    def fd_object(self, token):
        number, path = fd_of(token)
        if number in self.fds:
            return self.fds[number]
        if path:
            return self.object_at(path.removesuffix("(deleted)"))
        return None

    # calls

    def replay(self, trace, run):
        self.fds = {}
        self.cwd = None
        for line, name, args, ret, ret_path in calls(os.path.join(self.job_dir, trace)):
            where = f"run {run} line {line}"
            for a in args:
                if re.match(r"^AT_FDCWD<", a):
                    self.cwd = fd_of(a)[1]
            handler = getattr(self, "call_" + name, None)
            if handler:
                self.call_name = name
                handler(args, ret, ret_path, where)

    def opened(self, dirfd, path_token, flags, ret, where):
        path = self.absolute(dirfd, unquote(path_token))
        obj = self.proc_fd(path)
        if obj is None:
            obj = self.object_at(path)
        placed = self.place(path)
        if has_flag(flags, "O_TMPFILE"):
            obj = self.new_object("file") if path in self.folders else None
        elif obj is None and placed:
            if not has_flag(flags, "O_CREAT"):
                raise ReplayError(f"{where}: {path} opened but unknown (missing from the initial listing?)")
            folder, name = placed
            obj = self.new_object("file")
            self.name_op(folder, f"create {self.short(path)}", lambda m: m.__setitem__(name, obj))
        elif obj is not None and has_flag(flags, "O_TRUNC"):
            self.data_op(obj, f"truncate {self.short(path)} on open")
        self.fds[ret] = obj

    def call_open(self, args, ret, ret_path, where):
        self.opened(None, args[0], args[1], ret, where)

    def call_creat(self, args, ret, ret_path, where):
        self.opened(None, args[0], "O_CREAT|O_WRONLY|O_TRUNC", ret, where)

    def call_openat(self, args, ret, ret_path, where):
        self.opened(args[0], args[1], args[2], ret, where)

    def call_openat2(self, args, ret, ret_path, where):
        m = re.search(r"flags=([^,}]+)", args[2])
        self.opened(args[0], args[1], m.group(1) if m else "0", ret, where)

    def made_folder(self, dirfd, path_token, where):
        path = self.absolute(dirfd, unquote(path_token))
        placed = self.place(path)
        if placed:
            folder, name = placed
            obj = self.new_object("dir")
            self.folders[path] = obj
            self.live[path] = {}
            self.snapshots[path] = [{}]
            self.name_op(folder, f"mkdir {self.short(path)}", lambda m: m.__setitem__(name, obj))

    def call_mkdir(self, args, ret, ret_path, where):
        self.made_folder(None, args[0], where)

    def call_mkdirat(self, args, ret, ret_path, where):
        self.made_folder(args[0], args[1], where)

    def renamed(self, olddir, old_token, newdir, new_token, flags, where):
        old = self.absolute(olddir, unquote(old_token))
        new = self.absolute(newdir, unquote(new_token))
        src, dst = self.place(old), self.place(new)
        if not src and not dst:
            return
        if not src or not dst:
            raise ReplayError(f"{where}: rename between a followed folder and another: {old} -> {new}")
        desc = f"rename {self.short(old)} -> {self.short(new)}"
        if "RENAME_EXCHANGE" in flags:
            if src[0] != dst[0]:
                raise ReplayError(f"{where}: exchange across folders is not modelled: {desc}")
            a, b = src[1], dst[1]
            self.name_op(src[0], "exchange" + desc[6:], lambda m: m.update({a: m[b], b: m[a]}))
            return
        obj = self.live[src[0]][src[1]]
        if src[0] == dst[0]:
            a, b = src[1], dst[1]
            self.name_op(src[0], desc, lambda m: m.__setitem__(b, m.pop(a)))
        else:
            self.name_op(src[0], desc + " (leaving)", lambda m: m.pop(src[1]))
            self.name_op(dst[0], desc + " (arriving)", lambda m: m.__setitem__(dst[1], obj))

    def call_rename(self, args, ret, ret_path, where):
        self.renamed(None, args[0], None, args[1], "", where)

    def call_renameat(self, args, ret, ret_path, where):
        self.renamed(args[0], args[1], args[2], args[3], "", where)

    def call_renameat2(self, args, ret, ret_path, where):
        self.renamed(args[0], args[1], args[2], args[3], args[4], where)

    def linked(self, obj, new, desc, where):
        placed = self.place(new)
        if not placed:
            return
        if obj is None:
            raise ReplayError(f"{where}: {desc}: the file linked is not followed")
        name = placed[1]
        self.name_op(placed[0], desc, lambda m: m.__setitem__(name, obj))

    def call_link(self, args, ret, ret_path, where):
        old, new = self.absolute(None, unquote(args[0])), self.absolute(None, unquote(args[1]))
        self.linked(self.object_at(old), new, f"link {self.short(old)} -> {self.short(new)}", where)

    def call_linkat(self, args, ret, ret_path, where):
        new = self.absolute(args[2], unquote(args[3]))
        old_name = unquote(args[1])
        if old_name == "" and "AT_EMPTY_PATH" in args[4]:
            obj, old = self.fd_object(args[0]), fd_of(args[0])[1]
        else:
            old = self.absolute(args[0], old_name)
            obj = self.proc_fd(old) or self.object_at(old)
        self.linked(obj, new, f"link {self.short(old or '?')} -> {self.short(new)}", where)

    def call_symlink(self, args, ret, ret_path, where):
        self.made_link(None, args[1], where)

    def call_symlinkat(self, args, ret, ret_path, where):
        self.made_link(args[1], args[2], where)

    def made_link(self, dirfd, path_token, where):
        path = self.absolute(dirfd, unquote(path_token))
        placed = self.place(path)
        if placed:
            obj = self.new_object("file")
            self.name_op(placed[0], f"symlink {self.short(path)}", lambda m: m.__setitem__(placed[1], obj))

    def removed(self, dirfd, path_token, where):
        path = self.absolute(dirfd, unquote(path_token))
        placed = self.place(path)
        if placed:
            name = placed[1]
            self.name_op(placed[0], f"unlink {self.short(path)}", lambda m: m.pop(name))

    def call_unlink(self, args, ret, ret_path, where):
        self.removed(None, args[0], where)

    def call_rmdir(self, args, ret, ret_path, where):
        self.removed(None, args[0], where)

    def call_unlinkat(self, args, ret, ret_path, where):
        self.removed(args[0], args[1], where)

    def written(self, token, what, where):
        obj = self.fd_object(token)
        if obj is not None:
            self.data_op(obj, f"{what} {self.short(fd_of(token)[1] or '?')}")

    def call_write(self, args, ret, ret_path, where):
        if ret > 0:
            self.written(args[0], self.call_name, where)

    call_writev = call_pwrite64 = call_pwritev = call_pwritev2 = call_write

    def call_ftruncate(self, args, ret, ret_path, where):
        self.written(args[0], "ftruncate", where)

    def call_fallocate(self, args, ret, ret_path, where):
        self.written(args[0], "fallocate", where)

    def call_truncate(self, args, ret, ret_path, where):
        path = self.absolute(None, unquote(args[0]))
        self.data_op(self.object_at(path), f"truncate {self.short(path)}")

    def call_copy_file_range(self, args, ret, ret_path, where):
        if ret > 0:
            self.written(args[2], "copy_file_range into", where)

    def call_splice(self, args, ret, ret_path, where):
        if ret > 0:
            self.written(args[2], "splice into", where)

    def call_sendfile(self, args, ret, ret_path, where):
        if ret > 0:
            self.written(args[0], "sendfile into", where)

    def call_fsync(self, args, ret, ret_path, where):
        self.sync_op(self.fd_object(args[0]), f"{self.call_name} {self.short(fd_of(args[0])[1] or '?')}")

    call_fdatasync = call_fsync

    def call_syncfs(self, args, ret, ret_path, where):
        self.events.append(Event("syncall", f"syncfs ({where})"))

    def call_sync(self, args, ret, ret_path, where):
        self.events.append(Event("syncall", f"sync ({where})"))

    def call_close(self, args, ret, ret_path, where):
        self.fds.pop(fd_of(args[0])[0], None)

    def call_close_range(self, args, ret, ret_path, where):
        if "CLOSE_RANGE_CLOEXEC" not in args[2]:
            first, last = fd_of(args[0])[0], min(fd_of(args[1])[0] or 0, 1 << 20)
            for fd in [fd for fd in self.fds if first <= fd <= last]:
                del self.fds[fd]

    def call_dup(self, args, ret, ret_path, where):
        self.fds[ret] = self.fd_object(args[0])

    call_dup2 = call_dup3 = call_dup

    def call_fcntl(self, args, ret, ret_path, where):
        if args[1] in ("F_DUPFD", "F_DUPFD_CLOEXEC", "0", "0x406"):
            self.fds[ret] = self.fd_object(args[0])

    def call_chdir(self, args, ret, ret_path, where):
        self.cwd = self.absolute(None, unquote(args[0]))

    def call_fchdir(self, args, ret, ret_path, where):
        self.cwd = fd_of(args[0])[1]

    def call_mmap(self, args, ret, ret_path, where):
        obj = self.fd_object(args[4]) if args[4] not in ("-1",) else None
        if obj is not None and "MAP_SHARED" in args[3] and "PROT_WRITE" in args[2]:
            raise ReplayError(f"{where}: a followed file mapped shared and writable: its writes are not seen")

    def call_io_uring_setup(self, args, ret, ret_path, where):
        raise ReplayError(f"{where}: io_uring: its operations are not seen")

    call_io_submit = call_io_uring_setup


# ---- crash states ----


def last_before(indices, limit):
    """The greatest index < limit, or -1."""
    best = -1
    for i in indices:
        if i < limit:
            best = max(best, i)
    return best


class Checker:
    def __init__(self, history):
        self.h = history
        h = history
        self.folder_events = {f: self.indices(lambda e: e.kind == "name" and e.folder == f) for f in h.live}
        self.folder_syncs = {f: self.indices(lambda e: e.kind == "dirsync" and e.folder == f) for f in h.live}
        self.all_syncs = self.indices(lambda e: e.kind == "syncall")
        final_out = h.live[h.out_dir]
        self.outputs = {name: obj for name, obj in final_out.items() if not is_private(name)}

    def indices(self, wanted):
        return [i for i, e in enumerate(self.h.events) if wanted(e)]

    def complete(self, obj, p):
        if obj.kind != "file" or not obj.data_events:
            return True
        synced = max(last_before(obj.sync_events, p), last_before(self.all_syncs, p))
        return all(i < synced for i in obj.data_events)

    def window(self, folder, p):
        """(operations durable before p, operations issued before p) of one folder."""
        issued = [i for i in self.folder_events[folder] if i < p]
        synced = max(last_before(self.folder_syncs[folder], p), last_before(self.all_syncs, p))
        return len([i for i in issued if i < synced]), len(issued)

    def source_names(self, listing_in, p):
        """The names of the source in a state of the collection folder: (its own name or None,
        the private names a later poll gives back, those whose kept name is missing or torn)."""
        h = self.h
        own, private, nameless = None, [], []
        for name, obj in listing_in.items():
            if obj is not h.source_obj:
                continue
            m = SET_ASIDE.fullmatch(name)
            if name == h.source:
                own = name
            elif m and m.group(2) is not None:
                if m.group(2) == h.source:
                    private.append(name)
            elif m:
                kept = listing_in.get(NAME_FILE_PREFIX + m.group(1))
                (private if kept is not None and self.complete(kept, p) else nameless).append(name)
        return own, private, nameless

    def verdict(self, state, p):
        """(problems, source back beside its complete outputs, source under its own name and a
        private one) for one state."""
        h = self.h
        listing_in, listing_out = state[h.in_dir], state[h.out_dir]
        source = h.source_obj
        own, private, nameless = self.source_names(listing_in, p)
        have_source = self.complete(source, p) and (own is not None or bool(private))
        have_outputs = bool(self.outputs) and all(
            listing_out.get(name) is obj and self.complete(obj, p) for name, obj in self.outputs.items()
        )
        problems = []
        if not have_source and not have_outputs:
            missing = [n for n, o in self.outputs.items() if listing_out.get(n) is not o]
            torn = [n for n, o in self.outputs.items() if listing_out.get(n) is o and not self.complete(o, p)]
            parts = ["source gone"]
            if missing:
                parts.append("no " + ", ".join(missing))
            if torn:
                parts.append("not durable: " + ", ".join(torn))
            problems.append("document lost (" + "; ".join(parts) + ")")
        if nameless:
            # No poll can give it back its name, nor delete it: its document is out of sight
            # for good, whatever became of the outputs, and a torn name would bring it back as
            # another document.
            kept = [f"{n} without a complete {NAME_FILE_PREFIX}{n.rsplit('.', 1)[1]}" for n in nameless]
            problems.append("source set aside without its name on disk: " + ", ".join(kept))
        visible_in = [n for n, o in listing_in.items() if o is source and not is_private(n)]
        if len(visible_in) > 1:
            problems.append("source twice in the collection folder: " + ", ".join(sorted(visible_in)))
        by_label = {}
        for name, obj in listing_out.items():
            if not is_private(name) and obj.out_label is not None:
                by_label.setdefault(obj.out_label, []).append(name)
        for label, names in sorted(by_label.items()):
            if len(names) > 1:
                problems.append(f"output {label} twice: " + ", ".join(sorted(names)))
        return problems, have_source and have_outputs, own is not None and bool(private)

    def describe(self, p, kept):
        h = self.h
        parts = [f"crash after {h.events[p - 1].desc}" if p else "crash before the first operation"]
        for folder, k in kept.items():
            durable, issued = self.window(folder, p)
            if issued == durable:
                continue
            ops = [h.events[i].desc for i in self.folder_events[folder][durable:issued]]
            kept_ops, lost_ops = ops[: k - durable], ops[k - durable :]
            key = "in" if folder == h.in_dir else "out" if folder == h.out_dir else h.short(folder)
            parts.append(
                f"{key}: kept [{'; '.join(kept_ops) or '-'}], lost [{'; '.join(lost_ops) or '-'}]"
            )
        return "; ".join(parts)

    def run(self):
        h = self.h
        states = {}
        for p in range(len(h.events) + 1):
            windows = {f: self.window(f, p) for f in h.live}
            folders = list(windows)
            for choice in itertools.product(*(range(windows[f][0], windows[f][1] + 1) for f in folders)):
                kept = dict(zip(folders, choice))
                state = {f: h.snapshots[f][kept[f]] for f in folders}
                key = tuple(
                    (f, tuple(sorted((n, o.id, self.complete(o, p)) for n, o in state[f].items())))
                    for f in folders
                )
                if key in states:
                    states[key]["seen"] += 1
                    continue
                problems, beside, two_names = self.verdict(state, p)
                states[key] = {
                    "problems": problems,
                    "beside": beside,
                    "two names": two_names,
                    "seen": 1,
                    "where": self.describe(p, kept),
                }
        return len(h.events) + 1, states


# ---- jobs ----


def read_manifest(job_dir):
    manifest = {"traces": [], "initial": {"in": [], "out": []}, "final": {"in": [], "out": []}}
    # Names are bytes: those that are no UTF-8 come through as the traces' do.
    with open(os.path.join(job_dir, "job.txt"), encoding="utf-8", errors="surrogateescape") as f:
        for number, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if fields[0] in ("in", "out", "source", "trace") and len(fields) == 2:
                if fields[0] == "trace":
                    manifest["traces"].append(fields[1])
                else:
                    manifest[fields[0]] = fields[1]
            elif fields[0] in ("initial", "final") and len(fields) == 3 and fields[1] in ("in", "out"):
                manifest[fields[0]][fields[1]].append(fields[2])
            else:
                raise ReplayError(f"{job_dir}/job.txt:{number}: not a line of job.txt: {line!r}")
    for key in ("in", "out", "source"):
        if key not in manifest:
            raise ReplayError(f"{job_dir}/job.txt names no {key}")
    return manifest


def check_job(job_dir):
    manifest = read_manifest(job_dir)
    history = History(job_dir, manifest)
    for run, trace in enumerate(manifest["traces"], 1):
        history.replay(trace, run)
    # The replay must end where the folders really are, or it followed the calls wrongly.
    for key, folder in (("in", history.in_dir), ("out", history.out_dir)):
        replayed, real = sorted(history.live[folder]), sorted(manifest["final"][key])
        if replayed != real:
            raise ReplayError(f"{job_dir}: the replay ends with {key} = {replayed}, the folder holds {real}")
    checker = Checker(history)
    if not checker.outputs:
        raise ReplayError(f"{job_dir}: the history leaves no output")
    points, states = checker.run()
    return checker, points, states


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    root = argv[1]
    jobs = sorted(d for d in os.listdir(root) if os.path.isfile(os.path.join(root, d, "job.txt")))
    if not jobs:
        print(f"crash_states.py: no recorded job in {root}", file=sys.stderr)
        return 2
    rows, details, failed = [], [], False
    for job in jobs:
        try:
            checker, points, states = check_job(os.path.join(root, job))
        except ReplayError as e:
            print(f"crash_states.py: {job}: {e}", file=sys.stderr)
            return 2
        unsafe = [s for s in states.values() if s["problems"]]
        allowed = [s for s in states.values() if not s["problems"] and (s["beside"] or s["two names"])]
        beside = sum(1 for s in allowed if s["beside"])
        two_names = sum(1 for s in allowed if s["two names"])
        outputs = ", ".join(shown(n) for n in sorted(checker.outputs))
        rows.append((job, points, len(states), len(unsafe), len(allowed), beside, two_names, outputs))
        for s in unsafe[:PRINTED_PER_JOB]:
            details.append(f"UNSAFE {job}: {' / '.join(s['problems'])}")
            details.append(f"    {s['where']} ({s['seen']} crash choices)")
        if len(unsafe) > PRINTED_PER_JOB:
            details.append(f"UNSAFE {job}: {len(unsafe) - PRINTED_PER_JOB} more unsafe states")
        failed = failed or bool(unsafe)
    width = max(len(r[0]) for r in rows + [("job",)])
    print(f"{'job':<{width}}  crash points  states  unsafe  allowed  beside outputs  two names  outputs")
    for job, points, count, unsafe, allowed, beside, two_names, outputs in rows:
        numbers = f"{points:>12}  {count:>6}  {unsafe:>6}  {allowed:>7}  {beside:>14}  {two_names:>9}"
        print(f"{job:<{width}}  {numbers}  {outputs}")
    print(
        "(allowed: safe states of the source back beside its complete outputs, or under its own name"
        " and a private one, which the next poll removes)"
    )
    for line in details:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
