#pragma once
// The object a published window exports at /org/otide/Window. Its slots are the interface;
// their C++ types give the bus signatures (uint = u, qulonglong = t, qlonglong = x, QByteArray = ay).

#include "platform/WindowBus.h"

#include <QObject>
#include <QPointer>
#include <QtDBus/qtdbusglobal.h>

class BusWindowObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.otide.Window")
public:
    BusWindowObject(BusWindow* window, BusWindowHandler* handler)
        : m_window(window), m_handler(handler) {}
    void Detach() { m_window = nullptr; m_handler = nullptr; }

public slots:
    qlonglong SendMessage(uint message, qulonglong wParam, qulonglong lParam) {
        return m_handler ? m_handler->BusSendMessage(message, wParam, lParam) : 0;
    }
    Q_NOREPLY void PostMessage(uint message, qulonglong wParam, qulonglong lParam) {
        if (m_handler)
            m_handler->BusPostMessage(message, wParam, lParam);
    }
    qlonglong CopyData(qulonglong wParam, qulonglong dwData, const QByteArray& data) {
        return m_handler ? m_handler->BusCopyData(wParam, dwData, data) : 0;
    }
    QString Title() { return m_window ? m_window->Title() : QString(); }
    QString ClassName() { return m_window ? m_window->ClassName() : QString(); }

private:
    QPointer<BusWindow> m_window;
    BusWindowHandler* m_handler;
};
