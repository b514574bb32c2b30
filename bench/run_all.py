#!/usr/bin/env python3
"""Runs every benchmark of the project and prints one table: each figure, its value, its target,
the figure it stands next to in the same run, and whether the target was met.

    bench/run_all.py [BUILD_DIR [NAME...]]   (default: build; build it first with scripts/build.sh)

With names, only the benchmarks whose program names contain one of them run.

The harnesses write their rows themselves (PM_BENCH_TABLE); the Google Benchmark programs' rows
are made here from their JSON output. A harness that fails gets a row that says so; the script
exits non-zero after printing the table when a harness failed or a target was not met, and names
them. Takes several minutes; run it on a quiet machine.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ONLY = sys.argv[2:]
BIN = os.path.join(BUILD, "bench")
HERE = os.path.dirname(os.path.abspath(__file__))

rows = []
failed = []


def row(figure, value, target="", beside="", met=None):
    rows.append((figure, value, target, beside, "" if met is None else ("met" if met else "NOT met")))


def run(name, args, env=None, timeout=1800):
    print(f"running {name} ...", file=sys.stderr, flush=True)
    try:
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as e:
        failed.append(name)
        row(name, f"did not run: {e}")
        return None
    if done.returncode != 0:
        failed.append(name)
        last = (done.stderr.strip() or done.stdout.strip()).splitlines()[-1:] or ["no output"]
        row(name, f"failed with status {done.returncode}: {last[0]}")
        return None
    return done.stdout


def harness(name, *extra, needs=None):
    """A harness that writes its own rows."""
    if needs and not shutil.which(needs):
        row(name, f"not run: {needs} is not installed")
        return
    with tempfile.NamedTemporaryFile("r", suffix=".tsv") as table:
        env = dict(os.environ, PM_BENCH_TABLE=table.name)
        if run(name, [os.path.join(BIN, name), *extra], env) is None:
            return
        for line in table.read().splitlines():
            rows.append(tuple((line.split("\t") + [""] * 5)[:5]))


def google(name, *extra):
    """A Google Benchmark program: its benchmarks by name, real time in ns and counters."""
    out = run(name, [os.path.join(BIN, name), "--benchmark_format=json", *extra])
    if out is None:
        return None
    found = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        # By the function's name alone: the run name carries /iterations:25/manual_time and such.
        key = b.get("run_name", b["name"]).split("/")[0]
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        found[key] = dict(b, ns=b["real_time"] * scale)
    return found


def hook():
    b = google("hook_bench", "--benchmark_repetitions=10")
    if not b:
        return
    for kind, hook_name, empty_name in (("a WM_CHAR it does not take", "BM_Hook_NonMatchingChar", "BM_Empty_Char"),
                                         ("a mouse move", "BM_Hook_MouseMove", "BM_Empty_MouseMove")):
        ours, floor = b[hook_name]["ns"], b[empty_name]["ns"]
        row(f"hook: one call for {kind}, key cache filled", f"{ours:.2f} ns ({ours - floor:+.2f} ns)",
            "<= the empty procedure + 2 ns", f"empty procedure {floor:.2f} ns", ours - floor <= 2)


def hook_syscalls():
    if not shutil.which("strace"):
        row("hook: system calls on the filled-cache path", "not run: strace is not installed")
        return
    out = run("hook_syscalls.sh", [os.path.join(HERE, "hook_syscalls.sh"), BUILD])
    m = re.search(r"between the markers: (\d+)", out or "")
    if m:
        n = int(m.group(1))
        row("hook: system calls on the filled-cache path (1,000,000 calls)", str(n), "0", "", n == 0)


def hook_chain():
    b = google("hook_chain_bench", "--benchmark_repetitions=10")
    if not b:
        return
    ours, floor = b["BM_HookCall_LauncherHook"]["ns"], b["BM_HookCall_EmptyChain"]["ns"]
    # The hook's share of the road: its cost beside the time per message of the input benchmark.
    per_message = None
    for r in rows:
        m = re.match(r"(\d+) messages/s", r[1]) if r[0].startswith("input:") else None
        if m:
            per_message = 1e9 / int(m.group(1))
    share = f", {100 * (ours - floor) / per_message:.2f}% of a message's road" if per_message else ""
    row("hook chain: the library's hook call per input message, with the launcher's hook",
        f"{ours:.1f} ns ({ours - floor:+.1f} ns{share})", "the hook costs under 2% of the road",
        f"empty chain {floor:.1f} ns", (ours - floor) / per_message < 0.02 if per_message else None)


def mle_insert():
    b = google("mle_insert_bench", "--benchmark_filter=BM_Linearity")
    if not b:
        return
    c = b["BM_Linearity"]
    ratio, floor = c["text_ratio_4M_to_1M"], c["floor_ratio_4M_to_1M"]
    row("MLE text: 4,000,000 one-character insertions at the cursor against 1,000,000", f"{ratio:.2f}x",
        "<= 4.4x (linear)", f"std::string append {floor:.2f}x", ratio <= 4.4)
    per_char = max(v for k, v in c.items() if k.startswith("text") and k.endswith("_bytes_per_char"))
    row("MLE text: bytes held per character", f"{per_char:.2f}", "<= 4", "", per_char <= 4)


STEPS = [
    ("hook_bench", hook),
    ("hook_syscalls", hook_syscalls),
    ("input_throughput_bench", lambda: harness("input_throughput_bench")),
    ("hook_chain_bench", hook_chain),
    ("key_to_start_bench", lambda: harness("key_to_start_bench")),
    ("x_key_to_start_bench", lambda: harness("x_key_to_start_bench", needs="Xvfb")),
    ("x_session_key_bench", lambda: harness("x_session_key_bench", needs="Xvfb")),
    ("send_roundtrip_bench", lambda: harness("send_roundtrip_bench")),
    ("velkrin_startup_bench", lambda: harness("velkrin_startup_bench")),
    ("mle_insert_bench", mle_insert),
    ("mle_send_bench", lambda: harness("mle_send_bench")),
    ("mle_paint_bench", lambda: harness("mle_paint_bench")),
    ("pmctl_name_bench", lambda: harness("pmctl_name_bench")),
    ("kardo_load_bench", lambda: harness("kardo_load_bench", "7", "1", "2", "3", "3")),
    ("flood_bounds", lambda: harness("flood_bounds")),
    ("program_windows_bench", lambda: harness("program_windows_bench")),
    ("flood_fairness_bench", lambda: harness("flood_fairness_bench")),
    ("screen_damage_bench", lambda: harness("screen_damage_bench", needs="Xvfb")),
]
for name, step in STEPS:
    if not ONLY or any(o in name for o in ONLY):
        step()

load = os.getloadavg()[0]
print(f"One run, {os.cpu_count()} CPUs, load {load:.1f} at the end; medians (p99 in brackets).\n")
print("| figure | value | target | beside | |")
print("|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
missed = [r[0] for r in rows if r[4].strip() == "NOT met"]
for what, names in (("failed", failed), ("missed its target", missed)):
    for name in names:
        print(f"run_all: {name}: {what}", file=sys.stderr)
sys.exit(1 if failed or missed else 0)
