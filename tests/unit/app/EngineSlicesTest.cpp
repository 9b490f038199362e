#include "app/EngineSlices.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Work the engine hands back while it shuts down arrives after the first slice; every slice
// must keep the loop running for its whole gap, or that work is dropped at exit.
TEST(EngineSlices, WorkArrivingDuringTheSlicesIsHandled) {
    int argc = 1;
    char name[] = "t_app_engine_slices";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    bool early = false, late = false, afterwards = false;
    QTimer::singleShot(0, &app, [&] { early = true; });
    QTimer::singleShot(250, &app, [&] { late = true; });
    QTimer::singleShot(60000, &app, [&] { afterwards = true; });
    RunEngineSlices(10, 100);
    EXPECT_TRUE(early);
    EXPECT_TRUE(late);
    EXPECT_FALSE(afterwards);
}

}  // namespace
