#pragma once
#include "support/Wait.h"

// Runs the event loop until the condition holds or the (generous) limit passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 15000)
{
    return testsupport::WaitFor(condition, limitMs);
}
