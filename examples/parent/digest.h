// The parent's shared library: the SHA-256 digest of a text, in lower-case hex.
#pragma once

#include <string>

#if defined(_WIN32)
#define PARENT_DIGEST_API __declspec(dllexport)
#else
#define PARENT_DIGEST_API __attribute__((visibility("default")))
#endif

PARENT_DIGEST_API std::string ParentDigestHex(const std::string& text);
