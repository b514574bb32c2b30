/*
 * Holds one number, 7 until set, behind entries callable as ULONG entry(ULONG).
 */
#include <pm/kernel.h>

extern "C" {

ULONG VALUE = 7;

ULONG PMTGET(ULONG) { return VALUE; }
ULONG PMTSET(ULONG value) { return VALUE = value; }
}
