# Programs of the platform.
#
# pm_add_program(<target> DEF <file.def> SOURCES <src>... [LIBRARIES <lib>...])
#
# The module definition file names the program (NAME, whose lower case is the program's file name)
# and may give its stack size (STACKSIZE, a 16-bit count of bytes), a description and the 16-bit
# loader's attributes. The stack size is a minimum: the host's main thread stack (RLIMIT_STACK,
# 8 MiB by default) exceeds every 16-bit size, so the build checks the value and the host needs
# nothing more. A definition that names a library or exports entries is an error.

include(${CMAKE_CURRENT_LIST_DIR}/PmDefinitionFile.cmake)

# The public headers: this project's target, or the installed package's.
if(NOT DEFINED PM_HEADERS_TARGET)
  set(PM_HEADERS_TARGET pm_headers)
endif()

function(pm_parse_program_definition def_file out_name out_stack)
  pm_read_definition_statements(${def_file} numbers keywords statements)
  set(name "")
  set(stack 0)
  foreach(line_no keyword line IN ZIP_LISTS numbers keywords statements)
    if(keyword STREQUAL "NAME")
      # NAME program [WINDOWAPI | WINDOWCOMPAT | NOTWINDOWCOMPAT]
      if(NOT line MATCHES "^[A-Za-z]+[ \t]+([A-Za-z0-9_$-]+)([ \t]+(WINDOWAPI|WINDOWCOMPAT|NOTWINDOWCOMPAT))?$")
        message(FATAL_ERROR "${def_file}:${line_no}: NAME needs a program name and at most its kind, not '${line}'")
      endif()
      string(TOUPPER "${CMAKE_MATCH_1}" name)
    elseif(keyword STREQUAL "STACKSIZE")
      if(NOT line MATCHES "^[A-Za-z]+[ \t]+([0-9]+)$" OR CMAKE_MATCH_1 EQUAL 0 OR CMAKE_MATCH_1 GREATER 65535)
        message(FATAL_ERROR "${def_file}:${line_no}: STACKSIZE needs a count of bytes from 1 to 65535, not '${line}'")
      endif()
      set(stack ${CMAKE_MATCH_1})
    elseif(keyword MATCHES "^(DESCRIPTION|PROTMODE|CODE|DATA|HEAPSIZE)$")
      # For the 16-bit platform's loader; the host's loader needs none of them.
    else()
      message(FATAL_ERROR "${def_file}:${line_no}: '${line}' has no place in a program's definition")
    endif()
  endforeach()
  if(name STREQUAL "")
    message(FATAL_ERROR "${def_file}: no NAME statement names the program")
  endif()
  set(${out_name} ${name} PARENT_SCOPE)
  set(${out_stack} ${stack} PARENT_SCOPE)
endfunction()

function(pm_add_program target)
  cmake_parse_arguments(PM "" "DEF" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT PM_DEF)
    message(FATAL_ERROR "pm_add_program(${target}) needs DEF")
  endif()
  get_filename_component(def_file ${PM_DEF} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  pm_parse_program_definition(${def_file} name stack)
  string(TOLOWER ${name} file_name)
  add_executable(${target} ${PM_SOURCES})
  target_link_libraries(${target} PRIVATE ${PM_HEADERS_TARGET} ${PM_LIBRARIES})
  # Installed elsewhere than the platform, the program still finds the platform's libraries.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file_name} PM_PROGRAM_NAME ${name}
    PM_STACK_SIZE ${stack} INSTALL_RPATH_USE_LINK_PATH ON)
endfunction()
