#!/usr/bin/python3
"""Prints what pefile reads from a PE file, as JSON, for comparison with the image loader.

    /usr/bin/python3 tests/image/pe_facts.py FILE.exe

Output (all numbers are plain JSON integers):

    {
      "image_base":   ImageBase of the optional header,
      "entry_point":  image_base + AddressOfEntryPoint (a virtual address),
      "size_of_image": SizeOfImage,
      "sections": [ {"name", "VirtualSize", "VirtualAddress", "SizeOfRawData",
                     "PointerToRawData", "Characteristics"}, ... ]   in section-table order,
      "imports":  [ {"iat_va", "dll", "name", "ordinal"}, ... ],
      "relocations": [ rva, ... ]   the HIGHLOW fixups of the base relocation directory,
                                    sorted, each once
    }

"name" of a section is its 8-byte header field up to the first NUL, decoded as Latin-1 (a long
name stays in its "/4" form). VirtualSize is the header's Misc field, VirtualAddress relative to
image_base.

Imports are listed in descriptor order, then slot order, one entry per non-zero slot of each
import address table. iat_va is image_base + FirstThunk + 4 * slot. An import by name has
"name" set and "ordinal" null; an import by ordinal has "name" null and "ordinal" set. "dll" is
the descriptor's DLL name as stored.
"""
import json
import sys

import pefile


def section_facts(section):
    return {
        "name": section.Name.split(b"\0", 1)[0].decode("latin-1"),
        "VirtualSize": section.Misc_VirtualSize,
        "VirtualAddress": section.VirtualAddress,
        "SizeOfRawData": section.SizeOfRawData,
        "PointerToRawData": section.PointerToRawData,
        "Characteristics": section.Characteristics,
    }


def import_facts(pe, image_base):
    facts = []
    for descriptor in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        first_thunk = descriptor.struct.FirstThunk
        for slot, entry in enumerate(descriptor.imports):
            iat_va = image_base + first_thunk + 4 * slot
            # pefile computes the same address itself; a difference would mean that its list
            # of entries does not line up with the slots.
            if entry.address != iat_va:
                sys.exit(f"pe_facts: slot {slot} of {descriptor.dll!r}: pefile says "
                         f"{entry.address:#x}, expected {iat_va:#x}")
            by_name = entry.name is not None and not entry.import_by_ordinal
            facts.append({
                "iat_va": iat_va,
                "dll": descriptor.dll.decode("latin-1"),
                "name": entry.name.decode("latin-1") if by_name else None,
                "ordinal": None if by_name else entry.ordinal,
            })
    return facts


def relocation_facts(pe):
    fixups = set()
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]:
                fixups.add(entry.rva)
    return sorted(fixups)


def pe_facts(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                     pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    optional = pe.OPTIONAL_HEADER
    image_base = optional.ImageBase
    return {
        "image_base": image_base,
        "entry_point": image_base + optional.AddressOfEntryPoint,
        "size_of_image": optional.SizeOfImage,
        "sections": [section_facts(s) for s in pe.sections],
        "imports": import_facts(pe, image_base),
        "relocations": relocation_facts(pe),
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_facts.py FILE")
    json.dump(pe_facts(sys.argv[1]), sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
