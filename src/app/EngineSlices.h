#pragma once
// The engine's last work at shutdown: it runs on this thread's event loop, so each slice
// runs that loop for the whole gap (events arriving meanwhile are handled), not just once.

// count slices of gapMs each; about count x gapMs in all. UI thread, event loop not running.
void RunEngineSlices(int count, int gapMs);
