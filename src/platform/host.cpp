#include "platform/host.h"

#include <cstdio>

// Placeholder until the terminal platform lands.
int run_host(int, char**)
{
    std::fputs("varok: not built yet\n", stderr);
    return 2;
}
