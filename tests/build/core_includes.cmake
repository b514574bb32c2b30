# Fails when the window manager's core (platform/win, its tests included) could reach a control:
# a source compiled with the controls' folder on its include path, or a file of the core that
# includes one of the controls' headers by name.
#
# cmake -DCOMPILE_COMMANDS=<compile_commands.json> -DSOURCE_DIR=<source tree> -P core_includes.cmake

cmake_minimum_required(VERSION 3.25)

set(core "${SOURCE_DIR}/platform/win")
set(controls "${SOURCE_DIR}/platform/controls")

include(${CMAKE_CURRENT_LIST_DIR}/compile_commands.cmake)
read_compile_commands()
set(compiled 0)
set(faults "")
set(i 0)
foreach(file IN LISTS compiled_sources)
  inside("${file}" "${core}" in_core)
  if(in_core)
    math(EXPR compiled "${compiled} + 1")
    foreach(dir IN LISTS include_dirs_${i})
      inside("${dir}" "${controls}" sees_controls)
      if(sees_controls)
        list(APPEND faults "${file} is compiled with ${dir} on its include path")
      endif()
    endforeach()
  endif()
  math(EXPR i "${i} + 1")
endforeach()
if(compiled EQUAL 0)
  message(FATAL_ERROR "No source of ${core} is in ${COMPILE_COMMANDS}")
endif()

# The headers (not in the compile commands) as well as the sources, against every header of the
# controls by its file name.
file(GLOB control_headers RELATIVE "${controls}" "${controls}/*.h")
file(GLOB_RECURSE core_files "${core}/*.h" "${core}/*.cpp")
foreach(file IN LISTS core_files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    get_filename_component(base "${name}" NAME)
    if(base IN_LIST control_headers AND NOT EXISTS "${core}/${name}")
      list(APPEND faults "${file} includes ${name}, a header of the controls")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The window manager's core must know no control:\n  ${text}")
endif()
list(LENGTH core_files files)
message(STATUS "${compiled} compiled sources and ${files} files of the core see no control")
