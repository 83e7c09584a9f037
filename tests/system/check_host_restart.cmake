# Configures a camera through tessera-host, as a user would, then starts tessera-host again in the same
# folder with no document: the camera comes back from the saved file, and its password shows nowhere.
# Arguments: -DHOST=<tessera-host> -DLIBRARY=<libtessera.so> -DWORK=<an empty folder to run in>
include(${CMAKE_CURRENT_LIST_DIR}/host_tool_run.cmake)
set(password "Vt4gWq9b")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/cameras.xml
     "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"5\" Enabled=\"1\" ipAddress=\"127.5.0.5\" "
     "Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"${password}\" Name=\"Yard\"/></Devices></Nexo>")

function(expect_absent text part where)
  string(FIND "${text}" "${part}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${where} shows '${part}':\n${text}")
  endif()
endfunction()

# The last capabilities document a run printed.
function(last_capabilities text output)
  string(REGEX MATCHALL "document \\(class 256, [0-9]+ bytes\\): [^\n]*<Devices [^\n]*" documents "${text}")
  list(LENGTH documents n)
  if(n EQUAL 0)
    message(FATAL_ERROR "no capabilities document:\n${text}")
  endif()
  list(GET documents -1 last)
  set(${output} "${last}" PARENT_SCOPE)
endfunction()

run_host(first --seconds 1 --config cameras.xml)
expect_count("${first}" "host: configuration document from cameras.xml queued" 1)
# The marker and the eight characters of the password.
expect_count("${first}" "host: encryption request of 13 bytes answered 0" 1)
last_capabilities("${first}" configured)
expect_count("${configured}" "<Device Number=\"5\" Enabled=\"1\" ipAddress=\"127.5.0.5\"" 1)
expect_count("${configured}" "password=\"\\*\\*\\*\"" 1)
expect_absent("${first}" "${password}" "the first run")

file(READ ${WORK}/tessera.xml saved)
# The device's element under "Devices"; its analytics element carries the number too.
expect_count("${saved}" "<Device Number=\"5\" Enabled=" 1)
expect_count("${saved}" "encrypt=\"CED2203\"" 1)
expect_absent("${saved}" "${password}" "tessera.xml")

run_host(second --seconds 0.5)
expect_count("${second}" "host: decryption request of [0-9]+ bytes answered 0" 1)
expect_count("${second}" "host: encryption request" 0)
last_capabilities("${second}" restored)
if(NOT restored STREQUAL configured)
  message(FATAL_ERROR "the second run announced\n${restored}\nwhere the first announced\n${configured}")
endif()
expect_absent("${second}" "${password}" "the second run")
