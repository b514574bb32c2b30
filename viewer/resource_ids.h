/* Ids of the viewer's resources and menu commands, shared by kardo.rc and the program. */
#ifndef KARDO_RESOURCE_IDS_H
#define KARDO_RESOURCE_IDS_H

#define ID_RESOURCE 1 /* the frame's resources: its menu */
#define IDM_FILE 0
#define IDM_OPEN 2
#define IDM_CLEAR 3

#endif
