// Arbitrary settings file contents, section and key names through the settings reader.
// The file lives in memory-backed /dev/shm (a temporary folder when that is missing).

#include "FuzzInput.h"
#include "core/Settings.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

char g_path[256];   // plain storage: still valid when the exit handler runs

void RemoveFile() { unlink(g_path); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(g_path, sizeof g_path, "%s/otide-fuzz-settings-%d.ini", dir, static_cast<int>(getpid()));
    atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const QString section = in.Choice(2) ? QStringLiteral("VEXTA") : in.Text();
    const QString key = in.Choice(2) ? QStringLiteral("WEBBASE") : in.Text();
    const QString def = in.Text();
    const int capacity = static_cast<int>(in.Byte()) - 8;
    const int intDef = in.Int();
    const QByteArray contents = in.Rest();

    const QString path = QString::fromLocal8Bit(g_path);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(contents);
    }

    const QString text = Settings::ReadTextFrom(path, section, key, def, capacity);
    FUZZ_CHECK(capacity <= 1 ? text.isEmpty() : text.size() <= capacity - 1);
    // Without "=" nothing is a key: the default, cut to the capacity.
    if (!contents.contains('=')) {
        FUZZ_CHECK(text == (capacity <= 1 ? QString() : def.left(capacity - 1)));
        FUZZ_CHECK(Settings::ReadIntFrom(path, section, key, intDef) == static_cast<quint32>(intDef));
    } else {
        (void)Settings::ReadIntFrom(path, section, key, intDef);
    }

    // The [VEXTA] readers over the same file, and the web base that is never empty and never
    // ends in "/".
    Settings::SetPath(path);
    (void)Settings::ReadText(key, def, capacity);
    (void)Settings::ReadInt(key, intDef);
    const QString base = Settings::WebBaseUrl();
    FUZZ_CHECK(!base.isEmpty() && !base.endsWith(QLatin1Char('/')));

    // A missing file gives the defaults.
    FUZZ_CHECK(Settings::ReadTextFrom(path + QStringLiteral(".none"), section, key, def, 512) == def.left(511));
    return 0;
}
