# -*- coding: utf-8 -*-

# Copyright: 2026 dux-upgrade developers
# MIT licence (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    """The options of a module that runs dux-upgrade-batch for one device
    (module_utils/batch.py, DEVICE_OPTIONS), with the transition image that
    both modules take."""

    DOCUMENTATION = r'''
options:
  device:
    description:
      - The device's IPv4 address, in dotted form.
    type: str
    required: true
    aliases: [address]
  local_address:
    description:
      - The address of the host that runs the task on the device's network.
        A device that is upgraded fetches the image from this address.
      - When omitted, the program takes the address that faces the device
        most likely (the one its wizard preselects).
    type: str
  user:
    description:
      - The user name that answers the device's HTTP Digest challenge.
    type: str
    default: admin
  password:
    description:
      - The password that answers the device's HTTP Digest challenge.
      - Handed to the program on its standard input
        (C(--password-stdin)), never on its command line, so it does not
        show in the host's process list.
      - When omitted, the program reads none from standard input; it then
        takes the environment variable C(DUX_PASSWORD) of the host that runs
        the task, if set, and otherwise answers without a password. Do not
        set C(DUX_PASSWORD) through the task's C(environment) keyword;
        Ansible puts the environment on the command line it runs on the
        host (visible in the process list and at C(-vvv)); give this option
        instead, which the module keeps out of logs.
      - An empty password, or one with a line break, is refused before the
        program starts.
    type: str
  timeout:
    description:
      - The bound in seconds on the program's run for this device; past it
        the program ends its run and the task fails with code C(timeout).
      - When omitted, the program's own default applies, well above the
        model's flash wait for an upgrade, and 3 minutes for a run that
        only reads the device (check mode, and M(dux.upgrade.firmware_info)).
      - Use this option, not the task keyword C(timeout), which ends only
        Ansible's side of the task and leaves the program running.
    type: int
  transition_image:
    description:
      - With I(image), a transition image file that an upgrade delivers
        first (C(dux-upgrade-batch --transition-image)), for a model that
        needs one. It must be of the target's product, another image and an
        older version; otherwise the task fails before any device is
        contacted, with the program's message naming both files.
    type: path
  program:
    description:
      - The program to run, as a path or a name looked up in C(PATH) on the
        host that runs the task.
    type: path
    default: dux-upgrade-batch
'''
