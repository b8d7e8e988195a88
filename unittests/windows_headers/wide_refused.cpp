// Compiled with UNICODE by a test that expects the compilation to fail with the opt-in
// header's own message: the components have no wide width names to give.
#include <SecureBlocks/TChar.h>
