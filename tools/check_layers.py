#!/usr/bin/env python3
"""Checks the firmware's include edges against the layer table.

    check_layers.py BUILD_DIR [--root ROOT] [--layers FILE] [--exceptions FILE] [-j N]

Reads BUILD_DIR/compile_commands.json, runs each firmware translation unit
(a file under ROOT/src or ROOT/hal) through its own compiler's preprocessor
(-E -H) to learn which files the compiler really opens, and resolves every
#include line of every firmware file it opened along the unit's own search
path (the includer's folder for "...", then -iquote, -I, -isystem and the
compiler's own folders). An edge fails when

  * it reaches the simulator, the tests or the host programs (ROOT/sim,
    ROOT/tests, ROOT/tools) or a kit's internal sources (ROOT/kit/*/src),
    however it is spelled ("../../sim/core/machine.h" or "core/machine.h"
    through an include folder);
  * it names a host-only system header (threads, clocks, files and streams,
    sockets, POSIX calls, dynamic loading, the test frameworks);
  * it goes from a firmware folder to a folder whose layer is not below its
    own (cmake/layers.txt), unless cmake/layers_exceptions.txt lists it;
  * it goes from a folder into one that a "seal FOLDER OTHER" line of the
    table closes to it (OTHER is below FOLDER, and FOLDER reaches it only
    through the records it is handed), unless the exceptions list it.

Each offender is printed as file:line with the included path.

The libraries: BUILD_DIR/firmware_libs.txt (written by the CMake
configuration, cmake/firmware.cmake) gives each firmware library's folder
and the libraries it links. A library may link only libraries of its own
folder or of lower layers, and the links form no cycle. Where the build's
archives are there (lib<name>.a), every symbol an archive needs that another
firmware archive defines must come from the archives its own links reach:
a library's code calls nothing above it, so each library and its tests link
with the closure of its own layer. Weak references count as needs, and a
weak definition that an archive outside the closure defines strongly (a
higher layer replacing a lower one's default at link time) fails as well.

Exit status: 0 clean, 1 offenders, 2 usage error or missing build.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HOST_HEADERS = re.compile(
    r'^(thread|mutex|shared_mutex|condition_variable|future|stop_token|latch|barrier|semaphore|chrono|ctime|'
    r'time\.h|sys/.*|fstream|iostream|istream|ostream|sstream|filesystem|unistd\.h|fcntl\.h|dirent\.h|'
    r'pthread\.h|dlfcn\.h|signal\.h|csignal|poll\.h|termios\.h|pty\.h|netdb\.h|netinet/.*|arpa/.*|net/.*|'
    r'ifaddrs\.h|random|gtest/.*|gmock/.*|benchmark/.*)$')
INCLUDE = re.compile(r'^\s*#\s*(include|include_next)\s*([<"])([^>"]+)[>"]')
FORBIDDEN = (('sim/', 'the simulator'), ('tests/', 'the tests'), ('tools/', 'the host programs'))


def read_layers(path):
    """[(layer, [folder...])] bottom first; folder -> layer index."""
    rank = {}
    names = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            if line[0] == 'seal':
                continue
            if len(line) < 2:
                sys.exit(f'check_layers: {path}:{n}: a layer needs a name and at least one folder')
            names.append(line[0])
            for folder in line[1:]:
                rank[folder.rstrip('/')] = len(names) - 1
    return names, rank


def read_seals(path):
    """[(folder, closed folder)] of the table's "seal FOLDER OTHER" lines."""
    seals = []
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if len(line) == 3 and line[0] == 'seal':
                seals.append((line[1].rstrip('/'), line[2].rstrip('/')))
    return seals


def sealed(rel, trel, seals):
    """The seal that closes trel to rel, or None."""
    for folder, closed in seals:
        if rel.startswith(folder + '/') and trel.startswith(closed + '/'):
            return folder, closed
    return None


def read_exceptions(path):
    allowed = set()
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.split('#', 1)[0].split()
                if len(line) == 2:
                    allowed.add((line[0], line[1]))
    return allowed


def folder_of(rel, rank):
    """The longest folder of the table holding rel (None outside it)."""
    best = None
    for folder in rank:
        if rel.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


_system_dirs = {}


def system_dirs(compiler):
    if compiler not in _system_dirs:
        out = subprocess.run([compiler, '-x', 'c++', '-E', '-v', '-'], input='', capture_output=True, text=True).stderr
        dirs, on = [], False
        for line in out.splitlines():
            if line.startswith('#include <...> search starts here'):
                on = True
            elif line.startswith('End of search list'):
                on = False
            elif on:
                dirs.append(os.path.realpath(line.strip()))
        _system_dirs[compiler] = dirs
    return _system_dirs[compiler]


def unit_args(entry):
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == '-o':
            skip = True
            continue
        if a == '-c' or a.startswith('-M'):
            continue
        out.append(a)
    return out


def search_path(args, directory):
    """The unit's quoted and angle search folders, in the compiler's order."""
    quote, angle, system, after = [], [], [], []
    flags = (('-iquote', quote), ('-isystem', system), ('-idirafter', after), ('-I', angle))
    i = 1
    while i < len(args):
        a = args[i]
        for flag, dest in flags:
            if a == flag and i + 1 < len(args):
                dest.append(os.path.realpath(os.path.join(directory, args[i + 1])))
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag):
                dest.append(os.path.realpath(os.path.join(directory, a[len(flag):])))
                break
        i += 1
    return quote, angle + system + system_dirs(args[0]) + after


def opened_files(entry):
    """The files the preprocessor opens for one unit (realpaths)."""
    args = unit_args(entry)
    cmd = args + ['-E', '-H', '-o', os.devnull]
    r = subprocess.run(cmd, cwd=entry['directory'], capture_output=True, text=True)
    if r.returncode != 0:
        return entry, None, '\n'.join(l for l in r.stderr.splitlines() if not l.startswith('.'))
    files = {os.path.realpath(os.path.join(entry['directory'], entry['file']))}
    for line in r.stderr.splitlines():
        m = re.match(r'^\.+ (.*)$', line)
        if m:
            files.add(os.path.realpath(os.path.join(entry['directory'], m.group(1))))
    return entry, files, None


def resolve(name, kind, includer, quote, angle, opened):
    dirs = ([os.path.dirname(includer)] + quote + angle) if kind == '"' else angle
    for d in dirs:
        p = os.path.realpath(os.path.join(d, name))
        if p in opened:
            return p
    return None


def check_libs(build, root, rank, names, compiler):
    """Offender lines of the library graph (empty when it follows the layers)."""
    path = os.path.join(build, 'firmware_libs.txt')
    if not os.path.exists(path):
        return None
    folder, links = {}, {}
    for line in open(path):
        w = line.split()
        if len(w) < 2 or not w[1].startswith(('src', 'hal')):
            continue
        folder[w[0]] = w[1]
        links[w[0]] = [x for x in w[2:] if x.startswith('fw_')]
    bad = []
    for lib, deps in sorted(links.items()):
        mine = folder_of(folder[lib] + '/x', rank)
        for d in deps:
            if d not in folder:
                continue
            theirs = folder_of(folder[d] + '/x', rank)
            if mine is None or theirs is None:
                bad.append(f'  {lib} ({folder[lib]}) links {d} ({folder[d]}): a folder in no layer')
            elif mine != theirs and rank[theirs] >= rank[mine]:
                bad.append(f'  {lib} (layer {names[rank[mine]]}) links {d} (layer {names[rank[theirs]]}): not below it')
    # No cycle (the same folder's libraries included).
    state = {}

    def visit(lib, stack):
        state[lib] = 1
        for d in links.get(lib, ()):
            if d not in links:
                continue
            if state.get(d) == 1:
                bad.append('  library cycle: ' + ' -> '.join(stack[stack.index(d):] + [d]))
            elif d not in state:
                visit(d, stack + [d])
        state[lib] = 2

    for lib in sorted(links):
        if lib not in state:
            visit(lib, [lib])
    # The archives: what each needs from the others comes from its closure.
    archives = {}
    for d, _, files in os.walk(build):
        for f in files:
            m = re.match(r'^lib(fw_\w+)\.a$', f)
            if m and m.group(1) in links:
                archives[m.group(1)] = os.path.join(d, f)
    nm = None
    cross = os.path.basename(compiler)
    cross = cross[:cross.rindex('-') + 1] if '-' in cross and not cross.startswith(('g++', 'c++', 'clang')) else ''
    for cand in (os.environ.get('NM'), cross + 'nm' if cross else None, 'nm'):
        if cand and shutil.which(cand):
            nm = cand
            break
    if archives and nm:
        # A weak reference (w, v) reaches its owner as a plain one does, and
        # a weak definition (W, V) that another archive's strong one takes
        # the place of is a reach to that archive: both are counted.
        defined, strong, needed, weak_defs = {}, {}, {}, {}
        for lib, a in archives.items():
            out = subprocess.run([nm, '-A', a], capture_output=True, text=True).stdout
            need, weak = {}, {}
            for line in out.splitlines():
                # archive:member:[address] kind name
                m = re.match(r'^.*:([^:]*):\s*([0-9a-fA-F]*)\s+(\S)\s+(\S+)$', line)
                if not m:
                    continue
                obj, address, kind, sym = m.groups()
                if not address and kind in 'Uwv':
                    need.setdefault(sym, (obj, '' if kind == 'U' else ' (weak reference)'))
                elif address and kind in 'TDBRVWCG':
                    defined.setdefault(sym, set()).add(lib)
                    if kind in 'VW':
                        weak.setdefault(sym, obj)
                    else:
                        strong.setdefault(sym, set()).add(lib)
            needed[lib] = need
            weak_defs[lib] = weak
        for lib in sorted(needed):
            reach, todo = set(), [lib]
            while todo:
                x = todo.pop()
                if x in reach:
                    continue
                reach.add(x)
                todo.extend(links.get(x, ()))
            for sym, (obj, how) in sorted(needed[lib].items()):
                owners = defined.get(sym, set())
                if owners and not owners & reach:
                    bad.append(f'  {lib} ({obj}) needs {sym}{how} from {", ".join(sorted(owners))}, '
                               'which it does not link')
            for sym, obj in sorted(weak_defs[lib].items()):
                owners = strong.get(sym, set()) - reach
                if owners:
                    bad.append(f'  {lib} ({obj}) defines {sym} weakly for {", ".join(sorted(owners))} to replace, '
                               'which it does not link')
    return bad


def main():
    ap = argparse.ArgumentParser(description='Checks the firmware include edges against the layer table.')
    ap.add_argument('build')
    ap.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    ap.add_argument('--layers')
    ap.add_argument('--exceptions')
    ap.add_argument('-j', type=int, default=min(8, os.cpu_count() or 1))
    o = ap.parse_args()
    root = os.path.realpath(o.root)
    layers = o.layers or os.path.join(root, 'cmake', 'layers.txt')
    exceptions = o.exceptions or os.path.join(root, 'cmake', 'layers_exceptions.txt')
    ccj = os.path.join(o.build, 'compile_commands.json')
    if not os.path.exists(ccj):
        print(f'check_layers: no {ccj} (configure the build first)', file=sys.stderr)
        return 2
    if not os.path.exists(layers):
        print(f'check_layers: no layer table {layers}', file=sys.stderr)
        return 2
    names, rank = read_layers(layers)
    seals = read_seals(layers)
    allowed = read_exceptions(exceptions)
    entries = []
    for e in json.load(open(ccj)):
        f = os.path.realpath(os.path.join(e['directory'], e['file']))
        rel = os.path.relpath(f, root)
        if rel.startswith(('src/', 'hal/')) and os.path.exists(f):
            entries.append(e)
    if not entries:
        print(f'check_layers: {ccj} compiles no file of src/ or hal/', file=sys.stderr)
        return 2

    offenders = set()
    used = set()
    checked = {}  # (file, search path) already scanned
    status = 0
    with concurrent.futures.ThreadPoolExecutor(o.j) as pool:
        for entry, opened, err in pool.map(opened_files, entries):
            if opened is None:
                print(f'check_layers: the preprocessor fails on {entry["file"]}:\n{err}', file=sys.stderr)
                status = 2
                continue
            args = unit_args(entry)
            quote, angle = search_path(args, entry['directory'])
            key_path = tuple(quote + angle)
            for f in sorted(opened):
                rel = os.path.relpath(f, root)
                if not rel.startswith(('src/', 'hal/')) or (f, key_path) in checked:
                    continue
                checked[(f, key_path)] = True
                src_folder = folder_of(rel, rank)
                try:
                    lines = open(f, encoding='utf-8', errors='replace').read().splitlines()
                except OSError:
                    continue
                for n, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, name = m.group(2), m.group(3)
                    target = resolve(name, kind, f, quote, angle, opened)
                    where = f'{rel}:{n}'
                    if target is None:
                        continue  # not on this unit's path (a branch not taken)
                    trel = os.path.relpath(target, root)
                    inside = not trel.startswith('..')
                    if not inside:
                        if HOST_HEADERS.match(name):
                            offenders.add((where, f'<{name}>', 'a host-only system header'))
                        continue
                    for prefix, what in FORBIDDEN:
                        if trel.startswith(prefix):
                            offenders.add((where, trel, what))
                            break
                    else:
                        if re.match(r'^kit/[^/]+/src/', trel):
                            offenders.add((where, trel, "a kit's internal header"))
                            continue
                        if not trel.startswith(('src/', 'hal/')):
                            continue
                        dst_folder = folder_of(trel, rank)
                        if src_folder is None or dst_folder is None:
                            which = rel if src_folder is None else trel
                            offenders.add((where, trel, f'{which} is in no layer of {os.path.relpath(layers, root)}'))
                            continue
                        seal = sealed(rel, trel, seals)
                        if seal and (rel, trel) not in allowed:
                            offenders.add((where, trel, f'{seal[0]} is sealed off from {seal[1]}'))
                            continue
                        if seal:
                            used.add((rel, trel))
                            continue
                        if src_folder == dst_folder or rank[dst_folder] < rank[src_folder]:
                            continue
                        if (rel, trel) in allowed:
                            used.add((rel, trel))
                            continue
                        offenders.add((where, trel, f'{src_folder} (layer {names[rank[src_folder]]}) may not include '
                                                    f'{dst_folder} (layer {names[rank[dst_folder]]})'))
    if status:
        return status
    lib_bad = check_libs(o.build, root, rank, names, unit_args(entries[0])[0])
    if lib_bad:
        print('check_layers: the firmware libraries do not follow the layers:', file=sys.stderr)
        for line in lib_bad:
            print(line, file=sys.stderr)
    stale = sorted(allowed - used)
    if offenders:
        print('check_layers: include edges the layers do not allow:', file=sys.stderr)
        for where, trel, why in sorted(offenders):
            print(f'  {where}: includes {trel}: {why}', file=sys.stderr)
        return 1
    if lib_bad:
        return 1
    if lib_bad is not None:
        print(f'check_layers: the firmware libraries link only lower layers, without a cycle')
    print(f'check_layers: {len(entries)} firmware units, every include edge follows {os.path.relpath(layers, root)}'
          + (f' ({len(used)} listed exceptions)' if used else ''))
    if stale:
        print(f'check_layers: {len(stale)} exception(s) no longer needed (remove them):')
        for a, b in stale:
            print(f'  {a} {b}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
