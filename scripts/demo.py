#!/usr/bin/env python3
"""Pitchwork without hardware or simulator (Linux).

Lays out a virtual joystick (a fake evdev tree that PITCHWORK_INPUT_ROOT points
at, with a FIFO as its event node), starts the stand-in simulator on a private
pipe folder, runs the real pitchwork with the example Pitchwork.cfg, presses
trim and centring buttons, and prints side by side what Pitchwork printed and
what the stand-in's aircraft received. Before that, the button finder shows
the same virtual joystick. Ends with 0 when everything went as it should.

Usage: demo.py --bin FOLDER_OF_PROGRAMS --config FOLDER_OF_PITCHWORK_CFG
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from fake_input import FIRST_BUTTON, key_bitmap, key_change
TIMEOUT = 20.0
DEFINITION_AXIS = {1: "elevator", 2: "aileron", 3: "rudder"}
UNITS = {"elevator": "rad", "aileron": "of full travel", "rudder": "of full travel"}
LEFT_WIDTH = 44


class Failure(Exception):
    pass


def config_name(folder):
    """The joystick name on line 1 of Pitchwork.cfg, as the program reads it."""
    with open(os.path.join(folder, "Pitchwork.cfg"), "rb") as cfg:
        first = cfg.readline()
    value = first.split(b"=", 1)[1] if b"=" in first.lstrip(b"=") else b""
    return value[:-1].decode("utf-8", "replace")  # the program drops the last character (the line feed)


class Child:
    """A program whose output is collected on a thread of its own. Many of
    Pitchwork's messages begin with their line feed rather than end with one,
    so waits look at the text, not at whole lines."""

    def __init__(self, argv, env, cwd, stdin=False):
        self.name = os.path.basename(argv[0])
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.text = ""  # printed and not yet taken
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            with self.changed:
                if not chunk:
                    self.ended = True
                else:
                    self.text += chunk.decode("utf-8", "replace")
                self.changed.notify_all()
            if not chunk:
                return

    def until(self, wanted):
        """The lines printed up to the end of the first `wanted` (taken), and
        the rest of that line."""
        with self.changed:
            if not self.changed.wait_for(lambda: wanted in self.text or self.ended, TIMEOUT):
                raise Failure("%s did not print %r within %g s" % (self.name, wanted, TIMEOUT))
            if wanted not in self.text:
                raise Failure("%s ended before printing %r" % (self.name, wanted))
            end = self.text.index(wanted) + len(wanted)
            line_end = self.text.find("\n", end)
            end = line_end + 1 if line_end >= 0 else len(self.text)
            taken, self.text = self.text[:end], self.text[end:]
        return taken.splitlines()

    def pending(self):
        """What was printed and not taken yet, without waiting."""
        with self.changed:
            taken, self.text = self.text, ""
        return taken.splitlines()

    def rest(self):
        """Everything up to the end of the output."""
        with self.changed:
            if not self.changed.wait_for(lambda: self.ended, TIMEOUT):
                raise Failure("%s did not end within %g s" % (self.name, TIMEOUT))
            taken, self.text = self.text, ""
        return taken.splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Joystick:
    """The virtual joystick: writes key events into its FIFO."""

    def __init__(self, node):
        self.node = node
        # Plugged in from the start: opened for reading and writing, the FIFO
        # needs no reader yet, and the programs never see it without a writer
        # (which is how a controller that went away reads).
        self.fifo = os.open(node, os.O_RDWR | os.O_NONBLOCK)

    def button(self, index, held):
        os.write(self.fifo, key_change(FIRST_BUTTON + index, held))

    def close(self):
        if self.fifo is not None:
            os.close(self.fifo)
            self.fifo = None


class Standin(Child):
    def __init__(self, program, env, cwd, log):
        self.log_path = log
        super().__init__([program, "--pipe", r"\\.\pipe\Microsoft Flight Simulator\SimConnect", "--no-tcp4",
                          "--no-tcp6", "--log", log, "--period-ms", "500"], env, cwd, stdin=True)
        self.until("ready")

    def command(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()
        answer = self.until(": ")[-1]
        if not answer.startswith("ok:"):
            raise Failure("the stand-in answered %r to %r" % (answer, text))

    def writes(self):
        """(axis, value) of every trim value written to the aircraft, in order."""
        found = []
        with open(self.log_path, encoding="utf-8") as log:
            for line in log:
                if not line.endswith("\n"):
                    break  # still being written
                entry = json.loads(line)
                if entry.get("type") == "in" and entry.get("name") == "SetDataOnSimObject":
                    axis = DEFINITION_AXIS.get(entry.get("defineId"))
                    for value in entry.get("values", []):
                        found.append((axis, value))
        return found


def wait_until(done, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if done():
            return
        time.sleep(0.005)
    raise Failure("gave up waiting for " + what)


def columns(left, right):
    rows = max(len(left), len(right))
    for i in range(rows):
        l = left[i] if i < len(left) else ""
        r = right[i] if i < len(right) else ""
        print(("  %-" + str(LEFT_WIDTH) + "s | %s") % (l, r))


def show_finder(bin_dir, env, stick):
    print("== 1. The button finder sees the virtual joystick")
    print("   $ pitchwork-buttons")
    finder = Child([os.path.join(bin_dir, "pitchwork-buttons")], env, None)
    try:
        for line in finder.until("Ctrl+C ends."):
            print("   " + line)
        for index in (3, 9):
            stick.button(index, True)
            print("   (the demo holds button %d)" % index)
            print("   " + finder.until("button %d" % index)[-1])
        stick.button(3, False)
        stick.button(9, False)
        print("   (the demo lets both go)")
        print("   " + finder.until("no button held")[-1])
        finder.proc.send_signal(signal.SIGINT)  # what Ctrl+C does
        finder.proc.wait(timeout=TIMEOUT)
        print("   ^C")
    finally:
        finder.stop()
    print()


def press(stick, standin, index, count_before):
    """Holds a button until the aircraft received the step it makes, then lets go."""
    stick.button(index, True)
    wait_until(lambda: len(standin.writes()) > count_before, "the step of button %d" % index)
    stick.button(index, False)
    time.sleep(0.01)  # a few polls, so the release is seen before the next press


def run(args):
    name = config_name(args.config)
    work = tempfile.mkdtemp(prefix="pitchwork-demo-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    # The virtual joystick: twelve joystick buttons, named as line 1 of Pitchwork.cfg.
    device = os.path.join(work, "input/sys/class/input/event0/device")
    os.makedirs(os.path.join(device, "capabilities"))
    with open(os.path.join(device, "capabilities/key"), "w") as f:
        f.write(key_bitmap(range(FIRST_BUTTON, FIRST_BUTTON + 12)))
    with open(os.path.join(device, "name"), "w", encoding="utf-8") as f:
        f.write(name + "\n")
    os.makedirs(os.path.join(work, "input/dev/input"))
    node = os.path.join(work, "input/dev/input/event0")
    os.mkfifo(node, 0o600)

    # Everything the programs look at is the demo's own: the joystick, the pipe
    # folder, no SimConnect.cfg and no published ports.
    env = dict(os.environ)
    env.update({"PITCHWORK_INPUT_ROOT": os.path.join(work, "input"), "XDG_RUNTIME_DIR": runtime,
                "XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_CONFIG_DIRS": os.path.join(work, "xdg"),
                "HOME": work})
    env.pop("SimConnect_Port_IPv4", None)
    env.pop("SimConnect_Port_IPv6", None)

    stick = Joystick(node)
    show_finder(args.bin, env, stick)

    print("== 2. Pitchwork against the stand-in simulator, with %s" % os.path.join(args.config, "Pitchwork.cfg"))
    standin = Standin(os.path.join(args.bin, "sim-standin"), env, work, os.path.join(work, "standin.log"))
    pitchwork = None
    try:
        pitchwork = Child([os.path.join(args.bin, "pitchwork"), args.config], env, work)
        started = pitchwork.until("Connected to Flight Simulator")
        standin.command("waitfor SetInputGroupPriority")  # the program's set-up is done
        print(("  %-" + str(LEFT_WIDTH) + "s | %s") % ("Pitchwork printed", "the stand-in's aircraft received"))
        print("  " + "-" * LEFT_WIDTH + "-+-" + "-" * 40)
        columns([line for line in started if line], ["(connection opened)"])

        standin.command("simstart")
        columns(["[stand-in: simstart]"] + [line for line in pitchwork.until("Up Limit=") if line],
                ["limits 15 deg up, 12 deg down"])

        # A press a while after the previous step takes the slow step; one
        # within the fast window (40 ms in the example), as a trim wheel gives
        # them, takes the fast step.
        steps = [(3, "elevator trim up", True), (3, "elevator trim up", True), (2, "elevator trim down", True),
                 (3, "elevator trim up", True), (3, "elevator trim up", False), (3, "elevator trim up", False),
                 (1, "rudder trim up", True), (1, "rudder trim up", False), (0, "rudder trim down", True),
                 (5, "aileron trim up", True)]
        for index, meaning, pause in steps:
            if pause:
                time.sleep(0.2)
            before = len(standin.writes())
            press(stick, standin, index, before)
            axis, value = standin.writes()[before]
            columns(["[button %d: %s, %s]" % (index, meaning, "slow" if pause else "quick")] +
                    [l for l in pitchwork.pending() if l], ["%s trim = %+.6f %s" % (axis, value, UNITS[axis])])

        # Centring: button 9 pulls the elevator trim back to neutral, 0.0002 rad a millisecond.
        before = len(standin.writes())
        time.sleep(0.2)
        stick.button(9, True)
        # The run ends within one centring step of neutral and writes no more.
        def centred():
            values = [v for a, v in standin.writes()[before:] if a == "elevator"]
            if not values or abs(values[-1]) > 0.0002 + 1e-6:
                return False
            time.sleep(0.1)
            return len(standin.writes()) == before + len(values) and len(values) > 0
        wait_until(centred, "the centring run")
        stick.button(9, False)
        run_values = [v for a, v in standin.writes()[before:] if a == "elevator"]
        shown = ["elevator trim = %+.6f rad" % v for v in run_values[:3]]
        if len(run_values) > 5:
            shown.append("... (%d writes in all)" % len(run_values))
        shown += ["elevator trim = %+.6f rad" % v for v in run_values[max(3, len(run_values) - 2):]]
        columns(["[button 9: centre the elevator trim]"] + [l for l in pitchwork.pending() if l], shown)

        standin.proc.stdin.write(b"quit\n")
        standin.proc.stdin.flush()
        pitchwork_end = [line for line in pitchwork.until("EXIT") if line]
        pitchwork_code = pitchwork.proc.wait(timeout=TIMEOUT)
        rest = standin.rest()
        standin_code = standin.proc.wait(timeout=TIMEOUT)
        columns(["[stand-in: quit]"] + pitchwork_end, ["(the quit message)"])
        print()
        for line in rest:
            if line.startswith("summary"):
                print("The stand-in's " + line)
        print("Pitchwork ended with exit code %d, the stand-in with %d." % (pitchwork_code, standin_code))
        if pitchwork_code != 0 or standin_code != 0 or not run_values:
            raise Failure("the demo did not end as it should")
    finally:
        stick.close()
        if pitchwork is not None:
            pitchwork.stop()
        standin.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of pitchwork, sim-standin, pitchwork-buttons")
    parser.add_argument("--config", required=True, help="the folder that holds Pitchwork.cfg")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.config = os.path.abspath(args.config)
    try:
        run(args)
    except (Failure, OSError, subprocess.TimeoutExpired) as problem:
        print("demo failed: %s" % problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
