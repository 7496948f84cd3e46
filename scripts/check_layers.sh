#!/usr/bin/env bash
# Checks that every #include "folder/file.h" of the code follows the layers, and that no
# files of one folder include each other in a circle. Prints each wrong include as
# file:line and exits 1 when there is one.
#
#   scripts/check_layers.sh [ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# The layers, bottom to top. A folder may include its own files and those of the
# folders listed before it, never one after it.
LAYERS="platform formats glue product_info settings host render presets ui products"

# Folders beside the layers, with what each may include besides itself. A name with a
# slash allows that one file only.
#   hostkit     the host side of the plug-in interface: it shares only the interface
#               layout with the modules
#   filterhost  a front end over the kit; it reads settings files and dialog scripts
#               with the framework's own code, but never a product's
SIDE_FOLDERS="
hostkit: platform formats host/host_abi.h
filterhost: hostkit platform formats glue product_info settings host render presets ui
"

# Folders whose files may include anything: they test, measure or build the rest.
FREE_FOLDERS="tests tools bench fuzz"

# Folders whose files must not include each other in a circle (a.cpp or a.h includes
# b.h while b.cpp or b.h includes a.h, or longer rings). A file's private header
# (a_internal.h) and its system variants (a_win32.cpp, a_posix.cpp) count as the file.
# render/ and ui/ still have circles, which the reworking of the render context and
# the dialog's command layer is to end; add them here then.
NO_CIRCLES="platform formats glue product_info settings host presets products hostkit filterhost"

LAYERS="$LAYERS" SIDE_FOLDERS="$SIDE_FOLDERS" FREE_FOLDERS="$FREE_FOLDERS" \
NO_CIRCLES="$NO_CIRCLES" python3 - "$root" <<'EOF'
import os, re, sys

root = sys.argv[1]
layers = os.environ["LAYERS"].split()
free = set(os.environ["FREE_FOLDERS"].split())
no_circles = set(os.environ["NO_CIRCLES"].split())

allowed = {}  # folder -> (folders it may include, single files it may include)
for i, folder in enumerate(layers):
    allowed[folder] = (set(layers[: i + 1]), set())
for line in os.environ["SIDE_FOLDERS"].strip().splitlines():
    folder, names = line.split(":", 1)
    folders = {n for n in names.split() if "/" not in n} | {folder}
    files = {n for n in names.split() if "/" in n}
    allowed[folder.strip()] = (folders, files)

include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
problems = []
edges = {}  # folder -> {unit: {(unit, file, line)}}

def unit_of(path):
    return re.sub(r"_(internal|win32|posix)$", "", os.path.splitext(path)[0])

for folder in sorted(os.listdir(root)):
    top = os.path.join(root, folder)
    if not os.path.isdir(top) or folder.startswith(".") or folder == "build" or folder in free:
        continue
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".cpp", ".h", ".c", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            if folder not in allowed:
                problems.append(f"{relative}: folder {folder}/ is in no layer (scripts/check_layers.sh)")
                continue
            folders, files = allowed[folder]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = include_re.match(text)
                    if not m:
                        continue
                    target = m.group(1)
                    if "/" not in target:
                        continue  # a file beside it or a generated one
                    target_folder = target.split("/", 1)[0]
                    if target_folder not in folders and target not in files:
                        where = ("up" if target_folder in layers and folder in layers
                                 and layers.index(target_folder) > layers.index(folder) else "across")
                        problems.append(f"{relative}:{number}: includes {target}, which points {where} "
                                        f"from {folder}/ to {target_folder}/")
                    if target_folder == folder and folder in no_circles:
                        a, b = unit_of(relative), unit_of(target)
                        if a != b:
                            edges.setdefault(folder, {}).setdefault(a, []).append((b, relative, number))

# Circles between the files of a folder: a depth-first search that reports each ring once.
for folder, graph in sorted(edges.items()):
    state = {}
    stack = []
    reported = set()
    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for target, relative, number in graph.get(unit, []):
            if state.get(target) == "open":
                ring = stack[stack.index(target):]
                key = frozenset(ring)
                if key not in reported:
                    reported.add(key)
                    names = " -> ".join(os.path.basename(u) for u in ring + [target])
                    problems.append(f"{relative}:{number}: closes a circle of includes in {folder}/: {names}")
            elif target not in state:
                visit(target)
        stack.pop()
        state[unit] = "done"
    for unit in sorted(graph):
        if unit not in state:
            visit(unit)

for p in problems:
    print(p)
if problems:
    print(f"check_layers: {len(problems)} include(s) break the layers", file=sys.stderr)
    sys.exit(1)
print("check_layers: every include follows the layers")
EOF
