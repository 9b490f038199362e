#include "widgets/Drawing.h"

#include "widgets/Entrance.h"

#include <QApplication>
#include <QPixmapCache>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

int CLayeredWindowHelperST::OpacityByteFor(int percent)
{
    return Entrance::OpacityByte(percent);
}

bool CLayeredWindowHelperST::SetOpacityPercent(QWidget* window, int percent)
{
    if (!window)
        return false;
    window->setWindowOpacity(OpacityByteFor(percent) / 255.0);
    return true;
}

CBitButton::CBitButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
    // The picture is the whole button: no focus frame, no keyboard focus, no pressed look.
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
}

bool CBitButton::LoadBitmap(const QString& resource)
{
    // Every notification has one: the picture is decoded once, not for each window.
    QPixmap pm;
    if (!QPixmapCache::find(resource, &pm)) {
        if (!pm.load(resource))
            return false;   // keeps the size it was created with and draws nothing
        QPixmapCache::insert(resource, pm);
    }
    m_bitmap = pm;
    // Exactly the picture's size, same top-left corner.
    setFixedSize(m_bitmap.size());
    update();
    return true;
}

void CBitButton::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, m_bitmap);
}

void InstallVisualTheme()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);

    // A light, neutral palette so the few native widgets look the same on every desktop.
    QPalette pal;
    const QColor window(0xF3, 0xF3, 0xF3), text(0x20, 0x20, 0x20), base(Qt::white);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, QColor(0xEA, 0xEA, 0xEA));
    pal.setColor(QPalette::ToolTipBase, base);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, window);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::BrightText, Qt::red);
    pal.setColor(QPalette::Highlight, QColor(0x2A, 0x7A, 0xBF));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Link, QColor(0x2A, 0x7A, 0xBF));
    pal.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x90, 0x90, 0x90));
    QApplication::setPalette(pal);
}
