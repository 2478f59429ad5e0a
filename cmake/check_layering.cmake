# Fails when a file of a lower layer includes a header of a layer above it:
# src/base includes no other module, src/platform no product module.
# Run with: cmake -DROOT=<src folder> -P check_layering.cmake
set(rules
  "platform|app|shell|tunnel|access|update|descriptor"
  "app|shell|tunnel|access|update|descriptor")
set(layers base platform)
set(found "")
foreach(layer forbidden IN ZIP_LISTS layers rules)
  file(GLOB_RECURSE files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.in)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${forbidden})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${ROOT} ${f})
      string(APPEND found "  ${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "headers included across layers:\n${found}")
endif()
message(STATUS "layering: clean")
