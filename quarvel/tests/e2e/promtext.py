#!/usr/bin/env python3
"""A strict reader of the Prometheus text exposition format, version 0.0.4,
written from the format's published rules for the metrics tests.

  promtext.py check FILE     reads FILE; on success prints "TYPE NAME TYPE"
                             for each typed metric, then every series as
                             NAME{LABEL="VALUE",...} VALUE, labels sorted by
                             name, one per line; on the first violation
                             prints "line N: what" and exits 1
  promtext.py selftest       feeds the reader broken texts, each of which it
                             must refuse, and good ones it must take

Rules held (from the format's description):
  - the text is UTF-8, lines end with a line feed (the last one too);
    empty lines are ignored
  - a line starting with '#' is a comment, unless its second token is HELP
    or TYPE: "# HELP name docstring", "# TYPE name type"
  - metric names match [a-zA-Z_:][a-zA-Z0-9_:]*, label names
    [a-zA-Z_][a-zA-Z0-9_]* and do not start with "__"
  - in HELP docstrings only \\ and \n are escapes; in label values only
    \\, \" and \n
  - type is one of counter, gauge, histogram, summary, untyped; at most one
    TYPE and one HELP line per name, the TYPE line before the name's first
    sample
  - a sample is name, an optional {label="value",...} set (a trailing comma
    allowed, no label twice), a value (a float, NaN, +Inf, -Inf) and an
    optional integer timestamp, separated by blanks or tabs
  - the lines of one metric form one group: no sample, HELP or TYPE of a
    name after another name's lines began (histogram and summary samples
    with _bucket, _sum, _count belong to their base name)
  - no series (name and label set) appears twice
"""
import re
import sys

NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
FLOAT = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
INT = re.compile(r"-?[0-9]+")
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}


class Bad(Exception):
    pass


def unescape(text, allowed):
    out, i = [], 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            if i + 1 >= len(text) or text[i + 1] not in allowed:
                raise Bad("bad escape in %r" % text)
            out.append({"\\": "\\", "n": "\n", '"': '"'}[text[i + 1]])
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def escape(value):
    return value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def parse_value(text):
    if text in ("NaN", "+Inf", "-Inf", "Inf"):
        return float(text.replace("Inf", "inf").replace("NaN", "nan"))
    if not FLOAT.fullmatch(text):
        raise Bad("value %r is not a number" % text)
    return float(text)


def parse_labels(text, i):
    """Reads a label set starting after '{' at text[i]; returns (labels, index
    after '}')."""
    labels = {}
    while True:
        while i < len(text) and text[i] in " \t":
            i += 1
        if i < len(text) and text[i] == "}":
            return labels, i + 1
        m = LABEL.match(text, i)
        if not m:
            raise Bad("bad label name at column %d" % (i + 1))
        name = m.group(0)
        if name.startswith("__"):
            raise Bad("reserved label name %s" % name)
        if name in labels:
            raise Bad("label %s twice" % name)
        i = m.end()
        while i < len(text) and text[i] in " \t":
            i += 1
        if text[i:i + 2] != '="' and not (text[i:i + 1] == "=" and text[i + 1:].lstrip(" \t")[:1] == '"'):
            raise Bad("label %s without =\"value\"" % name)
        i = text.index('"', i) + 1
        raw = []
        while True:
            if i >= len(text):
                raise Bad("label value of %s not closed" % name)
            ch = text[i]
            if ch == "\\":
                raw.append(text[i:i + 2])
                i += 2
                continue
            if ch == '"':
                i += 1
                break
            raw.append(ch)
            i += 1
        labels[name] = unescape("".join(raw), '\\"n')
        while i < len(text) and text[i] in " \t":
            i += 1
        if i < len(text) and text[i] == ",":
            i += 1
            continue
        if i < len(text) and text[i] == "}":
            return labels, i + 1
        raise Bad("expected , or } after label %s" % name)


def base_name(name, types):
    for suffix in ("_bucket", "_sum", "_count"):
        if name.endswith(suffix):
            base = name[: -len(suffix)]
            if types.get(base) in ("histogram", "summary"):
                return base
    return name


def parse(data):
    """Returns {(name, sorted label tuple): value} and {name: type}."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Bad("line ?: not UTF-8 (%s)" % e)
    if text and not text.endswith("\n"):
        raise Bad("line ?: the last line has no line feed")
    series, types, helps, done, current = {}, {}, set(), set(), None
    for n, line in enumerate(text.split("\n")[:-1] if text else [], 1):
        try:
            if line.strip(" \t") == "":
                continue

            def enter(name):
                nonlocal current
                if name != current:
                    if name in done:
                        raise Bad("lines of %s after other metrics began" % name)
                    if current is not None:
                        done.add(current)
                    current = name

            if line.startswith("#"):
                tokens = line[1:].lstrip(" \t").split(None, 2) if line[1:2] in (" ", "\t") else []
                if len(tokens) >= 2 and tokens[0] in ("HELP", "TYPE"):
                    name = tokens[1]
                    if not NAME.fullmatch(name):
                        raise Bad("bad metric name %r" % name)
                    rest = tokens[2] if len(tokens) > 2 else ""
                    if tokens[0] == "HELP":
                        if name in helps:
                            raise Bad("second HELP for %s" % name)
                        unescape(rest, "\\n")
                        helps.add(name)
                    else:
                        if name in types:
                            raise Bad("second TYPE for %s" % name)
                        if rest.strip(" \t") not in TYPES:
                            raise Bad("unknown type %r" % rest)
                        if any(k[0] == name or base_name(k[0], {name: rest.strip()}) == name for k in series):
                            raise Bad("TYPE of %s after its samples" % name)
                        types[name] = rest.strip(" \t")
                    enter(name)
                continue
            m = NAME.match(line)
            if not m:
                raise Bad("bad metric name")
            name, i = m.group(0), m.end()
            labels = {}
            if i < len(line) and line[i] == "{":
                labels, i = parse_labels(line, i + 1)
            rest = line[i:]
            if rest[:1] not in (" ", "\t"):
                raise Bad("no blank before the value")
            fields = rest.split()
            if len(fields) not in (1, 2):
                raise Bad("expected a value and an optional timestamp")
            value = parse_value(fields[0])
            if len(fields) == 2 and not INT.fullmatch(fields[1]):
                raise Bad("bad timestamp %r" % fields[1])
            enter(base_name(name, types))
            key = (name, tuple(sorted(labels.items())))
            if key in series:
                raise Bad("series %s%s twice" % (name, labels))
            series[key] = value
        except Bad as e:
            raise Bad("line %d: %s" % (n, e))
        except (ValueError, IndexError) as e:
            raise Bad("line %d: %s" % (n, e))
    return series, types


def show(key):
    name, labels = key
    if not labels:
        return name
    return "%s{%s}" % (name, ",".join('%s="%s"' % (k, escape(v)) for k, v in labels))


def number(v):
    return str(int(v)) if v == int(v) else repr(v)


SELFTEST_BAD = [
    b"m 1",                                   # no final line feed
    b"m{a=\"1\"} 1\nm{a=\"1\"} 2\n",          # the same series twice
    b"m{a=\"1\",a=\"2\"} 1\n",                # a label twice
    b"1m 1\n",                                # bad metric name
    b"m{1a=\"x\"} 1\n",                       # bad label name
    b"m{__a=\"x\"} 1\n",                      # reserved label name
    b"m{a=\"x\\t\"} 1\n",                     # not an escape of label values
    b"m{a=\"x} 1\n",                          # value not closed
    b"m{a=x} 1\n",                            # value not quoted
    b"m one\n",                               # value not a number
    b"m 1 2.5\n",                             # timestamp not an integer
    b"m 1 2 3\n",                             # too many fields
    b"m{a=\"x\"}1\n",                         # no blank before the value
    b"# TYPE m counter\n# TYPE m counter\nm 1\n",  # TYPE twice
    b"# HELP m a\n# HELP m b\nm 1\n",              # HELP twice
    b"m 1\n# TYPE m counter\n",               # TYPE after the samples
    b"# TYPE m countr\nm 1\n",                # unknown type
    b"# HELP m bad \\x escape\nm 1\n",        # not an escape of HELP texts
    b"a 1\nb 1\na 2\n",                       # a group split by another
    b"m{a=\"\xff\"} 1\n",                     # not UTF-8
]
SELFTEST_GOOD = [
    b"",
    b"# a comment\n\nm 1\n",
    b"# HELP m text with \\\\ and \\n\n# TYPE m counter\nm{a=\"q\\\"\\\\\\n\",b=\"\"} 1e3 -5\n",
    b"m{a=\"1\",} NaN\nm{a=\"2\"} +Inf\nm{a=\"3\"} -Inf\n",
    b"# TYPE h histogram\nh_bucket{le=\"1\"} 0\nh_sum 0\nh_count 0\n",
]


def main():
    if sys.argv[1:2] == ["selftest"]:
        for data in SELFTEST_BAD:
            try:
                parse(data)
            except Bad:
                continue
            print("accepted a broken text: %r" % data)
            return 1
        for data in SELFTEST_GOOD:
            try:
                parse(data)
            except Bad as e:
                print("refused a good text %r: %s" % (data, e))
                return 1
        print("selftest ok")
        return 0
    if sys.argv[1:2] != ["check"] or len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    try:
        series, types = parse(data)
    except Bad as e:
        print(e)
        return 1
    for name in sorted(types):
        print("TYPE %s %s" % (name, types[name]))
    for key in sorted(series):
        print("%s %s" % (show(key), number(series[key])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
