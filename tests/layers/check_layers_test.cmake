# Runs the build's layer check on small source trees: the front ends reaching past the session into
# the engine (the database, the decoder, the writers), and the dialog's commands into the Qt
# dialog, are refused; what the layers may include passes.
#   cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
function(expect_check name expected_error)
  set(tree ${WORK}/${name})
  file(REMOVE_RECURSE ${tree})
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 header)
    file(WRITE ${tree}/${path} "#include \"${header}\"\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DSTAMP=${tree}.stamp -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE output)
  if(expected_error STREQUAL "")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: refused what the layers allow:\n${output}")
    endif()
  elseif(status EQUAL 0 OR NOT output MATCHES "${expected_error}")
    message(FATAL_ERROR "${name}: expected a refusal naming '${expected_error}', got:\n${output}")
  endif()
endfunction()

expect_check(allowed ""
  "cli/main.cpp=session/session.h" "dialog/commands.cpp=session/session.h"
  "dialog/qt/main_dialog.cpp=dialog/commands.h" "session/session.cpp=trace/workspace.h"
  "cli/cmd_disasm.cpp=session/raw_listing.h" "dialog/qt/graph_window.h=session/graph_view.h"
  "session/graph_view.h=output/graph_drawing.h")
expect_check(cli_into_decoder "cli/cmd_disasm.cpp: includes decoder/decode_step.h"
  "cli/cmd_disasm.cpp=decoder/decode_step.h")
expect_check(cli_into_output "cli/cmd_rip.cpp: includes output/graph_writer.h"
  "cli/cmd_rip.cpp=output/graph_writer.h")
expect_check(qt_into_output "dialog/qt/graph_window.h: includes output/graph_drawing.h"
  "dialog/qt/graph_window.h=output/graph_drawing.h")
expect_check(cli_into_trace "cli/main.cpp: includes trace/workspace.h"
  "cli/main.cpp=trace/workspace.h")
expect_check(dialog_into_trace "dialog/file_view.cpp: includes trace/row_layout.h"
  "dialog/file_view.cpp=trace/row_layout.h")
expect_check(qt_into_trace "dialog/qt/graph_window.cpp: includes trace/flow_graph.h"
  "dialog/qt/graph_window.cpp=trace/flow_graph.h")
expect_check(dialog_into_output "dialog/file_view.cpp: includes output/listing_writer.h"
  "dialog/file_view.cpp=output/listing_writer.h")
expect_check(dialog_into_qt "dialog/commands.cpp: includes dialog/qt/main_dialog.h"
  "dialog/commands.cpp=dialog/qt/main_dialog.h")
expect_check(engine_into_session "trace/tracer.cpp: includes session/session.h"
  "trace/tracer.cpp=session/session.h")
