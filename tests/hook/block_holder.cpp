// Creates the launch block from its arguments (key name, program path, optional argument string),
// prints the result, holds the block until its standard input ends, then frees it and says "freed".
#include "launchblock.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    SEL sel = 0;
    const USHORT rc = BUILDLAUNCHBLOCK(argv[1], argv[2], argc > 3 ? argv[3] : nullptr, &sel);
    std::cout << rc << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    if (rc == 0)
        DosFreeSeg(sel);
    std::cout << "freed" << std::endl;
    return 0;
}
