# The platform layer is the bottom one: no file in src/platform includes a header of a layer
# above it. Run as a test: cmake -DSOURCE_DIR=<the source tree> -P check_platform_layer.cmake
file(GLOB platform_files "${SOURCE_DIR}/src/platform/*")
set(offenders "")
foreach(file IN LISTS platform_files)
  file(STRINGS "${file}" above
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"(dos|settings|areas|console|driver)/")
  foreach(line IN LISTS above)
    list(APPEND offenders "${file}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" listed)
  message(FATAL_ERROR "src/platform includes a layer above it:\n${listed}")
endif()
list(LENGTH platform_files checked)
message(STATUS "${checked} files of src/platform include no layer above it")
