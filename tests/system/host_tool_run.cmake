# What the scripts that run tessera-host share: a run in the work folder, and counting what it showed.
# Needs HOST, LIBRARY and WORK as the scripts take them.

# Runs tessera-host against the library with the arguments after `output`; what it printed goes to `output`.
function(run_host output)
  execute_process(
    COMMAND ${HOST} --library ${LIBRARY} ${ARGN}
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE shown ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tessera-host ${ARGN} exited with ${status}:\n${shown}${errors}")
  endif()
  set(${output} "${shown}" PARENT_SCOPE)
endfunction()

function(expect_count text pattern count)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "expected ${count} lines matching '${pattern}', saw ${n}:\n${text}")
  endif()
endfunction()
