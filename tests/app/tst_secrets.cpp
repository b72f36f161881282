// Every component that handles a secret, driven through its normal and failure paths
// against loopback peers with libcurl's verbose trace on, then every file the program
// wrote (the log, the diagnostics log, the settings, downloads) and every crash upload
// the crash server received is searched for each secret, in clear and in the encoded
// forms a request carries it.
#include "analysetools.h"
#include "axisptz.h"
#include "downloadbinary.h"
#include "dumpsender.h"
#include "encrypt.h"
#include "frame.h"
#include "fujiptz.h"
#include "hanwhaptz.h"
#include "hikptz.h"
#include "http_singleton.h"
#include "onvif.h"
#include "ptzctrlweb.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "settingsimportexport.h"
#include "testsupport.h"
#include "updateprotocol.h"
#include "zrdownload_thread.h"
#include "zrdownloadowner.h"
#include "zrlog.h"
#include "zrstreamparser.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace {

// Distinct values, long enough that a match is never chance.
const QString kRecorderKey = QStringLiteral("RecKeyM4p9T2w");
const QString kRecorderToken = QStringLiteral("AuthTok3nV8wq");
const QString kCameraPassword = QStringLiteral("CamPassw0rdZ7");
const QString kFavouritePassword = QStringLiteral("FavPassw0rdQ3");
const QString kOlderFavouritePassword = QStringLiteral("OldFavPassX5k");
const QString kSessionId = QStringLiteral("SessId7Lm2Qx9Rk");
const QString kClientText = QStringLiteral("ClientTxt5Hbz");
const QString kCatalogueText = QStringLiteral("CatalogTxt8Nc");
// The key is stored in the settings as "0x" followed by lowercase hex. initTestCase registers both
// that hex text and the decimal text as secrets, and only the hex one is allowed in the settings
// file.
const quint64 kSettingsCipherKey = 0x5e1c7a2b9d3f4e61ULL;
// The file cipher's key text (32 characters) and IV text (16 characters) are written to the
// settings in initTestCase and may appear in the settings file only.
const QString kFileKeyText = QStringLiteral("FileKeyText0123456789abcdefABCDE");
const QString kFileIvText = QStringLiteral("FileIvText4567ab");
const QString kEmail = QStringLiteral("alice.secret@example.org");

// This is the smallest ZRDownloadOwner: it gives the download thread a destination path and the
// QFile to write. recorder_download sets the path for each data row.
struct Owner : ZRDownloadOwner
{
    QString path;
    QFile file;
    QString download_path() const override { return path; }
    QFile& download_file() override { return file; }
};

// This is one secret as the final scan looks for it. name labels the leak line, forms lists every
// text searched for, and each flag excuses one kind of file.
struct Secret
{
    QString name;
    QStringList forms;
    bool in_settings = false; // the user's own setting: its value stands in the settings file
    bool uploaded = false;    // the crash report carries it on purpose
};

// Returns the plain value, its percent-encoded form when that differs, the base64 of its UTF-8
// bytes, and that base64 reversed. For "admin:" plus the camera password, the colon becomes "%3A",
// so four forms come back. A purely alphanumeric constant gives three, because percent-encoding
// leaves letters and digits unchanged.
QStringList forms_of(const QString& value)
{
    QStringList forms{value};
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
    if (encoded != value)
        forms << encoded;
    // A Basic authorization header carries "user:password" in this form, which is why there is a
    // "camera credentials" entry.
    const QString base64 = QString::fromLatin1(value.toUtf8().toBase64());
    // Reversed: the older favourites' password form.
    QString reversed = base64;
    std::reverse(reversed.begin(), reversed.end());
    forms << base64 << reversed;
    return forms;
}

} // namespace

// Qt Test runs the private slots in declaration order. initTestCase seeds the settings and starts
// the peer, and each following slot drives one component through its paths.
// nothing_written_holds_a_secret runs last and scans what they all left behind. The slots share
// the home folder, the peer and its mode file, so their order matters, above all for
// crash_report's upload count.
class TestSecrets : public QObject
{
    Q_OBJECT

    QString m_home;
    // This folder is shared with the peer script. It holds the port file, the mode file, and the
    // upload-* files the peer saves from crash uploads; of these, the scan reads only the upload-*
    // files.
    QTemporaryDir m_peer_dir;
    QProcess m_peer;
    int m_port = 0;
    QList<Secret> m_secrets;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The failure rows use this port, where nothing is expected to answer. web_ptz_session and
    // diagnostics_log spell the same port directly inside their URLs.
    QString closed_port() const { return QStringLiteral("9"); }

    // What the catalogue expects of this build: derived from the client text, a secret too.
    static QString catalogue_token()
    {
        // Computes the SHA-256 of the catalogue text joined with the application directory, "3.4"
        // and "STABLE", as 64 hex digits. update_catalogue checks that the first catalogue URL
        // carries it. It is registered as a secret with no exemption, so it may appear in no
        // written file.
        const QString proof = kCatalogueText + application_directory(QStringLiteral("ZRPlayer")) +
                              QStringLiteral("3.4") + QStringLiteral("STABLE");
        return QString::fromLatin1(
            QCryptographicHash::hash(proof.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    void set_camera_mode(const QString& mode)
    {
        QFile f(m_peer_dir.filePath(QStringLiteral("mode")));
        // Truncate makes a shorter mode replace a longer one whole: writing "ok" over "deny"
        // leaves "ok", not "okny".
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mode.toUtf8());
    }

    void add_secret(const QString& name, const QString& value, bool in_settings = false,
                    bool uploaded = false)
    {
        // The value is expanded into all its forms at once, so each secret is searched for in
        // clear, percent-encoded, base64 and reversed base64.
        m_secrets.append({name, forms_of(value), in_settings, uploaded});
    }

private slots:
    void initTestCase()
    {
        // The isolated home holds the downloads, the exported favourites, the crash dump and the
        // cipher files, and the final scan walks all of them.
        m_home = zrtest::isolate_home();
        QVERIFY(m_peer_dir.isValid());
        {
            // Before the configuration object reads them.
            QSettings user(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
            user.setValue(Http_singleton::client_text_setting_key(), kClientText);
            user.setValue(Http_singleton::catalogue_client_text_setting_key(), kCatalogueText);
            user.setValue(Settings::cipher_key_setting_key(),
                          QStringLiteral("0x") + QString::number(kSettingsCipherKey, 16));
            user.setValue(Encrypt::key_text_setting(), kFileKeyText);
            user.setValue(Encrypt::iv_text_setting(), kFileIvText);
        }
        add_secret(QStringLiteral("recorder key"), kRecorderKey);
        add_secret(QStringLiteral("recorder token"), kRecorderToken);
        add_secret(QStringLiteral("camera password"), kCameraPassword);
        add_secret(QStringLiteral("camera credentials"), QStringLiteral("admin:") + kCameraPassword);
        add_secret(QStringLiteral("favourite password"), kFavouritePassword);
        add_secret(QStringLiteral("older favourite password"), kOlderFavouritePassword);
        add_secret(QStringLiteral("session id"), kSessionId);
        // Passing true exempts the settings file: these values are the user's own settings and
        // must be stored there.
        add_secret(QStringLiteral("client text"), kClientText, true);
        add_secret(QStringLiteral("catalogue client text"), kCatalogueText, true);
        add_secret(QStringLiteral("settings cipher key (hex)"), QString::number(kSettingsCipherKey, 16),
                   true);
        add_secret(QStringLiteral("settings cipher key"), QString::number(kSettingsCipherKey));
        add_secret(QStringLiteral("file cipher key"), kFileKeyText, true);
        add_secret(QStringLiteral("file cipher iv"), kFileIvText, true);
        // The e-mail may appear in crash uploads and nowhere else; the derived catalogue token
        // below gets no exemption at all.
        add_secret(QStringLiteral("e-mail"), kEmail, false, true);
        add_secret(QStringLiteral("catalogue token"), catalogue_token());

        // The per-user folder, as start-up makes it.
        QVERIFY(QDir().mkpath(QFileInfo(log_file_path()).absolutePath()));
        // The program's message handler is installed before any component runs, so their messages
        // reach the log file the scan requires.
        install_message_handler();
        set_log_level(log_level(), 1);
        QVERIFY(!Http_singleton::instance()->user_agent().isEmpty());

        const QString port_file = m_peer_dir.filePath(QStringLiteral("port"));
        m_peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_peer.start(QStringLiteral("python3"),
                     {zrtest::source_dir() + QStringLiteral("/tests/app/secrets_peer.py"),
                      QStringLiteral("--port-file"), port_file, QStringLiteral("--dir"), m_peer_dir.path()});
        QVERIFY(m_peer.waitForStarted(30000));
        QElapsedTimer clock;
        clock.start();
        // Polls the port file every 50 ms for up to a minute, stopping early if the peer exits. A
        // missing, empty or half-written file reads as 0, and the loop waits again.
        while (m_port == 0 && m_peer.state() == QProcess::Running && clock.elapsed() < 60000) {
            QFile f(port_file);
            if (f.open(QIODevice::ReadOnly))
                m_port = f.readAll().trimmed().toInt();
            if (m_port == 0)
                QTest::qWait(50);
        }
        QVERIFY(m_port != 0);
        set_camera_mode(QStringLiteral("ok"));
    }

    void cleanupTestCase()
    {
        m_peer.kill();
        m_peer.waitForFinished(5000);
    }

    void recorder_stream_data()
    {
        // An empty port means the peer's own port. The path's first segment (ok, fail or deny)
        // selects the peer's answer.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("stream") << QString() << "/ok/stream/live";
        QTest::newRow("refused key") << QString() << "/fail/stream/live";
        QTest::newRow("unauthorised") << QString() << "/deny/stream/live";
        QTest::newRow("nobody listening") << closed_port() << "/ok/stream/live";
    }

    // The parser lives in an inner block, so it is destroyed before the frames it queued are
    // deleted below. The key travels in the query and the token through set_token. Verbose mode
    // turns on the transfer trace, which the scan later expects to show both of them masked.
    void recorder_stream()
    {
        QFETCH(QString, port);
        QFETCH(QString, path);
        std::deque<Frame*> queue;
        QMutex mutex;
        {
            ZRStreamParser parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                  port.isEmpty() ? QString::number(m_port) : port, QString(),
                                  path + QStringLiteral("?id=1&key=") + kRecorderKey +
                                      QStringLiteral("&resolution=full"),
                                  false, QStringLiteral("h264"), false, nullptr);
            parser.log_id = "secrets";
            parser.set_frame_queue(&queue);
            parser.queue_mutex = &mutex;
            parser.set_queue_frames(true);
            parser.set_token(kRecorderToken);
            parser.set_verbose(true);
            parser.start();
            // Every row, including the refused and unreachable ones, must end its thread on its
            // own within 30 s.
            QVERIFY(parser.wait(30000));
        }
        for (Frame* f : queue)
            delete f;
    }

    void recorder_download_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::newRow("file") << "/ok/file/a.bin" << true;
        QTest::newRow("recorder's JSON error") << "/json/file/a.bin" << false;
        QTest::newRow("server error page") << "/fail/file/a.bin" << false;
        QTest::newRow("unauthorised") << "/deny/file/a.bin" << false;
    }

    void recorder_download()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        Owner owner;
        // Each row writes its own file, named from the data tag with spaces turned into hyphens.
        // For example, "server error page" becomes downloads/server-error-page.
        owner.path = m_home + QStringLiteral("/downloads/") +
                     QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        ZRDownload_thread thread(&owner, base() + url + QStringLiteral("?key=") + kRecorderKey +
                                             QStringLiteral("&id=1"));
        thread.set_verbose(true);
        zrtest::SignalRecorder finished(&thread, &ZRDownload_thread::download_finished);
        zrtest::SignalRecorder failed(&thread, &ZRDownload_thread::download_error);
        thread.start();
        QVERIFY(zrtest::wait_for_thread_end(thread, 30000));
        // Only the expected signal may have arrived: finished with no error signal when ok is
        // true, and an error with no finished signal otherwise.
        QCOMPARE(finished.count() > 0, ok);
        QCOMPARE(failed.count() > 0, !ok);
    }

    void cameras_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("mode");
        // Five drivers times three modes give fifteen rows named like "hik deny". One more ONVIF
        // row is aimed at the closed port, making sixteen in all.
        for (const char* driver : {"axis", "hanwha", "hik", "fuji", "onvif"})
            for (const char* mode : {"ok", "fail", "deny"})
                QTest::addRow("%s %s", driver, mode) << driver << mode;
        QTest::newRow("onvif nobody listening") << "onvif"
                                                << "closed";
    }

    void cameras()
    {
        QFETCH(QString, driver);
        QFETCH(QString, mode);
        set_camera_mode(mode);
        const QString host = QStringLiteral("127.0.0.1");
        // Only the "closed" mode changes the port, though it is still written to the mode file
        // first.
        const QString port = mode == QLatin1String("closed") ? closed_port() : QString::number(m_port);
        const QString user = QStringLiteral("admin");
        const QString one = QStringLiteral("1");
        std::unique_ptr<NativePTZInterface> camera;
        if (driver == QLatin1String("axis"))
            camera = std::make_unique<AxisPtz>(QStringLiteral("http"), host, port, user, kCameraPassword, one,
                                               one, one, 1, true);
        else if (driver == QLatin1String("hanwha"))
            camera = std::make_unique<Hanwhaptz>(QStringLiteral("http"), host, port, user, kCameraPassword,
                                                 one, one, one, 1, true);
        else if (driver == QLatin1String("hik"))
            camera = std::make_unique<HikPtz>(QStringLiteral("http"), host, port, user, kCameraPassword, one,
                                              one, one, 1, true);
        else if (driver == QLatin1String("fuji"))
            camera = std::make_unique<Fujiptz>(QStringLiteral("http"), host, port, user, kCameraPassword, one,
                                               one, one, 1, true);
        else
            camera = std::make_unique<Onvif>(QStringLiteral("http"), host, port, user, kCameraPassword, one,
                                             one, one, 1, true);
        // Both spies exist before any request goes out, so an early answer cannot be missed.
        QSignalSpy messages(camera.get(), &NativePTZInterface::status_message);
        QSignalSpy finished(camera.get(), &NativePTZInterface::send_request_finished);
        camera->do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, 1920, 1080, 1, -1, -1);
        camera->do_Preset(QStringLiteral("goto"), QStringLiteral("1"), QStringLiteral("Quai"));
        // Every request has its answer, or its failure, before the driver goes.
        QTRY_VERIFY_WITH_TIMEOUT(messages.count() + finished.count() > 0, 10000);
        QTest::qWait(100);
    }

    void web_ptz_session_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("answered") << base() + "/ok/ptz/ptz.php?cam=1";
        QTest::newRow("refused") << base() + "/fail/ptz/ptz.php?cam=1";
        QTest::newRow("nobody listening") << "http://127.0.0.1:9/ok/ptz/ptz.php?cam=1";
    }

    // Both posts carry the session id. Each must signal finished within 60 s whatever the peer
    // does, and the controller must report itself ready between the two.
    void web_ptz_session()
    {
        QFETCH(QString, url);
        PtzCtrlWeb web;
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        web.postClic(url, 10, 20, 1920, 1080, kSessionId);
        QVERIFY(finished.wait(60000));
        QVERIFY(web.isReady());
        web.postContinuous(url, true, 10, 20, 1920, 1080, kSessionId);
        QVERIFY(finished.wait(60000));
    }

    void favourites()
    {
        // The password sits in the URL as well as in its own field, so the stored URL is a second
        // carrier of the same secret.
        const QString url =
            QStringLiteral("https://rec.example:8443/?login=bob&password=") + kFavouritePassword;
        {
            // Each Settings object lives in its own block, so it is gone before the export runs
            // and before the key is damaged.
            Settings store{QString()};
            const QString key = store.add_favoris(QStringLiteral("Dépôt"), QStringLiteral("rec.example"),
                                                  QStringLiteral("bob"), url, kFavouritePassword);
            // The URL must come back exactly, password included, even though the password may not
            // appear in clear in the settings file.
            QCOMPARE(store.get_favoris(key).url, url);
            store.set_favoris_legacy(QStringLiteral("Ancien"), QStringLiteral("old.example"),
                                     QStringLiteral("80"), QStringLiteral("carol"), kOlderFavouritePassword,
                                     false, QStringLiteral("http://old.example/"));
            // Every favourite, including the older-form one, goes through
            // set_patch_favoris_encrypt_url and is then read back, so both the write path and the
            // read path run.
            const QStringList keys = store.get_favoris_list();
            for (const QString& k : keys)
                store.set_patch_favoris_encrypt_url(k);
            for (const QString& k : store.get_favoris_list())
                store.get_favoris(k);
        }
        // Exported to a file of the user's choice and read back.
        ScriptedPrompt prompt;
        // ScriptedPrompt answers the save and open dialogs: the export writes to save_answer, and
        // the import then reads the same file back.
        prompt.save_answer = m_home + QStringLiteral("/Downloads/favoris.zrfav");
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Downloads")));
        QVERIFY(export_settings(QString(), QStringLiteral("favoris"), QString()));
        QVERIFY(QFile::exists(prompt.save_answer));
        prompt.open_answer = prompt.save_answer;
        import_settings();
        // A store whose key cannot be read is told, and the key is not.
        QSettings user(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        const QVariant key = user.value(Settings::cipher_key_setting_key());
        // Putting "ZZ" after "0x" makes the text unreadable as a hex number. The damaged text
        // still holds the hex form, which the settings file is allowed to carry.
        user.setValue(Settings::cipher_key_setting_key(),
                      QStringLiteral("0xZZ") + QString::number(kSettingsCipherKey, 16));
        // Writes the damaged value to storage now, before the next store is made.
        user.sync();
        {
            Settings store{QString()};
            for (const QString& k : store.get_favoris_list())
                store.get_favoris(k);
        }
        // Puts the working key back, so later slots and the settings file end with the original
        // value.
        user.setValue(Settings::cipher_key_setting_key(), key);
    }

    void file_cipher()
    {
        Encrypt cipher;
        const QString path = m_home + QStringLiteral("/enciphered.bin");
        const QByteArray plain = R"({"files":["20260102/100000.zrv"]})";
        // encrypt_to_file reports success as 1, and decrypting the file must give back the exact
        // bytes.
        QCOMPARE(cipher.encrypt_to_file(plain, QFile::encodeName(path).constData()), 1);
        QCOMPARE(cipher.decrypt_file(QFile::encodeName(path).constData()), plain);
        QFile damaged(m_home + QStringLiteral("/damaged.bin"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Forty bytes of 'q' do not decrypt: the result must be empty, and whatever this failure
        // path logs is scanned later.
        damaged.write(QByteArray(40, 'q'));
        damaged.close();
        QVERIFY(cipher.decrypt_file(QFile::encodeName(damaged.fileName()).constData()).isEmpty());
    }

    void diagnostics_log()
    {
        AnalyseTools tools;
        const QString path = tools.start(QStringLiteral("analyse"));
        // A recorder's address with its key, as a caller hands it over; the speed test
        // fetches a file below it.
        tools.set_bandwidth_url(base() + QStringLiteral("/ok/bytes?key=") + kRecorderKey);
        qint64 before = QFileInfo(path).size();
        // Calls the slot by name, as its timer would. A successful speed test must grow the
        // diagnostics log within 15 s, and the scan expects its line with the key masked as
        // "?key=***".
        QVERIFY(QMetaObject::invokeMethod(&tools, "bandwidth_timer_finished"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > before, 15000);
        // Failed transfers are told on standard error alone.
        for (const QString& url : {base() + QStringLiteral("/fail/bytes?key=") + kRecorderKey,
                                   QStringLiteral("http://127.0.0.1:9/bytes?key=") + kRecorderKey}) {
            tools.set_bandwidth_url(url);
            QVERIFY(QMetaObject::invokeMethod(&tools, "bandwidth_timer_finished"));
            // Failures leave nothing in the log file to wait for, so each failing run gets a fixed
            // 300 ms.
            QTest::qWait(300);
        }
    }

    void update_catalogue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("answered") << "/ok/catalogue/";
        QTest::newRow("refused") << "/fail/catalogue/";
        QTest::newRow("unauthorised") << "/deny/catalogue/";
    }

    void update_catalogue()
    {
        QFETCH(QString, path);
        DownloadBinary updater(QStringLiteral("3.4.1"), QStringLiteral("ZRPlayer"), nullptr);
        QList<UpdateAsset> assets;
        // The refused and unauthorised rows must report failure. Only the answered row yields
        // URLs, and the first of them must carry the catalogue token in clear, though no file may.
        const auto [urls, ok] =
            updater.catalogue_download_urls(QUrl(base() + path), &assets, false, true, false, 5000);
        QCOMPARE(ok, path.startsWith(QLatin1String("/ok")));
        if (ok)
            QVERIFY(urls.first().toString().contains(catalogue_token()));
    }

    // Last: the crash report takes the log as it stands, so every other path has run.
    void crash_report_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("accepted") << "/ok/crash/traitement";
        QTest::newRow("server error") << "/fail/crash/traitement";
    }

    void crash_report()
    {
        QFETCH(QString, path);
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(DumpSender::upload_url_setting_key(), base() + path);
        const QString dump = m_home + QStringLiteral("/.ZRPlayer/crash.dmp");
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MDMP fake dump");
        file.close();
        // The sender is created on the heap and watched through a QPointer. If it deletes itself,
        // the pointer becomes null and the final delete does nothing; otherwise that delete ends
        // it.
        auto* sender = new DumpSender;
        QPointer<DumpSender> alive(sender);
        sender->set_email(kEmail);
        sender->set_comment(QStringLiteral("plantage à l'export"));
        sender->set_transfer_timeout(10000);
        sender->send(dump);
        // The peer leaves one upload-* file per upload it receives, and the folder keeps them
        // across rows. So the accepted row expects 1, and the server-error row, which runs after
        // it, expects 2: its own upload plus the first row's.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(m_peer_dir.path()).entryList({QStringLiteral("upload-*")}).size() ==
                                     (path.startsWith(QLatin1String("/ok")) ? 1 : 2),
                                 20000);
        QTest::qWait(500);
        delete alive.data();
    }

    void nothing_written_holds_a_secret()
    {
        QStringList files;
        // Both the isolated home and the peer's folder are walked through every subfolder,
        // including hidden and system files.
        for (const QString& root : {m_home, m_peer_dir.path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        const QString log = log_file_path();
        // The log must exist; otherwise a clean result would prove nothing.
        QVERIFY2(files.contains(log), qPrintable(log));
        const QString settings = QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer")).fileName();
        QStringList leaks;
        QByteArray all;
        for (const QString& path : files) {
            // Upload files sit in the peer's folder but hold what the program sent, so they are
            // scanned; the peer's other files are not.
            const bool upload = QFileInfo(path).fileName().startsWith(QLatin1String("upload-"));
            if (!upload && path.startsWith(m_peer_dir.path()))
                continue; // the peer's own files
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            // Every scanned file is appended here, so the closing checks can find the masked lines
            // in any of them.
            all += bytes;
            for (const Secret& secret : m_secrets) {
                // A secret is excused only in the one kind of file its flag names: settings values
                // in the settings file, and the e-mail in uploads.
                if ((secret.in_settings && path == settings) || (secret.uploaded && upload))
                    continue;
                // Matching is done on raw bytes. A hit produces a line such as "camera password
                // (CamPassw0rdZ7) in" followed by the file path.
                for (const QString& form : secret.forms)
                    if (bytes.contains(form.toUtf8()))
                        leaks << secret.name + QStringLiteral(" (") + form + QStringLiteral(") in ") + path;
            }
            // The access key the User-Agent carries is a proof of the client text.
            static const QRegularExpression access_key(QStringLiteral("access_key [0-9a-f]{64}"));
            // The pattern is 64 lowercase hex digits after "access_key ", the length of a SHA-256
            // hex digest. Only the settings file may hold one.
            if (access_key.match(QString::fromUtf8(bytes)).hasMatch() && path != settings)
                leaks << QStringLiteral("access key in ") + path;
        }
        // Leaks are collected first, so a single failure lists every file and form at once. The
        // markers that follow then prove that each path ran and wrote its lines masked.
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
        // The paths ran and their lines were kept, with the secrets masked.
        for (const char* seen : {"> x-auth-token: ***", "?key=***", "add to header    :: email/***",
                                 "BANDWITH TEST ON URL", "PHPSESSID=***"})
            QVERIFY2(all.contains(seen), seen);
    }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
