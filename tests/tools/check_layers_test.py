#!/usr/bin/env python3
"""One case of the layer check's test: check_layers_test.py CASE ROOT WORKDIR [BUILD_DIR].

Each fixture case writes a small tree under WORKDIR (a layer table, firmware
files, a simulator header and a compile_commands.json for the host's g++),
runs tools/check_layers.py on it and checks its status and the file:line
offenders it prints. The case "tree" runs the check on BUILD_DIR, the build
this test belongs to.
"""
import json
import os
import shutil
import subprocess
import sys

case, root, work = sys.argv[1], sys.argv[2], sys.argv[3]
check = os.path.join(root, 'tools', 'check_layers.py')
CXX = os.environ.get('CXX_FOR_CHECK', 'g++')

LAYERS = """# bottom first
base     src/base
drivers  src/drivers
app      src/app
"""


def fail(msg, out=''):
    print(f'FAIL ({case}): {msg}', file=sys.stderr)
    for line in out.splitlines():
        print('  | ' + line, file=sys.stderr)
    sys.exit(1)


def write(rel, text):
    p = os.path.join(work, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'w') as f:
        f.write(text)


def fixture(units, extra_flags=(), exceptions=None):
    """A clean three-layer tree plus the given units {path: text}; every .cpp
    is one unit compiled with -I WORK and extra_flags."""
    shutil.rmtree(work, ignore_errors=True)
    write('cmake/layers.txt', LAYERS)
    write('src/base/log.h', '#pragma once\nint log_line(const char*);\n')
    write('src/drivers/gpio.h', '#pragma once\n#include "src/base/log.h"\nint gpio_get(int);\n')
    write('src/drivers/gpio.cpp', '#include "src/drivers/gpio.h"\n#include <string.h>\nint gpio_get(int) { return 0; }\n')
    write('src/app/app.h', '#pragma once\nvoid app_msg(int);\n')
    write('src/app/app.cpp', '#include "src/app/app.h"\n#include "src/drivers/gpio.h"\nvoid app_msg(int) {}\n')
    write('sim/core/machine.h', '#pragma once\nstruct Machine;\n')
    for rel, text in units.items():
        write(rel, text)
    if exceptions is not None:
        write('cmake/layers_exceptions.txt', exceptions)
    cmds = []
    for d, _, files in os.walk(os.path.join(work, 'src')):
        for f in sorted(files):
            if f.endswith('.cpp'):
                path = os.path.join(d, f)
                cmds.append({'directory': work, 'file': path,
                             'command': ' '.join([CXX, '-std=c++20', '-I' + work, *extra_flags, '-o', path + '.o',
                                                  '-c', path])})
    os.makedirs(os.path.join(work, 'build'), exist_ok=True)
    with open(os.path.join(work, 'build', 'compile_commands.json'), 'w') as f:
        json.dump(cmds, f)


def run(build=None, tree=None):
    r = subprocess.run([sys.executable, check, build or os.path.join(work, 'build'), '--root', tree or work],
                       capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def expect_fail(wants, not_wants=()):
    rc, out = run()
    if rc != 1:
        fail(f'status {rc}, not 1', out)
    for w in wants:
        if w not in out:
            fail(f'offender "{w}" not reported', out)
    for w in not_wants:
        if w in out:
            fail(f'"{w}" reported though it is allowed', out)


if shutil.which(CXX) is None:
    fail(f'{CXX} is not installed (Debian package g++)')

if case == 'tree':
    rc, out = run(build=sys.argv[4], tree=root)
    if rc != 0:
        fail(f'the tree breaks its own layer table (status {rc})', out)
elif case == 'clean_fixture_passes':
    fixture({})
    rc, out = run()
    if rc != 0:
        fail(f'a tree that follows its layers was refused (status {rc})', out)
elif case == 'upward_include_fails':
    # A driver reaching the application's header, directly and through a
    # header of its own.
    fixture({'src/drivers/touch.h': '#pragma once\n#include "src/app/app.h"\n',
             'src/drivers/touch.cpp': '#include "src/drivers/touch.h"\n#include "src/base/log.h"\n'
                                      '#include "src/app/app.h"\n'})
    expect_fail(['src/drivers/touch.h:2: includes src/app/app.h', 'src/drivers/touch.cpp:3: includes src/app/app.h'],
                ['touch.cpp:2'])
elif case == 'listed_exception_passes':
    fixture({'src/drivers/touch.cpp': '#include "src/app/app.h"\n'},
            exceptions='# still to become a hook\nsrc/drivers/touch.cpp src/app/app.h\n')
    rc, out = run()
    if rc != 0:
        fail(f'a listed exception was refused (status {rc})', out)
elif case == 'relative_sim_include_fails':
    fixture({'src/drivers/bad.cpp': '#include <stdint.h>\n#include "../../sim/core/machine.h"\n'})
    expect_fail(['src/drivers/bad.cpp:2: includes sim/core/machine.h'], ['bad.cpp:1'])
elif case == 'sim_include_path_fails':
    # "core/machine.h" found through an include folder of the simulator.
    fixture({'src/drivers/bad.cpp': '#include "src/base/log.h"\n#include "core/machine.h"\n'},
            extra_flags=['-I' + os.path.join(work, 'sim')])
    expect_fail(['src/drivers/bad.cpp:2: includes sim/core/machine.h'], ['bad.cpp:1'])
elif case == 'host_header_fails':
    fixture({'src/base/clock.h': '#pragma once\n#include <stdint.h>\n#  include <thread>\n',
             'src/base/clock.cpp': '#include "src/base/clock.h"\n#include <unistd.h>\n#include <string.h>\n'})
    expect_fail(['src/base/clock.h:3: includes <thread>', 'src/base/clock.cpp:2: includes <unistd.h>'],
                ['clock.cpp:3', 'clock.h:2'])
elif case in ('upward_library_link_fails', 'library_cycle_fails', 'downward_libraries_pass'):
    fixture({})
    libs = {'upward_library_link_fails': 'fw_base src/base\nfw_drivers src/drivers fw_base fw_app\nfw_app src/app fw_base\n',
            'library_cycle_fails': 'fw_base src/base\nfw_drivers src/drivers fw_base\nfw_d2 src/drivers fw_drivers\n'
                                   'fw_drivers2 src/drivers fw_d2\n',
            'downward_libraries_pass': 'fw_base src/base kit_kernel\nfw_drivers src/drivers fw_base\n'
                                       'fw_app src/app fw_drivers fw_base\n'}[case]
    if case == 'library_cycle_fails':
        libs = 'fw_base src/base\nfw_drivers src/drivers fw_base fw_d2\nfw_d2 src/drivers fw_drivers\n'
    write('build/firmware_libs.txt', libs)
    if case == 'downward_libraries_pass':
        rc, out = run()
        if rc != 0 or 'without a cycle' not in out:
            fail(f'libraries linking only downwards were refused (status {rc})', out)
    elif case == 'upward_library_link_fails':
        expect_fail(['fw_drivers (layer drivers) links fw_app (layer app): not below it'])
    else:
        expect_fail(['library cycle: fw_d2 -> fw_drivers -> fw_d2'])
elif case in ('weak_upward_reference_fails', 'weak_default_replaced_from_above_fails'):
    # A driver reaching the application through the linker instead of a
    # hook: a weak reference to the application's function, or a weak
    # default of its own that the application's strong one replaces. No
    # include edge shows either; the archives do.
    touch = {'weak_upward_reference_fails':
             'extern "C" int app_touch_hook(int) __attribute__((weak));\n'
             'int touch_poll(int x) { return app_touch_hook ? app_touch_hook(x) : 0; }\n',
             'weak_default_replaced_from_above_fails':
             'extern "C" __attribute__((weak)) int app_touch_hook(int) { return 0; }\n'
             'int touch_poll(int x) { return app_touch_hook(x); }\n'}[case]
    fixture({'src/drivers/touch.cpp': touch,
             'src/app/hook.cpp': 'extern "C" int app_touch_hook(int x) { return x + 1; }\n'})
    if shutil.which('ar') is None:
        fail('ar is not installed (Debian package binutils)')
    build = os.path.join(work, 'build')
    # Library names of the fixture's own: its archives lie inside the build
    # tree, where the check of the build itself walks too.
    for lib, folder in (('fw_wdrivers', 'src/drivers'), ('fw_wapp', 'src/app')):
        objs = []
        for f in sorted(os.listdir(os.path.join(work, folder))):
            if f.endswith('.cpp'):
                obj = os.path.join(build, f[:-4] + '.o')
                r = subprocess.run([CXX, '-std=c++20', '-I' + work, '-c', os.path.join(work, folder, f), '-o', obj],
                                   capture_output=True, text=True)
                if r.returncode != 0:
                    fail(f'{f} does not compile', r.stderr)
                objs.append(obj)
        r = subprocess.run(['ar', 'rcs', os.path.join(build, f'lib{lib}.a'), *objs], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f'ar fails on lib{lib}.a', r.stderr)
    write('build/firmware_libs.txt', 'fw_wdrivers src/drivers\nfw_wapp src/app fw_wdrivers\n')
    want = {'weak_upward_reference_fails': 'fw_wdrivers (touch.o) needs app_touch_hook (weak reference) from fw_wapp',
            'weak_default_replaced_from_above_fails':
            'fw_wdrivers (touch.o) defines app_touch_hook weakly for fw_wapp to replace'}[case]
    expect_fail([want], ['fw_wapp (hook.o)'])
elif case == 'sealed_include_fails':
    # The formats are above the IAV driver but sealed off from it: a planted
    # include of its header fails, their own lower headers pass.
    fixture({'src/iav/iavobj.h': '#pragma once\nint iavobj_peek(int);\n',
             'src/mwcore/frame.h': '#pragma once\nstruct bits_info_t;\n',
             'src/mw/formats/mux.cpp': '#include "src/mwcore/frame.h"\n#include "src/iav/iavobj.h"\n'})
    write('cmake/layers.txt', LAYERS + 'mw src/mwcore\niav src/iav\nformats src/mw/formats\n'
                                       'seal src/mw/formats src/iav\n')
    expect_fail(['src/mw/formats/mux.cpp:2: includes src/iav/iavobj.h', 'sealed off from src/iav'], ['mux.cpp:1'])
elif case == 'folder_outside_the_table_fails':
    fixture({'src/extra/x.h': '#pragma once\n', 'src/drivers/y.cpp': '#include "src/extra/x.h"\n'})
    expect_fail(['src/drivers/y.cpp:1: includes src/extra/x.h'])
else:
    fail('unknown case')
print(f'ok ({case})')
