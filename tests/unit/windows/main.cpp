#include "core/Settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No settings file: the built-in web base URL applies.
    QTemporaryDir dir;
    Settings::SetPath(dir.filePath("vexta.ini"));
    return RUN_ALL_TESTS();
}
