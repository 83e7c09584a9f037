# Runs the include-order check over the fixture folders: a folder whose includes point down passes, and one
# that includes folders above it fails with a line for each, naming both folders.
cmake_minimum_required(VERSION 3.25)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
set(stamp ${WORK_DIR}/include-order-test.stamp)

# check(FOLDER ABOVE EXPECTED_RESULT [EXPECTED_LINE...])
function(check folder above expected)
  file(REMOVE ${stamp})
  execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DABOVE=${above} -DSOURCE_DIR=${fixture}
                          -DSTAMP=${stamp} -P ${SCRIPT}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected EQUAL 0 AND NOT result EQUAL 0)
    message(FATAL_ERROR "src/${folder} should pass:\n${output}")
  endif()
  if(NOT expected EQUAL 0 AND result EQUAL 0)
    message(FATAL_ERROR "src/${folder} should fail with ${ARGN}")
  endif()
  if(result EQUAL 0 AND NOT EXISTS ${stamp})
    message(FATAL_ERROR "src/${folder} passed without touching the stamp")
  endif()
  foreach(line IN LISTS ARGN)
    string(FIND "${output}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "src/${folder}: \"${line}\" missing from:\n${output}")
    endif()
  endforeach()
  string(REGEX MATCHALL "may not include" lines "${output}")
  list(LENGTH lines count)
  list(LENGTH ARGN wanted)
  if(NOT count EQUAL wanted)
    message(FATAL_ERROR "src/${folder}: ${count} wrong includes named, ${wanted} expected:\n${output}")
  endif()
endfunction()

check(plugin "media,context" 0)
check(net "settings,plugin,media,context" 1
  "src/net/above.h includes plugin/ip_manager.h: src/net may not include src/plugin (plugin is above net)"
  "src/net/above.h includes media/video_frame.h: src/net may not include src/media (media is above net)"
  "src/net/above.h includes context/context.h: src/net may not include src/context (context is above net)")
