#pragma once
// How the page views are drawn into their windows. Where the platform's OpenGL is a software
// rasterizer (no GPU: Mesa's llvmpipe, say), drawing them through it costs a full GL pass of
// every window per frame on the CPU, twice over with the engine's own GL compositing; the
// software scene graph draws the same pixels without it, as a browser does on such a machine.

#include <QString>

// The GL_RENDERER string of a software rasterizer.
bool IsSoftwareGlRenderer(const QString& renderer);

// The backend to ask for, given the renderer found ("" when no OpenGL context could be made)
// and whether the user chose one (QT_QUICK_BACKEND / QSG_RHI_BACKEND): true for software.
bool WantsSoftwareSceneGraph(const QString& renderer, bool userChose);

// After the QApplication, before the engine starts: the software scene graph where the GL
// renderer is a software one, unless the environment chose a backend. Returns the choice.
bool ChooseSceneGraphBackend();
