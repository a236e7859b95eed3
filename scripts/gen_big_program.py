#!/usr/bin/env python3
"""Writes a big, deterministic C program for tracer benchmarks.

    gen_big_program.py --functions N [--seed S] [--part all|main|K] -o out.c

The program has N functions f00000 .. f<N-1> of varied, ordinary code: integer arithmetic,
loops over local arrays, switch statements (some large enough for a jump table), string
handling on a table of words, struct and array access, bit counting, a binary search and some
double arithmetic. Each is roughly 60 to 150 instructions at -O1.

The functions come in chunks of 1250 (CHUNK). Within a chunk the calls form a DAG: main calls
the chunk's first eight functions, every other function has one caller defined before it, and
functions call one to three others defined after them. Every call is direct (no function
pointers), so a trace from main, and from the program's entry point through the C start-up
code, reaches every function. A global call budget bounds the number of calls made at run time,
because the number of paths through the DAG grows exponentially.

--part all (the default) writes the whole program as one file. To compile a big program in
parallel, --part K writes only chunk K and --part main only main and the globals; main plus
chunks 0 .. ceil(N/1250)-1, compiled separately and linked, is the same program. A full chunk
is the same text whatever N is, so the chunks can be shared between programs of different N.

The same N and seed always give the same text: the random numbers come from the splitmix64
generator below, not from Python's random module, whose sequences may change between versions.
"""
import argparse
import sys

MASK64 = (1 << 64) - 1
CHUNK = 1250       # functions per chunk, the unit of the call graph and of --part
ROOTS = 8          # functions of each chunk called from main
MAX_CALLEES = 3    # calls made by one function
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
         "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa"]


class SplitMix64:
    """A small, fixed pseudo-random generator."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        """A number in [0, n)."""
        return self.next() % n

    def between(self, lo, hi):
        """A number in [lo, hi]."""
        return lo + self.below(hi - lo + 1)

    def chance(self, percent):
        return self.below(100) < percent

    def pick(self, items):
        return items[self.below(len(items))]


def chunk_call_graph(rng, size):
    """callees[l]: the functions of a chunk of size functions that its function l calls, by
    index within the chunk, all greater than l. The first ROOTS functions are called from main;
    every other one has a caller before it."""
    callees = [[] for _ in range(size)]
    # A spanning tree: every function past the roots gets one earlier caller that has room.
    for j in range(ROOTS, size):
        parent = rng.below(j)
        while len(callees[parent]) >= MAX_CALLEES:
            parent = (parent + 1) % j
        callees[parent].append(j)
    # Extra forward edges turn the tree into a DAG and give most functions at least one call.
    for i in range(size - 1):
        wanted = 1 if not callees[i] else (1 if rng.chance(30) else 0)
        while wanted and len(callees[i]) < MAX_CALLEES:
            target = rng.between(i + 1, size - 1)
            if target not in callees[i]:
                callees[i].append(target)
            wanted -= 1
    for c in callees:
        c.sort()
    return callees


# Code blocks. Each takes the generator and returns C statements that read and update the
# function's state: parameters a and b, the accumulator acc (unsigned) and the loop counter i.

def block_arith(r):
    return [
        f"acc = acc * {r.between(3, 999)}u + (unsigned)(a ^ {r.between(1, 65535)});",
        f"acc ^= acc >> {r.between(3, 17)};",
        f"b += (int)(acc % {r.between(3, 251)}u) - {r.between(1, 99)};",
        f"a = (a << {r.between(1, 5)}) - b / {r.between(3, 29)};",
    ]


def block_array(r):
    size = r.pick([6, 8, 12, 16])
    return [
        "{",
        f"    int buf[{size}];",
        f"    for (i = 0; i < {size}; ++i)",
        f"        buf[i] = a * (i + {r.between(1, 50)}) ^ (b >> {r.between(1, 7)});",
        f"    for (i = 1; i < {size}; ++i)",
        f"        buf[i] += buf[i - 1] >> {r.between(1, 5)};",
        f"    acc += (unsigned)buf[(unsigned)b % {size}u] + (unsigned)buf[{r.below(size)}];",
        "}",
    ]


def block_string(r):
    return [
        "{",
        f"    const char *w = g_words[(unsigned)(a + {r.between(1, 999)}) & 15u];",
        "    char tmp[24];",
        "    int n = 0;",
        "    while (w[n] && n < 23) {",
        f"        tmp[n] = (char)(w[n] ^ {r.between(1, 31)});",
        "        ++n;",
        "    }",
        "    tmp[n] = '\\0';",
        "    for (i = 0; i < n; ++i)",
        "        if (tmp[i] & 1)",
        f"            acc += (unsigned char)tmp[i] * {r.between(3, 97)}u;",
        f"    b ^= n * {r.between(2, 40)};",
        "}",
    ]


def block_switch(r):
    cases = r.between(3, 9)
    # The selector has more values than there are cases, so the default is reachable: with a
    # jump table, the code after the switch can then be traced through the range check.
    lines = [f"switch ((unsigned)(a + (int)acc) % {cases + r.between(1, 3)}u) {{"]
    ops = [
        lambda: f"acc += {r.between(1, 100000)}u;",
        lambda: f"acc ^= (unsigned)b << {r.between(1, 9)};",
        lambda: f"a -= b * {r.between(2, 13)};",
        lambda: f"b = (b >> 1) + {r.between(1, 500)};",
        lambda: f"acc = acc * {r.between(3, 77)}u - (unsigned)a;",
        lambda: f"acc += g_primes[(unsigned)b & 31u];",
    ]
    for k in range(cases):
        lines.append(f"case {k}:")
        lines.append("    " + r.pick(ops)())
        if r.chance(50):
            lines.append("    " + r.pick(ops)())
        lines.append("    break;")
    lines.append("default:")
    lines.append("    acc -= 1;")
    lines.append("}")
    return lines


def block_struct(r):
    return [
        "{",
        f"    struct record *rec = &g_records[(unsigned)(a ^ {r.between(1, 4095)}) & 63u];",
        f"    rec->kind = (short)(rec->kind + {r.between(1, 300)});",
        f"    if (rec->flags & {1 << r.below(8)}u)",
        "        rec->values[b & 3] += a;",
        "    else",
        "        rec->values[(b + 1) & 3] -= (int)acc;",
        f"    rec->tag = (unsigned char)(rec->tag ^ {r.between(1, 255)});",
        f"    acc += (unsigned)rec->id * {r.between(3, 999)}u + (unsigned)rec->values[{r.below(4)}];",
        "}",
    ]


def block_float(r):
    return [
        "{",
        f"    double x = (double)a * {r.between(1, 999) / 64.0!r} + (double)(int)acc / {r.between(2, 99)}.0;",
        f"    if (x > {r.between(100, 9999)}.0)",
        f"        x = x * 0.5 - {r.between(1, 99)}.0;",
        f"    g_records[{r.below(64)}].weight += x;",
        "    acc += (unsigned)(int)(x * 16.0);",
        "}",
    ]


def block_bits(r):
    rot = r.between(1, 31)
    return [
        "{",
        "    unsigned v = acc ^ (unsigned)b;",
        "    int bits = 0;",
        "    while (v) {",
        "        bits += (int)(v & 1u);",
        "        v >>= 1;",
        "    }",
        f"    acc = (acc << {rot}) | (acc >> {32 - rot});",
        f"    acc += (unsigned)bits * {r.between(2, 50)}u;",
        "}",
    ]


def block_search(r):
    return [
        "{",
        f"    int lo = 0, hi = 31, key = (a + {r.between(1, 999)}) & 127;",
        "    while (lo <= hi) {",
        "        int mid = (lo + hi) / 2;",
        "        if (g_primes[mid] < key)",
        "            lo = mid + 1;",
        "        else",
        "            hi = mid - 1;",
        "    }",
        f"    acc += (unsigned)lo * {r.between(3, 999)}u;",
        "}",
    ]


def block_copy(r):
    src = r.below(64)
    return [
        "{",
        f"    struct record copy = g_records[{src}];",
        "    copy.id += a;",
        f"    copy.values[{r.below(4)}] ^= b;",
        f"    g_records[{(src + r.between(1, 63)) % 64}] = copy;",
        "    acc += (unsigned)copy.values[0] + (unsigned)copy.kind;",
        "}",
    ]


BLOCKS = [block_arith, block_array, block_string, block_switch, block_struct, block_float,
          block_bits, block_search, block_copy]


def function_name(index):
    return f"f{index:05d}"


def function_source(r, index, callees):
    body = [f"unsigned acc = (unsigned)a * {r.between(3, 9999)}u + {r.between(0, 65535)}u;",
            "int i;"]
    blocks = [r.pick(BLOCKS)(r) for _ in range(r.between(2, 4))]
    # Calls go between the blocks, as in ordinary code.
    slots = sorted(r.between(1, len(blocks)) for _ in callees)
    calls_at = {}
    for slot, callee in zip(slots, callees):
        calls_at.setdefault(slot, []).append(callee)
    for k, block in enumerate(blocks, start=1):
        body.extend(block)
        for callee in calls_at.get(k, []):
            body += ["if (g_budget > 0) {",
                     "    --g_budget;",
                     f"    acc += (unsigned){function_name(callee)}((int)acc, b + {r.between(1, 999)});",
                     "}"]
    body += ["(void)i;",
             f"g_sink[{r.below(256)}] += acc;",
             "return (int)(acc ^ (unsigned)a);"]
    text = [f"__attribute__((noinline)) int {function_name(index)}(int a, int b)", "{"]
    text += ["    " + line for line in body]
    text.append("}")
    return "\n".join(text)


def chunk_sizes(n):
    """The sizes of the chunks of a program of n functions: full chunks, then the rest."""
    return [min(CHUNK, n - start) for start in range(0, n, CHUNK)]


def prototypes(indices):
    return [f"int {function_name(i)}(int a, int b);" for i in indices]


def chunk_source(seed, chunk, size):
    """The functions of one chunk. Each function draws from its own generator, so a chunk's
    text does not depend on the other chunks or on the way the program is split into files."""
    first = chunk * CHUNK
    callees = chunk_call_graph(SplitMix64((seed << 32) + 0x80000000 + chunk), size)
    out = []
    for local in range(size):
        rng = SplitMix64((seed << 32) + first + local)
        out.append(function_source(rng, first + local, [first + c for c in callees[local]]))
        out.append("")
    return out


def roots(n):
    """The functions that main calls: the first ROOTS of every chunk."""
    return [start + k for start, size in zip(range(0, n, CHUNK), chunk_sizes(n))
            for k in range(min(ROOTS, size))]


def main_source(n, seed):
    rng = SplitMix64((seed << 32) + 0xFFFFFFFF)
    out = ["int main(int argc, char **argv)", "{", "    unsigned total = 0;", "    int i;",
           "    (void)argv;",
           "    for (i = 0; i < 64; ++i) {",
           "        g_records[i].id = i * 7 + argc;",
           "        g_records[i].flags = (unsigned char)(i * 37);",
           "    }"]
    out += [f"    total += (unsigned){function_name(r)}(argc + {k}, {rng.between(1, 999)});"
            for k, r in enumerate(roots(n))]
    out += ["    for (i = 0; i < 256; ++i)",
            "        total ^= g_sink[i];",
            '    printf("%08X\\n", total);',
            "    return 0;",
            "}", ""]
    return out


def header(command, define_globals):
    primes = [p for p in range(2, 200) if all(p % d for d in range(2, p))][:32]
    out = [
        f"/* Generated by {command}. */",
        "#include <stdio.h>",
        "",
        "struct record {",
        "    int id;",
        "    short kind;",
        "    unsigned char flags;",
        "    unsigned char tag;",
        "    int values[4];",
        "    double weight;",
        "};",
        "",
    ]
    if define_globals:
        out += ["const char *const g_words[16] = {" + ", ".join(f'"{w}"' for w in WORDS) + "};",
                "const int g_primes[32] = {" + ", ".join(map(str, primes)) + "};",
                "struct record g_records[64];",
                "unsigned g_sink[256];",
                "/* Calls still allowed: bounds the run time, since paths through the DAG multiply. */",
                "int g_budget = 100000;"]
    else:
        out += ["extern const char *const g_words[16];",
                "extern const int g_primes[32];",
                "extern struct record g_records[64];",
                "extern unsigned g_sink[256];",
                "extern int g_budget;"]
    out.append("")
    return out


def program_source(n, seed, part):
    """The C text of part of the program of n functions: "all", "main" or a chunk number."""
    command = f"scripts/gen_big_program.py --functions {n} --seed {seed}"
    sizes = chunk_sizes(n)
    if part == "all":
        out = header(command, True) + prototypes(range(n)) + [""]
        for chunk, size in enumerate(sizes):
            out += chunk_source(seed, chunk, size)
        out += main_source(n, seed)
    elif part == "main":
        out = header(command + " --part main", True) + prototypes(roots(n)) + [""]
        out += main_source(n, seed)
    else:
        chunk = int(part)
        if not 0 <= chunk < len(sizes):
            sys.exit(f"gen_big_program.py: chunk {chunk} is not in 0..{len(sizes) - 1}")
        first = chunk * CHUNK
        out = header(f"{command} --part {chunk}", False)
        out += prototypes(range(first, first + sizes[chunk])) + [""]
        out += chunk_source(seed, chunk, sizes[chunk])
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--functions", type=int, required=True, help="number of functions")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--part", default="all",
                        help='"all" (default), "main", or a chunk number (see above)')
    parser.add_argument("-o", "--output", required=True, help="C file to write")
    args = parser.parse_args()
    if args.functions < 1:
        sys.exit("gen_big_program.py: --functions must be at least 1")
    if args.part not in ("all", "main") and not args.part.isdigit():
        sys.exit(f"gen_big_program.py: --part {args.part}: expected all, main or a number")
    text = program_source(args.functions, args.seed, args.part)
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
