/* Basic types, handles, message-parameter helpers and the queue message record.
 *
 * Widths follow the 16-bit platform except where a 64-bit host cannot hold them:
 * message parameters and function pointers are pointer-sized, handles stay 32 bits
 * (never addresses), module handles and selectors 16 bits. */
#ifndef PM_BASE_H
#define PM_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PM_EXTERN_C_BEGIN extern "C" {
#define PM_EXTERN_C_END }
#else
#define PM_EXTERN_C_BEGIN
#define PM_EXTERN_C_END
#endif

/* Calling-convention keywords of the platform; the host has one convention. */
#define EXPENTRY
#define APIENTRY
#define FAR
#define NEAR
#define PASCAL

#ifndef VOID
#define VOID void
#endif

typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef USHORT BOOL;

typedef CHAR *PCHAR;
typedef CHAR *PCH;
typedef CHAR *PSZ;
typedef const CHAR *PCSZ;
typedef UCHAR *PUCHAR;
typedef BYTE *PBYTE;
typedef SHORT *PSHORT;
typedef USHORT *PUSHORT;
typedef LONG *PLONG;
typedef ULONG *PULONG;
typedef BOOL *PBOOL;
typedef VOID *PVOID;

#define TRUE 1
#define FALSE 0

/* Kernel handles: 16 bits. */
typedef USHORT SEL;
typedef SEL *PSEL;
typedef USHORT HMODULE;
typedef HMODULE *PHMODULE;
typedef USHORT TID;
typedef TID *PTID;
typedef USHORT PID;

/* Window-manager handles: 32-bit integers. */
typedef ULONG LHANDLE;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HWND;
typedef LHANDLE HPOINTER;
typedef HWND *PHWND;
#define NULLHANDLE ((LHANDLE)0)

typedef int (*PFN)(void);
typedef PFN *PPFN;

/* Message parameters carry addresses on the host, so they are pointer-sized. */
typedef VOID *MPARAM;
typedef MPARAM *PMPARAM;
typedef VOID *MRESULT;
typedef MRESULT *PMRESULT;

#define PM_MPBITS(mp) ((uintptr_t)(mp))

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(hwnd) ((MPARAM)(uintptr_t)(ULONG)(hwnd))
#define MPFROMCHAR(ch) ((MPARAM)(uintptr_t)(USHORT)(ch))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) \
    ((MPARAM)(uintptr_t)((ULONG)(USHORT)(s1) | ((ULONG)(USHORT)(s2) << 16)))
#define MPFROMSH2CH(s, uch1, uch2) \
    ((MPARAM)(uintptr_t)((ULONG)(USHORT)(s) | ((ULONG)(UCHAR)(uch1) << 16) | ((ULONG)(UCHAR)(uch2) << 24)))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))

#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)PM_MPBITS(mp))
#define CHAR1FROMMP(mp) ((UCHAR)PM_MPBITS(mp))
#define CHAR2FROMMP(mp) ((UCHAR)(PM_MPBITS(mp) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)(PM_MPBITS(mp) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)(PM_MPBITS(mp) >> 24))
#define SHORT1FROMMP(mp) ((USHORT)PM_MPBITS(mp))
#define SHORT2FROMMP(mp) ((USHORT)(PM_MPBITS(mp) >> 16))
#define LONGFROMMP(mp) ((ULONG)PM_MPBITS(mp))

#define MRFROMP(p) ((MRESULT)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) \
    ((MRESULT)(uintptr_t)((ULONG)(USHORT)(s1) | ((ULONG)(USHORT)(s2) << 16)))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMR(mr) ((PVOID)(mr))
#define SHORT1FROMMR(mr) ((USHORT)PM_MPBITS(mr))
#define SHORT2FROMMR(mr) ((USHORT)(PM_MPBITS(mr) >> 16))
#define LONGFROMMR(mr) ((ULONG)PM_MPBITS(mr))

#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) ((USHORT)(((UCHAR)(l)) | ((USHORT)((UCHAR)(h))) << 8))
#define LOUSHORT(l) ((USHORT)(ULONG)(l))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l)) >> 16))
#define LOUCHAR(w) ((UCHAR)(USHORT)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w)) >> 8))

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL, *PRECTL;

/* The queue message record. */
typedef struct _QMSG {
    HWND hwnd;
    USHORT msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
} QMSG, *PQMSG;

#endif
