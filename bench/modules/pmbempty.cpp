/*
 * An input hook that does no work of its own.
 */
#include <pm/base.h>

// FALSE lets the message travel on; C linkage keeps the name unmangled for lookup.
extern "C" BOOL EXPENTRY EMPTYHOOKPROC(HAB, PQMSG, USHORT) { return FALSE; }
