/*
 * Reads the OpenGL renderer's name from a throwaway context and switches Qt Quick to software
 * drawing when that name is a known CPU rasterizer.
 */
#include "app/RenderBackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QtGlobal>

// Matches part of the name in any case, so "llvmpipe (LLVM 17, 256 bits)" counts.
bool IsSoftwareGlRenderer(const QString& renderer) {
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "software rasterizer", "swiftshader", "swrast"};
    for (const char* name : kSoftware)
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

bool WantsSoftwareSceneGraph(const QString& renderer, bool userChose) {
    return !userChose && IsSoftwareGlRenderer(renderer);
}

bool ChooseSceneGraphBackend() {
    const bool userChose = qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
    // Leaves before any context is made, as the answer could not change.
    if (userChose)
        return false;
    QString renderer;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (context.create() && surface.isValid() && context.makeCurrent(&surface)) {
        renderer = QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
        context.doneCurrent();
    }
    // If no context could be made, renderer is still empty, matches no name and leaves the default
    // backend.
    if (!WantsSoftwareSceneGraph(renderer, userChose))
        return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}
