#!/usr/bin/env python3
"""Writes the manual page gifkit(1) from gifkit's own help texts: `gifkit --help` for the
description, `gifkit COMMAND --help` for each command, `gifkit --version` for the version, so
that the page and the program never say different things.

    gifkit_manual.py GIFKIT OUT.1
"""
import subprocess
import sys

COMMANDS = ["info", "extract", "make", "edit"]


def run(gifkit, *arguments):
    done = subprocess.run([gifkit, *arguments], capture_output=True, text=True, check=True)
    return done.stdout


def roff(text):
    """Plain text as roff lines: backslashes and minus signs escaped, no line taken for a
    request."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return lines


def main():
    gifkit, out = sys.argv[1], sys.argv[2]
    version = run(gifkit, "--version").split()[-1]
    overview = run(gifkit, "--help").rstrip("\n").split("\n")
    page = [
        '.TH GIFKIT 1 "" "gifkit %s" "User Commands"' % version,
        ".SH NAME",
        "gifkit \\- inspect, take apart and make GIF files with the GIF filter module",
        ".SH SYNOPSIS",
    ]
    helps = {command: run(gifkit, command, "--help") for command in COMMANDS}
    for command in COMMANDS:
        usage = helps[command].split("\n", 1)[0]
        page += [".br" if command != COMMANDS[0] else ".nh", *roff(usage.replace("usage: ", "", 1))]
    page += [".br", "gifkit \\-\\-version", ".hy", ".SH DESCRIPTION", ".nf", *roff("\n".join(overview[1:]).strip("\n")), ".fi"]
    page += [".SH COMMANDS"]
    for command in COMMANDS:
        page += [".SS %s" % command, ".nf", *roff(helps[command]), ".fi"]
    page += [
        ".SH FILES",
        "gifkit reaches the filter module libgifflt.so through the host helper libgifhost.so,",
        "which loads it from its own folder (installed: ../lib/i386\\-linux\\-gnu/ beside gifkit's",
        "folder). make and edit run from libgifkit\\-make\\-edit.so, beside gifkit or installed in",
        "the folder gifkit/ of that library folder.",
        ".SH VERSION",
        "This page describes gifkit %s." % version,
    ]
    with open(out, "w") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
