#pragma once

// The host every test process sees: a fixed name and address, so that no test waits on the
// machine's resolver or depends on what it answers.

#include "KvDebugConst.h"

#include <QString>

namespace VelumixTest {

QString FixedHostName();
Kv::TKvHostResolver FixedHostResolver();

}  // namespace VelumixTest
