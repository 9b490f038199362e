#pragma once
// The settings file "vexta.ini" beside the program, section [VEXTA], read at every use with
// the private-profile rules its users' files rely on: case-insensitive section and key names,
// first match wins, blanks around key and value trimmed, one pair of surrounding quotes
// removed, integers are the leading decimal digits, a missing key gives the caller's default.
// UTF-8, a BOM is accepted. The program never writes it (it only creates it empty).

#include <QString>
#include <optional>

namespace Settings {

// Deployment defaults of this edition.
inline constexpr const char* kDefaultWebBase = "http://127.0.0.1:8730/otide";
inline constexpr const char* kDefaultUpdatePage = "http://127.0.0.1:8730/setup/UPELVOR.aspx";
inline constexpr const char* kDefaultBroker = "127.0.0.1";
inline constexpr int kDefaultBrokerPort = 1883;

void SetPath(const QString& path);   // set once at start-up (tests may set their own)
QString SettingsPath();

// Any file and section, for tools that read the client's file beside them.
QString ReadTextFrom(const QString& path, const QString& section, const QString& key,
                     const QString& def, int capacity);
quint32 ReadIntFrom(const QString& path, const QString& section, const QString& key, int def);

// Section [VEXTA] of SettingsPath(). A value longer than capacity - 1 is cut.
QString ReadText(const QString& key, const QString& def, int capacity = 512);
quint32 ReadInt(const QString& key, int def);

// An on/off key: 1/true/yes/on and 0/false/no/off in any case (quotes and blanks as for text).
// A missing or empty key gives def; any other word gives on, with one line on standard error,
// so a typo never turns a safety setting off.
bool ReadBoolFrom(const QString& path, const QString& section, const QString& key, bool def);
bool ReadBool(const QString& key, bool def);
// The word's meaning: nullopt when it is not one of the words above (plain, for tests).
std::optional<bool> ParseBool(const QString& value);

// The web base URL: setting "WEBBASE" or the built-in default, no trailing slash.
QString WebBaseUrl();
// The web base URL and the main page's address (setting "URL", by default the web base URL),
// from one state of the file.
struct ServiceUrls {
    QString base;
    QString main;
};
ServiceUrls ServiceAddresses();

// The whole content of a regular file (links followed). Anything else in its place counts as
// missing (false): a FIFO would block the read for ever, a device might never end.
bool ReadRegularFile(const QString& path, QByteArray* data);
// At most maxBytes of a regular file; *cut says whether more was there.
bool ReadRegularFile(const QString& path, QByteArray* data, qint64 maxBytes, bool* cut);

// The settings file is read up to this size; what lies beyond is not read (defaults), said once
// on standard error. Real files are a few hundred bytes.
inline constexpr qint64 kMaxSettingsBytes = 1 << 20;
// Nothing at path (or no way to reach it), or a regular file: what a settings store may open.
bool IsRegularOrMissing(const QString& path);

}  // namespace Settings
