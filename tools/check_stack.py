#!/usr/bin/env python3
"""Checks that the functions of tools/stack_budgets.txt fit the stack their
task gives them on the ARM core.

    check_stack.py [ARM_BUILD_DIR [BUDGETS]]      (default build/arm)

The ARM build writes, beside every object, GCC's call graph with each
function's own frame (-fcallgraph-info=su, set by cmake/arm-none-eabi.cmake).
From each listed function the deepest chain of direct calls is summed (a
call back into a function already on the chain adds nothing) and compared
with its budget; calls through pointers are not in the graph, so a budget
covers the function's own calls and the task's frames are left for above
it. Every function over its budget is printed with its chain, frame by
frame. The simulator runs the tasks on large host stacks, so only this
shows a chain that the core's stack cannot hold.

Exit status: 0 all fit, 1 some do not, 2 no call graph in the build, a
budget that names no function, or a usage error.
"""
import glob
import os
import re
import sys

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME = re.compile(r"\\n(\d+) bytes \((static|dynamic[^)]*)\)")


def key(title):
    # A function defined in a unit is titled "FILE:SYMBOL", a callee of
    # another unit by its symbol alone.
    return title.rsplit(":", 1)[-1] if title.startswith("/") else title


def load(build):
    frames, names, dynamic, calls = {}, {}, set(), {}
    files = glob.glob(os.path.join(build, "**", "*.ci"), recursive=True)
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    k = key(m.group(1))
                    fr = FRAME.search(m.group(2))
                    if fr:
                        frames[k] = max(frames.get(k, 0), int(fr.group(1)))
                        if fr.group(2) != "static":
                            dynamic.add(k)
                    names.setdefault(k, m.group(2).split("\\n", 1)[0])
                    continue
                m = EDGE.match(line)
                if m:
                    calls.setdefault(key(m.group(1)), set()).add(key(m.group(2)))
    return files, frames, names, dynamic, calls


def deepest(frames, calls):
    memo, on_chain = {}, set()

    def walk(k):
        if k in memo:
            return memo[k]
        if k in on_chain:
            return 0, []
        on_chain.add(k)
        best = (0, [])
        for c in sorted(calls.get(k, ())):
            d = walk(c)
            if d[0] > best[0]:
                best = d
        on_chain.discard(k)
        memo[k] = (frames.get(k, 0) + best[0], [k] + best[1])
        return memo[k]

    return walk


def main(argv):
    if len(argv) > 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    build = argv[1] if len(argv) > 1 else "build/arm"
    budgets = argv[2] if len(argv) > 2 else os.path.join(here, "stack_budgets.txt")
    files, frames, names, dynamic, calls = load(build)
    if not files:
        print(f"check_stack: no call graph (*.ci) under {build}: build it with cmake --preset arm", file=sys.stderr)
        return 2
    walk = deepest(frames, calls)
    status = 0
    with open(budgets, encoding="utf-8") as f:
        rows = [ln.split("#", 1)[0].rsplit(None, 1) for ln in f]
    for row in rows:
        if len(row) != 2:
            continue
        text, limit = row[0].strip(), int(row[1])
        found = [k for k, n in names.items() if k in frames and text in n]
        if not found:
            print(f"check_stack: no function {text!r} in the call graph of {build}", file=sys.stderr)
            status = 2
            continue
        for k in sorted(found):
            depth, chain = walk(k)
            over = depth > limit or any(c in dynamic for c in chain)
            print(f"{'OVER' if over else 'ok  '} {depth:6d} of {limit:6d} bytes  {names[k]}")
            if over:
                status = max(status, 1)
                for c in chain:
                    extra = " (dynamic)" if c in dynamic else ""
                    print(f"         {frames.get(c, 0):6d}{extra}  {names.get(c, c)}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
