# cmake -DFOLDER=net -DABOVE=settings,plugin,... -DSOURCE_DIR=<project> -DSTAMP=<file> -P CheckIncludeOrder.cmake
# Fails, naming both folders, when a file of src/FOLDER includes a header of a folder above it; touches STAMP
# otherwise.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" above "${ABOVE}")
file(GLOB_RECURSE files ${SOURCE_DIR}/src/${FOLDER}/*.h ${SOURCE_DIR}/src/${FOLDER}/*.cpp)
set(wrong)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" header "${line}")
    # A path that climbs out of the folder reaches whatever it names.
    string(REGEX REPLACE "^(\\.\\./)+" "" header "${header}")
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(folder IN_LIST above)
      file(RELATIVE_PATH relative ${SOURCE_DIR} ${file})
      list(APPEND wrong "  ${relative} includes ${header}: src/${FOLDER} may not include src/${folder} (${folder} is above ${FOLDER})")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n" wrong)
  message(FATAL_ERROR "Includes against the folder order of docs/architecture.md:\n${wrong}\n"
          "Where a lower folder needs something of a higher one, it declares a narrow interface and is handed an object.")
endif()
file(TOUCH ${STAMP})
