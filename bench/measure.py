"""What the benchmark scripts share: fresh collection and destination folders for every
run, a command's wall and CPU time, and a program's peak memory (GNU time)."""
import os
import resource
import shutil
import subprocess
import time


class Runs:
    def __init__(self, inp, out):
        self.inp, self.out = inp, out

    def fresh(self):
        for d in (self.inp, self.out):
            shutil.rmtree(d, ignore_errors=True)
            os.mkdir(d)

    def timed(self, command):
        """Wall and CPU seconds of a bash command, run on fresh folders."""
        self.fresh()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

    def peak_kib(self, command):
        """Peak memory of "COPY && PROGRAM": GNU time on the program alone, the copy done first."""
        self.fresh()
        copy, program = command.split(" && ", 1)
        subprocess.run(["bash", "-c", copy], check=True)
        r = subprocess.run(["bash", "-c", f"/usr/bin/time -f %M {program}"], check=True, stderr=subprocess.PIPE,
                           text=True)
        return int(r.stderr.strip().splitlines()[-1])
