#pragma once
// The object a published window exports at /org/otide/Window. Its slots are the interface;
// their C++ types give the bus signatures (uint = u, qulonglong = t, qlonglong = x, QByteArray = ay).

#include "platform/WindowBus.h"

#include <QObject>
#include <QPointer>
#include <QDBusContext>
#include <QtDBus/qtdbusglobal.h>

class BusWindowObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.otide.Window")
public:
    BusWindowObject(BusWindow* window, BusWindowHandler* handler)
        : m_window(window), m_handler(handler) {}
    void Detach() { m_window = nullptr; m_handler = nullptr; }

public slots:
    qlonglong SendMessage(uint message, qulonglong wParam, qulonglong lParam) {
        const qlonglong r = m_handler ? m_handler->BusSendMessage(message, wParam, lParam) : 0;
        HoldAnswer();
        return r;
    }
    Q_NOREPLY void PostMessage(uint message, qulonglong wParam, qulonglong lParam) {
        if (m_handler)
            m_handler->BusPostMessage(message, wParam, lParam);
    }
    qlonglong CopyData(qulonglong wParam, qulonglong dwData, const QByteArray& data) {
        const qlonglong r = m_handler ? m_handler->BusCopyData(wParam, dwData, data) : 0;
        HoldAnswer();
        return r;
    }
    QString Title() { return m_window ? m_window->Title() : QString(); }
    QString ClassName() { return m_window ? m_window->ClassName() : QString(); }

private:
    void HoldAnswer() {
        if (m_handler && m_handler->BusHoldsAnswers() && calledFromDBus())
            setDelayedReply(true);   // and no reply follows
    }
    QPointer<BusWindow> m_window;
    BusWindowHandler* m_handler;
};
