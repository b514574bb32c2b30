// A process that loads the hook library by name and feeds its hook queue message records, for the
// multi-process tests of the key-press path. Commands, one per line on standard input:
//   load | unload                      -> result code
//   feed MSG FLAGS VK [REPEAT]         -> the hook's result, then "same" or "changed" for the record
//   start [COUNT]                      -> the start routine's result (called COUNT times)
//   settle                             -> waits until no child of this process is left; their count
//   zombies | fds                      -> zombie children; open descriptors of this process
#include <pm/kernel.h>
#include <pm/win.h>

#include <dirent.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using HookProc = BOOL (*)(HAB, PQMSG, USHORT);

std::vector<long> Children()
{
    std::vector<long> pids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return pids;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
        for (long pid; in >> pid;)
            pids.push_back(pid);
    }
    ::closedir(tasks);
    return pids;
}

int CountOpenDescriptors()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1; // the one opendir holds
}

HookProc AsHook(PFN pfn) { return reinterpret_cast<HookProc>(reinterpret_cast<void (*)()>(pfn)); }

} // namespace

int main()
{
    // Whatever this process inherited goes, so that any descriptor a started program holds above 2
    // can only have come from the platform.
    ::close_range(3, ~0u, 0);
    HMODULE hmod = 0;
    HookProc hook = nullptr, start = nullptr;
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "load") {
            char name[] = "VELKRINP", entry[] = "GENERICHOOKPROC";
            PFN pfn = nullptr;
            USHORT rc = DosLoadModule(nullptr, 0, name, &hmod);
            if (rc == 0)
                rc = DosGetProcAddr(hmod, entry, &pfn);
            hook = AsHook(pfn);
            // The start routine by its ordinal, as a module's second export.
            if (rc == 0)
                rc = DosGetProcAddr(hmod, reinterpret_cast<PSZ>(uintptr_t{2}), &pfn);
            start = AsHook(pfn);
            std::cout << rc << std::endl;
        } else if (cmd == "unload") {
            std::cout << DosFreeModule(hmod) << std::endl;
        } else if (cmd == "feed") {
            unsigned msg = 0, flags = 0, vk = 0, repeat = 1;
            in >> std::hex >> msg >> flags >> vk >> std::dec >> repeat;
            QMSG qmsg{};
            qmsg.hwnd = 0x80000123;
            qmsg.msg = static_cast<USHORT>(msg);
            qmsg.mp1 = MPFROMSH2CH(flags, repeat, 0x3F);
            qmsg.mp2 = MPFROM2SHORT(0, vk);
            qmsg.time = 123456;
            qmsg.ptl = {17, 42};
            const QMSG before = qmsg;
            const BOOL result = hook(7, &qmsg, 1);
            const bool same = std::memcmp(&before, &qmsg, sizeof qmsg) == 0;
            std::cout << result << (same ? " same" : " changed") << std::endl;
        } else if (cmd == "start") {
            int count = 1;
            in >> count;
            QMSG qmsg{};
            BOOL result = 0;
            for (int i = 0; i < count; ++i)
                result = start(0, &qmsg, 0);
            std::cout << result << std::endl;
        } else if (cmd == "settle") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!Children().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::cout << Children().size() << std::endl;
        } else if (cmd == "zombies") {
            int zombies = 0;
            for (long pid : Children()) {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), {});
                if (auto close = text.rfind(')'); close != std::string::npos && text.size() > close + 2 &&
                                                   text[close + 2] == 'Z')
                    ++zombies;
            }
            std::cout << zombies << std::endl;
        } else if (cmd == "fds") {
            std::cout << CountOpenDescriptors() << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
