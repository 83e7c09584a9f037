# tessera_library(NAME SOURCES ... LINKS ...): one static library per source folder.
# Its headers are included as "folder/file.h". The folder sees only itself and the folders before it in
# TESSERA_FOLDERS: its include root holds links to those alone, and a scan of its includes, which runs before
# it compiles, names the folders of a wrong-way include. Each of its headers is also compiled on its own.
function(tessera_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(tessera_${name} STATIC ${ARG_SOURCES})
  tessera_folder_checks(${name} PUBLIC)
  target_link_libraries(tessera_${name} PUBLIC ${ARG_LINKS})
endfunction()

# tessera_interface_library(NAME LINKS ...): a folder of declarations only, with the same checks.
function(tessera_interface_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_library(tessera_${name} INTERFACE)
  tessera_folder_checks(${name} INTERFACE)
  target_link_libraries(tessera_${name} INTERFACE ${ARG_LINKS})
endfunction()

# The include root of a folder: a directory of symbolic links to the folders it may include.
function(tessera_include_root name out)
  list(FIND TESSERA_FOLDERS ${name} position)
  if(position EQUAL -1)
    message(FATAL_ERROR "src/${name} is not in TESSERA_FOLDERS")
  endif()
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  math(EXPR count "${position} + 1")
  list(SUBLIST TESSERA_FOLDERS 0 ${count} allowed)
  foreach(folder IN LISTS TESSERA_FOLDERS)
    set(link ${root}/${folder})
    if(folder IN_LIST allowed AND IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${link} SYMBOLIC)
    elseif(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(tessera_folder_checks name scope)
  tessera_include_root(${name} root)
  target_include_directories(tessera_${name} ${scope} ${root} ${PROJECT_SOURCE_DIR}/include)

  set(above ${TESSERA_FOLDERS})
  list(FIND above ${name} position)
  foreach(folder RANGE ${position})
    list(POP_FRONT above)
  endforeach()
  list(JOIN above "," above)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/include-order.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${name} "-DABOVE=${above}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeOrder.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeOrder.cmake
    COMMENT "Checking the includes of src/${name}")
  add_custom_target(tessera_${name}_include_order DEPENDS ${stamp})
  add_dependencies(tessera_${name} tessera_${name}_include_order)

  # A header compiles alone: one translation unit of its own for each, including it twice so that a
  # missing include guard shows too.
  list(FILTER files INCLUDE REGEX "\\.h$")
  set(units)
  foreach(header IN LISTS files)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${header})
    string(REGEX REPLACE "\\.h$" ".cpp" unit ${CMAKE_CURRENT_BINARY_DIR}/header-check/${relative})
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${relative}\"\n#include \"${relative}\"\n" @ONLY)
    list(APPEND units ${unit})
  endforeach()
  file(GLOB_RECURSE stale ${CMAKE_CURRENT_BINARY_DIR}/header-check/*.cpp)
  if(units)
    list(REMOVE_ITEM stale ${units})
    add_library(tessera_${name}_headers OBJECT ${units})
    target_link_libraries(tessera_${name}_headers PRIVATE tessera_${name})
  endif()
  if(stale)
    file(REMOVE ${stale})
  endif()
endfunction()

# tessera_test(NAME SOURCES ... LINKS ... [TIMEOUT SECONDS]): a GoogleTest program whose cases CTest runs one
# by one, each for at most 120 s unless told otherwise. Tests may include any folder.
function(tessera_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  list(GET TESSERA_FOLDERS -1 top)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/include-roots/${top})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
