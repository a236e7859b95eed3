#!/usr/bin/env python3
"""Writes uncompressed project data made from real 32-bit x86 code, for project_bench:

    bench/make_project_data.py OUT [SIZE] [PE]
    ZENTRIK_PROJECT_DATA=OUT build/bench/project_bench

Disassembles PE (default: the i686 mingw libstdc++ DLL) with objdump -M intel, rewrites each
instruction in the tool's line form (tab, upper-case mnemonic padded to 20 columns, numbers as
0..h, branch targets as LOC_ labels) and writes the records a project stores: 89-byte line records
with their 9-byte label references (one per branch to the line), then a 16-byte data reference
with its 9-byte sites for each absolute address the code mentions, then the endpoints. Stops at
about SIZE bytes (default 10 MB).
"""
import re
import struct
import subprocess
import sys

DEFAULT_PE = "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll"
LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
MORE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*$")
TARGET = re.compile(r"^([0-9a-f]+) <[^>]*>$")
NUMBER = re.compile(r"([+-]?)0X([0-9A-F]+)")


def number(match):
    sign, digits = match.group(1), match.group(2)
    value = int(digits, 16)
    width = 2 if value < 0x100 else 8
    return f"{sign}0{value:0{width}X}h"


def rewrite(mnemonic, operands):
    target = TARGET.match(operands)
    if target:
        return mnemonic.upper(), f"LOC_{int(target.group(1), 16):08X}", int(target.group(1), 16)
    operands = re.sub(r" ?<[^>]*>", "", operands)
    return mnemonic.upper(), NUMBER.sub(number, operands.upper()), None


def main():
    out_path = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000_000
    pe = sys.argv[3] if len(sys.argv) > 3 else DEFAULT_PE
    listing = subprocess.run(["objdump", "-d", "-M", "intel", "--no-show-raw-insn", pe],
                             capture_output=True, text=True, check=True).stdout
    # objdump without raw bytes gives no lengths; take them from address differences.
    lines = []
    for row in listing.splitlines():
        parts = row.split(":\t", 1)
        if len(parts) != 2 or not re.fullmatch(r"\s*[0-9a-f]+", parts[0]):
            continue
        text = parts[1].strip()
        if not text or text.startswith("(bad)"):
            continue
        mnemonic, _, operands = text.partition(" ")
        lines.append([int(parts[0], 16), mnemonic, operands.strip()])
    records = []
    referrers = {}
    data_sites = {}
    estimate = 0
    for index, (address, mnemonic, operands) in enumerate(lines):
        length = (lines[index + 1][0] - address) if index + 1 < len(lines) else 1
        length = max(1, min(length, 15))
        mnemonic, operands, target = rewrite(mnemonic, operands)
        if target is not None:
            referrers.setdefault(target, []).append((address, 1 if mnemonic == "CALL" else 0))
        for absolute in re.findall(r"\[0([0-9A-F]{8})h\]|,0([0-9A-F]{8})h$", operands):
            va = int(absolute[0] or absolute[1], 16)
            data_sites.setdefault(va, []).append((len(records), address))
        text = "\t" + mnemonic
        if operands:
            text = text.ljust(20) + operands
        records.append((address, length, (text + "\n")[:79]))
        estimate += 89 + 9 + 16
        if estimate > 2 * size:
            break

    # Lines take most of a project; data references and endpoints fill the rest.
    out = bytearray()
    written = 0
    for address, length, text in records:
        if len(out) >= size - size // 16:
            break
        refs = referrers.get(address, [])
        out += struct.pack("<IIB", len(refs), address, length)
        out += text.encode("latin-1").ljust(80, b"\0")
        for referrer, kind in refs:
            out += struct.pack("<IIB", address, referrer, kind)
        written += 1
    for va, sites in data_sites.items():
        sites = [site for site in sites if site[0] < written]
        if not sites or len(out) >= size - 32:
            continue
        out += struct.pack("<IIII", len(sites), 1, va, 0)
        for row, position in sites:
            out += struct.pack("<iIB", row, position, 1)
    for address, _, _ in records[: written : max(1, written // 8)][:8]:
        out += struct.pack("<I", address)
    with open(out_path, "wb") as f:
        f.write(out)
    print(f"{written} lines, {len(out)} bytes",
          file=sys.stderr)


if __name__ == "__main__":
    main()
