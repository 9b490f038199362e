#include "platform/Dialogs.h"

#include "core/BidiText.h"
#include "platform/Log.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <deque>

namespace {

QString g_caption = QStringLiteral("Orvalis");
IDialogs* g_forTests = nullptr;

class QtDialogs final : public IDialogs {
public:
    void Message(const QString& caption, const QString& text, bool warning) override {
        if (!OnUiThread([&] { Message(caption, text, warning); })) return;
        Show(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text, QMessageBox::Ok);
    }
    bool AskYesNo(const QString& caption, const QString& text) override {
        bool answer = false;
        if (!OnUiThread([&] { answer = AskYesNo(caption, text); })) return answer;
        return Show(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }

    // Shown one at a time and without a nested event loop: the next waits until this one is
    // closed, so a flood of messages (they come from the broker) is neither a stack of windows
    // nor loops inside loops. Waiting texts are bounded; the oldest goes first.
    void Notice(const QString& caption, const QString& text) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!qobject_cast<QApplication*>(app)) return;
        if (QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(app, [this, caption, text] { Notice(caption, text); }, Qt::QueuedConnection);
            return;
        }
        if (m_waiting.size() >= Dialogs::kMaxWaitingNotices) {
            m_waiting.pop_front();
            qCWarning(lcWindows, "message boxes: dropped the oldest waiting message (%lld dropped in all)",
                      ++m_dropped);
        }
        m_waiting.push_back({caption, text});
        ShowNextNotice();
    }

private:
    struct Waiting { QString caption, text; };
    std::deque<Waiting> m_waiting;
    QPointer<QMessageBox> m_open;
    long long m_dropped = 0;

    void ShowNextNotice() {
        if (m_open || m_waiting.empty()) return;
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        auto* box = new QMessageBox(QMessageBox::Information, next.caption, next.text, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        m_open = box;
        // Either way the box goes, the next one comes after it, from the event loop.
        auto again = [this] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { ShowNextNotice(); },
                                      Qt::QueuedConnection);
        };
        QObject::connect(box, &QDialog::finished, box, [this, again] { m_open = nullptr; again(); });
        QObject::connect(box, &QObject::destroyed, again);
        box->show();
    }

    // Texts come from the broker and from packets: always plain text, never markup whose
    // links the box would open.
    static int Show(QMessageBox::Icon icon, const QString& caption, const QString& text,
                    QMessageBox::StandardButtons buttons) {
        QMessageBox box(icon, caption, text, buttons);
        box.setTextFormat(Qt::PlainText);
        return box.exec();
    }

    // True when the caller is on the UI thread and should show the box itself. From another
    // thread the box is shown by the UI thread while the caller waits.
    template <typename F>
    static bool OnUiThread(F&& again) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!qobject_cast<QApplication*>(app)) return false;  // no widgets: nothing to show
        if (QThread::currentThread() == app->thread()) return true;
        QMetaObject::invokeMethod(app, again, Qt::BlockingQueuedConnection);
        return false;
    }
};

IDialogs& Current() {
    static QtDialogs real;
    return g_forTests ? *g_forTests : real;
}

}  // namespace

namespace Dialogs {

void SetCaption(const QString& caption) { g_caption = caption; }
QString Caption() { return g_caption; }
void SetForTests(IDialogs* dialogs) { g_forTests = dialogs; }

// Box texts come from the broker and from packets: no bidi control reorders what is shown.
void Message(const QString& text) {
    Current().Message(BidiText::WithoutControls(g_caption), BidiText::WithoutControls(text), false);
}
void Warning(const QString& text) {
    Current().Message(BidiText::WithoutControls(g_caption), BidiText::WithoutControls(text), true);
}
void Notice(const QString& text) {
    Current().Notice(BidiText::WithoutControls(g_caption), BidiText::WithoutControls(text));
}
bool AskYesNo(const QString& text) {
    return Current().AskYesNo(BidiText::WithoutControls(g_caption), BidiText::WithoutControls(text));
}

}  // namespace Dialogs
