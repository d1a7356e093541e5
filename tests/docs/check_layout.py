"""Holds docs/layout.md against the tree: the page must name every top-level
folder and every folder below src/, tools/ and python/, and every folder it
names must exist, so that the page cannot leave out a folder that is added or
keep one that is gone.

A folder is named by its path from the top of the tree in backquotes, with or
without a final slash (`src/system/`, `.ci/`). The tree is what git has or
would add (tracked files and untracked ones it does not ignore, so neither
build folders nor __pycache__); outside a git checkout, the folders on disk
but __pycache__, build folders and hidden ones (.ci excepted).

    python3 check_layout.py --source SOURCE_DIR
"""

import argparse
import pathlib
import re
import subprocess
import sys

PAGE = "docs/layout.md"
DEEP = ("src", "tools", "python")  # the folders whose every subfolder the page names


def tree_files(source):
    """The files of the tree, as paths relative to SOURCE."""
    try:
        listed = subprocess.run(
            ["git", "-C", str(source), "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return [path.relative_to(source) for path in source.rglob("*") if path.is_file() and not ignored(path, source)]
    return [pathlib.PurePosixPath(name) for name in listed.split("\0") if name and (source / name).is_file()]


def ignored(path, source):
    """Outside git: __pycache__, build folders and hidden folders but .ci."""
    for part in path.relative_to(source).parts[:-1]:
        if part == "__pycache__" or part.startswith("build") or (part.startswith(".") and part != ".ci"):
            return True
    return (path.parent / "CMakeCache.txt").exists() and path.parent != source


def folders_to_name(files):
    """Every top-level folder and every folder below the DEEP ones."""
    folders = set()
    for file in files:
        parents = pathlib.PurePosixPath(file).parts[:-1]
        if not parents:
            continue
        folders.add(parents[0])
        if parents[0] in DEEP:
            for depth in range(2, len(parents) + 1):
                folders.add("/".join(parents[:depth]))
    return folders


def named_folders(text):
    """The paths in backquotes, without a final slash."""
    return {span.rstrip("/") for span in re.findall(r"`([^`\s]+)`", text)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, type=pathlib.Path)
    source = parser.parse_args().source.resolve()

    folders = folders_to_name(tree_files(source))
    if "src" not in folders or not any(folder.startswith("src/") for folder in folders):
        sys.exit(f"no src/ folders found in {source}: the tree was not read")
    page = (source / PAGE).read_text(encoding="utf-8")
    named = named_folders(page)
    top = {folder for folder in folders if "/" not in folder}

    problems = [f"{PAGE} does not name `{folder}/`" for folder in sorted(folders - named)]
    for span in sorted(re.findall(r"`([^`\s]+/)`", page)):
        # A folder path of the tree (its first part a top-level folder) that is not there.
        if span.split("/")[0] in top and not (source / span).is_dir():
            problems.append(f"{PAGE} names `{span}`, which is not a folder of the tree")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"{PAGE} names all {len(folders)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
