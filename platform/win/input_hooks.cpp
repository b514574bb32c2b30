#include "input_hooks.h"

#include "desktop_channel.h"
#include "modules.h"

#include <pm/kernel.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>

namespace pm::win {
namespace {

class InputHook {
public:
    InputHook(const protocol::HookInfo& info) : info_(info) {}
    ~InputHook()
    {
        if (module_)
            DosFreeModule(module_);
    }
    InputHook(const InputHook&) = delete;
    InputHook& operator=(const InputHook&) = delete;

    std::uint32_t id() const { return info_.id; }
    const protocol::HookInfo& info() const { return info_; }
    bool loaded() const { return loaded_.load(std::memory_order_acquire) && entry_; }

    // Loads the module on first need; null when it cannot be loaded or has no such entry.
    PFNHOOKINPUT Entry()
    {
        std::call_once(once_, [this] {
            HMODULE hmod = 0;
            if (DosLoadModule(nullptr, 0, const_cast<PSZ>(info_.module.c_str()), &hmod) == 0) {
                PFN pfn = nullptr;
                if (DosGetProcAddr(hmod, const_cast<PSZ>(info_.entry.c_str()), &pfn) == 0 && pfn) {
                    module_ = hmod;
                    entry_ = reinterpret_cast<PFNHOOKINPUT>(reinterpret_cast<void (*)()>(pfn));
                } else {
                    DosFreeModule(hmod);
                }
            }
            loaded_.store(true, std::memory_order_release);
        });
        return entry_;
    }

private:
    protocol::HookInfo info_;
    std::once_flag once_;
    std::atomic<bool> loaded_{false};
    HMODULE module_ = 0;
    PFNHOOKINPUT entry_ = nullptr;
};

using Chain = std::vector<std::shared_ptr<InputHook>>;

std::mutex g_mutex;
std::shared_ptr<const Chain> g_chain;

std::shared_ptr<const Chain> Snapshot()
{
    std::lock_guard lock(g_mutex);
    return g_chain;
}

} // namespace

void UpdateHookChain(const std::vector<protocol::HookInfo>& hooks)
{
    auto old = Snapshot();
    auto chain = std::make_shared<Chain>();
    for (const auto& info : hooks) {
        std::shared_ptr<InputHook> hook;
        if (old) {
            auto it = std::find_if(old->begin(), old->end(), [&](const auto& h) { return h->id() == info.id; });
            if (it != old->end())
                hook = *it;
        }
        chain->push_back(hook ? hook : std::make_shared<InputHook>(info));
    }
    {
        std::lock_guard lock(g_mutex);
        g_chain = chain->empty() ? nullptr : std::shared_ptr<const Chain>(std::move(chain));
    }
    // The hooks that left are freed, with their modules, once no call of theirs is running.
}

bool CallInputHooks(HAB hab, QMSG& qmsg)
{
    auto chain = Snapshot();
    if (!chain)
        return false;
    for (const auto& hook : *chain)
        if (PFNHOOKINPUT entry = hook->Entry(); entry && entry(hab, &qmsg, 1 /* the message is being removed */))
            return true;
    return false;
}

std::vector<HookState> HookChainState()
{
    std::vector<HookState> state;
    if (auto chain = Snapshot())
        for (const auto& hook : *chain)
            state.push_back(HookState{hook->info().module, hook->info().entry, hook->loaded()});
    return state;
}

} // namespace pm::win

using namespace pm::win;

namespace {

// (module, entry) of a hook procedure: the module's name, and the exported name whose address is
// the procedure's; the host's symbol table when the module's own table does not list it.
bool NameHook(PFN pfn, HMODULE hmod, std::string& module, std::string& entry)
{
    char name[260] = {};
    if (!pfn || DosGetModName(hmod, sizeof name, name) != 0)
        return false;
    module = name;
    entry = pm::ExportNameOf(hmod, pfn);
    if (entry.empty()) {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(pfn), &info) && info.dli_sname &&
            info.dli_saddr == reinterpret_cast<void*>(pfn))
            entry = info.dli_sname;
    }
    return !entry.empty();
}

} // namespace

namespace {

// A system input hook as the desktop knows it; false for any other kind of hook.
bool NameSystemInputHook(HAB hab, HMQ hmq, SHORT iHook, PFN pfnHook, HMODULE hmod, std::string& module,
                         std::string& entry)
{
    return hab && hmq == NULLHANDLE && iHook == HK_INPUT && NameHook(pfnHook, hmod, module, entry);
}

} // namespace

extern "C" BOOL APIENTRY WinSetHook(HAB hab, HMQ hmq, SHORT iHook, PFN pfnHook, HMODULE hmod)
{
    std::string module, entry;
    if (!NameSystemInputHook(hab, hmq, iHook, pfnHook, hmod, module, entry))
        return FALSE;
    const auto status = AskDesktop([&](std::uint32_t req) { return pm::protocol::SetHook{req, module, entry}; });
    if (status == pm::protocol::kOk)
        return TRUE;
    if (status == pm::protocol::kRefused)
        std::fprintf(stderr,
                     "pm: WinSetHook: the desktop refused the hook %s.%s: a program may set %zu system hooks and "
                     "the desktop holds %zu in all.\n",
                     module.c_str(), entry.c_str(), pm::protocol::kMaxHooksPerProgram, pm::protocol::kMaxHooks);
    return FALSE;
}

extern "C" BOOL APIENTRY WinReleaseHook(HAB hab, HMQ hmq, SHORT iHook, PFN pfnHook, HMODULE hmod)
{
    std::string module, entry;
    if (!NameSystemInputHook(hab, hmq, iHook, pfnHook, hmod, module, entry))
        return FALSE;
    SendToDesktop(pm::protocol::ReleaseHook{module, entry});
    return TRUE;
}
