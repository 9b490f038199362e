#pragma once
// Drawing helpers: window opacity, the bitmap button and the application style.

#include <QPixmap>
#include <QPushButton>
#include <QWidget>

// CLayeredWindowHelperST: clamps percent to 20..100 and applies percent*255/100 as the
// window's opacity. Returns false for a null window.
class CLayeredWindowHelperST {
public:
    bool SetOpacityPercent(QWidget* window, int percent);
    static int OpacityByteFor(int percent);
};

// A button that shows its bitmap and takes the bitmap's size.
class CBitButton : public QPushButton {
    Q_OBJECT
public:
    explicit CBitButton(const QString& caption, QWidget* parent = nullptr);
    bool LoadBitmap(const QString& resource);   // keeps its size when the bitmap cannot be loaded
protected:
    void paintEvent(QPaintEvent*) override;
private:
    QPixmap m_bitmap;
};

// One application-wide style (the visual manager), set at start.
void InstallVisualTheme();
