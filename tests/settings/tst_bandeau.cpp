/*
 * Checks Settings' per-server strip values, window geometry, view options and render hint against
 * a store on disk. Each case opens a StoreFolder so the native settings file lives in a fresh
 * temporary folder, then builds Settings on it. Values are read through getters, written through
 * setters and compared with a hand-written INI read by QSettings. Server-scoped keys join scheme,
 * host, port and login, and the last cases check how find_server_scoped_key matches such a key and
 * how migrate_server_scoped copies its values to another key.
 */
#include "logcapture.h"
#include "renderhint.h"
#include "settings.h"
#include "settingsfixture.h"

#include <QTest>

using settingstest::StoreFolder;

// Per-recorder strip layout, window geometry, view options and the render hint.
class TestBandeau : public QObject
{
    Q_OBJECT

    static QSettings raw() { return QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings")); }

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    // With an empty store every getter returns its default. Reading alone creates no file, as the
    // last check shows.
    void defaultsWithNothingStored()
    {
        StoreFolder folder;
        Settings s{QString()};
        const QString k = QStringLiteral("https://10.0.0.1:443-admin");
        // In this order top and overlay default to 1 and every other strip value to 0.
        const QList<int> strip{
            s.get_bandeau_ActiveCams(k), s.get_bandeau_orientation(k), s.get_bandeau_qualite(k),
            s.get_bandeau_top(k),        s.get_bandeau_overlay(k),     s.get_bandeau_motion(k),
            s.get_bandeau_grid_rows(k),  s.get_bandeau_grid_cols(k),   s.get_bandeau_aspect(k),
            s.get_bandeau_autolaunch(k), s.get_bandeau_timestamp(k)};
        QCOMPARE(strip, (QList<int>{0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
        // Cell values default to -1, except the camera index, which defaults to 0, and both spans,
        // which default to 1.
        const QList<int> cell{s.get_bandeau_camera_id(k, 3),      s.get_bandeau_camera_index(k, 3),
                              s.get_bandeau_cell_row(k, 3),       s.get_bandeau_cell_col(k, 3),
                              s.get_bandeau_cell_row_span(k, 3),  s.get_bandeau_cell_col_span(k, 3),
                              s.get_bandeau_camera_quality(k, 3), s.get_bandeau_cell_timestamp(k, 3),
                              s.get_bandeau_cell_aspect(k, 3),    s.get_bandeau_cell_motion(k, 3),
                              s.get_bandeau_cell_overlay(k, 3)};
        QCOMPARE(cell, (QList<int>{-1, 0, -1, -1, 1, 1, -1, -1, -1, -1, -1}));
        // A width and height of -1 make the stored geometry empty, and the window is then taken as
        // maximized.
        QCOMPARE(s.get_geometry(), QRect(0, 0, -1, -1));
        QVERIFY(s.get_geometry().isEmpty());
        QVERIFY(s.is_maximized());
        QCOMPARE(s.get_bandeau_geometry(k), (std::array<int, 4>{0, 0, -1, -1}));
        QCOMPARE(s.get_debug(), 0);
        QCOMPARE(s.get_hardware_decoder(), QString());
        QVERIFY(!s.get_use_system_proxy());
        QCOMPARE(s.get_workspace_autoload(k), 0);
        QCOMPARE(s.get_serv_streaming(), -1);
        QVERIFY(!QFile::exists(folder.native_file()));
    }

    // A store written by hand in the layout on disk reads back through the getters,
    // and the setters write that same layout.
    void layoutOnDisk()
    {
        StoreFolder folder;
        const QByteArray ini =
            "[bandeau]\n"
            "https%3A\\10.0.0.1%3A443-admin\\visu_bandeau\\bandeau_nb_active_cam=4\n"
            "https%3A\\10.0.0.1%3A443-admin\\visu_bandeau\\bandeau_top=0\n"
            "https%3A\\10.0.0.1%3A443-admin\\visu_bandeau\\camera3\\bandeau_camera_id=12\n"
            "https%3A\\10.0.0.1%3A443-admin\\visu_bandeau\\camera3\\bandeau_cell_row_span=2\n"
            "https%3A\\10.0.0.1%3A443-admin\\visu_bandeau\\camera4\\bandeau_camera_id=abc\n"
            "https%3A\\10.0.0.1%3A443-admin\\geometry\\width=640\n"
            "\n[geometry]\nx=10\ny=20\nwidth=800\nheight=600\nmaximized=false\n"
            "\n[hardware_decode]\nhardware_decoder=vaapi\n"
            "\n[network_proxy]\nuse_system_proxy=true\n"
            "\n[workspace]\nnvr-admin\\workspace_autoload=1\n"
            "\n[-]\nparams\\serv_streaming=2\n"
            "\n[General]\ndebug=3\n";
        StoreFolder::write(folder.native_file(), ini);
        const QString k = QStringLiteral("https://10.0.0.1:443-admin");
        {
            zrtest::LogCapture log;
            Settings s{QString()};
            QCOMPARE(s.get_bandeau_ActiveCams(k), 4);
            QVERIFY(log.contains(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + k));
            QCOMPARE(s.get_bandeau_top(k), 0);
            QCOMPARE(s.get_bandeau_camera_id(k, 3), 12);
            // The stored "abc" is not a number and reads back as 0.
            QCOMPARE(s.get_bandeau_camera_id(k, 4), 0);
            QCOMPARE(s.get_bandeau_cell_row_span(k, 3), 2);
            // Only the strip's width is stored, so the other three values keep their defaults: {0,
            // 0, 640, -1}.
            QCOMPARE(s.get_bandeau_geometry(k), (std::array<int, 4>{0, 0, 640, -1}));
            QCOMPARE(s.get_geometry(), QRect(10, 20, 800, 600));
            QVERIFY(!s.is_maximized());
            QCOMPARE(s.get_hardware_decoder(), QStringLiteral("vaapi"));
            QVERIFY(s.get_use_system_proxy());
            QCOMPARE(s.get_workspace_autoload(QStringLiteral("nvr-admin")), 1);
            QCOMPARE(s.get_serv_streaming(), 2);
            QCOMPARE(s.get_debug(), 3);
        }

        // A second folder redirects the settings paths, and the hand-written file stays in the
        // first folder for comparison.
        StoreFolder other;
        {
            // Settings is destroyed at the end of this block, before either file is read.
            Settings s{QString()};
            s.set_bandeau(k, 4, 0, 0, 0, 1, 0);
            s.set_bandeau_camera(k, 3, QStringLiteral("Quai"), QStringLiteral("12"), 0);
            s.set_bandeau_camera(k, 4, QString(), QStringLiteral("abc"), 0);
            s.set_bandeau_cell(k, 3, 0, 1, 2, 1, -1, -1, -1, -1, -1);
            s.set_bandeau_geometry(k, 0, 0, 640, -1);
            s.set_geometry(10, 20, 800, 600, false);
            s.set_hardware_decoder(QStringLiteral("vaapi"));
            s.set_use_system_proxy(true);
            s.set_workspace_autoload(QStringLiteral("nvr-admin"), 1);
            s.set_serv_streaming(2);
            s.set_debug(3);
        }
        QSettings written(other.native_file(), QSettings::IniFormat);
        QSettings hand(folder.native_file(), QSettings::IniFormat);
        // Every hand-written key must be written with the same text. The written file may hold
        // more keys, such as the camera name checked next.
        for (const QString& key : hand.allKeys())
            QCOMPARE(written.value(key).toString(), hand.value(key).toString());
        QCOMPARE(written
                     .value(QStringLiteral("bandeau/https:/10.0.0.1:443-admin/visu_bandeau/camera3/"
                                           "bandeau_camera_name"))
                     .toString(),
                 QStringLiteral("Quai"));
    }

    void findOlderServerKey_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("found");
        QTest::addColumn<int>("candidates");
        const QString key = QStringLiteral("https://NVR.example:8443-admin");
        // The host is matched in any letter case, but the login must match exactly.
        QTest::newRow("host in any case") << QStringList{key} << "nvr.EXAMPLE"
                                          << "admin" << key << 1;
        QTest::newRow("login case matters") << QStringList{key} << "nvr.example"
                                            << "Admin" << QString() << 0;
        QTest::newRow("without port") << QStringList{"http://10.0.0.1-op"} << "10.0.0.1"
                                      << "op"
                                      << "http://10.0.0.1-op" << 1;
        QTest::newRow("another host sharing a prefix") << QStringList{"http://10.0.0.12-op"} << "10.0.0.1"
                                                       << "op" << QString() << 0;
        QTest::newRow("without scheme never found") << QStringList{"10.0.0.1-op"} << "10.0.0.1"
                                                    << "op" << QString() << 0;
        // One key per scheme makes two candidates, and with more than one nothing is returned.
        QTest::newRow("two schemes") << QStringList{"http://h:80-op", "https://h:443-op"} << "h"
                                     << "op" << QString() << 2;
        // Login "x-op" ends like login "op": the rest before it is no port.
        QTest::newRow("login holding a dash") << QStringList{"http://h:80-x-op"} << "h"
                                              << "op" << QString() << 0;
    }
    void findOlderServerKey()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, host);
        QFETCH(QString, login);
        QFETCH(QString, found);
        QFETCH(int, candidates);
        StoreFolder folder;
        Settings s{QString()};
        // Writing a grid size is enough to make each stored key exist under the strip group.
        for (const QString& key : stored)
            s.set_bandeau_grid(key, 2, 2);
        zrtest::LogCapture log;
        QCOMPARE(s.find_server_scoped_key(host, login), found);
        // A failed lookup logs how many candidates it found.
        if (found.isEmpty())
            QVERIFY(log.contains(QStringLiteral("find server scoped key :: ") + QString::number(candidates) +
                                 QStringLiteral(" candidat(s), aucune reprise")));
        else
            QCOMPARE(s.get_bandeau_grid_rows(found), 2);
    }

    void copyServerScopedSettings()
    {
        StoreFolder folder;
        Settings s{QString()};
        const QString from = QStringLiteral("http://h:80-op");
        const QString to = QStringLiteral("h:80-op");
        s.set_bandeau(from, 3, 1, 2, 0, 0, 1);
        s.set_bandeau_cell(from, 1, 0, 0, 1, 1, 2, 0, 0, 0, 0);
        s.set_workspace_autoload(from, 1);
        // Copying a key onto itself and copying from an empty key are both refused.
        QVERIFY(!s.migrate_server_scoped(from, from));
        QVERIFY(!s.migrate_server_scoped(QString(), to));

        zrtest::LogCapture log;
        QVERIFY(s.migrate_server_scoped(from, to));
        // The log counts the keys copied in each group: 15 for the strip and 1 for the workspace.
        QVERIFY(log.contains(QStringLiteral("migrate server scoped :: bandeau :: 15 clés reprises")));
        QVERIFY(log.contains(QStringLiteral("migrate server scoped :: workspace :: 1 clés reprises")));
        QCOMPARE(s.get_bandeau_ActiveCams(to), 3);
        QCOMPARE(s.get_bandeau_camera_quality(to, 1), 2);
        QCOMPARE(s.get_workspace_autoload(to), 1);
        // Forced out to the file at once.
        QCOMPARE(QSettings(folder.native_file(), QSettings::IniFormat)
                     .value(QStringLiteral("workspace/h:80-op/workspace_autoload"))
                     .toInt(),
                 1);

        s.set_bandeau(to, 9, 1, 2, 0, 0, 1);
        // Once the destination holds its own values, migration is refused and neither key changes:
        // 9 stays at the destination and 3 at the source.
        QVERIFY(!s.migrate_server_scoped(from, to));
        QCOMPARE(log.count(QStringLiteral("destination déjà configurée, reprise ignorée")), 2);
        QCOMPARE(s.get_bandeau_ActiveCams(to), 9);
        QCOMPARE(s.get_bandeau_ActiveCams(from), 3);
    }

    void renderHint()
    {
        const QString home = zrtest::isolate_home();
        // The render hint file lives under the isolated home, outside the settings store.
        QCOMPARE(render_backend_conf_path(), home + QStringLiteral("/.ZRPlayer/render_backend.conf"));
        QFile::remove(render_backend_conf_path());
        QCOMPARE(get_render_hint(), QString());
        // The hint is written exactly as given but read back trimmed.
        set_render_hint(QStringLiteral("opengl\n  "));
        QCOMPARE(StoreFolder::read(render_backend_conf_path()), QByteArray("opengl\n  "));
        QCOMPARE(get_render_hint(), QStringLiteral("opengl"));
        set_render_hint(QStringLiteral("vulkan"));
        QCOMPARE(get_render_hint(), QStringLiteral("vulkan"));

        // A folder where the file should be: the hint cannot be written.
        QFile::remove(render_backend_conf_path());
        // A folder at the file's path makes the write fail. A warning is logged and the hint reads
        // back as empty. The folder is removed afterwards so later runs can write the file.
        QDir().mkpath(render_backend_conf_path());
        zrtest::LogCapture log;
        set_render_hint(QStringLiteral("x"));
        QVERIFY(log.contains(QStringLiteral("[WARN] Settings :: render hint :: ECHEC ecriture : ")));
        QCOMPARE(get_render_hint(), QString());
        QDir().rmdir(render_backend_conf_path());
    }
};

QTEST_MAIN(TestBandeau)
#include "tst_bandeau.moc"
