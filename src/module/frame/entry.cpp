// The module entry that the host calls once.
#include "frame/frame.h"
#include "platform.h"

int16_t module_entry(int16_t word1, int16_t word2, int16_t word3)
{
    module_main(word1, word2, word3);
    return 0;
}
