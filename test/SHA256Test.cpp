#include "SHA256Test.h"

void CSHA256Test::run() {}
