/* Ids shared by the sample's program, its hook and its resource script. */
#define ID_RESOURCE 1
#define IDM_SAMPLE 10
#define IDM_ABOUT 11
#define ID_ABOUT 20
#define DID_CLOSE 21
#define WM_HOOKSAWKEY (WM_USER + 7)
