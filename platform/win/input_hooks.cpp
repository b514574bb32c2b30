#include "input_hooks.h"

#include "desktop_channel.h"
#include "message_queue.h"
#include "modules.h"
#include "window_registry.h"

#include <pm/kernel.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>

namespace pm::win {
namespace {

// One hook of the chain. It owns its module handle and so cannot be copied: a second destructor
// would free the module twice.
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
    // A failed load also sets loaded_, hence the test of entry_. The acquire pairs with the
    // release store in Entry(), so entry_ is read only after it was written.
    bool loaded() const { return loaded_.load(std::memory_order_acquire) && entry_; }

    // Loads the module on first need; null when it cannot be loaded or has no such entry.
    PFNHOOKINPUT Entry()
    {
        // Threads that come while the first one loads wait here for its result. A failure is final
        // for this object: entry_ stays null and later calls return it without another try.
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
// The hooks this process set, and the thread (its queue and anchor block) that set each.
struct SetHere {
    std::string module, entry;
    HAB hab;
    std::weak_ptr<MessageQueue> queue;
};
std::vector<SetHere> g_set_here;

void NoteSetHere(const std::string& module, const std::string& entry, HAB hab)
{
    std::lock_guard lock(g_mutex);
    for (const SetHere& s : g_set_here)
        if (s.module == module && s.entry == entry)
            return; // the first thread that set it keeps it, as the desktop keeps the first
    g_set_here.push_back(SetHere{module, entry, hab, CurrentQueue()});
}

void ForgetSetHere(const std::string& module, const std::string& entry)
{
    std::lock_guard lock(g_mutex);
    std::erase_if(g_set_here, [&](const SetHere& s) { return s.module == module && s.entry == entry; });
}

std::shared_ptr<const Chain> Snapshot()
{
    std::lock_guard lock(g_mutex);
    return g_chain;
}

} // namespace

void UpdateHookChain(const std::vector<protocol::HookInfo>& hooks)
{
    // Held to the end of the function, so that dropping the last reference to a hook, which frees
    // its module, does not happen under g_mutex.
    auto old = Snapshot();
    auto chain = std::make_shared<Chain>();
    for (const auto& info : hooks) {
        std::shared_ptr<InputHook> hook;
        if (old) {
            // Only the id is compared. From ids 1, 2 to 2, 3: hook 2 is carried over with its
            // module, 3 is new and not loaded yet, 1 is left out.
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

void GiveSessionKey(const QMSG& qmsg)
{
    std::vector<std::pair<std::shared_ptr<InputHook>, SetHere>> calls;
    {
        std::lock_guard lock(g_mutex);
        if (!g_chain)
            return;
        for (const auto& hook : *g_chain)
            for (const SetHere& s : g_set_here)
                if (s.module == hook->info().module && s.entry == hook->info().entry)
                    calls.emplace_back(hook, s);
    }
    // In the chain's order; each queue runs its tasks in the order they came.
    for (auto& [hook, s] : calls) {
        auto queue = s.queue.lock();
        if (!queue)
            continue; // its thread has no queue left to read
        auto message = std::make_shared<SentMessage>();
        message->SetTask([hook = hook, hab = s.hab, qmsg] {
            QMSG copy = qmsg;
            if (PFNHOOKINPUT entry = hook->Entry())
                entry(hab, &copy, 1 /* the message is being removed */);
        });
        queue->PushSent(std::move(message));
    }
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
        // dladdr gives the nearest symbol at or below an address, so the addresses must be equal;
        // otherwise an unlisted procedure could go by its neighbour's name.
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
    // Noted before the desktop hears of it: a key of the session may follow the chain at once.
    NoteSetHere(module, entry, hab);
    const auto status = AskDesktop([&](std::uint32_t req) { return pm::protocol::SetHook{req, module, entry}; });
    if (status == pm::protocol::kOk)
        return TRUE;
    ForgetSetHere(module, entry);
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
    ForgetSetHere(module, entry);
    return TRUE;
}
