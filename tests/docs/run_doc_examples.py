"""Runs the shell examples of README.md and docs/*.md that a reader is meant
to run, so that the documentation cannot drift from the programs.

An example is marked by the line `<!-- test: run -->` right before its
```sh block. Each marked block runs with bash (-e -o pipefail), from the top
of a temporary folder laid out as a checkout after ./scripts/demo.sh:
build/ (the build tree; its bin/ first on PATH, then /usr/bin and /bin), the
source folders the examples use (scripts/, python/, examples/, include/,
tools/), and demo/ as
the demo leaves it, but with a database of 1 s items: demo/drive-c with the
reference codec chain, demo/build (the build tree), demo/run, and the runs
demo/Results.txt (speexdsp) and demo/Results-webrtc.txt (WebRTC), both in
run mode 4 with their decoded outputs in demo/outputs/speex and
demo/outputs/webrtc. The blocks of one page run in
order in one such folder, as a reader works through the page; every page
starts from a fresh copy. Whatever a block leaves running is ended by
process group after the block.

A block that fails is named by its file and line with its status and
output; the test fails when any block fails, a marker has no ```sh block
after it, or no marked block is found at all. Before the examples, every
relative link of the pages must name a file that exists and, for a page, a
heading of it (its anchor as the Markdown renderers make it).

    python3 run_doc_examples.py --source SOURCE_DIR --build BUILD_DIR
"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARKER = "<!-- test: run -->"
SOURCE_FOLDERS = ("scripts", "python", "examples", "include", "tools")
BLOCK_TIMEOUT = 120


def marked_blocks(path):
    """(line of the opening fence, text) of each marked block; a stray marker raises."""
    lines = path.read_text(encoding="utf-8").splitlines()
    blocks = []
    for number, line in enumerate(lines, 1):
        if line.strip() != MARKER:
            continue
        fence = number  # the index of the line after the marker
        while fence < len(lines) and not lines[fence].strip():
            fence += 1
        if fence >= len(lines) or not re.fullmatch(r"```(sh|bash)", lines[fence].strip()):
            raise SystemExit(f"{path}:{number}: {MARKER} is not followed by a ```sh block")
        end = fence + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if end >= len(lines):
            raise SystemExit(f"{path}:{fence + 1}: the marked block is not closed")
        blocks.append((fence + 1, "\n".join(lines[fence + 1 : end]) + "\n"))
    return blocks


def outside_code(lines):
    """(line number, line) of the lines outside fenced code blocks."""
    fence = False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fence = not fence
        elif not fence:
            yield number, line


def anchors(path):
    """The anchors of a page's headings: lower case, punctuation dropped,
    blanks as hyphens, a repeated one numbered (-1, -2, ...)."""
    seen, found = {}, set()
    for _, line in outside_code(path.read_text(encoding="utf-8").splitlines()):
        heading = re.match(r"#{1,6} (.*)", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken_links(page, source):
    """The relative links of a page whose file or heading does not exist."""
    broken = []
    lines = page.read_text(encoding="utf-8").splitlines()
    for number, line in outside_code(lines):
        for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            file = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(source).as_posix()}:{number}: link {target}"
            if not file.exists():
                broken.append(f"{where}: no file {path}")
            elif anchor and file.suffix == ".md" and anchor not in anchors(file):
                broken.append(f"{where}: no heading #{anchor} in {file.relative_to(source).as_posix()}")
    return broken


def clean_environment(build_bin, scratch):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_")}
    # Debian's programs first (python3 with numpy among them), as on a plain Debian machine.
    env["PATH"] = os.pathsep.join([str(build_bin), "/usr/bin", "/bin", env.get("PATH", "")])
    env["TMPDIR"] = str(scratch)
    env.setdefault("USER", "korvidal-docs")
    env.pop("PYTHONPATH", None)
    return env


def run(command, cwd, env, what, answer=""):
    result = subprocess.run(command, cwd=cwd, env=env, input=answer, capture_output=True, text=True,
                            timeout=BLOCK_TIMEOUT)
    if result.returncode != 0:
        raise SystemExit(f"run_doc_examples: {what} failed with status {result.returncode}:\n"
                         f"{result.stdout}{result.stderr}")
    return result


def make_demo(demo, build, source, env):
    """demo/ as ./scripts/demo.sh leaves it, with a database of 1 s items."""
    bin_dir = build / "bin"
    drive = demo / "drive-c"
    (demo / "run").mkdir(parents=True)
    run([str(bin_dir / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1", "--stamp",
         str(demo / "database.stamp")], demo, env, "korvidal-corpus")
    run([str(source / "scripts" / "install-codec-chain.sh"), str(build)], demo, dict(env, KORVIDAL_DRIVE_C=str(drive)),
        "install-codec-chain.sh")
    runs = dict(env, KORVIDAL_DRIVE_C=str(drive), KORVIDAL_JOBS="auto")
    for report, suppressor in (("Results.txt", "speex"), ("Results-webrtc.txt", "webrtc")):
        run([str(bin_dir / "korvidal"), "4", str(demo / report)], demo / "run",
            dict(runs, KORVIDAL_NS=suppressor, KORVIDAL_OUTPUTS=str(demo / "outputs" / suppressor)),
            f"korvidal 4 with {suppressor}", answer="y\n")


def lay_out(root, demo, build, source):
    root.mkdir()
    (root / "build").symlink_to(build)
    for folder in SOURCE_FOLDERS:
        (root / folder).symlink_to(source / folder)
    shutil.copytree(demo, root / "demo", symlinks=True)
    (root / "demo" / "build").symlink_to(build)


def end_group(process):
    """Ends what a block left running (a service started with &), by its process group."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(50):
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_block(root, name, line, text, env):
    script = root / f".block-{line}.sh"
    script.write_text(text, encoding="utf-8")
    process = subprocess.Popen(["bash", "-e", "-o", "pipefail", str(script)], cwd=root, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=BLOCK_TIMEOUT)
        status = process.returncode
    except subprocess.TimeoutExpired:
        end_group(process)
        output, _ = process.communicate()
        status = f"none: not done within {BLOCK_TIMEOUT} s"
    finally:
        end_group(process)
    if status != 0:
        return f"{name}:{line}: the example failed (status {status}):\n{text}--- its output:\n{output}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--build", required=True, type=pathlib.Path)
    args = parser.parse_args()
    source, build = args.source.resolve(), args.build.resolve()
    pages = [source / "README.md", *sorted((source / "docs").glob("*.md"))]
    broken = [link for page in pages for link in broken_links(page, source)]
    if broken:
        raise SystemExit("\n".join(broken))
    blocks = [(page, marked_blocks(page)) for page in pages]
    count = sum(len(found) for _, found in blocks)
    if count == 0:
        raise SystemExit("run_doc_examples: no marked example (" + MARKER + ") in README.md or docs/*.md")

    failures = []
    with tempfile.TemporaryDirectory(prefix="korvidal-docs-") as top:
        top = pathlib.Path(top)
        scratch = top / "tmp"
        scratch.mkdir()
        env = clean_environment(build / "bin", scratch)
        demo = top / "demo"
        started = time.monotonic()
        make_demo(demo, build, source, env)
        print(f"demo database of 1 s items and its two runs: {time.monotonic() - started:.1f} s", flush=True)
        for page, found in blocks:
            if not found:
                continue
            name = page.relative_to(source).as_posix()
            root = top / name.replace("/", "_")
            lay_out(root, demo, build, source)
            for line, text in found:
                started = time.monotonic()
                failure = run_block(root, name, line, text, env)
                state = "FAILED" if failure else "ok"
                print(f"{name}:{line}: {state} ({time.monotonic() - started:.1f} s)", flush=True)
                if failure:
                    failures.append(failure)
            shutil.rmtree(root)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{count - len(failures)} of {count} marked examples ran")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
