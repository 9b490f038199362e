/*
 * Decides what a request path leads to: a redirect, a resource file with its MIME type, or
 * nothing. lookupPage reduces the accepted path forms to a bare file name, has isServableName
 * check it, and only then looks for the file.
 */
#include "PageCatalog.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace otide::service {

namespace {
const QString kBase = QStringLiteral("/otide");
const QString kMain = QStringLiteral("main.aspx");
}  // namespace

bool isServableName(const QString& name)
{
    // Case matters and only one dot fits, so "main.css" passes while "main.CSS" and "app.min.js"
    // do not. An extension added here also needs a line in mimeForName, or it is served as
    // application/octet-stream.
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z0-9_-]+\\.(aspx|html|css|js|wav|png|svg)$"));
    return re.match(name).hasMatch();
}

QByteArray mimeForName(const QString& name)
{
    if (name.endsWith(QLatin1String(".aspx")) || name.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (name.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".js")))
        return "application/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".wav")))
        return "audio/wav";
    if (name.endsWith(QLatin1String(".png")))
        return "image/png";
    if (name.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    return "application/octet-stream";
}

PageLookup lookupPage(const QString& path, const QString& prefix)
{
    PageLookup out;
    if (path.isEmpty() || path == QLatin1String("/")) {
        out.kind = PageLookup::Kind::Redirect;
        out.resource = kBase + QLatin1Char('/');
        return out;
    }

    QString name;
    if (path == kBase || path == kBase + QLatin1Char('/')) {
        name = kMain;
    } else if (path.startsWith(kBase + QLatin1Char('/'))) {
        // This branch must precede the bare-prefix one, which would turn "/otide/x.aspx" into
        // "/x.aspx" and fail the name check.
        name = path.mid(kBase.size() + 1);
    } else if (path.startsWith(kBase)) {
        name = path.mid(kBase.size());
    } else if (path == QLatin1String("/setup/UPELVOR.aspx")) {
        name = QStringLiteral("UPELVOR.aspx");
    } else {
        // The result still has its default kind, NotFound, as it does at the later early returns.
        return out;
    }

    // The name check keeps every lookup inside the resource folder ("..", "/" never pass).
    if (!isServableName(name))
        return out;
    const QString resource = prefix + name;
    if (!QFileInfo(resource).isFile())
        return out;
    out.kind = PageLookup::Kind::Page;
    out.resource = resource;
    out.mime = mimeForName(name);
    return out;
}

}  // namespace otide::service
