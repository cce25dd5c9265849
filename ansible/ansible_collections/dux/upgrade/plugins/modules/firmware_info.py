#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright: 2026 dux-upgrade developers
# MIT licence (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


DOCUMENTATION = r'''
---
module: firmware_info
short_description: Read the firmware facts of one DUX device with dux-upgrade-batch
version_added: 1.1.0
description:
  - Reads the status page of one DUX network telephony device by running
    C(dux-upgrade-batch --check --json) for that device on the host that the
    task runs on, and returns what the device reports (product, software
    and hardware version, MAC address, serial number) with whether it needs
    the firmware of I(image), or without it the firmware that the program
    carries.
  - Changes nothing on the device, never reports C(changed), and runs the
    same in check mode.
  - Run the task on the runner host of the device's site with
    C(delegate_to), as for M(dux.upgrade.firmware).
  - Fails the task only when the device could not be read at all (no
    answer, a refused password), with the program's own message. A device
    of another product, or one that runs the firmware already, is a fact,
    not a failure.
requirements:
  - C(dux-upgrade-batch) on the host that runs the task (the package
    C(dux-upgrade) provides it).
options:
  image:
    description:
      - The maker's firmware image file that the device is judged against,
        as a path on the host that runs the task
        (C(dux-upgrade-batch --image)), or a Windows build of the wizard;
        the same file as the I(image) of M(dux.upgrade.firmware), so that
        both tell the same. I(product_matches), I(target_version),
        I(needs_upgrade) and I(code) follow it.
      - When omitted, the firmware that the program carries.
    type: path
attributes:
  check_mode:
    description: Runs as in a normal run; nothing is ever changed.
    support: full
  diff_mode:
    description: Nothing changes, so there is no difference to show.
    support: none
  platform:
    description: Runs on a host on the device's network, normally a runner host of the device's site.
    support: full
    platforms: posix
notes:
  - The facts come from the program's C(status) event and the code from its
    C(result) event, listed in the manual page dux-upgrade-batch(1).
  - To find the devices of a network first, run C(dux-upgrade-batch --scan)
    on the runner host; the collection's example C(discover.yml) does.
extends_documentation_fragment:
  - dux.upgrade.device
author:
  - dux-upgrade developers (!UNKNOWN)
'''

EXAMPLES = r'''
- name: Read each device's firmware facts from its site's runner host
  dux.upgrade.firmware_info:
    device: "{{ ansible_host }}"
    local_address: "{{ dux_local_address }}"
    password: "{{ dux_password }}"
  delegate_to: "{{ dux_runner }}"
  register: dux

- name: Tell which devices need the upgrade
  ansible.builtin.debug:
    msg: "{{ dux.product }} {{ dux.software_version }} needs {{ dux.target_version }}"
  when: dux.product_matches and dux.needs_upgrade
'''

RETURN = r'''
product:
  description: The product name on the device's status page.
  returned: when the device was read
  type: str
  sample: DUXT6eM
software_version:
  description: The software version on the device's status page.
  returned: when the device was read
  type: str
  sample: 7.1.4a
hardware_version:
  description: The hardware version on the device's status page.
  returned: when the device was read
  type: str
  sample: '1.2'
mac:
  description: The MAC address on the device's status page.
  returned: when the device was read
  type: str
  sample: 00:0B:82:12:34:56
serial:
  description: The serial number on the device's status page.
  returned: when the device was read
  type: str
  sample: DX6E000123
target_version:
  description: The version of the firmware that the device is judged against (that of I(image) when given).
  returned: when the device was read
  type: str
  sample: 7.2.19c
needs_upgrade:
  description: Whether the device's software version differs from I(target_version).
  returned: when the device was read
  type: bool
  sample: true
product_matches:
  description: Whether the device reports the product that the firmware (of I(image) when given) is for.
  returned: when the device was read
  type: bool
  sample: true
code:
  description:
    - The program's code for the device, C(needs-upgrade), C(current) or
      C(wrong-product) when it was read; on a failure the reason, such as
      C(auth-failed) or C(no-response).
  returned: when the program reported a result
  type: str
  sample: needs-upgrade
msg:
  description: The program's own verdict for the device.
  returned: always
  type: str
  sample: the device runs 7.1.4a, this program carries 7.2.19c
device:
  description: The device's address.
  returned: always
  type: str
  sample: 192.0.2.17
exit_status:
  description: The program's exit status (not named C(rc), which Ansible reads as a failure when it is not 0).
  returned: when the program ran
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dux.upgrade.plugins.module_utils.batch import (
    DEVICE_OPTIONS, device_facts, display_safe, image_args, last,
    no_result_message, run)

# The codes of a device whose status page was read.
_READ_CODES = ('needs-upgrade', 'current', 'wrong-product')


def main():
    module = AnsibleModule(
        argument_spec=dict(DEVICE_OPTIONS, image=dict(type='path'),
                           transition_image=dict(type='path')),
        supports_check_mode=True, required_by=dict(transition_image='image'))
    rc, events, stderr = run(module, ['--check'] + image_args(module.params))
    result = last(events, 'result')
    values = device_facts(events)
    values.update(device=module.params['device'], exit_status=rc,
                  changed=False)
    if result is None:
        module.fail_json(msg=no_result_message(rc, stderr), **values)
    values['msg'] = display_safe(result.get('message') or values['code'])
    if values['code'] not in _READ_CODES or last(events, 'status') is None:
        module.fail_json(**values)
    module.exit_json(**values)


if __name__ == '__main__':
    main()
