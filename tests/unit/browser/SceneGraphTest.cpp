// Qt Quick's backend choice as the browser layer reads it. Its own process: the choice is
// global and set once.
#include "browser/ClientApp.h"

#include <QQuickWindow>
#include <gtest/gtest.h>

TEST(SceneGraph, SoftwareChoiceIsSeenThoughGraphicsApiSaysOpenGl) {
    qunsetenv("QT_QUICK_BACKEND");
    qunsetenv("QSG_RHI_BACKEND");
    EXPECT_FALSE(ClientApp::SoftwareSceneGraph());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    EXPECT_TRUE(ClientApp::SoftwareSceneGraph()) << "graphicsApi " << int(QQuickWindow::graphicsApi());
}
