#!/usr/bin/env python3
"""Writes a compilation database with one entry per source file from the test tree's, whose unity
build lists its batches instead: each file a batch includes gets the batch's command."""
import json
import re
import sys

source, target = sys.argv[1], sys.argv[2]
entries = []
for entry in json.load(open(source)):
    batch = entry["file"]
    if "/Unity/unity_" not in batch:
        entries.append(entry)
        continue
    with open(batch) as text:
        for member in re.findall(r'^#include "(.+)"$', text.read(), re.MULTILINE):
            entries.append({**entry, "file": member, "command": entry["command"].replace(batch, member)})
json.dump(entries, open(target, "w"), indent=1)
