# -*- coding: utf-8 -*-

# Copyright: 2026 dux-upgrade developers
# MIT licence (see LICENSE)

"""What the collection's modules share: the command line of
dux-upgrade-batch for one device, its --json events and the device's facts
that they carry."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import re
import subprocess

from ansible.module_utils.common.text.converters import to_bytes, to_text

# The facts of a device's status page, as the program's status event names
# them.
FACT_KEYS = ('product', 'software_version', 'hardware_version', 'mac',
             'serial', 'target_version', 'needs_upgrade', 'product_matches')

# The options of a module that runs the program for one device, besides its
# own; documented once, in doc_fragments/device.py.
DEVICE_OPTIONS = dict(
    device=dict(type='str', required=True, aliases=['address']),
    local_address=dict(type='str'),
    user=dict(type='str', default='admin'),
    password=dict(type='str', no_log=True),
    timeout=dict(type='int'),
    program=dict(type='path', default='dux-upgrade-batch'),
)


# C0 and C1 control characters and DEL: a device's text shown on a terminal
# could move the cursor, clear the screen or forge a line of output.
_CONTROL = re.compile(u'[\x00-\x1f\x7f-\x9f]')


def display_safe(text):
    """`text` for display (a task's msg, a loop label): each control
    character replaced by '?', as the program's inventory lines do. The
    facts returned as values keep the device's own bytes."""
    if text is None:
        return None
    return _CONTROL.sub(u'?', to_text(text, errors='surrogate_or_strict'))


def changed_events(found):
    """Whether the device was told to fetch an image: a trigger, a transfer
    or a flash, whatever the result says."""
    return any(e.get('event') in ('trigger', 'progress', 'flash')
               for e in found)


def image_args(params):
    """The program's options for the images of a module's I(image) and
    I(transition_image)."""
    extra = []
    if params.get('image'):
        extra += ['--image', params['image']]
    if params.get('transition_image'):
        extra += ['--transition-image', params['transition_image']]
    return extra


def events(stdout):
    """The JSON objects of the program's standard output, one a line."""
    found = []
    for line in stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict):
            found.append(event)
    return found


def last(found, kind):
    """The last event of a kind, or None."""
    chosen = None
    for event in found:
        if event.get('event') == kind:
            chosen = event
    return chosen


def device_facts(found):
    """The device's facts from its status event (None for each one the
    program did not read) and the code of its result."""
    status = last(found, 'status') or {}
    result = last(found, 'result') or {}
    facts = dict((key, status.get(key)) for key in FACT_KEYS)
    if facts['product'] is None:
        facts['product'] = result.get('product')
    facts['code'] = result.get('code')
    return facts


def command(module, extra):
    """The program's command line for the module's device: the shared
    options, then `extra`, then the device after "--" (so that no address
    reads as an option)."""
    params = module.params
    program = params['program']
    if '/' not in program:
        program = module.get_bin_path(program, required=True)
    argv = [program, '--json', '--jobs', '1', '--user', params['user']]
    if params['local_address']:
        argv += ['--local-address', params['local_address']]
    if params['password'] is not None:
        argv.append('--password-stdin')
    if params['timeout'] is not None:
        argv += ['--timeout', str(params['timeout'])]
    return argv + list(extra) + ['--', params['device']]


def check_password(module):
    """Refuses a password that the program would not take as given: it
    reads the first line of its standard input."""
    password = module.params['password']
    if password is None:
        return
    if password == '':
        module.fail_json(msg='password: empty; omit the option for a '
                         'device that asks for no password')
    if '\n' in password or '\r' in password:
        module.fail_json(msg='password: holds a line break, which the '
                         'device could never be sent')


def run(module, extra):
    """Runs the program for the module's device, the password on its
    standard input; returns (exit status, events, standard error). A
    program that ends before it reads its input (a usage error) closes the
    pipe: its own words on standard error are what counts, not the failed
    write."""
    check_password(module)
    argv = command(module, extra)
    try:
        process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, close_fds=True)
    except OSError as e:
        module.fail_json(msg='cannot start %s: %s' % (argv[0], to_text(e)))
    password = module.params['password']
    data = b'' if password is None else to_bytes(password) + b'\n'
    # communicate() takes a closed pipe as the end of the input.
    stdout, stderr = process.communicate(data)
    return (process.returncode,
            events(to_text(stdout, errors='surrogate_or_strict')),
            to_text(stderr, errors='surrogate_or_strict'))


def no_result_message(rc, stderr):
    """The program's own words when it ended without a result (a usage
    error, a program that could not start or died before its verdict)."""
    lines = [line for line in stderr.splitlines() if line.strip()]
    if lines:
        return display_safe(lines[-1])
    return 'dux-upgrade-batch ended with status %d and no result' % rc
