/* Ids of the control program's resources, shared by velkrin.rc and the program. */
#ifndef VELKRIN_RESOURCE_IDS_H
#define VELKRIN_RESOURCE_IDS_H

#define ID_CONTROLWINDOW 256 /* dialog template of the control window */
#define ID_HOOKCHECKBOX 257  /* the check box that turns the hook on and off */

#endif
