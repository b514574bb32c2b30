// A process that holds kernel objects for multi-process tests. It reads commands from standard input,
// one per line, and answers each with one line:
//   alloc NAME SIZE | get NAME | free           -> the result code (and the segment's size for get)
//   poke OFFSET BYTE | peek OFFSET              -> byte values of the segment last allocated or got
//   load MODULE | unload                        -> the result code
//   call ENTRY [ARG]                            -> the entry's result: ULONG entry(ULONG)
#include <pm/kernel.h>

#include <iostream>
#include <sstream>
#include <string>

int main()
{
    SEL sel = 0;
    HMODULE hmod = 0;
    std::string line;
    std::cout << "ready" << std::endl;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "alloc") {
            std::string name;
            unsigned size = 0;
            in >> name >> size;
            std::cout << DosAllocShrSeg(static_cast<USHORT>(size), name.data(), &sel) << std::endl;
        } else if (cmd == "get") {
            std::string name;
            in >> name;
            std::cout << DosGetShrSeg(name.data(), &sel) << std::endl;
        } else if (cmd == "free") {
            std::cout << DosFreeSeg(sel) << std::endl;
        } else if (cmd == "poke") {
            unsigned offset = 0, value = 0;
            in >> offset >> value;
            static_cast<PBYTE>(MAKEP(sel, offset))[0] = static_cast<BYTE>(value);
            std::cout << 0 << std::endl;
        } else if (cmd == "peek") {
            unsigned offset = 0;
            in >> offset;
            std::cout << unsigned(static_cast<PBYTE>(MAKEP(sel, offset))[0]) << std::endl;
        } else if (cmd == "load") {
            std::string name;
            in >> name;
            std::cout << DosLoadModule(nullptr, 0, name.data(), &hmod) << std::endl;
        } else if (cmd == "unload") {
            std::cout << DosFreeModule(hmod) << std::endl;
        } else if (cmd == "call") {
            std::string entry;
            unsigned long arg = 0;
            in >> entry >> arg;
            PFN pfn = nullptr;
            if (USHORT rc = DosGetProcAddr(hmod, entry.data(), &pfn)) {
                std::cout << "error " << rc << std::endl;
                continue;
            }
            std::cout << reinterpret_cast<ULONG (*)(ULONG)>(reinterpret_cast<void (*)()>(pfn))(static_cast<ULONG>(arg)) << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
