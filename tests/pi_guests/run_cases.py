#!/usr/bin/env python3
"""The packages' life on an emulated Raspberry Pi, judged from the host.

Boots the guest's SD image under qemu-system (one session, with reboots),
drives its serial console as root, and judges each case from what the
emulated GPIO block was written, in order: qemu's trace of that block's
memory region, with the host's time of each write. The units' states come
through the console. Each case prints the guest's kernel, systemd and board
revision, then its verdict; the exit status is 1 if any case failed.
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import time

PROMPT = re.compile(rb'root@pi:[^\n]*# $')
# The GPIO block's registers (BCM2835 and later): function select, set, clear.
GPFSEL0, GPSET0, GPCLR0 = 0x00, 0x1C, 0x28


class Guest:
    """qemu-system, its serial console and QMP, and its GPIO trace."""

    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.trace = os.path.join(self.work, 'gpio.trace')
        self.console = open(os.path.join(self.work, 'console.log'), 'ab')
        self.buf = b''
        self.seq = 0
        self.resets = []
        for name in ('serial.sock', 'qmp.sock', 'trace.fifo'):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                os.unlink(path)
        # qemu traces every write to a memory region, the SD card's data
        # among them (hundreds of MB): only the GPIO block's are kept.
        fifo = os.path.join(self.work, 'trace.fifo')
        os.mkfifo(fifo)
        self.filter = subprocess.Popen(
            ['grep', '--line-buffered', "name 'bcm2835_gpio'"],
            stdin=os.open(fifo, os.O_RDWR), stdout=open(self.trace, 'wb'))
        append = ('console=ttyAMA0,115200 root=/dev/mmcblk0 rootwait rw '
                  'modprobe.blacklist=vchiq quiet')
        # Fewer than 4 processors: one emulator thread boots faster than
        # four that share them.
        threads = 'multi' if len(os.sched_getaffinity(0)) >= 4 else 'single'
        if args.machine == 'raspi2b':
            # The Pi 2's kernel on one of its four cores, in one thread: a
            # 32-bit Arm kernel's TLB flushes reach every core, and qemu
            # stops all four threads for each; its boot then took minutes.
            append += ' maxcpus=1'
            threads = 'single'
        command = [
            args.qemu, '-M', args.machine, '-accel', 'tcg,thread=' + threads,
            '-kernel', args.kernel, '-initrd', args.initrd, '-dtb', args.dtb,
            '-append', append,
            '-drive', 'file=%s,if=sd,format=raw' % args.image,
            '-chardev', 'socket,id=serial,path=%s/serial.sock,server=on,wait=on' % self.work,
            '-serial', 'chardev:serial',
            '-qmp', 'unix:%s/qmp.sock,server=on,wait=off' % self.work,
            '-display', 'none', '-monitor', 'none',
            '-D', fifo, '-msg', 'timestamp=on',
            # Every write to a memory region; only the GPIO block's are read.
            '-trace', 'memory_region_ops_write',
        ]
        print('booting: ' + ' '.join(command), flush=True)
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, 'qemu.err'), 'wb'))
        try:
            self.serial = self._connect('serial.sock')
            self.qmp = self._connect('qmp.sock').makefile('rwb')
            self._qmp_read()
            self.qmp_command('qmp_capabilities')
        except Exception:
            self.end()
            raise

    def _connect(self, name):
        path = os.path.join(self.work, name)
        deadline = time.time() + 60
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                return sock
            except OSError:
                if time.time() > deadline or self.qemu.poll() is not None:
                    raise RuntimeError('qemu gave no %s' % name)
                time.sleep(0.05)

    def _qmp_read(self):
        message = json.loads(self.qmp.readline())
        if message.get('event') == 'RESET':
            stamp = message['timestamp']
            self.resets.append(stamp['seconds'] + stamp['microseconds'] / 1e6)
        return message

    def qmp_command(self, name, **arguments):
        message = {'execute': name}
        if arguments:
            message['arguments'] = arguments
        self.qmp.write(json.dumps(message).encode() + b'\n')
        self.qmp.flush()
        while True:
            reply = self._qmp_read()
            if 'return' in reply or 'error' in reply:
                return reply

    def poll_events(self):
        """Reads the QMP events that came (a reset's time, above)."""
        self.qmp_command('query-status')

    def expect(self, pattern, timeout):
        deadline = time.time() + timeout
        while True:
            found = pattern.search(self.buf)
            if found:
                self.buf = self.buf[found.end():]
                return found
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError('the console showed no %r in %d s; it ended with %r'
                                   % (pattern.pattern, timeout, self.buf[-400:]))
            self.serial.settimeout(min(left, 1.0))
            try:
                data = self.serial.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise EOFError('the console closed while waiting for %r' % pattern.pattern)
            self.console.write(data)
            self.console.flush()
            self.buf += data

    def wait_shell(self, timeout=900):
        """The root shell, quiet, with the host's time (no clock on the board)."""
        self.expect(PROMPT, timeout)
        self.run('stty -echo; dmesg -n 1')
        self.run('date -u -s @%.3f >/dev/null' % time.time())

    def run(self, command, timeout=300):
        """Runs one shell line; returns its status and its output."""
        self.seq += 1
        number = self.seq
        line = ("printf '\\n@@B%%s@@\\n' %d; %s; printf '\\n@@E%%s %%d@@\\n' %d $?\n"
                % (number, command, number))
        self.buf = b''
        self.serial.sendall(line.encode())
        self.expect(re.compile(rb'@@B%d@@\r?\n' % number), timeout)
        end = self.expect(re.compile(rb'([\s\S]*?)\r?\n@@E%d (\d+)@@' % number), timeout)
        self.expect(PROMPT, 60)
        return int(end.group(2)), end.group(1).decode('utf-8', 'replace').replace('\r\n', '\n')

    def must(self, command, timeout=300):
        status, output = self.run(command, timeout)
        if status != 0:
            raise CaseFailed('%r ended with status %d:\n%s' % (command, status, output))
        return output

    def reboot(self):
        """systemctl reboot; qemu resets the board and it boots again. What
        the console shows before the reset (a prompt, say) is not the new
        boot's."""
        resets = len(self.resets)
        # No clock on the board: the next boot's clock starts from this
        # file's time, not from one far behind. A jump forward at login
        # would have the timer make up runs that were never missed.
        self.run('touch /usr/lib/clock-epoch')
        self.serial.sendall(b'systemctl reboot\n')
        deadline = time.time() + 300
        while len(self.resets) == resets:
            if time.time() > deadline:
                raise CaseFailed('the board was not reset in 300 s')
            time.sleep(0.5)
            self.poll_events()
        self.serial.settimeout(0.2)
        try:
            while self.serial.recv(65536):
                pass
        except socket.timeout:
            pass
        self.buf = b''
        self.wait_shell()

    def poweroff(self):
        try:
            self.serial.sendall(b'systemctl poweroff\n')
            self.qemu.wait(timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            pass
        self.end()

    def end(self):
        """qemu and the trace's filter ended, whatever became of the guest."""
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        time.sleep(0.5)
        self.filter.terminate()

    def wait_idle(self):
        """Until systemd has no job left and no run goes on: what a case
        begins from."""
        self.run('systemctl is-system-running --wait >/dev/null', 600)
        # (A subshell: its exit is not the login shell's.)
        self.must('(for i in $(seq 600); do [ -z "$(systemctl list-jobs --no-legend)" ] && '
                  '! systemctl is-active -q flowburst.service && exit 0; sleep 0.5; done; exit 1)', 400)

    def pin_events(self):
        """The pump pin's writes so far: (host time, 'on', 'off' or 'output')."""
        bcm = self.args.bcm
        bit = 1 << bcm
        on_register = GPSET0 if self.args.active == 'high' else GPCLR0
        events = []
        pattern = re.compile(r"^\d+@([0-9.]+):memory_region_ops_write .* addr 0x([0-9a-f]+) "
                             r"value 0x([0-9a-f]+) size \d+ name 'bcm2835_gpio'")
        with open(self.trace, errors='replace') as trace:
            for line in trace:
                found = pattern.match(line)
                if not found:
                    continue
                when = float(found.group(1))
                offset = int(found.group(2), 16) & 0xFFF
                value = int(found.group(3), 16)
                if offset in (GPSET0, GPCLR0) and value & bit:
                    events.append((when, 'on' if offset == on_register else 'off'))
                elif offset == GPFSEL0 + 4 * (bcm // 10):
                    mode = (value >> (3 * (bcm % 10))) & 7
                    events.append((when, 'output' if mode == 1 else 'input'))
        return events

    def events_since(self, since):
        return [event for event in self.pin_events() if event[0] >= since]

    def wait_for(self, kind, since, timeout):
        """Waits for the pin's next event of KIND after SINCE; its time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for when, what in self.events_since(since):
                if what == kind:
                    return when
            time.sleep(0.2)
        raise CaseFailed('no %s write to the pin in %d s' % (kind, timeout))


class CaseFailed(Exception):
    pass


def levels(events):
    """The on and off writes alone, as written."""
    return [(when, what) for when, what in events if what in ('on', 'off')]


def describe(events, since):
    return ', '.join('%s at %+.3f s' % (what, when - since) for when, what in events) or 'none'


def phases(events):
    """The line's phases from its on and off writes: (level, start, length)."""
    changes = []
    for when, what in levels(events):
        if not changes or changes[-1][1] != what:
            changes.append((when, what))
    return [(what, when, following[0] - when)
            for (when, what), following in zip(changes, changes[1:])]


def check_length(name, length, expected_ms):
    """A phase lasts its time: never shorter, and not far longer (the guest's
    timers run late on a loaded machine, never early; the bound only tells
    a build's wrong time)."""
    expected = expected_ms / 1000
    if length < expected - 0.01 or length > expected * 2 + 1:
        raise CaseFailed('%s lasted %.3f s, not %.3f s' % (name, length, expected))


def unit_state(guest, unit):
    return guest.run('for p in ActiveState SubState Result; do systemctl show -p $p --value %s; done | paste -sd/'
                     % unit)[1].strip()


def case_install(guest, args):
    guest.must('dpkg -i /root/debs/wiringpi_*.deb /root/debs/flowpump_%s_*.deb' % args.version, 600)
    # The postinst's trigger asks udev; its answer comes a moment later.
    guest.must('udevadm settle')
    mode = guest.must('stat -c %G:%a /dev/gpiomem').strip()
    if mode != 'gpio:660':
        raise CaseFailed('/dev/gpiomem is %s after the install, not gpio:660' % mode)
    state = unit_state(guest, 'sys-subsystem-flowpump-gpiomem.device')
    if not state.startswith('active/plugged'):
        raise CaseFailed('the device unit is %s, not active/plugged' % state)
    # On a Pi the boot's wait for that unit is not skipped.
    status, said = guest.run('grep "^Condition" /usr/lib/systemd/system/sys-subsystem-flowpump-gpiomem.device.d/'
                             'flowpump.conf | tr "\\n" "\\0" | xargs -0 systemd-analyze condition')
    if status != 0:
        raise CaseFailed("the device unit's wait is skipped on this board: %s" % said)
    return 'the gpio group and the device unit: %s, its wait kept' % state


def case_cycle(guest, args):
    since = time.time()
    guest.must('systemctl enable --now flowcycle.service')
    first_on = guest.wait_for('on', since, 60)
    cycle = (args.on_ms + args.off_ms) / 1000
    time.sleep(2 * cycle + 1 - (time.time() - first_on))
    events = guest.events_since(since)
    written = levels(events)
    if not written or written[0][1] != 'off':
        raise CaseFailed('the first write was not the off level: %s' % describe(written, since))
    seen = phases([event for event in events if event[0] >= first_on])
    on_phases = [p for p in seen if p[0] == 'on']
    off_phases = [p for p in seen if p[0] == 'off']
    if len(on_phases) < 2 or len(off_phases) < 1:
        raise CaseFailed('too few phases: %s' % describe(written, since))
    for what, _, length in seen:
        check_length('an %s-phase' % what, length, args.on_ms if what == 'on' else args.off_ms)
    return '%d on- and %d off-phases at their times' % (len(on_phases), len(off_phases))


def from_first_setup(events):
    """What the pin was written from the first set-up (the pin made an
    output: a fail-safe's, or a program's) on, in order."""
    kinds = [kind for _, kind in events]
    return kinds[kinds.index('output'):] if 'output' in kinds else []


def failsafe_off(guest, since, what):
    """After WHAT (asked for at SINCE): a fail-safe's set-up, then the off
    level, and no on after that set-up."""
    events = guest.events_since(since)
    after = from_first_setup(events)
    if 'off' not in after or 'on' in after:
        raise CaseFailed('after %s no fail-safe drove the line off and kept it so: %s'
                         % (what, describe(events, since)))


def wait_failsafe(guest, since, timeout):
    """Waits for the first fail-safe's set-up after SINCE, and its off."""
    setup = guest.wait_for('output', since, timeout)
    return guest.wait_for('off', setup, timeout)


def case_stop_and_kill(guest, args):
    guest.wait_for('on', time.time(), 30)
    since = time.time()
    guest.must('systemctl stop flowcycle.service')
    wait_failsafe(guest, since, 30)
    time.sleep(1)
    failsafe_off(guest, since, 'systemctl stop')
    guest.must('systemctl start flowcycle.service')
    on = guest.wait_for('on', since, 30)
    since = time.time()
    guest.must('systemctl kill -s KILL flowcycle.service')
    wait_failsafe(guest, since, 30)
    time.sleep(1)
    # Its restart comes 10 s after the kill: before it, nothing drives on.
    failsafe_off(guest, since, 'systemctl kill -s KILL')
    state = unit_state(guest, 'flowcycle.service')
    guest.must('systemctl stop flowcycle.service; systemctl reset-failed flowcycle.service')
    return 'off after the stop and after the kill (%s, on since %.1f s)' % (state, since - on)


def case_run_over_cycle(guest, args):
    guest.must('systemctl start flowcycle.service')
    guest.wait_for('on', time.time(), 30)
    since = time.time()
    guest.must('systemctl start flowburst.service')
    guest.must('while systemctl is-active -q flowburst.service flowpump-guard@flowburst.service; '
               'do sleep 0.5; done', 120)
    # The cycle's fail-safe, or the run's own set-up, comes first; after
    # it the stopped cycle writes nothing, so the next on is the run's.
    run_on = guest.wait_for('on', guest.wait_for('output', since, 30), 30)
    run_off = guest.wait_for('off', run_on, 10)
    back = guest.wait_for('on', run_off, 30)
    before = levels([event for event in guest.events_since(since) if event[0] < run_on])
    if not before or before[-1][1] != 'off':
        raise CaseFailed('the cycle was not off when the run began: %s' % describe(before, since))
    during = levels([event for event in guest.events_since(run_on) if event[0] < back])
    if [what for _, what in during][:2] != ['on', 'off'] or any(what == 'on' for _, what in during[2:]):
        raise CaseFailed('the run was not one on-phase: %s' % describe(during, since))
    check_length("the run's on-phase", run_off - run_on, args.run_ms)
    state = unit_state(guest, 'flowcycle.service')
    if not state.startswith('active/running'):
        raise CaseFailed('the cycle is %s after the run, not back' % state)
    return ('the cycle off, the run on for %.3f s, the cycle back %.1f s later (%s)'
            % (run_off - run_on, back - run_off, state))


def after_boot(guest, since):
    """The pin's writes in the boot after SINCE: the boot fail-safe's off first."""
    resets = [reset for reset in guest.resets if reset >= since]
    if not resets:
        raise CaseFailed('qemu saw no reset of the board')
    # Once the boot's jobs are done, the boot fail-safe has run, or failed.
    guest.run('systemctl is-system-running --wait', 600)
    state = unit_state(guest, 'flowpump-off.service')
    if state != 'active/exited/success':
        raise CaseFailed('flowpump-off.service is %s' % state)
    first_on = guest.wait_for('on', resets[-1], 60)
    events = guest.events_since(resets[-1])
    before = levels([event for event in events if event[0] < first_on])
    if not before or before[0][1] != 'off':
        raise CaseFailed('the boot wrote no off level before the cycle: %s'
                         % describe(levels(events), resets[-1]))
    return resets[-1], before[0][0], first_on


def case_reboot(guest, args):
    guest.must('systemctl enable flowburst.timer')
    since = time.time()
    guest.reboot()
    reset, off, on = after_boot(guest, since)
    return 'off %.1f s after the reset, the cycle on %.1f s after it' % (off - reset, on - reset)


LATE_LOADER = '''[Unit]
Description=The GPIO memory device, late
DefaultDependencies=no
[Service]
Type=oneshot
ExecStart=/bin/sleep 10
ExecStart=/sbin/modprobe gpiomem
[Install]
WantedBy=sysinit.target
'''
# udev takes its time over the node: its group comes later still.
SLOW_RULE = 'KERNEL=="gpiomem", PROGRAM="/bin/sleep 5"\n'


def case_late_device(guest, args):
    guest.must("printf '%s' > /etc/systemd/system/gpiomem-late.service" % LATE_LOADER.replace('\n', '\\n'))
    guest.must("printf '%s' > /etc/udev/rules.d/59-slow-gpiomem.rules" % SLOW_RULE.replace('\n', '\\n'))
    guest.must('mv /etc/modules-load.d/gpiomem.conf /root/ && systemctl enable gpiomem-late.service')
    since = time.time()
    guest.reboot()
    reset, off, on = after_boot(guest, since)
    times = guest.must(
        'systemctl show -p ExecMainStartTimestampMonotonic --value gpiomem-late.service; '
        'for unit in sys-subsystem-flowpump-gpiomem.device flowpump-off.service; do '
        'systemctl show -p ActiveEnterTimestampMonotonic --value $unit; done').split()
    loaded, plugged, fail_safe = (int(value) / 1e6 for value in times)
    if not loaded <= plugged <= fail_safe:
        raise CaseFailed('not in order: module loaded %.1f s, device seen %.1f s, fail-safe done %.1f s'
                         % (loaded, plugged, fail_safe))
    guest.must('systemctl disable gpiomem-late.service && rm /etc/systemd/system/gpiomem-late.service '
               '/etc/udev/rules.d/59-slow-gpiomem.rules && mv /root/gpiomem.conf /etc/modules-load.d/')
    return ('the node %.1f s into the boot, the device seen %.1f s, the fail-safe done %.1f s; '
            'off %.1f s after the reset, the cycle on %.1f s after it'
            % (loaded, plugged, fail_safe, off - reset, on - reset))


def programs_left(guest):
    return guest.run("ps -eo pid=,comm= | awk '$2 ~ /^(flowcycle|flowburst|flowpump-off)$/'")[1].strip()


def case_upgrade(guest, args):
    guest.wait_for('on', time.time(), 30)
    before = guest.must('systemctl show -p MainPID --value flowcycle.service').strip()
    since = time.time()
    guest.must('dpkg -i /root/debs/flowpump_%s_*.deb' % args.upgrade_version, 600)
    # The old program stopped, a fail-safe's off, and only then the new
    # program's on.
    events = guest.events_since(since)
    after = from_first_setup(events)
    if 'off' not in after or ('on' in after and after.index('on') < after.index('off')):
        raise CaseFailed('the upgrade did not drive the line off before the new cycle: %s'
                         % describe(events, since))
    version = guest.must("dpkg-query -W -f '${Version}' flowpump").strip()
    now = guest.must('systemctl show -p MainPID --value flowcycle.service').strip()
    left = programs_left(guest)
    if version != args.upgrade_version or now in ('0', before) or left.split() != [now, 'flowcycle']:
        raise CaseFailed('after the upgrade: version %s, the cycle %s (before %s), running: %s'
                         % (version, now, before, left or 'nothing'))
    setup = next(when for when, kind in events if kind == 'output')
    return 'off at %+.3f s, then the new cycle (%s)' % (setup - since, left)


def case_remove(guest, args):
    guest.wait_for('on', time.time(), 30)
    since = time.time()
    guest.must('dpkg -r flowpump', 600)
    time.sleep(1)
    failsafe_off(guest, since, 'the removal')
    left = programs_left(guest)
    units = guest.run("systemctl list-units --no-legend --plain 'flowcycle*' 'flowburst*' 'flowpump*'")[1].strip()
    if left or units:
        raise CaseFailed('after the removal, running: %s; units: %s' % (left or 'nothing', units or 'none'))
    return 'off, nothing left running'


def case_purge(guest, args):
    guest.must('dpkg -P flowpump', 600)
    status = guest.run("dpkg-query -W -f '${db:Status-Status}' flowpump 2>/dev/null")[1].strip()
    left = guest.run('ls -d /etc/systemd/system/*.wants/flow* /usr/lib/systemd/system/flow* '
                     '/usr/lib/systemd/system/sys-subsystem-flowpump-gpiomem.device.d '
                     '/var/lib/systemd/deb-systemd-helper-enabled/*flow* 2>/dev/null')[1].strip()
    if status not in ('', 'not-installed') or left:
        raise CaseFailed('after the purge: %s; left: %s' % (status, left))
    return 'nothing of the package left'


CASES = [
    ('install', case_install),
    ('cycle', case_cycle),
    ('stop-and-kill', case_stop_and_kill),
    ('run-over-cycle', case_run_over_cycle),
    ('reboot', case_reboot),
    ('late-device', case_late_device),
    ('upgrade', case_upgrade),
    ('remove', case_remove),
    ('purge', case_purge),
]


def main():
    parser = argparse.ArgumentParser()
    for name in ('qemu', 'machine', 'kernel', 'initrd', 'dtb', 'image', 'work',
                 'version', 'upgrade-version', 'active', 'release'):
        parser.add_argument('--' + name, required=True)
    for name in ('bcm', 'run-ms', 'on-ms', 'off-ms'):
        parser.add_argument('--' + name, type=int, required=True)
    args = parser.parse_args()
    # A few cases by name (a developer's run): those that others need first
    # are not added.
    chosen = os.environ.get('FLOWPUMP_BOARD_CASES')
    cases = [case for case in CASES if not chosen or case[0] in chosen.split(',')]
    guest = Guest(args)
    failed = []
    try:
        guest.wait_shell()
        guest.poll_events()
        identity = guest.must(
            'echo "$(uname -r) $(uname -m), $(systemctl --version | head -n 1),'
            ' board revision $(od -An -tx1 /proc/device-tree/system/linux,revision | tr -d " ")"').strip()
        print('guest: Debian %s on %s: %s' % (args.release, args.machine, identity), flush=True)
        for name, case in cases:
            try:
                guest.wait_idle()
                said = case(guest, args)
                print('case %s: passed: %s (%s)' % (name, said, identity), flush=True)
            except (CaseFailed, TimeoutError) as fault:
                failed.append(name)
                print('case %s: FAIL: %s (%s)' % (name, fault, identity), flush=True)
                print(guest.run('journalctl -b -n 60 --no-pager -o short-monotonic')[1], flush=True)
                if name == 'install':
                    break
    finally:
        try:
            guest.poweroff()
        except OSError:
            guest.qemu.kill()
    if failed:
        print('FAIL: %s' % ', '.join(failed))
        return 1
    print('every case passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
