#!/usr/bin/env python3
"""Runs every performance measurement and writes docs/performance.md and its plots.

Called by bench/performance_report.sh after the Release build and the big fixtures; see there for
the environment variables. Raw results (benchmark JSON, per-run times, plot data) go to --out.

Programs are timed by their CPU time (user + system, from wait4), which other jobs on a shared
machine disturb far less than the wall clock; the programs compared in one table run in turns
(A B C, A B C, ...) so that a change of load hits them alike. Every figure is the median of its
runs (of its repetitions, for the Google Benchmark programs).
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

SIZES = [1250, 2500, 5000, 10000, 20000]
QUICK = os.environ.get("ZENTRIK_PERF_QUICK") == "1"
RUNS = int(os.environ.get("ZENTRIK_PERF_RUNS", "2" if QUICK else "7"))
LONG_RUNS = max(2, RUNS * 5 // 7)    # programs of a few seconds
PROJECT_RUNS = max(2, RUNS * 3 // 7)  # programs of several seconds
REPETITIONS = 2 if QUICK else 5
CSTOOL_BYTES = 65535  # cstool takes the code as one hex argument: at most 128 KiB of text


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------------
# The machine and its load


def machine():
    model = "unknown"
    for row in Path("/proc/cpuinfo").read_text().splitlines():
        if row.startswith("model name"):
            model = row.split(":", 1)[1].strip()
            break
    memory = "unknown"
    for row in Path("/proc/meminfo").read_text().splitlines():
        if row.startswith("MemTotal"):
            memory = f"{int(row.split()[1]) / 1024 / 1024:.1f} GiB"
    return {
        "nproc": os.cpu_count(),
        "cpu": model,
        "memory": memory,
        "kernel": platform.release(),
        "compiler": first_line(["c++", "--version"]),
        "objdump": first_line(["objdump", "--version"]),
        "zydis": zydis_version(),
        "cstool": first_line(["cstool", "-v"]),
        "md5sum": first_line(["md5sum", "--version"]),
    }


def first_line(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False)
        return (out.stdout or out.stderr).strip().splitlines()[0]
    except (OSError, IndexError):
        return "unknown"


def zydis_version():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "zydis-tools"],
                         capture_output=True, text=True, check=False)
    return f"ZydisDisasm (zydis-tools {out.stdout.strip()})" if out.returncode == 0 else "ZydisDisasm"


class Loads:
    """The load average before each group of measurements, optionally waiting for a quiet spell."""

    def __init__(self):
        self.seen = []
        limit = os.environ.get("ZENTRIK_PERF_MAX_LOAD")
        self.limit = float(limit) if limit else None
        self.wait = float(os.environ.get("ZENTRIK_PERF_WAIT", "900"))

    def before(self, group):
        if self.limit is not None:
            deadline = time.monotonic() + self.wait
            while os.getloadavg()[0] >= self.limit and time.monotonic() < deadline:
                log(f"   load {os.getloadavg()[0]:.2f} >= {self.limit}: waiting")
                time.sleep(20)
        load = os.getloadavg()
        self.seen.append((group, load))
        log(f"== {group} (load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f})")


# ---------------------------------------------------------------------------------------------
# Timed programs


def run_once(command, env=None):
    """Runs a command once, output to /dev/null: wall s, CPU s (user + system), peak RSS KiB.

    The command runs under /usr/bin/time, which reports its peak RSS: a process started straight
    from this script would inherit this script's own peak in its ru_maxrss. The CPU time is
    wait4's for /usr/bin/time, which includes its child's (time itself adds well under a
    millisecond)."""
    rss_file = Path(os.environ.get("TMPDIR", "/tmp")) / f"zentrik-perf-rss-{os.getpid()}"
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(rss_file),
                                    *map(str, command)], stdout=null, stderr=null,
                                   env={**os.environ, **env} if env else None)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} exited with {process.returncode}")
    rss = int(rss_file.read_text().split()[-1])
    rss_file.unlink()
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "user": usage.ru_utime,
            "system": usage.ru_stime, "rss_kib": rss}


def run_in_turns(commands, runs, warmup=1):
    """Runs every command `runs` times, in turns, after `warmup` unmeasured turns. A command is a
    list, or a (list, environment) pair."""
    samples = {name: [] for name in commands}
    for turn in range(warmup + runs):
        for name, command in commands.items():
            sample = run_once(*command) if isinstance(command, tuple) else run_once(command)
            if turn >= warmup:
                samples[name].append(sample)
    return {name: summarise(runs_) for name, runs_ in samples.items()}


def summarise(samples):
    median = lambda key: statistics.median(s[key] for s in samples)
    return {"runs": len(samples), "wall": median("wall"), "cpu": median("cpu"),
            "user": median("user"), "system": median("system"), "rss_kib": median("rss_kib"),
            "cpu_min": min(s["cpu"] for s in samples), "cpu_max": max(s["cpu"] for s in samples),
            "samples": samples}


# ---------------------------------------------------------------------------------------------
# Google Benchmark programs


def run_benchmark(program, out, name, filter_, repetitions, env=None, extra=()):
    """Medians (CPU time in seconds, counters) of every benchmark the filter selects."""
    json_path = out / f"{name}.json"
    command = [str(program), f"--benchmark_filter={filter_}", "--benchmark_format=json",
               f"--benchmark_out={json_path}", "--benchmark_out_format=json", *extra]
    if repetitions > 1:
        command += [f"--benchmark_repetitions={repetitions}",
                    "--benchmark_report_aggregates_only=true"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, **(env or {})})
    results = {}
    for entry in json.loads(json_path.read_text())["benchmarks"]:
        if entry.get("error_occurred"):
            raise RuntimeError(f"{program.name}: {entry['name']}: {entry.get('error_message')}")
        if repetitions > 1 and entry.get("aggregate_name") != "median":
            continue
        key = entry.get("run_name", entry["name"])
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        results[key] = {**entry, "cpu_s": entry["cpu_time"] * scale,
                        "real_s": entry["real_time"] * scale}
    return results


# ---------------------------------------------------------------------------------------------
# The measurements


def measure(args):
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    build = Path(args.build)
    fixtures = Path(args.fixtures)
    zentrik = build / "zentrik"
    bench = build / "bench"
    loads = Loads()
    r = {"machine": machine(), "started": datetime.datetime.now().isoformat(timespec="seconds"),
         "commit": first_line(["git", "-C", args.root, "log", "-1", "--format=%h %s"]),
         "runs": RUNS, "long_runs": LONG_RUNS, "project_runs": PROJECT_RUNS,
         "repetitions": REPETITIONS}

    # The code of big_5000.exe as a raw file, and a slice small enough for cstool's argument.
    text = out / "big_5000.text"
    subprocess.run(["i686-w64-mingw32-objcopy", "-O", "binary", "--only-section=.text",
                    str(fixtures / "big_5000.exe"), str(text)], check=True)
    code = text.read_bytes()
    small = out / "big_5000.text.head"
    small.write_bytes(code[:CSTOOL_BYTES])
    hex_argument = code[:CSTOOL_BYTES].hex()
    r["code_bytes"] = len(code)
    r["small_bytes"] = min(len(code), CSTOOL_BYTES)
    r["code_lines"] = count_lines([zentrik, "disasm", text])
    r["small_lines"] = count_lines([zentrik, "disasm", small])

    loads.before("linear decode, whole programs")
    r["disasm"] = run_in_turns({
        "zentrik disasm": [zentrik, "disasm", text],
        "ZydisDisasm -32": ["ZydisDisasm", "-32", text],
        "objdump -D": ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel", text],
    }, RUNS)
    r["disasm_small"] = run_in_turns({
        "zentrik disasm": [zentrik, "disasm", small],
        "ZydisDisasm -32": ["ZydisDisasm", "-32", small],
        "objdump -D": ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel", small],
        "cstool x32": ["cstool", "x32", hex_argument],
    }, RUNS)

    loads.before("decode and format in process (decoder_bench)")
    r["decoder_bench"] = run_benchmark(bench / "decoder_bench", out, "decoder_bench", ".",
                                       REPETITIONS, env={"ZENTRIK_BENCH_CODE": str(text)})

    loads.before("tracing (trace_bench)")
    env = {"ZENTRIK_BIG_FIXTURE_DIR": str(fixtures)}
    r["trace_bench"] = run_benchmark(bench / "trace_bench", out, "trace_bench",
                                     "BM_Trace/", REPETITIONS, env=env)
    r["memory_bench"] = run_benchmark(bench / "trace_bench", out, "memory_bench",
                                      "BM_MemoryPerLine", 1, env=env)

    loads.before("whole runs: zentrik rip --listing against objdump -d")
    r["rip"] = {}
    for n in SIZES:
        exe = fixtures / f"big_{n}.exe"
        r["rip"][n] = run_in_turns({
            "zentrik rip": [zentrik, "rip", exe, "--listing", "-q"],
            "objdump -d": ["objdump", "-d", "-M", "intel", exe],
        }, LONG_RUNS if n >= 10000 else RUNS)
        log(f"   big_{n}: rip {r['rip'][n]['zentrik rip']['cpu']:.3f} s, "
            f"objdump {r['rip'][n]['objdump -d']['cpu']:.3f} s")

    # The same run with malloc asking for transparent huge pages: how much of the run is the
    # kernel handing out fresh 4 KiB pages.
    exe = fixtures / "big_20000.exe"
    rip_command = [zentrik, "rip", exe, "--listing", "-q"]
    r["huge_pages"] = run_in_turns({
        "4 KiB pages": rip_command,
        "huge pages": (rip_command, {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}),
    }, LONG_RUNS)

    loads.before("project save and load (big_20000)")
    project = out / "big_20000.qov"
    exe = fixtures / "big_20000.exe"
    r["project"] = run_in_turns({
        "trace": [zentrik, "rip", exe, "--listing", "-q"],
        "trace and save": [zentrik, "rip", exe, "--save-project", project, "--listing", "-q"],
        "load": [zentrik, "rip", project, "--listing", "-q"],
    }, PROJECT_RUNS)
    r["project_file_bytes"] = project.stat().st_size
    r["project_listing_same"] = same_output([zentrik, "rip", exe, "--listing", "-q"],
                                            [zentrik, "rip", project, "--listing", "-q"])

    loads.before("compression and checksum (project_bench)")
    env = {"ZENTRIK_PROJECT_DATA": str(project)}
    r["lz_bench"] = run_benchmark(bench / "project_bench", out, "lz_bench",
                                  "BM_LzCompress$|BM_LzExpand|FirstMegabyte/fast", REPETITIONS,
                                  env=env)
    r["checksum_bench"] = run_benchmark(bench / "project_bench", out, "checksum_bench",
                                        "Checksum|Md5sum", 3 if not QUICK else 1)

    loads.before("data references (data_ref_bench)")
    r["data_ref_bench"] = run_benchmark(bench / "data_ref_bench", out, "data_ref_bench",
                                        "BM_ProcessAndBind", REPETITIONS)
    r["scroll_bench"] = run_benchmark(bench / "data_ref_bench", out, "scroll_bench",
                                      "BM_ScrollMillionRows", 1)
    loads.before("done")
    r["loads"] = loads.seen
    (out / "results.json").write_text(json.dumps(r, indent=1, default=str))
    return r


def entry(results, name):
    """The result of benchmark `name`, whatever options (min_time, iterations) follow its name."""
    for key, value in results.items():
        if key == name or key.startswith(name + "/"):
            return value
    raise KeyError(name)


def count_lines(command):
    out = subprocess.run(command, capture_output=True, check=True).stdout
    return out.count(b"\n")


def same_output(a, b):
    first = subprocess.run(a, capture_output=True, check=True).stdout
    second = subprocess.run(b, capture_output=True, check=True).stdout
    return first == second


# ---------------------------------------------------------------------------------------------
# The report


def fmt_s(seconds):
    return f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def fmt_int(n):
    return f"{int(round(n)):,}"


def verdict(ok):
    return "**met**" if ok else "**missed**"


class Report:
    def __init__(self, r, root):
        self.r = r
        self.root = Path(root)
        self.targets = []  # (target, measured, met)
        self.lines = []

    def add(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.add("| " + " | ".join(header) + " |")
        self.add("|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|")
        for row in rows:
            self.add("| " + " | ".join(str(c) for c in row) + " |")
        self.add()

    def target(self, what, measured, met):
        self.targets.append((what, measured, met))


def write_report(r, root, docs, out):
    rep = Report(r, root)
    m = r["machine"]
    rip = {int(k): v for k, v in r["rip"].items()}
    traces = {n: r["trace_bench"][f"BM_Trace/{n}"] for n in SIZES}
    memory = {n: entry(r["memory_bench"], f"BM_MemoryPerLine/{n}") for n in SIZES}
    instructions = {n: traces[n]["instructions"] for n in SIZES}

    # Decoding.
    dis = r["disasm"]
    z = dis["zentrik disasm"]["cpu"]
    zy = dis["ZydisDisasm -32"]["cpu"]
    od = dis["objdump -D"]["cpu"]
    db = r["decoder_bench"]
    zin = db["zentrik_decode_format"]["cpu_s"]
    zyin = db["zydis_decode_format"]["cpu_s"] if "zydis_decode_format" in db else None
    csin = db["capstone_decode_format"]["cpu_s"]
    rep.target("decode and format in process ≥ 1.5× Zydis", f"{zyin / zin:.2f}×" if zyin else "Zydis not linked",
               bool(zyin) and zyin / zin >= 1.5)
    rep.target("`zentrik disasm` ≥ 1.5× faster than `ZydisDisasm -32`", f"{zy / z:.2f}×", zy / z >= 1.5)
    rep.target("`zentrik disasm` ≥ 5× faster than `objdump -D`", f"{od / z:.2f}×", od / z >= 5)

    # Tracing.
    rates = {n: instructions[n] / traces[n]["cpu_s"] for n in SIZES}
    per_instr = {n: traces[n]["cpu_s"] / instructions[n] for n in SIZES}
    growth = per_instr[SIZES[-1]] / per_instr[SIZES[0]]
    rep.target("tracing ≥ 2,000,000 instructions per second (every size)",
               f"{fmt_int(min(rates.values()))} to {fmt_int(max(rates.values()))} per s",
               min(rates.values()) >= 2e6)
    rep.target("time per traced instruction at 2.1 M within 1.3× of that at 134 k",
               f"{growth:.2f}×", growth <= 1.3)
    rip_ratio = {n: rip[n]["objdump -d"]["cpu"] / rip[n]["zentrik rip"]["cpu"] for n in SIZES}
    rep.target("whole `zentrik rip --listing` run faster than `objdump -d` (every size)",
               f"{min(rip_ratio.values()):.2f}× to {max(rip_ratio.values()):.2f}× faster",
               min(rip_ratio.values()) > 1)

    # Project files.
    lz = r["lz_bench"]["BM_LzCompress"]
    rep.target("compressing 10 MB of real project data < 2 s", fmt_s(lz["cpu_s"]), lz["cpu_s"] < 2)
    ck = r["checksum_bench"]
    checksum = entry(ck, "BM_ProjectChecksumFile")["cpu_s"]
    # md5sum's CPU time is the benchmark's manual time (its own cpu_time is the waiting parent's).
    md5 = entry(ck, "BM_Md5sumFile")["real_s"]
    rep.target("project checksum within 1.2× of md5sum", f"{checksum / md5:.2f}× md5sum's time",
               checksum / md5 <= 1.2)
    pb = entry(r["data_ref_bench"], "BM_ProcessAndBind/100000")
    rep.target("100,000 data-reference sites processed and bound < 1 s", fmt_s(pb["cpu_s"]),
               pb["cpu_s"] < 1)

    # ---- the text
    rep.add("# Performance")
    rep.add()
    rep.add("Generated by `bench/performance_report.sh` (see [Regenerating](#regenerating)); "
            "do not edit by hand: the section on what was changed comes from "
            "`bench/performance_notes.md`.")
    rep.add()
    rep.add("## Machine and method")
    rep.add()
    loads = ", ".join(f"{g}: {l[0]:.2f}" for g, l in r["loads"])
    rep.table(["", ""], [
        ["CPU", f"{m['cpu']}, {m['nproc']} logical CPUs (nproc)"],
        ["Memory", m["memory"]],
        ["Kernel", m["kernel"]],
        ["Compiler", f"{m['compiler']}, Release (`-O3 -DNDEBUG`)"],
        ["Peers", f"{m['objdump']}; {m['zydis']}; {m['cstool']}; {m['md5sum']}"],
        ["Commit", f"`{r['commit']}`"],
        ["Run", r["started"]],
        ["1-minute load average before each group", loads],
    ])
    rep.add(f"The machine is shared with other jobs, so programs are compared by their **CPU time** "
            f"(user + system, taken from `wait4`), not by the wall clock, and the programs of one "
            f"table run in turns so that a change of load meets them alike. Every figure is a "
            f"**median**: of {r['runs']} runs after one warm-up run for short programs "
            f"({r['long_runs']} for big_10000 and big_20000, {r['project_runs']} for the project "
            f"runs), of {r['repetitions']} repetitions for the Google Benchmark programs (whose "
            f"`cpu_time` is used). Output goes to `/dev/null`. Ratios are the peer's CPU time over "
            f"ours: above 1 means we are faster. Wall-clock medians are given beside for reference "
            f"only.")
    rep.add()

    rep.add("## Targets")
    rep.add()
    rep.table(["Target", "Measured", "Result"],
              [[t, v, verdict(ok)] for t, v, ok in rep.targets])

    # Decoding.
    rep.add("## Linear decode and print")
    rep.add()
    rep.add(f"Input: the `.text` section of `big_5000.exe` ({fmt_int(r['code_bytes'])} bytes, "
            f"{fmt_int(r['code_lines'])} instructions in `zentrik disasm`'s listing), extracted with "
            f"`i686-w64-mingw32-objcopy -O binary --only-section=.text`. Whole processes, output "
            f"to `/dev/null`:")
    rep.add()
    rows = []
    for name, command in [("zentrik disasm", "`zentrik disasm FILE`"),
                          ("ZydisDisasm -32", "`ZydisDisasm -32 FILE`"),
                          ("objdump -D", "`objdump -D -b binary -m i386 -M intel FILE`")]:
        s = dis[name]
        rows.append([command, fmt_s(s["cpu"]), fmt_s(s["wall"]),
                     f"{r['code_bytes'] / s['cpu'] / 1e6:.1f}", f"{s['cpu'] / z:.2f}×",
                     f"{s['rss_kib'] / 1024:.1f} MB"])
    rep.table(["Program", "CPU (median)", "Wall (median)", "MB of code per CPU s",
               "CPU time vs zentrik", "Peak RSS"], rows)
    small = r["disasm_small"]
    zs = small["zentrik disasm"]["cpu"]
    rep.add(f"`cstool` (capstone-tool) takes the code only as one hexadecimal command-line "
            f"argument, and Linux limits one argument to 128 KiB, so it cannot take the whole "
            f"section. It is compared on the first {fmt_int(r['small_bytes'])} bytes "
            f"({fmt_int(r['small_lines'])} instructions), passed as {fmt_int(2 * r['small_bytes'])} "
            f"hex digits; at this size every program's time is mostly its start-up:")
    rep.add()
    rows = []
    for name, command in [("zentrik disasm", "`zentrik disasm FILE`"),
                          ("ZydisDisasm -32", "`ZydisDisasm -32 FILE`"),
                          ("objdump -D", "`objdump -D -b binary -m i386 -M intel FILE`"),
                          ("cstool x32", "`cstool x32 HEX`")]:
        s = small[name]
        rows.append([command, fmt_s(s["cpu"]), fmt_s(s["wall"]), f"{s['cpu'] / zs:.2f}×"])
    rep.table(["Program", "CPU (median)", "Wall (median)", "CPU time vs zentrik"], rows)
    rep.add("In process (`decoder_bench`, the same bytes; one pass decodes and formats every "
            "instruction into text, undecodable bytes skipped one at a time):")
    rep.add()
    rows = []
    for key, label in [("zentrik_decode_format", "zentrik (`decode_step`, the tracer's decoder)"),
                       ("zydis_decode_format", "Zydis 4 (`ZydisDecoderDecodeFull` + Intel formatter)"),
                       ("capstone_decode_format", "Capstone 4 (`cs_disasm_iter`, details off)")]:
        if key not in db:
            continue
        b = db[key]
        rows.append([label, fmt_s(b["cpu_s"]), f"{b['instr/pass'] / b['cpu_s'] / 1e6:.1f} M",
                     f"{r['code_bytes'] / b['cpu_s'] / 1e6:.0f}", f"{b['cpu_s'] / zin:.2f}×"])
    rep.table(["Decoder", "CPU per pass", "Instructions per s", "MB per s", "Time vs zentrik"], rows)
    rep.add("![Throughput against the peers](performance_peers.png)")
    rep.add()

    # Tracing.
    rep.add("## Tracing")
    rep.add()
    rep.add("`trace_bench` `BM_Trace/N`: only the trace of `big_N.exe` from its entry point "
            "(loading is outside the timing). Each iteration starts as a fresh process does: the "
            "memory of the one before is given back to the system (`malloc_trim`), so every page "
            "the trace fills is new to it and has to be handed out by the kernel. The time per "
            "instruction is compared with the smallest program's:")
    rep.add()
    rows = []
    for n in SIZES:
        rows.append([f"big_{n}", fmt_int(instructions[n]), fmt_s(traces[n]["cpu_s"]),
                     fmt_int(rates[n]), f"{per_instr[n] * 1e9:.0f} ns",
                     f"{per_instr[n] / per_instr[SIZES[0]]:.2f}×"])
    rep.table(["Program", "Traced instructions", "CPU (median)", "Instructions per CPU s",
               "Per instruction", "vs big_1250"], rows)
    rep.add("The whole run, `zentrik rip big_N.exe --listing -q` (load, trace, sort, insert import "
            "names, build the row map, bind the data references, print the listing), against "
            "`objdump -d -M intel big_N.exe` on the same program:")
    rep.add()
    rows = []
    for n in SIZES:
        a, b = rip[n]["zentrik rip"], rip[n]["objdump -d"]
        rows.append([f"big_{n}", fmt_int(instructions[n]), fmt_s(a["cpu"]), fmt_s(a["wall"]),
                     fmt_s(b["cpu"]), fmt_s(b["wall"]), f"{b['cpu'] / a['cpu']:.2f}×"])
    rep.table(["Program", "Instructions", "zentrik rip CPU", "(wall)", "objdump -d CPU", "(wall)",
               "objdump / zentrik"], rows)
    rep.add("![Time against traced instructions](performance.png)")
    rep.add()
    hp = r["huge_pages"]
    small_pages, huge = hp["4 KiB pages"], hp["huge pages"]
    rep.add(f"Much of a run's time on this machine is the kernel handing out fresh pages (system "
            f"time, and the faults behind it). With malloc asking for transparent huge pages "
            f"(`GLIBC_TUNABLES=glibc.malloc.hugetlb=1`, glibc 2.35 and later), the big_20000 run "
            f"takes {fmt_s(huge['cpu'])} of CPU (user {fmt_s(huge['user'])}, system "
            f"{fmt_s(huge['system'])}) instead of {fmt_s(small_pages['cpu'])} (user "
            f"{fmt_s(small_pages['user'])}, system {fmt_s(small_pages['system'])}), "
            f"{small_pages['cpu'] / huge['cpu']:.2f}× faster, at "
            f"{huge['rss_kib'] / 1024:.0f} MB peak instead of {small_pages['rss_kib'] / 1024:.0f} MB. "
            f"The tool leaves this to the system; the figures above are without it.")
    rep.add()

    # Project files.
    p = r["project"]
    lzx = r["lz_bench"]["BM_LzExpand"]
    lz1 = r["lz_bench"]["BM_LzCompressFirstMegabyte/fast"]
    rep.add("## Project files")
    rep.add()
    rep.add(f"`big_20000.exe` traced ({fmt_int(instructions[20000])} lines) and saved, then the "
            f"project opened again ({r['project_file_bytes'] / 1e6:.1f} MB file; the listing "
            f"printed from the project is {'identical to' if r['project_listing_same'] else '**different from**'} "
            f"the traced one):")
    rep.add()
    rows = []
    for name, command in [("trace", "`zentrik rip big_20000.exe --listing -q`"),
                          ("trace and save", "`zentrik rip big_20000.exe --save-project X.qov --listing -q`"),
                          ("load", "`zentrik rip X.qov --listing -q`")]:
        s = p[name]
        rows.append([command, fmt_s(s["cpu"]), fmt_s(s["wall"]), f"{s['rss_kib'] / 1024:.0f} MB"])
    rep.table(["Run", "CPU (median)", "Wall (median)", "Peak RSS"], rows)
    rep.add(f"Saving adds {fmt_s(p['trace and save']['cpu'] - p['trace']['cpu'])} to the trace run, "
            f"nearly all of it the compressor; opening the project costs "
            f"{p['load']['cpu'] / p['trace']['cpu']:.2f}× the trace run.")
    rep.add()
    rep.add(f"`project_bench` on the first {lz['input_bytes'] / 1e6:.0f} MB of that project's "
            f"plain data (the block after the 384-byte header, expanded):")
    rep.add()
    rep.table(["Operation", "CPU (median)", "MB per s", "Compressed / plain"], [
        ["compress 10 MB (`lz_compress`)", fmt_s(lz["cpu_s"]), f"{lz['input_bytes'] / lz['cpu_s'] / 1e6:.1f}",
         f"{lz['ratio']:.3f}"],
        ["compress the first 1 MB", fmt_s(lz1["cpu_s"]), f"{lz1['input_bytes'] / lz1['cpu_s'] / 1e6:.1f}",
         f"{lz1['ratio']:.3f}"],
        ["expand 10 MB (`lz_expand`)", fmt_s(lzx["cpu_s"]), f"{lzx['input_bytes'] / lzx['cpu_s'] / 1e6:.0f}", ""],
    ])
    in_memory = entry(ck, "BM_ProjectChecksum")["cpu_s"]
    rep.add("The checksum against `md5sum` on the same 256 MiB file in the page cache, both in "
            "CPU time (md5sum's from `getrusage` of the children, which includes the shell that "
            "starts it, about a millisecond):")
    rep.add()
    rep.table(["Checksum", "CPU per 256 MiB (median)", "MB per CPU s", "vs md5sum"], [
        ["`project_checksum` over the mapped file", fmt_s(checksum), f"{256 * 1.048576 / checksum:.0f}",
         f"{checksum / md5:.2f}×"],
        ["`project_checksum` over bytes in memory", fmt_s(in_memory),
         f"{256 * 1.048576 / in_memory:.0f}", f"{in_memory / md5:.2f}×"],
        ["`md5sum FILE`", fmt_s(md5), f"{256 * 1.048576 / md5:.0f}", "1.00×"],
    ])

    # Data references.
    sc = entry(r["scroll_bench"], "BM_ScrollMillionRows")
    rep.add("## Data references and the listing")
    rep.add()
    rep.table(["Benchmark (`data_ref_bench`)", "CPU (median)"], [
        ["process and bind 100,000 data-reference sites", fmt_s(pb["cpu_s"])],
        ["show the listing from a random row of a million", f"{sc['cpu_s'] * 1e6:.1f} µs"],
    ])

    # Memory.
    rep.add("## Memory")
    rep.add()
    rep.add("Peak resident memory (`ru_maxrss`, the figure `/usr/bin/time -f %M` prints) of the "
            "whole `zentrik rip big_N.exe --listing -q` run, per traced instruction:")
    rep.add()
    rows = []
    for n in SIZES:
        rss = rip[n]["zentrik rip"]["rss_kib"] * 1024
        rows.append([f"big_{n}", fmt_int(instructions[n]), f"{rss / 1e6:.1f} MB",
                     f"{rss / instructions[n]:.0f}"])
    rep.table(["Program", "Instructions", "Peak RSS", "Bytes per instruction"], rows)
    parts = [("lines_B", "line records (`DisasmLine`, 24 bytes)"),
             ("texts_B", "line texts (stored without tab, line feed and padding)"),
             ("row_map_B", "the listing's row map (`RowMapEntry` and the entry of each line)"),
             ("index_B", "position index (4 bytes per position of every code page that holds a line)"),
             ("image_B", "the loaded image"),
             ("order_B", "the list order after sorting"),
             ("data_refs_B", "data references and their sites"),
             ("refs_B", "label references"),
             ("coverage_B", "coverage bits (one per image position)")]
    big = memory[SIZES[-1]]
    total = sum(big[k] for k, _ in parts)
    rep.add(f"Where it goes, for big_{SIZES[-1]} (`trace_bench` `BM_MemoryPerLine`, bytes held per "
            f"traced instruction after the same steps as the run; {fmt_int(big['label_refs'])} label "
            f"references and {fmt_int(big['data_refs'])} data references):")
    rep.add()
    rep.table(["Part", "Bytes per instruction", "Share"],
              [[label, f"{big[k]:.1f}", f"{100 * big[k] / total:.0f} %"] for k, label in parts] +
              [["**sum**", f"**{total:.1f}**", ""]])
    rss20 = rip[SIZES[-1]]["zentrik rip"]["rss_kib"] * 1024 / instructions[SIZES[-1]]
    rep.add(f"The sum, {total:.0f} bytes, against {rss20:.0f} bytes of peak RSS per instruction: "
            f"the rest is the program, the C++ runtime, the output buffer and the allocator's "
            f"slack. Opening the project of big_{SIZES[-1]} peaks at "
            f"{p['load']['rss_kib'] * 1024 / instructions[SIZES[-1]]:.0f} bytes per instruction: "
            f"the expanded project data (about 90 bytes per line) is held until every record is "
            f"applied; saving peaks at {p['trace and save']['rss_kib'] * 1024 / instructions[SIZES[-1]]:.0f}, "
            f"the database plus the plain project data and the compressor's window.")
    rep.add()

    # Hand-written: what was changed for these figures (kept in bench/, copied in here).
    notes = Path(root) / "bench" / "performance_notes.md"
    if notes.exists():
        rep.add(notes.read_text().rstrip())
        rep.add()

    rep.add("## Regenerating")
    rep.add()
    rep.add("    bench/performance_report.sh [BUILD]")
    rep.add()
    rep.add("builds Release into `BUILD` (default `build-perf`, tests and dialog off), builds the "
            "big fixtures (`zentrik_big_fixtures`, about five minutes of compiling the first time), "
            "runs every measurement above and rewrites this file, `docs/performance.png` and "
            "`docs/performance_peers.png`; raw results (benchmark JSON, every run's times) are in "
            "`BUILD/perf/`. `ZENTRIK_PERF_MAX_LOAD=1.0` makes it wait for a quieter machine before "
            "each group of measurements; `ZENTRIK_PERF_RUNS` sets the number of runs; "
            "`ZENTRIK_PERF_QUICK=1` is a quick dry run. On the machine above the whole command, "
            "Release build and fixtures included, took about ten minutes.")
    rep.add()

    (docs / "performance.md").write_text("\n".join(rep.lines))
    plots(r, docs, out, instructions, traces, rip)
    return rep.targets


def plots(r, docs, out, instructions, traces, rip):
    scaling = out / "scaling.dat"
    n0 = SIZES[0]
    with scaling.open("w") as f:
        f.write("# instructions(M) trace_ms linear_ms rip_s objdump_s rip_linear_s\n")
        for n in SIZES:
            m = instructions[n] / 1e6
            f.write(f"{m} {traces[n]['cpu_s'] * 1e3} "
                    f"{traces[n0]['cpu_s'] * 1e3 * instructions[n] / instructions[n0]} "
                    f"{rip[n]['zentrik rip']['cpu']} {rip[n]['objdump -d']['cpu']} "
                    f"{rip[n0]['zentrik rip']['cpu'] * instructions[n] / instructions[n0]}\n")
    dis = r["disasm"]
    db = r["decoder_bench"]
    code_mb = r["code_bytes"] / 1e6
    peers = out / "peers.dat"
    with peers.open("w") as f:
        f.write("# label MB_of_code_per_cpu_s\n")
        for name in ["zentrik disasm", "ZydisDisasm -32", "objdump -D"]:
            f.write(f'"{name}" {code_mb / dis[name]["cpu"]}\n')
    inproc = out / "inprocess.dat"
    with inproc.open("w") as f:
        for key, label in [("zentrik_decode_format", "zentrik"), ("zydis_decode_format", "Zydis"),
                           ("capstone_decode_format", "Capstone")]:
            if key in db:
                f.write(f'"{label}" {code_mb / db[key]["cpu_s"]}\n')
    script = out / "plots.gp"
    script.write_text(f"""
set terminal pngcairo size 1100,450 font ',10'
set output '{docs / "performance.png"}'
set multiplot layout 1,2
set key top left
set grid
set xlabel 'traced instructions (millions)'
set ylabel 'CPU time of the trace (ms)'
set title 'Trace only (trace\\_bench BM\\_Trace)'
plot '{scaling}' using 1:2 with linespoints pt 7 title 'zentrik trace', \\
     '' using 1:3 with lines dt 2 title 'linear from big\\_1250'
set ylabel 'CPU time of the whole run (s)'
set title 'Whole run: zentrik rip --listing against objdump -d'
plot '{scaling}' using 1:4 with linespoints pt 7 title 'zentrik rip --listing', \\
     '' using 1:6 with lines dt 2 title 'linear from big\\_1250', \\
     '' using 1:5 with linespoints pt 5 title 'objdump -d -M intel'
unset multiplot

set output '{docs / "performance_peers.png"}'
set multiplot layout 1,2
unset key
set style data histograms
set style fill solid 0.6 border -1
set boxwidth 0.6
set yrange [0:*]
set xlabel ''
set ylabel 'MB of code per CPU second'
set title 'Whole process, .text of big\\_5000.exe to /dev/null'
plot '{peers}' using 2:xtic(1) lc rgb '#3070b0'
set title 'In process: decode and format (decoder\\_bench)'
plot '{inproc}' using 2:xtic(1) lc rgb '#30a050'
unset multiplot
""")
    subprocess.run(["gnuplot", str(script)], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--report-only", action="store_true",
                        help="rewrite the report from OUT/results.json without measuring")
    args = parser.parse_args()
    docs = Path(args.root) / "docs"
    docs.mkdir(exist_ok=True)
    if args.report_only:
        r = json.loads((Path(args.out) / "results.json").read_text())
    else:
        r = measure(args)
    targets = write_report(r, args.root, docs, Path(args.out))
    log(f"== wrote {docs / 'performance.md'}")
    for what, measured, ok in targets:
        log(f"   {'met   ' if ok else 'MISSED'} {what}: {measured}")


if __name__ == "__main__":
    sys.exit(main())
