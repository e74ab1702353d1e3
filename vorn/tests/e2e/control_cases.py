"""Control-mode cases for 90-control.sh: control_cases.py CASE runs one case
against the server of the test's private VORN_TMPDIR and exits non-zero
with a message when it fails."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_client import ControlClient  # noqa: E402

VORN = os.environ["VORN_BIN"]


def vorn(*args):
    return subprocess.run([VORN] + list(args), capture_output=True, text=True)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def expect_in_order(events, expected, what):
    """The expected lines appear in events in this order (others between)."""
    at = 0
    for line in events:
        if at < len(expected) and line == expected[at]:
            at += 1
    check(at == len(expected), "%s: missing %r after %r in %r" %
          (what, expected[at] if at < len(expected) else None,
           expected[:at], events))


def raw_pane(script):
    """A pane command on a raw terminal (no newline translation)."""
    return "stty raw -echo; %s; exec sleep 600" % script


def case_guards():
    """Every line gets one guard pair; errors and parse errors do not end
    the session."""
    c = ControlClient(["new-session", "-s", "guards", "-x", "80", "-y", "24"])
    lines = [
        ("display-message -p hello", True, ["hello"]),
        ("display-message -p '#{session_name}'", True, ["guards"]),
        ("bogus-command", False, ["parse error: unknown command: bogus-command"]),
        ("select-window -t :99", False, None),
        ("display-message -p {", False, ["parse error: syntax error"]),
        ("list-sessions -F '#{session_name}'", True, ["guards"]),
    ]
    for text, ok, out in lines:
        r = c.command(text)
        check(r.ok == ok, "%r: expected %s, got %r" % (text, ok, r.lines))
        if out is not None:
            check(r.lines == out, "%r: output %r" % (text, r.lines))
        if not ok:
            check(len(r.lines) == 1, "%r: one error line: %r" % (text, r.lines))
    # Each guard pair is one begin and one end or error with its number.
    begins = [e for e in c.events if e.startswith("%begin ")]
    closes = [e for e in c.events if e.startswith(("%end ", "%error "))]
    check(len(begins) == len(closes), "unbalanced guards: %r" % c.events)
    for b, e in zip(begins, closes):
        check(b.split()[1:] == e.split()[1:], "guard pair %r / %r" % (b, e))
    # Two commands on one line: a guard pair each.
    before = len(c.replies)
    c.send("display-message -p one ; display-message -p two")
    c.wait("two replies", lambda: len(c.replies) >= before + 2)
    check([r.lines for r in c.replies[before:]] == [["one"], ["two"]],
          "two commands: %r" % [r.lines for r in c.replies[before:]])
    r = c.command("display-message -p still-here")
    check(r.lines == ["still-here"], "session goes on: %r" % r.lines)
    c.send("")
    # Errors make the client's exit status 1.
    check(c.finish() == 1, "exit status")
    check(c.events[-1] == "%exit", "last line %r" % c.events[-1])


def ids(c, fmt, target):
    r = c.command("display-message -p -t '%s' '%s'" % (target, fmt))
    check(r.ok, "display %s: %r" % (fmt, r.lines))
    return r.lines[0]


def case_notifications():
    """Creating, renaming, linking and closing sessions, windows and panes."""
    c = ControlClient(["new-session", "-s", "main", "-x", "80", "-y", "24"])
    c.command("set -g automatic-rename off")
    c.command("rename-window first")
    sid = ids(c, "#{session_id}", "main")
    w1 = ids(c, "#{window_id}", "main")
    p1 = ids(c, "#{pane_id}", "main")
    c.command("new-window -n second")
    w2 = ids(c, "#{window_id}", "main:second")
    c.command("rename-window -t main:second renamed")
    c.command("rename-session main2")
    c.command("new-session -d -s other")
    c.command("new-window -d -t other -n away")
    away = ids(c, "#{window_id}", "other:away")
    c.command("link-window -d -s other:away -t main2:9")
    c.command("split-window -t main2:renamed")
    pane = ids(c, "#{pane_id}", "main2:renamed")
    c.command("select-pane -t main2:renamed.0")
    first_pane = ids(c, "#{pane_id}", "main2:renamed")
    c.command("kill-window -t main2:9")
    c.command("kill-session -t other")
    c.command("link-window -d -s main2:renamed -t main2:8")
    c.command("unlink-window -t main2:8")
    c.command("select-window -t main2:first")
    c.command("copy-mode -t main2:first")
    c.wait("last notification", lambda: any(
        e.startswith("%pane-mode-changed") for e in c.events))
    events = c.notifications()
    expect_in_order(events, [
        "%sessions-changed",
        "%%session-changed %s main" % sid,
        "%%window-renamed %s first" % w1,
        "%%window-add %s" % w2,
        "%%session-window-changed %s %s" % (sid, w2),
        "%%window-renamed %s renamed" % w2,
        "%%session-renamed %s main2" % sid,
        "%sessions-changed",
        "%unlinked-window-add " + away,
        "%window-add " + away,
        "%%window-pane-changed %s %s" % (w2, pane),
        "%%window-pane-changed %s %s" % (w2, first_pane),
        # Killed while linked into this client's session.
        "%window-close " + away,
        "%sessions-changed",
        "%window-add " + w2,
        # Unlinked from one index, still at the other.
        "%window-close " + w2,
        "%%session-window-changed %s %s" % (sid, w1),
        "%pane-mode-changed " + p1,
    ], "notifications")
    # Another client attaching and leaving.
    other = ControlClient(["attach", "-t", "main2"])
    other.command("display-message -p attached")
    name = "client-%d" % other.proc.pid
    other.send("")
    other.finish()
    c.wait("the other client", lambda: "%client-detached " + name in c.events)
    expect_in_order(c.notifications(), [
        "%%client-session-changed %s %s main2" % (name, sid),
        "%client-detached " + name], "another client")
    layouts = [e for e in events if e.startswith("%%layout-change %s " % w2)]
    check(layouts, "layout change after split: %r" % events)
    check(re.match(r"^%layout-change @\d+ [0-9a-f]{4},\S+ [0-9a-f]{4},\S+ \S*$",
                   layouts[0]), "layout line %r" % layouts[0])
    c.send("")
    c.finish()


def first_index(events, prefix):
    for i, line in enumerate(events):
        if line.startswith(prefix):
            return i
    return None


def case_order():
    """A window is announced before anything else about it; windows of the
    client's own session close as %window-close."""
    c = ControlClient(["new-session", "-s", "own", "-x", "80", "-y", "24"])
    c.command("new-window 'exec sleep 600'")
    own = ids(c, "#{window_id}", "own:1")
    c.command("new-session -d -s far 'exec sleep 600'")
    far = ids(c, "#{window_id}", "far:0")
    c.command("kill-window -t own:1")
    c.wait("the close", lambda: any(e.endswith("-close " + own) for e in c.events))
    events = c.notifications()
    for word, w in (("window", own), ("unlinked-window", far)):
        add = first_index(events, "%%%s-add %s" % (word, w))
        check(add is not None, "no %s-add for %s: %r" % (word, w, events))
        for line in events:
            if w in line.split() and not line.startswith("%%%s-add" % word):
                check(events.index(line) > add, "%r before the add: %r" % (line, events))
    check("%window-close " + own in events, "own window closed: %r" % events)
    check("%unlinked-window-close " + own not in events, "closed as unlinked: %r" % events)
    c.send("")
    c.finish()


def case_output():
    """Pane output arrives complete: control bytes, backslashes, UTF-8 and
    bytes that are not UTF-8, escaped as octal."""
    data = "a\\nb\\\\c\\001\\033[1m\\377\\303\\251 d\\r\\n"
    expect = b"a\nb\\c\x01\x1b[1m\xff\xc3\xa9 d\r\n"
    c = ControlClient(["new-session", "-s", "out", "-x", "80", "-y", "24",
                       raw_pane("sleep 0.5; printf '%s'" % data)])
    pane = int(ids(c, "#{pane_id}", "out")[1:])
    c.wait("pane output", lambda: c.output.get(pane, b"").endswith(b"\r\n"))
    got = c.output[pane]
    check(got.endswith(expect), "unescaped output %r" % got)
    raw = c.escaped[pane]
    check(b"a\\012b\\134c\\001\\033[1m\xff\xc3\xa9 d\\015\\012" in raw,
          "escaped form %r" % raw)
    # Every byte below 32 and every backslash is escaped on the wire.
    check(re.search(rb"[\x00-\x1f]", raw) is None, "raw control byte in %r" % raw)
    c.send("")
    c.finish()


def case_big_output():
    """A large output of every byte value arrives whole and in order."""
    with open("big.bin", "wb") as f:
        block = bytes(range(256)) * 64 + "é→漢\\".encode() * 100
        f.write(block * 64)
    expect = open("big.bin", "rb").read()
    c = ControlClient(["new-session", "-s", "big", "-x", "80", "-y", "24",
                       raw_pane("sleep 0.5; cat big.bin")])
    pane = int(ids(c, "#{pane_id}", "big")[1:])
    c.wait("all output", lambda: len(c.output.get(pane, b"")) >= len(expect), 60)
    check(c.output[pane] == expect, "output differs (%d bytes of %d)" %
          (len(c.output[pane]), len(expect)))
    c.send("")
    c.finish()


def output_stops(c, pane, why):
    """What was written before goes on arriving, then no more for a second;
    the pane output so far."""
    n = -1
    end = time.time() + 20
    while n != len(c.output.get(pane, b"")):
        check(time.time() < end, "output goes on with %s" % why)
        n = len(c.output.get(pane, b""))
        time.sleep(1)
        c.pump(0.1)
    return n


def case_flow():
    """A client that stops reading is paused with pause-after while another
    client and the pane keep running; continuing resumes from the pane's
    current output; pane states on and off."""
    vorn("new-session", "-d", "-s", "flow", "-x", "80", "-y", "24",
         raw_pane("i=0; while :; do i=$((i+1)); printf 'line %06d ................'"
                  "'..............................................\\r\\n' $i; done"))
    pane = int(vorn("display", "-p", "-t", "flow", "#{pane_id}").stdout.strip()[1:])
    stuck = ControlClient(["attach", "-t", "flow"])
    stuck.command("refresh-client -f pause-after=1")
    good = ControlClient(["attach", "-t", "flow"])
    good.command("display -p ready")
    # stuck reads nothing from here on; good keeps reading.
    # Long enough for the stalled client's oldest output to pass a second.
    start = len(good.output.get(pane, b""))
    until = time.time() + 3
    good.wait("output while the other client stalls",
              lambda: len(good.output.get(pane, b"")) > start + (1 << 20) and
              time.time() > until, 60)
    stuck.wait("pause", lambda: "%%pause %%%d" % pane in stuck.events, 30)
    check(any(e.startswith("%%extended-output %%%d " % pane) for e in stuck.events),
          "extended output before the pause")
    paused_at = len(stuck.output.get(pane, b""))
    time.sleep(0.5)
    stuck.pump(0.2)
    check(len(stuck.output.get(pane, b"")) == paused_at, "no output while paused")
    r = stuck.command("refresh-client -A '%%%d:continue'" % pane)
    check(r.ok, "continue: %r" % r.lines)
    stuck.wait("continue", lambda: "%%continue %%%d" % pane in stuck.events)
    stuck.wait("output after continue",
               lambda: len(stuck.output.get(pane, b"")) > paused_at + 1000, 30)
    # Output resumes at a later line than the one before the pause.
    before = re.findall(rb"line (\d+)", stuck.output[pane][:paused_at])
    after = re.findall(rb"line (\d+)", stuck.output[pane][paused_at:])
    check(before and after and int(after[1]) > int(before[-1]) + 1,
          "skipped what was produced while paused")

    # Off: no more output for this client; on: output again.
    good.command("refresh-client -A '%%%d:off'" % pane)
    n = output_stops(good, pane, "off")
    good.command("refresh-client -A '%%%d:on'" % pane)
    good.wait("output when on", lambda: len(good.output[pane]) > n + 1000)
    good.command("refresh-client -f no-output")
    output_stops(good, pane, "no-output")
    for c in (good, stuck):
        c.send("")
        c.finish(30)


def case_exit_flushes():
    """An empty line ends the client once its queued output is written."""
    c = ControlClient(["new-session", "-s", "bye", "-x", "80", "-y", "24",
                       raw_pane("sleep 0.3; i=0; while [ $i -lt 2000 ]; do "
                                "printf 'row %d\\r\\n' $i; i=$((i+1)); done; printf END")])
    pane = int(ids(c, "#{pane_id}", "bye")[1:])
    c.wait("the end of the output", lambda: c.output.get(pane, b"").endswith(b"END"), 30)
    c.send("display-message -p last")
    c.send("")
    check(c.finish() == 0, "exit status")
    check("last" in [l for r in c.replies for l in r.lines], "last command ran")
    check(c.events[-1] == "%exit", "last line %r" % c.events[-1])


def case_sizes():
    """refresh-client -C: the client's size, a window's size, errors."""
    c = ControlClient(["new-session", "-s", "sz", "-x", "80", "-y", "24"])
    size = "#{window_width}x#{window_height}"
    r = c.command("refresh-client -C 100x30")
    check(r.ok, "-C 100x30: %r" % r.lines)
    check(ids(c, size, "sz") == "100x30", "window follows the client's size")
    c.command("refresh-client -C 90,20")
    check(ids(c, size, "sz") == "90x20", "comma form")
    w = ids(c, "#{window_id}", "sz")
    c.command("refresh-client -C %s:60x15" % w)
    check(ids(c, size, "sz") == "60x15", "window size")
    c.command("refresh-client -C %s:" % w)
    check(ids(c, size, "sz") == "90x20", "window size cleared")
    for arg, error in (("0x10", "size too small or too big"),
                       ("10001x5", "size too small or too big"),
                       ("abc", "bad size argument")):
        r = c.command("refresh-client -C %s" % arg)
        check(not r.ok and r.lines == [error], "-C %s: %r" % (arg, r.lines))
    c.send("")
    c.finish()
    out = vorn("refresh-client", "-C", "10x10")
    check(out.returncode != 0, "a non-control client fails")


def case_subscriptions():
    """A subscription sends its value once and again only when it changes."""
    c = ControlClient(["new-session", "-s", "subs", "-x", "80", "-y", "24"])
    sid = ids(c, "#{session_id}", "subs")
    w = ids(c, "#{window_id}", "subs")
    p = ids(c, "#{pane_id}", "subs")
    c.command("refresh-client -B 'name::#{session_name}'")
    c.command("refresh-client -B 'pw:%*:#{pane_width}'")
    c.command("refresh-client -B 'win:@*:#{window_name}'")
    c.command("set -g automatic-rename off")
    c.command("rename-window w")
    first = "%%subscription-changed name %s - - - : subs" % sid
    c.wait("first value", lambda: first in c.events)
    c.wait("pane value", lambda: "%%subscription-changed pw %s %s 0 %s : 80" % (sid, w, p)
           in c.events)
    c.wait("window value", lambda: "%%subscription-changed win %s %s 0 - : w" % (sid, w)
           in c.events)
    time.sleep(2.5)
    c.pump(0.2)
    check(c.events.count(first) == 1, "sent once while unchanged")
    c.command("rename-session subs2")
    c.wait("changed value", lambda: "%%subscription-changed name %s - - - : subs2" % sid
           in c.events)
    c.command("refresh-client -B name")
    time.sleep(1.5)
    c.command("rename-session subs3")
    time.sleep(1.5)
    c.pump(0.2)
    check(not any(e.endswith(": subs3") for e in c.events), "unsubscribed")
    c.send("")
    c.finish()


def case_dcs():
    """-CC on a terminal: the protocol inside a DCS sequence."""
    c = ControlClient(["new-session", "-s", "dcs", "-x", "80", "-y", "24"], raw=True)
    # Typed only once the client made its terminal raw (no echo).
    c.wait("the start of the wrapper", lambda: b"\033P1000p" in c.all_bytes)
    r = c.command("display-message -p inside")
    check(r.lines == ["inside"], "reply %r" % r.lines)
    check(c.all_bytes.startswith(b"\033P1000p"), "starts %r" % c.all_bytes[:20])
    c.send("")
    c.finish()
    check(c.all_bytes.rstrip(b"\r\n").endswith(b"%exit\r\n\033\\") or
          c.all_bytes.endswith(b"\033\\"), "ends %r" % c.all_bytes[-20:])


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    try:
        CASES[sys.argv[1]]()
    except AssertionError as e:
        print("%s: %s" % (sys.argv[1], e), file=sys.stderr)
        sys.exit(1)
