// Linked into the GoogleTest programs of a build against a static C library. GoogleTest can
// stream its results to a socket, for which it resolves the host with getaddrinfo; the static
// C library's getaddrinfo loads name-service modules at run time, which is what such a build
// must not do. These take its place: no address can be resolved, so that feature reports
// its failure as it would for an unknown host, and no run-time loader is linked in.
#include <netdb.h>

extern "C" {

int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** result) {
  if (result != nullptr) *result = nullptr;
  return EAI_FAIL;
}

void freeaddrinfo(struct addrinfo*) noexcept {}

}  // extern "C"
