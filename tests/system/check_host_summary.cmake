# Runs tessera-host with --summary before a camera whose name resolves nowhere: the run ends as soon as
# the camera waits to connect again, the table says why in words with the line that said so, and a run
# without frames exits with 4.
# Arguments: -DHOST=<tessera-host> -DLIBRARY=<libtessera.so> -DWORK=<an empty folder to run in>
include(${CMAKE_CURRENT_LIST_DIR}/host_tool_run.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(camera "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" ipAddress=\"nosuchhost.invalid\" Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"\" Enabled=\"1\"/></Devices></Nexo>")
string(TIMESTAMP begin "%s")
execute_process(
  COMMAND ${HOST} --library ${LIBRARY} --seconds 30 --summary --until-streaming --config-text ${camera}
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE shown ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
string(TIMESTAMP end "%s")
if(NOT status EQUAL 4)
  message(FATAL_ERROR "a run without frames should exit with 4, not ${status}:\n${shown}${errors}")
endif()
math(EXPR took "${end} - ${begin}")
if(took GREATER 20)
  message(FATAL_ERROR "the run took ${took} s, though the camera was waiting to connect again:\n${shown}")
endif()
expect_count("${shown}" "host: every camera failed and waits to connect again: closing" 1)
expect_count("${shown}" "summary: device 1 at nosuchhost.invalid:80: not connected: name not resolved\n" 1)
expect_count("${shown}"
  "summary:   because of: log 75: nosuchhost.invalid: Could not resolve host: nosuchhost.invalid \\(libcurl code 6\\)\n" 1)
expect_count("${shown}" "Status=\"0\"" 0)
