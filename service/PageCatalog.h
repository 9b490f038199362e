#pragma once
// Maps request paths to the pages compiled into the service's resources.
// Runs on any thread; holds no state.

#include <QByteArray>
#include <QString>

namespace otide::service {

struct PageLookup {
    enum class Kind { NotFound, Page, Redirect };
    Kind kind = Kind::NotFound;
    QString resource;   // ":/pages/<file>" for Page, target path for Redirect
    QByteArray mime;
};

// Root of the resource tree; tests may point it at another prefix.
inline constexpr const char* kPagesPrefix = ":/pages/";

// A file name the catalog serves: letters, digits, '_', '-', one extension it knows.
bool isServableName(const QString& name);

QByteArray mimeForName(const QString& name);

// path is the URL path only (no query). The client completes relative addresses as
// "http://host:port/otide" + text, so both "/otide/x.aspx" and "/otidex.aspx" arrive.
// Whether the file exists is checked against the resources (prefix for tests).
PageLookup lookupPage(const QString& path, const QString& prefix = QString::fromLatin1(kPagesPrefix));

}  // namespace otide::service
