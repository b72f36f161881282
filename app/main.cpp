#include "crashfilechecker.h"
#include "http_singleton.h"
#include "scenegraphbackend.h"
#include "startup.h"
#include "zr_player_qmlpresentation.h"
#include "zraudiofileplayer.h"
#include "zrlog.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickWindow>
#include <QTranslator>
#include <memory>

int main(int argc, char* argv[])
{
    // Tests and machines without OpenGL choose the software back end through the
    // environment; Qt reads it only when no back end was set here.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));

    set_log_level(log_level(), 1);

    QApplication app(argc, argv);
    // Where the windows have no QRhi, or only a software OpenGL to draw with, Qt Quick
    // draws with its software scene graph.
    scene_graph_backend::choose();

    QTranslator translator;
    if (translator.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

    Http_singleton* config = Http_singleton::instance();
    const QString user_dir_name = QStringLiteral(".") + config->app_name();
    QDir home(QDir::homePath());
    if (!home.cd(user_dir_name))
        home.mkdir(user_dir_name,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // log and dumps: owner only

    start_crash_handler();
    install_message_handler();
    install_quit_on_signal();

    // Torn down before the application object, so that its views, QML engine and decoding
    // threads end before Qt's own state does.
    auto window = std::make_unique<ZR_Player_qmlpresentation>(nullptr);
    window->setMinimumWidth(1600);
    window->setMinimumHeight(900);
    QString title = config->product_name() + QStringLiteral(" ") + config->version();
    if (config->is_dev_build())
        title += QStringLiteral(" - DEV ") + config->dev_build_date();
    window->setWindowTitle(title);
    window->showMaximized();
    // After the window, so that the report dialog comes up over it.
    check_crash_reports();

    const int code = app.exec();
    window.reset();
    return ZRAudioFilePlayer::finish_program(code);
}
