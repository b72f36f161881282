/*
 * Chooses the Qt Quick scene graph before any view exists. It keeps "rhi" unless the platform
 * cannot render through QRhi, or, on Unix other than macOS, the default OpenGL renderer is a
 * software rasteriser. The platform's capability is read through Qt's private platform-integration
 * API. To find the renderer, a throwaway OpenGL context is made current on an off-screen surface.
 */
#include "scenegraphbackend.h"

#include "zrlogger.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace {
const ZRLogger logger(QStringLiteral("MAIN"));
} // namespace

namespace scene_graph_backend {

bool is_software_renderer(const QString& renderer)
{
    // The match ignores case and surrounding blanks. "swr" must be the whole name or be followed
    // by a blank, so other names that merely start with those letters do not match.
    const QString name = renderer.trimmed().toLower();
    return name.contains(QLatin1String("llvmpipe")) || name.contains(QLatin1String("softpipe")) ||
           name.contains(QLatin1String("software rasterizer")) || name == QLatin1String("swr") ||
           name.startsWith(QLatin1String("swr ")) || name.startsWith(QLatin1String("gdi generic"));
}

QString opengl_renderer()
{
    QOpenGLContext context;
    if (!context.create())
        return QString();
    // No window exists yet, so an off-screen surface is what the context is made current on.
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // Either failure returns an empty name, which is_software_renderer does not match, so the rhi
    // back end stays.
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QString();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    // Released before the context and surface are destroyed at the end of this scope.
    context.doneCurrent();
    return renderer;
}

void choose()
{
    // Any back end other than "rhi", whether chosen earlier or through the environment, is left
    // alone.
    if (QQuickWindow::sceneGraphBackend() != QLatin1String("rhi"))
        return;
    // A platform without QRhi for its windows (offscreen, minimal) would crash in the
    // window's first flush; the software scene graph draws on every platform.
    if (!QGuiApplicationPrivate::platformIntegration()->hasCapability(
            QPlatformIntegration::RhiBasedRendering)) {
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        logger.info(QStringLiteral("no rhi on the platform ") + QGuiApplication::platformName() +
                    QStringLiteral(": software scene graph"));
        return;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Here the rhi scene graph draws with OpenGL unless told to use another API.
    const QByteArray api = qgetenv("QSG_RHI_BACKEND");
    // The check below only reads OpenGL's renderer, so a different API named here keeps rhi.
    if (!api.isEmpty() && api != "opengl" && api != "gl")
        return;
    const QString renderer = opengl_renderer();
    if (is_software_renderer(renderer)) {
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        logger.info(QStringLiteral("OpenGL draws in software (") + renderer +
                    QStringLiteral("): software scene graph"));
    }
#endif
}

} // namespace scene_graph_backend
