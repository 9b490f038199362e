"""The figures as rows of the table (program, baseline, ratio, target, result), the latency plot
and docs/performance.md."""
import os
import platform
import re

import bridge_bench
import common
import pixels
from common import ANALYSIS, DOC, ERR, LOGS, METHODS, PLOT, PLOTDATA, R, fmt, log, median, pct, verdict
from phases.soak import soak_doc, soak_plot, soak_rows


def peer_rows():
    rows = []
    n = R.get("noti")
    paint = n["paint_ms"] if n and n.get("paint_ms") else None
    shown = n["prog_ms"] if n and n.get("prog_ms") else None
    for key, name, end, ours, ours_name in (
            ("peer_notify", "9a. peer: mosquitto_sub piped to notify-send, dunst",
             "publish -> notification window mapped", shown, "window shown"),
            ("peer_page", "9b. peer: chromium --app page, MQTT over WebSocket (MQTT.js)",
             "publish -> alert painted in the page", paint, "first paint")):
        p = R.get(key)
        if not p or not p["ms"]:
            rows.append((name, ERR.get(name.split(": ", 1)[1], "not run"), "", "", "", "n/a"))
            continue
        pm, p99 = median(p["ms"]), pct(p["ms"], 99)
        if ours:
            om = median(ours)
            ratio = f"{fmt(om / pm, 'x', 2)} median, {fmt(pct(ours, 99) / p99, 'x', 2)} p99 (program / peer)"
            prog = f"notification {ours_name}: median {fmt(om, ' ms', 2)}, p99 {fmt(pct(ours, 99), ' ms', 2)}"
        else:
            ratio, prog = "n/a", "n/a"
        rows.append((name, prog, f"{end}: median {fmt(pm, ' ms', 2)}, p99 {fmt(p99, ' ms', 2)} "
                               f"(n={len(p['ms'])} of {p['count']})", ratio, "(no target)", "reported"))
    return rows


def build_rows():
    rows = []
    n = R.get("noti")
    if n and n["prog_ms"] and n["base_ms"]:
        pm, bm, p99 = median(n["prog_ms"]), median(n["base_ms"]), pct(n["prog_ms"], 99)
        rows.append(("1. alert publish -> notification shown",
                     f"median {fmt(pm, ' ms', 2)}, p99 {fmt(p99, ' ms', 2)} (n={len(n['prog_ms'])}, "
                     f"missing {n['missing']}); 10 at once: all shown within "
                     f"{', '.join(fmt(g, ' ms', 0) for g in n['groups_ms'])}; "
                     f"same path without a window (kind 9009 -> queued for the page): median "
                     f"{fmt(median(n['hop_ms']), ' ms', 2)}, p99 {fmt(pct(n['hop_ms'], 99), ' ms', 2)} "
                     f"(mosquitto_sub {fmt(median(n['hop_base_ms']), ' ms', 2)})",
                     f"mosquitto_sub median {fmt(bm, ' ms', 2)}, p99 {fmt(pct(n['base_ms'], 99), ' ms', 2)}",
                     f"+{fmt(pm - bm, ' ms', 2)} median ({fmt(pm / bm, 'x', 1)})",
                     "median <= mosquitto_sub + 1 ms", verdict(pm - bm <= 1)))
        paint = n["paint_ms"]
        gp = n.get("groups_paint_ms") or [None]
        gworst = None if None in gp else max(gp)
        if paint:
            fm, f99 = median(paint), pct(paint, 99)
            ok = fm - bm <= 4 and f99 <= 10 and gworst is not None and gworst <= 100
            rows.append(("1b. alert publish -> notification first paint",
                         f"median {fmt(fm, ' ms', 2)}, p99 {fmt(f99, ' ms', 2)} (n={len(paint)}); 10 at once: all "
                         f"painted within {', '.join(fmt(g, ' ms', 0) for g in gp)}",
                         f"mosquitto_sub median {fmt(bm, ' ms', 2)}",
                         f"+{fmt(fm - bm, ' ms', 2)} median",
                         "median <= mosquitto_sub + 4 ms; p99 <= 10 ms; 10 at once all painted <= 100 ms",
                         verdict(ok)))
    else:
        rows.append(("1. alert publish -> notification shown", ERR.get("alert -> notification window shown", "not run"),
                     "", "", "", "n/a"))
    j = R.get("jsrecv")
    if j and j["page_ms"]:
        p99 = pct(j["page_ms"], 99)
        rows.append(("2. alert publish -> page JSRecv, idle queue",
                     f"median {fmt(median(j['page_ms']), ' ms')}, p99 {fmt(p99, ' ms')} (n={len(j['page_ms'])}, "
                     f"lost {j['lost']}); host call median {fmt(median(j['host_ms']), ' ms')}, "
                     f"p99 {fmt(pct(j['host_ms'], 99), ' ms')}",
                     "100 ms delivery tick (uniform wait: median 50 ms, p99 99 ms)",
                     f"{fmt(p99 / 100.0, 'x', 2)} of the tick at p99",
                     "p99 <= 110 ms", verdict(p99 <= 110)))
    else:
        rows.append(("2. alert publish -> page JSRecv, idle queue", ERR.get("alert -> page JSRecv, idle queue", "not run"),
                     "", "", "", "n/a"))
    b = R.get("burst")
    if b:
        lost = b["lost"]
        ok = all(v == 0 for v in lost.values()) and b["stall_ms"] <= 50
        rows.append(("3. burst of 1000 kind-9009 alerts",
                     f"program took {fmt(b['prog_per_s'], '/s', 0)} ({b['prog_got']} received); lost: "
                     f"main {lost['main']}, second page {lost['notice']} (all delivered after {fmt(b['deliver_s'], ' s', 0)}); "
                     f"longest UI-thread stall {fmt(b['stall_ms'], ' ms')}",
                     f"mosquitto_sub {fmt(b['sub_per_s'], '/s', 0)} ({b['sub_got']} received); "
                     f"published at {fmt(b['publish_per_s'], '/s', 0)}",
                     f"{fmt(b['prog_per_s'] / b['sub_per_s'], 'x', 2)} of mosquitto_sub's rate",
                     "0 lost per page; stall <= 50 ms", verdict(ok)))
    else:
        rows.append(("3. burst of 1000 kind-9009 alerts", ERR.get("burst of 1000 alerts to two pages", "not run"),
                     "", "", "", "n/a"))
    ip, ic = R.get("idle_prog"), R.get("idle_chromium")
    if ip and ic:
        ratio = ip["cpu_s"] / ic["cpu_s"] if ic["cpu_s"] > 0 else float("nan")
        rows.append((f"4. idle {ip['seconds']:.0f} s, main page, broker connected",
                     f"{fmt(ip['cpu_s'], ' CPU s', 2)}, {fmt(ip['ctx_per_s'], ' ctx switches/s', 0)} ({ip['procs']} processes)",
                     f"chromium --app: {fmt(ic['cpu_s'], ' CPU s', 2)}, {fmt(ic['ctx_per_s'], ' ctx switches/s', 0)} "
                     f"({ic['procs']} processes)",
                     f"{fmt(ratio, 'x', 2)} CPU, {fmt(ip['ctx_per_s'] / ic['ctx_per_s'], 'x', 2)} switches",
                     "<= 1.0x CPU", verdict(ratio <= 1.0)))
    else:
        rows.append(("4. idle 60 s", "; ".join(v for k, v in ERR.items() if "idle" in k) or "not run",
                     "", "", "", "n/a"))
    if all(k in R for k in ("pss_prog_1", "pss_prog_6", "pss_chr_1", "pss_chr_6")):
        p1, p6, c1, c6 = R["pss_prog_1"], R["pss_prog_6"], R["pss_chr_1"], R["pss_chr_6"]
        per_p, per_c = (p6 - p1) / 5, (c6 - c1) / 5
        ok = p1 <= c1 and p6 <= c6 and per_p - per_c <= 30
        rows.append(("5. memory, total PSS",
                     f"main page {fmt(p1, ' MB', 0)}; + 5 windows {fmt(p6, ' MB', 0)} "
                     f"({fmt(per_p, ' MB', 1)} per window)",
                     f"chromium --app: {fmt(c1, ' MB', 0)}; + 5 windows {fmt(c6, ' MB', 0)} "
                     f"({fmt(per_c, ' MB', 1)} per window)",
                     f"{fmt(p1 / c1, 'x', 2)} / {fmt(p6 / c6, 'x', 2)}; per window {fmt(per_p - per_c, ' MB', 1)} beyond the page",
                     "<= 1.0x; each extra window <= 30 MB beyond its page", verdict(ok)))
        if all(k in R for k in ("uss_prog_1", "uss_prog_6", "uss_chr_1", "uss_chr_6")):
            u1, u6, v1, v6 = R["uss_prog_1"], R["uss_prog_6"], R["uss_chr_1"], R["uss_chr_6"]
            per_u, per_v = (u6 - u1) / 5, (v6 - v1) / 5
            ratio = per_u / per_v if per_v > 0 else float("nan")
            rows.append(("5b. memory, private (USS), per extra window",
                         f"main page {fmt(u1, ' MB', 0)}; + 5 windows {fmt(u6, ' MB', 0)} "
                         f"({fmt(per_u, ' MB', 1)} per window)",
                         f"chromium --app: {fmt(v1, ' MB', 0)}; + 5 windows {fmt(v6, ' MB', 0)} "
                         f"({fmt(per_v, ' MB', 1)} per window)",
                         f"per window {fmt(ratio, 'x', 2)} (whole tree {fmt(u1 / v1, 'x', 2)} / {fmt(u6 / v6, 'x', 2)})",
                         "per extra window <= 1.2x chromium --app's", verdict(ratio <= 1.2)))
    else:
        rows.append(("5. memory, total PSS", "; ".join(v for k, v in ERR.items() if "memory" in k) or "not run",
                     "", "", "", "n/a"))
    s = R.get("startup")
    if s:
        m = median(s)
        extra = ""
        if R.get("startup_loaded"):
            extra = (f"; page loaded median {fmt(median(R['startup_loaded']), ' s', 2)}, window shown "
                     f"median {fmt(median(R['startup_shown']), ' s', 2)}")
        rows.append(("6. start-up: exec -> main page loaded in its shown window",
                     f"median {fmt(m, ' s', 2)} of {len(s)} starts ({', '.join(fmt(x, '', 2) for x in s)}){extra}",
                     f"1 s start delay of the design; chromium --app exec -> load {fmt(R.get('startup_chromium'), ' s', 2)}",
                     f"+{fmt(m - 1.0, ' s', 2)}", "<= +0.25 s", verdict(m - 1.0 <= 0.25)))
    else:
        rows.append(("6. start-up", ERR.get("start-up: exec -> main page loaded", "not run"), "", "", "", "n/a"))
    pk = R.get("packet")
    if pk:
        by = {b["name"]: b for b in pk}
        parts = []
        for op in ("GetValue", "SetValue", "GetScriptText", "ToAnsi"):
            parts.append(f"{op} {fmt(by[f'BM_{op}/0']['real_time'], ' ns', 0)} / "
                         f"{fmt(by[f'BM_{op}/1']['real_time'] / 1000, ' µs', 1)}")
        copy = by["BM_CopyText/1"]["real_time"]
        x = {op: by[f"BM_{op}/1"]["real_time"] / copy for op in ("SetValue", "GetScriptText", "ToAnsi")}
        rows.append(("7. packet operations, 200 B / 20 KB", "; ".join(parts),
                     f"plain text copy {fmt(by['BM_CopyText/0']['real_time'], ' ns', 0)} / "
                     f"{fmt(copy / 1000, ' µs', 2)}",
                     "at 20 KB: " + ", ".join(f"{op} {v:.1f}x" for op, v in x.items()) + " (table below)",
                     "SetValue, GetScriptText, ToAnsi <= 10x the copy at 20 KB",
                     verdict(all(v <= 10 for v in x.values()))))
    rows += peer_rows()
    rows += soak_rows()
    rows += bridge_bench.rows(common)
    return merge_probe_rows(rows, pixels.rows(common, R))


def row_key(row):
    return row[0].split(".", 1)[0]


def row_order(row):
    m = re.match(r"(\d+)(\w*)", row_key(row))
    return (int(m.group(1)), m.group(2)) if m else (0, "")


def merge_probe_rows(rows, probe):
    """The screen read-back's rows take the place of the older rows of the same number (and
    row 1's logged-paint row 1b); the rest keep their order."""
    keys = {row_key(r) for r in probe}
    if "1" in keys:
        keys.add("1b")
    out = [r for r in rows if row_key(r) not in keys]
    for r in probe:
        at = next((i for i, o in enumerate(out) if row_order(o) > row_order(r)), len(out))
        out.insert(at, r)
    return out


def plot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("   matplotlib missing: no plot")
        return False
    panels = [k for k in ("noti", "jsrecv", "probe") if PLOTDATA.get(k)]
    if not panels:
        return False
    fig, axes = plt.subplots(1, len(panels), figsize=(5.2 * len(panels), 4))
    if len(panels) == 1:
        axes = [axes]
    for ax, key in zip(axes, panels):
        if key == "noti":
            prog, base = PLOTDATA["noti"][0], PLOTDATA["noti"][1]
            paint = PLOTDATA["noti"][2] if len(PLOTDATA["noti"]) > 2 else []
            for data, label in ((base, "mosquitto_sub receive"), (prog, "notification window shown"),
                                (paint, "notification first paint")):
                if not data:
                    continue
                v = sorted(data)
                ax.plot(v, [(i + 1) / len(v) for i in range(len(v))], label=label)
            ax.set_xscale("log")
            ax.set_xlabel("publish -> event (ms, log scale)")
            ax.set_ylabel("fraction of alerts")
            ax.set_title(f"1. alert -> notification ({len(prog)} alerts, 20/s)")
            ax.legend(loc="lower right")
        elif key == "jsrecv":
            v = sorted(PLOTDATA["jsrecv"])
            ax.plot(v, [(i + 1) / len(v) for i in range(len(v))], label="page JSRecv")
            ax.plot([0, 100], [0, 1], "--", label="100 ms tick, uniform wait")
            ax.axvline(110, color="grey", lw=0.8, ls=":")
            ax.set_xlabel("publish -> JSRecv in the page (ms)")
            ax.set_ylabel("fraction of alerts")
            ax.set_title(f"2. alert -> page, idle queue ({len(v)} alerts)")
            ax.legend(loc="lower right")
        else:
            t = [a for a, _ in PLOTDATA["probe"]]
            ms = [b for _, b in PLOTDATA["probe"]]
            ax.plot(t, ms, lw=0.7)
            ax.axhline(50, color="grey", lw=0.8, ls=":")
            ax.set_xlabel("seconds from the start of the burst")
            ax.set_ylabel("UI-thread answer time (ms)")
            ax.set_title("3. UI thread during the burst of 1000")
    fig.tight_layout()
    fig.savefig(PLOT, dpi=110)
    return True


def machine():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}, load average at start {os.getloadavg()[0]:.1f}"


def write_doc(rows, have_plot, load_start):
    L = ["# Performance", "",
         "Figures of the client as built in Release, each next to a baseline measured in the same run.",
         "Produced by `bench/run` (this page is rewritten on every run; the notes at the end come",
         "from `bench/analysis.md`).", "",
         f"Run of {common.RUN_AT}: {load_start}.", "",
         "| Measure | Program | Baseline | Ratio | Target | Result |",
         "|---|---|---|---|---|---|"]
    for r in rows:
        L.append("| " + " | ".join(str(c).replace("|", "/") for c in r) + " |")
    L.append("")
    if ERR:
        L += ["Phases that failed in this run:", ""] + [f"- {k}: {v}" for k, v in ERR.items()] + [""]
    if have_plot:
        L += ["![Latency distributions](performance-latency.png)", ""]
    L += soak_doc(soak_plot())
    pk = R.get("packet")
    if pk:
        L += ["## Packet operations", "",
              "Google Benchmark (`bench/packet_bench`), wall time per call; the tag read or replaced is the",
              "last one of the packet, the worst case of the substring search.", "",
              "| Operation | 200 B | 20 KB | 20 KB vs plain copy of the text | Goal |", "|---|---|---|---|---|"]
        by = {b["name"]: b for b in pk}
        for op in ("CopyText", "GetValue", "SetValue", "GetScriptText", "ToAnsi"):
            s, l = by[f"BM_{op}/0"]["real_time"], by[f"BM_{op}/1"]["real_time"]
            x = l / by['BM_CopyText/1']['real_time']
            goal = f"<= 10x: {verdict(x <= 10)}" if op in ("SetValue", "GetScriptText", "ToAnsi") else ""
            L.append(f"| {op} | {s:.0f} ns | {l / 1000:.1f} µs | {x:.1f}x | {goal} |")
        L.append("")
    L += bridge_bench.section(common)
    # how each figure is taken: bench/methods.md, kept by hand beside the code of each phase
    if os.path.exists(METHODS):
        with open(METHODS, encoding="utf-8") as f:
            L += ["## How each figure is taken", "", f.read().rstrip(), ""]
    if os.path.exists(ANALYSIS):
        with open(ANALYSIS, encoding="utf-8") as f:
            L += [f.read().rstrip(), ""]
    L += kept_sections(DOC)
    with open(DOC, "w", encoding="utf-8") as f:
        f.write("\n".join(L))


# Sections of the page that other benches write (not run by bench/run): kept as they are.
KEPT_SECTIONS = ("## Reconnect of a fleet after a broker restart",)


def kept_sections(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError:
        return []
    out = []
    for head in KEPT_SECTIONS:
        if head not in lines:
            continue
        i = lines.index(head)
        j = next((k for k in range(i + 1, len(lines)) if lines[k].startswith("## ")), len(lines))
        out += [l for l in lines[i:j]]
        if out and out[-1] != "":
            out.append("")
    return out


def print_table(rows):
    log("")
    for r in rows:
        log(f"{r[0]}  [{r[5]}]")
        log(f"    program : {r[1]}")
        if r[2]:
            log(f"    baseline: {r[2]}")
        if r[3]:
            log(f"    ratio   : {r[3]}    target: {r[4]}")


def report(load_start):
    rows = build_rows()
    print_table(rows)
    have_plot = plot()
    write_doc(rows, have_plot, load_start)
    log(f"\nwrote {DOC}" + (f" and {PLOT}" if have_plot else "") + f"; logs in {LOGS}")
