#pragma once
// Takes over the desktop's URL handling for every scheme a test tries, so that nothing is
// really opened and the test sees what would have been.

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    static QStringList Schemes() {
        return {"http", "https", "file", "javascript", "mailto", "smb", "ftp", "data", "myapp",
                "sftp", "tel", "vbscript", "x-terminal-emulator", "ssh", "ws", "about"};
    }
    UrlCatcher() {
        for (const QString& s : Schemes())
            QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~UrlCatcher() override {
        for (const QString& s : Schemes())
            QDesktopServices::unsetUrlHandler(s);
    }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

// Addresses a page may ask to open, and whether they may leave the program.
struct UrlCase {
    const char* url;
    bool opens;
};
inline const UrlCase kUrlCases[] = {
    {"http://127.0.0.1/a?b=1;rm&c=$(id)~!*", true},
    {"https://127.0.0.1/b", true},
    {"HTTPS://127.0.0.1/c", true},
    {"file:///etc/passwd", false},
    {"file:///usr/bin/xterm", false},
    {"/usr/bin/xterm", false},
    {"javascript:alert(1)", false},
    {"mailto:someone@127.0.0.1", false},
    {"smb://127.0.0.1/share", false},
    {"ftp://127.0.0.1/x", false},
    {"sftp://127.0.0.1/x", false},
    {"ssh://127.0.0.1", false},
    {"data:text/html,<b>x</b>", false},
    {"myapp://run?cmd=x", false},
    {"x-terminal-emulator:-e sh", false},
    {"tel:123", false},
    {"http:/no-host", false},
    {"http://", false},
};
