// The system's messages: every text the engine and the dialog show the user, in one table, so
// that each is written in one place. Texts that end a line end in "\n"; the ones with %
// conversions are printf formats of the log. Front ends and tests tell outcomes apart by the
// typed results of the session, never by these words.
#pragma once

namespace zentrik::msg {

inline constexpr char kInvalidHex[] = "' is an invalid hexadecimal value.\n";
inline constexpr char kSelectInputFirst[] = "Select an input-file first.\n";
inline constexpr char kEnterStartAddress[] = "You must enter a startaddress for the trace first.\n";
inline constexpr char kAskDiscard[] = "Do you really want to discard the database?";
inline constexpr char kAskSaveWithUnprocessed[] =
    "You have nonprocessed datarefereneces. These will not be included in the saved "
    "assembly.\nDo you want to save now?";
inline constexpr char kOutOfMemory[] = "Out of memory: the command was stopped.\n";
inline constexpr char kReferenceNotFound[] = "Couldn't find element.\n";
inline constexpr char kAskRawMode[] =
    "File has no PE-header. Do you wish to continue using raw offsets only and no "
    "data-references?";
inline constexpr char kOpenFileFirst[] = "Open a file first.\n";
/// What a start field shows when the other field's address or offset maps to none.
inline constexpr char kUnmappedField[] = "Invalid";
inline constexpr char kSelectEndpointFirst[] = "Select the item to delete first.\n";
/// An endpoint added a second time: "<8 hex digits> ..."
inline constexpr char kEndpointListed[] = "%s is an endpoint already.\n";
inline constexpr char kPeHeaderCut[] = "Error: The PE header is cut off by the end of the file.\n";
inline constexpr char kPe64Bit[] =
    "Error: The PE-file is a 64-bit program (PE32+); only 32-bit x86 programs can be traced.\n";
inline constexpr char kPeNotX86[] =
    "Error: The PE-file is not a 32-bit x86 program (machine %04Xh, optional header %03Xh).\n";
inline constexpr char kPeNoSections[] = "Error: The PE-file has no sections.\n";
inline constexpr char kSectionTableBeyondFile[] =
    "Error: The section table lies beyond the end of the file.\n";
inline constexpr char kReadingSections[] = "Reading %02Xh sections from file.\n";
inline constexpr char kBadSizeOfImage[] =
    "Error: SizeOfImage %08Xh is not a size this tool can load.\n";
inline constexpr char kNoMemoryForImage[] =
    "Error: Not enough memory for an image of %08Xh bytes.\n";
inline constexpr char kSectionDataLeftOut[] =
    "Section %s: raw data outside the file or the image was left out.\n";
inline constexpr char kFoundImports[] = "Found %0Xh imported functions.\n";
inline constexpr char kImportDirectoryUnmapped[] =
    "The import directory at %08X lies in no section; no imports were read.\n";
inline constexpr char kImportsCut[] = "Only the first %u imported functions were read.\n";
inline constexpr char kNotPeSmall[] = "Not a PE-file - Filesize less than 0x40 bytes.\n";
inline constexpr char kNotPeSignatureOffset[] = "Not a PE-file - Invalid signature-offset.\n";
inline constexpr char kNotPeSignature[] = "Not a PE-file - Invalid signature.\n";
inline constexpr char kNoMemoryForFile[] = "Error: Not enough memory for the file.\n";
inline constexpr char kUnhandledReferenceType[] = "Unhandled referencetype %08X.\n";
inline constexpr char kNoIdentifier[] = "No startpoint identifier specified.\n";
inline constexpr char kDumpingDatabase[] = "Dumping database to file.\n";
inline constexpr char kWritingDataReferences[] = "Writing datareferences.\n";
inline constexpr char kNoDataReferencesDumped[] = "No datareferences will be dumped.\n";
inline constexpr char kWritingDisassembly[] = "Writing disassembly.\n";
/// A target that cannot be created: "<path>", "<cause>".
inline constexpr char kCannotOpenForWriting[] = "Couldn't open %s for writing: %s.\n";
/// A write that failed after the target was opened: "<path>", "<cause>".
inline constexpr char kCannotWriteFile[] = "Couldn't write %s: %s.\n";
/// Why a file could not be written, put before the system's reason: "<cause>: <reason>".
inline constexpr char kCauseCannotCreate[] = "cannot create a file there";
inline constexpr char kCauseWriteFailed[] = "write failed";
inline constexpr char kCauseCannotReplace[] = "cannot replace the file";
inline constexpr char kDone[] = "Done.\n";
inline constexpr char kInputPathCut[] =
    "Warning: The input file's path is longer than 259 characters and is stored cut; "
    "opening the project will ask where the file is.\n";
inline constexpr char kNoChecksum[] = "ERROR: Could not create file checksum.\n";
/// A project file that cannot be created: "<path>", "<cause>".
inline constexpr char kCannotCreateFile[] = "Unable to create %s: %s.\n";
inline constexpr char kCompressingProject[] = "Compressing project.\n";
inline constexpr char kWritingProject[] = "Writing projectfile.\n";
inline constexpr char kNotRegularFile[] = "Error: Not a regular file.\n";
inline constexpr char kCannotOpenFile[] = "Unable to open file.\n";
inline constexpr char kProjectVersion[] =
    "Error: This project-file is created with another version of Orlex Zentrik.\n";
inline constexpr char kCorruptFile[] = "Error: Corrupt file.\n";
inline constexpr char kProjectInputMissing[] = "Error: Unable to open file.\n";
inline constexpr char kChecksumMismatch[] = "Error: Checksum mismatch.\n";
inline constexpr char kResetting[] = "Freeing all allocated memory & resetting database.\n";
inline constexpr char kCannotMap[] = "%08X could not be mapped in this file.\n";
inline constexpr char kStartingTrace[] = "Starting trace..\n";
inline constexpr char kTraceCompleteFound[] = "Trace complete. Found %02Xh datareferences.\n";
inline constexpr char kTraceComplete[] = "Trace complete.\n";
inline constexpr char kSortingList[] = "Restructuring internal disassembly-list.\n";
inline constexpr char kInsertingImportNames[] = "Inserting imported functionnames.\n";
inline constexpr char kPreparingDisassembly[] = "Preparing disassembly.\n";
inline constexpr char kBindingDataReferences[] = "Binding data-references to disassembly.\n";
inline constexpr char kDisplayingDataReferences[] = "Displaying found data-references.\n";
inline constexpr char kTraceDone[] = "Done!\n";
inline constexpr char kBindingNewDataReferences[] = "Binding new datareferences to disassembly.\n";
inline constexpr char kOpenBeforeSaving[] = "How about opening a file first?\n";
inline constexpr char kNoDisassembly[] = "No disassembly found, perform a trace first.\n";
inline constexpr char kNothingToSave[] = "Nothing to save!\n";
inline constexpr char kImportNameTooLong[] =
    "Import name %s is too long for the line at %08X; the slot address stays.\n";
inline constexpr char kLabelTooLong[] =
    "The line at %08X is too long to take the label LOC_%08X; the address stays.\n";
inline constexpr char kTracingReference[] = "Starting trace from %08X.\n";
inline constexpr char kReferenceNotInImage[] =
    "Not traced: %08X is not part of the loaded image.\n";
inline constexpr char kReferenceNoCode[] =
    "Not traced: no instruction this tool decodes begins at %08X.\n";
inline constexpr char kSummary[] =
    "Left unresolved: %Xh untraced branch targets, %Xh unprocessed datareferences, %Xh jump "
    "tables with a guessed bound, %Xh instructions written as bytes, %Xh jump tables not read, "
    "%Xh relocated addresses outside the sections, %Xh references not placed, %Xh data items "
    "cut short.\n";
inline constexpr char kFirstGuess[] = "First guess for %08X: %s (%s).\n";
inline constexpr char kItemCutShort[] =
    "The data item at %08X reaches past the end of its section; it is cut there.\n";
inline constexpr char kSizedUpToNext[] =
    "%Xh data references reach up to the next referenced address: nothing in the code bounds "
    "their size.\n";
inline constexpr char kIgnoredWithoutRelocation[] =
    "%Xh numbers that no base relocation names were guessed Ignore.\n";
inline constexpr char kFoundNewDataReferences[] = "Trace complete. Found %Xh new datareferences.\n";
inline constexpr char kFoundNoNewDataReferences[] =
    "Trace complete. Found no new datareferences.\n";
inline constexpr char kSortingListAgain[] = "Restructing internal disassemblylist.\n";
inline constexpr char kNothingToProcess[] = "No datareferences to process.\n";
inline constexpr char kCannotBind[] = "Could not bind %08X to disassembly.\n";
inline constexpr char kFileTooLarge[] = "Error: The file is too large to load.\n";
inline constexpr char kAbortedByUser[] = "Aborted by user.\n";
inline constexpr char kUsingRawOffsets[] = "Using raw file-offsets.\n";
inline constexpr char kNotUsingDataReferences[] = "Not using data-references.\n";
inline constexpr char kTraceLeftImage[] =
    "Trace stopped at %08X: the address lies outside the loaded image.\n";
inline constexpr char kTraceRanPastImage[] =
    "Trace stopped at %08X: the instruction there runs past the end of the loaded "
    "image.\n";
inline constexpr char kTraceInZeroFill[] =
    "Trace stopped at %08X: no bytes of the file are loaded there.\n";
inline constexpr char kTraceUnknownByte[] =
    "Trace stopped at %08X: the byte there begins no instruction this tool decodes.\n";
inline constexpr char kJumpTable[] = "Jump table at %08X: %Xh entries.\n";
inline constexpr char kJumpTableExtended[] =
    "Jump table at %08X: %Xh entries, as far as the check read it.\n";
inline constexpr char kJumpTableGuessed[] =
    "Jump table at %08X: %Xh entries (no range check found, the size is guessed).\n";
inline constexpr char kJumpIndexTable[] = "Jump index table at %08X: %Xh entries.\n";
inline constexpr char kJumpTableWasTraced[] =
    "Jump table at %08X had been traced as code: %Xh lines over its bytes taken back.\n";
inline constexpr char kTraceListingFull[] =
    "Trace stopped at %08X: the listing holds %Xh lines, the most it can.\n";
inline constexpr char kNotProject[] = "not a project file of this tool";

// The dialog's welcome and about texts (the window title goes in front of the lines that start
// with a space, and after "Welcome to ").
inline constexpr char kWelcomeTo[] = "Welcome to ";
inline constexpr char kWelcomeNote[] =
    "Due to a request, this version is released. It mainly contains disassembly bugfixes, but\n"
    "is also about 10 kb smaller due to optimization of the startup-code.\n";
inline constexpr char kAboutMadeBy[] = " - made by Orlex.\n";
inline constexpr char kAboutPurpose[] =
    "This is a program for ripping algorithms out of programs.\n";
inline constexpr char kAboutWrittenBy[] = " - written by the Orlex Zentrik developers.\n";
/// The version as the build names it: "<version>".
inline constexpr char kAboutVersion[] = "Version %s.\n";
/// No licence has been chosen for the program yet; this line names the one it is given.
inline constexpr char kAboutLicence[] = "Licence: none declared for this build.\n";
/// The libraries the program was built with, each as "<name> <version>", comma separated.
inline constexpr char kAboutLibraries[] = "Built with %s.\n";

// File chooser titles and filters.
inline constexpr char kChooseInputTitle[] = "Select file to open:";
inline constexpr char kChooseInputFilter[] = "Executeable, DLL & Projects";
inline constexpr char kChooseSaveTitle[] = "Select a filename to save to:";
inline constexpr char kAllFilesFilter[] = "All files";
inline constexpr char kAssemblyFilesFilter[] = "Assembly-files";
inline constexpr char kProjectFilesFilter[] = "Zentrik Project-file";
/// "Locate <file name>:"
inline constexpr char kLocateTitleFormat[] = "Locate %s:";

/// An array count that is a hexadecimal number but not one of 1 to FFFF: "'<text>' ..."
// Finding your way in the listing.
inline constexpr char kFindNotFound[] = "'%s' is not in the listing.\n";
inline constexpr char kFindWrappedToTop[] = "The search went on from the top of the listing.\n";
inline constexpr char kFindWrappedToBottom[] = "The search went on from the end of the listing.\n";
// The listing pane's find bar and its menu.
inline constexpr char kFindBarFind[] = "Find:";
inline constexpr char kFindBarGoTo[] = "Go to address:";
inline constexpr char kMenuFind[] = "&Find...";
inline constexpr char kMenuFindNext[] = "Find &next";
inline constexpr char kMenuFindPrevious[] = "Find &previous";
inline constexpr char kMenuGoTo[] = "&Go to address...";
inline constexpr char kMenuFollow[] = "F&ollow address";
inline constexpr char kMenuBack[] = "&Back";
inline constexpr char kMenuForward[] = "For&ward";
inline constexpr char kMenuAddresses[] = "Show &addresses and bytes";
inline constexpr char kMenuSelectAll[] = "Select &all";
inline constexpr char kMenuCopy[] = "&Copy";
inline constexpr char kGoToNoLine[] = "%08X is on no line of the listing.\n";
inline constexpr char kCopyLargeListing[] =
    "The listing has %u rows. Do you really want to copy all of them?";
inline constexpr char kArrayCountRange[] = "'%s' is not an array count: enter 1 to FFFF.\n";

// The desktop program's command line: `orlex-zentrik [FILE]`.
inline constexpr char kDialogHelp[] =
    "Usage: orlex-zentrik [OPTION]... [FILE]\n"
    "Orlex Zentrik: lift a routine out of a 32-bit x86 program as assembler source.\n"
    "\n"
    "FILE, when given, is opened as if chosen with Browse: a PE executable or DLL, a\n"
    "project file (.qov), or any other file as raw bytes after a question.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken as well. Without a window, use zentrik.\n";
/// "orlex-zentrik <version>", the line --version prints.
inline constexpr char kDialogVersionFormat[] = "orlex-zentrik %s\n";
/// An option the program does not know: "'<option>'".
inline constexpr char kDialogUnknownOption[] =
    "orlex-zentrik: unknown option '%s'\nTry 'orlex-zentrik --help' for more information.\n";
inline constexpr char kDialogOneFile[] =
    "orlex-zentrik: only one file can be opened\nTry 'orlex-zentrik --help' for more "
    "information.\n";

// Control-flow graphs.
/// No routine of the listing starts at the address: "<address>"
inline constexpr char kNoRoutineAt[] = "No traced routine starts at %08X.";
/// A routine too big to lay out: its block count and the limit.
inline constexpr char kGraphTooBig[] =
    "This routine has %u blocks; graphs of more than %u blocks are not drawn.";
inline constexpr char kGraphNothing[] =
    "No traced routine holds the line at the top of the listing.";
inline constexpr char kGraphWindowTitle[] = "Graph";
/// The graph window's title with the routine's label: "Graph - LOC_<address>"
inline constexpr char kGraphWindowTitleFormat[] = "Graph - LOC_%08X";
/// The title for the routine the identifier names: "Graph - <identifier>"
inline constexpr char kGraphWindowTitleNamedFormat[] = "Graph - %s";
/// A block's summary where its rows are too small to read: "<name>", "<line count>"
inline constexpr char kGraphBlockSummaryFormat[] = "%s (%u lines)";
inline constexpr char kGraphBlockLinesFormat[] = "%u lines";
/// A call through an import slot, double-clicked: "<imported name>"
inline constexpr char kGraphImportedCall[] = "%s is imported: its code is not part of this file.";
/// The same for an import by ordinal: "<slot address>"
inline constexpr char kGraphImportedSlot[] =
    "The import at %08X is called: its code is not part of this file.";
inline constexpr char kGraphButton[] = "Graph";
/// The graph window's status: blocks and edges of the routine shown.
inline constexpr char kGraphStatusFormat[] = "%u blocks, %u edges";
inline constexpr char kGraphFit[] = "Fit";
inline constexpr char kGraphZoomIn[] = "Zoom in";
inline constexpr char kGraphZoomOut[] = "Zoom out";
inline constexpr char kGraphBack[] = "Back";
inline constexpr char kGraphForward[] = "Forward";

// Choosing and processing data references.
/// A choice for an address that is no unprocessed reference: "<address>"
inline constexpr char kNotUnprocessedReference[] = "%08X is not an unprocessed data reference";

// Checking the rip by running the original, and adopting what the runs show.
inline constexpr char kStartTraceBeforeCheck[] = "Start a trace before checking its routine.\n";
/// The check's request could not be read: "<reason>"
inline constexpr char kCheckDidNotRun[] = "The check did not run: %s.\n";
/// "'<text>'" as the reason of kCheckDidNotRun.
inline constexpr char kNoCallingConvention[] = "'%s' is no calling convention";
/// The emulator could not run the call: "<reason>"
inline constexpr char kCheckCouldNotRun[] = "The check could not run: %s.\n";
/// A finding of the check whose address is on no line: "<address>"
inline constexpr char kFindingOnNoLine[] = "No line of the listing holds %08X.\n";
/// "<start>", "<convention>", "<arguments, or kCheckNoArguments>"
inline constexpr char kCheckingCall[] = "Checking %08X as a %s call (%s).\n";
inline constexpr char kCheckNoArguments[] = "no arguments";
inline constexpr char kRunReturned[] = "The run returned after %llXh instructions.\n";
inline constexpr char kRunReachedCap[] = "The run reached the cap of %Xh instructions at %08X.\n";
/// "<instruction>", "<what the fault was>"
inline constexpr char kRunFaulted[] = "The run faulted at %08X: %s.\n";
inline constexpr char kRunStoppedAtOrdinal[] =
    "The run stopped at %08X: a call of an import by ordinal (slot %08X), whose argument size is "
    "not known.\n";
inline constexpr char kRunStoppedAtImport[] =
    "The run stopped at %08X: a call of %s (slot %08X), whose argument size is not known.\n";
/// "<EAX>", "<EDX>", "<the x87 stack>", "<the stack>"
inline constexpr char kRunResult[] = "Result: EAX=%08X EDX=%08X, %s, %s.\n";
inline constexpr char kRunRegistersAtStop[] = "Registers at the stop: EAX=%08X EDX=%08X, %s.\n";
inline constexpr char kRunBuffer[] = "Buffer of argument %u afterwards: %s\n";
inline constexpr char kRunUntracedStart[] = "Untraced code ran at %08X, the start (%s).\n";
inline constexpr char kRunUntraced[] = "Untraced code ran at %08X, reached from %08X by %s (%s).\n";
/// "Read" or "Written", the access, its reference and how far past its item it reached.
inline constexpr char kRunOutsideReference[] =
    "%s outside the rip: %08X, %Xh bytes, by %08X; reference %08X, whose item holds %Xh bytes, %Xh "
    "bytes past it.\n";
inline constexpr char kRunOutside[] =
    "%s outside the rip: %08X, %Xh bytes, by %08X; no reference.\n";
inline constexpr char kRunImportCalled[] = "Import called at %08X: %s returned %08X.\n";
inline constexpr char kCheckSummary[] =
    "Check: %02Xh untraced entries, %02Xh reads and %02Xh writes outside the rip, %02Xh calls of "
    "imports.\n";
inline constexpr char kNothingToAdopt[] = "The check found nothing to adopt.\n";
inline constexpr char kAdoptTracing[] = "Tracing from %08X, where the check ran untraced code.\n";
inline constexpr char kAdopted[] =
    "Adopted from the check: traced from %02Xh places, %02Xh references widened.\n";
/// "<reference>", "Byte"/"Word"/"Dword", "<count>", "<bytes>", "" or kAdoptedCut
inline constexpr char kAdoptedReference[] =
    "Reference %08X is now %s[%X], covering the %Xh bytes the check reached%s.\n";
inline constexpr char kAdoptedCut[] = " as far as FFFFh elements go";
// Why a check's request cannot be read, the reason of kCheckDidNotRun ("'<argument>'" first).
inline constexpr char kArgumentNoKind[] =
    "'%s' is no argument: write KIND:VALUE (int, str, wstr, buf, hex)";
inline constexpr char kArgumentInt[] = "'%s': int takes a hexadecimal number of at most 8 digits";
inline constexpr char kArgumentWstr[] = "'%s': wstr takes UTF-8 text";
inline constexpr char kArgumentBuf[] = "'%s': buf takes a size in hex, at least 1";
inline constexpr char kArgumentBufTooLarge[] = "'%s': a buffer holds at most %Xh bytes";
inline constexpr char kArgumentHex[] = "'%s': hex takes an even number of hex digits, at least 2";
/// "'<argument>'", "'<the two digits>'"
inline constexpr char kArgumentHexByte[] = "'%s': '%s' is no hex byte";
/// "'<argument>'", "'<its kind>'"
inline constexpr char kArgumentUnknownKind[] =
    "'%s': the kind '%s' is not one of int, str, wstr, buf, hex";
/// The argument's first 16 characters, then the limit.
inline constexpr char kArgumentTooLarge[] = "'%s...': an argument holds at most %Xh bytes";
/// "'<all the arguments>'"
inline constexpr char kArgumentQuoteOpen[] = "a quote in '%s' is not closed";
inline constexpr char kArgumentsTooLarge[] = "the arguments hold more than %Xh bytes together";
inline constexpr char kNoImportResult[] = "'%s' is no import result: write NAME=HEX";
// Why a check could not run, the reason of kCheckCouldNotRun.
inline constexpr char kCheckImageBeyondAddressSpace[] =
    "the image does not fit the 32-bit address space at its base";
inline constexpr char kCheckNoRoomForCall[] =
    "the call's stack and arguments find no room beside the image";
inline constexpr char kCheckStartUnmapped[] = "%08X is no address of the image";
inline constexpr char kCheckNoEmulator[] = "the x86 emulator could not be opened";
inline constexpr char kCheckNoEmulatorMemory[] = "the emulator's memory could not be set up";
inline constexpr char kCheckNoEmulatorHooks[] = "the emulator's hooks could not be set up";
inline constexpr char kCheckNoEmulatorStops[] = "the emulator's stops could not be set up";
inline constexpr char kCheckNoInput[] = "no input is loaded";
// The check's form.
inline constexpr char kCheckButton[] = "Check";
inline constexpr char kCheckFormTitle[] = "Check the routine";
inline constexpr char kCheckFormConvention[] = "&Convention:";
inline constexpr char kCheckFormArguments[] = "A&rguments:";
inline constexpr char kCheckFormImports[] = "&Imports return:";
inline constexpr char kCheckFormAdopt[] = "&Adopt what the run shows";
inline constexpr char kCheckFormRun[] = "&Run";
inline constexpr char kCheckFormClose[] = "Close";
inline constexpr char kCheckFormDidNotRun[] = "The check did not run: see the log.";
inline constexpr char kCheckFormNothingLacking[] = "Nothing lacking.";
inline constexpr char kCheckFormLacking[] = "The rip lacks what the log lists.";

}  // namespace zentrik::msg
