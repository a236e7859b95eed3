# The layers of src/, bottom up, and what a source file of each may include: its own layer and
# the layers below it. The build makes a library of each engine layer from this list, the tests and
# fuzz targets follow it, and cmake/check_layers.cmake holds every source file to it.
# The database holds what a session knows (the lines, references, endpoints, switch tables); the
# listing lays its lines out as rows; trace holds the analyses that fill it (tracing, guessing
# and processing data references, loading an input).
set(ZENTRIK_ENGINE_LAYERS base decoder image database listing trace output project check session
    dialog)
set(allowed_base base)
set(allowed_decoder base decoder)
set(allowed_image base decoder image)
set(allowed_database base decoder image database)
set(allowed_listing base decoder image database listing)
set(allowed_trace base decoder image database listing trace)
set(allowed_output base decoder image database listing trace output)
set(allowed_project base decoder image database listing trace project)
set(allowed_check base decoder image database listing trace check)
set(allowed_session base decoder image database listing trace output project check session)
# The front ends work through the session: the engine below it is the session's to use, and
# what the front ends need of it (the raw disassembler, the graphs' drawings and writers) the
# session's headers give them. The Qt dialog is a layer of its own above the dialog's commands.
set(allowed_dialog base session dialog)
set(allowed_dialog/qt base session dialog dialog/qt)
set(allowed_cli base session cli)

