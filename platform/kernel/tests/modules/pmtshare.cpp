/*
 * Exports functions that read and write two variables starting at 7, one in shared data and one
 * ordinary, so a caller can tell shared state from per-process state.
 */
#include <pm/kernel.h>

extern "C" {

PM_SHARED_DATA ULONG SHAREDVALUE = 7;
PM_SHARED_DATA CHAR SHAREDNAME[] = "pmtshare";
ULONG PRIVATEVALUE = 7;

ULONG PMTGET(ULONG which) { return which ? PRIVATEVALUE : SHAREDVALUE; }

ULONG PMTSET(ULONG value)
{
    SHAREDVALUE = value;
    PRIVATEVALUE = value;
    return value;
}

ULONG PMTNAME(ULONG) { return static_cast<ULONG>(SHAREDNAME[0]); }
}
