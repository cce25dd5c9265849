#!/bin/bash
# Checks the Ansible collection dux.upgrade with the tools of ansible-core:
#
#   collection_checks.sh doc|sanity COLLECTION_DIR
#
# doc:    ansible-doc renders the module's documentation (options, examples,
#         return values) with exit status 0 and no warning or error.
# sanity: ansible-test sanity, every test of its list, on a copy of the
#         collection (ansible-test writes its results into the collection).
#         Several tests run in a virtual environment of their own into which
#         ansible-test would install pinned packages from the Python package
#         index, which this machine cannot reach. For those the environment
#         is made beforehand where ansible-test looks for it, from Debian's
#         python3 with its system packages (python3-yaml, python3-jinja2,
#         python3-voluptuous, pycodestyle, pylint, yamllint), so they run
#         with Debian's versions of those tools instead. Prints what each
#         test did: ran, ran on Debian's packages, or had nothing to check.
set -u

mode=$1 collection=$2
. "$(dirname "$0")/../support/work-lib.sh"

# A copy under .../ansible_collections/dux/upgrade, as ansible-test and the
# collection loader want it, and a home of its own for ansible-test's
# environments and Ansible's temporary files.
copy=$work/ansible_collections/dux/upgrade
mkdir -p "$copy" "$work/home"
cp -r "$collection"/. "$copy"/ || fail "cannot copy $collection"
rm -rf "$copy/tests/output"
export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$work
export ANSIBLE_LOCAL_TEMP=$work/home/tmp

case $mode in
  doc)
    ansible-doc dux.upgrade.firmware >"$work/doc" 2>"$work/doc.err"
    status=$?
    cat "$work/doc.err"
    [ "$status" = 0 ] || fail "ansible-doc ended with status $status"
    grep -Ei 'warning|error' "$work/doc.err" && fail "ansible-doc complained"
    # The sections of a module's page, and every option of the module.
    for text in '> DUX.UPGRADE.FIRMWARE' 'OPTIONS (= is mandatory):' \
      'ATTRIBUTES:' 'NOTES:' 'REQUIREMENTS:' 'EXAMPLES:' 'RETURN VALUES:' \
      '= device' '- local_address' '- user' '- password' '- force' \
      '- timeout' '- program' '- image' '- test_image' '- version_before' \
      '- version_after'; do
      grep -qF -- "$text" "$work/doc" || fail "ansible-doc shows no '$text'"
    done
    # The examples are YAML tasks of the module (and the copy of an image
    # file to the runner hosts, with its checksum).
    sed -n '/^EXAMPLES:/,/^RETURN VALUES:/p' "$work/doc" | sed '1d;$d' |
      python3 -c 'import sys, yaml
tasks = yaml.safe_load(sys.stdin)
module = [t for t in tasks if "dux.upgrade.firmware" in t]
copies = [t for t in tasks if "checksum" in t.get("ansible.builtin.copy", {})]
assert module and len(module) + len(copies) == len(tasks), tasks
assert any("image" in t["dux.upgrade.firmware"] for t in module), tasks' ||
      fail "the examples are not tasks of dux.upgrade.firmware"
    echo "ansible-doc: $(wc -l <"$work/doc") lines, no warning"
    # The facts module: its page, its options and the facts it returns.
    ansible-doc dux.upgrade.firmware_info >"$work/info" 2>"$work/info.err" ||
      fail "ansible-doc dux.upgrade.firmware_info: $(cat "$work/info.err")"
    grep -Ei 'warning|error' "$work/info.err" && fail "ansible-doc complained"
    for text in '> DUX.UPGRADE.FIRMWARE_INFO' '= device' '- local_address' \
      '- password' '- product' '- software_version' '- hardware_version' \
      '- mac' '- serial' '- needs_upgrade' '- product_matches'; do
      grep -qF -- "$text" "$work/info" || fail "firmware_info shows no '$text'"
    done
    # The options that both modules share, from one doc fragment, with the
    # password's rules that module_utils/batch.py applies to both (compared
    # without white space: ansible-doc wraps lines, also at hyphens).
    for page in doc info; do
      tr -d ' \n' <"$work/$page" >"$work/$page.flat"
      for text in '= device' '- local_address' '- user' '- password' \
        '- timeout' '- transition_image' '- program' '--password-stdin' \
        'An empty password, or one with a line break, is refused' \
        'Do not set `DUX_PASSWORD'"'"' through the task'"'"'s `environment'"'"' keyword'; do
        grep -qF -- "${text// /}" "$work/$page.flat" ||
          fail "ansible-doc ($page) shows no '$text'"
      done
    done
    echo "ansible-doc firmware_info: $(wc -l <"$work/info") lines, no warning"
    ;;
  build)
    # The built collection carries its licence text and the links of its
    # galaxy.yml; module_defaults has a group; every ansible-core that
    # requires_ansible admits has its sanity ignores.
    (cd "$copy" && ansible-galaxy collection build --output-path "$work/built" \
      >"$work/build.out" 2>&1) || { cat "$work/build.out"; fail "build"; }
    python3 - "$work"/built/dux-upgrade-*.tar.gz "$copy" <<'PY' || fail "built collection"
import json, os, re, sys, tarfile, yaml
archive, copy = sys.argv[1:]
with tarfile.open(archive) as t:
    names = t.getnames()
    manifest = json.load(t.extractfile("MANIFEST.json"))
assert "LICENSE" in names, names
info = manifest["collection_info"]
for key in ("repository", "documentation", "issues"):
    assert info.get(key), (key, info)
runtime = yaml.safe_load(open(os.path.join(copy, "meta/runtime.yml")))
assert "firmware" in runtime["action_groups"]["firmware"], runtime
low, high = re.fullmatch(r">=2\.(\d+)\.0,<2\.(\d+)",
                         runtime["requires_ansible"]).groups()
for minor in range(int(low), int(high)):
    path = os.path.join(copy, "tests/sanity/ignore-2.%d.txt" % minor)
    assert os.path.exists(path), path
print("built: LICENSE, links, action group, ignores 2.%s to 2.%d"
      % (low, int(high) - 1))
PY
    ;;
  sanity)
    cd "$copy" || fail "no $copy"
    tests=$(ansible-test sanity --list-tests 2>/dev/null)
    [ -n "$tests" ] || fail "ansible-test lists no sanity tests"
    summary=() failed=()
    for t in $tests; do
      how=ran
      # One environment a try: the import test wants one for the modules
      # and one for the other plugins (the doc fragment).
      for attempt in 1 2 3; do
        out=$(ansible-test sanity -v --test "$t" --python 3.11 --color no 2>&1)
        status=$?
        venv=$(sed -n 's/.* at "\(.*\)\/bin\/python" does not have pip available.*/\1/p' \
          <<<"$out" | head -n 1)
        [ "$status" != 0 ] && [ -n "$venv" ] && [ "$attempt" != 3 ] || break
        # The environment that ansible-test would fill from the package
        # index, made from Debian's python3 and its packages; the marker
        # tells ansible-test that it is complete.
        rm -rf "$venv"
        /usr/bin/python3 -m venv --system-site-packages --without-pip "$venv" ||
          fail "cannot make $venv"
        cloader=$(/usr/bin/python3 -c 'import yaml; print(str(hasattr(yaml, "CLoader")).lower())')
        echo "$cloader" >"$venv/meta.yaml.json"
        echo '[]' >"$venv/meta.install.json"
        touch "$venv/marker.txt"
        how="ran on Debian's packages"
      done
      if [ "$status" != 0 ]; then
        echo "$out"
        failed+=("$t")
        how=FAILED
      elif grep -q 'No tests applicable' <<<"$out"; then
        how="nothing to check"
      fi
      summary+=("$(printf '%-26s %s' "$t" "$how")")
    done
    printf '%s\n' "${summary[@]}"
    ((${#failed[@]} == 0)) || fail "sanity tests failed: ${failed[*]}"
    echo "ansible-test sanity: ${#summary[@]} tests, none failed"
    ;;
  *) fail "unknown mode $mode" ;;
esac
