#!/usr/bin/env python3
"""Mutation runs: do the tests notice a fault that a real bug could look like?

    python3 scripts/mutate.py core              # every mutant of scripts/mutants/core.txt
    python3 scripts/mutate.py core --only 3,17  # some of them (numbers as listed)
    python3 scripts/mutate.py core --check      # only check that every mutant still applies

A mutant list (scripts/mutants/NAME.txt) names, one a line, a place in the
source and a change to make there:

    core/src/flatxml.cpp:58: cp > 0x10FFFF => cp > 0x110000
    core/src/crypto.cpp:93: if (salt.empty()) salt = ByteView(zeros, sizeof zeros); =>   ## equivalent: why

The text before "=>" must occur exactly once on that line, as a whole ("0x80"
is not found in "0x800"; when the code has moved, exactly once in the file); it is replaced by the text after it, which
may be empty. "## equivalent: REASON" marks a mutant judged equivalent: a
survivor with a reason is reported as such, one without as a gap in the tests.
Lines starting with "#" are comments; "@" lines say how to build and test:

    @preset host                  configure preset (and build folder build/host)
    @build core_tests             targets to build after each change
    @test bin/core_tests --gtest_brief=1    test command, run in the build folder
    @timeout 120                  seconds before a test run counts as hanging

For each mutant the tool changes the file, builds the targets, runs the test
command and puts the file back, always: also when the build fails, a test
hangs, or the run is interrupted (Ctrl-C, SIGTERM). Were the tool killed
outright, the next run restores the file from build/PRESET/mutate-restore/
first. A mutant is killed when the tests fail, crash or hang; it survives
when they pass. It is a developer's tool: the exit code says only whether the
tool itself could run.
"""

import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LINE = re.compile(r"^(?P<path>[^\s:]+):(?P<line>\d+):\s(?P<body>.*)$")
ARROW = re.compile(r"\s=>(?:\s|$)")


@dataclass
class Mutant:
    number: int
    path: str
    line: int
    before: str
    after: str
    equivalent: str = ""  # the reason, when judged equivalent
    outcome: str = ""     # killed, survived, no-build, stale
    detail: str = ""
    moved_to: int = 0

    def where(self):
        line = self.moved_to or self.line
        return f"{self.path}:{line}"

    def change(self):
        return f"{self.before} => {self.after}" if self.after else f"{self.before} => (removed)"


@dataclass
class Plan:
    preset: str = "host"
    build: list = field(default_factory=list)
    test: str = ""
    timeout: int = 120
    mutants: list = field(default_factory=list)


class ListError(Exception):
    pass


def read_plan(path):
    plan = Plan()
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        if text.startswith("@"):
            key, _, value = text[1:].partition(" ")
            value = value.strip()
            if key == "preset":
                plan.preset = value
            elif key == "build":
                plan.build = value.split()
            elif key == "test":
                plan.test = value
            elif key == "timeout":
                plan.timeout = int(value)
            else:
                raise ListError(f"{path}:{number}: unknown directive @{key}")
            continue
        match = LINE.match(text)
        if not match:
            raise ListError(f"{path}:{number}: expected 'file:line: before => after'")
        body, _, note = match["body"].partition(" ## ")
        parts = ARROW.split(body)
        if len(parts) != 2 or not parts[0].strip():
            raise ListError(f"{path}:{number}: expected exactly one ' => ' after a non-empty text")
        note = note.strip()
        if note and not note.startswith("equivalent:"):
            raise ListError(f"{path}:{number}: a note reads '## equivalent: reason'")
        plan.mutants.append(Mutant(len(plan.mutants) + 1, match["path"], int(match["line"]),
                                   parts[0].strip(), parts[1].strip(),
                                   note[len("equivalent:"):].strip()))
    if not plan.build or not plan.test:
        raise ListError(f"{path}: @build and @test are required")
    return plan


def matches(line, text):
    """Where text occurs in line as a whole: "0x80" is not found in "0x800"."""
    found, start = [], line.find(text)
    while start >= 0:
        end = start + len(text)
        glued = (text[0].isalnum() or text[0] == "_") and start > 0 and \
            (line[start - 1].isalnum() or line[start - 1] == "_")
        glued = glued or ((text[-1].isalnum() or text[-1] == "_") and end < len(line) and
                          (line[end].isalnum() or line[end] == "_"))
        if not glued:
            found.append(start)
        start = line.find(text, start + 1)
    return found


def locate(mutant, lines):
    """(line index, column) of the text to change, or None when the mutant no longer applies."""
    index = mutant.line - 1
    if 0 <= index < len(lines) and len(at := matches(lines[index], mutant.before)) == 1:
        return index, at[0]
    found = [(i, at) for i, text in enumerate(lines) if (at := matches(text, mutant.before))]
    if len(found) == 1 and len(found[0][1]) == 1:
        mutant.moved_to = found[0][0] + 1
        return found[0][0], found[0][1][0]
    return None


class Workspace:
    """Applies one mutant at a time and always puts the file back."""

    def __init__(self, build_dir):
        self.journal = build_dir / "mutate-restore"
        self.current = None  # (path, original bytes)

    def recover(self):
        if not self.journal.is_dir():
            return
        for saved in sorted(p for p in self.journal.rglob("*") if p.is_file()):
            target = ROOT / saved.relative_to(self.journal)
            target.write_bytes(saved.read_bytes())
            saved.unlink()
            print(f"restored {target.relative_to(ROOT)} left changed by an interrupted run")

    def apply(self, mutant):
        path = ROOT / mutant.path
        original = path.read_bytes()
        lines = original.decode("utf-8").split("\n")
        place = locate(mutant, lines)
        if place is None:
            return False
        index, column = place
        text = lines[index]
        lines[index] = text[:column] + mutant.after + text[column + len(mutant.before):]
        saved = self.journal / mutant.path
        saved.parent.mkdir(parents=True, exist_ok=True)
        saved.write_bytes(original)
        self.current = (path, original, saved)
        path.write_bytes("\n".join(lines).encode("utf-8"))
        return True

    def revert(self):
        if self.current:
            path, original, saved = self.current
            path.write_bytes(original)
            saved.unlink(missing_ok=True)
            for folder in saved.parents:  # leave no empty folders behind
                if folder == self.journal.parent or any(folder.iterdir()):
                    break
                folder.rmdir()
            self.current = None


def run(command, cwd, timeout=None):
    """(exit code or 'timeout', output)."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return "timeout", output
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise


def build(plan, build_dir):
    command = ["cmake", "--build", str(build_dir), "-j2", "--target", *plan.build]
    return run(command, ROOT)


def test(plan, build_dir):
    return run(shlex.split(plan.test), build_dir, plan.timeout)


def failed_tests(output):
    names = re.findall(r"^\[  FAILED  \] (\S+?)(?:,| \(|$)", output, re.MULTILINE)
    return sorted(set(n for n in names if "." in n))


def verdict(code, output):
    if code == "timeout":
        return "killed", "tests hung"
    if code == 0:
        return "survived", ""
    names = failed_tests(output)
    if names:
        return "killed", ", ".join(names)
    if "Sanitizer" in output or "runtime error:" in output:
        return "killed", "sanitizer report"
    return "killed", f"tests exited with {code}"


def report(mutants, seconds):
    counts = {}
    for m in mutants:
        counts[m.outcome] = counts.get(m.outcome, 0) + 1
    out = [f"{len(mutants)} mutants in {seconds:.0f} s: " +
           ", ".join(f"{counts.get(k, 0)} {k}" for k in ("killed", "survived", "no-build", "stale"))]
    gaps = [m for m in mutants if m.outcome == "survived" and not m.equivalent]
    judged = [m for m in mutants if m.outcome == "survived" and m.equivalent]
    if gaps:
        out.append("\nSurvivors without a reason (gaps in the tests):")
        out += [f"  #{m.number} {m.where()}: {m.change()}" for m in gaps]
    if judged:
        out.append("\nSurvivors judged equivalent:")
        for m in judged:
            out.append(f"  #{m.number} {m.where()}: {m.change()}")
            out.append(f"      {m.equivalent}")
    marked = [m for m in mutants if m.outcome == "killed" and m.equivalent]
    if marked:
        out.append("\nMarked equivalent but killed (the mark is wrong or stale):")
        out += [f"  #{m.number} {m.where()}: {m.detail}" for m in marked]
    for kind, title in (("no-build", "Did not build (not counted)"),
                        ("stale", "No longer apply (update the list)")):
        rows = [m for m in mutants if m.outcome == kind]
        if rows:
            out.append(f"\n{title}:")
            out += [f"  #{m.number} {m.path}:{m.line}: {m.before}" for m in rows]
    return "\n".join(out)


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description="Apply mutants one at a time and see which the tests miss.")
    parser.add_argument("component", help="a list in scripts/mutants/ (e.g. core) or a path to one")
    parser.add_argument("--only", type=lambda text: {int(n) for n in text.split(",")},
                        help="comma-separated mutant numbers")
    parser.add_argument("--check", action="store_true", help="only check that every mutant applies")
    args = parser.parse_args()

    list_path = Path(args.component)
    if not list_path.is_file():
        list_path = ROOT / "scripts" / "mutants" / f"{args.component}.txt"
    try:
        plan = read_plan(list_path)
    except (OSError, ListError) as error:
        print(error, file=sys.stderr)
        return 2
    mutants = plan.mutants
    if args.only:
        mutants = [m for m in mutants if m.number in args.only]

    if args.check:
        stale = 0
        for m in mutants:
            lines = (ROOT / m.path).read_text(encoding="utf-8").split("\n")
            if locate(m, lines) is None:
                stale += 1
                print(f"stale  #{m.number} {m.path}:{m.line}: {m.before}")
            elif m.moved_to:
                print(f"moved  #{m.number} {m.path}:{m.line} -> {m.moved_to}")
        print(f"{len(mutants)} mutants, {stale} stale")
        return 0

    build_dir = ROOT / "build" / plan.preset
    workspace = Workspace(build_dir)
    # SIGTERM and SIGHUP end the run like Ctrl-C: the file is put back first.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)
    workspace.recover()
    if not (build_dir / "CMakeCache.txt").exists():
        env = dict(os.environ, CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache")
        subprocess.run(["cmake", "--preset", plan.preset], cwd=ROOT, env=env, check=True,
                       stdout=subprocess.DEVNULL)

    started = time.monotonic()
    code, output = build(plan, build_dir)
    if code != 0:
        print(output[-3000:])
        print("The unchanged code does not build.", file=sys.stderr)
        return 2
    code, output = test(plan, build_dir)
    if code != 0:
        print(output[-3000:])
        print("The tests fail on the unchanged code: nothing to measure.", file=sys.stderr)
        return 2

    try:
        for m in mutants:
            try:
                if not workspace.apply(m):
                    m.outcome = "stale"
                else:
                    code, output = build(plan, build_dir)
                    if code != 0:
                        m.outcome, m.detail = "no-build", ""
                    else:
                        m.outcome, m.detail = verdict(*test(plan, build_dir))
            finally:
                workspace.revert()
            shown = f" ({m.detail})" if m.detail else ""
            print(f"[{m.number}/{len(plan.mutants)}] {m.outcome:8} {m.where()}: {m.change()}{shown}",
                  flush=True)
    except KeyboardInterrupt:
        print("\nInterrupted; the source is as it was.", file=sys.stderr)
        return 130
    finally:
        workspace.revert()
        build(plan, build_dir)  # leave the build folder matching the source

    text = report(mutants, time.monotonic() - started)
    print("\n" + text)
    (build_dir / f"mutate-{list_path.stem}.txt").write_text(text + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
