/* The launch block, in order: the key name, the program path, the program name (the program path cut
 * before its first "."), the argument string and one more zero byte, each string with its zero byte
 * and no gap. From the program name on it is the argument block that the hook hands unchanged to
 * DosExecPgm. */
#include "launchblock.h"

#include <cstring>

CHAR SZSHAREDNAME[] = "\\SHAREMEM\\VELKRIN";

USHORT BUILDLAUNCHBLOCK(PSZ pszKeyName, PSZ pszProgramPath, PSZ pszArgument, PSEL psel)
{
    PSZ pszDot;
    ULONG ulL1, ulL2, ulL3, ulL4, ulSize;
    USHORT usRc;
    PCHAR pchBlock;

    pszDot = std::strstr(pszProgramPath, ".");
    ulL1 = (ULONG)std::strlen(pszKeyName) + 1;
    ulL2 = (ULONG)std::strlen(pszProgramPath) + 1;
    ulL3 = pszDot ? (ULONG)(pszDot - pszProgramPath) + 1 : ulL2;
    ulL4 = pszArgument ? (ULONG)std::strlen(pszArgument) + 1 : 1;

    /* The lengths are counted in 32 bits so that a block too large for one segment is refused
     * instead of being created short and overrun. */
    ulSize = ulL1 + ulL2 + ulL3 + ulL4 + 1;
    if (ulSize > 65535)
        return ERROR_NOT_ENOUGH_MEMORY;

    usRc = DosAllocShrSeg((USHORT)ulSize, SZSHAREDNAME, psel);
    if (usRc != 0)
        return usRc;

    pchBlock = (PCHAR)MAKEP(*psel, 0);
    std::memcpy(pchBlock, pszKeyName, ulL1);
    std::memcpy(pchBlock + ulL1, pszProgramPath, ulL2);
    std::memcpy(pchBlock + ulL1 + ulL2, pszProgramPath, ulL3 - 1);
    pchBlock[ulL1 + ulL2 + ulL3 - 1] = '\0';
    if (pszArgument)
        std::memcpy(pchBlock + ulL1 + ulL2 + ulL3, pszArgument, ulL4);
    else
        pchBlock[ulL1 + ulL2 + ulL3] = '\0';
    pchBlock[ulL1 + ulL2 + ulL3 + ulL4] = '\0';
    return 0;
}
