// Broker texts with bidi overrides are painted as their plain letters, in order.
#include "widgets/NotiWnd.h"

#include "platform/Dialogs.h"
#include "platform/Platform.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Builds a notification from the two texts and renders it off screen; grab() needs no shown
// window. The fixed pixel format lets two results be compared with ==.
QImage Painted(const QString& title, const QString& content) {
    CPacket p(2005);
    p.AddValue(QStringLiteral("TIT"), title);
    p.AddValue(QStringLiteral("CON"), content);
    auto w = std::make_unique<CNotiWnd>();
    EXPECT_TRUE(w->Create(p));
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Records the caption and then the text of each box in call order, and answers every question with
// no, so nothing waits for a user.
struct RecordingDialogs : IDialogs {
    QStringList seen;
    void Message(const QString& caption, const QString& text, bool) override { seen << caption << text; }
    bool AskYesNo(const QString& caption, const QString& text) override {
        seen << caption << text;
        return false;
    }
    void Notice(const QString& caption, const QString& text) override { seen << caption << text; }
};

}  // namespace

TEST(BidiPaint, NotificationPaintsOverridesAsPlainText) {
    // Fixes the work area so that the three windows are laid out alike; the last line takes it
    // back.
    SetScreenWorkRectForTests(WinRect{0, 0, 1920, 1040});
    const QString rlo = QString(QChar(0x202E)), lri = QString(QChar(0x2066)), pdi = QString(QChar(0x2069));
    const QImage hostile = Painted(QStringLiteral("T29") + rlo + QStringLiteral("evil"),
                                   QStringLiteral("price ") + rlo + QStringLiteral("0001 ") + lri +
                                       QStringLiteral("won") + pdi + QStringLiteral(" now"));
    const QImage plain = Painted(QStringLiteral("T29evil"), QStringLiteral("price 0001 won now"));
    // "evil" drawn from right to left reads "live", so this is the picture an obeyed override
    // would give.
    const QImage reordered = Painted(QStringLiteral("T29live"), QStringLiteral("price 0001 won now"));
    ASSERT_FALSE(plain.isNull());
    EXPECT_NE(plain, reordered);   // the comparison tells the two orders apart
    EXPECT_EQ(hostile, plain);
    SetScreenWorkRectForTests(std::nullopt);
}

TEST(BidiPaint, BoxCaptionAndTextLoseTheirOverrides) {
    RecordingDialogs rec;
    Dialogs::SetForTests(&rec);
    // The caption is shared state, so it is saved here and restored below.
    const QString before = Dialogs::Caption();
    Dialogs::SetCaption(QStringLiteral("oT") + QChar(0x202E) + QStringLiteral("ide"));
    Dialogs::Notice(QStringLiteral("T29") + QChar(0x202D) + QStringLiteral("evil") + QChar(0x202C));
    Dialogs::Warning(QStringLiteral("a") + QChar(0x200F) + QStringLiteral("b"));
    Dialogs::SetCaption(before);
    // The recorder is a local object, so it must be unhooked before it goes out of scope.
    Dialogs::SetForTests(nullptr);
    // Two pairs of caption and text, one from each call, with the direction marks dropped.
    EXPECT_EQ(rec.seen, QStringList({"oTide", "T29evil", "oTide", "ab"}));
}
