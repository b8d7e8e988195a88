/// \file
/// The version of this library, for code that must tell releases apart at compile time. The
/// build checks these against the project's version, so the two never drift apart.
#pragma once

#define SECUREBLOCKS_VERSION_MAJOR 1  ///< Changes when the interface changes incompatibly.
#define SECUREBLOCKS_VERSION_MINOR 0  ///< Changes when the interface grows compatibly.
#define SECUREBLOCKS_VERSION_PATCH 0  ///< Changes for fixes that leave the interface as it is.
