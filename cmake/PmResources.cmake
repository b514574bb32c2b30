# Resources of programs and modules.
#
# pm_target_resources(<target> [UNCHECKED] <file>...)
#
# Embeds resource files (made by pmrc, or by hand) in an executable or a module of pm_add_module as
# its resource table, where the loader finds each resource by type and id. Relative paths are taken
# from the current source folder; files made by the build are given with their full path, and are
# made by a custom command of the target's own folder (CMake ties a generated file to targets of
# the folder that makes it). An edit of any file rebuilds the table. The files are checked when the target is built: a malformed
# file, a malformed menu or dialog template (checked by the loaders' own parsers), a type or id 0,
# or a type and id that two records give, stops the build with the file's name. Calls add up.
# UNCHECKED embeds the templates of the call's files as they are (the files themselves are still
# checked): for tests that carry broken templates to see the loaders refuse them.
#
# The table is the joined resource files, linked into a read-only section between the symbols
# PM_RESOURCE_TABLE and PM_RESOURCE_TABLE_END; a program exports them through a dynamic list,
# a module through its export list.

set(PM_RESOURCE_DYNAMIC_LIST ${CMAKE_CURRENT_LIST_DIR}/pmresources.list)
# The packer: this project's target, or the installed package's.
if(NOT DEFINED PM_RESPACK_PROGRAM)
  set(PM_RESPACK_PROGRAM pmrespack)
endif()

function(pm_target_resources target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "pm_target_resources: ${target} is not a target")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNCHECKED" "" "")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pm_target_resources(${target}) needs at least one resource file")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(is_module ${target} PM_MODULE)
  if(NOT type STREQUAL "EXECUTABLE" AND NOT is_module)
    message(FATAL_ERROR "pm_target_resources(${target}): resources belong to a program or to a module of pm_add_module")
  endif()

  set(files "")
  set(arguments "")
  foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
    if(arg_UNCHECKED)
      list(APPEND arguments --unchecked)
    endif()
    list(APPEND arguments ${file})
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY PM_RESOURCE_FILES ${files})
  set_property(TARGET ${target} APPEND PROPERTY PM_RESOURCE_ARGUMENTS ${arguments})

  get_target_property(done ${target} PM_RESOURCE_TABLE)
  if(done)
    return()
  endif()
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  set(table ${gen_dir}/table.bin)
  set_target_properties(${target} PROPERTIES PM_RESOURCE_TABLE ${table})
  if(table MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "pm_target_resources(${target}): the build folder's path must not hold quotes or backslashes: ${table}")
  endif()
  set(listed "$<TARGET_PROPERTY:${target},PM_RESOURCE_FILES>")
  add_custom_command(OUTPUT ${table}
    COMMAND ${PM_RESPACK_PROGRAM} ${table} "$<TARGET_PROPERTY:${target},PM_RESOURCE_ARGUMENTS>"
    DEPENDS ${PM_RESPACK_PROGRAM} ${listed}
    COMMENT "Resource table of ${target}"
    COMMAND_EXPAND_LISTS VERBATIM)
  file(CONFIGURE OUTPUT ${gen_dir}/table.cpp CONTENT
"// Made by the build: the resource table of ${target}.
__asm__(\".section .rodata.pm_resources,\\\"a\\\",@progbits\\n\"
        \".globl PM_RESOURCE_TABLE\\n\"
        \".globl PM_RESOURCE_TABLE_END\\n\"
        \".type PM_RESOURCE_TABLE,@object\\n\"
        \".balign 8\\n\"
        \"PM_RESOURCE_TABLE:\\n\"
        \".incbin \\\"${table}\\\"\\n\"
        \"PM_RESOURCE_TABLE_END:\\n\"
        \".size PM_RESOURCE_TABLE, PM_RESOURCE_TABLE_END - PM_RESOURCE_TABLE\\n\"
        \".previous\\n\");
")
  set_source_files_properties(${gen_dir}/table.cpp PROPERTIES OBJECT_DEPENDS ${table})
  target_sources(${target} PRIVATE ${gen_dir}/table.cpp ${table})
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--dynamic-list=${PM_RESOURCE_DYNAMIC_LIST})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PM_RESOURCE_DYNAMIC_LIST})
  endif()
endfunction()
