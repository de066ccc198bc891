#!/usr/bin/env python3
"""Boots an installed disk image in QEMU and checks that it works.

1. Boot through the image's own firmware path (SeaBIOS for "bios", OVMF for "uefi") and its own
   boot loader, watch the image's journal until multi-user.target shows (bounded), press the
   virtual machine's power button, which must power the system off (logind on D-Bus), and read
   the image's journal afterwards:
   the last boot must have been started by GRUB (BOOT_IMAGE on the kernel command line), under
   the expected firmware, and must have reached multi-user.target.
2. Boot the image's own kernel and initrd directly with a serial console, log in as the
   configured user with its password, check that systemd reports the system running (no failed
   unit) and that hostnamectl answers, compare host name, time zone, locale and keyboard with the
   configured values, check that the text console is set to UTF-8 with a font for the locale's
   language (console-setup) and that the first virtual console's keyboard is in Unicode mode,
   and power off with systemctl through sudo (which proves the sudo group).

Under software emulation a boot's speed follows the machine's load, so no wait has a time of its
own: each ends once the virtual machine has made no progress for --stall seconds (no serial
output, no operation on its disk and, in boot 1, no new line in the image's journal), or when the
whole check's --time-limit runs out; a failure says how long it went without progress and where
it stood. A guest kernel that reports a soft or hard lockup, an RCU stall or a panic (on the serial
port or in the journal) is taken for the emulator's fault, most often a virtual processor the
loaded host left unscheduled: that boot ends at once and starts once more from the image as it
was before it; a second lockup fails the check.

Usage: boot-check.py IMAGE SETTINGS_FILE [--firmware bios|uefi] [--log-dir DIR] [--stall S]
                     [--time-limit S]
SETTINGS_FILE holds KEY=VALUE lines: firmware, user, password, hostname, zone, locale, keyboard.
Every wait is bounded; exits 0 when all checks pass, 1 with a message naming the failed check.
Needs root (loop devices, mounts), qemu-system-x86_64, and ovmf for UEFI. No KVM is needed.
"""

import argparse
import contextlib
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"


# The console font's character set that holds a language's letters, for the languages the
# tests install.
CONSOLE_CODESETS = {"en": "Lat15", "de": "Lat15", "ru": "CyrSlav"}


class CheckFailed(Exception):
    pass


# What a guest kernel prints when it has stopped working, by name. Under emulation on a loaded
# machine a virtual CPU may not run for a minute: the guest's watchdogs then report it, and such
# a boot went on reporting the same CPU stuck until the check's time ran out.
KERNEL_LOCKUPS = (
    ("a soft lockup", re.compile(r"BUG: soft lockup - CPU#\d+ stuck")),
    ("a hard lockup", re.compile(r"detected hard LOCKUP", re.I)),
    ("an RCU stall", re.compile(r"\brcu_\w+ (?:self-)?detected (?:expedited )?stalls?\b")),
    ("a kernel panic", re.compile(r"Kernel panic - not syncing")),
)


class GuestLockup(CheckFailed):
    """The guest's kernel reported that it locked up: a fault of the emulator, not of the image."""

    def __init__(self, kind, line, after):
        super().__init__(f"the guest kernel reported {kind} {after:.0f} s after QEMU started: {line!r}")
        self.kind = kind


def kernel_lockup(line):
    """The lockup a guest kernel's line reports, named with its article ("a soft lockup"), or None."""
    return next((kind for kind, pattern in KERNEL_LOCKUPS if pattern.search(line)), None)


def log(message):
    print(f"boot-check: {message}", flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, text=True, capture_output=True, **kwargs).stdout


def read_settings(path):
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, sep, value = line.partition("=")
            if not sep:
                raise CheckFailed(f"{path}: not a KEY=VALUE line: {line!r}")
            settings[key] = value
    missing = {"user", "password", "hostname", "zone", "locale", "keyboard"} - settings.keys()
    if missing:
        raise CheckFailed(f"{path}: missing {', '.join(sorted(missing))}")
    return settings


@contextlib.contextmanager
def signals_held():
    """Holds back SIGINT, SIGTERM and SIGHUP: a loop device attached or detached in between is
    recorded before a signal can end the program, so that it is always detached."""
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def root_partition(image):
    """Offset and size in bytes of the image's first ext4 partition, from the image file itself.

    A loop device's partitions in the kernel may be another image's: a device detached without
    them removed keeps them (this kernel reads no tables; partx announces them), and blkid's
    cache may answer for a node's former contents. The table and a low-level probe of the file
    are this image's only."""
    table = subprocess.run(["partx", "-g", "-o", "START,SECTORS", image], text=True,
                           capture_output=True).stdout
    for line in table.splitlines():
        # partx and libblkid count in 512-byte units whatever the sector size.
        offset, size = (int(n) * 512 for n in line.split())
        kind = subprocess.run(["blkid", "-p", "-O", str(offset), "-S", str(size), "-s", "TYPE",
                               "-o", "value", image], text=True, capture_output=True).stdout.strip()
        if kind == "ext4":
            return offset, size
    raise CheckFailed(f"no ext4 root partition found on {image}")


class AttachedImage:
    """The image's root file system mounted read-only, through a loop device over that partition
    alone (offset and size limit); nothing of it stays behind, whatever ends the program."""

    def __init__(self, image):
        self.image = image
        self.loop = None
        self.mountpoint = None

    def __enter__(self):
        offset, size = root_partition(self.image)
        try:
            with signals_held():
                self.loop = run(["losetup", "--find", "--show", "--read-only", "--offset", str(offset),
                                 "--sizelimit", str(size), self.image]).strip()
            self.mountpoint = tempfile.mkdtemp(prefix="boot-check-root-")
            run(["mount", "-o", "ro,noload", self.loop, self.mountpoint])
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        with signals_held():
            if self.mountpoint:
                if subprocess.run(["umount", self.mountpoint], capture_output=True).returncode:
                    subprocess.run(["umount", "-l", self.mountpoint], capture_output=True)
                with contextlib.suppress(OSError):
                    os.rmdir(self.mountpoint)
                self.mountpoint = None
            if self.loop:
                # Partitions a former user left on the device go with it, not to the next user.
                subprocess.run(["partx", "-d", self.loop], capture_output=True)
                # Still busy after a lazy unmount, the device detaches itself once free.
                subprocess.run(["losetup", "-d", self.loop], capture_output=True)
                self.loop = None


# Escape sequences and other control characters of a terminal's output (GRUB and OVMF draw
# their screens with them), left out of a line quoted in a failure.
TERMINAL_CONTROL = re.compile(rb"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z]|.)|[\x00-\x08\x0b-\x1f\x7f]")
# An escape sequence not yet whole at the end of what came so far.
UNFINISHED_CONTROL = re.compile(rb"\x1b[^A-Za-z]*$")


class Qemu:
    """qemu-system-x86_64 under TCG with the serial port on pipes and a monitor socket.

    It tracks the guest's progress: output on the serial port, operations on its disk (read from
    the monitor every few seconds) and whatever the caller reports (new journal lines). Every
    wait ends once there has been none for `stall` seconds, or at the check's `deadline`."""

    # How often the disk's counters are read.
    DISK_LOOK = 5

    def __init__(self, workdir, image, firmware, extra, transcript, stall, deadline):
        self.monitor_path = os.path.join(workdir, "monitor.sock")
        # Two virtual processors: the tests that boot take as many of ctest's (PROCESSORS in
        # CMakeLists.txt).
        args = ["qemu-system-x86_64", "-accel", "tcg,thread=multi", "-m", "1024", "-smp", "2",
                "-display", "none", "-no-reboot", "-nic", "none",
                "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
                "-drive", f"file={image},format=raw,if=virtio",
                # The host's entropy: a guest left to gather its own under emulation may wait
                # long for it (systemd-random-seed, getrandom).
                "-object", "rng-random,id=rng0,filename=/dev/urandom",
                "-device", "virtio-rng-pci,rng=rng0"]
        if firmware == "uefi":
            vars_copy = os.path.join(workdir, "OVMF_VARS.fd")
            shutil.copyfile(OVMF_VARS, vars_copy)
            args = args[:1] + ["-machine", "q35",
                               "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
                               "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}"] + args[1:]
        else:
            args = args[:1] + ["-machine", "pc"] + args[1:]
        self.proc = subprocess.Popen(args + extra, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.transcript = open(transcript, "wb")
        self.buffer = b""
        self.started = time.monotonic()
        self.stall = stall
        self.deadline = deadline
        self.progressed = self.started
        self.serial_line = b""
        self.serial_last = ""
        self.disk_operations = 0
        self.disk_looked = self.started
        self.journal_last = None
        # The first lockup the guest's kernel reported (GuestLockup): no progress, whatever the
        # kernel prints after it (its call traces, the same processor stuck again and again), but
        # the end of every wait.
        self.lockup = None

    def elapsed(self):
        return time.monotonic() - self.started

    def _pump(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if ready:
            data = os.read(self.proc.stdout.fileno(), 65536)
            if not data:
                return False
            self.transcript.write(data)
            self.transcript.flush()
            self.buffer += data
            self.progressed = time.monotonic()
            self._note_serial(data)
        return True

    def _note_serial(self, data):
        """Keeps the last line of the serial output that shows any text, for a failure to quote."""
        *ended, self.serial_line = (self.serial_line + data).split(b"\n")
        self.serial_line = self.serial_line[-4096:]
        for line in ended:
            self._note_lockup(TERMINAL_CONTROL.sub(b"", line).decode(errors="replace").strip())
        for line in reversed(ended + [UNFINISHED_CONTROL.sub(b"", self.serial_line)]):
            text = TERMINAL_CONTROL.sub(b"", line).decode(errors="replace").strip()
            if text:
                self.serial_last = text[:200]
                break

    def _note_lockup(self, line):
        kind = kernel_lockup(line)
        if kind and self.lockup is None:
            self.lockup = GuestLockup(kind, line[:200], self.elapsed())

    def _look_at_disk(self):
        if time.monotonic() - self.disk_looked < self.DISK_LOOK:
            return
        self.disk_looked = time.monotonic()
        operations = self.disk_operation_count()
        if operations is not None and operations != self.disk_operations:
            self.disk_operations = operations
            self.progressed = time.monotonic()

    def disk_operation_count(self):
        """The reads and writes the guest has made on its disk, from the monitor; None when the
        monitor does not answer. Flushes are left out: a SysRq sync asks for one even where
        nothing is left to write."""
        answer = self.monitor("info blockstats", answer=True)
        counts = re.findall(r"(?:rd|wr)_operations=(\d+)", answer)
        return sum(int(count) for count in counts) if counts else None

    def journal_grew(self, lines):
        """The caller saw new lines in the guest's journal."""
        for line in lines:
            self._note_lockup(line)
        self.progressed = time.monotonic()
        self.journal_last = lines[-1][:200]

    def idle(self):
        return time.monotonic() - self.progressed

    def out_of_time(self):
        """Why waiting on is pointless, as a phrase; None while the guest makes progress and the
        check has time left. Raises GuestLockup once the guest's kernel has reported one."""
        if self.lockup is not None:
            raise self.lockup
        now = time.monotonic()
        if now - self.progressed >= self.stall:
            signs = ("serial output or disk operation" if self.journal_last is None
                     else "serial output, disk operation or journal line")
            why = f"no progress for {now - self.progressed:.0f} s (no new {signs}; --stall {self.stall})"
        elif now >= self.deadline:
            why = (f"the check's time ran out (--time-limit; the last progress "
                   f"{now - self.progressed:.0f} s before)")
        else:
            return None
        return f"{why}, {self.elapsed():.0f} s after QEMU started; {self.where()}"

    def where(self):
        """Where the guest stood: what it last showed on the serial port, in its journal and on
        its disk."""
        words = [f"the serial port last showed {self.serial_last!r}" if self.serial_last
                 else "nothing on the serial port"]
        if self.journal_last is not None:
            words.append(f"the image's journal last said {self.journal_last!r}" if self.journal_last
                         else "no line of this boot in the image's journal yet")
        words.append(f"{self.disk_operations} operations on its disk")
        return ", ".join(words)

    def watch(self, seconds):
        """Reads the serial output and looks at the disk for `seconds`, or until QEMU has ended or
        waiting on is pointless."""
        end = time.monotonic() + seconds
        while self.proc.poll() is None and self.out_of_time() is None:
            left = end - time.monotonic()
            if left <= 0:
                break
            if not self._pump(min(left, 1.0)):
                # The serial port closed: QEMU is ending.
                time.sleep(0.1)
            self._look_at_disk()

    def expect(self, pattern, what):
        """Waits for a regular expression in the serial output since the last match."""
        regex = re.compile(pattern.encode(), re.S)
        while True:
            match = regex.search(self.buffer)
            if match:
                self.buffer = self.buffer[match.end():]
                return match
            why = self.out_of_time()
            if why:
                raise CheckFailed(f"no {what} on the serial console: {why}")
            if not self._pump(1.0) and self.proc.poll() is not None:
                raise CheckFailed(f"QEMU stopped while waiting for {what}")
            self._look_at_disk()

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def monitor(self, command, answer=False):
        """Gives the monitor a command; with `answer`, returns what it printed ("" when it did not
        answer within 10 s)."""
        received = b""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10 if answer else 5)
                s.connect(self.monitor_path)
                s.sendall(command.encode() + b"\n")
                if not answer:
                    time.sleep(0.2)
                    return ""
                # The greeting's prompt, then the command's output and the next prompt.
                while received.count(b"(qemu) ") < 2:
                    data = s.recv(65536)
                    if not data:
                        break
                    received += data
        except OSError:
            pass
        return received.decode(errors="replace")

    def wait_exit(self):
        """Waits for QEMU to end; the reason it was given up on (see out_of_time), or None."""
        while self.proc.poll() is None:
            why = self.out_of_time()
            if why:
                return why
            if not self._pump(0.5):
                time.sleep(0.1)
            self._look_at_disk()
        return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.transcript.close()


def read_journal(image, skip_boots):
    """The journal of the newest boot not in skip_boots, and the IDs of all boots on the image.

    Also used while QEMU runs (after a SysRq sync): the root file system is mounted read-only
    without replaying its journal, so a half-written state shows up as "not yet"."""
    with AttachedImage(image) as attached:
        journal = os.path.join(attached.mountpoint, "var/log/journal")
        if not os.path.isdir(journal):
            raise CheckFailed("the image keeps no journal (/var/log/journal is missing)")
        boots = subprocess.run(["journalctl", "-D", journal, "--list-boots", "--no-pager"],
                               text=True, capture_output=True).stdout
        ids = re.findall(r"^\s*-?\d+\s+([0-9a-f]{32})\s", boots, re.M)
        new = [boot for boot in ids if boot not in skip_boots]
        out = ""
        if new:
            out = subprocess.run(["journalctl", "-D", journal, "-b", new[-1], "--no-pager", "-o", "cat"],
                                 text=True, capture_output=True).stdout
    return out, set(ids)


def boot_at_most_twice(image, what, boot):
    """Runs boot(attempt) and, when the guest's kernel locks up in it, once more (attempt 2) from
    the image as it was before: a lockup is the emulator's fault, not the image's, and what the
    first attempt wrote (a boot in the journal, file systems left in use) must not count for the
    second. A second lockup fails, naming both."""
    # A sparse copy beside the image, on its file system: under 1 GiB of an 8 GiB image, made in a
    # second or two.
    held, backup = tempfile.mkstemp(prefix=os.path.basename(image) + ".", suffix=".before-boot",
                                    dir=os.path.dirname(os.path.abspath(image)))
    os.close(held)
    try:
        run(["cp", "--sparse=always", "--reflink=auto", image, backup])
        try:
            return boot(1)
        except GuestLockup as lockup:
            first = lockup
            log(f"{what}: {lockup}; that is the emulator's fault, not the image's: {what} starts once "
                "more from the image as it was before")
            run(["cp", "--sparse=always", backup, image])
    finally:
        os.unlink(backup)
    try:
        return boot(2)
    except GuestLockup as lockup:
        raise CheckFailed(f"{what} locked up twice (first {first.kind}): {lockup}") from None


MULTI_USER = re.compile(r"^Reached target multi-user\.target", re.M)


def transcript(args, firmware, boot, attempt):
    """The serial transcript's path; a second attempt's does not replace the first's."""
    return os.path.join(args.log_dir, f"serial-{firmware}-{boot}{'' if attempt == 1 else '-again'}.log")


def boot_loader_check(args, workdir, firmware, attempt):
    # Boots left on the image by earlier runs must not count for this one.
    _, earlier = read_journal(args.image, set())
    log(f"boot 1: {firmware} firmware and the image's own boot loader")
    vm = Qemu(workdir, args.image, firmware, [], transcript(args, firmware, "loader", attempt),
              args.stall, args.deadline)
    reached = False
    # Why the wait for multi-user.target, or for the power-off, was given up.
    given_up = None
    try:
        # Nothing shows on the serial port after the boot loader, so look into the image's
        # journal from time to time, after the kernel's SysRq sync has written the guest's cache
        # out: first after a minute, then every 20 s.
        # From now on a new line in the journal is a sign of progress too.
        vm.journal_last = ""
        journal_lines = 0
        look = 60
        while vm.proc.poll() is None:
            vm.watch(look - vm.elapsed())
            given_up = vm.out_of_time()
            if given_up or vm.proc.poll() is not None:
                break
            if vm.elapsed() < look:
                continue
            vm.monitor("sendkey alt-sysrq-s")
            vm.watch(3)
            out, _ = read_journal(args.image, earlier)
            lines = out.splitlines()
            if len(lines) > journal_lines:
                vm.journal_grew(lines[journal_lines:])
                journal_lines = len(lines)
            if MULTI_USER.search(out):
                reached = True
                break
            look = vm.elapsed() + 20
        # logind powers the system off when the power button is pressed; a press before it
        # listens is lost, so the button is pressed again now and then.
        pressed = vm.elapsed()
        while reached and vm.proc.poll() is None and not given_up:
            vm.monitor("system_powerdown")
            vm.watch(20)
            given_up = vm.out_of_time()
        stopped = vm.proc.poll() is not None
        took = vm.elapsed()
    finally:
        vm.kill()
    log(f"boot 1: QEMU {'stopped' if stopped else 'killed'} after {took:.0f} s")

    out, _ = read_journal(args.image, earlier)
    with open(os.path.join(args.log_dir, f"journal-{firmware}-loader.txt"), "w") as f:
        f.write(out)
    command_line = re.search(r"^Command line: (.*)$", out, re.M)
    if not command_line:
        raise CheckFailed("the image's journal holds no new boot (the kernel never started or never "
                          "wrote to the disk)" + (f": {given_up}" if given_up else ""))
    if "BOOT_IMAGE=" not in command_line.group(1):
        raise CheckFailed(f"the last boot was not started by GRUB: {command_line.group(1)}")
    efi = re.search(r"^efi: EFI v", out, re.M) is not None
    if efi != (firmware == "uefi"):
        raise CheckFailed(f"the last boot ran under {'UEFI' if efi else 'BIOS'}, not {firmware}")
    if not MULTI_USER.search(out):
        raise CheckFailed("the system booted by its boot loader did not reach multi-user.target: "
                          + (given_up or "QEMU stopped") + f" (journal in {args.log_dir})")
    if not stopped:
        raise CheckFailed(f"the system did not power off when the power button was pressed: {given_up}")
    startup = re.search(r"^Startup finished in (.*)$", out, re.M)
    log(f"boot 1: GRUB started {command_line.group(1).split()[0]}, multi-user.target reached"
        + (f" (startup finished in {startup.group(1)})" if startup else "")
        + f", the power button powered it off after {took - pressed:.0f} s")


def extract_kernel(args, workdir):
    with AttachedImage(args.image) as attached:
        root = attached.mountpoint
        kernel = os.path.join(workdir, "vmlinuz")
        initrd = os.path.join(workdir, "initrd.img")
        for link, copy in (("vmlinuz", kernel), ("initrd.img", initrd)):
            source = os.path.join(root, link)
            if not os.path.lexists(source):
                source = os.path.join(root, "boot", link)
            target = os.path.realpath(source)
            # realpath resolved an absolute link against the host: rebase it on the image.
            if not target.startswith(root):
                target = os.path.join(root, os.readlink(source).lstrip("/"))
            shutil.copyfile(target, copy)
        with open(os.path.join(root, "etc/fstab"), encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2 and fields[1] == "/" and not fields[0].startswith("#"):
                    return kernel, initrd, fields[0]
    raise CheckFailed("the image's /etc/fstab has no root entry")


def device_waits(stall):
    """Kernel command line words that let systemd wait longer for the disk's devices (the
    /dev/disk/by-uuid links of fstab) and for its units to start.

    systemd's 90 s are short for udev under emulation on a loaded machine, where a boot went to
    emergency mode for want of the EFI system partition's and swap's links. The wait stays within
    the stall bound, which would end the boot anyway, so that emergency mode shows on the serial
    port first. systemd before 254 knows no default device timeout on the command line (it keeps
    DefaultDeviceTimeoutSec of system.conf); before 252 the start timeout was the device's too."""
    seconds = max(90, stall * 3 // 4)
    return f"systemd.default_device_timeout_sec={seconds} systemd.default_timeout_start_sec={seconds}"


def login_check(args, workdir, firmware, settings, attempt):
    kernel, initrd, root = extract_kernel(args, workdir)
    log(f"boot 2: the image's kernel with root={root} and a serial console, login as {settings['user']}")
    command_line = f"root={root} ro quiet console=ttyS0,115200 {device_waits(args.stall)}"
    vm = Qemu(workdir, args.image, firmware, ["-kernel", kernel, "-initrd", initrd, "-append", command_line],
              transcript(args, firmware, "login", attempt), args.stall, args.deadline)
    try:
        vm.expect(r"login: ", "login prompt")
        log(f"boot 2: login prompt after {vm.elapsed():.0f} s")
        vm.send(settings["user"] + "\n")
        # login asks in the system's language: English, German or Russian here.
        vm.expect(r"(?i)(pass|kennw)\w*: ?|Пароль: ?", "password prompt")
        vm.send(settings["password"] + "\n")
        answer = vm.expect(r"[$#] |Login incorrect", "shell prompt after logging in")
        if answer.group(0) == b"Login incorrect":
            raise CheckFailed(f"user {settings['user']} could not log in with the configured password")
        # The markers are printed in two pieces so the echoed command line never matches them;
        # every value is one KEY=VALUE line. is-system-running waits for the boot to finish.
        vm.send("printf '%s\\n' '==E2E''-BEGIN=='; echo state=$(systemctl is-system-running --wait);"
                " echo failed=$(systemctl --failed --no-legend --plain | cut -d' ' -f1);"
                " echo hostnamectl=$(hostnamectl hostname); echo hostname=$(hostname);"
                " echo timezone=$(cat /etc/timezone); echo localtime=$(readlink /etc/localtime);"
                " . /etc/default/locale; echo LANG=$LANG; echo locales=$(locale -a);"
                " grep '^XKBLAYOUT=' /etc/default/keyboard; echo groups=$(id -nG);"
                " sed -n 's/^ *\\(CHARMAP\\|CODESET\\)=\"*\\([^\"]*\\)\"*$/\\1=\\2/p'"
                " /etc/default/console-setup;"
                " printf '%s\\n' '==E2E''-END=='\n")
        # The echoed command ends in "'==E2E''-END=='" + newline; the output line has no quotes.
        output = vm.expect(r"==E2E-BEGIN==\r?\n(.*?)==E2E-END==", "command output").group(1)
        # Kernel messages may land between the lines of the output.
        lines = [line for line in output.decode(errors="replace").replace("\r", "").split("\n")
                 if not re.match(r"\[\s*\d+\.\d+\]", line)]
        failures = check_values(lines, settings)
        # The keyboard mode of the first virtual console, as the boot left it, needs root. The
        # prompt and the mode's line are spelled so that the echoed command line matches neither.
        vm.send("sudo -p 'E2E''-SUDO: ' sh -c 'printf \"%s=%s\\n\" KBD_MODE"
                " \"$(LC_ALL=C kbd_mode -C /dev/tty1)\"; systemctl poweroff'\n")
        vm.expect(r"E2E-SUDO: ", "sudo password prompt")
        vm.send(settings["password"] + "\n")
        mode = vm.expect(r"KBD_MODE=([^\r\n]*)\r?\n", "keyboard mode of tty1").group(1).decode()
        if mode != "The keyboard is in Unicode (UTF-8) mode":
            failures.append(f"the console's keyboard is not in UTF-8 mode: kbd_mode says {mode!r}")
        given_up = vm.wait_exit()
        if given_up:
            failures.append(f"the system did not power off through sudo: {given_up}")
        took = vm.elapsed()
    finally:
        vm.kill()
    if failures:
        raise CheckFailed("; ".join(failures))
    log(f"boot 2: logged in, values checked, powered off through sudo after {took:.0f} s")


def check_values(lines, settings):
    values = dict(line.partition("=")[::2] for line in lines if "=" in line)
    failures = []

    def want(name, key, expected):
        got = values.get(key)
        if got != expected:
            failures.append(f"{name} is {got!r}, not {expected!r}")

    want("systemctl is-system-running", "state", "running")
    if values.get("failed"):
        failures.append(f"failed units: {values['failed']}")
    want("hostnamectl hostname", "hostnamectl", settings["hostname"])
    want("hostname", "hostname", settings["hostname"])
    want("/etc/timezone", "timezone", settings["zone"])
    want("/etc/localtime", "localtime", "/usr/share/zoneinfo/" + settings["zone"])
    want("LANG in /etc/default/locale", "LANG", settings["locale"])
    # locale -a spells "de_DE.UTF-8" as "de_DE.utf8".
    normal = re.sub(r"\.utf-?8$", ".utf8", settings["locale"], flags=re.I)
    if normal not in values.get("locales", "").split():
        failures.append(f"locale {settings['locale']} is not generated (locale -a: {values.get('locales')})")
    want("keyboard layout", "XKBLAYOUT", f'"{settings["keyboard"]}"')
    # The text console shows the system language: UTF-8 and a font that holds its letters.
    want("CHARMAP in /etc/default/console-setup", "CHARMAP", "UTF-8")
    language = settings["locale"].split("_")[0]
    if language in CONSOLE_CODESETS:
        want("CODESET in /etc/default/console-setup", "CODESET", CONSOLE_CODESETS[language])
    if "sudo" not in values.get("groups", "").split():
        failures.append(f"user {settings['user']} is not in the sudo group (groups: {values.get('groups')})")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image")
    parser.add_argument("settings")
    parser.add_argument("--firmware", choices=["bios", "uefi"], help="default: firmware= of the settings")
    parser.add_argument("--log-dir", help="keep the serial transcripts and the journal there "
                        "(default: a temporary folder, removed when all checks pass)")
    parser.add_argument("--stall", type=int, default=240,
                        help="seconds without progress of the virtual machine (serial output, disk "
                        "operations, new journal lines) that end a wait (default 240)")
    parser.add_argument("--time-limit", type=int, default=1500,
                        help="seconds the whole check may take, both boots (default 1500)")
    parser.add_argument("--skip-loader-boot", action="store_true", help="only the login boot")
    args = parser.parse_args()

    # Ending through an exception runs every cleanup: QEMU killed, the image detached.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    if os.geteuid() != 0:
        print("boot-check: must run as root (loop devices, mounts)", file=sys.stderr)
        return 1
    started = time.monotonic()
    args.deadline = started + args.time_limit
    keep_logs = args.log_dir is not None
    args.log_dir = os.path.abspath(args.log_dir or tempfile.mkdtemp(prefix="boot-check-logs-"))
    os.makedirs(args.log_dir, exist_ok=True)
    try:
        settings = read_settings(args.settings)
        firmware = args.firmware or settings.get("firmware")
        if firmware not in ("bios", "uefi"):
            raise CheckFailed("firmware must be bios or uefi (--firmware or firmware= in the settings)")
        if firmware == "uefi" and not os.path.exists(OVMF_CODE):
            raise CheckFailed(f"{OVMF_CODE} is missing: install the ovmf package")
        with tempfile.TemporaryDirectory(prefix="boot-check-") as workdir:
            if not args.skip_loader_boot:
                boot_at_most_twice(args.image, "boot 1",
                                   lambda attempt: boot_loader_check(args, workdir, firmware, attempt))
            boot_at_most_twice(args.image, "boot 2",
                               lambda attempt: login_check(args, workdir, firmware, settings, attempt))
        if not keep_logs:
            shutil.rmtree(args.log_dir)
    except CheckFailed as failure:
        print(f"boot-check: FAILED: {failure} (serial transcripts in {args.log_dir})", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as error:
        print(f"boot-check: FAILED: {' '.join(error.cmd)}: {error.stderr.strip()}", file=sys.stderr)
        return 1
    log(f"all checks passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
