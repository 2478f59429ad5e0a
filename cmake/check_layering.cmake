# Fails when a file includes a header of a module it may not use. Each folder below names
# the modules it may include besides its own; a module never reaches one above it.
# Run with: cmake -DROOT=<project folder> -P check_layering.cmake
set(modules
  "src/base"
  "src/platform/common"
  "src/platform/webview"
  "src/platform/desktop"
  "src/shell"
  "src/tunnel"
  "src/access"
  "src/update"
  "src/app"
  "descriptor")
set(allowed
  ""
  "base"
  "base|platform/common"
  "base|platform/common|platform/webview"
  "base|platform"
  "base|platform|shell"
  "base|platform|shell"
  "base|platform|shell"
  "base|platform|shell|tunnel|access|update"
  "base|platform|shell")
set(found "")
foreach(module uses IN ZIP_LISTS modules allowed)
  string(REGEX REPLACE "^src/" "" own "${module}")
  if(uses)
    set(uses "${own}|${uses}")
  else()
    set(uses "${own}")
  endif()
  file(GLOB_RECURSE files ${ROOT}/${module}/*.h ${ROOT}/${module}/*.cpp ${ROOT}/${module}/*.in)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${lines})
      string(REGEX MATCH "\"[^\"]+\"" header "${line}")
      string(REGEX MATCH "^\"(${uses})/" ok "${header}")
      if(NOT ok)
        file(RELATIVE_PATH rel ${ROOT} ${f})
        string(APPEND found "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "headers included across layers:\n${found}")
endif()
message(STATUS "layering: clean")
