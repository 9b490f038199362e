#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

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

    // Shown without a nested event loop: many boxes at once stack up as windows, not as
    // loops inside loops.
    void Notice(const QString& caption, const QString& text) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!qobject_cast<QApplication*>(app)) return;
        if (QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(app, [this, caption, text] { Notice(caption, text); }, Qt::QueuedConnection);
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }

private:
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

void Message(const QString& text) { Current().Message(g_caption, text, false); }
void Warning(const QString& text) { Current().Message(g_caption, text, true); }
void Notice(const QString& text) { Current().Notice(g_caption, text); }
bool AskYesNo(const QString& text) { return Current().AskYesNo(g_caption, text); }

}  // namespace Dialogs
