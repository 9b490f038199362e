#!/usr/bin/env python3
"""Private memory of a process tree by kind of mapping, from /proc/<pid>/smaps.

  smaps_split.py PID              one table: each process, private kB by kind
  smaps_split.py --watch NAME NEEDLE OUT
                                  about every second, one JSON line for the tree of the newest
                                  process called NAME with NEEDLE in its command line (e.g.
                                  otide app-mem_prog, chromium chromium-mem-profile), until killed
  smaps_split.py --diff OUT A B   the difference between samples A and B of a watch file
"""
import json
import os
import re
import sys
import time

HDR = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def children(pid):
    out = []
    try:
        for t in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{t}/children") as f:
                out += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return out


def tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo += children(p)
    return seen


def kind(name, size_kb):
    if not name:
        # anonymous: the big ones apart, they are where frame buffers and arenas live
        return "anon>=1M" if size_kb >= 1024 else "anon<1M"
    if name == "[heap]":
        return "heap"
    if name.startswith("[stack"):
        return "stack"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or "(deleted)" in name:
        return "shm:" + re.sub(r"[0-9]+", "#", name.split("/")[-1].split(" ")[0])[:40]
    if name.startswith("["):
        return name
    return "file"


def split(pid):
    """{kind: private kB} of one process, and its big anonymous mappings by size."""
    out, big = {}, []
    cur, size = None, 0
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if HDR.match(line):
                    parts = line.split(None, 5)
                    name = parts[5].strip() if len(parts) > 5 else ""
                    lo, hi = (int(x, 16) for x in parts[0].split("-"))
                    size = (hi - lo) // 1024
                    cur = kind(name, size)
                elif line.startswith("Private_Clean:") or line.startswith("Private_Dirty:"):
                    kb = int(line.split()[1])
                    out[cur] = out.get(cur, 0) + kb
                    if cur == "anon>=1M" and line.startswith("Private_Dirty:") and kb:
                        big.append((size, kb))
    except OSError:
        pass
    return out, sorted(big, reverse=True)


def comm(pid):
    """Program name and engine process type ("otide", "QtWebEngineProcess renderer")."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().replace(b"\0", b" ").decode(errors="replace").split()
    except OSError:
        return "?"
    if not args:
        return "?"
    typ = next((a[7:] for a in args if a.startswith("--type=")), "")
    # chromium's zygote children keep no --type=, only their renderer id
    if not typ and any(a.startswith("--renderer-client-id=") for a in args):
        typ = "renderer"
    return (os.path.basename(args[0]) + " " + typ).strip()


def role(pid, s):
    c = s["procs"][pid]["comm"]   # older files kept the whole command line
    return "own" if int(pid) == s["root"] else ("renderers" if " renderer" in c or "renderer-client-id" in c else "others")


def sample(root):
    out = {}
    for p in tree(root):
        kinds, big = split(p)
        out[str(p)] = {"comm": comm(p), "split": kinds, "big": big}
    return out


def newest(name, needle):
    """The newest process called name whose command line holds needle, and no --type= (a root)."""
    best = None
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/comm") as f:
                c = f.read().strip()
            with open(f"/proc/{d}/cmdline", "rb") as f:
                line = f.read()
            if c == name and needle.encode() in line and b"--type=" not in line:
                st = os.stat(f"/proc/{d}").st_mtime
                if not best or st > best[0]:
                    best = (st, int(d))
        except OSError:
            pass
    return best and best[1]


def table(s):
    for pid, v in s.items():
        tot = sum(v["split"].values())
        print(f"{pid:>8} {v['comm'][:40]:40} {tot / 1024:7.1f} MB  " +
              ", ".join(f"{k} {kb / 1024:.1f}" for k, kb in sorted(v["split"].items(), key=lambda x: -x[1]) if kb > 200))


def main(a):
    if a[0] == "--watch":
        name, needle, out = a[1], a[2], a[3]
        with open(out, "w") as f:
            pid = None
            while True:
                p = newest(name, needle)
                if p and p != pid:
                    pid = p
                if pid and os.path.exists(f"/proc/{pid}"):
                    f.write(json.dumps({"t": time.time(), "root": pid, "procs": sample(pid)}) + "\n")
                    f.flush()
                time.sleep(1)
    elif a[0] == "--diff":
        rows = [json.loads(x) for x in open(a[1])]
        A, B = rows[int(a[2])], rows[int(a[3])]
        def agg(s):
            r = {}
            for pid, v in s["procs"].items():
                for k, kb in v["split"].items():
                    key = (role(pid, s), "shm" if k.startswith("shm:") else k)
                    r[key] = r.get(key, 0) + kb
            return r
        a_, b_ = agg(A), agg(B)
        print(f"processes {len(A['procs'])} -> {len(B['procs'])}")
        for key in sorted(set(a_) | set(b_), key=lambda k: -(b_.get(k, 0) - a_.get(k, 0))):
            d = b_.get(key, 0) - a_.get(key, 0)
            if abs(d) > 100:
                print(f"{key[0]:10} {key[1]:10} {a_.get(key, 0) / 1024:8.1f} -> {b_.get(key, 0) / 1024:8.1f}  {d / 1024:+7.1f} MB")
        # file-backed pages are private only while no other program maps them: apart
        for who in ("own", "renderers", "others"):
            na = lambda r: sum(kb for (w, k), kb in r.items() if w == who and k != "file") / 1024
            print(f"{who:10} not file-backed {na(a_):8.1f} -> {na(b_):8.1f}  {na(b_) - na(a_):+7.1f} MB")
    else:
        table(sample(int(a[0])))


if __name__ == "__main__":
    main(sys.argv[1:])
