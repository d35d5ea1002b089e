#!/usr/bin/env python3
"""Writes the manual page gifkit(1) from gifkit's own help texts: `gifkit --help` for the
description, `gifkit COMMAND --help` for each command, `gifkit --version` for the version, so
that the page and the program never say different things.

Each command's help is made by gifkit from the command's option table, in one layout: the
usage lines, paragraphs, a line "options:" and one entry per option (its names at the start of
a line, its text beside them or on the lines below, indented), then more paragraphs. The page
gives each option as a tagged paragraph.

    gifkit_manual.py GIFKIT OUT.1
"""
import re
import subprocess
import sys

COMMANDS = ["info", "extract", "make", "edit"]
OPTION_NAME = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def run(gifkit, *arguments):
    done = subprocess.run([gifkit, *arguments], capture_output=True, text=True, check=True)
    return done.stdout


def escaped(text):
    """Text with roff's backslashes and minus signs escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def roff(text):
    """Plain text as roff lines, none taken for a request."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = escaped(line)
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return lines


def option_names(names):
    """'-Q, --quality N' with the option names in bold and their values in italics."""
    out, at = [], 0
    for match in OPTION_NAME.finditer(names):
        if match.start() > at:
            out.append(styled_value(names[at:match.start()]))
        out.append("\\fB%s\\fR" % escaped(match.group(1)))
        at = match.end()
    out.append(styled_value(names[at:]))
    return "".join(out)


def styled_value(text):
    """', ' stays plain; ' N', '[=MODE]' show the value in italics."""
    plain = text.strip(" ,[]=")
    if not plain:
        return escaped(text)
    start = text.index(plain)
    return escaped(text[:start]) + "\\fI%s\\fR" % escaped(plain) + escaped(text[start + len(plain):])


def paragraphs(lines):
    """Help paragraphs as roff: filled text, lines that start with a space as they are."""
    out, verbatim = [".PP"], False
    for line in lines:
        if not line.strip():
            if verbatim:
                out.append(".fi")
                verbatim = False
            out.append(".PP")
            continue
        if line.startswith(" ") != verbatim:
            out.append(".nf" if not verbatim else ".fi")
            verbatim = not verbatim
        out += roff(line.strip() if not verbatim else line)
    if verbatim:
        out.append(".fi")
    return out


def option_entries(lines):
    """The rows after "options:" as tagged paragraphs."""
    out = []
    for line in lines:
        if re.match(r"  -", line):
            names, _, text = line[2:].partition("  ")
            out += [".TP", option_names(names.rstrip())]
            if text.strip():
                out += roff(text.strip())
        else:
            out += roff(line.strip())
    return out


def usage_forms(help_text):
    """The command's usage lines, each form in one line."""
    forms = []
    for line in help_text.split("\n"):
        if not line.strip():
            break
        line = line.replace("usage: ", "", 1).strip()
        if line.startswith("gifkit ") or not forms:
            forms.append(line)
        else:
            forms[-1] += " " + line
    return forms


def command_section(command, help_text):
    lines = help_text.rstrip("\n").split("\n")
    body = lines[lines.index("") + 1 :]  # after the usage lines
    options_at = body.index("options:")
    end = options_at + 1
    while end < len(body) and body[end].strip():
        end += 1
    page = [".SS %s" % command]
    page += paragraphs(body[:options_at])
    page += option_entries(body[options_at + 1 : end])
    if end < len(body):
        page += paragraphs(body[end + 1 :])
    return page


def main():
    gifkit, out = sys.argv[1], sys.argv[2]
    version = run(gifkit, "--version").split()[-1]
    overview = run(gifkit, "--help").rstrip("\n").split("\n")
    page = [
        '.TH GIFKIT 1 "" "gifkit %s" "User Commands"' % version,
        ".SH NAME",
        "gifkit \\- inspect, take apart and make GIF files with the GIF filter module",
        ".SH SYNOPSIS",
        ".nh",
    ]
    helps = {command: run(gifkit, command, "--help") for command in COMMANDS}
    for command in COMMANDS:
        for form in usage_forms(helps[command]):
            page += [*roff(form), ".br"]
    page += ["gifkit \\-\\-version", ".hy", ".SH DESCRIPTION", ".nf", *roff("\n".join(overview[1:]).strip("\n")), ".fi"]
    page += [".SH COMMANDS"]
    for command in COMMANDS:
        page += command_section(command, helps[command])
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
