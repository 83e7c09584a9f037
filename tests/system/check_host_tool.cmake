# Runs tessera-host against the library for a moment and checks what it shows.
# Arguments: -DHOST=<tessera-host> -DLIBRARY=<libtessera.so> -DWORK=<an empty folder to run in>
include(${CMAKE_CURRENT_LIST_DIR}/host_tool_run.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run_host(shown --seconds 0.2 --config-text "<Nexo Delta=\"0\"/>" --write-text "<Nexo/>" --write-text "<Nexo")

expect_count("${shown}" "document \\(class 256, [0-9]+ bytes\\): <\\?xml \\?><Nexo" 2)
expect_count("${shown}" "host: (configuration|write) document from command line queued" 3)
expect_count("${shown}" "log  75: write xml document error" 1)
expect_count("${shown}" "log   0: Plug-in Read thread exiting\\." 1)
expect_count("${shown}" "\\): released once" 3)
