/*
 * Picks the engine's folders by testing write access, preferring one folder beside the program for
 * both cache and storage.
 */
#include "app/DataDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

// Creating files in a folder takes search permission (X_OK) as well as write permission.
bool CanWriteFolder(const QString& dir) {
    return !dir.isEmpty() && QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

EngineDirs ChooseEngineDirs(const QString& moduleDir) {
    const QString beside = moduleDir + QStringLiteral("/cache");
    // An existing cache folder must itself be writable (one left by another user is not).
    if (CanWriteFolder(moduleDir) && (!QFileInfo::exists(beside) || CanWriteFolder(beside)))
        return {beside, beside};
    // Here cache and storage part, so clearing the user's cache keeps the cookies.
    const QString sub = QStringLiteral("/oTide/Orvalis");
    return {QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + sub,
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + sub};
}
