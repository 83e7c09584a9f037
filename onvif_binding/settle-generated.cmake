# Moves the files that soapcpp2 wrote into STAGE over to OUT.
#
# soapcpp2 stamps every serialiser file with the time it ran. The stamp is dropped, and a
# file whose text did not change keeps its old copy and time, so a regeneration that
# changes nothing recompiles nothing and compiler caches still match.
#
# soapcpp2 also writes one namespace table per service, all the same; the first becomes
# onvif.nsmap, and tables that differ from it are an error.
cmake_minimum_required(VERSION 3.25)

file(GLOB staged LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
set(first_table "")
foreach(name IN LISTS staged)
  file(READ "${STAGE}/${name}" text)
  if(name MATCHES "\\.nsmap$")
    if(first_table STREQUAL "")
      set(first_table "${name}")
      set(table_text "${text}")
      set(name "onvif.nsmap")
    elseif(NOT text STREQUAL table_text)
      message(FATAL_ERROR "namespace tables ${first_table} and ${name} differ")
    else()
      continue()
    endif()
  endif()
  string(REGEX REPLACE "SOAP_SOURCE_STAMP\\(\"[^\"]*\"\\)" "" text "${text}")
  set(target "${OUT}/${name}")
  if(EXISTS "${target}")
    file(READ "${target}" old)
    if(old STREQUAL text)
      continue()
    endif()
  endif()
  file(WRITE "${target}" "${text}")
endforeach()
if(first_table STREQUAL "")
  message(FATAL_ERROR "soapcpp2 wrote no namespace table")
endif()
