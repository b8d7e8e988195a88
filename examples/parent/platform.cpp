/*
 * Hands out a string literal, which callers must not free.
 */
#include "platform.h"

const char* ParentPlatformName() { return "parent platform"; }
