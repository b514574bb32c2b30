/* The launch block: the named shared segment through which velkrin tells the hook library which key
 * to intercept and which program to start. */
#ifndef VELKRIN_LAUNCHBLOCK_H
#define VELKRIN_LAUNCHBLOCK_H

#include <pm/kernel.h>

extern CHAR SZSHAREDNAME[]; /* "\SHAREMEM\VELKRIN" */

/* Creates the launch block from the key name, the program path and the argument string (null when
 * absent) and fills it completely; its selector goes to *psel. Returns 0, or 183 when the name is
 * taken, or another refusal of the creation; a block that would exceed 65535 bytes is refused with
 * ERROR_NOT_ENOUGH_MEMORY before anything is created. Nothing is written unless the creation
 * succeeded. */
USHORT BUILDLAUNCHBLOCK(PSZ pszKeyName, PSZ pszProgramPath, PSZ pszArgument, PSEL psel);

#endif
