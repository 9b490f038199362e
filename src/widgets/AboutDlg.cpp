/*
 * Builds the About box from a set of texts and keeps at most one open. ShowOne makes the dialog
 * when none exists, otherwise it brings the open one forward, and returns without waiting for it
 * to close. The dialog deletes itself on closing, so callers must not keep the returned pointer
 * beyond that.
 */
#include "widgets/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AboutText MakeAboutText(const QString& version) {
    const QString v = version.isEmpty() ? QStringLiteral("1.0") : version;
    return {QStringLiteral("Orvalis 정보"), QStringLiteral("Orvalis, 버전 %1").arg(v),
            QStringLiteral("Copyright (C) oTide"), QStringLiteral("확인")};
}

CAboutDlg::CAboutDlg(const AboutText& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(text.caption);
    setWindowIcon(QIcon(QStringLiteral(":/res/otide.png")));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QIcon(QStringLiteral(":/res/otide.png")).pixmap(32, 32));
    auto* name = new QLabel(text.name, this);
    name->setObjectName(QStringLiteral("name"));
    auto* second = new QLabel(text.second, this);
    second->setObjectName(QStringLiteral("second"));
    // Plain text, so that characters such as < in a text are shown and not read as markup.
    for (QLabel* l : {name, second})
        l->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(text.button, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* lines = new QVBoxLayout;
    lines->addWidget(name);
    lines->addWidget(second);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(lines, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // Ties the dialog to its layout's size hint: it fits the texts and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg* CAboutDlg::ShowOne(const QString& version) {
    // Becomes null by itself when the closed dialog is deleted, which lets the next call build a
    // new one.
    static QPointer<CAboutDlg> open;
    if (!open) {
        // The version counts only here: a call while the box is open leaves its text as it was.
        open = new CAboutDlg(MakeAboutText(version));
        open->setAttribute(Qt::WA_DeleteOnClose);
        // Set before show(), as a change of modality does not affect a window already visible.
        open->setModal(true);
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}
