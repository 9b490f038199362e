#pragma once
// CNotiWnd: the natively painted alert window. Created with new; deletes itself when closed.

#include "core/Packet.h"
#include "core/WinRect.h"
#include "widgets/Drawing.h"
#include "widgets/NotiContent.h"
#include <QFont>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class EntranceDriver;
class TimerSet;
class CBitButton;
class QPainter;
class QRect;

class CNotiWnd : public QWidget {
    Q_OBJECT
public:
    CNotiWnd();
    ~CNotiWnd() override;
    bool Create(const CPacket& packet);         // hidden until shown
    // Makes the native window ahead of an alert and maps it unseen (no visible region,
    // transparent) where an alert of the default size resting at `place` begins, and warms
    // the fonts, so that the alert only fills it (and moves it, if its place is another).
    // Called again before Create, it only waits at the new place.
    void Prepare(const WinRect& place);
    // On top of the others, never taking the keyboard focus; topmost for alerts, not for what
    // another program sent.
    void ShowNoActivate(bool topmost);

    bool Prepared() const { return m_waiting; }   // mapped unseen, waiting for an alert
    bool HasAlert() const { return m_pPacket != nullptr; }   // false: made ahead, not yet used
    bool FirstFrameShown() const { return m_painted; }
    // Its packet names no place (XX, YY): it rests where the notifications' column puts it.
    bool AtDefaultPlace() const { return m_bDefaultPlace; }
    // A new resting place (the column moved); the window goes where its entrance has it now.
    void MoveTo(const WinRect& final);
    static QSize DefaultSize();

    // For tests.
    const WinRect& FinalRect() const;
    int Step() const;
    TimerSet& Timers();
    CPacket& Packet() { return *m_pPacket; }
    WinRect ClickRect() const { return m_rcClick; }
    const QFont& ContentFont() const { return m_font; }
    const QFont& TitleFont() const { return m_fontBold; }

    static int InstanceCount();   // live notification windows (tests, benchmarks)

    // Asked as an alert's window closes: true keeps it for another alert. It is then neither
    // hidden nor destroyed but goes back to waiting unseen, as a window made ahead (Closing is
    // still sent; HasAlert is then false). Only a topmost alert of the default size is kept:
    // its native window and back buffer fit the next alert as they are.
    void SetKeepWhenClosed(std::function<bool()> keep) { m_keep = std::move(keep); }

signals:
    void FirstPainted();     // its alert's first frame is on screen (once): drawn with its region back, or exposed with it under a window manager
    void ContentClicked();   // a left click on the content text; the window then closes
    void Closing();          // it is closing: its place is free

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void PostClose();
    bool Keepable() const;
    void BackToWaiting();   // unseen again, no alert: as one made ahead
    bool Overlay() const;   // over the others without a window manager (X11)
    void RaiseUnlessLocked();   // on top, or under all while the screen is locked
    void RaiseAtBegin();        // as its entrance begins
    void Placed(bool reported);
    void FirstFrame();   // its alert's first frame is on screen
    void DrawContent(QPainter& p, const QString& text, const QRect& box) const;

    std::unique_ptr<CPacket> m_pPacket;
    bool m_waiting = false;   // made ahead and mapped unseen
    bool m_placing = false;   // moved into sight, its region not yet given back
    QPoint m_placedFrom;      // where it waited: a late report of that place is not the move
    bool m_exposing = false;  // given its region back, its expose not yet come
    bool m_painted = false;   // FirstPainted sent
    bool m_bDefaultPlace = true;
    bool m_clicked = false;   // ContentClicked sent
    unsigned long long m_shownAs = 0;   // its turn among the overlay alerts shown
    WinRect m_rcCreated;
    WinRect m_rcClick;
    std::unique_ptr<EntranceDriver> m_entrance;
    CBitButton* m_btnClose = nullptr;
    CLayeredWindowHelperST m_layered;
    std::function<bool()> m_keep;
    QFont m_font;
    QFont m_fontBold;
};
