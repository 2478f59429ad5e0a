# The application descriptor and the embedded page: the page build (npm), the generator
# that Brotli-compresses its output into a C++ table, and the library holding both.

add_executable(pq_embed_pages ${CMAKE_CURRENT_LIST_DIR}/embed_pages.cpp)
target_link_libraries(pq_embed_pages PRIVATE PkgConfig::BROTLI)

set(PQ_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(PQ_PAGE_FIXTURE_DIR ${CMAKE_SOURCE_DIR}/tests/platform/fixtures/page)
set(PQ_ICON_FILE ${CMAKE_CURRENT_LIST_DIR}/icon-32x32.rgba)
set(PQ_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/descriptor/page_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/descriptor)

if(PQ_BUILD_WEB)
  find_program(PQ_NPM npm REQUIRED)
  file(GLOB_RECURSE pq_web_inputs CONFIGURE_DEPENDS ${PQ_WEB_DIR}/src/* ${PQ_WEB_DIR}/public/*
       ${PQ_WEB_DIR}/plugins/*)
  set(pq_web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  add_custom_command(
    OUTPUT ${pq_web_stamp}
    COMMAND sh -c "[ -d node_modules ] || ${PQ_NPM} ci --no-audit --no-fund"
    COMMAND ${PQ_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${pq_web_stamp}
    WORKING_DIRECTORY ${PQ_WEB_DIR}
    DEPENDS ${PQ_WEB_DIR}/package-lock.json ${PQ_WEB_DIR}/index.html ${PQ_WEB_DIR}/vite.config.ts ${pq_web_inputs}
    COMMENT "Building the page with npm"
    VERBATIM)
  set(pq_page_dir ${PQ_WEB_DIR}/dist)
  set(pq_page_deps ${pq_web_stamp})
else()
  if(EXISTS ${PQ_WEB_DIR}/dist/index.html)
    set(pq_page_dir ${PQ_WEB_DIR}/dist)
  else()
    set(pq_page_dir ${PQ_PAGE_FIXTURE_DIR})
  endif()
  file(GLOB_RECURSE pq_page_deps CONFIGURE_DEPENDS ${pq_page_dir}/*)
endif()

add_custom_command(
  OUTPUT ${PQ_PAGE_TABLE}
  COMMAND pq_embed_pages ${PQ_PAGE_TABLE} ${pq_page_dir} ${PQ_ICON_FILE}
  DEPENDS pq_embed_pages ${PQ_ICON_FILE} ${pq_page_deps}
  COMMENT "Embedding the page files from ${pq_page_dir}"
  VERBATIM)

add_library(pq_descriptor STATIC ${CMAKE_CURRENT_LIST_DIR}/descriptor.cpp ${PQ_PAGE_TABLE})
target_include_directories(pq_descriptor PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(pq_descriptor PUBLIC pq_platform pq_shell)
