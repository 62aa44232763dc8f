#!/usr/bin/env python3
"""Times the session workloads on our sessions (dos +b on the benchmark
images), on DOSBox (normal and dynamic core) and, for the file copy, the
host's cat, in rounds that interleave them; prints one table with the
minimum and median of each figure and the ratios of the medians.

Run by run-session-bench.sh inside the isolation fixture, after the host
kernel was started and the DOS side installed.
  session_bench.py WORK ROUNDS PORTIO_COUNT SWINT_COUNT IDLE_TICKS DOSBOX_TIMES
DOSBox's port I/O and INT n programs loop DOSBOX_TIMES as often as ours.
WORK holds the images (NAME.img), the DOS programs (com/NAME.COM), com/BIG.DAT
and the environment's drive C: path in the variable of the same name."""
import glob
import mmap
import os
import shutil
import statistics
import subprocess
import sys
import time

work, rounds = sys.argv[1], int(sys.argv[2])
portio_count, swint_count, idle_ticks, dosbox_times = (int(a) for a in sys.argv[3:7])
prefix = "/opt/daxholm"
drive_c = os.path.join(os.environ["HOME"], "drive_c")
img_dir = os.environ["VEXAL_MEMIMG_DIR"]
com_dir = os.path.join(work, "com")
big = os.path.join(com_dir, "BIG.DAT")
big_mib = os.path.getsize(big) / (1 << 20)
MARK_AT, MARK, END_MARK = 0x500, b"\xa5\x5a", b"\xd5\xe0"


class Failed(Exception):
    pass


def proc_cpu(pid):
    """User and system seconds of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def host_kernel_pid(sock):
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and b"start" in argv and sock.encode() in argv:
            return int(d)
    raise Failed("no host kernel process")


# Our sessions' host kernel, and the one from before a change when given.
host_kernels = {"ours": os.environ["VEXAL_HOSTKERNEL_SOCKET"]}
if os.environ.get("BENCH_BEFORE_SOCKET"):
    host_kernels["before"] = os.environ["BENCH_BEFORE_SOCKET"]
hk_pids = {s: host_kernel_pid(sock) for s, sock in host_kernels.items()}


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def running(pid):
    """True while the child has not ended (it is left to be reaped)."""
    return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None


def wait_marks(pid):
    """Seconds from now until the start mark and until the end mark in the
    session's memory image (None when the session ended first). It spins on
    a shared mapping of the image: the guest's part lasts well under a
    millisecond."""
    t0 = time.perf_counter()
    t_mark = t_end = None
    mem = None
    while running(pid):
        if mem is None:
            for name in glob.glob(os.path.join(img_dir, "dosmemimg.*")):
                try:
                    with open(name, "rb") as f:
                        if os.fstat(f.fileno()).st_size >= MARK_AT + 4:
                            mem = mmap.mmap(f.fileno(), MARK_AT + 4, mmap.MAP_SHARED, mmap.PROT_READ)
                except OSError:
                    mem = None
            continue
        word = mem[MARK_AT:MARK_AT + 4]
        if t_mark is None and word[:2] == MARK:
            t_mark = time.perf_counter() - t0
        if word[2:4] == END_MARK:
            t_end = time.perf_counter() - t0
            break
    if mem is not None:
        mem.close()
    return t_mark, t_end


def ours(name, with_marks=False, system="ours"):
    """One session on image NAME on the host kernel of SYSTEM: wall seconds,
    CPU seconds (dos and its children, and the host kernel), and with marks
    the start and exit seconds."""
    shutil.copy(os.path.join(work, name + ".img"), "/var/daxholm/image/std/mono/mono.img")
    for f in glob.glob(os.path.join(img_dir, "dosmemimg.*")):
        os.unlink(f)
    copy = os.path.join(drive_c, "copy.dat")
    if os.path.exists(copy):
        os.unlink(copy)
    out = open(os.path.join(work, "dos.out"), "wb")
    hk_pid = hk_pids[system]
    env = dict(os.environ, VEXAL_HOSTKERNEL_SOCKET=host_kernels[system])
    hk0 = proc_cpu(hk_pid)
    t0 = time.perf_counter()
    p = subprocess.Popen([prefix + "/bin/dos", "+b", "-x", "dir"], cwd=drive_c, stdout=out, stderr=out, env=env)
    t_mark, t_end = wait_marks(p.pid) if with_marks else (None, None)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    hk = proc_cpu(hk_pid) - hk0
    out.close()
    if p.returncode != 0:
        raise Failed(f"our session {name} ended with {p.returncode}: " + open(out.name).read()[-400:])
    if name == "filecopy" and not same_file(copy, big):
        raise Failed("our file copy differs from the file")
    r = {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime + hk}
    if with_marks:
        if t_mark is None or t_end is None:
            return None
        r["start"], r["exit"] = t_mark, wall - t_end
    return r


def ours_marked(name, system):
    """A session whose marks were seen: the watcher can be kept from the
    processor for the few milliseconds of an empty session, then it runs again."""
    for _ in range(5):
        r = ours(name, True, system)
        if r is not None:
            return r
    raise Failed(f"the memory image of {name} never showed the marks")


def dosbox(core, prog, cycles="fixed 2000000", mark=False):
    """DOSBox running PROG.COM from the mounted directory: wall and CPU
    seconds, with mark the start and exit seconds of MARK.DAT's creation."""
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\n[cpu]\ncore={core}\ncputype=386\ncycles={cycles}\n"
                "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[render]\nframeskip=10\n")
    for leftover in ("COPY.DAT", "MARK.DAT"):
        if os.path.exists(os.path.join(com_dir, leftover)):
            os.unlink(os.path.join(com_dir, leftover))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    t0 = time.perf_counter()
    p = subprocess.Popen(["dosbox", "-conf", conf, "-c", f"mount c {com_dir}", "-c", "c:", "-c", prog,
                          "-c", "exit"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t_mark = None
    if mark:
        while running(p.pid) and not os.path.exists(os.path.join(com_dir, "MARK.DAT")):
            time.sleep(0.0002)
        t_mark = time.perf_counter() - t0
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    r = {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime}
    if prog == "FILECOPY" and not same_file(os.path.join(com_dir, "COPY.DAT"), big):
        raise Failed(f"DOSBox {core}: the file copy differs from the file")
    if mark:
        if not os.path.exists(os.path.join(com_dir, "MARK.DAT")):
            raise Failed(f"DOSBox {core}: START made no MARK.DAT")
        r["start"], r["exit"] = t_mark, wall - t_mark
    return r


def host_cat():
    copy = os.path.join(work, "CAT.DAT")
    t0 = time.perf_counter()
    with open(copy, "wb") as out:
        subprocess.run(["cat", big], stdout=out, check=True)
    wall = time.perf_counter() - t0
    os.unlink(copy)
    return {"wall": wall}


# Every run of a round: (system, workload) -> function giving its record.
systems = list(host_kernels) + ["normal", "dynamic"]
runs = {}
for s in systems:
    if s in host_kernels:
        def make(name, system=s):
            return lambda: ours(name, False, system)
        runs[(s, "empty")] = lambda system=s: ours_marked("empty", system)
        for w in ("portio", "swint", "idle", "filecopy"):
            runs[(s, w)] = make(w)
    else:
        def make(core, prog, **kw):
            return lambda: dosbox(core, prog, **kw)
        runs[(s, "empty")] = make(s, "START", mark=True)
        runs[(s, "portio")] = make(s, "PORTIO")
        runs[(s, "swint")] = make(s, "SWINT")
        # DOSBox's default cycles: it halts as a real-mode program would see it.
        runs[(s, "idle")] = make(s, "IDLE", cycles="auto")
        runs[(s, "filecopy")] = make(s, "FILECOPY")
runs[("host", "filecopy")] = host_cat

results = {k: [] for k in runs}
for r in range(rounds):
    for k, run in runs.items():
        results[k].append(run())
    print(f"round {r + 1} of {rounds} done", file=sys.stderr, flush=True)


def figures(system, workload, figure):
    """The per-run figures of one row: workloads are measured above the empty
    program's median (the start and end of the session or of DOSBox)."""
    recs = results.get((system, workload))
    if not recs:
        return []
    base = results.get((system, "empty"))
    base_wall = statistics.median(b["wall"] for b in base) if base else 0.0
    base_cpu = statistics.median(b["cpu"] for b in base) if base else 0.0
    times = 1 if system in host_kernels else dosbox_times
    out = []
    for rec in recs:
        work_wall = max(rec["wall"] - base_wall, 1e-9)
        if figure == "portio":
            out.append(4 * portio_count * times / work_wall)
        elif figure == "swint":
            out.append(swint_count * times / work_wall)
        elif figure == "idle_cpu":
            out.append(1000 * (rec["cpu"] - base_cpu) / (idle_ticks / 1000))
        elif figure == "idle_wall":
            out.append(work_wall / (idle_ticks / 1000))
        elif figure == "filecopy":
            out.append(big_mib / (rec["wall"] if system == "host" else work_wall))
        elif figure in ("start", "exit"):
            out.append(1000 * rec[figure])
    return out


rows = [
    ("port I/O in the kernel", "portio", "portio", "trips/s", True),
    ("INT n through the vectors", "swint", "swint", "INTs/s", True),
    ("idle at 1000 Hz: host CPU", "idle", "idle_cpu", "ms/guest-s", False),
    ("idle at 1000 Hz: wall time", "idle", "idle_wall", "s/guest-s", False),
    (f"copy {big_mib:g} MiB, 32 KiB requests", "filecopy", "filecopy", "MiB/s", True),
    ("start to first instruction", "empty", "start", "ms", False),
    ("guest's exit to the end", "empty", "exit", "ms", False),
]


def cell(values):
    if not values:
        return f"{'-':>21}"
    return f"{fmt(min(values)):>10} {fmt(statistics.median(values)):>10}"


def fmt(v):
    if v >= 100000:
        return f"{v:.3g}"
    if v >= 100:
        return f"{v:.0f}"
    return f"{v:.3g}"


def ratio(a, b):
    if not a or not b:
        return f"{'-':>8}"
    return f"{statistics.median(a) / statistics.median(b):>8.2f}"


print(f"Session benchmarks, {rounds} rounds interleaved (min and median of each; ratios of medians,"
      " ours against the other)")
print(f"{'workload':38} {'unit':11} {'ours min':>10} {'median':>10} {'normal min':>10} {'median':>10}"
      f" {'dyn. min':>10} {'median':>10} {'host min':>10} {'median':>10} {'/normal':>8} {'/dynamic':>8}"
      f" {'/host':>8}")
for label, workload, figure, unit, higher in rows:
    f = {s: figures(s, workload, figure) for s in systems + ["host"]}
    print(f"{label:38} {unit:11} {cell(f['ours'])} {cell(f['normal'])} {cell(f['dynamic'])} {cell(f['host'])}"
          f" {ratio(f['ours'], f['normal'])} {ratio(f['ours'], f['dynamic'])} {ratio(f['ours'], f['host'])}"
          f"  ({'higher' if higher else 'lower'} is better)")
if "before" in host_kernels:
    print("\nOur sessions on the host kernel from before the change, in the same rounds")
    print(f"{'workload':38} {'unit':11} {'before min':>10} {'median':>10} {'after min':>10} {'median':>10}"
          f" {'after/before':>12}")
    for label, workload, figure, unit, higher in rows:
        b, a = figures("before", workload, figure), figures("ours", workload, figure)
        print(f"{label:38} {unit:11} {cell(b)} {cell(a)} {ratio(a, b):>12}")
