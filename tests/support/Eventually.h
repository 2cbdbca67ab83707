#pragma once

#include <functional>

// The one way a test waits for something other than a task (tasks: awaitTask in TestAwait.h).
// Runs the event loop until `condition` holds or `timeoutMs` has passed, and answers condition().
// Between looks it sleeps in the event loop (a 5 ms timer wakes it), so a waiting test leaves the
// cores to the programs it waits for.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 20000);
