/*
 * Checks where ChooseEngineDirs puts the engine's cache and storage: both in the program folder's
 * "cache" while that can be written, otherwise in two separate folders under the user's XDG cache
 * and data homes.
 */
#include "app/DataDirs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {
// The variables are process-wide and stay set after the object is gone, so a test makes its own
// XdgHome before it calls ChooseEngineDirs.
struct XdgHome {
    QTemporaryDir home;
    XdgHome() {
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache-home").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data-home").toUtf8());
    }
};
}  // namespace

TEST(DataDirs, WritableProgramFolderKeepsTheCacheBesideTheProgram) {
    XdgHome xdg;
    QTemporaryDir app;
    const EngineDirs d = ChooseEngineDirs(app.path());
    EXPECT_EQ(d.cache, app.path() + "/cache");
    EXPECT_EQ(d.storage, app.path() + "/cache");
}

TEST(DataDirs, ReadOnlyProgramFolderOrCacheUsesTheUsersFolders) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes any folder; the ordinary-user layout is covered end to end";
    XdgHome xdg;
    QTemporaryDir app;
    // A cache folder the program cannot write, in a folder it can.
    ASSERT_TRUE(QDir(app.path()).mkdir("cache"));
    // Read and execute without write: the folder exists and can be entered, but nothing can be
    // created in it.
    QFile::setPermissions(app.path() + "/cache", QFile::ReadOwner | QFile::ExeOwner);
    EngineDirs d = ChooseEngineDirs(app.path());
    EXPECT_EQ(d.cache, xdg.home.path() + "/cache-home/oTide/Orvalis");
    EXPECT_EQ(d.storage, xdg.home.path() + "/data-home/oTide/Orvalis");
    // The program's folder itself read-only.
    QFile::setPermissions(app.path(), QFile::ReadOwner | QFile::ExeOwner);
    d = ChooseEngineDirs(app.path());
    EXPECT_EQ(d.cache, xdg.home.path() + "/cache-home/oTide/Orvalis");
    // Write permission returns before app is destroyed, because removing the "cache" entry needs a
    // writable parent folder.
    QFile::setPermissions(app.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(app.path() + "/cache", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
