#!/usr/bin/env python3
"""The boot check's waits end on the virtual machine's lack of progress, not after a time of their
own: a stand-in for qemu-system-x86_64, first on PATH, shows a boot on its serial port and counts
operations on its disk for the monitor's "info blockstats", as a scenario says, and the check's
Qemu waits for a login prompt.

  progress    serial output, then a long stretch of disk operations alone, each longer than the
              stall bound, then the prompt: the wait ends with the prompt.
  stall       "Welcome to GRUB!" and then nothing but flushes (which a SysRq sync asks for on an
              idle guest too): the wait fails once the stall bound has passed without progress,
              saying so, with the serial port's last line and the disk's operations.
  time-limit  endless serial output: the wait fails when the check's time runs out.
  lockup      the guest kernel's first boot writes to its disk and reports a soft lockup, then
              goes on printing call traces: the boot ends at once and starts again from the image
              as it was before, saying so, and its second boot shows the prompt.
  lockup-journal  as lockup, with the lockup in the image's journal, as a boot through the image's
              own boot loader, whose serial port stays silent after GRUB, shows it; the check reads
              the journal as it does there and the second boot reaches multi-user.target.
  lockup-twice  both boots report a soft lockup, a hard lockup, an RCU stall or a kernel panic:
              the check fails within the stall bound, naming it.

Usage: boot-check-test.py progress|stall|time-limit|lockup|lockup-journal|lockup-twice
"""

import contextlib
import importlib.util
import io
import os
import re
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds without progress that end a wait here; the stand-in's steps are a tenth of it and each
# of its stretches twice as long: the disk is looked at only every few seconds.
STALL = 10

STAND_IN = r'''#!/usr/bin/env python3
import os, re, socket, sys, threading, time
scenario = os.environ["BOOT_CHECK_TEST_SCENARIO"]
stall = float(os.environ["BOOT_CHECK_TEST_STALL"])
monitor = re.search(r"unix:([^,]+)", sys.argv[sys.argv.index("-monitor") + 1]).group(1)
disk = next(re.match(r"file=([^,]+),format=raw,if=virtio", arg) for arg in sys.argv
            if arg.endswith(",if=virtio")).group(1)
counts = {"rd": 0, "flush": 0}
# Which start of the machine this is, for the scenario's boot that locks up.
with open(os.path.join(os.path.dirname(monitor), "starts"), "a+") as starts:
    starts.write("start\n")
    starts.seek(0)
    attempt = len(starts.readlines())
with open(disk, "a") as f:
    f.write("written by boot %d\n" % attempt)

def serve():
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(monitor)
    server.listen(1)
    while True:
        connection, _ = server.accept()
        with connection:
            connection.sendall(b"QEMU monitor\r\n(qemu) ")
            command = b""
            while not command.endswith(b"\n"):
                data = connection.recv(4096)
                if not data:
                    break
                command += data
            if command.startswith(b"info blockstats"):
                connection.sendall(
                    command.strip() + b"\r\nvirtio0: rd_bytes=%d wr_bytes=0 rd_operations=%d "
                    b"wr_operations=0 flush_operations=%d\r\n(qemu) "
                    % (counts["rd"] * 512, counts["rd"], counts["flush"]))

threading.Thread(target=serve, daemon=True).start()

def say(text):
    sys.stdout.buffer.write(text)
    sys.stdout.buffer.flush()

step = stall / 10
counts["rd"] = 42
def lock_up(line):
    say(b"[    2.1] Run /init as init process\r\n" + line.encode() + b"\r\n")
    while True:
        say(b"[   98.0] Call Trace:\r\n[   98.0]  <IRQ>\r\n")
        time.sleep(step)

if scenario == "progress":
    for i in range(20):
        say(b"BdsDxe: loading Boot%04d\r\n" % i)
        time.sleep(step)
    # A kernel's own words about its watchdogs and RCU at every start.
    say(b"[    0.0] rcu: Hierarchical RCU implementation.\r\n[    0.1] rcu: RCU calculated value "
        b"of scheduler-enlistment delay is 25 jiffies.\r\n[    0.2] NMI watchdog: Perf NMI watchdog "
        b"permanently disabled\r\n")
    say(b"\x1b[0m\x1b[30m\x1b[47mWelcome to GRUB!\n\r\x1b[0m\x1b[37m\x1b[40m")
    for _ in range(20):
        counts["rd"] += 1
        time.sleep(step)
    say(b"\r\ntevra login: ")
elif scenario == "stall":
    say(b"BdsDxe: starting Boot0002\r\n\x1b[0m\x1b[30m\x1b[47mWelcome to GRUB!\n\r\x1b[0m\x1b[3")
    while True:
        counts["flush"] += 1
        time.sleep(step)
elif scenario == "time-limit":
    while True:
        say(b"[    1.0] still booting\r\n")
        time.sleep(step)
elif scenario == "lockup" and attempt == 1 or scenario == "lockup-twice":
    lock_up(os.environ["BOOT_CHECK_TEST_LOCKUP"])
elif scenario == "lockup":
    say(b"[    3.0] systemd[1]: Started systemd-random-seed.service\r\n\r\ntevra login: ")
elif scenario == "lockup-journal":
    # The disk stands for the journal: its lines are the boot's, and the disk is busy throughout.
    say(b"Welcome to GRUB!\r\n")
    lines = [os.environ["BOOT_CHECK_TEST_LOCKUP"]] if attempt == 1 else []
    lines.append("Call Trace:" if attempt == 1 else "Reached target multi-user.target - Multi-User System.")
    while True:
        with open(disk, "a") as f:
            f.write("".join(line + "\n" for line in lines))
        counts["rd"] += 1
        lines = ["Call Trace:"] if attempt == 1 else []
        time.sleep(step)
time.sleep(3600)
'''


def load_boot_check():
    module_spec = importlib.util.spec_from_file_location("boot_check", os.path.join(HERE, "boot-check.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


# Lines of guest kernels that locked up, as they print them, by the name a failure gives.
LOCKUPS = {
    "a soft lockup": "[   97.180021] watchdog: BUG: soft lockup - CPU#1 stuck for 45s! [systemd-random-se:284]",
    "a hard lockup": "[  120.004410] NMI watchdog: Watchdog detected hard LOCKUP on cpu 1",
    "an RCU stall": "[  101.332017] rcu: INFO: rcu_preempt self-detected stall on CPU",
    "a kernel panic": "[    3.512345] Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000009",
}


def read_journal(boot_check, vm, disk):
    """Hands the check the journal's new lines, as its boot through the boot loader does, until
    multi-user.target shows."""
    vm.journal_last = ""
    seen = 0
    while True:
        vm.watch(1)
        with open(disk, encoding="utf-8") as f:
            lines = f.read().splitlines()
        if len(lines) > seen:
            vm.journal_grew(lines[seen:])
            seen = len(lines)
        if any(line.startswith("Reached target multi-user.target") for line in lines):
            return
        why = vm.out_of_time()
        if why:
            raise boot_check.CheckFailed(f"no multi-user.target in the journal: {why}")


def wait_for_login(boot_check, scenario, lockup):
    """Boots the stand-in as the check boots an image, at most twice; returns the failure (None when
    the prompt came), the seconds it took, what the check printed and what the disk holds after."""
    with tempfile.TemporaryDirectory(prefix="boot-check-test-") as work:
        os.environ["BOOT_CHECK_TEST_LOCKUP"] = lockup
        disk = os.path.join(work, "disk.img")
        with open(disk, "w", encoding="utf-8") as f:
            f.write("installed\n")
        # The whole check's time: far beyond the scenario but where it is meant to end it, and
        # where a wait that took a locked-up kernel's traces for progress would end.
        limit = {"progress": 20 * STALL, "stall": 20 * STALL, "time-limit": 3 * STALL}.get(scenario, 2 * STALL)

        def attempt(number):
            vm = boot_check.Qemu(work, disk, "bios", [], os.path.join(work, f"serial-{number}.log"),
                                 STALL, time.monotonic() + limit)
            try:
                if scenario == "lockup-journal":
                    read_journal(boot_check, vm, disk)
                else:
                    vm.expect(r"login: ", "login prompt")
            finally:
                vm.kill()

        failure = None
        output = io.StringIO()
        started = time.monotonic()
        try:
            with contextlib.redirect_stdout(output):
                boot_check.boot_at_most_twice(disk, "boot 2", attempt)
        except boot_check.CheckFailed as error:
            failure = str(error)
        took = time.monotonic() - started
        with open(disk, encoding="utf-8") as f:
            written = f.read()
    return failure, took, output.getvalue(), written


def problems_of(scenario, kind, failure, took, output, written):
    problems = []
    if scenario in ("progress", "lockup", "lockup-journal") and failure:
        problems.append(f"the wait failed though the machine made progress: {failure}")
    if scenario == "progress" and took < 2 * STALL:
        problems.append(f"the scenario ended after {took:.0f} s, before its stretches could "
                        f"outlast the stall bound of {STALL} s")
    if scenario.startswith("lockup") and took >= STALL:
        problems.append(f"the lockup took {took:.0f} s, not ended within the stall bound of {STALL} s")
    if scenario in ("lockup", "lockup-journal"):
        if not re.search(r"^boot-check: boot 2: the guest kernel reported a soft lockup \d+ s .*: boot 2 "
                         r"starts once more from the image as it was before$", output, re.M):
            problems.append(f"the check did not say that it boots again: {output!r}")
        if "boot 1" in written or "Call Trace" in written or "written by boot 2" not in written:
            problems.append(f"the second boot did not start from the image as it was: {written!r}")
    want = {
        "progress": [],
        "lockup": [],
        "lockup-journal": [],
        "stall": [r"^no login prompt on the serial console: no progress for \d+ s ",
                  r"the serial port last showed 'Welcome to GRUB!'",
                  r"\b42 operations on its disk"],
        "time-limit": [r"^no login prompt on the serial console: the check's time ran out",
                       r"the serial port last showed '\[    1\.0\] still booting'"],
        "lockup-twice": [rf"^boot 2 locked up twice \(first {kind}\): the guest kernel reported "
                         rf"{kind} \d+ s after QEMU started: " + re.escape(repr(LOCKUPS[kind]))],
    }[scenario]
    if want and failure is None:
        problems.append("the wait did not fail")
    elif want:
        problems += [f"the failure [{failure}] does not match {pattern!r}"
                     for pattern in want if not re.search(pattern, failure)]
    return problems


def main():
    scenario = sys.argv[1] if len(sys.argv) == 2 else ""
    if scenario not in ("progress", "stall", "time-limit", "lockup", "lockup-journal", "lockup-twice"):
        print(__doc__, file=sys.stderr)
        return 2
    boot_check = load_boot_check()
    with tempfile.TemporaryDirectory(prefix="boot-check-test-bin-") as bin_dir:
        qemu = os.path.join(bin_dir, "qemu-system-x86_64")
        with open(qemu, "w", encoding="utf-8") as f:
            f.write(STAND_IN)
        os.chmod(qemu, os.stat(qemu).st_mode | stat.S_IXUSR)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
        os.environ["BOOT_CHECK_TEST_SCENARIO"] = scenario
        os.environ["BOOT_CHECK_TEST_STALL"] = str(STALL)
        problems = []
        for kind in LOCKUPS if scenario == "lockup-twice" else ["a soft lockup"]:
            failure, took, output, written = wait_for_login(boot_check, scenario, LOCKUPS[kind])
            problems += problems_of(scenario, kind, failure, took, output, written)
            print(f"{scenario}" + (f" ({kind})" if scenario == "lockup-twice" else "")
                  + f": {took:.1f} s" + (f", {failure}" if failure else ""))
    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"passed: {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
