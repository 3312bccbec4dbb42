#!/usr/bin/env python3
"""The measurements of scripts/bench and its one table.

Whole commands are timed side by side with the program a user would otherwise run: the two
alternate round by round (A B B A ...), so a busy neighbour on a shared machine slows both
alike, and the table gives the median of each and their ratio (Velmo's time over the
peer's: below 1 means Velmo is quicker). The core's own figures come from Google Benchmark
(medians of its repetitions). Nothing here asserts a time.
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LISTING_FORMAT = "{{.Names}}\t{{.State}}\t{{.Labels}}"
TEST_IMAGE = "localhost/velmo-test:1.0"
RUNNING_APPS = ["bench-01", "bench-02", "bench-03"]
START_APP = "bench-90"          # started by velmo, port 36190
PEER_CONTAINER = "vantro-bench-91"  # started by podman run, port 36191
PEER_PORT = 36191


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def run(command, env=None, check=True):
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()[:400]}")
    return result


def timed(command, env=None):
    started = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode()[:400]}")
    return elapsed


def side_by_side(first, second, rounds, warmup=1):
    """Runs two timed callables alternately; gives the two medians in seconds."""
    for _ in range(warmup):
        first()
        second()
    times = ([], [])
    for round_number in range(rounds):
        order = (0, 1) if round_number % 2 == 0 else (1, 0)
        for side in order:
            times[side].append((first, second)[side]())
    return statistics.median(times[0]), statistics.median(times[1]), rounds


def peak_memory_kb(command, env, rounds):
    peaks = []
    for _ in range(rounds):
        result = run(["/usr/bin/time", "-v", *command], env=env)
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
        peaks.append(int(found.group(1)))
    return statistics.median(peaks)


def duration(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.3g} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.3g} ms"
    return f"{seconds:.3g} s"


def speed(bytes_per_second):
    return f"{bytes_per_second / 1e6:.3g} MB/s"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, velmo, peer="", ratio=None):
        self.rows.append((what, velmo, peer, "" if ratio is None else f"{ratio:.3g}"))

    def print(self, heading):
        print(heading)
        widths = [max(len(row[i]) for row in self.rows + [("What", "Velmo", "Peer", "Ratio")]) for i in range(4)]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        print(line(("What", "Velmo", "Peer", "Ratio")))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print(line(row))


# --- the core's figures -------------------------------------------------------------------

def core_figures(bench, repetitions):
    say("Google Benchmark figures of the core")
    result = run([bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                  "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"])
    medians = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        medians[entry["run_name"]] = (entry["real_time"] * scale, entry.get("bytes_per_second"))
    return medians


def add_core_rows(table, medians, sha256sum_speed):
    names = ["n8n", "Gitea", "Open WebUI", "Ollama"]
    for number, name in enumerate(names):
        seconds, _ = medians[f"BM_CheckRecipe_Builtin/builtin:{number}"]
        table.add(f"check_recipe, built-in {name}", duration(seconds))
    seconds, _ = medians["BM_CheckRecipe_WithHelpers"]
    table.add("check_recipe, an app with two helpers", duration(seconds))
    seconds, rate = medians["BM_CheckRecipe_Large"]
    table.add("check_recipe, a 64 KiB recipe (8 containers)", f"{duration(seconds)}, {speed(rate)}")
    seconds, rate = medians["BM_ReadDocument_Large"]
    table.add("read_document alone, the same 64 KiB", f"{duration(seconds)}, {speed(rate)}")
    base, _ = medians["BM_LoadCatalogue/added:0"]
    for added in (0, 10, 100):
        seconds, _ = medians[f"BM_LoadCatalogue/added:{added}"]
        table.add(f"load_catalogue, {added} added recipes", duration(seconds),
                  "" if added == 0 else "ratio to 0 added", None if added == 0 else seconds / base)
    _, rate = medians["BM_Sha256/bytes:1048576"]
    table.add("SHA-256 in memory (1 MiB pieces)", speed(rate),
              f"sha256sum on a file: {speed(sha256sum_speed)}" if sha256sum_speed else "",
              sha256sum_speed / rate if sha256sum_speed else None)


# --- whole commands -----------------------------------------------------------------------

def podman_usable():
    if shutil.which("podman") is None:
        return False
    return subprocess.run(["podman", "ps", "-a", "--format", LISTING_FORMAT],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def remove_containers(names):
    run(["podman", "rm", "-f", "-t", "0", *names], check=False)
    run(["podman", "volume", "rm", "-f", *[f"{name}-data" for name in names]], check=False)


def velmo_start_to_ready(velmo, env, app):
    """Seconds from starting `velmo start` to its ready line."""
    started = time.perf_counter()
    process = subprocess.Popen([velmo, "start", app], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready = None
    for line in process.stdout:
        if " is ready: " in line and ready is None:
            ready = time.perf_counter() - started
    error = process.stderr.read()
    if process.wait() != 0 or ready is None:
        raise RuntimeError(f"velmo start {app} failed: {error.strip()[:400]}")
    return ready


def peer_start_script():
    return (f"podman run -d --name {PEER_CONTAINER} --restart unless-stopped -p 127.0.0.1:{PEER_PORT}:8080 "
            f"-v {PEER_CONTAINER}-data:/data -e MODE=bench {TEST_IMAGE} >/dev/null || exit 1\n"
            "for try in $(seq 1 600); do\n"
            f"  curl -fsS -o /dev/null -m 1 http://127.0.0.1:{PEER_PORT}/health && exit 0\n"
            "  sleep 0.1\n"
            "done\n"
            "exit 1\n")


def measure_commands(table, args, work):
    env = dict(os.environ, VELMO_HOME=os.path.join(work, "home"))
    run([args.tool, "recipes", env["VELMO_HOME"], "1", "20"])
    listing = ["podman", "ps", "-a", "--format", LISTING_FORMAT]
    velmo_list = [args.velmo, "list"]
    podman = podman_usable()
    rounds = args.rounds

    # SHA-256 of one file, both programs reading it from the page cache.
    big = os.path.join(work, "256MiB")
    with open(big, "wb") as file:
        file.write(os.urandom(1 << 20) * 256)
    if run([args.tool, "sha256", big]).stdout.split()[0] != run(["sha256sum", big]).stdout.split()[0]:
        raise RuntimeError("Velmo's SHA-256 and sha256sum disagree")
    say("SHA-256 of a 256 MiB file against sha256sum")
    ours, theirs, n = side_by_side(lambda: timed([args.tool, "sha256", big]), lambda: timed(["sha256sum", big]),
                                   max(5, rounds // 3))
    table.add(f"SHA-256 of a 256 MiB file ({n} runs)", speed(256 * (1 << 20) / ours),
              f"sha256sum: {speed(256 * (1 << 20) / theirs)}", ours / theirs)
    sha256sum_speed = 256 * (1 << 20) / theirs
    os.remove(big)

    # The recipe check against the compose tool reading the same file.
    recipe = os.path.join(work, "recipe.yaml")
    compose = os.path.join(work, "compose.yaml")
    run([args.tool, "check-recipe", recipe])
    with open(recipe) as source, open(compose, "w") as target:
        skipping = False
        for line in source:
            if line.startswith("x-velmo:"):
                skipping = True
            elif skipping and line[:1] not in (" ", "#", "\n"):
                skipping = False
            if not skipping:
                target.write(line)
    compose_env = dict(env, VANTRO_PORT="36000", DB_PASSWORD="x" * 24)
    if shutil.which("podman-compose"):
        say("velmo check against podman-compose")
        # podman-compose 1.0.3 (Debian 12) has no "config": with --dry-run, "ps" reads,
        # interpolates and resolves the whole file and runs nothing.
        peer = ["podman-compose", "--dry-run", "-f", compose, "ps"]
        ours, theirs, n = side_by_side(lambda: timed([args.velmo, "check", recipe], env),
                                       lambda: timed(peer, compose_env), rounds)
        table.add(f"velmo check recipe.yaml, app + 2 helpers ({n} runs)", duration(ours),
                  f"podman-compose --dry-run ps: {duration(theirs)}", ours / theirs)

    if not podman:
        table.add("velmo list, 24 apps", "skipped: Podman does not answer")
        return sha256sum_speed

    say("velmo list against podman ps, no app running")
    ours, theirs, n = side_by_side(lambda: timed(velmo_list, env), lambda: timed(listing), rounds)
    table.add(f"velmo list, 4 built-in + 20 added, none running ({n} runs)", duration(ours),
              f"podman ps -a --format: {duration(theirs)}", ours / theirs)
    # /usr/bin/time -v gives the largest of the process and the children it waited for, so
    # the figure with a runtime is podman's; without one on PATH it is Velmo's own.
    ours_kb = peak_memory_kb(velmo_list, env, 5)
    theirs_kb = peak_memory_kb(listing, env, 5)
    table.add("peak memory of velmo list with its podman ps child", f"{ours_kb / 1024:.3g} MiB",
              f"podman ps: {theirs_kb / 1024:.3g} MiB", ours_kb / theirs_kb)
    empty = os.path.join(work, "empty-path")
    os.makedirs(empty)
    alone = dict(env, PATH=empty)
    alone_kb = peak_memory_kb(velmo_list, alone, 5)
    alone_seconds = statistics.median(timed(velmo_list, alone) for _ in range(rounds))
    table.add("velmo list alone (no runtime on PATH; time, peak memory)",
              f"{duration(alone_seconds)}, {alone_kb / 1024:.3g} MiB")

    if run(["podman", "image", "exists", TEST_IMAGE], check=False).returncode != 0:
        table.add("velmo list with running apps, velmo start", f"skipped: {TEST_IMAGE} is not there")
        return sha256sum_speed

    names = [f"vantro-{app}" for app in RUNNING_APPS] + [f"vantro-{START_APP}", PEER_CONTAINER]
    remove_containers(names)
    try:
        say("velmo list against podman ps, 3 apps running")
        for app in RUNNING_APPS:
            velmo_start_to_ready(args.velmo, env, app)
        ours, theirs, n = side_by_side(lambda: timed(velmo_list, env), lambda: timed(listing), rounds)
        table.add(f"velmo list, 24 apps, 3 running and ready ({n} runs)", duration(ours),
                  f"podman ps -a --format: {duration(theirs)}", ours / theirs)
        remove_containers([f"vantro-{app}" for app in RUNNING_APPS])

        say("velmo start against podman run and a curl loop")
        start_env = dict(os.environ, VELMO_HOME=os.path.join(work, "start-home"))
        run([args.tool, "recipes", start_env["VELMO_HOME"], "90", "1"])

        def velmo_start():
            remove_containers([f"vantro-{START_APP}"])
            shutil.rmtree(os.path.join(start_env["VELMO_HOME"], "apps"), ignore_errors=True)
            return velmo_start_to_ready(args.velmo, start_env, START_APP)

        def peer_start():
            remove_containers([PEER_CONTAINER])
            return timed(["bash", "-c", peer_start_script()])

        ours, theirs, n = side_by_side(velmo_start, peer_start, max(5, rounds // 2))
        table.add(f"velmo start, image present, to the ready line ({n} runs)", duration(ours),
                  f"podman run -d + curl every 100 ms: {duration(theirs)}", ours / theirs)
    finally:
        remove_containers(names)
    return sha256sum_speed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmo", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    table = Table()
    with tempfile.TemporaryDirectory(prefix="velmo-bench-") as work:
        sha256sum_speed = measure_commands(table, args, work)
    medians = core_figures(args.bench, 7)
    add_core_rows(table, medians, sha256sum_speed)

    version = run([args.velmo, "version"], check=False).stdout.strip().splitlines()
    table.print(f"{version[0] if version else 'velmo'} (release build) on {platform.node()}, "
                f"{os.cpu_count()} CPUs, {time.strftime('%Y-%m-%d %H:%M')}. Medians; whole commands side by side; "
                "ratio = Velmo's time / the peer's.")


if __name__ == "__main__":
    main()
