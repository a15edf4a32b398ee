#!/usr/bin/env bash
# Lists the C++ sources, headers, forms and resource files under src/, tests/ and bench/ that no CMakeLists.txt
# of the build names, so that a file added beside the lists is never silently left out. Follows add_subdirectory
# from the top CMakeLists.txt: a folder whose CMakeLists.txt no parent adds counts as unnamed too. Also lists the
# names in the lists that point at no file (a file moved or deleted). Exits 1 when it finds any, 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

exec /usr/bin/python3 - "$PWD" <<'EOF'
import os
import re
import sys

root = sys.argv[1]
kinds = ('.cpp', '.h', '.ui', '.qrc')
areas = ('src', 'tests', 'bench')


def strip_comments(text):
    """Drops '#' comments outside quoted arguments."""
    lines = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == '#' and not quoted:
                line = line[:i]
                break
        lines.append(line)
    return '\n'.join(lines)


def resolve(token, folder):
    """The absolute path a list entry names, or None when it depends on other variables."""
    token = token.strip('"')
    token = token.replace('${CMAKE_SOURCE_DIR}', root).replace('${PROJECT_SOURCE_DIR}', root)
    token = token.replace('${CMAKE_CURRENT_SOURCE_DIR}', folder)
    if '$' in token:
        return None
    return os.path.normpath(os.path.join(folder, token))


named = set()
reached = set()
problems = []
pending = [root]
while pending:
    folder = pending.pop()
    listfile = os.path.join(folder, 'CMakeLists.txt')
    reached.add(listfile)
    with open(listfile, encoding='utf-8') as f:
        text = strip_comments(f.read())
    # Names that a look-up searches for are no sources of the build.
    text = re.sub(r'\b(find_path|find_file|find_library|find_program)\s*\([^)]*\)', '', text)
    for match in re.finditer(r'add_subdirectory\s*\(\s*("[^"]*"|[^\s)]+)', text):
        child = resolve(match.group(1), folder)
        if child and os.path.isfile(os.path.join(child, 'CMakeLists.txt')):
            pending.append(child)
        elif child:
            problems.append('%s: add_subdirectory(%s) has no CMakeLists.txt'
                            % (os.path.relpath(listfile, root), match.group(1)))
    for token in re.split(r'[\s()]+', text):
        token = token.strip('"')
        if token.endswith(kinds):
            path = resolve(token, folder)
            if path:
                named.add(path)
                if not os.path.isfile(path):
                    problems.append('%s: names %s, which does not exist'
                                    % (os.path.relpath(listfile, root), os.path.relpath(path, root)))

for area in areas:
    for folder, dirs, files in os.walk(os.path.join(root, area)):
        dirs.sort()
        if 'CMakeLists.txt' in files and os.path.join(folder, 'CMakeLists.txt') not in reached:
            problems.append('%s: no parent CMakeLists.txt adds this folder'
                            % os.path.relpath(os.path.join(folder, 'CMakeLists.txt'), root))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.endswith(kinds) and path not in named:
                problems.append('%s: named in no CMakeLists.txt' % os.path.relpath(path, root))

for line in problems:
    print(line)
if problems:
    print('check-sources: %d problem(s); name each file in its area\'s CMakeLists.txt' % len(problems),
          file=sys.stderr)
    sys.exit(1)
EOF
