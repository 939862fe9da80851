#!/usr/bin/env python3
"""Whole-process comparison: each input recorded with `mp4rec record`, muxed
with `ffmpeg -c copy` and with GStreamer (mp4mux, and the parser alone as
the floor of any GStreamer pipeline), and copied with dd, in turn
(A B A B), several runs each. Prints per input and tool the median wall
time, MB/s, frames/s and peak RSS (from /usr/bin/time -v), and the ratios of
mp4rec to the others; then mp4rec's protected mode (software security
module) against `dd bs=64K oflag=sync` of the same bytes.

Outputs go to a scratch directory beside the inputs (the same filesystem),
removed at the end. Exit status 0 when every command ran, 1 otherwise; the
targets are reported, never enforced.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FPS = 30


class Input:
    def __init__(self, name, video, codec, seconds, audio):
        self.name = name
        self.video = video
        self.codec = codec  # "h264" or "h265"
        self.seconds = seconds
        self.audio = audio
        self.frames = seconds * FPS


INPUTS = [
    Input("1080p30 H.264 10 min", "h264_1080p_10min.264", "h264", 600, "aac_10min.aac"),
    Input("320x240 H.264 60 min", "h264_240p_60min.264", "h264", 3600, "aac_60min.aac"),
    Input("720p30 H.265 1 min", "h265_720p_1min.265", "h265", 60, "aac_1min.aac"),
    Input("320x240 H.264 30 s", "h264_240p_30s.264", "h264", 30, "aac_30s.aac"),
]


class Result:
    def __init__(self):
        self.walls = []
        self.cpus = []  # user + system seconds
        self.rss_kib = []
        self.failures = []

    def wall(self):
        return statistics.median(self.walls) if self.walls else float("nan")

    def cpu(self):
        return statistics.median(self.cpus) if self.cpus else float("nan")

    def rss_mib(self):
        return max(self.rss_kib) / 1024.0 if self.rss_kib else float("nan")


def timed(argv, result, env=None):
    """Runs argv under /usr/bin/time -v; wall time from here, peak RSS from time."""
    cmd = ["/usr/bin/time", "-v"] + argv
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=env, text=True)
    wall = time.perf_counter() - start
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    if proc.returncode != 0 or m is None:
        tail = "\n".join(proc.stderr.strip().splitlines()[-25:])
        result.failures.append(f"{' '.join(argv)}: exit {proc.returncode}\n{tail}")
        return False
    result.walls.append(wall)
    result.rss_kib.append(int(m.group(1)))
    cpu = re.findall(r"(?:User|System) time \(seconds\): ([0-9.]+)", proc.stderr)
    if len(cpu) == 2:
        result.cpus.append(float(cpu[0]) + float(cpu[1]))
    return True


def clear_dir(path):
    for entry in os.listdir(path):
        full = os.path.join(path, entry)
        if os.path.isdir(full):
            shutil.rmtree(full)
        else:
            os.remove(full)


class Tools:
    def __init__(self, mp4rec, data, scratch, with_audio):
        self.mp4rec = mp4rec
        self.data = data
        self.scratch = scratch
        self.with_audio = with_audio

    def src(self, name):
        return os.path.join(self.data, name)

    def out(self, name):
        return os.path.join(self.scratch, name)

    def mp4rec_cmd(self, inp, extra=()):
        argv = [self.mp4rec, "record", "--video", self.src(inp.video), "--fps", str(FPS)]
        if self.with_audio:
            argv += ["--audio", self.src(inp.audio)]
        return argv + ["--out-dir", self.scratch, "--name", "mp4rec.mp4", "--quiet"] + list(extra)

    def ffmpeg_cmd(self, inp):
        argv = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-framerate", str(FPS), "-i", self.src(inp.video)]
        if self.with_audio:
            argv += ["-i", self.src(inp.audio), "-map", "0:v", "-map", "1:a"]
        return argv + ["-c", "copy", self.out("ffmpeg.mp4")]

    # The parser takes the frame rate from the caps, but it stamps only
    # decoding times on an elementary stream, and mp4mux refuses buffers
    # without presentation times; an MPEG-TS round trip is the one way on
    # the command line to get them. The parser alone, into fakesink, is the
    # floor below any GStreamer pipeline that muxes these inputs.
    def gst_cmd(self, inp):
        caps = f"video/x-{inp.codec},stream-format=byte-stream,framerate={FPS}/1"
        parse = f"{inp.codec}parse"
        argv = ["gst-launch-1.0", "-q", "filesrc", f"location={self.src(inp.video)}", "!", caps, "!", parse, "!",
                "mpegtsmux", "!", "tsdemux", "!", parse, "!", "mp4mux", "name=mux", "!", "filesink",
                f"location={self.out('gst.mp4')}"]
        if self.with_audio:
            argv += ["filesrc", f"location={self.src(inp.audio)}", "!", "aacparse", "!", "mux."]
        return argv

    def gst_parse_cmd(self, inp):
        caps = f"video/x-{inp.codec},stream-format=byte-stream,framerate={FPS}/1"
        argv = ["gst-launch-1.0", "-q", "filesrc", f"location={self.src(inp.video)}", "!", caps, "!",
                f"{inp.codec}parse", "!", "fakesink"]
        if self.with_audio:
            argv += ["filesrc", f"location={self.src(inp.audio)}", "!", "aacparse", "!", "fakesink"]
        return argv

    def dd_cmds(self, inp, block, sync):
        names = [inp.video] + ([inp.audio] if self.with_audio else [])
        cmds = []
        for i, name in enumerate(names):
            argv = ["dd", f"if={self.src(name)}", f"of={self.out(f'dd{i}.out')}", f"bs={block}", "status=none"]
            if sync:
                argv.append("oflag=sync")
            cmds.append(argv)
        return cmds


def input_bytes(tools, inp):
    n = os.path.getsize(tools.src(inp.video))
    if tools.with_audio:
        n += os.path.getsize(tools.src(inp.audio))
    return n


def run_dd(cmds, result):
    """The copies of one run, one after the other, as one figure."""
    probe = Result()
    for argv in cmds:
        if not timed(argv, probe):
            result.failures += probe.failures
            return False
    result.walls.append(sum(probe.walls))
    result.rss_kib.append(max(probe.rss_kib))
    return True


def probe_frames(path):
    proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                           "stream=nb_read_packets", "-of", "csv=p=0", path], capture_output=True, text=True)
    try:
        return int(proc.stdout.strip().split(",")[0])
    except ValueError:
        return -1


def fmt_ratio(a, b):
    return f"{a / b:.2f}" if b > 0 and a == a and b == b else "n/a"


def report_rows(inp, nbytes, results, order):
    lines = []
    width = max([14] + [len(t) for t in order])
    for tool in order:
        r = results[tool]
        w = r.wall()
        if not r.walls:
            lines.append(f"  {tool:<{width}} failed")
            continue
        lines.append(f"  {tool:<{width}} {w:8.3f} s {nbytes / w / 1e6:9.1f} MB/s {inp.frames / w:11.0f} frames/s "
                     f"{r.rss_mib():8.1f} MiB")
    return lines


def compare(tools, inputs, runs, log):
    ok = True
    summary = {}
    for inp in inputs:
        nbytes = input_bytes(tools, inp)
        steps = [
            ("mp4rec", lambda r: timed(tools.mp4rec_cmd(inp), r)),
            ("ffmpeg", lambda r: timed(tools.ffmpeg_cmd(inp), r)),
            ("gst mp4mux", lambda r: timed(tools.gst_cmd(inp), r)),
            ("gst parse", lambda r: timed(tools.gst_parse_cmd(inp), r)),
            ("dd bs=1M", lambda r: run_dd(tools.dd_cmds(inp, "1M", False), r)),
        ]
        results = {tool: Result() for tool, _ in steps}
        # One untimed round warms the page cache and checks the outputs.
        for tool, step in steps:
            step(Result())
        checks = {"mp4rec": tools.out("mp4rec.mp4"), "ffmpeg": tools.out("ffmpeg.mp4"),
                  "gst mp4mux": tools.out("gst.mp4")}
        frames = {tool: probe_frames(path) for tool, path in checks.items()}
        clear_dir(tools.scratch)
        for _ in range(runs):
            for tool, step in steps:
                step(results[tool])
                clear_dir(tools.scratch)
        audio = " + AAC" if tools.with_audio else ""
        log(f"{inp.name}{audio}: {nbytes / 1e6:.1f} MB, {inp.frames} frames, median of {runs} runs")
        for line in report_rows(inp, nbytes, results, [s[0] for s in steps]):
            log(line)
        m, f, g, p, d = (results[t].wall() for t in ("mp4rec", "ffmpeg", "gst mp4mux", "gst parse", "dd bs=1M"))
        log(f"  ratios (time of the other / time of mp4rec): ffmpeg {fmt_ratio(f, m)}x, "
            f"gst mp4mux {fmt_ratio(g, m)}x, gst parse {fmt_ratio(p, m)}x; "
            f"mp4rec throughput {fmt_ratio(d, m)} of dd bs=1M")
        log("  video frames written: " + ", ".join(f"{t} {n}" for t, n in frames.items()) +
            f" (input {inp.frames})")
        for r in results.values():
            for failure in r.failures:
                ok = False
                log("  FAILED " + failure)
        summary[inp.name] = results
        log("")
    return ok, summary


def run_turns(tools, inp, steps, runs, title, log, rotate=False, settle=False):
    """Runs the steps in turns (A B A B), runs times, the output removed
    after each; logs the table under title. With rotate the order turns by
    one every round (A B C, B C A, ...); with settle each run starts after
    a sync. Returns (results, ok)."""
    nbytes = input_bytes(tools, inp)
    results = {tool: Result() for tool, _ in steps}
    for round_ in range(runs):
        turn = round_ % len(steps) if rotate else 0
        for tool, step in steps[turn:] + steps[:turn]:
            if settle:
                # No run is slowed by writeback that the one before (or
                # another user) left: the fastest writer is throttled first.
                os.sync()
            step(results[tool])
            clear_dir(tools.scratch)
    audio = " + AAC" if tools.with_audio else ""
    log(f"{inp.name}{audio}{title}: {nbytes / 1e6:.1f} MB, median of {runs} runs")
    for line in report_rows(inp, nbytes, results, [s[0] for s in steps]):
        log(line)
    return results, not any(r.failures for r in results.values())


def log_failures(results, log):
    for r in results.values():
        for failure in r.failures:
            log("  FAILED " + failure)


def protected(tools, inputs, runs, log):
    ok = True
    keydir = tempfile.mkdtemp(prefix="keys_", dir=os.path.dirname(tools.scratch))
    key = os.path.join(keydir, "bench.key")
    subprocess.run([tools.mp4rec, "keygen", "--out", key], check=True, stdout=subprocess.DEVNULL)
    side = tools.out("side")
    try:
        for inp in inputs:
            def rec(r):
                os.makedirs(side, exist_ok=True)
                return timed(tools.mp4rec_cmd(inp, ["--encrypt", "--key", key, "--side-dir", side,
                                                    "--otp", os.path.join(keydir, "otp.bin")]), r)

            steps = [("mp4rec protected", rec),
                     ("dd bs=64K sync", lambda r: run_dd(tools.dd_cmds(inp, "64K", True), r))]
            results, good = run_turns(tools, inp, steps, runs, ", protected", log)
            m, d = results["mp4rec protected"].wall(), results["dd bs=64K sync"].wall()
            log(f"  ratio: mp4rec protected throughput {fmt_ratio(d, m)} of dd bs=64K oflag=sync")
            log_failures(results, log)
            ok = ok and good
            log("")
    finally:
        shutil.rmtree(keydir, ignore_errors=True)
    return ok


CHECKPOINT_INPUTS = ("1080p30 H.264 10 min", "320x240 H.264 60 min")


def checkpoints(tools, inputs, runs, log):
    """mp4rec with a recovery checkpoint every second against none, in the
    same run: one untimed round checks that every frame is written, then
    the rounds in turns, the order turned every round (A B, B A), each run
    after a sync. Medians of wall and of CPU time (user + system)."""
    ok = True
    variants = [("checkpoint 1 s", ["--checkpoint", "1"]), ("checkpoint off", ["--checkpoint", "0"])]
    for inp in inputs:
        steps = [(name, lambda r, extra=extra: timed(tools.mp4rec_cmd(inp, extra), r)) for name, extra in variants]
        for name, step in steps:
            step(Result())
            frames = probe_frames(tools.out("mp4rec.mp4"))
            if frames != inp.frames:
                ok = False
                log(f"  FAILED {name}: {frames} video frames written, input {inp.frames}")
            clear_dir(tools.scratch)
        results, good = run_turns(tools, inp, steps, runs, ", recovery checkpoints", log, rotate=True, settle=True)
        on, off = results["checkpoint 1 s"], results["checkpoint off"]
        log(f"  speed with checkpoints every second: {fmt_ratio(off.wall(), on.wall())} of the speed without "
            f"(CPU time {on.cpu():.3f} s against {off.cpu():.3f} s: {fmt_ratio(off.cpu(), on.cpu())})")
        log("  wall of each round: on " + " ".join(f"{w:.3f}" for w in on.walls) +
            "; off " + " ".join(f"{w:.3f}" for w in off.walls))
        log_failures(results, log)
        ok = ok and good
        log("")
    return ok


def one_pass(tools, inputs, runs, log):
    """The recorder against the copy limit and ffmpeg: mp4rec (recovery
    checkpoints off, as neither dd nor ffmpeg syncs), dd bs=1M of both
    inputs, ffmpeg -c copy and mp4rec writing in its recording thread, one after the other in each round with the
    order turned by one every round, each into a fresh output that is
    removed afterwards, after a sync that leaves no writeback pending. Medians over the rounds; the targets are 95 % of
    dd's throughput and 4 times ffmpeg's."""
    ok = True
    for inp in inputs:
        steps = [("mp4rec", lambda r: timed(tools.mp4rec_cmd(inp, ["--checkpoint", "0"]), r)),
                 ("dd bs=1M", lambda r: run_dd(tools.dd_cmds(inp, "1M", False), r)),
                 ("ffmpeg -c copy", lambda r: timed(tools.ffmpeg_cmd(inp), r)),
                 ("mp4rec --no-write-thread",
                  lambda r: timed(tools.mp4rec_cmd(inp, ["--checkpoint", "0", "--no-write-thread"]), r))]
        for tool, step in steps:
            step(Result())
        for tool, path in (("mp4rec", tools.out("mp4rec.mp4")), ("ffmpeg -c copy", tools.out("ffmpeg.mp4"))):
            frames = probe_frames(path)
            if frames != inp.frames:
                ok = False
                log(f"  FAILED {tool}: {frames} video frames written, input {inp.frames}")
        clear_dir(tools.scratch)
        results, good = run_turns(tools, inp, steps, runs, ", one pass", log, rotate=True, settle=True)
        for tool, _ in steps:
            walls = sorted(results[tool].walls)
            if walls:
                log(f"    {tool:<24} rounds: " + " ".join(f"{w:.3f}" for w in walls))
        m, d, f = (results[t].wall() for t in ("mp4rec", "dd bs=1M", "ffmpeg -c copy"))
        dd_share = d / m if m > 0 else float("nan")
        ff_times = f / m if m > 0 else float("nan")
        log(f"  mp4rec throughput {dd_share:.2f} of dd bs=1M (target 0.95: "
            f"{'met' if dd_share >= 0.95 else 'missed'}); "
            f"{ff_times:.2f}x ffmpeg -c copy (target 4: {'met' if ff_times >= 4 else 'missed'})")
        log_failures(results, log)
        ok = ok and good
        log("")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mp4rec", default=os.path.join(ROOT, "build", "bin", "mp4rec"))
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--runs", type=int, help="rounds per tool (default 5; 9 with --one-pass, 31 with --checkpoints)")
    ap.add_argument("--protected-runs", type=int, default=3)
    ap.add_argument("--only", help="run only inputs whose name contains this text")
    ap.add_argument("--no-audio", action="store_true", help="video only")
    ap.add_argument("--protected-1080p", action="store_true",
                    help="also the protected run of the 1080p input (about 30 s per dd run)")
    ap.add_argument("--skip-protected", action="store_true")
    ap.add_argument("--checkpoints", action="store_true",
                    help="only mp4rec with recovery checkpoints every second against none (default inputs: "
                         "1080p and 60 min, 9 rounds)")
    ap.add_argument("--one-pass", action="store_true",
                    help="only mp4rec against dd bs=1M and ffmpeg -c copy (default input: 1080p, 9 rounds)")
    args = ap.parse_args()

    for tool in ("ffmpeg", "ffprobe", "gst-launch-1.0", "dd", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"compare: {tool} is missing (scripts/bench installs it)")
    if not os.access(args.mp4rec, os.X_OK):
        sys.exit(f"compare: no mp4rec at {args.mp4rec}")
    if args.runs is None:
        # A checkpointed run and one without differ by a few percent, less
        # than single rounds on a VM move: the median wants many rounds.
        args.runs = 31 if args.checkpoints else 9 if args.one_pass else 5
    if args.one_pass and args.only is None:
        args.only = "1080p"
    inputs = [i for i in INPUTS if args.only is None or args.only in i.name]
    if args.checkpoints and args.only is None:
        inputs = [i for i in inputs if i.name in CHECKPOINT_INPUTS]
    for inp in inputs:
        for name in (inp.video, inp.audio):
            if not os.path.exists(os.path.join(args.data, name)):
                sys.exit(f"compare: {name} missing in {args.data} (run bench/make-data.sh)")

    scratch = tempfile.mkdtemp(prefix="compare_", dir=args.data)

    def log(line):
        print(line, flush=True)

    try:
        tools = Tools(os.path.abspath(args.mp4rec), args.data, scratch, not args.no_audio)
        if args.checkpoints:
            sys.exit(0 if checkpoints(tools, inputs, args.runs, log) else 1)
        if args.one_pass:
            sys.exit(0 if one_pass(tools, inputs, args.runs, log) else 1)
        ok, summary = compare(tools, inputs, args.runs, log)
        rss = {name: r["mp4rec"].rss_mib() for name, r in summary.items()}
        short, long_ = "320x240 H.264 30 s", "320x240 H.264 60 min"
        if short in rss and long_ in rss:
            log(f"mp4rec peak RSS: {rss[short]:.1f} MiB for 30 s, {rss[long_]:.1f} MiB for 60 min "
                f"(difference {rss[long_] - rss[short]:+.1f} MiB)")
            log("")
        if not args.skip_protected:
            prot = [i for i in inputs if args.protected_1080p or "1080p" not in i.name]
            ok = protected(tools, prot, args.protected_runs, log) and ok
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
