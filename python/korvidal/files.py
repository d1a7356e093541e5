"""Files as the tools read and write them: the SHA-256 of a file, a JSON
object read without fuss, and JSON written through a temporary file so that
a reader never sees half of it."""

from __future__ import annotations

import hashlib
import json
import os
from typing import Any, Dict, Optional


def sha256_of(path: str) -> str:
    """The file's SHA-256 in hex; OSError when it cannot be read."""
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def sha256_or_none(path: str) -> Optional[str]:
    """The file's SHA-256, None when it cannot be read."""
    try:
        return sha256_of(path)
    except OSError:
        return None


def read_json_object(path: str) -> Optional[Dict[str, Any]]:
    """The JSON object in the file, None when there is none (no file, not
    JSON, or JSON that is not an object)."""
    try:
        with open(path, encoding="utf-8") as handle:
            value = json.load(handle)
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def write_json_atomically(path: str, value: Dict[str, Any]) -> None:
    """The object as indented JSON, its folder made first, through a
    temporary file and a rename: a reader never sees half."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(value, handle, indent=1)
        handle.write("\n")
    os.replace(temporary, path)
