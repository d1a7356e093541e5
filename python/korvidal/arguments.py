"""The command lines' parser: korvidal-report's and korvidal-sweep's take
a command, say --version, and end a usage error with one line and status 2."""

from __future__ import annotations

import argparse
from typing import Any, Tuple


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:  # usage errors: one line, status 2
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def command_parser(program: str, description: str, epilog: str,
                   version: str) -> Tuple[Parser, "argparse._SubParsersAction[Parser]"]:
    """The parser of `program`, whose first argument is one of the commands
    added to the second value returned."""
    parser = Parser(prog=program, description=description, epilog=epilog,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{program} {version}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    return parser, commands
