#pragma once
// Packet text: a flat "<PKT><TAG>value</TAG>...</PKT>" string. Every operation is a plain
// substring search over the whole text; the search rules are part of the format that peers
// rely on, so they must not be "improved".
//
// Thread safety: every operation takes the packet's own recursive lock, so one thread may
// build a packet while another reads it. A packet must outlive every call into it.

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

#include <mutex>

class CPacket {
public:
    CPacket();                              // "<PKT><GBN>0</GBN></PKT>"
    explicit CPacket(int gbn);              // "<PKT><GBN>gbn</GBN></PKT>"
    explicit CPacket(const QString& text);  // text with every "%" rewritten as "％" (U+FF05)
    CPacket(const CPacket&) = delete;
    CPacket& operator=(const CPacket&) = delete;

    // Byte constructors: convert exactly `count` bytes, end the text at the first NUL,
    // keep "%" as it is. Malformed UTF-8 becomes U+FFFD; code page 949 goes through iconv.
    static CPacket FromAnsi(const char* bytes, qsizetype count);
    static CPacket FromUtf8(const char* bytes, qsizetype count);

    QString GetValue(const QString& tag, const QString& def) const;
    int GetInt(const QString& tag, int def) const;     // "," removed, then wtol with saturation
    void AddValue(const QString& tag, const QString& value);
    void AddInt(const QString& tag, int value);
    void RemoveTag(const QString& tag);
    void SetValue(const QString& tag, const QString& value);
    void SetInt(const QString& tag, int value);
    void CopyStartup(const CPacket& source);

    bool Contains(const QString& text) const;
    QString GetText() const;
    void SetText(const QString& text);       // "%" rewritten as in the text constructor
    QString GetScriptText() const;           // escaped for a double-quoted script string
    QByteArray ToAnsi() const;               // code page 949 bytes plus one NUL (size counts it)

private:
    struct Raw {};
    CPacket(const QString& text, Raw);

    // A standard recursive mutex: thread checkers see it, unlike an uninstrumented library lock.
    mutable std::recursive_mutex m_lock;
    QString m_text;
};

// wtol as the platform library does it: leading blanks, optional sign, digits; saturates.
int WtolSaturating(const QString& text);
// wtoi as used for list items (same conversion).
inline int Wtoi(const QString& text) { return WtolSaturating(text); }
