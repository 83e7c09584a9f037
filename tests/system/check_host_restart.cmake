# Configures a camera through tessera-host, as a user would, then starts tessera-host again in the same
# folder with no document: the camera comes back from the saved file, and its password shows nowhere.
# Arguments: -DHOST=<tessera-host> -DLIBRARY=<libtessera.so> -DWORK=<an empty folder to run in>
set(password "Vt4gWq9b")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/cameras.xml
     "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"5\" Enabled=\"1\" ipAddress=\"127.5.0.5\" "
     "Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"${password}\" Name=\"Yard\"/></Devices></Nexo>")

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
