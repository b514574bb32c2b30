// The table that the build makes from a module definition file and links into the module, where
// the loader finds it by the name PM_MODULE_INFO.
#pragma once

#include <cstdint>

#define PM_MODULE_INFO_VERSION 1

struct PmModuleExport {
    std::uint16_t ordinal; // 0: exported by name only
    const char* name;
};

struct PmModuleInfo {
    std::uint32_t version;
    const char* name;      // upper case, as in the LIBRARY statement
    std::uint32_t shared;  // DATA SINGLE SHARED: PM_SHARED_DATA_START/END bound the shared pages
    std::uint32_t export_count;
    const PmModuleExport* exports;
};
