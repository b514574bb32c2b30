// The predefined window classes: each control declares its one class record at the end of its own
// file, and predefined_classes.cpp registers them all once, in every PM process, as the library
// loads.
#pragma once

#include "window_registry.h"

namespace pm::controls {

extern const pm::win::ClassRecord kFrameRecord;      // frame.cpp
extern const pm::win::ClassRecord kTitleBarRecord;   // title_bar.cpp
extern const pm::win::ClassRecord kMinMaxRecord;     // min_max.cpp
extern const pm::win::ClassRecord kMenuRecord;       // menu_window.cpp
extern const pm::win::ClassRecord kButtonRecord;     // button.cpp
extern const pm::win::ClassRecord kScrollBarRecord;  // scrollbar.cpp
extern const pm::win::ClassRecord kMleRecord;        // mle.cpp
extern const pm::win::ClassRecord kMessageBoxRecord; // message_box.cpp

} // namespace pm::controls
