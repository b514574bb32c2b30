# Dynamic modules of the platform.
#
# pm_add_module(<target> DEF <file.def> SOURCES <src>... [LIBRARIES <lib>...] [RESOURCES <file>...]
#               [UNCHECKED_RESOURCES <file>...])
#
# The module definition file names the module (LIBRARY), says whether its data has one instance for
# all processes (DATA SINGLE SHARED) and lists its exports with their ordinals (EXPORTS name @n).
# From it the build makes the module's export list (a linker version script), the table of names and
# ordinals that the loader reads, and, for shared data, the page-aligned section that the loader maps
# over one shared file. RESOURCES embeds resource files as pm_target_resources does, and
# UNCHECKED_RESOURCES as pm_target_resources(... UNCHECKED ...) does.
#
# The module is built into ${PM_MODULE_OUTPUT_DIR} (default: the build folder's modules/), where
# $PM_LIBPATH can name it; installed, it goes into the folder that DosLoadModule searches.

set(PM_SHARED_DATA_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pmshared.ld)
include(${CMAKE_CURRENT_LIST_DIR}/PmDefinitionFile.cmake)

# The public headers: this project's target, or the installed package's.
if(NOT DEFINED PM_HEADERS_TARGET)
  set(PM_HEADERS_TARGET pm_headers)
endif()

function(pm_parse_module_definition def_file out_name out_shared out_exports out_ordinals)
  pm_read_definition_statements(${def_file} numbers keywords statements)
  set(name "")
  set(shared OFF)
  set(in_exports OFF)
  set(exports "")
  set(ordinals "")
  foreach(line_no keyword line IN ZIP_LISTS numbers keywords statements)
    if(keyword MATCHES "^(LIBRARY|DATA|EXPORTS|DESCRIPTION|PROTMODE|CODE|HEAPSIZE|STACKSIZE)$")
      set(in_exports OFF)
    endif()
    if(keyword STREQUAL "LIBRARY")
      if(NOT line MATCHES "^[A-Za-z]+[ \t]+([A-Za-z0-9_$-]+)")
        message(FATAL_ERROR "${def_file}:${line_no}: LIBRARY needs a module name")
      endif()
      string(TOUPPER "${CMAKE_MATCH_1}" name)
    elseif(keyword STREQUAL "DATA")
      string(TOUPPER "${line}" upper)
      if(upper MATCHES "[ \t]SHARED" AND upper MATCHES "[ \t]SINGLE")
        set(shared ON)
      endif()
    elseif(keyword STREQUAL "EXPORTS")
      set(in_exports ON)
    elseif(keyword MATCHES "^(DESCRIPTION|PROTMODE|CODE|HEAPSIZE|STACKSIZE)$")
      # For the 16-bit platform's loader (a description, code attributes, heap and stack sizes);
      # the host's loader needs none of them.
    elseif(in_exports)
      if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)([ \t]+@([0-9]+))?([ \t]+[A-Za-z]+)*$")
        message(FATAL_ERROR "${def_file}:${line_no}: an export is 'NAME' or 'NAME @ordinal', not '${line}'")
      endif()
      set(export_name ${CMAKE_MATCH_1})
      set(ordinal 0)
      if(CMAKE_MATCH_3)
        set(ordinal ${CMAKE_MATCH_3})
        if(ordinal EQUAL 0 OR ordinal GREATER 65535)
          message(FATAL_ERROR "${def_file}:${line_no}: ordinal ${ordinal} is outside 1 to 65535")
        endif()
        if("@${ordinal}" IN_LIST ordinals)
          message(FATAL_ERROR "${def_file}:${line_no}: ordinal ${ordinal} is given twice")
        endif()
      endif()
      if(export_name IN_LIST exports)
        message(FATAL_ERROR "${def_file}:${line_no}: ${export_name} is exported twice")
      endif()
      list(APPEND exports ${export_name})
      list(APPEND ordinals "@${ordinal}")
    else()
      message(FATAL_ERROR "${def_file}:${line_no}: unknown statement '${line}'")
    endif()
  endforeach()
  if(name STREQUAL "")
    message(FATAL_ERROR "${def_file}: no LIBRARY statement names the module")
  endif()
  set(${out_name} ${name} PARENT_SCOPE)
  set(${out_shared} ${shared} PARENT_SCOPE)
  set(${out_exports} ${exports} PARENT_SCOPE)
  set(${out_ordinals} ${ordinals} PARENT_SCOPE)
endfunction()

function(pm_add_module target)
  cmake_parse_arguments(PM "" "DEF" "SOURCES;LIBRARIES;RESOURCES;UNCHECKED_RESOURCES" ${ARGN})
  if(NOT PM_DEF)
    message(FATAL_ERROR "pm_add_module(${target}) needs DEF")
  endif()
  get_filename_component(def_file ${PM_DEF} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  pm_parse_module_definition(${def_file} name shared exports ordinals)

  set(globals "PM_MODULE_INFO; PM_RESOURCE_TABLE; PM_RESOURCE_TABLE_END;")
  set(table "")
  foreach(export_name ordinal IN ZIP_LISTS exports ordinals)
    string(APPEND globals " ${export_name};")
    string(SUBSTRING "${ordinal}" 1 -1 number)
    string(APPEND table "    {${number}, \"${export_name}\"},\n")
  endforeach()
  if(shared)
    string(APPEND globals " PM_SHARED_DATA_START; PM_SHARED_DATA_END;")
    set(shared_value 1)
  else()
    set(shared_value 0)
  endif()
  list(LENGTH exports count)
  if(count EQUAL 0)
    set(table "    {0, nullptr},\n")
  endif()

  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.module)
  file(CONFIGURE OUTPUT ${gen_dir}/exports.map CONTENT "{\n  global: ${globals}\n  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${gen_dir}/module_info.cpp CONTENT
"// Made by the build from ${def_file}.
#include \"module_info.h\"

static const PmModuleExport pm_module_exports[] = {
${table}};

extern \"C\" __attribute__((visibility(\"default\"))) const PmModuleInfo PM_MODULE_INFO = {
    PM_MODULE_INFO_VERSION, \"${name}\", ${shared_value}, ${count}, pm_module_exports};
")

  string(TOLOWER ${name} file_name)
  add_library(${target} MODULE ${PM_SOURCES} ${gen_dir}/module_info.cpp)
  # Only the made table sees the loader's format; the module's own sources see the public headers.
  set_source_files_properties(${gen_dir}/module_info.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${PM_MODULE_INFO_DIR})
  target_link_libraries(${target} PRIVATE ${PM_HEADERS_TARGET} ${PM_LIBRARIES})
  if(NOT PM_MODULE_OUTPUT_DIR)
    set(PM_MODULE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules)
  endif()
  set_target_properties(${target} PROPERTIES
    PM_MODULE ON PREFIX "" OUTPUT_NAME ${file_name} SUFFIX ".so"
    INSTALL_RPATH_USE_LINK_PATH ON
    LIBRARY_OUTPUT_DIRECTORY ${PM_MODULE_OUTPUT_DIR}
    LINK_DEPENDS "${gen_dir}/exports.map;${PM_SHARED_DATA_LINKER_SCRIPT}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${gen_dir}/exports.map)
  if(shared)
    target_link_options(${target} PRIVATE -Wl,-T,${PM_SHARED_DATA_LINKER_SCRIPT})
  endif()
  if(PM_RESOURCES)
    pm_target_resources(${target} ${PM_RESOURCES})
  endif()
  if(PM_UNCHECKED_RESOURCES)
    pm_target_resources(${target} UNCHECKED ${PM_UNCHECKED_RESOURCES})
  endif()
endfunction()
