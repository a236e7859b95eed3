#!/usr/bin/env python3
"""Counts the code of a PE program that a trace can reach, using i686-w64-mingw32-objdump.

    count_reachable.py [--from SYMBOL] [--json] FILE.exe

Two counts, from main (the function symbol _main, or --from) and from the entry point:

functions    the functions reachable through direct calls (and direct jumps into other
             functions, as in tail calls), with every instruction of their bodies, the alignment
             padding after the last instruction included.

flow         the instructions that a recursive-descent trace reaches: it follows fall-through,
             both ways of conditional jumps, LOOPs and JECXZ, the targets of direct JMPs and
             direct CALLs, goes on after indirect CALLs, and stops at RET, RETF and indirect or
             far JMPs (so the case bodies behind a jump table are not reached).

It also prints the size of .text. objdump's linear disassembly of .text is the instruction
list; a branch target that is not the start of an instruction in it is counted as unresolved.
"""
import argparse
import json
import re
import subprocess
import sys

OBJDUMP = "i686-w64-mingw32-objdump"
FUNCTION_RE = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN_RE = re.compile(r"^ +([0-9a-f]+):\t(.*)$")
TARGET_RE = re.compile(r"^([0-9a-f]+)(?: <.*>)?$")
PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "data16", "addr16", "addr32",
            "cs", "ds", "es", "ss", "fs", "gs", "bnd", "notrack"}


class Insn:
    __slots__ = ("address", "mnemonic", "operands", "next", "function")

    def __init__(self, address, mnemonic, operands, function):
        self.address = address
        self.mnemonic = mnemonic
        self.operands = operands
        self.next = None
        self.function = function


def split_instruction(text):
    """(mnemonic, operands) with prefixes dropped: "repz ret" -> ("ret", "")."""
    words = text.split()
    while len(words) > 1 and words[0] in PREFIXES:
        words.pop(0)
    if not words:
        return "", ""
    return words[0], " ".join(words[1:])


def direct_target(operands):
    """The target of a direct branch, or None for an indirect one ("*..." operand)."""
    match = TARGET_RE.match(operands)
    return int(match.group(1), 16) if match else None


def read_program(path):
    """Instructions by address, function start addresses by name, entry point, .text size."""
    listing = subprocess.run([OBJDUMP, "-d", "-w", "--no-show-raw-insn", "-j", ".text", path],
                             check=True, capture_output=True, text=True).stdout
    insns = {}
    functions = {}
    function = None
    previous = None
    for line in listing.splitlines():
        match = INSN_RE.match(line)
        if match:
            mnemonic, operands = split_instruction(match.group(2))
            insn = Insn(int(match.group(1), 16), mnemonic, operands, function)
            insns[insn.address] = insn
            if previous is not None and previous.function == function:
                previous.next = insn.address
            previous = insn
            continue
        match = FUNCTION_RE.match(line)
        if match:
            function = match.group(2)
            functions.setdefault(function, int(match.group(1), 16))
    # Fall-through across a symbol boundary is still fall-through.
    ordered = sorted(insns)
    for here, there in zip(ordered, ordered[1:]):
        if insns[here].next is None:
            insns[here].next = there

    headers = subprocess.run([OBJDUMP, "-h", "-f", path], check=True, capture_output=True,
                             text=True).stdout
    entry = int(re.search(r"start address 0x([0-9a-f]+)", headers).group(1), 16)
    text_size = int(re.search(r"^\s*\d+ \.text\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    return insns, functions, entry, text_size


def is_conditional(mnemonic):
    return (mnemonic.startswith("j") and mnemonic not in ("jmp", "ljmp")) or \
        mnemonic.startswith("loop")


def count_flow(insns, start):
    """Instructions reached by a recursive-descent trace from start; also the functions touched
    and the branch targets that are no instruction start."""
    reached = set()
    unresolved = set()
    work = [start]
    while work:
        address = work.pop()
        while address is not None and address not in reached:
            insn = insns.get(address)
            if insn is None:
                unresolved.add(address)
                break
            reached.add(address)
            m = insn.mnemonic
            if m in ("ret", "retl", "retw", "lret", "lretl", "lretw", "ljmp"):
                break
            if m == "jmp":
                address = direct_target(insn.operands)  # None ends an indirect JMP
                if address is None:
                    break
                continue
            if is_conditional(m) or m == "call":
                target = direct_target(insn.operands)
                if target is not None:
                    work.append(target)
            address = insn.next
    functions = {insns[a].function for a in reached}
    return len(reached), len(functions), len(unresolved)


def count_functions(insns, functions, start_name):
    """Functions reachable from start_name through direct CALLs and JMPs into other functions,
    and the instructions in their bodies."""
    body = {}
    for insn in insns.values():
        body.setdefault(insn.function, []).append(insn)
    reached = {start_name}
    work = [start_name]
    while work:
        for insn in body.get(work.pop(), []):
            if insn.mnemonic not in ("call", "jmp"):
                continue
            target = direct_target(insn.operands)
            callee = insns[target].function if target in insns else None
            if callee is not None and callee not in reached:
                reached.add(callee)
                work.append(callee)
    return len(reached), sum(len(body.get(f, [])) for f in reached)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--from", dest="start", default="_main",
                        help="function symbol to count from (default _main)")
    parser.add_argument("--json", action="store_true", help="print the numbers as JSON")
    args = parser.parse_args()

    insns, functions, entry, text_size = read_program(args.file)
    if args.start not in functions:
        sys.exit(f"count_reachable.py: no function symbol {args.start} in {args.file}")
    start = functions[args.start]
    fn_count, fn_insns = count_functions(insns, functions, args.start)
    flow_insns, flow_fns, flow_unresolved = count_flow(insns, start)
    entry_insns, entry_fns, entry_unresolved = count_flow(insns, entry)
    result = {
        "file": args.file,
        "text_size": text_size,
        "text_instructions": len(insns),
        "function_symbols": len(functions),
        "from": args.start,
        "functions_reached": fn_count,
        "function_instructions": fn_insns,
        "flow_instructions": flow_insns,
        "flow_functions": flow_fns,
        "flow_unresolved_targets": flow_unresolved,
        "entry_point": entry,
        "entry_flow_instructions": entry_insns,
        "entry_flow_functions": entry_fns,
        "entry_flow_unresolved_targets": entry_unresolved,
    }
    if args.json:
        json.dump(result, sys.stdout, indent=1)
        sys.stdout.write("\n")
        return
    print(f"{args.file}: .text {text_size} bytes, {len(insns)} instructions, "
          f"{len(functions)} function symbols")
    print(f"  from {args.start}, direct calls: {fn_count} functions, {fn_insns} instructions")
    print(f"  from {args.start}, flow trace:   {flow_insns} instructions in {flow_fns} functions"
          f" ({flow_unresolved} unresolved targets)")
    print(f"  from entry {entry:08X}, flow trace: {entry_insns} instructions in {entry_fns}"
          f" functions ({entry_unresolved} unresolved targets)")


if __name__ == "__main__":
    main()
