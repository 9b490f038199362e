#include "core/Settings.h"

#include "core/LogCategories.h"
#include "core/Packet.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringConverter>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <optional>

#include <fcntl.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_pathLock;
QString g_path;

// The file's whole text, decoded; nullopt when it is missing or no regular file.
std::optional<QString> ReadSettingsText(const QString& path) {
    QByteArray data;
    bool cut = false;
    if (!Settings::ReadRegularFile(path, &data, Settings::kMaxSettingsBytes, &cut)) return std::nullopt;
    if (cut) {
        // A line split at the bound would read as a shorter value: only whole lines count.
        const qsizetype lastEnd = data.lastIndexOf('\n');
        data.truncate(lastEnd < 0 ? 0 : lastEnd);
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            qCWarning(lcSettings, "settings file %s is larger than %lld bytes: only the first %lld are read, "
                                  "keys beyond them have their defaults",
                      QFile::encodeName(path).constData(), (long long)Settings::kMaxSettingsBytes,
                      (long long)Settings::kMaxSettingsBytes);
    }
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    // A file saved by a Korean Windows editor without UTF-8 is read in its code page instead.
    if (utf8.hasError()) text = CPacket::FromAnsi(data.constData(), data.size()).GetText();
    return text;
}

// What identifies one content of the file: a write changes its size, its modification or its
// change time (the change time cannot be set back).
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// A file's times may lag its writes by the file system's granularity (two seconds on FAT):
// a text read this soon after the file's last change may not be its last one, so it is not kept.
constexpr qint64 kSettledNs = 3'000'000'000LL;

qint64 Ns(const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

struct CachedText {
    FileStamp stamp;
    QString text;
    // Keys found in that text (section and key, folded), so that a key read at every use is
    // looked for once per content of the file.
    QHash<QString, std::optional<QString>> values;
};
QMutex g_cacheLock;
QHash<QString, CachedText> g_cache;

// The raw (trimmed) value of the first key of that name in the first section of that name
// that has it; nullopt when the section or the key is missing.
std::optional<QString> ValueIn(const QString& text, const QString& section, const QString& key) {
    const QString wantedKey = key.trimmed();
    const QString wantedSection = section.trimmed();

    bool inSection = false;
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = rawLine.trimmed();  // also drops the CR of CRLF
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            const QStringView name = close > 0 ? line.mid(1, close - 1) : line.mid(1);
            inSection = name.trimmed().compare(wantedSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).trimmed().compare(wantedKey, Qt::CaseInsensitive) != 0) continue;
        return line.mid(eq + 1).trimmed().toString();
    }
    return std::nullopt;
}

// Keys' values in the file as it is now, all from one state of it. Keys are read at every use;
// a file that has not changed since its text was kept costs one stat, not an open, a read and
// a decode, and a key already looked for in that text is not looked for again, so that a
// reader on a busy path (every page call asks for the service's origins) does not touch the disk.
QList<std::optional<QString>> CachedValues(const QString& path, const QString& section, const QStringList& keys) {
    QList<std::optional<QString>> values;
    auto in = [&](const std::optional<QString>& text) {
        for (const QString& key : keys)
            values.append(text ? ValueIn(*text, section, key) : std::nullopt);
        return values;
    };
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        QMutexLocker lock(&g_cacheLock);
        g_cache.remove(path);
        return in(ReadSettingsText(path));   // missing or special: as it reads without a cache
    }
    const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        QMutexLocker lock(&g_cacheLock);
        const auto it = g_cache.find(path);
        if (it != g_cache.end() && it->stamp == stamp) {
            const QString folded = section.trimmed().toCaseFolded() + QChar(0);
            for (const QString& key : keys) {
                const QString valueKey = folded + key.trimmed().toCaseFolded();
                auto v = it->values.constFind(valueKey);
                if (v == it->values.constEnd())
                    v = it->values.insert(valueKey, ValueIn(it->text, section, key));
                values.append(*v);
            }
            return values;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::optional<QString> text = ReadSettingsText(path);
    QMutexLocker lock(&g_cacheLock);
    // Kept only once the file has settled; a clock set back makes it look unsettled, read again.
    const qint64 age = Ns(now) - std::max(Ns(stamp.mtime), Ns(stamp.ctime));
    if (text && age >= kSettledNs) {
        if (g_cache.size() >= 16) g_cache.clear();   // a few files in a run; tests use many
        g_cache.insert(path, CachedText{stamp, *text, {}});
    } else {
        g_cache.remove(path);
    }
    return in(text);
}

// The value of `key` in `path`, as CachedValues gives it; nullopt when the file, the section
// or the key is missing.
std::optional<QString> FindValue(const QString& path, const QString& section, const QString& key) {
    if (path.isEmpty()) return std::nullopt;
    return CachedValues(path, section, {key}).front();
}


QString StripQuotes(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

QString Cut(const QString& value, int capacity) {
    if (capacity <= 1) return QString();
    return value.size() > capacity - 1 ? value.left(capacity - 1) : value;
}

// Leading blanks, an optional sign, then decimal digits; wraps like the 32-bit profile read.
quint32 LeadingInteger(const QString& value) {
    qsizetype i = 0;
    while (i < value.size() && (value.at(i) == QLatin1Char(' ') || value.at(i) == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < value.size() && (value.at(i) == QLatin1Char('-') || value.at(i) == QLatin1Char('+'))) {
        negative = value.at(i) == QLatin1Char('-');
        ++i;
    }
    quint32 result = 0;
    for (; i < value.size(); ++i) {
        const char16_t u = value.at(i).unicode();
        if (u < '0' || u > '9') break;
        result = result * 10u + static_cast<quint32>(u - '0');
    }
    return negative ? 0u - result : result;
}

const QString kSection = QStringLiteral("VEXTA");

}  // namespace

namespace Settings {

void SetPath(const QString& path) {
    QMutexLocker locker(&g_pathLock);
    g_path = path;
}

QString SettingsPath() {
    {
        QMutexLocker locker(&g_pathLock);
        if (!g_path.isEmpty()) return g_path;
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath() + QStringLiteral("/vexta.ini");
    return QString();
}

QString ReadTextFrom(const QString& path, const QString& section, const QString& key,
                     const QString& def, int capacity) {
    const std::optional<QString> raw = FindValue(path, section, key);
    return Cut(raw ? StripQuotes(*raw) : def, capacity);
}

quint32 ReadIntFrom(const QString& path, const QString& section, const QString& key, int def) {
    const std::optional<QString> raw = FindValue(path, section, key);
    if (!raw) return static_cast<quint32>(def);
    const QString value = StripQuotes(*raw);
    // A key written with nothing after "=" reads as absent, as the profile read does.
    if (value.isEmpty()) return static_cast<quint32>(def);
    return LeadingInteger(value);
}

QString ReadText(const QString& key, const QString& def, int capacity) {
    return ReadTextFrom(SettingsPath(), kSection, key, def, capacity);
}

quint32 ReadInt(const QString& key, int def) {
    return ReadIntFrom(SettingsPath(), kSection, key, def);
}

bool ReadRegularFile(const QString& path, QByteArray* data) {
    bool cut = false;
    return ReadRegularFile(path, data, -1, &cut);
}

bool ReadRegularFile(const QString& path, QByteArray* data, qint64 maxBytes, bool* cut) {
    *cut = false;
    // Opened without blocking (a FIFO without a writer would hold open() itself), then checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (maxBytes < 0) {
        *data = file.readAll();
        return true;
    }
    // One byte past the bound tells whether there is more, without reading the rest.
    *data = file.read(maxBytes + 1);
    if (data->size() > maxBytes) {
        data->truncate(maxBytes);
        *cut = true;
    }
    return true;
}

std::optional<bool> ParseBool(const QString& value) {
    const QString v = value.trimmed().toLower();
    for (const char* on : {"1", "true", "yes", "on"})
        if (v == QLatin1String(on)) return true;
    for (const char* off : {"0", "false", "no", "off"})
        if (v == QLatin1String(off)) return false;
    return std::nullopt;
}

bool ReadBoolFrom(const QString& path, const QString& section, const QString& key, bool def) {
    const std::optional<QString> raw = FindValue(path, section, key);
    if (!raw) return def;
    const QString value = StripQuotes(*raw);
    if (value.trimmed().isEmpty()) return def;
    if (const std::optional<bool> b = ParseBool(value)) return *b;
    QString shown = value.left(40);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    qCWarning(lcSettings, "settings: %s=%s is not an on/off word (1/true/yes/on, 0/false/no/off): read as on",
              key.toUtf8().constData(), shown.toUtf8().constData());
    return true;
}

bool ReadBool(const QString& key, bool def) {
    return ReadBoolFrom(SettingsPath(), kSection, key, def);
}

bool IsRegularOrMissing(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

namespace {
QString WebBaseFrom(const std::optional<QString>& raw) {
    const QString builtIn = QString::fromLatin1(kDefaultWebBase);
    QString url = Cut(raw ? StripQuotes(*raw) : builtIn, 512);
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    // An empty setting would make every page address relative to nothing.
    return url.isEmpty() ? builtIn : url;
}
}  // namespace

QString WebBaseUrl() {
    const QString path = SettingsPath();
    return WebBaseFrom(path.isEmpty() ? std::nullopt : FindValue(path, kSection, QStringLiteral("WEBBASE")));
}

ServiceUrls ServiceAddresses() {
    const QString path = SettingsPath();
    if (path.isEmpty()) return {WebBaseFrom(std::nullopt), WebBaseFrom(std::nullopt)};
    const QList<std::optional<QString>> raw =
        CachedValues(path, kSection, {QStringLiteral("WEBBASE"), QStringLiteral("URL")});
    const QString base = WebBaseFrom(raw[0]);
    return {base, raw[1] ? Cut(StripQuotes(*raw[1]), 512) : base};
}

}  // namespace Settings
