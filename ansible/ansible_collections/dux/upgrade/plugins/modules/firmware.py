#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright: 2026 dux-upgrade developers
# MIT licence (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


DOCUMENTATION = r'''
---
module: firmware
short_description: Upgrade the firmware of one DUX device with dux-upgrade-batch
version_added: 1.0.0
description:
  - Upgrades the firmware of one DUX network telephony device (an analog
    telephone adapter or an IP phone) by running C(dux-upgrade-batch --json)
    for that device on the host that the task runs on.
  - The device fetches the image by TFTP from the host that runs the program,
    so that host must be on the device's LAN. Run the task there with
    C(delegate_to), one runner host for each site, and name the device by
    its address (for example the inventory host's C(ansible_host)).
  - The program decides what happens and this module reports it. A device
    that was upgraded is C(changed); a device that already runs the
    firmware the program carries is C(ok) and is left alone; any other end
    (a refused password, another product, no answer, an incomplete
    transfer, a version that does not match afterwards) fails the task with
    the program's own verdict as its message. A failure after the device
    was told to fetch the image is also C(changed), since the device may be left
    half-upgraded.
  - One upgrade of a device at a time on a host. A second task for the
    same device on the same runner host (the device under two inventory
    names) fails at once with code C(busy) and sends the device nothing.
  - In check mode the program runs with C(--check). It reads the device's
    status page and sends no upgrade request; the task reports C(changed)
    when the device would be upgraded, and I(version_after) is the version
    of the image that it would get (that of I(image) when given).
requirements:
  - C(dux-upgrade-batch) on the host that runs the task (the package
    C(dux-upgrade) provides it), allowed to bind UDP ports 69 to 168.
options:
  force:
    description:
      - Upgrade the device even when it already runs the firmware that the
        program carries, or when it reports another product than the one
        the firmware is for.
      - A forced upgrade always reports C(changed).
    type: bool
    default: false
  image:
    description:
      - The maker's firmware image file to send, as a path on the host that
        runs the task (C(dux-upgrade-batch --image)); or a Windows build of
        the wizard, whose images are sent. The product, the flash wait and
        the rules for a device of another product or one that is current
        follow the file.
      - Copy the file to each runner host first, for example with
        C(ansible.builtin.copy) and its C(checksum), as in the examples.
      - When omitted, the program sends the image that it carries.
    type: path
  image_sha256:
    description:
      - The SHA-256 of the image that the device must be sent, 64
        hexadecimal digits (C(dux-upgrade-batch --image-sha256)), such as
        the digest that the maker publishes, or the one that
        C(dux-upgrade-batch --image FILE --show-image) prints.
      - The program compares it with the image of I(image), or with the one
        it carries, before it contacts the device; a difference fails the
        task with both digests in its message, and nothing is sent.
    type: str
  test_image:
    description:
      - Allow sending the synthetic test image that a default build of the
        program carries (C(--test-image)), for the simulated device. A real
        device needs I(image).
    type: bool
    default: false
attributes:
  check_mode:
    description: Runs the program with C(--check) and reports whether the device would be upgraded.
    support: full
  diff_mode:
    description: Shows the device's software version before and after (in check mode, the version it would get).
    support: full
  platform:
    description: Runs on the host that serves the image to the device, normally a runner host of the device's site.
    support: full
    platforms: posix
notes:
  - One device a task. Upgrade many devices in parallel with the play's
    C(forks) (and C(serial) for waves); each task runs a program of its
    own, which binds the first free TFTP port from 69 to 168, so at most
    100 upgrades run at once on one runner host.
  - An upgrade includes the model's fixed wait while the device writes its
    flash (about 105 seconds for the default product).
  - The return values come from the program's C(result) event, whose codes
    are listed in the manual page dux-upgrade-batch(1).
extends_documentation_fragment:
  - dux.upgrade.device
author:
  - dux-upgrade developers (!UNKNOWN)
'''

EXAMPLES = r'''
# First, in a play on the runner hosts: the maker's image file on each of
# them, checked against its SHA-1 on arrival.
- name: Put the maker's image file on this runner host
  ansible.builtin.copy:
    src: files/duxt6em-7.3.2a.bin
    dest: /var/lib/dux-upgrade/duxt6em-7.3.2a.bin
    checksum: 6f1c2bd8e4a1f0f6a0e5a7f9b1cfe0c3b7d3b1e1
    mode: "0644"

# Then, in a play on the devices:

- name: Upgrade each device from the runner host of its site, only with the image of this digest
  dux.upgrade.firmware:
    device: "{{ ansible_host }}"
    local_address: "{{ dux_local_address }}"
    password: "{{ dux_password }}"
    image: /var/lib/dux-upgrade/duxt6em-7.3.2a.bin
    image_sha256: 3b0c6f1e5e8d4a2f9c7b1d0e6a5f4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3
  delegate_to: "{{ dux_runner }}"

- name: Upgrade a simulated device (duxsim) with the program's test image
  dux.upgrade.firmware:
    device: 127.0.0.2
    test_image: true

- name: See which devices would be upgraded, without upgrading any
  dux.upgrade.firmware:
    device: "{{ ansible_host }}"
    password: "{{ dux_password }}"
  delegate_to: "{{ dux_runner }}"
  check_mode: true

- name: Flash a device again although it runs this firmware already
  dux.upgrade.firmware:
    device: 192.0.2.17
    local_address: 192.0.2.1
    password: "{{ dux_password }}"
    force: true
    program: /usr/bin/dux-upgrade-batch
'''

RETURN = r'''
code:
  description:
    - The program's short, stable code for this device's end.
    - C(upgraded), C(current) or (in check mode) C(needs-upgrade) when the
      task succeeded; otherwise one of C(wrong-product), C(auth-failed),
      C(no-response), C(upload-incomplete), C(version-mismatch),
      C(unverified), C(failed), C(timeout), C(crashed), C(interrupted),
      C(busy).
  returned: always (null when the program ended without a result)
  type: str
  sample: upgraded
msg:
  description: The program's own verdict for the device.
  returned: always
  type: str
  sample: The firmware upgrade succeeded. The device now runs 7.2.19c.
device:
  description: The device's address as the program reports it.
  returned: when the program reported a result
  type: str
  sample: 192.0.2.17
version_before:
  description: The software version that the device reported before the upgrade.
  returned: when the program reported a result
  type: str
  sample: 7.1.4a
version_after:
  description:
    - The software version that the device reports afterwards. In check
      mode, the version that it would get.
    - The same as I(version_before) when the device was left alone.
  returned: when the program reported a result
  type: str
  sample: 7.2.19c
product:
  description:
    - The product name that the device reports; null when the program could
      not read its status page.
    - This and the other facts of the status page (I(software_version),
      I(hardware_version), I(mac), I(serial), I(target_version),
      I(needs_upgrade), I(product_matches)) are returned on every end, failed
      or not, as M(dux.upgrade.firmware_info) returns them.
  returned: always
  type: str
  sample: DUXT6eM
software_version:
  description: The software version on the device's status page before anything was sent; null when unread.
  returned: always
  type: str
  sample: 7.1.4a
hardware_version:
  description: The hardware version on the device's status page; null when unread.
  returned: always
  type: str
  sample: '1.2'
mac:
  description: The MAC address on the device's status page; null when unread.
  returned: always
  type: str
  sample: 00:0B:82:12:34:56
serial:
  description: The serial number on the device's status page; null when unread.
  returned: always
  type: str
  sample: DX6E000123
target_version:
  description: The version of the firmware that the run sends (that of I(image) when given); null when the status page was not read.
  returned: always
  type: str
  sample: 7.2.19c
needs_upgrade:
  description: Whether the device's software version differs from I(target_version); null when unread.
  returned: always
  type: bool
  sample: true
product_matches:
  description: Whether the device reports the product that the firmware is for; null when unread.
  returned: always
  type: bool
  sample: true
exit_status:
  description:
    - The program's exit status. 0 when the device was upgraded (in check
      mode, would be), 2 when there was nothing to do, 1 when the device
      failed, 64 for a usage error.
    - Not named C(rc), which Ansible would read as a failure whenever it is
      not 0.
  returned: when the program ran
  type: int
  sample: 0
stderr:
  description: What the program wrote on its standard error (warnings, and the reason when it ended without a result).
  returned: when the program ran
  type: str
  sample: ''
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.dux.upgrade.plugins.module_utils.batch import (
    DEVICE_OPTIONS, changed_events, device_facts, display_safe, image_args,
    last, no_result_message, run)

# The result codes with which the task succeeds.
_OK_CODES = ('upgraded', 'current', 'needs-upgrade')


def _extra(module):
    extra = []
    if module.params['force']:
        extra.append('--force')
    extra += image_args(module.params)
    if module.params['image_sha256']:
        extra += ['--image-sha256', module.params['image_sha256']]
    if module.params['test_image']:
        extra.append('--test-image')
    if module.check_mode:
        extra.append('--check')
    return extra


def main():
    module = AnsibleModule(
        argument_spec=dict(DEVICE_OPTIONS,
                           force=dict(type='bool', default=False),
                           image=dict(type='path'),
                           transition_image=dict(type='path'),
                           image_sha256=dict(type='str'),
                           test_image=dict(type='bool', default=False)),
        supports_check_mode=True,
        required_by=dict(transition_image='image'),
    )

    rc, events, stderr = run(module, _extra(module))
    result = last(events, 'result')
    if result is None:
        module.fail_json(msg=no_result_message(rc, stderr), exit_status=rc,
                         stderr=stderr, **device_facts(events))

    status = last(events, 'status') or {}
    code = result.get('code')
    before = result.get('version_before')
    if before is None:
        before = status.get('software_version')
    after = result.get('version_after')
    changed = bool(result.get('changed')) or changed_events(events)
    # In check mode the program does not apply --force: a current device
    # or another product would be upgraded all the same.
    forced = (module.check_mode and module.params['force'] and
              code in ('current', 'wrong-product'))
    if code == 'needs-upgrade' or forced:
        after = status.get('target_version')
        changed = True
    elif after is None and not changed:
        after = before  # left alone

    values = device_facts(events)
    values.update(
        code=code,
        msg=display_safe(result.get('message') or code),
        device=result.get('device'),
        version_before=before,
        version_after=after,
        exit_status=rc,
        stderr=stderr,
    )
    if values.get('product') is None:
        values['product'] = result.get('product')
    values['changed'] = changed
    if not forced and (not result.get('ok') or code not in _OK_CODES):
        # Failed and changed: a device told to fetch an image whose upgrade
        # then went wrong may be left half-upgraded.
        module.fail_json(**values)

    if module._diff:
        values['diff'] = dict(
            before_header=values['device'],
            after_header=values['device'],
            before='software_version: %s\n' % before,
            after='software_version: %s\n' % after,
        )
    module.exit_json(**values)


if __name__ == '__main__':
    main()
