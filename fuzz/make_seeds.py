#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/<target>/ (run from anywhere; rewrites the seeds).

Each target reads its input with libFuzzer's FuzzedDataProvider, which takes strings and bytes
from the front of the input and integers from its end (the last byte the most significant).
Input below builds inputs in that layout, so that each seed says what it means.
"""
import hashlib
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    def __init__(self):
        self.front = b""
        self.end = []  # integers in the order the target consumes them

    def string(self, s, terminate=True):
        """A ConsumeRandomLengthString: backslashes doubled, ended by a backslash and a byte."""
        b = s if isinstance(s, bytes) else s.encode()
        self.front += b.replace(b"\\", b"\\\\") + (b"\\x" if terminate else b"")
        return self

    def raw(self, b):
        self.front += b if isinstance(b, bytes) else b.encode()
        return self

    def int(self, value, nbytes=1):
        self.end.append(value.to_bytes(nbytes, "big"))
        return self

    def build(self):
        # The first integer consumed is at the very end, its most significant byte last.
        back = b""
        for value in self.end:
            back = value[::-1] + back
        return self.front + back


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for data in seeds:
        name = hashlib.sha1(data).hexdigest()[:16]
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def counts():
    # choice: bit 0 xstrtoumax, bit 1 with an end pointer, bits 2-3 the list, >= 16 base 10.
    full, empty, b, null = 0, 1, 2, 3
    texts = {
        full: ["10", "+10", "2b", "1k", "1KiB", "1kiB", "1kB", "1KD", "1M", "1MB", "1G", "1E",
               "1Z", "1Y", "1ZB", "k", "KiB", "MB", "1bD", "1Ki", "5x", "18446744073709551615",
               "18446744073709551616", "99999999999999999999x", "", " ", "x", "-1", " -1",
               " 7", " +7", "0x10", "1g", "1c", "1w", "1B", "10\t", "1P", "1T", "0Y", "1Yi"],
        empty: ["5", "5k", "k", "007", "+", ""],
        b: ["1bB", "5b", "5bc", "5lf", "36028797018963968b", "b"],
        null: ["12abc", "k", " 9"],
    }
    seeds = []
    for lst, values in texts.items():
        for i, t in enumerate(values):
            choice = 0x10 | (lst << 2) | (i % 4)
            seeds.append(Input().raw(t).int(choice).build())
    # Other bases, 1 (which the platform refuses) among them.
    for base, t in [(1, ""), (1, "12"), (0, "0x1fk"), (16, "ffK"), (36, "zz"), (8, "777b")]:
        seeds.append(Input().raw(t).int(3 | (0 << 2)).int(base).build())
    write("fuzz_counts", seeds)


def keywords():
    seeds = []
    # mode % 4 == 0: the --follow list.
    for arg in ["name", "nam", "n", "d", "descriptor", "", "names", "Name", "x\ny", "\x1b"]:
        seeds.append(Input().int(0).string(arg).build())
    # Lists of the input's own, with values (mode 2) or without (mode 1).
    lists = [
        ("a", [("abc", 0), ("abd", 0)]),
        ("a", [("abc", 0), ("abd", 1)]),
        ("ab", [("abc", 1), ("ab", 2), ("abd", 1)]),
        ("", [("x", 3), ("y", 3), ("z", 3)]),
        ("", []),
        ("q", [("quiet", 0), ("silent", 0), ("q", 1)]),
        ("s", [("silent", 2), ("sleep", 1), ("s\\t", 2)]),
    ]
    for mode in (1, 2):
        for arg, kws in lists:
            i = Input().int(mode).string(arg).int(len(kws))
            for k, v in kws:
                i.int(v).string(k)
            seeds.append(i.build())
    write("fuzz_keywords", seeds)


def quoting():
    names = [b"a b", b"x\ny", b"it's", b"a\\b", b"", b"\x01", b"\x7f", b"\xe9", b"\xc3\xa9",
             "a\u2019b".encode(), b"\xff", b"\xc3", b"\xe2\x80", b"\xc3(", b"a" * 300,
             b"nul\x00inside", b"\x1b]0;title\x07", b"\r\n\t\v\f\b\a", b"@home", b"\xc2\x85",
             "\u202e\u00a0".encode(), b"\xa1\xae", b"\\\\'", b"`'`"]
    seeds = [Input().raw(n).int(i * 37 % 65536, 2).build() for i, n in enumerate(names)]
    write("fuzz_quoting", seeds)


def sleep_interval():
    texts = ["0", "1.5", "0.1", "1e-10", "2.5e-9", "0.9999999999", "-0.5", "-1e-10", "1e300",
             "inf", "-inf", "nan", "0,5", "1x", "1 ", " 1", "1e400", "1e-400", "0x1p-2",
             "9223372036854775807", "-0", "+.5e1", "infinity", "0x", ".", "4.9e-324"]
    seeds = []
    for i, t in enumerate(texts):
        seeds.append(Input().raw(t).int(1 + i % 3).build())
    for bits in [0x43E0000000000000, 0xC3E0000000000000, 0x43DFFFFFFFFFFFFF, 1,
                 0x7FF8000000000000, 0x3FB999999999999A, 0xBFE0000000000000, 0x41CDCD6500000001]:
        seeds.append(Input().int(bits, 8).int(0).build())
    write("fuzz_sleep_interval", seeds)


def options():
    lines = [
        ["-n", "+5", "file"], ["-20"], ["+5"], ["-3c", "file"], ["-2b"], ["-b"], ["+c"],
        ["-10lf"], ["-f"], ["-c"], ["-"], ["-", "file"], ["-c", "file"], ["-5", "-v", "file"],
        ["-5", "--", "a"], ["-5", "--", "a", "b"], ["-5", "a", "b"], ["-99999999999999999999"],
        ["-36028797018963968b"], ["+10fl"], ["--follow=na", "-s", "0.5", "x"], ["--follow=", "x"],
        ["--follow=names"], ["--follow", "name"], ["-F", "--follow=descriptor"], ["--retry"],
        ["--pid=2147483648"], ["--pid=-1"], ["-f", "--pid=1"], ["--pid=1"],
        ["--max-unchanged-stats=1k"], ["-s", "-1"], ["-s", "nan"], ["-s", "1e400"], ["---dis"],
        ["---presume-input-pipe", "-c", "+3"], ["--help"], ["--version"], ["-n", "-x"],
        ["--lines=1KB"], ["-z"], ["--h"], ["--v"], ["--bytes"], ["-q", "-v"], ["-n", ""],
        ["file", "-n", "3"], ["--", "-n"], ["-c", "\x1b[31m"], ["--foll=d", "--sil"],
        ["-H", "-q", "a", "b"], ["-qvH", "a"], ["--with-f", "-v"],
        ["-F", "--glob=*.log", "--glob=d/*/0.log"], ["--glob="], ["--glob=logs/", "-n", "x"],
        ["--gl", "a[b", "-n", "bad"], ["--glob=/", "-v"],
    ]
    seeds = []
    for i, args in enumerate(lines):
        seeds.append(Input().raw("\0".join(args)).int(i % 8).build())
    write("fuzz_options", seeds)


def printing():
    # Standard output: 0 a file, 1 a file in append mode, 2 a pipe, 3 a non-blocking pipe of
    # one page. grow repeats the input past twice the size from which copies go to the kernel.
    # The pass-over's stretches are 2**stretch_shift pages, from after bytes on; cold (0 or 1) also
    # scans the input as a file on disk whose pages are evicted, the read-ahead's thread starting
    # on ranges of 1 KiB or of two pages.
    def case(data, count, lines=True, from_start=False, presume=False, newline_below=0,
             repeat=1, max_piece=7, seed=1, skip=None, output=0, grow=False, stretch_shift=2,
             after=0, cold=None):
        i = Input()
        # The count: a kind (0 a huge value, 1 any, 2-3 around the lines, 4-5 around the size,
        # else small), then the value, in 24 bytes of their own.
        kind, value = count
        c = Input().int(kind)
        if kind == 0:
            c.int(value)
        elif kind == 1:
            c.int(value, 8)
        else:
            c.int(value, 2)
        cb = c.build()
        i.raw((b"\0" * (24 - len(cb))) + cb).raw(data)
        i.int(lines).int(from_start).int(presume).int(newline_below).int(repeat - 1)
        i.int(max_piece - 1, 2).int(seed, 4)
        if skip is None:
            i.int(0)
        else:
            i.int(1).int(skip - 1, 2)
        i.int(output).int(grow)
        i.int(stretch_shift).int(after, 2).int(7 if cold is None else cold)
        return i.build()

    three = b"one\ntwo\nthree\n"
    block = (b"x" * 1023 + b"\n")
    mixed = b"".join(bytes([97 + k % 26]) * (n - 1) + b"\n"
                     for k, n in enumerate([1, 30, 1100, 7, 2100, 64, 1023, 1024, 1025, 2, 5]))
    seeds = [
        case(three, (7, 2)), case(three[:-1], (7, 2)), case(three, (7, 5)), case(b"", (7, 3)),
        case(b"x", (7, 1)), case(three, (7, 0)), case(three, (7, 1), from_start=True),
        case(three, (7, 3), from_start=True), case(b"one\ntwo", (7, 2), from_start=True),
        case(b"12345", (7, 3), lines=False), case(b"12345", (7, 2), lines=False, from_start=True),
        case(block, (7, 1)), case(block + b"y", (7, 2)), case(mixed, (7, 3), max_piece=300),
        case(mixed, (4, 1500), lines=False, seed=7), case(mixed, (2, 4), from_start=True),
        case(mixed, (5, 2048), lines=False, from_start=True, skip=1000),
        case(three * 40, (7, 5), skip=17, max_piece=1),
        case(bytes(range(256)) * 4, (2, 3), newline_below=20, repeat=3),
        # Huge counts by their index: the largest offset, one more, the largest count.
        case(three, (0, 1), lines=False, from_start=True),
        case(three, (0, 2), lines=False), case(three, (0, 4)),
        case(three, (1, (1 << 40)), lines=False, from_start=True, skip=3),
        case(b"a\nb\n" * 300, (7, 9), presume=True, max_piece=3),
        case(b"\n" * 2000, (3, 1000), from_start=True, repeat=2),
        # Long enough for the kernel's copies, into every kind of output: the copy of a file to
        # a file, sendfile into a pipe, both refused by a file in append mode, and a pipe that
        # is full most of the time.
        case(mixed, (7, 0), from_start=True, grow=True, output=0),
        case(mixed, (7, 0), lines=False, from_start=True, grow=True, output=1),
        case(mixed, (7, 0), from_start=True, grow=True, output=2),
        case(mixed, (7, 0), lines=False, from_start=True, grow=True, output=3),
        # A start that leaves the output a byte behind the input's pages: aligned writes.
        case(mixed, (7, 1), from_start=True, grow=True, output=0),
        case(mixed, (7, 1), lines=False, from_start=True, grow=True, output=2),
        case(mixed, (5, 60000), lines=False, grow=True, output=0, skip=1000),
        case(mixed, (5, 60000), lines=False, grow=True, output=2),
        case(mixed, (3, 200), grow=True, output=3, max_piece=300),
        case(mixed, (3, 200), grow=True, output=1, skip=17),
        case(block, (0, 4), lines=False, grow=True, output=2),
        case(block, (0, 4), lines=False, grow=True, output=1, skip=3),
        case(three * 40, (2, 10), from_start=True, grow=True, output=3, presume=True),
        case(bytes(range(256)) * 4, (4, 100), lines=False, from_start=True, newline_below=20,
             repeat=3, grow=True, output=2),
        # Short copies into the outputs other than a file.
        case(three, (7, 2), output=1), case(three, (7, 1), from_start=True, output=2),
        case(block + b"y", (7, 2), output=3),
        # Long pipes passed over in stretches of one to eight pages: dropped by size, sampled,
        # given up for lines longer than a sample or counts beyond the stretch.
        case(mixed, (7, 5), grow=True, stretch_shift=0, after=4096),
        case(mixed, (7, 3), grow=True, stretch_shift=2, after=10000, max_piece=300),
        case(mixed, (7, 0), grow=True, stretch_shift=3),
        case(mixed, (4, 20000), lines=False, grow=True, stretch_shift=1, after=1),
        case(mixed, (4, 3000), lines=False, grow=True, stretch_shift=3, output=2),
        case(block, (2, 200), grow=True, stretch_shift=2, after=30000),
        case(b"z" * 7000 + b"\n", (7, 2), repeat=8, grow=True, stretch_shift=1),
        case(three * 40, (7, 9), repeat=8, grow=True, stretch_shift=0, presume=True),
        # Cold files on disk, scanned back far enough for the read-ahead's thread.
        case(mixed, (3, 400), grow=True, cold=1),
        case(b"z" * 7000 + b"\n", (7, 3), repeat=8, grow=True, cold=0),
        case(block, (2, 300), grow=True, cold=1, output=2),
        case(mixed, (7, 1), repeat=8, cold=0, output=3),
        case(three * 40, (2, 100), repeat=8, grow=True, cold=0),
    ]
    write("fuzz_printing", seeds)


def labels():
    def case(names, steps, output=0):
        """steps: (file, piece); a piece of up to 8 bytes takes the short range."""
        i = Input().int(output).int(len(names) - 1)
        for n in names:
            i.string(n)
        for file, piece in steps:
            if len(names) > 1:
                i.int(file)
            if len(piece) <= 8:
                i.int(1).int(len(piece))
            else:
                i.int(0).int(len(piece), 2)
            i.raw(piece)
        return i.build()

    seeds = [
        case([b"a"], [(0, b"one\ntwo\n")]),
        # A line continued by the same file keeps its one label.
        case([b"a"], [(0, b"par"), (0, b"tial\n")]),
        # Another file cuts a line: it is ended, and its rest labelled again.
        case([b"a", b"b"], [(0, b"par"), (1, b"b1\n"), (0, b"tial\n")]),
        case([b"x:y", b"n\nl", b"\x01", "r\u202ex".encode()],
             [(0, b"l\n"), (1, b"l"), (2, b"\n\n"), (3, b"l\nm"), (0, b"")], output=1),
        case([b"", b"a"], [(1, b"\n"), (0, b"x" * 300 + b"\n" + b"y" * 20), (1, b"z")], output=2),
        case([b"same", b"same"], [(0, b"half"), (1, b"other\n"), (0, b"rest\n")]),
    ]
    write("fuzz_labels", seeds)


if __name__ == "__main__":
    counts()
    keywords()
    quoting()
    sleep_interval()
    options()
    printing()
    labels()
