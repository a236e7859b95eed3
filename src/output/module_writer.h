// The traced routine as a complete assembler module: the source writer's data and code parts
// inside a processor and model directive, declarations for every name the code uses but does not
// define, and END. Every instruction row is spelled by module_instruction so that MASM and
// llvm-ml (-m32) both accept it and assemble it to the instruction that was decoded. The line
// right after a decoder "DB" line is written as its bytes, its text as a comment, since the
// processor reads the stray byte together with them (unless it names a label or an import, which
// bytes would lose).
#pragma once

#include "base/text_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// How a module is laid out.
struct ModuleOptions {
  /// Every line keeps its distance from the first: the bytes between lines that were not traced
  /// (alignment padding, data in the code section) are DB rows, a table of addresses among them
  /// (a switch's dword table, a processed dword item whose elements name labels) DD rows of its
  /// elements, lines that start inside another are left out (their labels point into it), and
  /// the stub of a short branch to untraced code stands where its target was, before the first
  /// line or after the last, with the image's bytes as DB rows out to it (a label
  /// "ORIGIN_<address of the first line>" then marks where the first line stands), so that the
  /// branch keeps its displacement. The code then assembles to the image's bytes from the first
  /// line to the end of the last, relocated dwords aside.
  bool exact_layout = false;
};

/// Writes the module (`identifier` already cut to its row text): a header of directives and
/// declarations, the data part, the code part and END. Lines end in CR LF. Changes nothing in the
/// database.
///
/// Every instruction assembles with llvm-ml to its own bytes, apart from relocated dwords and the
/// displacement of a relative branch: module_instruction spells or writes as bytes each one, and
/// a branch keeps its size. A near JMP or Jcc whose target the module places near enough for the
/// short form is written as its bytes with the displacement as a difference of labels
/// ("DD LOC_x-NEXT_y" and the label NEXT_y after it); a short branch to untraced code goes to a
/// stub (see below).
///
/// Names the code uses but the module does not define:
/// - an imported function's name stands for its import address slot: it is declared as
///   "EXTERN __imp_<name>:DWORD" and defined as a text macro "<name> TEXTEQU <__imp_<name>>", so
///   that "CALL <name>" assembles to an indirect call through memory and "MOV EDI,<name>" to a
///   load. A name that is an assembler keyword, or no valid name, is replaced in the code by its
///   __imp_ symbol (or IMP_<slot address> when it cannot be a name at all). (The macro is needed
///   besides: llvm-ml takes every name starting with an upper-case L for an assembler-local label
///   that cannot be external, so "EXTERN LoadLibraryA:DWORD" would not assemble.)
/// - a LOC_ label inside a traced instruction (a jump into the middle of another decoding) is a
///   text macro for the label of that instruction's line plus the distance;
/// - a LOC_ label of code that was never traced (an endpoint, a target outside the image) is
///   declared "EXTERN EXT_<address>:PROC" with a text macro LOC_<address> for it: the routine
///   continues outside the module there. A short branch to such a label (JMP, Jcc, LOOP or JECXZ
///   with an 8-bit displacement, which no object file can relocate to an external symbol) goes to
///   a stub "SHORT_<address>: JMP LOC_<address>" placed after the next line that ends the flow
///   (from the second stub to one address on, its name ends in "_<count>");
///   with the exact layout, a label among the bytes between lines is defined there instead, and
///   the stub of a target outside the lines stands where that target was;
/// - a LOC_ label of a data reference with a dump choice that a later trace reopened (so the
///   source writer leaves it out of the data part) gets its data item all the same.
/// A short branch that the stubs and the lines written twice put out of reach of its target (or
/// stub) takes a long form as bytes, its text as a comment, counted among the instructions
/// written as bytes: JMP and Jcc with a rel32 ("DD LOC_x-NEXT_y"), and LOOP, LOOPE, LOOPNE and
/// JECXZ, which have none, as the short branch over a short JMP to a near JMP to the target.
/// The identifier is declared PUBLIC when it is a valid name that llvm-ml can export.
/// The processor directive is .686P: the decoder knows CMOVcc, FCMOVcc, FCOMI, RDTSC, CPUID and
/// CMPXCHG8B (Pentium and P6) and the privileged system instructions.
/// What writing a module had to do.
struct ModuleStats {
  /// Instructions written as their bytes because no spelling assembles to them.
  std::size_t instructions_as_bytes = 0;
};

ModuleStats write_assembly_module(const Workspace& ws, TextSink& sink, std::string_view identifier,
                                  const ModuleOptions& options = {});

}  // namespace zentrik
