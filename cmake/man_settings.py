"""Writes the part of a program's man page that its --help does not give: the
ENVIRONMENT section with the settings that the settings table of
docs/settings.md says the program reads ("Read by"), and SEE ALSO. help2man
merges it (--include) with the page it makes from --help, so both come from
the one place each is written.

    python3 man_settings.py docs/settings.md PROGRAM OUTPUT [OTHER_PROGRAM...]
"""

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


def roff(text):
    """Markdown's inline code in bold, the rest as roff text."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]*)`", r"\\fB\1\\fR", text)
    return "\\&" + text if text[:1] in (".", "'") else text


def main():
    page_path, program, output = sys.argv[1:4]
    others = sys.argv[4:]
    with open(page_path, encoding="utf-8") as handle:
        rows = settings_table(handle.read(), page_path)
    lines = []
    mine = [row for row in rows if f"`{program}`" in re.split(r",\s*", row[1])]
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
