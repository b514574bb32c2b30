// A module that carries dialog templates among its resources, for WinLoadDlg with a module handle.
#include <pm/base.h>

extern "C" ULONG PMDLGVERSION() { return 1; }
