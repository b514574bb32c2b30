# Fails when the files of one folder of the platform (its tests included) could reach the headers
# of folders that it must not see: a source compiled with such a folder on its include path, or a
# file that includes one of their headers by name.
#
# cmake -DCOMPILE_COMMANDS=<compile_commands.json> -DSOURCE_DIR=<source tree> -DLAYER=<folder>
#       -DHIDDEN=<folder>[,<folder>...] -DRULE=<the sentence a failure starts with>
#       [-DTESTS_SEE_ALL=ON] -P layer_includes.cmake
# with the folders relative to the source tree. TESTS_SEE_ALL leaves the include paths of the
# folder's tests (under tests/) unchecked, for tests built on a support library that sees more
# (one that plays the desktop speaks its protocol); what their files include is still checked.

cmake_minimum_required(VERSION 3.25)

set(layer "${SOURCE_DIR}/${LAYER}")
string(REPLACE "," ";" hidden_names "${HIDDEN}")
set(hidden "")
foreach(name IN LISTS hidden_names)
  list(APPEND hidden "${SOURCE_DIR}/${name}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/compile_commands.cmake)
read_compile_commands()
set(compiled 0)
set(faults "")
set(i 0)
foreach(file IN LISTS compiled_sources)
  inside("${file}" "${layer}" in_layer)
  inside("${file}" "${layer}/tests" in_tests)
  # A fuzz target compiles the parsers it drives with the folders of all of them: that build is the
  # harness's, not the layer's.
  string(REGEX MATCH "^fuzz/" in_fuzz "${object_${i}}")
  if(in_layer AND NOT in_fuzz AND NOT (in_tests AND TESTS_SEE_ALL))
    math(EXPR compiled "${compiled} + 1")
    foreach(dir IN LISTS include_dirs_${i})
      foreach(folder IN LISTS hidden)
        inside("${dir}" "${folder}" sees_hidden)
        if(sees_hidden)
          list(APPEND faults "${file} is compiled with ${dir} on its include path")
        endif()
      endforeach()
    endforeach()
  endif()
  math(EXPR i "${i} + 1")
endforeach()
if(compiled EQUAL 0)
  message(FATAL_ERROR "No source of ${layer} is in ${COMPILE_COMMANDS}")
endif()

# The headers (not in the compile commands) as well as the sources, against every header of the
# hidden folders by its file name.
set(hidden_headers "")
foreach(folder IN LISTS hidden)
  file(GLOB_RECURSE headers RELATIVE "${folder}" "${folder}/*.h")
  foreach(header IN LISTS headers)
    get_filename_component(base "${header}" NAME)
    list(APPEND hidden_headers "${base}")
  endforeach()
endforeach()
file(GLOB_RECURSE layer_files "${layer}/*.h" "${layer}/*.cpp")
foreach(file IN LISTS layer_files)
  get_filename_component(file_dir "${file}" DIRECTORY)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    get_filename_component(base "${name}" NAME)
    if(base IN_LIST hidden_headers AND NOT EXISTS "${layer}/${name}" AND NOT EXISTS "${file_dir}/${name}")
      list(APPEND faults "${file} includes ${name}, a header of ${HIDDEN}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${RULE}:\n  ${text}")
endif()
list(LENGTH layer_files files)
message(STATUS "${compiled} compiled sources and ${files} files of ${LAYER} see nothing of ${HIDDEN}")
