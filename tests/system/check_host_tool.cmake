# Runs tessera-host against the library for a moment and checks what it shows.
# Arguments: -DHOST=<tessera-host> -DLIBRARY=<libtessera.so> -DWORK=<an empty folder to run in>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${HOST} --library ${LIBRARY} --seconds 0.2
          --config-text "<Nexo Delta=\"0\"/>" --write-text "<Nexo/>" --write-text "<Nexo"
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE shown ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tessera-host exited with ${status}:\n${shown}${errors}")
endif()

function(expect_count pattern count)
  string(REGEX MATCHALL "${pattern}" found "${shown}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "expected ${count} lines matching '${pattern}', saw ${n}:\n${shown}")
  endif()
endfunction()
expect_count("document \\(class 256, [0-9]+ bytes\\): <\\?xml \\?><Nexo" 2)
expect_count("host: (configuration|write) document from command line queued" 3)
expect_count("log  75: write xml document error" 1)
expect_count("log   0: Plug-in Read thread exiting\\." 1)
expect_count("\\): released once" 3)
