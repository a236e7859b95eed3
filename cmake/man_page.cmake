# Writes a program's manual page from its own --help and --version with help2man, then
# compresses it as Debian keeps manual pages. Run with cmake -P and:
#   HELP2MAN     the help2man program
#   PROGRAM      the built program
#   DESCRIPTION  the one-line description of the NAME section
#   SUBCOMMANDS  subcommands whose `PROGRAM SUB --help` goes into a COMMANDS section (may be empty)
#   SEE_ALSO     manual pages named under SEE ALSO, e.g. "orlex-zentrik (1)" (may be empty)
#   WORK         a folder for the intermediate files
#   OUTPUT       the .1.gz to write
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY "${WORK}")
get_filename_component(program_name "${PROGRAM}" NAME)
set(include_file "${WORK}/${program_name}.h2m")
set(page "${WORK}/${program_name}.1")

# A text as roff shows it unchanged inside a no-fill block: backslashes escaped, and a line that
# would start with a control character made a text line.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(extra "")
if(SUBCOMMANDS)
  string(APPEND extra "[COMMANDS]\n")
  foreach(sub IN LISTS SUBCOMMANDS)
    execute_process(COMMAND "${PROGRAM}" ${sub} --help
                    OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${program_name} ${sub} --help failed: ${status}")
    endif()
    roff_literal("${help}" help)
    string(APPEND extra ".SS \"${program_name} ${sub}\"\n.nf\n${help}\n.fi\n")
  endforeach()
endif()
if(SEE_ALSO)
  string(APPEND extra "[SEE ALSO]\n")
  set(first TRUE)
  foreach(page_name IN LISTS SEE_ALSO)
    if(NOT first)
      string(APPEND extra ",\n")
    endif()
    string(REGEX REPLACE "^([^ ]+) \\((.+)\\)$" ".BR \\1 (\\2)" ref "${page_name}")
    string(REPLACE "-" "\\-" ref "${ref}")
    string(APPEND extra "${ref}")
    set(first FALSE)
  endforeach()
  string(APPEND extra "\n")
endif()
file(WRITE "${include_file}" "${extra}")

execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 "--name=${DESCRIPTION}"
          "--include=${include_file}" "--output=${page}" "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${program_name}: ${status}")
endif()
execute_process(COMMAND gzip -9 -n -c "${page}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}: ${status}")
endif()
