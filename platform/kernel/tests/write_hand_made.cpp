// Writes one of the hand-made resource files, as pmrc writes a compiled script during the build.
//   pm_write_hand_made program|program-extra|module|twice|hello-dialog OUTPUT
#include "hand_made.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    using namespace pm::test;
    if (argc != 3) {
        std::fprintf(stderr, "usage: pm_write_hand_made program|program-extra|module|twice|hello-dialog OUTPUT\n");
        return 2;
    }
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (std::strcmp(argv[1], "program") == 0)
        bytes = kProgramFile, size = sizeof kProgramFile;
    else if (std::strcmp(argv[1], "program-extra") == 0)
        bytes = kProgramExtraFile, size = sizeof kProgramExtraFile;
    else if (std::strcmp(argv[1], "module") == 0)
        bytes = kModuleFile, size = sizeof kModuleFile;
    else if (std::strcmp(argv[1], "twice") == 0)
        bytes = kTwiceFile, size = sizeof kTwiceFile;
    else if (std::strcmp(argv[1], "hello-dialog") == 0)
        bytes = kHelloDialogFile, size = sizeof kHelloDialogFile;
    else {
        std::fprintf(stderr, "pm_write_hand_made: no file named %s\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return out.flush() ? 0 : 1;
}
