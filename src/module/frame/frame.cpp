#include "frame/frame.h"

int16_t module_main(int16_t, int16_t, int16_t) { return 0; }
