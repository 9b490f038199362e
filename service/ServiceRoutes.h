#pragma once
// The service's HTTP surface: pages under /otide, the updater page, /api/alert and
// /api/health. Handlers run on the server's (UI) thread; the sink must outlive the server.

#include <QString>

class QHttpServer;

namespace otide::service {

class AlertSink;

void installRoutes(QHttpServer& server, AlertSink& sink, const QString& mqid);

}  // namespace otide::service
