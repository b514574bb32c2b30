#include "owners.h"

#include <mutex>
#include <set>

namespace pm::win {
namespace {

struct PopupClasses {
    std::mutex mutex;
    std::set<std::string> keys;
};

PopupClasses& Popups()
{
    static PopupClasses popups;
    return popups;
}

} // namespace

void MarkPopupClass(const std::string& class_key)
{
    auto& p = Popups();
    std::lock_guard lock(p.mutex);
    p.keys.insert(class_key);
}

bool IsPopupClass(const std::string& class_key)
{
    auto& p = Popups();
    std::lock_guard lock(p.mutex);
    return p.keys.count(class_key) != 0;
}

HWND DesktopOwnerLocked(const WindowTree& tree, HWND owner, HWND self)
{
    auto top = owner > HWND_BOTTOM ? tree.TopOf(owner) : nullptr;
    return top && top->hwnd != self ? top->hwnd : NULLHANDLE;
}

} // namespace pm::win
