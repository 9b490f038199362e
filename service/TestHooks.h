#pragma once
// Test hooks (off unless --test-hooks): pages report every call the host makes in them, and a
// test can make a page send a packet through its bridge or close itself (window.close()).
// End-to-end tests read and drive the pages this way, as a person reads and clicks them.

class QHttpServer;

namespace otide::service {
void installTestHooks(QHttpServer& server);
}
