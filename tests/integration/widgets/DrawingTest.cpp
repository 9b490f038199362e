/*
 * Checks window opacity, the bitmap button, the bundled picture and sound, and the application
 * style, using real widgets and a temporary image file.
 */
#include "widgets/Drawing.h"

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(LayeredHelper, SetsTheClampedOpacityByte) {
    CLayeredWindowHelperST helper;
    // Without a window the helper reports failure.
    EXPECT_FALSE(helper.SetOpacityPercent(nullptr, 50));
    QWidget w(nullptr, Qt::FramelessWindowHint);
    // 1 and -3 both end at 51, which is 20% of 255, so that is the lower bound; 150 is held at
    // 255. 50% of 255 is 127.5, which is cut to 127.
    const struct { int percent, byte; } cases[] = {{1, 51}, {50, 127}, {100, 255}, {150, 255}, {-3, 51}};
    for (const auto& c : cases) {
        ASSERT_TRUE(helper.SetOpacityPercent(&w, c.percent));
        EXPECT_EQ(qRound(w.windowOpacity() * 255), c.byte) << c.percent;
    }
}

TEST(BitButton, TakesTheBitmapSizeAtTheSameCornerOrKeepsItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage img(16, 32, QImage::Format_ARGB32);
    img.fill(QColor(10, 20, 30));
    const QString path = dir.filePath("b.png");
    ASSERT_TRUE(img.save(path));

    QWidget parent;
    CBitButton ok(QStringLiteral("b"), &parent);
    ok.setGeometry(5, 7, 100, 50);
    EXPECT_TRUE(ok.LoadBitmap(path));
    // The corner (5, 7) stays, and the size comes from the 16 x 32 picture.
    EXPECT_EQ(ok.geometry(), QRect(5, 7, 16, 32));
    // Only the picture is drawn: no frame, no focus mark.
    const QImage shot = ok.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(16, 32));
    EXPECT_EQ(shot.pixelColor(0, 0).rgb(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(shot.pixelColor(15, 31).rgb(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(ok.focusPolicy(), Qt::NoFocus);

    CBitButton bad(QStringLiteral("b"), &parent);
    bad.setGeometry(5, 7, 100, 50);
    EXPECT_FALSE(bad.LoadBitmap(dir.filePath("missing.png")));
    // A failed load leaves position and size as they were.
    EXPECT_EQ(bad.geometry(), QRect(5, 7, 100, 50));

    CBitButton close(QStringLiteral("x"), &parent);
    EXPECT_TRUE(close.LoadBitmap(QStringLiteral(":/res/close.png")));
    EXPECT_EQ(close.size(), QSize(8, 8));
}

TEST(Resources, IconAndSoundAreBundled) {
    EXPECT_EQ(QImage(QStringLiteral(":/res/otide.png")).size(), QSize(64, 64));
    QFile wav(QStringLiteral(":/res/alert.wav"));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray head = wav.read(44);
    // A standard PCM WAVE header is 44 bytes long, with "RIFF" at byte 0 and "WAVE" at byte 8.
    ASSERT_EQ(head.size(), 44);
    EXPECT_EQ(head.left(4), QByteArray("RIFF"));
    EXPECT_EQ(head.mid(8, 4), QByteArray("WAVE"));
    // 22050 samples of 2 bytes, divided by 4, are 11025 bytes.
    EXPECT_GT(wav.size(), 22050 * 2 / 4);   // at least a quarter second of 16-bit mono
}

TEST(VisualTheme, InstallsFusion) {
    InstallVisualTheme();
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

} // namespace
