#pragma once
// Shared by the two halves of the window bus: WindowBus.cpp (names, this process's windows)
// and WindowBusCalls.cpp (calls to peers, waited and queued). Not for use outside them.

#include "platform/WindowBus.h"

#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <QVariant>
#include <functional>
#include <optional>

namespace WindowBusDetail {

// A call of the window interface to `destination`, never starting a service.
QDBusMessage WindowCall(const QString& destination, const QString& method, const QVariantList& args = {});

// A window of this process: a posted call to its handler, never a wait. False when h is not one.
bool PostToLocal(WindowHandle h, std::function<void(BusWindowHandler*)> f);

// Hands the calls that peers made to this thread's windows to them. Only those: no timers,
// input or other queued work run inside a wait.
void DeliverIncomingCalls();

// A bounded synchronous call; nullopt when the peer is gone, fails or does not answer in time.
std::optional<QVariant> CallPeer(const QDBusMessage& msg);

}  // namespace WindowBusDetail
