# Resource scripts of programs and modules.
#
# pm_add_resource_script(<target> <script> [INCLUDE_DIRECTORIES <dir>...])
#
# Compiles the script with pmrc when the target is built and embeds the resource file with
# pm_target_resources. Headers are searched in the script's folder (for #include "...") and in the
# given folders; pmrc's depfile makes an edit of the script or of any header it includes compile it
# again. Call it in the folder that defines the target, as pm_target_resources is.

# The compiler: this project's target, or the installed package's.
if(NOT DEFINED PM_RC_PROGRAM)
  set(PM_RC_PROGRAM pmrc)
endif()

function(pm_add_resource_script target script)
  cmake_parse_arguments(PM "" "" "INCLUDE_DIRECTORIES" ${ARGN})
  get_filename_component(script ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name ${script} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc/${name}.res)
  set(include_args "")
  foreach(dir IN LISTS PM_INCLUDE_DIRECTORIES)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND include_args -I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
    COMMAND ${PM_RC_PROGRAM} ${include_args} ${script} -o ${out} --depfile ${out}.d
    DEPENDS ${PM_RC_PROGRAM} ${script}
    DEPFILE ${out}.d
    COMMENT "Compiling the resource script ${name}.rc of ${target}"
    VERBATIM)
  pm_target_resources(${target} ${out})
endfunction()
