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

Usage: boot-check-test.py progress|stall|time-limit
"""

import importlib.util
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
counts = {"rd": 0, "flush": 0}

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
if scenario == "progress":
    for i in range(20):
        say(b"BdsDxe: loading Boot%04d\r\n" % i)
        time.sleep(step)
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
time.sleep(3600)
'''


def load_boot_check():
    module_spec = importlib.util.spec_from_file_location("boot_check", os.path.join(HERE, "boot-check.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def main():
    scenario = sys.argv[1] if len(sys.argv) == 2 else ""
    if scenario not in ("progress", "stall", "time-limit"):
        print(__doc__, file=sys.stderr)
        return 2
    boot_check = load_boot_check()
    with tempfile.TemporaryDirectory(prefix="boot-check-test-") as work:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        qemu = os.path.join(bin_dir, "qemu-system-x86_64")
        with open(qemu, "w", encoding="utf-8") as f:
            f.write(STAND_IN)
        os.chmod(qemu, os.stat(qemu).st_mode | stat.S_IXUSR)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
        os.environ["BOOT_CHECK_TEST_SCENARIO"] = scenario
        os.environ["BOOT_CHECK_TEST_STALL"] = str(STALL)
        # The whole check's time: far beyond the scenario but in "time-limit", where it is short.
        limit = 3 * STALL if scenario == "time-limit" else 20 * STALL
        vm = boot_check.Qemu(work, os.path.join(work, "disk.img"), "bios", [],
                             os.path.join(work, "serial.log"), STALL, time.monotonic() + limit)
        failure = None
        try:
            vm.expect(r"login: ", "login prompt")
        except boot_check.CheckFailed as error:
            failure = str(error)
        finally:
            vm.kill()
        took = vm.elapsed()

    problems = []
    if scenario == "progress":
        if failure:
            problems.append(f"the wait failed though the machine made progress: {failure}")
        elif took < 2 * STALL:
            problems.append(f"the scenario ended after {took:.0f} s, before its stretches could "
                            f"outlast the stall bound of {STALL} s")
    else:
        want = {
            "stall": [r"^no login prompt on the serial console: no progress for \d+ s ",
                      r"the serial port last showed 'Welcome to GRUB!'",
                      r"\b42 operations on its disk"],
            "time-limit": [r"^no login prompt on the serial console: the check's time ran out",
                           r"the serial port last showed '\[    1\.0\] still booting'"],
        }[scenario]
        if failure is None:
            problems.append("the wait did not fail")
        else:
            problems += [f"the failure [{failure}] does not match {pattern!r}"
                         for pattern in want if not re.search(pattern, failure)]
    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"passed: {scenario}" + (f" ({failure})" if failure else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
