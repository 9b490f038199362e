#pragma once
// Where the browser engine keeps its cache and its persistent storage (cookies, local storage).

#include <QString>

struct EngineDirs {
    QString cache;
    QString storage;
};

// The "cache" folder beside the program when that can be written (a copied or demo folder);
// otherwise, as for an installed program, the user's own folders:
// $XDG_CACHE_HOME/oTide/Orvalis and $XDG_DATA_HOME/oTide/Orvalis.
EngineDirs ChooseEngineDirs(const QString& moduleDir);

// The folder can be written by this process (permissions and read-only mounts).
bool CanWriteFolder(const QString& dir);
