#!/usr/bin/env python3
"""Runs the command transcripts of the project's documents (the djnl tool
and the examples) and compares what they print with what the documents
show, so no document can drift from the programs. With --update it writes
the fresh output into the documents instead.

A transcript is a fenced block without a language whose lines start with
"$ "; the lines after a command, up to the next command or the end of the
block, are its output (standard output, then standard error). In the
output, "..." stands for any number of lines, and times of day (ISO 8601
UTC) match any other. A "# comment" after a command is the shell's.

The commands run in a fresh folder that holds what the transcripts name:
demo.djnl (djnl demo), damaged.djnl (one byte of row 60 flipped),
cut.djnl (the last tenth cut off), old.djnl (a version 2 log), x.djnl
(odd values: djnl_test_logs odd), notes.txt.
`djnl demo FILE` without --force starts from no FILE unless its comment
says "a second time". Commands that need a live or killed writer
(--follow, a demo on a log held open) are not run here: djnl_*_test.py
covers them with a writer process. The Python sessions of the documents
are run as doctests by tests/python/test_readme.py.

Usage: readme_examples.py --root CHECKOUT --doc README.md [--doc docs/djnl.md ...]
           --bin DIR --logs PATH --work DIR [--update]
"""
import argparse
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

ISO_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z")
NEEDS_A_WRITER = ("--follow", "while a recorder writes")


def transcripts(lines):
    """(first line, last line + 1) of each block of commands, in order."""
    blocks, start = [], None
    for i, line in enumerate(lines):
        if line.startswith("```"):
            if start is None:
                start = i + 1 if line.strip() == "```" else -1
            else:
                if start >= 0 and any(l.startswith("$ ") for l in lines[start:i]):
                    blocks.append((start, i))
                start = None
    return blocks


def commands(lines, start, end):
    """(command line index, output line indices) of a block."""
    result = []
    for i in range(start, end):
        if lines[i].startswith("$ "):
            result.append((i, []))
        elif result:
            result[-1][1].append(i)
    return result


def split_comment(text):
    parts = shlex.split(text, comments=False)
    if "#" in parts:
        k = parts.index("#")
        return parts[:k], " ".join(parts[k + 1:])
    return parts, ""


def prepare(work, bin_dir, logs):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    djnl = os.path.join(bin_dir, "djnl")
    subprocess.run([djnl, "demo", "demo.djnl"], cwd=work, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "demo.djnl"), "rb") as f:
        data = f.read()
    # Row 60: found by its time value, which no other place of the file holds.
    event = json.loads(subprocess.run([djnl, "dump", "demo.djnl", "--format", "jsonl", "--from", "60", "--count", "1"],
                                      cwd=work, check=True, stdout=subprocess.PIPE).stdout)
    packed = struct.pack("<q", event["time_ns"])
    assert data.count(packed) == 1
    damaged = bytearray(data)
    damaged[data.index(packed) + 2] ^= 0x01
    with open(os.path.join(work, "damaged.djnl"), "wb") as f:
        f.write(damaged)
    with open(os.path.join(work, "cut.djnl"), "wb") as f:
        f.write(data[:len(data) * 9 // 10])
    subprocess.run([logs, "custom", os.path.join(work, "old.djnl")], check=True)
    subprocess.run([logs, "odd", os.path.join(work, "x.djnl")], check=True)
    with open(os.path.join(work, "notes.txt"), "w") as f:
        f.write("not a log\n")


def run(argv, comment, work, bin_dir):
    program = argv[0]
    if program == "djnl" or program.startswith("build/linux/bin/"):
        argv = [os.path.join(bin_dir, os.path.basename(program))] + argv[1:]
    if program == "djnl" and argv[1:2] == ["demo"] and "--force" not in argv and "a second time" not in comment:
        target = os.path.join(work, argv[2])
        if os.path.isfile(target):
            os.remove(target)
    done = subprocess.run(argv, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return (done.stdout + done.stderr).decode().splitlines()


def matches(expected, actual):
    """Whether the shown lines match the printed ones ("..." = any lines, any UTC time)."""
    norm = lambda s: ISO_TIME.sub("<time>", s.rstrip())
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and norm(expected[0]) == norm(actual[0]) and matches(expected[1:], actual[1:])


def check(doc, args):
    """(commands run, failures) of one document; with --update, fresh output written into it."""
    with open(doc, encoding="utf-8") as f:
        lines = f.read().split("\n")
    name = os.path.relpath(doc, args.root)
    prepare(args.work, args.bin, args.logs)
    failures, ran, replaced, left_out = [], 0, {}, 0
    for start, end in transcripts(lines):
        for at, outputs in commands(lines, start, end):
            text = lines[at][2:]
            if any(mark in text for mark in NEEDS_A_WRITER):
                continue
            argv, comment = split_comment(text)
            if not argv or not (argv[0] == "djnl" or argv[0].startswith("build/linux/bin/")):
                continue
            if args.no_view and argv[1:2] == ["view"]:
                left_out += 1
                continue
            ran += 1
            actual = run(argv, comment, args.work, args.bin)
            expected = [lines[i] for i in outputs]
            literal = [l.rstrip() for l in expected] == [l.rstrip() for l in actual]
            if args.update and not literal and not any(l.strip() == "..." for l in expected):
                # Fresh output, its times of day included.
                replaced[at] = (outputs, actual)
            elif not matches(expected, actual):
                failures.append("%s line %d: $ %s\n  shown:\n    %s\n  printed:\n    %s" % (
                    name, at + 1, text, "\n    ".join(expected), "\n    ".join(actual)))
    if replaced:
        out = []
        skip = set()
        for at, (outputs, actual) in replaced.items():
            skip.update(outputs)
        for i, line in enumerate(lines):
            if i in skip:
                continue
            out.append(line)
            if i in replaced:
                out.extend(replaced[i][1])
        with open(doc, "w", encoding="utf-8") as f:
            f.write("\n".join(out))
        print("%s: updated the output of %d command(s)" % (name, len(replaced)))
    if left_out:
        print("%s: %d djnl view command(s) left out: this build has no charting library" % (name, left_out))
    return ran, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the checkout; documents are named relative to it")
    parser.add_argument("--doc", action="append", required=True, help="a document to check (repeatable)")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--update", action="store_true")
    # A build without djnl view's charting library: its examples are left out.
    parser.add_argument("--no-view", action="store_true")
    args = parser.parse_args()
    args.bin, args.logs, args.work = (os.path.abspath(p) for p in (args.bin, args.logs, args.work))
    ran, failures = 0, []
    for doc in args.doc:
        doc_ran, doc_failures = check(os.path.join(args.root, doc), args)
        print("%s: %d command(s) run, %d differ" % (doc, doc_ran, len(doc_failures)))
        ran += doc_ran
        failures += doc_failures
    for failure in failures:
        print(failure)
    print("%d command(s) run, %d differ" % (ran, len(failures)))
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
