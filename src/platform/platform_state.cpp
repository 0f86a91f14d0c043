#include "platform/platform_state.h"

PlatformState platform;
