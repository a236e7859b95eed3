// A check: the original routine called in an x86 emulator (Unicorn) with chosen arguments, and
// what it did compared with what the rip carries.
//
// The image is mapped at its base as the loader laid it out; the call's own memory (its stack, a
// thread block for FS, the argument buffers, and a page of stubs that stand for the imported
// functions and for the return address) lies beside it, with unmapped pages around every part.
// Everything is the emulator's own memory: nothing of this process is mapped into it, and no call
// leaves it. Each import address slot holds the address of its stub; a call that reaches a stub is
// stepped over (EAX the chosen result, a stdcall function's arguments removed, the arguments
// recorded). The run ends at the return to the caller, at the instruction cap, at a fault (an
// access to unmapped memory, a jump outside the image, an interrupt, a write over the routine's
// own code, a system call) or at a call of an import whose argument size is not known.
#pragma once

#include <string>

#include "check/check_report.h"
#include "check/check_request.h"
#include "database/workspace.h"

namespace zentrik {

/// Runs `request` on the loaded image of `ws` and fills `report`. False, with `error` saying why,
/// when the run cannot start: the emulator cannot be opened, the start is no address of the
/// image, or the call's memory finds no room beside the image in the 32-bit address space.
bool run_check(const Workspace& ws, const CheckRequest& request, CheckReport& report,
               std::string& error);

}  // namespace zentrik
