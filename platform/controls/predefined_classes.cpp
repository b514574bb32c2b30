#include "predefined_classes.h"

namespace pm::controls {
namespace {

// The records are constant data (addresses and numbers), in place before any constructor of the
// library runs, this one included.
const pm::win::ClassRecord* const kPredefinedClasses[] = {
    &kFrameRecord,  &kTitleBarRecord,  &kMinMaxRecord, &kMenuRecord,
    &kButtonRecord, &kScrollBarRecord, &kMleRecord,    &kMessageBoxRecord,
};

struct Registration {
    Registration()
    {
        for (const pm::win::ClassRecord* record : kPredefinedClasses)
            pm::win::Registry().RegisterClass(*record);
    }
} g_registration;

} // namespace
} // namespace pm::controls
