# The build stamp "YYMMDD_HHMM_<revision>" (UTC), written into generated/build_stamp.h at
# every build; the header is rewritten only when the stamp changes.
if(CMAKE_SCRIPT_MODE_FILE)
  string(TIMESTAMP pq_when "%y%m%d_%H%M" UTC)
  if(PQ_FIXED_WHEN)
    set(pq_when ${PQ_FIXED_WHEN})
  endif()
  set(pq_rev "0000000")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${PQ_SOURCE_DIR}
                    OUTPUT_VARIABLE pq_out OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE pq_status ERROR_QUIET)
    if(pq_status EQUAL 0 AND pq_out MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${pq_out}" 0 7 pq_rev)
    endif()
  endif()
  set(pq_text "#pragma once\n#define PQ_BUILD_STAMP \"${pq_when}_${pq_rev}\"\n")
  set(pq_old "")
  if(EXISTS ${PQ_STAMP_HEADER})
    file(READ ${PQ_STAMP_HEADER} pq_old)
  endif()
  if(NOT pq_old STREQUAL pq_text)
    file(WRITE ${PQ_STAMP_HEADER} "${pq_text}")
  endif()
  return()
endif()

set(PQ_STAMP_HEADER ${CMAKE_BINARY_DIR}/generated/build_stamp.h)
# The fuzz build's stamp keeps still, or every run would relink every target.
set(pq_stamp_when "")
if(PQ_FUZZ)
  set(pq_stamp_when -DPQ_FIXED_WHEN=000000_0000)
endif()
add_custom_target(pq_build_stamp
  COMMAND ${CMAKE_COMMAND} -DPQ_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DPQ_STAMP_HEADER=${PQ_STAMP_HEADER} ${pq_stamp_when}
          -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${PQ_STAMP_HEADER}
  COMMENT "Build stamp"
  VERBATIM)
add_dependencies(pq_shell pq_build_stamp)
