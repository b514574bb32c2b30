// The start routine alone, so that a lookup of the hook entry fails.
#include <pm/win.h>

extern "C" BOOL EXPENTRY GENERICHOOKSTARTPROCESS(HAB, PQMSG, USHORT) { return 1; }
