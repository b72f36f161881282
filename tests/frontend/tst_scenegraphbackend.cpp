// Which OpenGL renderers are software rasterisers, for which Qt Quick draws the views
// with its software scene graph instead of compositing the window through OpenGL.

#include "scenegraphbackend.h"

#include <QTest>

class TstSceneGraphBackend : public QObject
{
    Q_OBJECT

private slots:
    void software_renderers_are_told_from_hardware_ones_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("older llvmpipe") << "Gallium 0.4 on llvmpipe (LLVM 3.4, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Software Rasterizer" << true;
        QTest::newRow("swr") << "SWR (LLVM 11.0.1, 256 bits)" << true;
        QTest::newRow("windows") << "GDI Generic" << true;
        // LLVM in a hardware driver's name is its shader compiler, not a rasteriser.
        QTest::newRow("radeon") << "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)" << false;
        QTest::newRow("intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("nvidia") << "NVIDIA GeForce GTX 1080/PCIe/SSE2" << false;
        QTest::newRow("virtual gpu") << "virgl (Mesa Intel(R) UHD Graphics 620)" << false;
        QTest::newRow("swr in a longer word") << "SWRenderer-like GPU" << false;
        QTest::newRow("no context") << "" << false;
    }
    void software_renderers_are_told_from_hardware_ones()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(scene_graph_backend::is_software_renderer(renderer), software);
    }
};

QTEST_APPLESS_MAIN(TstSceneGraphBackend)
#include "tst_scenegraphbackend.moc"
