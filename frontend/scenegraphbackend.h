#pragma once

// Which scene graph Qt Quick draws the views with. Start-up asks for the "rhi" one,
// which draws through the graphics API of the platform (OpenGL here) and composites the
// whole window, canvas included, on every repaint. Where that API has no hardware
// under it, the compositing of each played picture is done by a software rasteriser
// on every core, and costs the program several times what decoding does: there the
// software scene graph, which paints the views into the window like any widget, takes
// over.

#include <QString>

namespace scene_graph_backend {

// Whether an OpenGL renderer name is a software rasteriser's (Mesa's llvmpipe,
// softpipe, swrast and SWR; Windows' own GDI one).
bool is_software_renderer(const QString& renderer);

// The renderer name of a default OpenGL context, empty when none can be made current.
QString opengl_renderer();

// Once the application object exists and before the first view: the software scene
// graph where the platform gives windows no QRhi (offscreen) or where the rhi one would
// draw with a software OpenGL; otherwise the back end stays. Logs the choice it makes.
void choose();

} // namespace scene_graph_backend
