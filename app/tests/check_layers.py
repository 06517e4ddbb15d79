#!/usr/bin/env python3
"""Fails when a file of app/src includes a folder further down the layer list of app/README.md.

The README's table is the one statement of the order; this keeps the code to it.
"""
import pathlib
import re
import sys

app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
order = re.findall(r"^\| `(\w+)/` \|", (app / "README.md").read_text(), re.M)
rank = {folder: i for i, folder in enumerate(order)}
src = app / "src"
found = {p.name for p in src.iterdir() if p.is_dir()}
problems = [f"folder {name}/ is not in README.md's table" for name in sorted(found - set(order))]
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    folder = path.relative_to(src).parts[0]
    if folder not in rank:
        problems.append(f"{path.relative_to(app)} lies outside the layer folders")
        continue
    for n, line in enumerate(path.read_text().splitlines(), 1):
        m = re.match(r'#include "([^"]+)"', line)
        if not m:
            continue
        target = m.group(1).split("/")
        if target[0] == "orin":
            continue  # the libraries' headers
        if len(target) < 2 or target[0] not in rank:
            problems.append(f"{path.relative_to(app)}:{n}: include {m.group(1)} names no layer folder")
        elif rank[target[0]] > rank[folder]:
            problems.append(f"{path.relative_to(app)}:{n}: {folder}/ includes {m.group(1)}, a layer above it")
print("\n".join(problems) or f"{len(order)} layers, no include runs upward")
sys.exit(1 if problems else 0)
