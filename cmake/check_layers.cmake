# The layers of src/, from the bottom, and what each file may include. Run as a test:
#   cmake -DSOURCE_DIR=<the source tree> -P check_layers.cmake
# It fails naming every file and include that breaks a rule:
# - platform is the bottom layer; dos sits on platform; console on dos; settings on console
#   (its questionnaire runs on the console); areas on dos and settings (a list's rewrite takes
#   the settings record); driver on top of them all. An include of the program's own names
#   only a layer that the file's own layer sits on, or its own; areas and console know nothing
#   of each other.
# - Only platform and dos reach the host: no other layer includes platform/host.h, and in dos
#   only dos/host_calls.h calls platform::host().
# - A header of one host (*_posix.h, *_windows.h, posix_*.h, windows_*.h) and the operating
#   system's own headers (<unistd.h>, <windows.h>, <sys/...>: any <....h> but the compiler's
#   intrinsics) are included only by that host's files, named the same way.
cmake_minimum_required(VERSION 3.20)
set(layers platform dos console settings areas driver)
set(reaches_platform platform)
set(reaches_dos dos platform)
set(reaches_console console dos platform)
set(reaches_settings settings console dos platform)
set(reaches_areas areas settings dos platform)
set(reaches_driver driver areas settings console dos platform)
set(reaching_the_host platform dos)

set(offenders "")
set(checked 0)
foreach(layer IN LISTS layers)
  file(GLOB files "${SOURCE_DIR}/src/${layer}/*")
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
    get_filename_component(name "${file}" NAME_WE)
    set(host "")
    if(name MATCHES "(^posix_|_posix$)")
      set(host posix)
    elseif(name MATCHES "(^windows_|_windows$)")
      set(host windows)
    endif()

    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
      string(STRIP "${line}" line)
      if(line MATCHES "^#[ \t]*include[ \t]*\"")
        string(REGEX MATCH "^[^/]+" folder "${header}")
        if(NOT header MATCHES "/")
          list(APPEND offenders "${shown}: ${line} (name the header by its layer's folder)")
        elseif(NOT folder IN_LIST reaches_${layer})
          list(JOIN reaches_${layer} ", " allowed)
          list(APPEND offenders
               "${shown}: ${line} (${layer} may include only ${allowed})")
        elseif(header STREQUAL "platform/host.h" AND NOT layer IN_LIST reaching_the_host)
          list(APPEND offenders
               "${shown}: ${line} (only platform and dos reach the host, dos through dos/host_calls.h)")
        endif()
      endif()
      get_filename_component(included "${header}" NAME_WE)
      set(needs "")
      if(included MATCHES "(^posix_|_posix$)")
        set(needs posix)
      elseif(included MATCHES "(^windows_|_windows$)")
        set(needs windows)
      elseif(line MATCHES "^#[ \t]*include[ \t]*<" AND header MATCHES "\\.h$"
             AND NOT header MATCHES "intrin\\.h$")
        set(needs "a host")
      endif()
      if(needs STREQUAL "a host" AND host STREQUAL "")
        list(APPEND offenders
             "${shown}: ${line} (an operating system's header, only in a *_posix or *_windows file)")
      elseif(NOT needs STREQUAL "" AND NOT needs STREQUAL "a host" AND NOT needs STREQUAL host)
        list(APPEND offenders "${shown}: ${line} (a ${needs} header, only in a ${needs} file)")
      endif()
    endforeach()

    # A line that calls it may hold semicolons, which split a CMake list: the file is named once.
    file(STRINGS "${file}" calls REGEX "platform::host\\(\\)")
    if(calls AND NOT shown STREQUAL "src/dos/host_calls.h" AND NOT layer STREQUAL "platform")
      list(APPEND offenders
           "${shown}: calls platform::host() (only dos/host_calls.h and platform reach the host)")
    endif()
  endforeach()
endforeach()

file(GLOB stray LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
foreach(folder IN LISTS stray)
  get_filename_component(name "${folder}" NAME)
  if(NOT name IN_LIST layers)
    list(APPEND offenders "src/${name}: a folder of no known layer (add it to cmake/check_layers.cmake)")
  endif()
endforeach()

if(offenders)
  list(JOIN offenders "\n" listed)
  message(FATAL_ERROR "An include breaks the layers of src/:\n${listed}")
endif()
message(STATUS "${checked} files of src/ keep to their layers")
