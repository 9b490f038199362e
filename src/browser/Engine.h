#pragma once
// The small engine interface the windows use, implemented over Qt WebEngine (QtBrowser) and
// by a fake for unit tests. All calls run on the UI thread.

#include <QString>
#include <memory>

class QWidget;

class IBrowser {
public:
    virtual ~IBrowser() = default;
    virtual int GetIdentifier() const = 0;
    virtual bool IsPopup() const = 0;
    virtual bool IsLoading() const = 0;
    virtual bool HasDocument() const = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void LoadURL(const QString& url) = 0;
    // Runs code in the main frame; url and line only label the script, as the engine does.
    // Only while the top-level document is the service's (checked at the call): the host's
    // scripts carry packets; otherwise the call is dropped and counted on standard error.
    virtual void ExecuteJavaScript(const QString& code, const QString& url, int line) = 0;
    virtual QString GetURL() const = 0;
    virtual void ShowDevTools() = 0;
    virtual void CloseDevTools() = 0;
    // Closes the page; force false lets the page run its unload handlers first.
    virtual void CloseBrowser(bool force) = 0;
    // The page's close has begun, or it is gone: it takes no more commands.
    virtual bool Closing() const = 0;
    // The browser's own widget (its "window"), or nullptr.
    virtual QWidget* GetWindowHandle() const = 0;
    // Files and links dropped onto the page are not taken by it.
    virtual void DisableDrop() = 0;
    // Shows a page the program made in place of the service's: no origin, no bridge rights.
    // ShowsLocalPage stays true until a service document replaces it.
    virtual void ShowLocalPage(const QString& html) = 0;
    virtual bool ShowsLocalPage() const = 0;
    // The window is wholly covered by others: the page is drawn no more (it counts as hidden,
    // as a browser's covered window does) until it is uncovered.
    virtual void SetCovered(bool) {}
};

// How the load of a page's top document ended.
enum class PageLoadEnd {
    Loaded,        // a document is in (a program-made one too: see ShowsLocalPage)
    Unreachable,   // no answer from the address: refused, no route, no name, timed out
    Other,         // stopped, replaced by another navigation, or the server answered an error
};

using BrowserRef = std::shared_ptr<IBrowser>;

// What a program window that hosts a (non-popup) browser offers the engine layer.
// Implemented by CMyBrowserView and CMyBrowser.
class IBrowserHost {
public:
    virtual ~IBrowserHost() = default;
    // WM_BROWSER_CREATED: the browser now exists in this window (sent, on the UI thread).
    virtual void OnBrowserCreated(int browserId, BrowserRef browser) = 0;
    // WM_PACKET posted by the client handler: a packet from the page in this window.
    // The host owns the packet.
    virtual void OnPagePacket(std::unique_ptr<class CPacket> packet) = 0;
    // The page asked to close (window.close(), or after the host's own CloseBrowser). True: the
    // host takes its window away as it closes it itself, and the page stays until then. False:
    // the host is closing already; the browser goes now.
    virtual bool OnPageCloseRequested() { return false; }
    // True: the host shows its own page for addresses that cannot be reached, so the engine
    // shows none (the page keeps its last document meanwhile).
    virtual bool HandlesLoadErrors() const { return false; }
    // The top document's load ended, after the page's loading state has changed (queued).
    virtual void OnLoadEnded(PageLoadEnd, const QString& /*url*/) {}
    // The page's renderer process ended; abnormal: it crashed or was killed.
    virtual void OnRendererGone(bool /*abnormal*/) {}
};
