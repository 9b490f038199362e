#pragma once
// CAboutDlg: the program's About box (command 57664 of the main frame): caption, icon, name and
// version, a second line, and 확인. Shown without a nested event loop; one at a time.

#include <QDialog>
#include <QString>

class QWidget;

inline constexpr int kCmdAppAbout = 57664;

struct AboutText {
    QString caption;   // "Orvalis 정보"
    QString name;      // "Orvalis, 버전 1.0"
    QString second;    // the line under it
    QString button;    // "확인"
};
// version: the program's version ("1.0"); empty gives "1.0".
AboutText MakeAboutText(const QString& version);

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(const AboutText& text, QWidget* parent = nullptr);
    // Shows the box, application-modal, or brings the open one forward; returns it.
    static CAboutDlg* ShowOne(const QString& version);
};
