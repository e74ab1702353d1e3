#!/usr/bin/env python3
"""Include cycles in vorn's sources, between folders and between modules.

Usage: vorn_include_cycles.py [VORN_DIR]  (default: vorn/ beside this script)

A module is a folder/stem (x.h and x.cpp are one module). Prints, for the
folder graph and the module graph, every strongly connected component of
more than one node: the sets of folders or modules that include each other
through some chain. Tests are left out. Exits 1 when folders form a cycle.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+/[^"]+)"')


def graph(root, node_of):
    edges = {}
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == '.' or rel.split(os.sep)[0] == 'tests':
            continue
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            src = node_of(os.path.join(rel, name))
            out = edges.setdefault(src, set())
            with open(os.path.join(folder, name), errors='replace') as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and node_of(m.group(1)) != src:
                        out.add(node_of(m.group(1)))
    return edges


def components(edges):
    """Tarjan's strongly connected components, iteratively."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                found.append(sorted(comp))
    return [c for c in found if len(c) > 1]


def report(title, edges):
    cycles = sorted(components(edges), key=len, reverse=True)
    print('%s: %d nodes, %d cycles, sizes %s' % (title, len(edges), len(cycles),
                                                 [len(c) for c in cycles]))
    for c in cycles:
        print('  ' + ' '.join(c))
    return cycles


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'vorn')
    folders = report('folders', graph(root, lambda p: p.split('/')[0]))
    report('modules', graph(root, lambda p: os.path.splitext(p)[0]))
    return 1 if folders else 0


if __name__ == '__main__':
    sys.exit(main())
