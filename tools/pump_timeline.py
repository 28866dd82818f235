#!/usr/bin/env python3
"""Draws the pump line as a timing diagram, from a real run on the simulated
board.

It runs flowcycle for a few cycles with its output on a pseudo-terminal (so
that every line comes out when it is printed), stamps each line as it
arrives, stops the program with SIGINT in an on-phase, and then draws the
board's trace of the pin as an SVG, with the output lines and the SIGINT
marked at their moments. It can also write the trace as a VCD file, for
logic-analyser viewers such as PulseView or GTKWave.

    tools/pump_timeline.py --svg docs/flowcycle-timeline.svg --vcd pump.vcd

A trace already written (BOARDSIM_TRACE=FILE, any program) converts as well,
without the output lines:

    tools/pump_timeline.py --from-trace pin.trace --vcd pin.vcd

Standard library only. Time stamps are CLOCK_MONOTONIC, as the board's."""

import argparse
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import escape

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pump_pin(events):
    """The pump pin: the one the program made an output (None before)."""
    for _, what in events:
        if what.startswith("pinMode "):
            return int(what.split()[1])
    return None


def pump_write(events):
    """The start of the trace line of a pump write, e.g. "digitalWrite 21 "."""
    return f"digitalWrite {pump_pin(events)} "


def read_trace(path):
    events = []
    with open(path, encoding="ascii") as trace:
        for line in trace:
            stamp, _, what = line.rstrip("\n").partition(" ")
            events.append((int(stamp), what))
    return events


def record(program, board_dir, cycles, stop_after_ms):
    """Runs the program; returns (trace events, [(ns, line)], sigint ns)."""
    work = tempfile.mkdtemp(prefix="pump-timeline-")
    trace_path = os.path.join(work, "trace")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("BOARDSIM_") and k != "WIRINGPI_CODES"}
    env["BOARDSIM_TRACE"] = trace_path
    env["LD_LIBRARY_PATH"] = board_dir
    reader, writer = pty.openpty()
    child = subprocess.Popen([program], stdout=writer, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, env=env)
    os.close(writer)
    lines, pending, sigint_ns = [], b"", None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([reader], [], [], 0.001)
        if ready:
            try:
                chunk = os.read(reader, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            now = time.monotonic_ns()
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                lines.append((now, line.decode().rstrip("\r")))
        if sigint_ns is None and os.path.exists(trace_path):
            so_far = read_trace(trace_path)
            highs = [ns for ns, what in so_far
                     if what == pump_write(so_far) + "1"]
            if len(highs) > cycles and \
                    time.monotonic_ns() >= highs[cycles] + stop_after_ms * 1e6:
                sigint_ns = time.monotonic_ns()
                child.send_signal(signal.SIGINT)
        if child.poll() is not None and not ready:
            break
    child.wait(timeout=10)
    os.close(reader)
    events = read_trace(trace_path)
    os.remove(trace_path)
    os.rmdir(work)
    return events, lines, sigint_ns


def pin_steps(events):
    """[(ns, level)] from the first pinMode on; level None before it."""
    steps = []
    write = pump_write(events)
    for ns, what in events:
        if what.startswith(f"pinMode {pump_pin(events)} "):
            steps.append((ns, 0 if not steps else steps[-1][1]))
        elif what.startswith(write):
            steps.append((ns, int(what[len(write):].split()[0])))
    return steps


def write_svg(path, events, lines, sigint_ns):
    width, left, right = 960, 70, 130
    top, wave_high, wave_low = 40, 70, 150
    label_top = 190
    start = events[0][0]
    end = max([events[-1][0]] + [ns for ns, _ in lines]) + 300_000_000
    span = end - start

    def x(ns):
        return left + (ns - start) / span * (width - left - right)

    steps = pin_steps(events)
    height = label_top + 22 * (max(1, min(len(lines), 4)) - 1) + 20
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" '
           f'height="{height}" viewBox="0 0 {width} {height}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="20" font-size="14" font-weight="bold">'
           f'flowcycle: pump line (wiringPi pin {pump_pin(events)}), stopped '
           'by SIGINT in an on-phase</text>',
           f'<text x="10" y="{wave_high + 4}">HIGH</text>',
           f'<text x="10" y="{wave_low + 4}">LOW</text>']
    # Seconds along the bottom.
    seconds = int(span / 1e9)
    for second in range(seconds + 1):
        sx = x(start + second * 1_000_000_000)
        out.append(f'<line x1="{sx:.1f}" y1="{top}" x2="{sx:.1f}" '
                   f'y2="{wave_low + 10}" stroke="#ddd"/>')
        out.append(f'<text x="{sx:.1f}" y="{wave_low + 25}" '
                   f'text-anchor="middle" fill="#666">{second} s</text>')
    # The pump line.
    if steps:
        points = [f"{x(steps[0][0]):.1f},{wave_low}"]
        level_y = wave_low
        for ns, level in steps:
            points.append(f"{x(ns):.1f},{level_y}")
            level_y = wave_high if level else wave_low
            points.append(f"{x(ns):.1f},{level_y}")
        points.append(f"{x(end):.1f},{level_y}")
        out.append('<polyline fill="none" stroke="#1565c0" stroke-width="2.5" '
                   f'points="{" ".join(points)}"/>')
    if sigint_ns is not None:
        sx = x(sigint_ns)
        out.append(f'<line x1="{sx:.1f}" y1="{top}" x2="{sx:.1f}" '
                   f'y2="{wave_low + 10}" stroke="#c62828" stroke-width="1.5" '
                   'stroke-dasharray="4,3"/>')
        out.append(f'<text x="{sx + 4:.1f}" y="{top + 10}" fill="#c62828">'
                   'SIGINT</text>')
    # The output lines, at the moment each came out.
    for index, (ns, line) in enumerate(lines):
        lx = x(ns)
        ly = label_top + 22 * (index % 4)
        out.append(f'<line x1="{lx:.1f}" y1="{wave_low + 32}" x2="{lx:.1f}" '
                   f'y2="{ly - 10}" stroke="#2e7d32"/>')
        out.append(f'<circle cx="{lx:.1f}" cy="{wave_low + 32}" r="3" '
                   'fill="#2e7d32"/>')
        out.append(f'<text x="{lx + 3:.1f}" y="{ly}" fill="#2e7d32">'
                   f'"{escape(line)}"</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as svg:
        svg.write("\n".join(out) + "\n")


def write_vcd(path, events, lines, sigint_ns):
    start = events[0][0]
    changes = []
    for ns, level in pin_steps(events):
        changes.append((ns, f"{level}p"))
    if sigint_ns is not None:
        changes.append((sigint_ns, "1s"))
    for ns, _ in lines:
        changes.append((ns, "1o"))
    changes.sort()
    with open(path, "w", encoding="ascii") as vcd:
        vcd.write("$comment pump line of a run on the simulated board "
                  "$end\n$timescale 1 us $end\n$scope module board $end\n"
                  f"$var wire 1 p pump_line_pin{pump_pin(events)} $end\n"
                  "$var event 1 s sigint $end\n"
                  "$var event 1 o output_line $end\n"
                  "$upscope $end\n$enddefinitions $end\n"
                  "#0\n$dumpvars\nxp\n$end\n")
        for ns, change in changes:
            vcd.write(f"#{(ns - start) // 1000}\n{change}\n")
        for ns, line in lines:
            vcd.write(f"$comment {(ns - start) // 1000} us: {line} $end\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program",
                        default=os.path.join(ROOT, "build/flowcycle/flowcycle"))
    parser.add_argument("--board-dir", default=os.path.join(ROOT, "build/boardsim"),
                        help="where the simulated board's libwiringPi.so is")
    parser.add_argument("--cycles", type=int, default=3,
                        help="full cycles before the stop")
    parser.add_argument("--stop-after-ms", type=float, default=1200,
                        help="the SIGINT, this long into the next on-phase")
    parser.add_argument("--from-trace", metavar="FILE",
                        help="draw this board trace instead of a new run")
    parser.add_argument("--svg", help="write the timing diagram here")
    parser.add_argument("--vcd", help="write the trace as VCD here")
    args = parser.parse_args()
    if not args.svg and not args.vcd:
        parser.error("give --svg, --vcd or both")
    if args.from_trace:
        events, lines, sigint_ns = read_trace(args.from_trace), [], None
    else:
        events, lines, sigint_ns = record(args.program, args.board_dir,
                                          args.cycles, args.stop_after_ms)
    if not events:
        sys.exit("the program left no trace")
    if args.svg:
        write_svg(args.svg, events, lines, sigint_ns)
    if args.vcd:
        write_vcd(args.vcd, events, lines, sigint_ns)
    for ns, line in lines:
        print(f"{(ns - events[0][0]) / 1e6:10.3f} ms  {line}")


if __name__ == "__main__":
    main()
