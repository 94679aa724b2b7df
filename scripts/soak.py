#!/usr/bin/env python3
"""A long run of the real Pitchwork against the stand-in simulator (Linux).

A virtual joystick (a fake evdev tree with a FIFO as its event node), the
stand-in on a private pipe folder or on TCP, and the real pitchwork with the
example settings. For as long as asked it plays, at random: presses of the
trim buttons (quick ones, and holds), centring runs, snapshots of a moved
aircraft, the simulator's start event, and every fault the stand-in can play
(close, cut, reset, stall, flood, quit and quit-and-close, exit and restart),
and unplugs the controller and plugs it back.

It checks that every press's step reached the stand-in or was printed as a
test-mode line, once (a step written to a connection that the stand-in had
just cut is counted apart: neither end could keep it), and that every quit
ended the program. Per period (an hour, or a quarter of a short run) it prints
a row: connections, steps, faults, quits, peak resident memory, and open
descriptors and threads at the period's start and end, plus any sanitizer
report the programs wrote. Ends with 0 when nothing failed.

Usage: soak.py --bin FOLDER_OF_PROGRAMS --config FOLDER_OF_PITCHWORK_CFG --seconds N [--label TEXT]
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from fake_input import FIRST_BUTTON, key_bitmap, key_change
STEP_WAIT = 3.0  # a step shows at one end within this, or it is missing
QUIT_WAIT = 10.0  # a quit ends the program within this
AXES = {"rudder": (3, 0, 1, 8), "elevator": (1, 2, 3, 9), "aileron": (2, 4, 5, 10)}  # define id, down, up, centre
STEP_LINE = re.compile(r"^(Rudder|Elevator|Aileron) (slow|fast) (up|down) ?: -?\d+$")
SANITIZER = re.compile(r"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:)")


class Failure(Exception):
    pass


def config_name(folder):
    with open(os.path.join(folder, "Pitchwork.cfg"), "rb") as cfg:
        first = cfg.readline()
    value = first.split(b"=", 1)[1] if b"=" in first.lstrip(b"=") else b""
    return value[:-1].decode("utf-8", "replace")


class Joystick:
    """The virtual joystick; it can be unplugged (its nodes go) and plugged back."""

    def __init__(self, root, name):
        self.root, self.name, self.fifo, self.number = root, name, None, 0

    def plug(self):
        self.number += 1
        device = os.path.join(self.root, "sys/class/input/event%d/device" % self.number)
        os.makedirs(os.path.join(device, "capabilities"))
        with open(os.path.join(device, "capabilities/key"), "w") as f:
            f.write(key_bitmap(range(FIRST_BUTTON, FIRST_BUTTON + 12)))
        with open(os.path.join(device, "name"), "w", encoding="utf-8") as f:
            f.write(self.name + "\n")
        os.makedirs(os.path.join(self.root, "dev/input"), exist_ok=True)
        node = os.path.join(self.root, "dev/input/event%d" % self.number)
        os.mkfifo(node, 0o600)
        self.fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)

    def unplug(self):
        os.close(self.fifo)
        self.fifo = None
        shutil.rmtree(os.path.join(self.root, "sys/class/input/event%d" % self.number))
        os.remove(os.path.join(self.root, "dev/input/event%d" % self.number))

    def plugged(self):
        return self.fifo is not None

    def button(self, index, held):
        os.write(self.fifo, key_change(FIRST_BUTTON + index, held))


class Pitchwork:
    """The program, its output counted line by line as it comes."""

    def __init__(self, argv, env, cwd, stderr_path):
        self.stderr_path = stderr_path
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     stderr=open(stderr_path, "ab"))
        self.lock = threading.Condition()
        self.counts = {"step": 0, "lost": 0, "connected": 0, "exit": 0, "joystick lost": 0, "joystick back": 0}
        self.ended = False
        self.rest = ""
        self.tail = ""  # the last of the output, for a failure's report
        threading.Thread(target=self._read, daemon=True).start()

    def _line(self, line):
        """Counts a line; answers whether it was one of those counted."""
        for what, matches in (("step", lambda l: STEP_LINE.match(l)),
                              ("lost", lambda l: l == "Connection to Flight Simulator lost - Test started"),
                              ("connected", lambda l: l.startswith("Connected to Flight Simulator")),
                              ("joystick lost", lambda l: l.startswith("Joystick ") and l.endswith(" lost")),
                              ("joystick back", lambda l: l.startswith("Joystick ") and l.endswith(" detected"))):
            if matches(line):
                self.counts[what] += 1
                return True
        return False

    def _read(self):
        # The program's messages begin with their line feed: the last one
        # stays unended until the next comes, so it is counted once it reads
        # whole, and not again when it ends.
        rest_counted = False
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self.lock:
                if not chunk:
                    if not rest_counted:
                        self._line(self.rest)
                    self.ended = True
                else:
                    text = chunk.decode("utf-8", "replace")
                    self.tail = (self.tail + text)[-300:]
                    lines = (self.rest + text).split("\n")
                    self.rest = lines.pop()
                    for i, line in enumerate(lines):
                        if not (i == 0 and rest_counted):
                            self._line(line)
                    if lines:
                        rest_counted = False
                    if not rest_counted:
                        rest_counted = self._line(self.rest)
                    if self.rest.endswith("EXIT"):
                        self.counts["exit"] = 1
                self.lock.notify_all()
            if not chunk:
                return

    def count(self, what):
        with self.lock:
            return self.counts[what]

    def wait_for(self, condition, timeout):
        with self.lock:
            return self.lock.wait_for(lambda: condition(self.counts), timeout)

    def sample(self):
        """(peak RSS in kB, descriptors, threads), or None once it has ended."""
        try:
            with open("/proc/%d/status" % self.proc.pid) as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
            fds = len(os.listdir("/proc/%d/fd" % self.proc.pid))
            return int(fields["VmHWM"].split()[0]), fds, int(fields["Threads"])
        except (OSError, KeyError, ValueError):
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Standin:
    def __init__(self, program, env, cwd, log, via, port, linger_ms, stderr_path):
        argv = [program, "--log", log, "--period-ms", "1000", "--linger-ms", str(linger_ms), "--no-tcp6"]
        if via == "pipe":
            argv += ["--pipe", r"\\.\pipe\Microsoft Flight Simulator\SimConnect", "--no-tcp4"]
        else:
            argv += ["--no-pipe", "--tcp4", str(port)]
        self.log_path, self.log_at, self.writes = log, 0, {1: 0, 2: 0, 3: 0}
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(stderr_path, "ab"))
        self.lines = []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._wait_line(lambda l: l == "ready", 20):
            raise Failure("the stand-in did not start")

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.lock.notify_all()
        with self.lock:
            self.lines.append(None)
            self.lock.notify_all()

    def _wait_line(self, match, timeout):
        with self.lock:
            def found():
                while self.lines:
                    line = self.lines.pop(0)
                    if line is None:
                        self.lines.append(None)
                        return True
                    if match(line):
                        return True
                return False
            return self.lock.wait_for(found, timeout)

    def command(self, text, timeout=20):
        if self.proc.poll() is not None:
            return False
        try:
            self.proc.stdin.write((text + "\n").encode())
            self.proc.stdin.flush()
        except OSError:
            return False
        return self._wait_line(lambda l: l.startswith("ok:") or l.startswith("error:"), timeout)

    def trim_writes(self):
        """Trim writes received, per define id, read on from where the last look stopped."""
        try:
            with open(self.log_path, "rb") as log:
                log.seek(self.log_at)
                data = log.read()
        except OSError:
            return self.writes
        end = data.rfind(b"\n") + 1
        for line in data[:end].splitlines():
            if b'"SetDataOnSimObject"' not in line:
                continue
            entry = json.loads(line)
            if entry.get("type") == "in" and entry.get("name") == "SetDataOnSimObject":
                define = entry.get("defineId")
                if define in self.writes:
                    self.writes[define] += 1
        self.log_at += end
        return self.writes

    def ended(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            if not self.ended(5):
                self.proc.kill()
        self.proc.wait()


class Period:
    def __init__(self, number):
        self.number = number
        self.connections = 0
        self.steps = {"sent": 0, "printed": 0, "cut": 0, "missing": 0, "twice": 0}
        self.faults = {}
        self.quits = [0, 0]  # came, ended the program
        self.peak_kb = 0
        self.first = None  # (descriptors, threads) at its start
        self.last = None


class Soak:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="pitchwork-soak-")
        runtime = os.path.join(self.work, "runtime")
        os.mkdir(runtime, 0o700)
        shutil.copy(os.path.join(args.config, "Pitchwork.cfg"), self.work)
        self.env = dict(os.environ)
        self.env.update({"PITCHWORK_INPUT_ROOT": os.path.join(self.work, "input"), "XDG_RUNTIME_DIR": runtime,
                         "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
                         "XDG_CONFIG_DIRS": os.path.join(self.work, "xdg"), "HOME": self.work})
        self.env.pop("SimConnect_Port_IPv4", None)
        self.env.pop("SimConnect_Port_IPv6", None)
        self.stick = Joystick(os.path.join(self.work, "input"), config_name(args.config))
        self.stick.plug()
        self.stderr = os.path.join(self.work, "stderr.txt")
        self.standin = None
        self.standins = 0
        self.pitchwork = None
        self.via = "pipe"
        self.port = 0
        self.dying = False  # a fault is cutting the connection; the program has not said so yet
        self.lost_seen = 0
        self.failures = []
        self.start = time.monotonic()
        self.period_length = args.period if args.period else (
            3600 if args.seconds >= 3 * 3600 else max(30, args.seconds / 4))
        self.periods = [Period(1)]
        self.trim_base = {1: 0, 2: 0, 3: 0}  # writes of the stand-ins gone

    # ---- processes ----

    def start_standin(self):
        self.standins += 1
        log = os.path.join(self.work, "standin-%d.log" % self.standins)
        linger = self.random.choice([0, 2000])  # 0: the quit and the close come together
        self.standin = Standin(os.path.join(self.args.bin, "sim-standin"), self.env, self.work, log, self.via,
                               self.port, linger, self.stderr)
        self.setups = 0  # the program's set-ups this stand-in has seen

    def await_setup(self, connections):
        """Waits until the stand-in has the set-up of the connections made to it: a quit
        that came while one were still unaccepted would never reach it."""
        self.setups += connections
        if connections > 0 and not self.standin.command("waitfor SetInputGroupPriority %d" % self.setups, 20):
            self.fail("the stand-in did not see the set-up of a new connection")

    def end_standin(self):
        writes = self.standin.trim_writes()
        self.standin.stop()
        for define in writes:
            self.trim_base[define] += writes[define]
        self.standin = None

    def trim_writes(self, define):
        live = self.standin.trim_writes()[define] if self.standin is not None else 0
        return self.trim_base[define] + live

    def start_program(self):
        self.via = self.random.choice(["pipe", "tcp"])
        if self.via == "tcp":
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            settings = "[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=%d\n" % self.port
        else:
            settings = "[SimConnect]\nProtocol=Pipe\nAddress=.\n"
        with open(os.path.join(self.work, "SimConnect.cfg"), "w") as f:
            f.write(settings)
        self.start_standin()
        self.pitchwork = Pitchwork([os.path.join(self.args.bin, "pitchwork"), self.work], self.env, self.work,
                                   self.stderr)
        if not self.pitchwork.wait_for(lambda c: c["connected"] >= 1, 20):
            raise Failure("pitchwork did not connect")
        self.lost_seen = 0
        self.dying = False
        self.current().connections += 1
        self.await_setup(1)

    def end_program(self):
        if self.pitchwork is not None:
            self.pitchwork.stop()
            self.pitchwork = None
        if self.standin is not None:
            self.end_standin()

    # ---- bookkeeping ----

    def current(self):
        return self.periods[-1]

    def sample(self):
        got = self.pitchwork.sample() if self.pitchwork is not None else None
        if got is None:
            return
        peak, fds, threads = got
        period = self.current()
        period.peak_kb = max(period.peak_kb, peak)
        if period.first is None:
            period.first = (fds, threads)
        period.last = (fds, threads)

    def trace(self, what):
        self.actions = (getattr(self, "actions", []) + ["%.1f %s" % (time.monotonic() - self.start, what)])[-8:]

    def fail(self, what):
        what += "; the last actions: %s" % ", ".join(getattr(self, "actions", []))
        if self.pitchwork is not None:
            what += "; pitchwork %s, its last output %r" % (
                "ended" if self.pitchwork.proc.poll() is not None else "runs", self.pitchwork.tail[-200:])
        if self.standin is not None:
            what += "; the stand-in (%s) %s" % (self.via, "ended" if self.standin.proc.poll() is not None else "runs")
        self.failures.append("%.0f s: %s" % (time.monotonic() - self.start, what))
        print("FAILED: " + what, file=sys.stderr, flush=True)

    def fault(self, name):
        self.trace(name)
        faults = self.current().faults
        faults[name] = faults.get(name, 0) + 1

    def note_connection_changes(self):
        lost = self.pitchwork.count("lost")
        if lost > self.lost_seen:
            self.lost_seen = lost
            self.dying = False

    def connected_count(self):
        return self.pitchwork.count("connected")

    # ---- actions ----

    def press(self, axis=None):
        if not self.stick.plugged():
            return
        axis = axis or self.random.choice(list(AXES))
        define, down, up, _ = AXES[axis]
        button = self.random.choice([down, up])
        self.note_connection_changes()
        dying = self.dying
        sent, printed = self.trim_writes(define), self.pitchwork.count("step")
        self.stick.button(button, True)
        deadline = time.monotonic() + STEP_WAIT
        while time.monotonic() < deadline:
            if self.trim_writes(define) != sent or self.pitchwork.count("step") != printed:
                break
            time.sleep(0.002)
        time.sleep(self.random.choice([0.0, 0.0, 0.02, 0.2]))  # a tap or a hold
        self.stick.button(button, False)
        time.sleep(0.03)  # a step shown at the other end too would show by now
        got_sent = self.trim_writes(define) - sent
        got_printed = self.pitchwork.count("step") - printed
        steps = self.current().steps
        if got_sent + got_printed == 1:
            steps["sent" if got_sent else "printed"] += 1
        elif got_sent + got_printed == 0:
            self.note_connection_changes()
            if dying or self.dying:
                steps["cut"] += 1
            else:
                steps["missing"] += 1
                self.fail("a %s press was neither sent nor printed" % axis)
        else:
            steps["twice"] += 1
            self.fail("a %s press gave %d writes and %d printed lines" % (axis, got_sent, got_printed))

    def snapshot(self, axis=None, value=None):
        axis = axis or self.random.choice(list(AXES))
        value = value if value is not None else self.random.uniform(-0.2, 0.2)
        self.standin.command("set %s %.9f" % (axis, value))
        self.standin.command("data")

    def centring(self):
        axis = self.random.choice(list(AXES))
        define, _, _, centre = AXES[axis]
        # Never exactly neutral: a run started there would wait for the next snapshot that moves it.
        self.snapshot(axis, self.random.choice([-1, 1]) * self.random.uniform(0.05, 0.15))
        time.sleep(0.1)  # the snapshot is the program's before the run starts
        if not self.stick.plugged():
            return
        self.stick.button(centre, True)
        time.sleep(0.05)
        self.stick.button(centre, False)
        # The run goes on by itself until the trim is within a step of neutral.
        last, quiet_since = self.trim_writes(define), time.monotonic()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and time.monotonic() - quiet_since < 0.2:
            time.sleep(0.01)
            now = self.trim_writes(define)
            if now != last:
                last, quiet_since = now, time.monotonic()

    def connection_fault(self, name):
        """close, cut, reset: the stand-in ends the connection; the program reconnects."""
        before = self.connected_count()
        self.dying = True
        self.fault(name)
        self.standin.command({"close": "close", "cut": "fault cut", "reset": "fault reset"}[name])
        for _ in range(self.random.randint(0, 6)):
            self.press()
        if not self.pitchwork.wait_for(lambda c: c["connected"] > before, 15):
            self.fail("no reconnection after '%s'" % name)
        self.note_connection_changes()
        self.current().connections += self.connected_count() - before
        self.await_setup(self.connected_count() - before)

    def stall(self):
        self.fault("stall")
        self.standin.command("fault stall")
        presses = self.random.randint(1, 5)
        sent_before = sum(self.trim_writes(d) for d in (1, 2, 3))
        printed_before = self.pitchwork.count("step")
        for _ in range(presses):
            axis = self.random.choice(list(AXES))
            define, down, up, _ = AXES[axis]
            if not self.stick.plugged():
                break
            button = self.random.choice([down, up])
            self.stick.button(button, True)
            time.sleep(0.05)
            self.stick.button(button, False)
            time.sleep(0.05)
        else:
            time.sleep(self.random.uniform(0.2, 2.0))
            self.standin.command("resume")
            deadline = time.monotonic() + STEP_WAIT
            while time.monotonic() < deadline:
                got = sum(self.trim_writes(d) for d in (1, 2, 3)) - sent_before + \
                    self.pitchwork.count("step") - printed_before
                if got >= presses:
                    break
                time.sleep(0.01)
            time.sleep(0.05)
            got = sum(self.trim_writes(d) for d in (1, 2, 3)) - sent_before + \
                self.pitchwork.count("step") - printed_before
            steps = self.current().steps
            if got == presses:
                steps["sent"] += presses
            else:
                steps["missing" if got < presses else "twice"] += abs(got - presses)
                self.fail("%d presses during a stall gave %d steps" % (presses, got))
            return
        self.standin.command("resume")

    def flood(self):
        self.fault("flood")
        self.standin.command("flood %d" % self.random.choice([1000, 10000, 100000]), timeout=60)
        for _ in range(self.random.randint(0, 3)):
            self.press()

    def exit_and_restart(self):
        self.fault("exit and restart")
        before = self.connected_count()
        self.dying = True
        self.standin.command("exit")
        if not self.standin.ended(10):
            self.fail("the stand-in did not end on 'exit'")
        self.end_standin()
        for _ in range(self.random.randint(0, 4)):
            self.press()
        time.sleep(self.random.uniform(0, 3))
        self.start_standin()
        if not self.pitchwork.wait_for(lambda c: c["connected"] > before, 15):
            self.fail("no reconnection to the restarted stand-in")
        self.note_connection_changes()
        self.current().connections += self.connected_count() - before
        self.await_setup(self.connected_count() - before)

    def unplug(self):
        self.fault("controller unplugged")
        lost = self.pitchwork.count("joystick lost")
        self.stick.unplug()
        if not self.pitchwork.wait_for(lambda c: c["joystick lost"] > lost, 10):
            self.fail("the unplugged controller was not noticed")
        time.sleep(self.random.uniform(0, 2.5))
        back = self.pitchwork.count("joystick back")
        self.stick.plug()
        if not self.pitchwork.wait_for(lambda c: c["joystick back"] > back, 10):
            self.fail("the controller plugged back was not found")
        time.sleep(0.05)

    def quit(self):
        """The stand-in's quit, half the time while a centring run writes; the program must end."""
        name = "quit while writing" if self.random.random() < 0.5 else "quit"
        self.fault(name)
        if name == "quit while writing" and self.stick.plugged():
            axis = self.random.choice(list(AXES))
            self.snapshot(axis, self.random.choice([-1, 1]) * self.random.uniform(0.1, 0.15))
            time.sleep(0.1)
            self.stick.button(AXES[axis][3], True)
            time.sleep(0.005)
            self.stick.button(AXES[axis][3], False)
        period = self.current()
        period.quits[0] += 1
        self.standin.proc.stdin.write(b"quit\n")
        self.standin.proc.stdin.flush()
        if self.pitchwork.wait_for(lambda c: c["exit"] > 0, QUIT_WAIT):
            try:
                code = self.pitchwork.proc.wait(timeout=QUIT_WAIT)
                if code == 0:
                    period.quits[1] += 1
                else:
                    self.fail("pitchwork ended with %d after the quit" % code)
            except subprocess.TimeoutExpired:
                self.fail("pitchwork printed EXIT but did not end")
        else:
            self.fail("the quit did not end pitchwork (it went on: %s)" % (
                "lost the connection" if self.pitchwork.count("lost") > self.lost_seen else "no EXIT"))
        self.end_program()
        self.start_program()

    # ---- the run ----

    def run(self):
        self.start_program()
        self.sample()
        actions = [(self.press, 60), (self.centring, 8), (self.snapshot, 6),
                   (lambda: self.standin.command("simstart"), 2),
                   (lambda: self.connection_fault("close"), 2), (lambda: self.connection_fault("cut"), 2),
                   (lambda: self.connection_fault("reset"), 2), (self.stall, 2), (self.flood, 1),
                   (self.exit_and_restart, 1), (self.unplug, 1), (self.quit, 1)]
        weights = [w for _, w in actions]
        end = self.start + self.args.seconds
        next_sample = time.monotonic() + 5
        period_end = self.start + self.period_length
        while time.monotonic() < end:
            action = self.random.choices(actions, weights)[0][0]
            if action.__name__ != "<lambda>":  # a fault names itself
                self.trace(action.__name__)
            try:
                action()
            except (OSError, BrokenPipeError) as problem:
                self.fail("%s: %s" % (getattr(action, "__name__", "action"), problem))
                self.end_program()
                self.start_program()
            now = time.monotonic()
            if now >= next_sample:
                self.sample()
                next_sample = now + 5
            if now >= period_end and now < end:
                self.sample()
                self.print_period(self.current())
                self.periods.append(Period(len(self.periods) + 1))
                self.sample()
                period_end += self.period_length
        self.sample()
        # The last quit: the program must end with it.
        self.quit_last()
        self.print_period(self.current())

    def quit_last(self):
        period = self.current()
        period.quits[0] += 1
        self.standin.proc.stdin.write(b"quit\n")
        self.standin.proc.stdin.flush()
        if self.pitchwork.wait_for(lambda c: c["exit"] > 0, QUIT_WAIT) and \
                self.pitchwork.proc.wait(timeout=QUIT_WAIT) == 0:
            period.quits[1] += 1
        else:
            self.fail("the last quit did not end pitchwork")
        self.end_program()

    def header(self):
        print("| %s | connections | steps sent / printed / cut with the link / missing / twice | faults | "
              "quits (ended the program) | peak RSS | descriptors start → end | threads start → end |"
              % self.args.label)
        print("|---|---|---|---|---|---|---|---|")
        sys.stdout.flush()

    def print_period(self, p):
        minutes = self.period_length / 60
        faults = ", ".join("%s %d" % (k, v) for k, v in sorted(p.faults.items())) or "-"
        s = p.steps
        first = p.first or ("-", "-")
        last = p.last or ("-", "-")
        print("| %s %d (%.1f min) | %d | %d / %d / %d / %d / %d | %s | %d (%d) | %.1f MiB | %s → %s | %s → %s |" % (
            "hour" if self.period_length == 3600 else "period", p.number, minutes, p.connections, s["sent"],
            s["printed"], s["cut"], s["missing"], s["twice"], faults, p.quits[0], p.quits[1], p.peak_kb / 1024.0,
            first[0], last[0], first[1], last[1]))
        sys.stdout.flush()

    def sanitizer_reports(self):
        try:
            with open(self.stderr, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        return [line for line in text.splitlines() if SANITIZER.search(line)]

    def close(self):
        self.end_program()
        if self.stick.plugged():
            self.stick.unplug()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--period", type=float, default=0, help="seconds a row of the table covers")
    parser.add_argument("--label", default="plain build")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    args.bin, args.config = os.path.abspath(args.bin), os.path.abspath(args.config)
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print("soak of %s for %.0f s, seed %d" % (args.bin, args.seconds, args.seed))
    soak = Soak(args)
    soak.header()
    try:
        soak.run()
    except Failure as problem:
        soak.fail(str(problem))
    finally:
        reports = soak.sanitizer_reports()
        soak.close()
    total = Period(0)
    for p in soak.periods:
        for k in total.steps:
            total.steps[k] += p.steps[k]
        total.quits = [total.quits[0] + p.quits[0], total.quits[1] + p.quits[1]]
        total.connections += p.connections
    print()
    print("In all: %d connections, %d steps sent, %d printed, %d cut with the link, %d missing, %d twice; "
          "%d quits, %d ended the program." % (total.connections, total.steps["sent"], total.steps["printed"],
                                              total.steps["cut"], total.steps["missing"], total.steps["twice"],
                                              total.quits[0], total.quits[1]))
    print("Sanitizer reports: %s" % ("none" if not reports else "%d" % len(reports)))
    for line in reports[:20]:
        print("    " + line)
    for failure in soak.failures:
        print("FAILED: " + failure)
    return 0 if not soak.failures and not reports else 1


if __name__ == "__main__":
    sys.exit(main())
