"""Writes the part of a program's man page that its --help does not give: the
ENVIRONMENT section with the settings the program reads, and SEE ALSO.
help2man merges it (--include) with the page it makes from --help, so both
come from the one place each is written.

    python3 man_settings.py docs/settings.md PROGRAM OUTPUT [--settings DESCRIPTION] [--extra FILE]
                            [--commands PROGRAM_FILE] [OTHER_PROGRAM...]

A program with a table of settings (the "settings" of the build's JSON
description, DESCRIPTION: korvidal, amrns_encoder) lists the rows of the
settings table of docs/settings.md that document its table's settings, and
the system's own variables (TMPDIR) whose "Read by" names it; any other
program the rows whose "Read by" names it. Each row gives the meaning and the
default as the page words them.

--extra FILE adds the sections written by hand for the program (cmake/man/:
korvidal's choice of suppressor, EXIT STATUS, EXAMPLES); --commands
PROGRAM_FILE adds a COMMANDS section with every command of a program of
commands (korvidal-report, korvidal-sweep), its synopsis, description and
options each from `PROGRAM_FILE COMMAND --help`, so that they cannot say
other than the program does.
"""

import json
import os
import re
import subprocess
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
    # A leading "." or "'" would be a request, a leading "[" or "/" a section
    # or pattern of help2man's include file.
    return "\\&" + text if text[:1] in (".", "'", "[", "/") else text


def help_text(program_file, *words):
    """What `program_file WORDS --help` prints, at a fixed width."""
    environment = dict(os.environ, COLUMNS="80")
    done = subprocess.run([program_file, *words, "--help"], capture_output=True, text=True, env=environment,
                          check=False)
    if done.returncode != 0:
        raise SystemExit(f"man_settings: {program_file} {' '.join(words)} --help failed: {done.stderr}")
    return done.stdout


def commands_of(help_lines):
    """The commands that a program's --help lists under COMMAND, in its order."""
    commands, inside = [], False
    for line in help_lines:
        if line.strip() == "COMMAND" or line.strip().startswith("{"):
            inside = True
            continue
        if inside:
            match = re.match(r"^    (\S+)\s", line)
            if not match:
                break
            commands.append(match.group(1))
    return commands


def joined(pieces):
    """Wrapped lines as one text: a word broken after its hyphen joined again."""
    text = ""
    for piece in pieces:
        broken = re.search(r"\w-$", text) is not None
        text += piece if not text or broken else " " + piece
    return text


def command_section(name, text):
    """One command's --help (argparse's) as roff: synopsis, description, options."""
    lines = text.splitlines()
    usage = []
    while lines and lines[0].strip():
        usage.append(lines.pop(0).strip())
    synopsis = " ".join(usage).removeprefix("usage: ")
    out = [f'.SS "{roff(name)}"', ".B " + roff(synopsis)]
    paragraph = []
    entry = None

    def flush():
        nonlocal paragraph, entry
        if paragraph:
            out.extend([".PP", roff(joined(paragraph))])
        if entry is not None:
            out.extend([".TP", "\\fB" + roff(entry[0]).removeprefix("\\&") + "\\fR", roff(joined(entry[1]))])
        paragraph, entry = [], None

    for line in lines:
        if not line.strip():
            flush()
        elif re.match(r"^\S.*:$", line):
            flush()
            out.extend([".PP", "\\fI" + roff(line[:-1]) + "\\fR:"])
        elif re.match(r"^  \S", line):
            flush()
            term, _, rest = line.strip().partition("  ")
            entry = (term, [rest.strip()] if rest.strip() else [])
        elif entry is not None:
            entry[1].append(line.strip())
        else:
            paragraph.append(line.strip())
    flush()
    return out


def commands_section(program, program_file):
    """The COMMANDS section: every command of `program_file` with its own --help."""
    lines = ["[COMMANDS]"]
    for command in commands_of(help_text(program_file).splitlines()):
        lines += command_section(f"{program} {command}", help_text(program_file, command))
    return lines


def main():
    page_path, program, output = sys.argv[1:4]
    others = sys.argv[4:]
    settings = []
    extra = None
    program_file = None
    while others[:1] and others[0].startswith("--"):
        option, value = others[:2]
        others = others[2:]
        if option == "--settings":
            with open(value, encoding="utf-8") as handle:
                settings = json.load(handle)["settings"]
        elif option == "--extra":
            with open(value, encoding="utf-8") as handle:
                extra = handle.read().rstrip("\n").split("\n")
        elif option == "--commands":
            program_file = value
        else:
            raise SystemExit(f"man_settings: unknown option {option}")
    with open(page_path, encoding="utf-8") as handle:
        rows = settings_table(handle.read(), page_path)
    lines = []
    if program_file:
        lines += commands_section(program, program_file)
    if extra:
        lines += extra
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
