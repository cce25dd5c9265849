#!/usr/bin/env python3
"""Runs the examples of the documentation as a newcomer would paste them.

    run_doc_examples.py SOURCE-DIR BATCH BATCH-FASTCLOCK DUXSIM WIZARD
                        MAKE-IMAGE

Runs in a private network namespace (tests/support/in-netns) with a /tmp of
its own. Each code block that README.md, docs/ or the collection's pages
mark "<!-- docs-check: run [SCENE] [status N...] -->" (check_docs.py) runs
with bash, command by command, in a folder that stands for the repository's
root after a build (ansible/ of the source, build/dux-upgrade,
build/man/ beside it, build/sim/duxsim,
build/platform/batch/dux-upgrade-batch), with the
programs on PATH as a package installs them and HOME a folder of its own.
The batch program there is the build's fast-clock double (the model's
flash wait 20 times shorter); the rest are the build's programs.

The scene "fleet" (the default) holds two simulated devices of the product
DUX-R400 at 3.0.1, 10.1.0.21 and 10.1.0.22, their password in
~/.dux-password and ./pw, the maker's image files r400.bin and
DUXR400-9.9.1z.bin (DUX-R400 9.9.1z), the Windows program a release of it
writes (dux-upgrade-dux-r400-9.9.1z-i686.exe) and office.txt listing both
devices. The scene "scan" holds the three devices that docs/batch.md's scan
shows: 10.1.0.21 (DUXT6eM 7.1.4a), 10.1.0.22 (DUX-R400 3.0.1), and
10.1.0.23, which refuses the password; the other addresses of 10.1.0.0/24
lead into a blackhole route (a connection fails at once).

Each command's exit status must be the one the mark gives (default 0), no
process the block started may still run when it ends, each scene device
that the output calls upgraded must have received the image file byte for
byte and no other device anything, and the lines of a
block marked "<!-- docs-check: output [FILE] -->" must appear, in order, in
the standard output of the run block before it (or in the FILE it left):
spaces count as one, and "…" stands for any text. Then the facts that the
pages state about the build's programs: the synthetic image's size, product
and version (README.md) and the default of --jobs (docs/batch.md).
Prints each fault and exits 1 when there is one.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

PASSWORD = "docs-Example-pw"
DEVICES = {
    "fleet": [("10.1.0.21", ["--product", "DUX-R400",
                             "--software-version", "3.0.1"]),
              ("10.1.0.22", ["--product", "DUX-R400",
                             "--software-version", "3.0.1"])],
    "scan": [("10.1.0.21", ["--product", "DUXT6eM",
                            "--software-version", "7.1.4a",
                            "--mac", "00:0B:82:00:00:21",
                            "--serial", "DX6E000121"]),
             ("10.1.0.22", ["--product", "DUX-R400",
                            "--software-version", "3.0.1",
                            "--mac", "00:0B:82:00:00:22",
                            "--serial", "DX4R000122"]),
             ("10.1.0.23", ["--password", "another-one"])],
}
BLOCK_TIMEOUT = 240


def commands(body):
    """The block cut into the commands bash reads one by one: lines are
    joined until bash parses them whole (a quoted text or a backslash goes
    on)."""
    out, pending = [], []
    for line in body.split("\n"):
        pending.append(line)
        text = "\n".join(pending)
        if not text.strip():
            pending = []
            continue
        if line.endswith("\\"):
            continue
        if subprocess.run(["bash", "-n", "-c", text],
                          stderr=subprocess.DEVNULL).returncode == 0:
            out.append(text)
            pending = []
    if pending:
        out.append("\n".join(pending))
    return out


def session_members(sid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append((int(entry), cmd.strip()))
    return found


class Stage:
    """The folder that stands for the repository's root after a build."""

    def __init__(self, source, batch, fast, sim, wizard, make_image):
        self.dir = tempfile.mkdtemp(prefix="docs-examples-")
        d = self.dir
        os.makedirs(f"{d}/root/build/sim")
        os.makedirs(f"{d}/root/build/platform/batch")
        os.makedirs(f"{d}/bin")
        os.makedirs(f"{d}/home")
        os.symlink(os.path.join(source, "ansible"), f"{d}/root/ansible")
        os.symlink(os.path.join(os.path.dirname(wizard), "man"),
                   f"{d}/root/build/man")
        for link, target in (("build/dux-upgrade", wizard),
                             ("build/sim/duxsim", sim),
                             ("build/platform/batch/dux-upgrade-batch",
                              fast)):
            os.symlink(target, f"{d}/root/{link}")
        for name, target in (("dux-upgrade", wizard), ("duxsim", sim),
                             ("dux-upgrade-batch", fast)):
            os.symlink(target, f"{d}/bin/{name}")
        self.sim = sim
        self.source = source
        # The maker's image file of another product, 200 KB.
        self.image = f"{d}/r400.bin"
        # A seed of its own: the default seed's bytes are the synthetic
        # test image, which the programs refuse without --test-image.
        subprocess.run([make_image, "--size", "204800", "--tag", "duxr400",
                        "--version", "9.9.1z", "--seed", "5",
                        "--output", self.image],
                       check=True, stdout=subprocess.DEVNULL)
        self.exe = f"{d}/dux-upgrade-dux-r400-9.9.1z-i686.exe"
        subprocess.run([sys.executable,
                        os.path.join(source, "tests/batch/make_pe.py"),
                        self.exe, self.image], check=True)

    def scene(self, name):
        """A fresh working folder and HOME with the scene's files, and its
        devices started; returns (root, env, device processes)."""
        root = f"{self.dir}/root"
        home = f"{self.dir}/home"
        for folder in (root, home):
            for entry in os.listdir(folder):
                if entry not in ("ansible", "build"):
                    path = os.path.join(folder, entry)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path)
                    else:
                        os.unlink(path)
        for path in (f"{home}/.dux-password", f"{root}/pw"):
            with open(path, "w") as f:
                f.write(PASSWORD + "\n")
            os.chmod(path, 0o600)
        if name == "fleet":
            shutil.copy(self.image, f"{root}/r400.bin")
            shutil.copy(self.image, f"{root}/DUXR400-9.9.1z.bin")
            shutil.copy(self.exe, root)
            with open(f"{root}/office.txt", "w") as f:
                f.write("10.1.0.21\n10.1.0.22\n")
        env = {
            "PATH": f"{self.dir}/bin:/usr/local/bin:/usr/bin:/bin:"
                    "/usr/local/sbin:/usr/sbin:/sbin",
            "HOME": home, "LANG": "C.UTF-8", "TERM": "dumb",
            "TMPDIR": "/tmp", "PWD": root,
            "ANSIBLE_NOCOLOR": "1", "ANSIBLE_FORCE_COLOR": "0",
        }
        devices = []
        for address, extra in DEVICES[name]:
            saved = f"{self.dir}/saved-{address}"
            for old in (saved, *(f"{saved}.{n}" for n in range(1, 9))):
                if os.path.exists(old):
                    os.unlink(old)
            args = [self.sim, "--address", address, "--flash-time", "500",
                    "--password", PASSWORD, "--save", saved, *extra]
            log = f"{self.dir}/sim-{address}.log"
            with open(log, "w") as f:
                devices.append((subprocess.Popen(args, stdout=f, stderr=f),
                                log, address))
        for proc, log, address in devices:
            up = False
            for _ in range(200):  # 10 s on a loaded machine
                with open(log) as f:
                    up = f"web server on {address}:80" in f.read()
                if up or proc.poll() is not None:
                    break
                time.sleep(0.05)
            if not up:
                raise RuntimeError(f"device {address} did not come up")
        return root, env, [p for p, _, _ in devices]

    def received(self, scene):
        """What each of the scene's devices received and saved: address ->
        list of images."""
        got = {}
        for address, _ in DEVICES[scene]:
            saved = f"{self.dir}/saved-{address}"
            images = []
            for n in range(1, 9):
                if os.path.exists(f"{saved}.{n}"):
                    with open(f"{saved}.{n}", "rb") as f:
                        images.append(f.read())
            got[address] = images
        return got


def stop(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
        p.wait()


def run_block(stage, where, body, scene, statuses):
    """Runs one block; returns (faults, standard output, working folder)."""
    faults = []
    root, env, devices = stage.scene(scene)
    parts = commands(body)
    status_file = f"{stage.dir}/statuses"
    with open(status_file, "w"):
        pass
    script = "".join(f"{c}\necho \"$?\" >>'{status_file}'\n" for c in parts)
    with open(f"{stage.dir}/block.sh", "w") as f:
        f.write(script)
    started = time.monotonic()
    # Files, not pipes: a process left behind would hold a pipe open.
    with open(f"{stage.dir}/out", "wb") as out, \
            open(f"{stage.dir}/err", "wb") as err:
        proc = subprocess.Popen(["bash", f"{stage.dir}/block.sh"], cwd=root,
                                env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err,
                                start_new_session=True)
    try:
        proc.wait(timeout=BLOCK_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        faults.append(f"{where}: still running after {BLOCK_TIMEOUT} s")
    seconds = time.monotonic() - started
    with open(f"{stage.dir}/out", "rb") as f:
        out = f.read().decode(errors="replace")
    with open(f"{stage.dir}/err", "rb") as f:
        err = f.read().decode(errors="replace")
    # What the block started and ended itself may take a moment to go.
    for _ in range(30):
        left = session_members(proc.pid)
        if not left:
            break
        time.sleep(0.1)
    for pid, cmd in left:
        faults.append(f"{where}: left running after the block ended: "
                      f"{pid} {cmd}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    stop(devices)
    # What the devices saw: each device the output calls upgraded received
    # the image file byte for byte, and no other device received anything.
    with open(stage.image, "rb") as f:
        image = f.read()
    upgraded = []
    for line in out.split("\n"):
        try:
            event = json.loads(line)
        except ValueError:
            event = None
        if isinstance(event, dict):
            if event.get("event") == "result" and \
                    event.get("code") == "upgraded":
                upgraded.append(event.get("device"))
        elif re.match(r"\S+ upgraded ", line):
            upgraded.append(line.split()[0])
    for address, images in stage.received(scene).items():
        claims = upgraded.count(address)
        if len(images) != claims or any(i != image for i in images):
            faults.append(f"{where}: the output says {address} was upgraded "
                          f"{claims} times; the device received "
                          f"{len(images)} images, "
                          f"{sum(i == image for i in images)} of them "
                          "the image file's bytes")
    with open(status_file) as f:
        got = [int(x) for x in f.read().split()]
    want = statuses or [0] * len(parts)
    if len(want) != len(parts):
        faults.append(f"{where}: the mark gives {len(want)} statuses for "
                      f"{len(parts)} commands")
    else:
        for command, w, g in zip(parts, want, got + [None] * len(parts)):
            if w != g:
                faults.append(f"{where}: exit status {g}, not {w}: "
                              f"{' '.join(command.split())}")
    if faults:
        faults.append(f"--- its standard output:\n{out[-3000:]}"
                      f"--- its standard error:\n{err[-3000:]}---")
    print(f"{where}: ran {len(parts)} commands in {seconds:.1f} s, "
          f"statuses {got}")
    return faults, out, root


def matches(shown, actual):
    """Each shown line, in order, is a line of the actual text (runs of
    spaces count as one; "…" stands for any text)."""
    lines = [" ".join(a.split()) for a in actual.split("\n")]
    at = 0
    for s in shown.split("\n"):
        s = " ".join(s.split())
        if not s:
            continue
        pattern = re.compile(".*".join(re.escape(p) for p in s.split("…")))
        while at < len(lines) and not pattern.fullmatch(lines[at]):
            at += 1
        if at == len(lines):
            return s
        at += 1
    return None


def build_facts(root, batch):
    """What the pages say about the build's programs against the programs."""
    shown = subprocess.run([batch, "--show-image", "--json"],
                           capture_output=True, text=True)
    readme = check_docs.read(root, "README.md")
    m = re.search(r"synthetic\s+target\s+image\s+of\s+([\d,]+)\s+bytes\s+"
                  r"for\s+the\s+product\s+\"([^\"]+)\"\s+\(version\s+"
                  r"([^)\s]+)\)", readme)
    if not m:
        yield "README.md: no \"synthetic target image of N bytes for the "\
              "product \"P\" (version V)\""
    else:
        try:
            image = json.loads(shown.stdout.split("\n")[0])
            facts = image["target"]
            said = (int(m[1].replace(",", "")), m[2], m[3])
            real = (facts["size"], facts["product"], facts["version"])
            if said != real:
                yield (f"README.md: the synthetic image is {said}, the build "
                       f"says {real} (dux-upgrade-batch --show-image)")
        except (ValueError, KeyError, IndexError) as e:
            yield (f"dux-upgrade-batch --show-image --json: {e!r}: "
                   f"{shown.stdout!r} {shown.stderr!r}")
    usage = subprocess.run([batch, "--help"], capture_output=True,
                           text=True).stdout
    m = re.search(r"--jobs N .*\(default (\d+)[;)]", usage)
    batch_page = check_docs.read(root, "docs", "batch.md")
    said = re.findall(r"`--jobs`,\s+default\s+(\d+)", batch_page)
    if not m or not said:
        yield "--jobs: no default in --help or in docs/batch.md"
    elif any(s != m[1] for s in said):
        yield f"docs/batch.md: --jobs default {said}, --help says {m[1]}"
    m = re.search(r"with --check (\d+)\)", usage)
    said = re.search(r"with\s+`--check`\s+the\s+default\s+bound\s+is\s+"
                     r"(\d+)\s+minutes", batch_page)
    if not m or not said:
        yield "--timeout: no default with --check in --help or docs/batch.md"
    elif int(said[1]) * 60 != int(m[1]):
        yield (f"docs/batch.md: --check bound {said[1]} minutes, --help "
               f"says {m[1]} s")


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    source, batch, fast, sim, wizard, make_image = \
        [os.path.abspath(a) for a in sys.argv[1:]]
    # A /tmp of this run's own: the examples write there.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    for address in ("10.1.0.21", "10.1.0.22", "10.1.0.23"):
        subprocess.run(["ip", "addr", "add", f"{address}/32", "dev", "lo"],
                       check=True)
    # The rest of the /24: a route into nowhere.
    subprocess.run(["ip", "route", "add", "blackhole", "10.1.0.0/24"],
                   check=True)
    stage = Stage(source, batch, fast, sim, wizard, make_image)
    faults, ran, shown, marked = [], 0, 0, {}
    started = time.monotonic()
    for path in check_docs.doc_pages(source):
        rel = os.path.relpath(path, source)
        last = None
        for line, body, mark in check_docs.code_blocks(
                check_docs.read(source, path)):
            parsed = check_docs.parse_mark(mark)
            where = f"{rel}:{line}"
            if isinstance(parsed, str):
                faults.append(f"{where}: {parsed}")
            elif parsed[0] == "run":
                ran += 1
                got, out, root = run_block(stage, where, body, parsed[1],
                                           parsed[2])
                faults += got
                last = (out, root)
            elif parsed[0] == "output":
                shown += 1
                if last is None:
                    faults.append(f"{where}: no run block before it")
                    continue
                actual = last[0]
                if parsed[1]:
                    try:
                        with open(os.path.join(last[1], parsed[1])) as f:
                            actual = f.read()
                    except OSError as e:
                        faults.append(f"{where}: {e}")
                        continue
                missing = matches(body, actual)
                if missing is not None:
                    faults.append(f"{where}: \"{missing}\" is not in what "
                                  f"the block before gave:\n{actual[-2000:]}")
            else:
                marked.setdefault(parsed[1], []).append(where)
    faults += build_facts(source, batch)
    shutil.rmtree(stage.dir, ignore_errors=True)
    for fault in faults:
        print(fault)
    print(f"{ran} blocks run, {shown} outputs compared, "
          f"{sum(len(v) for v in marked.values())} marked not run, "
          f"{time.monotonic() - started:.0f} s")
    if faults:
        sys.exit(1)


if __name__ == "__main__":
    main()
