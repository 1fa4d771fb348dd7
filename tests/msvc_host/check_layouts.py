#!/usr/bin/env python3
"""Lays out the table of every public interface under Microsoft's C++ ABI and under the
Itanium ABI (mingw's), with clang's -fdump-vtable-layouts, and fails when any two differ.

A host built with Microsoft's compiler calls the library's objects through these tables, so
each slot must hold the same operation under both. Interfaces are the classes I<Name> that
the headers under <include>/plinth define in namespace Plinth; each gets a probe class whose
constructor makes clang lay its table out.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

TARGETS = {"msvc": "i686-pc-windows-msvc", "itanium": "i686-w64-windows-gnu"}
CLASS = re.compile(r"^\s*class\s+(I[A-Z]\w*)\s*(?::[^{;]*)?\{", re.M)


def interfaces(include):
    headers = sorted((include / "plinth").glob("*.h"))
    names = []
    for header in headers:
        for name in CLASS.findall(header.read_text()):
            if name not in names:
                names.append(name)
    return headers, names


def probe_source(include, headers, names):
    lines = ['#include <plinth/%s>' % h.name for h in headers]
    for name in names:
        lines.append("struct Probe%s : Plinth::%s { Probe%s(); };" % (name, name, name))
        lines.append("Probe%s::Probe%s() {}" % (name, name))
    return "\n".join(lines) + "\n"


def dump(target, source, include, stdinc):
    command = ["clang++", "--target=" + target, "-std=c++17", "-fms-extensions",
               "-nostdlibinc", "-isystem", str(stdinc), "-I", str(include),
               "-Xclang", "-fdump-vtable-layouts", "-S", "-o", "/dev/null", "-x", "c++", source]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("clang failed for %s:\n%s" % (target, done.stderr))
    return done.stdout


def tables(text, abi):
    """class name -> list of tables, each a list of slot texts (RTTI and offsets left out)."""
    found = {}
    current = None
    header = (re.compile(r"^VFTable for '([^']+)'((?: in '[^']+')*) \(\d+ entries\)\.$")
              if abi == "msvc" else re.compile(r"^Vtable for '([^']+)' \(\d+ entries\)\.$"))
    for line in text.splitlines():
        match = header.match(line)
        if match:
            if abi == "msvc":
                chain = re.findall(r"'([^']+)'", match.group(2))
                owner = chain[-1] if chain else match.group(1)
            else:
                owner = match.group(1)
            current = []
            found.setdefault(owner, []).append(current)
            continue
        if not line.strip() or not re.match(r"^\s+\d+ \| ", line):
            if not line.strip() or line.startswith(("VFTable", "VTable", "Vtable")):
                current = None
            continue
        if current is None:
            continue
        slot = line.split("|", 1)[1].strip()
        if slot.endswith(" RTTI"):
            continue
        if slot.startswith("offset_to_top"):
            current.append("<table boundary>")  # a secondary table: not single inheritance
            continue
        current.append(slot.replace(" [pure]", ""))
    for owner, lists in found.items():
        for slots in lists:
            if slots and slots[0] == "<table boundary>":
                del slots[0]
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--include", required=True, type=pathlib.Path)
    parser.add_argument("--stdinc", required=True, type=pathlib.Path)
    args = parser.parse_args()
    headers, names = interfaces(args.include)
    if not names:
        sys.exit("no interfaces found under %s/plinth" % args.include)
    with tempfile.TemporaryDirectory() as work:
        source = pathlib.Path(work) / "probe.cpp"
        source.write_text(probe_source(args.include, headers, names))
        layouts = {abi: tables(dump(target, str(source), args.include, args.stdinc), abi)
                   for abi, target in TARGETS.items()}
    failed = 0
    for name in names:
        qualified = "Plinth::" + name
        msvc = layouts["msvc"].get(qualified, [])
        itanium = layouts["itanium"].get(qualified, [])
        if len(msvc) != 1 or len(itanium) != 1 or "<table boundary>" in itanium[0]:
            print("DIFFERENT: %s has %d MSVC and %d Itanium tables: one each, single "
                  "inheritance from IObject, is the rule" % (name, len(msvc), len(itanium)))
            failed += 1
            continue
        if msvc[0] != itanium[0]:
            print("DIFFERENT: %s" % name)
            width = max(len(s) for s in msvc[0] + itanium[0])
            for slot in range(max(len(msvc[0]), len(itanium[0]))):
                left = msvc[0][slot] if slot < len(msvc[0]) else ""
                right = itanium[0][slot] if slot < len(itanium[0]) else ""
                mark = "  " if left == right else "!="
                print("  %2d %-*s %s %s" % (slot, width, left, mark, right))
            failed += 1
            continue
        print("same: %s (%d slots)" % (name, len(msvc[0])))
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
