#!/usr/bin/env python3
"""Turns the raw results of scripts/bench into one Markdown summary: medians, peak memory and
the ratios against the performance targets. Usage: summarize.py RESULTS_DIR"""

import json
import os
import statistics
import sys

res = sys.argv[1]
MiB = 1024 * 1024


def load(name):
    path = os.path.join(res, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def lines(path):
    path = os.path.join(res, path)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [float(x) for x in f.read().split()]


def machine():
    out = {}
    with open(os.path.join(res, "machine.txt")) as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key.strip()] = value.strip()
    return out


def timed_runs(path):
    """The measured runs' values; a warm-up run came first."""
    values = lines(path)
    return values[-RUNS:]


def rss_mib(rid):
    values = timed_runs(f"rss/{rid}.txt")
    return statistics.median(values) / 1024 if values else None


def fmt(x, unit="s", digits=3):
    return "–" if x is None else f"{x:.{digits}f} {unit}"


def verdict(ok):
    return "met" if ok else "**missed**"


m = machine()
RUNS = int(m.get("runs", "5"))
out = ["# Benchmark results", ""]
out += [f"- {k}: {v}" for k, v in m.items()]
out.append("")

targets = []  # (what, measured, target, verdict)

# hyperfine results: median wall time and the spread, plus peak RSS per command
rows = []
medians = {}
FORMS = ["deflate", "zstd", "single", "mixed", "small", "huge"]
ARCHIVES = [f for f in FORMS if f != "single"]
for group in [f"install-{f}" for f in FORMS] + [f"extract-{f}" for f in ARCHIVES] + ["hash"]:
    data = load(f"{group}.json")
    if not data:
        continue
    for r in data["results"]:
        name = r["command"]
        medians[name] = r["median"]
        rows.append((group, name, r["median"], min(r["times"]), max(r["times"]), len(r["times"]),
                     rss_mib(name)))

if rows:
    out += ["## Wall time (hyperfine) and peak memory (GNU time)", "",
            "| group | command | median | min | max | runs | peak RSS (median) |",
            "|---|---|---|---|---|---|---|"]
    for g, n, med, lo, hi, cnt, rss in rows:
        out.append(f"| {g} | {n} | {med:.3f} s | {lo:.3f} s | {hi:.3f} s | {cnt} | "
                   f"{fmt(rss, 'MiB', 0)} |")
    out.append("")

sizes = {k.split()[1]: int(v) for k, v in m.items() if k.startswith("size ")}


for form in FORMS:
    z, p = medians.get(f"install-zel-{form}"), medians.get(f"install-pipeline-{form}")
    if z and p:
        targets.append((f"install, {form}: zel / scripted pipeline", f"{z / p:.2f}×", "≤ 0.35×",
                        verdict(z / p <= 0.35)))
    rss = rss_mib(f"install-zel-{form}")
    if rss is not None and form == "huge":
        # The build larger than memory: the body goes to the disk and is unpacked from there,
        # so the bound does not grow with the build. The others are bound by their largest
        # entry decoded whole (their peaks are in the table above).
        bound = 512
        targets.append((f"peak memory, install {form}", f"{rss:.0f} MiB", f"< {bound} MiB",
                        verdict(rss < bound)))

# Extraction is judged by the extract_zip call alone (the archive already in memory, as after a
# download) against bsdtar's whole run; the whole program's ratio is shown beside it.
for form in ARCHIVES:
    z, b = medians.get(f"extract-zel-{form}"), medians.get(f"extract-bsdtar-{form}")
    inner = timed_runs(f"inner/extract-{form}.txt")
    if inner and b:
        call = statistics.median(inner)
        out.append(f"- extract_zip call alone ({form}), median of {len(inner)}: {call:.3f} s "
                   f"(range {min(inner):.3f}-{max(inner):.3f} s; {call / b:.2f}× bsdtar's whole "
                   f"run; whole program {z / b:.2f}×)")
        targets.append((f"extraction alone, {form}: extract_zip call / bsdtar", f"{call / b:.2f}×",
                        "≤ 0.5×", verdict(call / b <= 0.5)))

# What-if runs: what a change to the installer or the extraction would give, same data, same run.
for form in ["deflate", "zstd"]:
    w, b, z = (medians.get(f"extract-whatif-threads-{form}"), medians.get(f"extract-bsdtar-{form}"),
               medians.get(f"extract-zel-{form}"))
    inner = timed_runs(f"inner/whatif-extract-{form}.txt")
    if w and b and z and inner:
        call, today = statistics.median(inner), statistics.median(timed_runs(f"inner/extract-{form}.txt"))
        out.append(f"- what-if, extraction over one thread per core ({form}): call {call:.3f} s, "
                   f"{call / b:.2f}× bsdtar, {call / today:.2f}× today's call; whole program {w:.3f} s")
w, p, z = (medians.get("install-whatif-stream-single"), medians.get("install-pipeline-single"),
           medians.get("install-zel-single"))
if w and p and z:
    out.append(f"- what-if, single file streamed to disk while it downloads: {w:.3f} s, "
               f"{w / p:.2f}× the pipeline, {w / z:.2f}× today's install "
               f"(buffered replica: {medians.get('install-whatif-buffer-single', 0):.3f} s)")

z, o = medians.get("hash-zel"), medians.get("hash-openssl")
if z and o:
    targets.append(("hashing: zel / openssl dgst", f"{z / o:.2f}×", "≤ 1.10×", verdict(z / o <= 1.10)))
inner = timed_runs("inner/hash.txt")
if inner and o:
    out.append(f"- sha256_hex call alone, median of {len(inner)}: {statistics.median(inner):.3f} s "
               f"({statistics.median(inner) / o:.2f}× openssl's whole run)")
out.append("")

frames = load("frames.json")
if frames:
    out += ["## Library frame (Google Benchmark, CPU time per frame)", "",
            "| products | median CPU | mean CPU | stddev |", "|---|---|---|---|"]
    agg, fonts, bakes = {}, {}, {}
    for b in frames["benchmarks"]:
        if b["run_name"].startswith("BM_FontSetup"):
            fonts[b.get("aggregate_name", "")] = b["cpu_time"]
            continue
        if b["run_name"].startswith("BM_BakeArrivingCharacters"):
            with_face = b["run_name"].split("/")[1] == "1"
            # Timed by hand in process CPU time, reported as the benchmark's time.
            bakes.setdefault(with_face, {})[b.get("aggregate_name", "")] = b["real_time"]
            continue
        n = int(b["run_name"].split("/")[1])
        agg.setdefault(n, {})[b.get("aggregate_name", "")] = b["cpu_time"]
    for n in sorted(agg):
        a = agg[n]
        out.append(f"| {n} | {a.get('median', 0):.1f} µs | {a.get('mean', 0):.1f} µs | "
                   f"{a.get('stddev', 0):.1f} µs |")
        limit = {1000: 1000, 10000: 2000}.get(n)
        if limit:
            targets.append((f"library frame, {n} products", f"{a['median'] / 1000:.3f} ms",
                            f"≤ {limit / 1000:.0f} ms", verdict(a["median"] <= limit)))
    out.append("")
    ctx = frames.get("context", {})
    if fonts:
        out.append(f"- font set-up (lookup, baking, atlas texture), median CPU: {fonts.get('median', 0):.1f} ms; "
                   f"first in the process: {float(ctx.get('first_font_setup_ms', 'nan')):.1f} ms wall")
    for with_face, a in sorted(bakes.items()):
        what = "with a fallback face" if with_face else "from the sans face"
        out.append(f"- atlas rebuilt for a name's new characters {what}, median CPU: "
                   f"{a.get('median', 0):.1f} ms")
    if "first_http_client_ms" in ctx:
        out.append(f"- first HTTP client in the process: {float(ctx['first_http_client_ms']):.1f} ms wall")
    out.append("")

paced = []
for form, label in (("deflate", "Deflate"), ("mixed", "mixed"), ("zstd", "Zstandard")):
    path = os.path.join(res, f"paced-{form}.txt")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        rows = [list(map(int, line.split())) for line in f if line.strip()]
    if rows:
        paced.append((form, label, *(statistics.median(col) / 1e6 for col in zip(*rows))))
if paced:
    out += ["## Install on a 40 MB/s line (median, alternating rounds)", "",
            "| build | install | curl alone | tail after the last byte | bsdtar -xf | tail / bsdtar | pipeline | install / pipeline | peak RSS |",
            "|---|---|---|---|---|---|---|---|---|"]
    for form, label, zel, curl, pipeline, bsdtar in paced:
        tail = zel - curl
        rss = rss_mib(f"paced-zel-{form}")
        out.append(f"| {label} | {zel:.2f} s | {curl:.2f} s | {tail:.2f} s | {bsdtar:.2f} s | "
                   f"{tail / bsdtar:.2f} | {pipeline:.2f} s | {zel / pipeline:.2f}× | {fmt(rss, 'MiB', 0)} |")
        targets.append((f"tail after the last byte at 40 MB/s, {label}", f"{tail / bsdtar:.2f}× bsdtar",
                        "≤ 0.25× bsdtar", verdict(tail <= 0.25 * bsdtar)))
    out.append("")

resume_path = os.path.join(res, "resume.txt")
if os.path.exists(resume_path):
    with open(resume_path) as f:
        r = dict(line.split(None, 1) for line in f.read().split("\n") if line.strip())
    size, kept = int(r["size"]), int(r["kept"])
    out += ["## A download stopped and started again", ""]
    if r["asked_from"].strip().isdigit() and r["installed"].strip() == "yes":
        sent = size - int(r["asked_from"])
        out.append(f"- killed with {kept} of {size} bytes kept ({kept / size:.0%}); the second run "
                   f"asked from byte {r['asked_from'].strip()} and got {sent} bytes "
                   f"({sent / size:.1%} of the build), and installed it")
        # Only the rest travels: what was kept is never asked for again.
        targets.append(("download stopped at 60 % and started again: bytes sent again",
                        f"{sent / size:.1%}", f"the rest alone ({(size - kept) / size:.1%})",
                        verdict(sent == size - kept)))
    else:
        out.append(f"- the second run asked for no range or did not install: {r}")
        targets.append(("download stopped at 60 % and started again", "failed", "the rest alone", verdict(False)))
    out.append("")

first, phases = [], []
if os.path.exists(os.path.join(res, "first-frame.txt")):
    with open(os.path.join(res, "first-frame.txt")) as f:
        for line in f:
            values = [float(x) for x in line.split()]
            first.append(values[0])
            phases.append(values[1:])
win_path = os.path.join(res, "window.txt")
if first or os.path.exists(win_path):
    out += ["## Window under Xvfb", ""]
if first:
    med = statistics.median(first) / 1000
    out.append(f"- first frame after start, {len(first)} starts: median {med:.1f} ms "
               f"(all: {', '.join(f'{x / 1000:.0f}' for x in first)} ms)")
    targets.append(("first frame after start", f"{med:.0f} ms", "≤ 150 ms", verdict(med <= 150)))
    names = ["exec and dynamic linking", "window and GL context (glfwInit, glfwCreateWindow)",
             "fonts, theme, session file, HTTP client, App", "toolkit backends (GLFW, OpenGL 3)",
             "first frame drawn and swapped"]
    for i, name in enumerate(names):
        out.append(f"  - {name}: median {statistics.median(p[i] for p in phases) / 1000:.1f} ms")
if os.path.exists(win_path):
    with open(win_path) as f:
        for line in f:
            name, l0, s0, l1, s1, t0, t1 = line.split()
            loops, swaps = int(l1) - int(l0), int(s1) - int(s0)
            cpu = (int(t1) - int(t0)) / 100  # clock ticks of 10 ms
            per_min = cpu * 2  # the window is 30 s
            label = "idle, library shown" if name == "idle" else "minimised, product running"
            out.append(f"- {label}, 30 s: {loops} loop passes, {swaps} frames swapped, "
                       f"{cpu:.2f} s CPU ({per_min:.2f} s per minute)")
            targets.append((f"{label}: frames in 30 s", str(swaps), "0", verdict(swaps == 0 and loops == 0)))
            targets.append((f"{label}: CPU per minute", f"{per_min:.2f} s", "≤ 0.1 s", verdict(per_min <= 0.1)))
    out.append("")

if targets:
    out += ["## Targets", "", "| what | measured | target | verdict |", "|---|---|---|---|"]
    out += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in targets]
    out.append("")

print("\n".join(out))
