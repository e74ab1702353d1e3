#!/usr/bin/env python3
"""Compares a program's CODE-MAP with the files git tracks under its folder.

Every source file (C++ sources and headers, scripts, build files) must be
named by an entry, and every entry must name files that exist. An entry is a
line whose first word is a path relative to the program's folder:
  base/log.{h,cpp}      the braces list the endings
  emulation/utf8.h/.cpp a second ending after a slash
  core/conf_names.*     every file with that stem
  tests/base/           (followed by a description) every file directly in
                        that folder; a folder followed by "(" only opens a
                        group and names nothing
  ../scripts/x.sh       a file of the repository outside the folder: it must
                        exist
Usage: check_code_map.py PROGRAM_DIR
"""
import fnmatch
import os
import re
import subprocess
import sys

SOURCE_ENDINGS = ('.h', '.cpp', '.c', '.sh', '.py', '.txt', '.in')


def tracked_files(root):
    try:
        out = subprocess.run(['git', 'ls-files', '-z', '.'], cwd=root, check=True,
                             capture_output=True).stdout.decode()
        return sorted(f for f in out.split('\0') if f)
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, _, names in os.walk(root):
            for n in names:
                files.append(os.path.relpath(os.path.join(d, n), root))
        return sorted(files)


def expand(token):
    m = re.fullmatch(r'(.*)\.\{([^}]*)\}', token)
    if m:
        return [m.group(1) + '.' + e for e in m.group(2).split(',')]
    m = re.fullmatch(r'(.*)\.([A-Za-z0-9]+)/\.([A-Za-z0-9]+)', token)
    if m:
        return [m.group(1) + '.' + m.group(2), m.group(1) + '.' + m.group(3)]
    return [token]


def is_source(path):
    if '/fuzz/' in '/' + path and re.search(r'-seeds/', path):
        return False
    return path.endswith(SOURCE_ENDINGS) or os.path.basename(path) == 'CMakeLists.txt'


def main():
    root = sys.argv[1]
    lines = open(os.path.join(root, 'CODE-MAP'), encoding='utf-8').read().splitlines()
    files = tracked_files(root)
    fileset = set(files)
    covered = set()
    errors = []
    # The paragraph at the top is prose.
    start = lines.index('') if '' in lines else 0
    for number, line in enumerate(lines, 1):
        if number <= start:
            continue
        m = re.match(r'\s*(\S+)(\s+(.*))?$', line)
        if not m:
            continue
        token, rest = m.group(1), (m.group(3) or '')
        if token.endswith(','):
            continue  # a group of several folders
        looks_like_path = '/' in token or token in fileset or '.' in token.strip('.')
        if not looks_like_path or token.endswith(':'):
            continue
        if token.startswith('../'):
            # a file of the repository outside the program's folder
            if not os.path.exists(os.path.join(root, token)):
                errors.append('%d: %s names no file (moved or removed?)' % (number, token))
            continue
        if token == './':
            continue
        if token.endswith('/'):
            if not any(f.startswith(token) for f in files):
                errors.append('%d: %s names no file' % (number, token))
            elif not rest.startswith('('):
                covered.update(f for f in files
                               if f.startswith(token) and '/' not in f[len(token):])
            continue
        names = []
        for pattern in expand(token):
            if any(c in pattern for c in '*?['):
                names += fnmatch.filter(files, pattern)
            elif pattern in fileset:
                names.append(pattern)
            else:
                names = []
                break
        if not names:
            errors.append('%d: %s names no file (moved or removed?)' % (number, token))
        covered.update(names)
    for f in files:
        if is_source(f) and f not in covered and f != 'CODE-MAP':
            errors.append('%s is not in CODE-MAP' % f)
    for e in errors:
        print('%s/CODE-MAP: %s' % (os.path.basename(os.path.abspath(root)), e))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
