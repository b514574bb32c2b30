# Builds a small program with pm_target_resources and shows what the build does with its resource
# files: a good file is embedded; an edit that breaks it, a generated file that gives a type and
# id twice, and one whose dialog template is not one, stop the build with the file's name. Given
# UNCHECKED, that last file is embedded as it is.
#
# cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<empty folder to use> -DRESPACK=<pmrespack>
#       -DWRITER=<pm_write_hand_made> -P resource_build_test.cmake

file(REMOVE_RECURSE ${WORK_DIR})
set(src ${WORK_DIR}/src)
set(bin ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${src})
execute_process(COMMAND ${WRITER} module ${src}/input.res COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${src}/main.cpp [[
// Exits 0 when the embedded table is the input file: "PMRS", version 1, one record, RT_MENU 1.
extern "C" const unsigned char PM_RESOURCE_TABLE[];
int main() { return PM_RESOURCE_TABLE[0] == 'P' && PM_RESOURCE_TABLE[6] == 1 && PM_RESOURCE_TABLE[8] == 3 ? 0 : 1; }
]])
file(WRITE ${src}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(resource_build LANGUAGES CXX)
include(${SOURCE_DIR}/cmake/PmResources.cmake)
add_executable(pmrespack IMPORTED)
set_target_properties(pmrespack PROPERTIES IMPORTED_LOCATION ${RESPACK})

add_executable(good main.cpp)
pm_target_resources(good input.res)

add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/twice.res
  COMMAND ${WRITER} twice \${CMAKE_CURRENT_BINARY_DIR}/twice.res VERBATIM)
add_executable(twice EXCLUDE_FROM_ALL main.cpp)
pm_target_resources(twice \${CMAKE_CURRENT_BINARY_DIR}/twice.res)

add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/hello.res
  COMMAND ${WRITER} hello-dialog \${CMAKE_CURRENT_BINARY_DIR}/hello.res VERBATIM)
add_executable(hello EXCLUDE_FROM_ALL main.cpp)
pm_target_resources(hello \${CMAKE_CURRENT_BINARY_DIR}/hello.res)
add_executable(hello_unchecked EXCLUDE_FROM_ALL main.cpp)
pm_target_resources(hello_unchecked UNCHECKED \${CMAKE_CURRENT_BINARY_DIR}/hello.res)
")

function(build target expect_ok pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${target} failed:\n${out}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "building ${target} went on despite a bad resource file:\n${out}")
  endif()
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "building ${target} did not say '${pattern}':\n${out}")
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G Ninja RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the small program does not configure")
endif()
build(good TRUE "Resource table of good")
execute_process(COMMAND ${bin}/good RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program does not carry its resource file (exit ${rc})")
endif()

# The table follows its file: a broken edit is seen at the next build.
file(WRITE ${src}/input.res "DIALOG 1\n")
build(good FALSE "pmrespack: [^\n]*input.res: not a resource file")
build(good FALSE "pmrespack: [^\n]*input.res: not a resource file") # and stays refused

build(twice FALSE "pmrespack: [^\n]*twice.res: record 2: type 4, id 1 is given twice")
build(hello FALSE "pmrespack: [^\n]*hello.res: type 4, id 1 is not a valid dialog template: ")
build(hello_unchecked TRUE "Resource table of hello_unchecked")
file(REMOVE_RECURSE ${WORK_DIR})
