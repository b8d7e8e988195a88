// The parent project's own platform layer (a stand-in): a name that clashes with ours as a
// target name, and nothing else.
#pragma once

const char* ParentPlatformName();
