// Global allocation functions that let a test see the bytes of one chosen block at the
// moment it is handed back. They live in a translation unit of their own, compiled without
// link-time optimisation, so that the optimiser sees a call of an ordinary operator delete
// and may treat stores before it as dead, exactly as it would in production code.
#pragma once

#include <cstddef>
#include <vector>

namespace watched {

// Starts watching the block at `block`: its bytes are copied when it is released, to the free
// store or to the secure pool.
void Watch(const void* block, std::size_t size);

// True once the watched block has been released; `Released()` then holds its bytes.
bool WasReleased();
const std::vector<unsigned char>& Released();

}  // namespace watched
