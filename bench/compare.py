#!/usr/bin/env python3
"""The measurements of scripts/bench and its one table.

Whole commands are timed in pairs with the program a user would otherwise run: each round
runs both, in alternating order (A B, B A, ...), so a busy neighbour on a shared machine
slows both alike, and each round gives one ratio, Velmo's time over the peer's (below 1
means Velmo is quicker). The table gives the median ratio with the smallest and largest
of the rounds, the median times, the goal of the row and whether the median meets it.
The core's own figures come from Google Benchmark (medians of its repetitions). Nothing
here asserts a time; the exit code says only whether the measuring itself worked.
"""

import argparse
import contextlib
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
START_APP, PEER_START = "bench-90", "vantro-bench-91"   # a fresh start; port 36190, 36191
SLOW_APP, PEER_SLOW = "bench-92", "vantro-bench-93"     # answers after 1 s; port 36192, 36193
SLOW_COMMAND = ["/bin/sh", "-c", "sleep 1; exec /bin/sh /init"]
UPDATE_APP, PEER_UPDATE = "bench-94", "vantro-bench-95"  # updated with 200 MB of data; port 36194, 36195
UPDATE_DATA_MB = 200
API_SOCKET_FOLDER = "/run/podman"  # root's Podman keeps its API socket here
CATALOGUE_SIZES = (0, 20, 100, 500, 5000)
READY_APPS = 50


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


class Pairs:
    """The rounds of one comparison: both times and the ratio of each round."""

    def __init__(self, ours, theirs):
        self.ours, self.theirs = ours, theirs
        self.ratios = [a / b for a, b in zip(ours, theirs)]

    def ratio(self):
        return statistics.median(self.ratios)

    def ratio_text(self):
        return f"{self.ratio():.2f} ({min(self.ratios):.2f}–{max(self.ratios):.2f})"

    def to_json(self):
        return {"ours": self.ours, "theirs": self.theirs}

    @staticmethod
    def from_json(data):
        return Pairs(data["ours"], data["theirs"])


def paired(first, second, rounds, warmup=1, before=None):
    """Runs two timed callables in alternating order, round by round."""
    for _ in range(warmup):
        if before:
            before()
        first()
        second()
    times = ([], [])
    for number in range(rounds):
        if before:
            before()
        for side in ((0, 1) if number % 2 == 0 else (1, 0)):
            times[side].append((first, second)[side]())
    return Pairs(*times)


def peak_memory_kb(command, env, rounds=5):
    peaks = []
    for _ in range(rounds):
        result = run(["/usr/bin/time", "-v", *command], env=env)
        peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1)))
    return statistics.median(peaks)


def duration(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.3g} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.3g} ms"
    return f"{seconds:.3g} s"


def speed(bytes_per_second):
    return f"{bytes_per_second / 1e6:.4g} MB/s"


class Table:
    HEAD = ("What", "Velmo", "Peer", "Ratio: median (min–max)", "Goal", "Met")

    def __init__(self):
        self.rows = []

    def add(self, what, velmo, peer="", ratio="", goal="", met=None):
        self.rows.append((what, velmo, peer, ratio, goal, "" if met is None else ("yes" if met else "NO")))

    def pairs(self, what, pairs, peer_name, goal=None, scale=duration):
        """A row of a paired comparison; goal is the highest median ratio that meets it."""
        self.add(f"{what} ({len(pairs.ratios)} rounds)", scale(statistics.median(pairs.ours)),
                 f"{peer_name}: {scale(statistics.median(pairs.theirs))}", pairs.ratio_text(),
                 "" if goal is None else f"≤ {goal:g}", None if goal is None else pairs.ratio() <= goal)

    def print(self, heading):
        print(heading)
        widths = [max(len(row[i]) for row in self.rows + [self.HEAD]) for i in range(len(self.HEAD))]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        print(line(self.HEAD))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print(line(row))


# --- the core's figures -------------------------------------------------------------------

def core_figures(bench, repetitions, only=None):
    say("Google Benchmark figures of the core")
    result = run([bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                  "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2",
                  *([f"--benchmark_filter={only}"] if only else [])])
    medians = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        medians[entry["run_name"]] = (entry["real_time"] * scale, entry.get("bytes_per_second"))
    return medians


def add_core_rows(table, medians):
    for number, name in enumerate(["n8n", "Gitea", "Open WebUI", "Ollama"]):
        seconds, _ = medians[f"BM_CheckRecipe_Builtin/builtin:{number}"]
        table.add(f"check_recipe, built-in {name}", duration(seconds))
    seconds, _ = medians["BM_CheckRecipe_WithHelpers"]
    table.add("check_recipe, an app with two helpers", duration(seconds))
    seconds, rate = medians["BM_CheckRecipe_Large"]
    table.add("check_recipe, a 64 KiB recipe (8 containers)", f"{duration(seconds)}, {speed(rate)}")
    seconds, rate = medians["BM_ReadDocument_Large"]
    table.add("read_document alone, the same 64 KiB", f"{duration(seconds)}, {speed(rate)}")
    base, _ = medians["BM_LoadCatalogue/added:0"]
    for added in CATALOGUE_SIZES:
        seconds, _ = medians[f"BM_LoadCatalogue/added:{added}"]
        per = "" if added == 0 else f"{(seconds - base) / added * 1e6:.3g} µs per added recipe"
        table.add(f"load_catalogue, {added} added recipes", duration(seconds), per)
    for added in (500, 5000):
        seconds, _ = medians[f"BM_LoadCatalogue_CheckedAnew/added:{added}"]
        table.add(f"load_catalogue, {added} added recipes, all checked anew and kept", duration(seconds),
                  f"{(seconds - base) / added * 1e6:.3g} µs per added recipe")
    _, rate = medians["BM_Sha256/bytes:1048576"]
    table.add("SHA-256 in memory (1 MiB pieces)", speed(rate))
    if "BM_Ed25519Verify_Velmo" in medians and "BM_Ed25519Verify_Sodium" in medians:
        ours, _ = medians["BM_Ed25519Verify_Velmo"]
        theirs, _ = medians["BM_Ed25519Verify_Sodium"]
        table.add("Ed25519 signature check (a shelf's signature)", f"{1 / ours:,.0f} per second",
                  f"libsodium: {1 / theirs:,.0f} per second", f"{ours / theirs:.2f}")


# --- commands without a runtime -------------------------------------------------------------

def measure_quick_commands(table, args, work, rounds):
    env = dict(os.environ, VELMO_HOME=os.path.join(work, "quick-home"))
    for words in (["--version"], ["help"]):
        say(f"velmo {' '.join(words)} against /bin/true")
        pairs = paired(lambda: timed([args.velmo, *words], env), lambda: timed(["/bin/true"]), rounds * 3)
        table.pairs(f"velmo {' '.join(words)}", pairs, "/bin/true", 2)


def measure_sha256(table, args, work, rounds):
    big = os.path.join(work, "512MiB")
    with open(big, "wb") as file:
        block = os.urandom(1 << 20)
        for _ in range(512):
            file.write(block)
    ours = [args.tool, "sha256", big]
    if run(ours).stdout.split()[0] != run(["sha256sum", big]).stdout.split()[0]:
        raise RuntimeError("Velmo's SHA-256 and sha256sum disagree")
    n = max(5, rounds // 3)
    mib = 512 * (1 << 20)
    say("SHA-256 of a 512 MiB file against openssl dgst and sha256sum")
    if shutil.which("openssl"):
        openssl = paired(lambda: timed(ours), lambda: timed(["openssl", "dgst", "-sha256", big]), n)
        # Time ratio 1.25 is the speed ratio 0.8.
        table.pairs("SHA-256 of a 512 MiB file (time)", openssl, "openssl dgst -sha256", 1.25)
        table.add("SHA-256 speed", speed(mib / statistics.median(openssl.ours)),
                  f"OpenSSL: {speed(mib / statistics.median(openssl.theirs))}",
                  f"{1 / openssl.ratio():.2f} of OpenSSL's speed", "≥ 0.8", 1 / openssl.ratio() >= 0.8)
    coreutils = paired(lambda: timed(ours), lambda: timed(["sha256sum", big]), n)
    table.pairs("SHA-256 of a 512 MiB file (time)", coreutils, "sha256sum")
    peak_kb = peak_memory_kb(ours, None, 3)
    table.add("peak memory of that SHA-256 (the update check's reading)", f"{peak_kb / 1024:.3g} MiB", "",
              "", "≤ 8 MiB", peak_kb <= 8 * 1024)
    os.remove(big)


def measure_check(table, args, work, rounds):
    if not shutil.which("podman-compose"):
        return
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
    env = dict(os.environ, VELMO_HOME=os.path.join(work, "check-home"))
    compose_env = dict(env, VANTRO_PORT="36000", DB_PASSWORD="x" * 24)
    say("velmo check against podman-compose")
    # podman-compose 1.0.3 (Debian 12) has no "config": with --dry-run, "ps" reads,
    # interpolates and resolves the whole file and runs nothing.
    pairs = paired(lambda: timed([args.velmo, "check", recipe], env),
                   lambda: timed(["podman-compose", "--dry-run", "-f", compose, "ps"], compose_env), rounds)
    table.pairs("velmo check recipe.yaml, app + 2 helpers", pairs, "podman-compose --dry-run ps")


def catalogue_homes(args, work):
    homes = {}
    for added in CATALOGUE_SIZES:
        home = os.path.join(work, f"home-{added}")
        os.makedirs(home, exist_ok=True)
        if added:
            run([args.tool, "recipes", home, "1", str(added)])
        homes[added] = home
    return homes


def measure_catalogue_alone(table, args, work, homes, rounds):
    """Velmo's own part of a listing: no runtime on PATH, so nothing but Velmo runs. The
    median says what a user waits; the fastest run says what Velmo costs when the machine
    is quiet."""
    empty = os.path.join(work, "empty-path")
    os.makedirs(empty, exist_ok=True)
    own = {}
    for added, home in homes.items():
        env = dict(os.environ, VELMO_HOME=home, PATH=empty)
        for _ in range(2):
            timed([args.velmo, "list"], env)
        # As a user meets it: the folder has not changed for a moment. The first listings after
        # a change check and keep its files, and only one made clearly after the folder last
        # changed may note it (the rows of the core's figures measure a check anew).
        time.sleep(0.5)
        timed([args.velmo, "list"], env)
        own[added] = [timed([args.velmo, "list"], env) for _ in range(rounds * 2)]
    median = {added: statistics.median(times) for added, times in own.items()}
    # Against the same listing with none added: 500 within 1.5 times, 5000 within twice.
    most = {500: 1.5, 5000: 2.0}
    for added in CATALOGUE_SIZES:
        per = "" if added == 0 else f"{(median[added] - median[0]) / added * 1e6:.3g} µs per added recipe"
        ratio = median[added] / median[0] if median[0] else 0
        goal = f"≤ {most[added]:g}× none" if added in most else ""
        table.add(f"velmo list alone, {added} added recipes (Velmo's own part; {len(own[added])} runs)",
                  f"{duration(median[added])} (fastest {duration(min(own[added]))})", per,
                  "" if added == 0 else f"{ratio:.2f}× none", goal,
                  ratio <= most[added] if added in most else None)
    peak_kb = peak_memory_kb([args.velmo, "list"], dict(os.environ, VELMO_HOME=homes[20], PATH=empty))
    table.add("peak memory of velmo list alone, 20 added recipes", f"{peak_kb / 1024:.3g} MiB")


@contextlib.contextmanager
def ready_apps(tool, count):
    """count apps that answer on /health, on loopback ports the system picks: one process of
    the bench tool, ended when its standard input closes."""
    server = subprocess.Popen([tool, "ready-apps", str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = [server.stdout.readline().strip() for _ in range(count)]
        if not all(port.isdigit() for port in ports):
            raise RuntimeError(f"{tool} ready-apps {count} could not listen on {count} ports")
        yield [int(port) for port in ports]
    finally:
        server.stdin.close()
        server.wait(timeout=10)


def scripted_podman(folder, lines):
    """A podman on PATH that answers the listing with these lines and refuses every other call."""
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "listing")
    with open(listing, "w") as file:
        file.writelines(f"{line}\n" for line in lines)
    program = os.path.join(folder, "podman")
    with open(program, "w") as file:
        file.write("#!/bin/sh\n"
                   f"[ \"$*\" = \"ps -a --format {LISTING_FORMAT}\" ] && exec {shutil.which('cat')} '{listing}'\n"
                   "echo \"scripted podman: unexpected call: $*\" >&2\n"
                   "exit 125\n")
    os.chmod(program, 0o755)
    return program


def measure_ready_apps(table, args, work, rounds):
    """velmo list where 50 apps run and answer, against the same listing by podman ps and
    curl --parallel of the same 50 addresses. The runtime is a scripted podman whose listing
    names the 50 running containers, so no real one is touched; CONTAINER_CONNECTION keeps
    Velmo off the API socket and on the same command the peer runs."""
    home = os.path.join(work, "ready-apps")
    apps = [f"bench-{number:02d}" for number in range(1, READY_APPS + 1)]
    run([args.tool, "recipes", home, "1", str(READY_APPS)])
    podman = scripted_podman(os.path.join(work, "ready-apps-bin"),
                             [f"vantro-{app}\trunning\tmap[vantro.app:{app}]" for app in apps])
    env = dict(os.environ, VELMO_HOME=home, PATH=f"{os.path.dirname(podman)}:{os.environ.get('PATH', '')}",
               CONTAINER_CONNECTION="scripted")
    with ready_apps(args.tool, READY_APPS) as ports:
        for app, port in zip(apps, ports):
            os.makedirs(os.path.join(home, "apps", app), exist_ok=True)
            with open(os.path.join(home, "apps", app, ".env"), "w") as file:
                file.write(f"VANTRO_PORT={port}\n")
        fetched = [f"http://127.0.0.1:{port}/health" for port in ports]
        curl = ["curl", "--parallel", "--parallel-max", str(READY_APPS), "-fsS"]
        for address in fetched:
            curl += ["-o", "/dev/null", address]
        # Each app ready at the port curl asks: the apps answer 200 on /health alone, the
        # recipes' ready path, so both sides ask the same addresses.
        listed = run([args.velmo, "list"], env).stdout
        rows = {words[0]: words[1:] for words in (line.split() for line in listed.splitlines()[1:]) if words}
        if any(rows.get(app) != ["ready", f"http://127.0.0.1:{port}/"] for app, port in zip(apps, ports)):
            raise RuntimeError(f"velmo list does not see the {READY_APPS} apps ready:\n{listed[:2000]}")

        def peer():
            return timed([podman, "ps", "-a", "--format", LISTING_FORMAT]) + timed(curl)

        say(f"velmo list, {READY_APPS} apps ready, against podman ps and curl --parallel")
        pairs = paired(lambda: timed([args.velmo, "list"], env), peer, rounds * 2)
    table.pairs(f"velmo list, {READY_APPS} apps running and ready (scripted podman)", pairs,
                f"podman ps + curl --parallel of the {READY_APPS}", 1.2)


# --- commands with the runtime --------------------------------------------------------------

def podman_usable():
    if shutil.which("podman") is None:
        return False
    return subprocess.run(["podman", "ps", "-a", "--format", LISTING_FORMAT],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def api_socket_answers():
    socket = os.path.join(API_SOCKET_FOLDER, "podman.sock")
    return os.path.exists(socket) and subprocess.run(
        ["curl", "-fsS", "-m", "2", "--unix-socket", socket, "http://podman/_ping"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def listing_pairs(args, home, rounds):
    env = dict(os.environ, VELMO_HOME=home)
    return paired(lambda: timed([args.velmo, "list"], env),
                  lambda: timed(["podman", "ps", "-a", "--format", LISTING_FORMAT]), rounds)


def listing_without_socket(args, home, rounds):
    """The listing where no socket answers: this process runs again in a mount namespace of
    its own, in which an empty folder covers the API's socket folder. Nothing outside it
    sees the change, and both sides run in it alike."""
    result = run(["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                  "--velmo", args.velmo, "--bench", args.bench, "--tool", args.tool, "--rounds", str(rounds),
                  "--inner-listing-without-socket", home])
    return Pairs.from_json(json.loads(result.stdout))


def inner_listing_without_socket(args):
    cover = tempfile.mkdtemp(prefix="velmo-bench-nosocket-")
    run(["mount", "--bind", cover, API_SOCKET_FOLDER])
    print(json.dumps(listing_pairs(args, args.inner_listing_without_socket, args.rounds).to_json()))


def remove_containers(names):
    run(["podman", "rm", "-f", "-t", "0", *names], check=False)
    run(["podman", "volume", "rm", "-f", *[f"{name}-data" for name in names]], check=False)


def velmo_to_ready(velmo, env, words):
    """Seconds from starting velmo to its ready line."""
    started = time.perf_counter()
    process = subprocess.Popen([velmo, *words], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready = None
    for line in process.stdout:
        if " is ready: " in line and ready is None:
            ready = time.perf_counter() - started
    error = process.stderr.read()
    if process.wait() != 0 or ready is None:
        raise RuntimeError(f"velmo {' '.join(words)} failed: {error.strip()[:400]}")
    return ready


def until_answered(port):
    return ("for try in $(seq 1 600); do\n"
            f"  curl -fsS -o /dev/null -m 1 http://127.0.0.1:{port}/health && exit 0\n"
            "  sleep 0.1\n"
            "done\n"
            "exit 1\n")


def peer_run_script(container, port, command=()):
    words = " ".join(f"'{word}'" for word in command)
    return (f"podman run -d --name {container} --restart unless-stopped -p 127.0.0.1:{port}:8080 "
            f"-v {container}-data:/data -e MODE=bench {TEST_IMAGE} {words} >/dev/null || exit 1\n"
            + until_answered(port))


def port_of(container):
    return 36100 + int(container.rsplit("-", 1)[1])


def measure_fresh_start(table, args, work, rounds, app, peer, command, what, goal):
    env = dict(os.environ, VELMO_HOME=os.path.join(work, f"start-{app}"))
    number = int(app.rsplit("-", 1)[1])
    if command:
        run([args.tool, "slow-recipe", env["VELMO_HOME"], str(number)])
    else:
        run([args.tool, "recipes", env["VELMO_HOME"], str(number), "1"])

    def velmo_start():
        remove_containers([f"vantro-{app}"])
        shutil.rmtree(os.path.join(env["VELMO_HOME"], "apps"), ignore_errors=True)
        return velmo_to_ready(args.velmo, env, ["start", app])

    def peer_start():
        remove_containers([peer])
        return timed(["bash", "-c", peer_run_script(peer, port_of(peer), command)])

    say(f"{what} against podman run and a curl loop")
    pairs = paired(velmo_start, peer_start, rounds)
    table.pairs(what, pairs, "podman run -d + curl every 0.1 s", goal)
    return env


def measure_stop_and_start(table, args, env, rounds):
    """The app of the fresh start and the peer's container, both running: each side stops
    its container and starts it again, the sides in alternating order, round by round. A
    stop that follows another container's stop takes Podman about 200 ms longer, however
    long the pause between them, so each stop follows a start, on both sides alike."""
    app_container = f"vantro-{START_APP}"

    def velmo_stop():
        return timed([args.velmo, "stop", START_APP], env)

    def peer_stop():
        return timed(["podman", "stop", PEER_START])

    def velmo_start():
        return velmo_to_ready(args.velmo, env, ["start", START_APP])

    def peer_start():
        return timed(["bash", "-c", f"podman start {PEER_START} >/dev/null || exit 1\n" + until_answered(port_of(PEER_START))])

    say("velmo stop against podman stop, and the start of a stopped app against podman start")
    stops, starts = ([], []), ([], [])
    velmo_start()
    peer_start()
    for number in range(rounds + 1):
        for side in ((0, 1) if number % 2 == 0 else (1, 0)):
            stops[side].append((velmo_stop, peer_stop)[side]())
            starts[side].append((velmo_start, peer_start)[side]())
    # The first round warms up.
    table.pairs("velmo stop, a running app", Pairs(stops[0][1:], stops[1][1:]), "podman stop", 1.05)
    table.pairs("velmo start, a stopped app, to the ready line", Pairs(starts[0][1:], starts[1][1:]),
                "podman start + curl every 0.1 s", 1.05)
    remove_containers([app_container, PEER_START])


def update_recipe(app, version):
    """A recipe of the test image whose environment names its version: each version is an
    update of the one before."""
    return (f"services:\n  {app}:\n    image: {TEST_IMAGE}\n    ports:\n      - 127.0.0.1:${{VANTRO_PORT}}:8080\n"
            f"    environment:\n      VERSION: \"{version}\"\n    volumes:\n      - data:/data\n"
            f"volumes:\n  data:\n    name: vantro-{app}-data\n"
            f"x-velmo:\n  format: 1\n  id: {app}\n  name: Bench {app}\n  category: Bench\n"
            f"  summary: An app updated for the bench.\n  port: {port_of(app)}\n  ready: /health\n")


def fill_volume(container):
    run(["podman", "exec", container, "dd", "if=/dev/urandom", "of=/data/fill", "bs=1M",
         f"count={UPDATE_DATA_MB}"])


def measure_update(table, args, work, rounds):
    """The cost of safety: an update keeps the old container, copies the data (export,
    import, export again for the hash) and only then makes the new one; the peer makes the
    container anew over the same data."""
    home = os.path.join(work, "update")
    env = dict(os.environ, VELMO_HOME=home)
    recipes = os.path.join(home, "recipes")
    os.makedirs(recipes, exist_ok=True)
    remove_containers([f"vantro-{UPDATE_APP}", f"vantro-{UPDATE_APP}.previous", PEER_UPDATE])
    run(["podman", "volume", "rm", "-f", f"vantro-{UPDATE_APP}-data.previous"], check=False)
    version = [0]

    def write_version():
        version[0] += 1
        with open(os.path.join(recipes, f"{UPDATE_APP}.yaml"), "w") as file:
            file.write(update_recipe(UPDATE_APP, version[0]))

    write_version()
    velmo_to_ready(args.velmo, env, ["start", UPDATE_APP])
    fill_volume(f"vantro-{UPDATE_APP}")
    peer_port = port_of(PEER_UPDATE)
    run(["bash", "-c", peer_run_script(PEER_UPDATE, peer_port)])
    fill_volume(PEER_UPDATE)

    def velmo_update():
        write_version()
        return velmo_to_ready(args.velmo, env, ["start", UPDATE_APP])

    def peer_recreate():
        return timed(["bash", "-c", f"podman rm -f -t 0 {PEER_UPDATE} >/dev/null || exit 1\n"
                      + peer_run_script(PEER_UPDATE, peer_port)])

    say(f"velmo start of an update with {UPDATE_DATA_MB} MB of data against podman rm and run")
    try:
        table.pairs(f"velmo start, an update with {UPDATE_DATA_MB} MB of data, to the ready line",
                    paired(velmo_update, peer_recreate, rounds, warmup=0),
                    "podman rm -f + podman run -d + curl every 0.1 s")
    finally:
        remove_containers([f"vantro-{UPDATE_APP}", f"vantro-{UPDATE_APP}.previous", PEER_UPDATE])
        run(["podman", "volume", "rm", "-f", f"vantro-{UPDATE_APP}-data.previous"], check=False)


def measure_runtime_commands(table, args, work, homes, rounds):
    if not podman_usable():
        table.add("rows with Podman", "skipped: Podman does not answer")
        return
    with_socket = api_socket_answers()
    peer = "podman ps -a --format"
    for added in CATALOGUE_SIZES:
        say(f"velmo list against podman ps, {added} added recipes")
        pairs = listing_pairs(args, homes[added], rounds)
        goal = 0.5 if added == 20 and with_socket else None
        how = "Podman's API socket answers" if with_socket else "no socket answers"
        table.pairs(f"velmo list, {added} added recipes, {how}", pairs, peer, goal)
    if with_socket and shutil.which("unshare"):
        say("velmo list against podman ps where no socket answers")
        table.pairs("velmo list, 20 added recipes, no socket answers",
                    listing_without_socket(args, homes[20], rounds), peer, 1.05)
    peak_kb = peak_memory_kb([args.velmo, "list"], dict(os.environ, VELMO_HOME=homes[20]))
    table.add("peak memory of velmo list, 20 added recipes (with its children)", f"{peak_kb / 1024:.3g} MiB")

    if run(["podman", "image", "exists", TEST_IMAGE], check=False).returncode != 0:
        table.add("rows with running apps", f"skipped: {TEST_IMAGE} is not there")
        return
    names = [f"vantro-{app}" for app in RUNNING_APPS + [START_APP, SLOW_APP]] + [PEER_START, PEER_SLOW]
    remove_containers(names)
    try:
        env = dict(os.environ, VELMO_HOME=homes[20])
        for app in RUNNING_APPS:
            velmo_to_ready(args.velmo, env, ["start", app])
        say("velmo list against podman ps, 3 apps running")
        table.pairs("velmo list, 24 apps, 3 running and ready", listing_pairs(args, homes[20], rounds), peer)
        remove_containers([f"vantro-{app}" for app in RUNNING_APPS])

        start_rounds = max(5, rounds // 2)
        start_env = measure_fresh_start(table, args, work, start_rounds, START_APP, PEER_START, (),
                                        "velmo start, image present, to the ready line", 1.1)
        measure_fresh_start(table, args, work, start_rounds, SLOW_APP, PEER_SLOW, SLOW_COMMAND,
                            "velmo start, an app that answers after 1 s", 1.15)
        remove_containers([f"vantro-{SLOW_APP}", PEER_SLOW])
        measure_stop_and_start(table, args, start_env, rounds)
        measure_update(table, args, work, max(3, rounds // 5))
    finally:
        remove_containers(names)


def machine_load():
    with open("/proc/loadavg") as file:
        load = file.read().split()[:3]
    return f"load average {' / '.join(load)} over 1 / 5 / 15 min"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmo", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--no-core-figures", action="store_true", help="leave out the Google Benchmark rows")
    parser.add_argument("--inner-listing-without-socket", help=argparse.SUPPRESS)
    parser.add_argument("--only-update", action="store_true", help="measure only the update row")
    parser.add_argument("--only-ready-apps", action="store_true",
                        help=f"measure only the listing of {READY_APPS} ready apps (no runtime needed)")
    parser.add_argument("--only-catalogue", action="store_true",
                        help="measure only the rows of the catalogue alone (no runtime needed)")
    args = parser.parse_args()
    if args.inner_listing_without_socket:
        inner_listing_without_socket(args)
        return
    # One row alone: the flag, what is measured, and the table's heading.
    alone = [(args.only_update, measure_update, "update row alone"),
             (args.only_ready_apps, measure_ready_apps, "ready apps' row alone")]
    for wanted, measure, heading in alone:
        if wanted:
            table = Table()
            with tempfile.TemporaryDirectory(prefix="velmo-bench-") as work:
                measure(table, args, work, args.rounds)
            table.print(f"{heading} on {platform.node()}; {machine_load()}")
            return

    if args.only_catalogue:
        table = Table()
        with tempfile.TemporaryDirectory(prefix="velmo-bench-") as work:
            measure_catalogue_alone(table, args, work, catalogue_homes(args, work), args.rounds)
        medians = core_figures(args.bench, 7, "BM_LoadCatalogue")
        base, _ = medians["BM_LoadCatalogue/added:0"]
        for name, (seconds, _) in medians.items():
            table.add(name, duration(seconds), "" if seconds == base else f"{seconds / base:.2f}× none")
        table.print(f"catalogue rows alone on {platform.node()}; {machine_load()}")
        return

    load_before = machine_load()
    table = Table()
    with tempfile.TemporaryDirectory(prefix="velmo-bench-") as work:
        measure_quick_commands(table, args, work, args.rounds)
        measure_sha256(table, args, work, args.rounds)
        measure_check(table, args, work, args.rounds)
        homes = catalogue_homes(args, work)
        measure_catalogue_alone(table, args, work, homes, args.rounds)
        measure_ready_apps(table, args, work, args.rounds)
        measure_runtime_commands(table, args, work, homes, args.rounds)
    if not args.no_core_figures:
        add_core_rows(table, core_figures(args.bench, 7))

    version = run([args.velmo, "version"], check=False).stdout.strip().splitlines()
    table.print(f"{version[0] if version else 'velmo'} (release build) on {platform.node()}, {os.cpu_count()} CPUs, "
                f"{time.strftime('%Y-%m-%d %H:%M')}; {load_before} before, {machine_load()} after. "
                "Ratio = Velmo's time / the peer's, per round of a pair run in alternating order.")


if __name__ == "__main__":
    main()
