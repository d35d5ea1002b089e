"""Repeated runs of one command for the gifkit benchmarks: the wall-clock times (min-max), the
peak resident memory (from wait4) and the bytes of the file the command writes."""
import os
import subprocess
import time


def measure(command, runs, out):
    """A Markdown row's "time | peak memory | bytes" of `runs` runs writing `out`."""
    times, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss)
        if status != 0:
            return f"failed, status {status} | | "
    return f"{min(times):.2f}-{max(times):.2f} s | {max(peaks) // 1024} MB | {os.path.getsize(out):,}"
