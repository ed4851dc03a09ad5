#!/usr/bin/env python3
"""Every file of src/ includes only what its layer sees.

The compiler proves it for each .cpp file; a header that no .cpp file of its own layer includes
would escape that, so every file is read here against its layer's folder of links.

usage: check_includes.py <src> <layers dir> <generated dir> <layer folder>...
"""
import re
import sys
from pathlib import Path

# Quoted or between angle brackets: the layer views are include roots, so either form finds a
# project header there.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
# The shells are built apart: the headless one against the shell layer, the desktop one on top.
SHELLS = {"shell/headless": "shell", "shell/gtk": None}


def owner(relative: str, folders: list[str]) -> str | None:
    """The layer a file belongs to: the deepest layer folder holding it."""
    for shell, layer in SHELLS.items():
        if relative.startswith(shell + "/"):
            return layer
    holding = [folder for folder in folders if relative.startswith(folder + "/")]
    return max(holding, key=len) if holding else None


def main(argv: list[str]) -> int:
    src, layers, generated = (Path(arg) for arg in argv[1:4])
    folders = argv[4:]
    faults = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        relative = path.relative_to(src).as_posix()
        layer = owner(relative, folders)
        if layer is None:
            continue
        view = layers / layer.replace("/", "_")
        checked += 1
        for quoted, angled in INCLUDE.findall(path.read_text(encoding="utf-8")):
            included = quoted or angled
            # Between angle brackets, a name that is no file of src/ is a system or library header.
            if angled and not (src / angled).exists():
                continue
            if not ((view / included).exists() or (generated / included).exists()):
                written = f"<{angled}>" if angled else f'"{quoted}"'
                faults.append(f"{relative} includes {written}, which layer {layer} does not see")
    for fault in faults:
        print(fault)
    if checked == 0:
        print("no file of a layer was found: are the arguments right?")
        return 1
    print(f"{checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
