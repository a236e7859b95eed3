// Numeric identities of the main dialog's controls and of the endpoint prompt.
#pragma once

namespace zentrik {

// Tables aligned by hand: the formatter leaves them as they stand.
// clang-format off

enum ControlId : int {
  IDC_LOG = 1000,            ///< message log, multi-line, read-only
  IDC_DATAREF_LIST = 1001,   ///< unprocessed data references, sorted list box
  IDC_CODE = 1002,           ///< radio "Code"
  IDC_DATA = 1003,           ///< radio "Data:"
  IDC_ARRAY = 1008,          ///< check box "Array:"
  IDC_ARRAY_COUNT = 1009,    ///< array element count (hex)
  IDC_STRING = 1012,         ///< radio "String"
  IDC_BYTE = 1013,           ///< radio "Byte"
  IDC_WORD = 1014,           ///< radio "Word"
  IDC_DWORD = 1015,          ///< radio "Dword"
  IDC_FILE_VIEW = 1016,      ///< the listing pane
  IDC_INPUT_FILE = 1018,     ///< name of the chosen input file, read-only
  IDC_BROWSE = 1019,         ///< push button "Browse"
  IDC_DATA_DUMP = 1020,      ///< hex dump of the selected data reference
  IDC_FILE_OFFSET = 1021,    ///< start as file offset
  IDC_VIRTUAL_ADDRESS = 1022,///< start as virtual address
  IDC_START_TRACE = 1023,    ///< push button "Start trace"
  IDC_PROCESS = 1024,        ///< push button "Process datarefs"
  IDC_SAVE_ASM = 1025,       ///< push button "Save to .asm"
  IDC_ABOUT = 1026,          ///< push button "About"
  IDC_IGNORE = 1027,         ///< radio "Ignore"
  IDC_PROCESS_AS = 1028,     ///< radio "Process as:"
  IDC_DISCARD = 1029,        ///< push button "Discard"
  IDC_IDENTIFIER = 1030,     ///< routine identifier
  IDC_ADD_ENDPOINT = 1031,   ///< push button "Add"
  IDC_DELETE_ENDPOINT = 1032,///< push button "Delete"
  IDC_SAVE_PROJECT = 1033,   ///< push button "Save project"
  IDC_ENDPOINTS = 1034,      ///< endpoints, sorted list box
  IDC_ENDPOINT_EDIT = 1035,  ///< the endpoint prompt's edit field
};

/// Notification codes carried by a command next to the control id.
enum Notification : int {
  NOTIFY_CLICKED = 0,
  NOTIFY_SELCHANGE = 1,      ///< list box selection changed
  NOTIFY_DBLCLK = 2,         ///< list box double click
  NOTIFY_KILLFOCUS = 0x200,  ///< edit control lost the focus
  NOTIFY_CHANGE = 0x300,     ///< the user changed an edit control's text
  NOTIFY_RETURN = 0xF00,     ///< Enter pressed in a one-line edit control
};

/// The window title, also the caption of every question.
/// "Orlex Zentrik v0.03": the name and the version the build was made with.
inline constexpr const char* kWindowTitle = ZENTRIK_TITLE;

}  // namespace zentrik

namespace zentrik {

/// Controls that are disabled when the dialog starts.
inline constexpr int kInitiallyDisabled[] = {
    IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER, IDC_IGNORE, IDC_PROCESS_AS,
    IDC_CODE,        IDC_DATA,            IDC_STRING,     IDC_BYTE,   IDC_WORD,
    IDC_DWORD,       IDC_ARRAY,           IDC_ARRAY_COUNT};

/// The three groups of radio buttons that switch automatically.
inline constexpr int kRadioGroups[3][4] = {
    {IDC_IGNORE, IDC_PROCESS_AS, 0, 0},
    {IDC_CODE, IDC_DATA, 0, 0},
    {IDC_STRING, IDC_BYTE, IDC_WORD, IDC_DWORD}};

// clang-format on

}  // namespace zentrik
