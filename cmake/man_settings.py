"""Writes the part of a program's man page that its --help does not give: the
ENVIRONMENT section with the settings the program reads, and SEE ALSO.
help2man merges it (--include) with the page it makes from --help, so both
come from the one place each is written.

    python3 man_settings.py docs/settings.md PROGRAM OUTPUT [--settings DESCRIPTION] [OTHER_PROGRAM...]

A program with a table of settings (the "settings" of the build's JSON
description, DESCRIPTION: korvidal, amrns_encoder) lists the rows of the
settings table of docs/settings.md that document its table's settings, and
the system's own variables (TMPDIR) whose "Read by" names it; any other
program the rows whose "Read by" names it. Each row gives the meaning and the
default as the page words them.
"""

import json
import re
import sys


def settings_table(page, name):
    """The rows of the table headed "| Variable | Read by | ...": the cells of each."""
    rows, inside = [], False
    for line in page.splitlines():
        if line.startswith("| Variable | Read by |"):
            inside = True
            continue
        if inside:
            if not line.startswith("|"):
                break
            cells = [cell.strip() for cell in line.strip().strip("|").split(" | ")]
            if set(cells[0]) <= set("-|"):
                continue
            rows.append(cells)
    if not rows:
        raise SystemExit("man_settings: no settings table (| Variable | Read by | ...) in " + name)
    return rows


def documented_name(setting):
    """The page's name of a setting of the description: a family as NAME_<LETTER>."""
    return setting["name"] + "<LETTER>" if setting["prefix"] else setting["name"]


def program_rows(rows, program, settings):
    """The rows of `program`: by its table in `settings` when it has one, else by "Read by"."""
    variables = [row[0].strip("`") for row in rows]
    read_by = [row for row in rows if f"`{program}`" in re.split(r",\s*", row[1])]
    tables = {setting["program"] for setting in settings}
    if program not in tables:
        return read_by
    table = [s for s in settings if s["program"] == program]
    families = [s["name"] for s in table if s["prefix"]]
    # A member with a row of its own (drive C) is documented with its family.
    names = {documented_name(s) for s in table if s["prefix"] or not any(s["name"].startswith(f) for f in families)}
    missing = sorted(names - set(variables))
    if missing:
        raise SystemExit(f"man_settings: {program}'s setting {missing[0]} is not in the settings table")
    return [row for row in rows if row[0].strip("`") in names or (row in read_by and not row[0].startswith("`KORVIDAL_"))]


def roff(text):
    """Markdown's inline code in bold, the rest as roff text."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]*)`", r"\\fB\1\\fR", text)
    return "\\&" + text if text[:1] in (".", "'") else text


def main():
    page_path, program, output = sys.argv[1:4]
    others = sys.argv[4:]
    settings = []
    if others[:1] == ["--settings"]:
        with open(others[1], encoding="utf-8") as handle:
            settings = json.load(handle)["settings"]
        others = others[2:]
    with open(page_path, encoding="utf-8") as handle:
        rows = settings_table(handle.read(), page_path)
    lines = []
    mine = program_rows(rows, program, settings)
    if mine:
        lines.append("[ENVIRONMENT]")
        for variable, _, meaning, default in (row[:4] for row in mine):
            lines += [".TP", roff(variable), roff(meaning) + ".", ".br", "Default: " + roff(default) + "."]
    lines.append("[SEE ALSO]")
    pages = [f".BR {name} (1)" + ("," if i + 1 < len(others) else "") for i, name in enumerate(others)]
    lines += pages
    lines += [".PP", "The README and the pages of docs/ (share/doc/korvidal/ of the installed tree) describe every program."]
    with open(output, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
