#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns a manual page source into roff (man macros).

The source starts with "key: value" lines (name, section, summary) and a blank line.
Then: "# HEADING" starts a section; a line "- TERM" starts a tagged paragraph whose text
is the indented lines below it; a blank line ends a paragraph; lines between two "```"
lines are shown as they are. Inline, **bold** and *italic* are understood.

Usage: to_roff.py SOURCE OUTPUT VERSION"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"\*(.+?)\*", r"\\fI\1\\fR", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def convert(lines, version):
    header = {}
    while lines and lines[0].strip():
        key, _, value = lines.pop(0).partition(":")
        header[key.strip()] = value.strip()
    for key in ("name", "section", "summary"):
        if key not in header:
            raise SystemExit(f"to_roff: the header lacks '{key}'")
    name = header["name"]
    out = [f'.TH {name.upper()} {header["section"]} "" "{name} {version}" '
           f'"{header.get("manual", "User Commands")}"',
           ".SH NAME", f"{escape(name)} \\- {escape(header['summary'])}"]
    in_code = False
    paragraph_open = False
    for raw in lines:
        line = raw.rstrip("\n")
        if line.strip() == "```":
            out.append(".EX" if not in_code else ".EE")
            in_code = not in_code
            continue
        if in_code:
            out.append(escape(line) if line else "")
            continue
        if line.startswith("# "):
            out.append(".SH " + escape(line[2:].strip().upper()))
            paragraph_open = False
        elif line.startswith("- "):
            out.append(".TP")
            out.append(escape(line[2:].strip()))
            paragraph_open = True
        elif not line.strip():
            paragraph_open = False
        else:
            if not paragraph_open and not out[-1].startswith(".SH"):
                out.append(".PP")
            paragraph_open = True
            out.append(escape(line.strip()))
    if in_code:
        raise SystemExit("to_roff: a ``` block is not closed")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(convert(lines, sys.argv[3]))


if __name__ == "__main__":
    main()
