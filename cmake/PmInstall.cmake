# The installed layout: <prefix>/bin for programs, <prefix>/lib for the libraries, <prefix>/lib/pm
# for modules. Every installed file finds the others relative to where it is (RUNPATH $ORIGIN,
# libpmkernel's modules' folder, libpmwin's pmdesk), so a prefix works wherever it was installed
# to or moved to, without LD_LIBRARY_PATH.
#
# pm_install(<target>... [TOOLKIT])
#
# Installs programs, shared libraries and modules of pm_add_module where their kind belongs, with
# the RUNPATH that finds the libraries from there. TOOLKIT puts them in the CMake package
# PmPlatform as well (cmake/package), for programs outside this project.

set(PM_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/pm)
set(PM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/PmPlatform)
file(RELATIVE_PATH PM_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH PM_LIBDIR_FROM_MODULEDIR
  ${CMAKE_INSTALL_PREFIX}/${PM_INSTALL_MODULEDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
string(REGEX REPLACE "/$" "" PM_LIBDIR_FROM_MODULEDIR "${PM_LIBDIR_FROM_MODULEDIR}")
# Compiled into the libraries: the modules' folder and pmdesk, from the libraries' folder, as
# installed and in the build tree.
file(RELATIVE_PATH PM_MODULE_DIR_FROM_LIBDIR
  ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_PREFIX}/${PM_INSTALL_MODULEDIR})
file(RELATIVE_PATH PM_BINDIR_FROM_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_BINDIR})
file(RELATIVE_PATH PM_BUILD_BINDIR_FROM_LIBDIR
  ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

function(pm_install)
  cmake_parse_arguments(PM "TOOLKIT" "" "" ${ARGN})
  set(export_args "")
  if(PM_TOOLKIT)
    set(export_args EXPORT PmPlatformTargets)
  endif()
  foreach(target IN LISTS PM_UNPARSED_ARGUMENTS)
    get_target_property(type ${target} TYPE)
    get_target_property(is_module ${target} PM_MODULE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${PM_LIBDIR_FROM_BINDIR}")
      install(TARGETS ${target} ${export_args} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    elseif(is_module)
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${PM_LIBDIR_FROM_MODULEDIR}")
      install(TARGETS ${target} ${export_args} LIBRARY DESTINATION ${PM_INSTALL_MODULEDIR})
    elseif(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} ${export_args} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      install(TARGETS ${target} ${export_args})
    else()
      message(FATAL_ERROR "pm_install: ${target} is no program, shared library or module")
    endif()
  endforeach()
endfunction()
