#include "MyStringTest.h"

void CMyStringTest::run() {}
