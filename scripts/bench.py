#!/usr/bin/env python3
"""Measures Pitchwork and prints one Markdown table (Linux; scripts/bench.sh builds and calls it).

Every figure is taken several times and shown as the median with the range over the repeats, beside a floor
measured in the same run the same way, their ratio, the aim and whether it is met. The real pitchwork runs
against the stand-in simulator with a fake controller tree (PITCHWORK_INPUT_ROOT, the event node a FIFO);
times are of the monotonic clock, read here and stamped by the stand-in (--times) on its log.

Usage: bench.py --bin FOLDER_OF_PROGRAMS [--quick] [--repeats N] [--presses N] [--part controllers|hold]
"""

import argparse
import json
import math
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from fake_input import FIRST_BUTTON, key_change
ELEVATOR_UP, ELEVATOR_DOWN = 3, 2  # buttons of the configuration below
DEFAULT_PIPE = r"\\.\pipe\Microsoft Flight Simulator\SimConnect"
PIPE_NAME = DEFAULT_PIPE[len("\\\\.\\pipe\\"):]
STICK = "Bench Stick"
CONFIG = """Joystick=%s
Elevator slow step=0.001
Elevator fast step=0.005
Rudder slow step=0.002
Rudder fast step=0.01
Aileron slow step=0.002
Aileron fast step=0.01
Elevator fast window=40
Rudder fast window=40
Aileron fast window=40
Centering=true
""" % STICK
# Hold repeat at its highest rate: a repeat every 20 ms once a button is held 100 ms.
HOLD_SETTINGS = """Hold repeat delay=100
Hold repeat rate=50
Hold repeat fast after=1500
"""
REPEAT_PERIOD_MS = 20
# With two controllers the elevator trim is on a throttle's buttons 21 and 22
# (as the kernel numbers them after its 16 joystick buttons: 0x2c5 and 0x2c6).
THROTTLE = "Bench Throttle"
THROTTLE_KEYS = list(range(0x120, 0x130)) + list(range(0x2c0, 0x2e8))
THROTTLE_ELEVATOR_UP, THROTTLE_ELEVATOR_DOWN = 0x2c5, 0x2c6
TWO_CONTROLLERS = """Elevator trim up=button 21 on "%s"
Elevator trim down=button 22 on "%s"
Rudder trim down=button 0
Rudder trim up=button 1
""" % (THROTTLE, THROTTLE)
TIMEOUT = 20.0
# The set-up after the open message: the subscription, eight definitions, six
# key-event requests, then the snapshot request, which ends it.
SET_UP_LAST = "RequestDataOnSimObject"
SET_UP_MESSAGES = 1 + 8 + 6 + 1


class Failure(Exception):
    pass


def now_ns():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, as the stand-in's stamps


def cpu_ns(pid):
    """The CPU time of every thread of a process so far, from its process CPU clock (nanoseconds;
    utime and stime in /proc/PID/stat count whole clock ticks, too coarse for an idle process)."""
    return time.clock_gettime_ns(((~pid) << 3) | 2)  # the kernel's clock id of a process's CPU time


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("no VmHWM for process %d" % pid)


class Child:
    """A program whose output is collected on a thread of its own, each chunk with its arrival time."""

    def __init__(self, argv, env, stdin=False):
        self.name = os.path.basename(argv[0])
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.text = ""
        self.taken = 0  # text before this was consumed by until()
        self.stamps = []  # (length of text after a chunk, its arrival time)
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            arrived = now_ns()
            with self.changed:
                if not chunk:
                    self.ended = True
                else:
                    self.text += chunk.decode("utf-8", "replace")
                    self.stamps.append((len(self.text), arrived))
                self.changed.notify_all()
            if not chunk:
                return

    def until(self, wanted, timeout=TIMEOUT):
        """Waits for wanted after what earlier calls took; answers the arrival time of the chunk that
        completed it, or None on time-out."""
        with self.changed:
            found = lambda: self.text.find(wanted, self.taken)
            if not self.changed.wait_for(lambda: found() >= 0 or self.ended, timeout) or found() < 0:
                return None
            end = found() + len(wanted)
            self.taken = end
            return next(stamp for length, stamp in self.stamps if length >= end)

    def must(self, wanted, timeout=TIMEOUT):
        stamp = self.until(wanted, timeout)
        if stamp is None:
            raise Failure("%s did not print %r within %g s" % (self.name, wanted, timeout))
        return stamp

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class LogTail:
    """The stand-in's log read as it grows, one JSON object a line."""

    def __init__(self, path):
        self.path = path
        self.file = None
        self.partial = ""
        self.pending = []

    def _read(self):
        if self.file is None:
            if not os.path.exists(self.path):
                return
            self.file = open(self.path, encoding="utf-8")
        self.partial += self.file.read()
        lines = self.partial.split("\n")
        self.partial = lines.pop()
        self.pending += [json.loads(line) for line in lines if line]

    def wait(self, wanted, timeout=TIMEOUT):
        """The next entry for which wanted holds; the entries before it are dropped."""
        deadline = time.monotonic() + timeout
        while True:
            self._read()
            while self.pending:
                entry = self.pending.pop(0)
                if wanted(entry):
                    return entry
            if time.monotonic() > deadline:
                raise Failure("the stand-in's log did not show what was awaited within %g s" % timeout)
            time.sleep(0.0002)

    def close(self):
        if self.file is not None:
            self.file.close()


def received(name=None):
    return lambda entry: entry.get("type") == "in" and (name is None or entry.get("name") == name)


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.bin
        self.work = tempfile.mkdtemp(prefix="pitchwork-bench-")
        self.runs = 0
        self.writers = []

    def program(self, name):
        return os.path.join(self.bin, name)

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the scene: a folder of its own for every run -------------------------------------------------

    def scene(self, controllers=1, settings=""):
        """A fresh folder with the fake stick (and with two controllers a throttle that holds the elevator
        trim), a private pipe folder and Pitchwork.cfg (with settings after its eleven lines); answers (env,
        FIFO node of the controller the presses go to, folder); every node has a writer, the controller
        plugged in, while self.writers holds them."""
        self.runs += 1
        folder = os.path.join(self.work, "run%d" % self.runs)
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, 0o700)
        os.makedirs(os.path.join(folder, "input/dev/input"))
        devices = [(STICK, range(FIRST_BUTTON, FIRST_BUTTON + 12))]
        if controllers == 2:
            devices.append((THROTTLE, THROTTLE_KEYS))
        nodes = []
        for number, (name, keys) in enumerate(devices):
            device = os.path.join(folder, "input/sys/class/input/event%d/device" % number)
            os.makedirs(os.path.join(device, "capabilities"))
            words = {}
            for code in keys:
                words[code // 64] = words.get(code // 64, 0) | (1 << (code % 64))
            with open(os.path.join(device, "capabilities/key"), "w") as f:
                f.write(" ".join("%x" % words.get(i, 0) for i in range(max(words), -1, -1)) + "\n")
            with open(os.path.join(device, "name"), "w") as f:
                f.write(name + "\n")
            node = os.path.join(folder, "input/dev/input/event%d" % number)
            os.mkfifo(node, 0o600)
            nodes.append(node)
        with open(os.path.join(folder, "Pitchwork.cfg"), "w") as f:
            f.write(CONFIG + (TWO_CONTROLLERS if controllers == 2 else "") + settings)
        env = dict(os.environ)
        env.update({"PITCHWORK_INPUT_ROOT": os.path.join(folder, "input"), "XDG_RUNTIME_DIR": runtime,
                    "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                    "XDG_CONFIG_DIRS": os.path.join(folder, "xdg"), "HOME": folder})
        env.pop("SimConnect_Port_IPv4", None)
        env.pop("SimConnect_Port_IPv6", None)
        # Every controller but the one pressed is plugged in for the whole run.
        self.writers = [os.open(n, os.O_RDWR | os.O_NONBLOCK) for n in nodes[:-1]]
        return env, nodes[-1], folder

    def unplug_others(self):
        for writer in self.writers:
            os.close(writer)
        self.writers = []

    def standin(self, env, folder, tcp4=False):
        log = os.path.join(folder, "standin.log")
        listen = ["--no-pipe", "--tcp4", "0"] if tcp4 else ["--pipe", DEFAULT_PIPE, "--no-tcp4"]
        child = Child([self.program("sim-standin")] + listen + ["--no-tcp6", "--log", log, "--times"], env,
                      stdin=True)
        port = None
        if tcp4:
            child.must("listening tcp4 127.0.0.1:")
            with child.changed:
                port = int(child.text[child.taken:].split("\n", 1)[0])
        child.must("ready")
        return child, LogTail(log), port

    def pitchwork(self, env, folder):
        return Child([self.program("pitchwork"), folder], env)

    # --- the measurements ---------------------------------------------------------------------------

    def idle(self, what, controllers=1):
        """CPU milliseconds per wall second over a window after start-up settled, and the peak memory.
        "hold idle" and "held": connected with hold repeat on, nothing held or elevator up held throughout."""
        env, node, folder = self.scene(controllers, HOLD_SETTINGS if what in ("hold idle", "held") else "")
        fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)  # the stick is plugged in
        standin = None
        child = None
        try:
            if what in ("connected", "hold idle", "held"):
                standin, _, _ = self.standin(env, folder)
                child = self.pitchwork(env, folder)
                child.must("Up Limit=")
                if what == "held":
                    os.write(fifo, event(ELEVATOR_UP, True))
            elif what == "repeat":
                child = Child([self.program("bench_floors"), "repeat", str(REPEAT_PERIOD_MS)], env)
            elif what == "test mode":
                child = self.pitchwork(env, folder)
                child.must("No Flight Simulator - Test started")
            else:
                child = Child([self.program("bench_floors"), what], env)
            time.sleep(self.args.settle)
            cpu0, wall0 = cpu_ns(child.pid), now_ns()
            time.sleep(self.args.window)
            cpu1, wall1 = cpu_ns(child.pid), now_ns()
            if child.proc.poll() is not None:
                raise Failure("%s ended during the window" % child.name)
            return (cpu1 - cpu0) / (wall1 - wall0) * 1000.0, peak_kib(child.pid)
        finally:
            for c in (child, standin):
                if c is not None:
                    c.stop()
            os.close(fifo)
            self.unplug_others()

    def presses(self, floor, controllers=1):
        """Latencies (ms) from a key event written into the node to the arrival of what it makes at the
        stand-in, for the program (set-data) or the relay floor; with two controllers the presses go to the
        second."""
        env, node, folder = self.scene(controllers)
        fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)
        standin, log, _ = self.standin(env, folder)
        child = None
        try:
            if floor:
                child = Child([self.program("bench_floors"), "relay", node, PIPE_NAME], env)
                log.wait(lambda e: e.get("type") == "connect")
                time.sleep(0.05)  # it opens the node right after it connected
                wanted = received()
            else:
                child = self.pitchwork(env, folder)
                child.must("Up Limit=")  # the set-up is over and the first snapshot read
                wanted = received("SetDataOnSimObject")
            latencies = []
            for i in range(self.args.presses):
                if controllers == 2:
                    code = THROTTLE_ELEVATOR_UP if i % 2 == 0 else THROTTLE_ELEVATOR_DOWN
                else:
                    code = FIRST_BUTTON + (ELEVATOR_UP if i % 2 == 0 else ELEVATOR_DOWN)
                written = now_ns()
                os.write(fifo, key_event(code, True))
                entry = log.wait(wanted, 5.0)
                latencies.append((entry["t"] - written) / 1e6)
                os.write(fifo, key_event(code, False))
                # A pause that does not beat in step with a 1 ms loop.
                time.sleep(random.uniform(0.002, 0.004))
            return latencies, peak_kib(child.pid)
        finally:
            if child is not None:
                child.stop()
            standin.stop()
            log.close()
            os.close(fifo)
            self.unplug_others()

    def startup(self, floor, tcp4):
        """Milliseconds from just before the program is started to the arrival of the last set-up message
        (for the floor: of its only message)."""
        env, node, folder = self.scene()
        fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)
        standin, log, port = self.standin(env, folder, tcp4)
        if tcp4:  # the program finds the port in its SimConnect.cfg
            os.makedirs(os.path.join(folder, "Documents"))
            with open(os.path.join(folder, "Documents/SimConnect.cfg"), "w") as f:
                f.write("[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=%d\n" % port)
        pid = None
        try:
            if floor:
                argv = [self.program("bench_floors"), "connect", "tcp4:%d" % port if tcp4 else PIPE_NAME]
            else:
                argv = [self.program("pitchwork"), folder]
            # posix_spawn with the output thrown away: far less of this script's own start-up cost than
            # subprocess would add.
            quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)]
            started = now_ns()
            pid = os.posix_spawn(argv[0], argv, env, file_actions=quiet)
            if floor:
                entry = log.wait(received())
            else:
                entry = log.wait(received(SET_UP_LAST))
                if entry.get("seq") != SET_UP_MESSAGES + 1:
                    raise Failure("the set-up ended with message %s, not %d" % (entry.get("seq"),
                                                                                 SET_UP_MESSAGES + 1))
            return (entry["t"] - started) / 1e6
        finally:
            if pid is not None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            standin.stop()
            log.close()
            os.close(fifo)

    def flood(self, count, cap):
        """Seconds from the stand-in's write of count events to the program's handling of the message
        behind them (the SimStart event, which it prints), and the peak memory; None when the cap passed."""
        env, node, folder = self.scene()
        fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)
        standin, log, _ = self.standin(env, folder)
        child = None
        try:
            child = self.pitchwork(env, folder)
            child.must("Up Limit=")
            standin.send("flood %d\nsimstart\n" % count)
            sent = log.wait(lambda e: e.get("type") == "fault" and e.get("kind") == "flood")
            handled = child.until("Sim Start Event", cap)
            if handled is None:
                return None, peak_kib(child.pid)
            return (handled - sent["t"]) / 1e9, peak_kib(child.pid)
        finally:
            if child is not None:
                child.stop()
            standin.stop()
            log.close()
            os.close(fifo)

    def allocations(self):
        out = subprocess.run([self.program("bench_client_step_allocations"), str(self.args.steps)],
                             capture_output=True, text=True, timeout=120, check=True).stdout
        values = dict((k, float(v)) for k, v in (line.split() for line in out.splitlines() if line))
        return (values["client_allocations_per_step"], values["plain_write_allocations_per_step"],
                values["client_back_to_back_allocations_per_step"])

    def transport(self):
        """Nanoseconds per message of the client's send and receive paths and of the plain loops, per
        repeat, keyed by (benchmark, argument)."""
        out = os.path.join(self.work, "transport.json")
        argv = [self.program("bench_client_transport"),
                "--benchmark_filter=^BM_(SendRequests_(Client|PlainWrite)|ReceiveData_(Client|PlainRead))/",
                "--benchmark_repetitions=%d" % self.args.repeats, "--benchmark_out=" + out,
                "--benchmark_out_format=json", "--benchmark_min_time=%g" % self.args.min_time]
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        with open(out) as f:
            report = json.load(f)
        figures = {}
        for run in report["benchmarks"]:
            if run.get("run_type") != "iteration" or "items_per_second" not in run:
                continue
            name, argument = run["run_name"].split("/")[:2]
            figures.setdefault((name, argument), []).append(1e9 / run["items_per_second"])
        return figures


def key_event(code, held):
    return key_change(code, held, when=0)


def event(button, held):
    return key_event(FIRST_BUTTON + button, held)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


# --- the table ---------------------------------------------------------------------------------------

class Row:
    def __init__(self, measure, unit, figures, floors=None, floor_name="", aim=None, ratio_aim=None,
                 least_aim=None):
        self.measure, self.unit = measure, unit
        self.figures, self.floors, self.floor_name = figures, floors or [], floor_name
        # At most this figure; at most this ratio to the floor, or least_aim where the floor is lower.
        self.aim, self.ratio_aim, self.least_aim = aim, ratio_aim, least_aim


def number(value):
    if value is None:
        return "?"
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return "%.0f" % value
    if abs(value) >= 10:
        return "%.1f" % value
    if abs(value) >= 1:
        return "%.2f" % value
    return "%.3g" % value


def spread(values, unit):
    unit = " " + unit if unit else ""
    if not values:
        return "not measured"
    if len(values) == 1:
        return "%s%s" % (number(values[0]), unit)
    return "%s%s [%s–%s]" % (number(statistics.median(values)), unit, number(min(values)), number(max(values)))


def table(rows):
    lines = ["| Measure | Figure: median [range] | Floor: median [range] | Ratio | Aim | Met |",
             "| --- | --- | --- | --- | --- | --- |"]
    for row in rows:
        figure = statistics.median(row.figures) if row.figures else None
        floor = statistics.median(row.floors) if row.floors else None
        ratio = figure / floor if figure is not None and floor else None
        if row.ratio_aim is not None and row.least_aim is not None:
            aim = "≤ %gx the floor, or ≤ %s %s" % (row.ratio_aim, number(row.least_aim), row.unit)
            met = None if figure is None or floor is None else figure <= max(row.ratio_aim * floor,
                                                                               row.least_aim)
        elif row.ratio_aim is not None:
            aim = "≤ %gx the floor" % row.ratio_aim
            met = None if ratio is None else ratio <= row.ratio_aim
        elif row.aim is not None:
            aim = ("≤ %s %s" % (number(row.aim), row.unit)).rstrip()
            met = None if figure is None else figure <= row.aim
        else:
            aim, met = "—", None
        floor_text = "%s: %s" % (row.floor_name, spread(row.floors, row.unit)) if row.floors else "—"
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            row.measure, spread(row.figures, row.unit), floor_text,
            "%sx" % number(ratio) if ratio is not None else ("— (floor 0)" if floor == 0 else "—"), aim,
            "—" if met is None else ("yes" if met else "**no**")))
    return "\n".join(lines)


NOTES = [
    "- Idle CPU: the process CPU clock of the running program (every thread), read at both ends of the "
    "window. A thread blocked in poll never wakes and may read 0, so the idle aim also counts as met at "
    "1 ms/s, the issue's own figure (30 × 0.033).",
    "- Held: connected, elevator up held from before the window on, with hold repeat delay 100, rate 50: a "
    "step written every 20 ms. Its floor sleeps until each 20 ms deadline and does nothing else.",
    "- Press to wire: the time read just before a key press is written into the fake stick's FIFO, to the "
    "stand-in's stamp of the read that brought the set-data message; the release follows its arrival, "
    "then a pause of 2–4 ms.",
    "- Start-up: from just before the program is started to the stand-in's stamp of the snapshot request "
    "that ends the set-up (message 17).",
    "- Flood: from the stand-in's log line of the flood's single write to the arrival of the program's "
    "\"Sim Start Event\" line, which it prints on the event queued behind the flood: the real program, "
    "its own event thread.",
    "- Allocations: bench_client_step_allocations counts malloc and operator new on every thread while a "
    "connected client makes set-data requests; a trim step waits until the previous one has reached the "
    "server, as presses do. Back to back, more records are in flight than the client keeps for reuse.",
    "- Send and receive: bench_client_transport (10,000 messages an iteration, Google Benchmark "
    "repetitions), nanoseconds per message.",
]


def progress(text):
    print(text, file=sys.stderr, flush=True)


def controllers_part(bench, args, rows):
    """Idle CPU and press to wire with two controllers beside the same with one."""
    reps = range(args.repeats)
    progress("idle CPU, one and two controllers ...")
    poll = [bench.idle("poll")[0] for _ in reps]
    for controllers, label in ((1, "one controller"), (2, "two controllers")):
        rows.append(Row("Idle CPU, connected, %s" % label, "ms/s",
                        [bench.idle("connected", controllers)[0] for _ in reps], poll, "a thread blocked in poll",
                        ratio_aim=30, least_aim=1))
    progress("press to wire, one and two controllers (%d presses a repeat) ..." % args.presses)
    relay = [bench.presses(True)[0] for _ in reps]
    for controllers, label in ((1, "one controller"), (2, "two controllers, presses on the second")):
        latencies = [bench.presses(False, controllers)[0] for _ in reps]
        for share_label, share in (("p50", 0.5), ("p99", 0.99), ("max", 1.0)):
            rows.append(Row("Press to wire, %s, %s (%s presses × %d)" % (label, share_label,
                                                                        "{:,}".format(args.presses), args.repeats),
                            "ms", [percentile(l, share) for l in latencies],
                            [percentile(l, share) for l in relay], "a blocked read, one write",
                            ratio_aim=1.5 if share_label == "p99" else None))


def hold_part(bench, args, rows):
    """Idle CPU with hold repeat on and nothing held, and CPU while a held button repeats, beside their floors."""
    reps = range(args.repeats)
    progress("idle CPU and a held button repeating ...")
    cpu = {what: [bench.idle(what)[0] for _ in reps] for what in ("poll", "hold idle", "held", "repeat")}
    rows.append(Row("Idle CPU, hold repeat on, nothing held", "ms/s", cpu["hold idle"], cpu["poll"],
                    "a thread blocked in poll", ratio_aim=30, least_aim=1))
    rows.append(Row("CPU while a button is held, repeating 50 steps/s", "ms/s", cpu["held"], cpu["repeat"],
                    "a loop sleeping until each repeat"))


PARTS = {"controllers": controllers_part, "hold": hold_part}


def run(args):
    bench = Bench(args)
    rows = []
    notes = []
    if args.part is not None:
        try:
            PARTS[args.part](bench, args, rows)
        finally:
            bench.close()
        print(table(rows))
        print()
        print("Repeats: %d; idle CPU over %g s after %g s of settling; %s." %
              (args.repeats, args.window, args.settle, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
        return
    try:
        reps = range(args.repeats)
        progress("idle CPU ...")
        idle = {what: [bench.idle(what) for _ in reps] for what in ("poll", "sleepers", "connected", "test mode")}
        cpu = {what: [c for c, _ in runs] for what, runs in idle.items()}
        rows.append(Row("Idle CPU, connected to the stand-in", "ms/s", cpu["connected"], cpu["poll"],
                        "a thread blocked in poll", ratio_aim=30, least_aim=1))
        rows.append(Row("Idle CPU, test mode (no simulator)", "ms/s", cpu["test mode"], cpu["poll"],
                        "a thread blocked in poll", ratio_aim=30, least_aim=1))
        rows.append(Row("Idle CPU, two threads sleeping 1 ms (today's design)", "ms/s", cpu["sleepers"],
                        cpu["poll"], "a thread blocked in poll"))
        hold_part(bench, args, rows)

        progress("press to wire (%d presses a repeat) ..." % args.presses)
        program = [bench.presses(False) for _ in reps]
        relay = [bench.presses(True) for _ in reps]
        for label, share in (("p50", 0.5), ("p99", 0.99), ("max", 1.0)):
            rows.append(Row("Press to wire, {} ({:,} presses × {})".format(label, args.presses, args.repeats), "ms",
                            [percentile(l, share) for l, _ in program], [percentile(l, share) for l, _ in relay],
                            "a blocked read, one write", aim=0.3 if label == "p99" else None))

        controllers_part(bench, args, rows)

        progress("start-up ...")
        for tcp4, label in ((False, "default settings (pipe)"), (True, "TCP over IPv4")):
            figures = [bench.startup(False, tcp4) for _ in range(args.startups)]
            floors = [bench.startup(True, tcp4) for _ in range(args.startups)]
            rows.append(Row("Start-up to the last set-up message, %s" % label, "ms", figures, floors,
                            "start, connect, one write", aim=5 if not tcp4 else None))

        progress("flood of {:,} messages ...".format(args.flood))
        flood_times, flood_peaks = [], []
        first, peak = bench.flood(args.flood, args.flood_cap)
        flood_peaks.append(peak)
        if first is None:
            sample = max(1, args.flood // 50)
            seconds, _ = bench.flood(sample, args.flood_cap)
            estimate = seconds * args.flood / sample if seconds is not None else None
            notes.append("- The flood of {:,} did not end within {:g} s; its figure is estimated from a flood of {:,} "
                         "({} s).".format(args.flood, args.flood_cap, sample, number(seconds)))
            flood_label = "Flood of {:,} received messages handed out (estimated)".format(args.flood)
            flood_times = [estimate] if estimate is not None else []
        else:
            flood_times.append(first)
            for _ in range(args.repeats - 1):
                seconds, peak = bench.flood(args.flood, args.flood_cap)
                flood_peaks.append(peak)
                if seconds is not None:
                    flood_times.append(seconds)
            flood_label = "Flood of {:,} received messages handed out".format(args.flood)
        rows.append(Row(flood_label, "s", flood_times, aim=1))

        poll_peak = [p / 1024 for _, p in idle["poll"]]
        rows.append(Row("Peak memory (VmHWM), idle connected", "MiB", [p / 1024 for _, p in idle["connected"]],
                        poll_peak, "the poll floor"))
        rows.append(Row("Peak memory (VmHWM), after the presses", "MiB", [p / 1024 for _, p in program],
                        poll_peak, "the poll floor"))
        rows.append(Row("Peak memory (VmHWM), after the flood", "MiB", [p / 1024 for p in flood_peaks],
                        poll_peak, "the poll floor"))

        progress("allocations per trim step ...")
        allocations = [bench.allocations() for _ in reps]
        rows.append(Row("Heap allocations per trim step (every thread)", "", [a for a, _, _ in allocations],
                        [p for _, p, _ in allocations], "a plain write loop", aim=1))
        rows.append(Row("Heap allocations per step, steps back to back", "", [b for _, _, b in allocations],
                        [p for _, p, _ in allocations], "a plain write loop"))

        progress("send and receive paths ...")
        transport = bench.transport()
        for path, client, plain, floor_name, ratio_aim in (
                ("Send", "BM_SendRequests_Client", "BM_SendRequests_PlainWrite", "a plain write loop", 1.2),
                ("Receive", "BM_ReceiveData_Client", "BM_ReceiveData_PlainRead", "a plain read loop", None)):
            for argument, kind in (("0", "pipe"), ("1", "TCP over IPv4")):
                rows.append(Row("%s path of the client, %s" % (path, kind), "ns/msg",
                                transport.get((client, argument), []), transport.get((plain, argument), []),
                                floor_name, ratio_aim=ratio_aim))
    finally:
        bench.close()

    print(table(rows))
    print()
    missing = [row.measure for row in rows if not row.figures or (row.floor_name and not row.floors)]
    print("Repeats: %d (start-up: %d); idle CPU over %g s after %g s of settling; %s. Whatever else the machine "
          "runs shows in every figure." % (args.repeats, args.startups, args.window, args.settle,
                                           time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    for note in NOTES + notes:
        print(note)
    if missing:
        raise Failure("not measured: " + "; ".join(missing))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of pitchwork, sim-standin and bench_*")
    parser.add_argument("--quick", action="store_true", help="one short repeat of everything (a smoke run)")
    parser.add_argument("--repeats", type=int)
    parser.add_argument("--presses", type=int)
    parser.add_argument("--part", choices=sorted(PARTS),
                        help="only this part: controllers, idle CPU and press to wire with one and with two "
                        "controllers; hold, idle CPU with hold repeat on and CPU while a held button repeats")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    quick = args.quick
    args.repeats = args.repeats or (1 if quick else 3)
    args.presses = args.presses or (50 if quick else 1000)
    args.startups = 1 if quick else 5
    args.settle, args.window = (0.3, 0.5) if quick else (1.0, 4.0)
    args.flood = 2000 if quick else 100000
    args.flood_cap = 10.0 if quick else 15.0
    args.steps = 1000 if quick else 10000
    args.min_time = 0.01 if quick else 0.3
    try:
        run(args)
    except (Failure, OSError, subprocess.SubprocessError, KeyError, ValueError) as problem:
        print("bench failed: %s" % problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
