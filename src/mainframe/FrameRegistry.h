#pragma once
// The registry of page windows: the frames that alerts reach and that host commands find by
// title or kind, in the order they registered. A frame registers during its creation and is
// forgotten when its unregistration arrives (posted, so a frame may be gone before that: such
// entries are skipped). UI thread only.

#include <QPointer>
#include <QString>
#include <QVector>
#include <memory>

class CMyBrowserFrame;
class CMyMutex;
class CPacket;

class FrameRegistry {
public:
    FrameRegistry();
    ~FrameRegistry();

    void Register(CMyBrowserFrame* frame);   // a second registration of a frame changes nothing
    void Unregister(quint64 frameId);        // also drops the entries of frames that are gone
    QVector<CMyBrowserFrame*> Live() const;  // registry order, gone frames skipped
    CMyBrowserFrame* FindByTitle(const QString& title) const;
    CMyBrowserFrame* FirstOfKind(int kind) const;

    // A new frame made from a command 20 packet, registered; nullptr when it took itself down.
    CMyBrowserFrame* Open(const CPacket& packet);
    // The main page's frame (kind 1); made from the settings and shown when there is none,
    // shown when it is the one PrepareMainPage made.
    CMyBrowserFrame* MainPage(const QString& title);
    // The main page's frame made ahead and left hidden, so that its page process starts and
    // its page loads while the program waits to show it; nothing when there is one already.
    void PrepareMainPage(const QString& title);

private:
    CMyBrowserFrame* MakeMainPage(const QString& title);   // registered, not shown

    struct Entry {
        quint64 id;
        QPointer<CMyBrowserFrame> frame;
    };
    QVector<Entry> m_entries;
    QPointer<CMyBrowserFrame> m_preparedMain;   // made by PrepareMainPage, not shown yet
    std::unique_ptr<CMyMutex> m_mutex;   // held while frames are forgotten
};
