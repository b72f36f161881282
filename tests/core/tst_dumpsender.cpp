/*
 * Tests the crash-report upload in two ways. First, read_reply() is checked as a plain function
 * against sample server answers. Then full uploads run over HTTPS against a loopback server,
 * started once with a test authority and a record folder. Each upload row writes a dump, its
 * companion and a log, points the upload setting at the server with a path word that picks the
 * answer, and waits for the sender to delete itself. The server leaves one numbered JSON record
 * per request, which the test reads to check field order, file names and SHA-256 digests against
 * what was on disk.
 */
#include "dumpsender.h"
#include "filefixture.h"
#include "http_singleton.h"
#include "loopbackserver.h"
#include "testpki.h"
#include "testsupport.h"
#include "zrlog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

using zrtest::read_file;
using zrtest::write_file;

// A log whose bytes are not valid UTF-8: re-encoding them as text would change them.
const QByteArray kLogBytes = QByteArrayLiteral("[01/02/2025 10:00:00.000] {Debug} \"line \xff\xfe end\"\n");

QString sha(const QByteArray& bytes)
{
    // toHex gives lower-case hex, 64 characters for SHA-256, which is compared with the digest
    // strings in the server's records.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestDumpSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Done first, before any settings or crash files are written.
        zrtest::isolate_home();
        zrtest::make_test_pki(m_pki.path());
        // make_test_pki reports failure through its own checks, and those only return from the
        // helper. This stops the case before a server is started without certificates.
        QVERIFY(!QTest::currentTestFailed());
        const QString d = m_pki.path();
        // The server takes its certificate and key from the test authority and writes one record
        // per request into m_records.
        QVERIFY(m_server.start(QStringLiteral("crash_report_server.py"),
                               {QStringLiteral("--cert"), d + QStringLiteral("/server.pem"),
                                QStringLiteral("--key"), d + QStringLiteral("/server.key"),
                                QStringLiteral("--record"), m_records.path()}));
    }

    void cleanup()
    {
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        // The authority entry must be gone for serverWithoutTrustedCertificateGetsNothing, which
        // relies on the server's certificate not being trusted.
        settings.remove(QStringLiteral("crash"));
        settings.remove(Http_singleton::extra_ca_file_setting_key());
    }

    void readReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dumpGiven");
        QTest::addColumn<bool>("dumpAccepted");
        QTest::addColumn<bool>("logAccepted");
        // In the datas form, an ok status with an empty uploads list accepts what was sent. Once
        // files are listed, a part counts only if it is listed, case aside: "a/B.DMP" counts for
        // the dump and "x/ZRLOGFILE.log" for the log even under status KO, while "notes.txt"
        // accepts nothing.
        const QByteArray datas_ok = R"({"datas":{"status":"ok","debug":{"uploads":[]}}})";
        QTest::newRow("datas ok, nothing listed") << datas_ok << true << true << true;
        // With no dump given, the dump verdict stays false even on an accepted answer.
        QTest::newRow("datas ok, nothing listed, log alone") << datas_ok << false << false << true;
        QTest::newRow("datas refused, both listed")
            << QByteArray(R"({"datas":{"status":"KO","debug":{"uploads":["a/B.DMP","x/ZRLOGFILE.log"]}}})")
            << true << true << true;
        QTest::newRow("datas ok, other file listed")
            << QByteArray(R"({"datas":{"status":"OK","debug":{"uploads":["notes.txt"]}}})") << true << false
            << false;
        // In the parts form, only the exact status "OK" accepts a part, and an ERROR with a
        // numeric error_code of 4 also counts as accepted. Code 3, the code written as text "4",
        // and a lower-case "ok" do not.
        QTest::newRow("parts: dump ok, log already there")
            << QByteArray(R"({"upload_file_minidump":{"status":"OK"},)"
                          R"("upload_file_log":{"status":"ERROR","status_info":{"error_code":4}}})")
            << true << true << true;
        QTest::newRow("parts: error code 3")
            << QByteArray(R"({"upload_file_minidump":{"status":"ERROR","status_info":{"error_code":3}}})")
            << true << false << false;
        QTest::newRow("parts: lower-case ok is no ok")
            << QByteArray(R"({"upload_file_minidump":{"status":"ok"},"upload_file_log":{"status":"ok"}})")
            << true << false << false;
        QTest::newRow("parts: error code as text")
            << QByteArray(R"({"upload_file_minidump":{"status":"ERROR","status_info":{"error_code":"4"}}})")
            << true << true << false;
        // An empty datas object decides nothing: the parts beside it are read, and the missing
        // minidump part leaves the dump refused.
        QTest::newRow("empty datas reads the parts")
            << QByteArray(R"({"datas":{},"upload_file_log":{"status":"OK"}})") << true << false << true;
        // A body that is not JSON refuses both.
        QTest::newRow("html") << QByteArray("<html><body>oops</body></html>") << true << false << false;
    }

    void readReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, dumpGiven);
        // read_reply is called through the class, so no instance or network is involved.
        const DumpSender::Verdict v =
            DumpSender::read_reply(body, dumpGiven, QStringLiteral("zrlogfile.log"));
        QTEST(v.dump, "dumpAccepted");
        QTEST(v.log, "logAccepted");
    }

    void uploadReachesTheServerIntact_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("dumpName"); // empty: the log alone
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("dumpGoes");
        QTest::addColumn<bool>("logEmptied");
        // The reply word becomes the first path segment of the upload URL and chooses how the
        // loopback server answers. dumpGoes and logEmptied say whether the dump and its companion
        // are deleted and whether the log is emptied.
        QTest::newRow("datas form accepts") << "datas-ok"
                                            << "4f1c.dmp"
                                            << "a@b.fr"
                                            << "export" << true << true;
        QTest::newRow("datas form lists both") << "datas-listed"
                                               << "4f1c.dmp"
                                               << "a@b.fr"
                                               << "x" << true << true;
        // "abc.def.dmp" checks a name with several dots.
        QTest::newRow("parts form accepts") << "parts-ok"
                                            << "abc.def.dmp"
                                            << "a@b.fr"
                                            << "x" << true << true;
        // With an empty email and comment, those fields must be absent from the request rather
        // than sent empty.
        QTest::newRow("server holds them already") << "already-there"
                                                   << "4f1c.dmp"
                                                   << ""
                                                   << "" << true << true;
        QTest::newRow("refused") << "refused"
                                 << "4f1c.dmp"
                                 << "a@b.fr"
                                 << "x" << false << false;
        QTest::newRow("html answer") << "html"
                                     << "4f1c.dmp"
                                     << "a@b.fr"
                                     << "x" << false << false;
        // An empty dumpName sends the log alone, with no minidump part.
        QTest::newRow("log alone") << "parts-ok"
                                   << ""
                                   << "a@b.fr"
                                   << "x" << false << true;
        // The server still records the request, so a record appears, but the sender gives up after
        // its short timeout and keeps both the dump and the log.
        QTest::newRow("no answer in time") << "timeout"
                                           << "4f1c.dmp"
                                           << "a@b.fr"
                                           << "x" << false << false;
    }

    void uploadReachesTheServerIntact()
    {
        QFETCH(QString, reply);
        QFETCH(QString, dumpName);
        QFETCH(QString, email);
        QFETCH(QString, comment);
        QFETCH(bool, dumpGoes);
        QFETCH(bool, logEmptied);

        const QString pending = QDir::homePath() + QStringLiteral("/.ZRPlayer/crash_reports/pending/");
        const QString dump = dumpName.isEmpty() ? QString() : pending + dumpName;
        // 4 marker bytes plus 5000 filler bytes make a 5004-byte dump, whose digest is compared
        // with what the server received.
        const QByteArray dump_bytes = QByteArray("MDMP") + QByteArray(5000, '\x01');
        if (!dump.isEmpty()) {
            write_file(dump, dump_bytes);
            // chopped(4) removes ".dmp" to name the companion.
            write_file(dump.chopped(4) + QStringLiteral(".meta"), "signal=11\n");
        }
        write_file(log_file_path(), kLogBytes);
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        // The port comes from the running server, so the URL is built for each row.
        settings.setValue(
            DumpSender::upload_url_setting_key(),
            QStringLiteral("https://127.0.0.1:%1/%2/traitement").arg(m_server.port()).arg(reply));
        // The test authority is trusted for this row only; cleanup() removes it.
        settings.setValue(Http_singleton::extra_ca_file_setting_key(),
                          m_pki.filePath(QStringLiteral("ca.pem")));
        // Flushed before the sender is created, so it starts with these values.
        settings.sync();

        // The QPointer turns null when the sender deletes itself, which is the test's only sign
        // that the exchange has ended.
        QPointer<DumpSender> sender = new DumpSender;
        sender->set_email(email);
        sender->set_comment(comment);
        // Short only where the server never answers: a busy machine may take seconds
        // over an answer that comes.
        sender->set_transfer_timeout(reply == QLatin1String("timeout") ? 1500 : 30000);
        // The count is taken before sending, so the new record's number is before + 1.
        const int before = QDir(m_records.path()).entryList({QStringLiteral("*.json")}).size();
        sender->send(dump);
        // The sender frees itself (and its manager and reply) once the answer is read.
        QTRY_VERIFY_WITH_TIMEOUT(sender.isNull(), 60000);

        // The dump and its companion stay only when a dump was given and not accepted. For the
        // log-alone row, dump is empty and QFile::exists returns false.
        QCOMPARE(QFile::exists(dump), !dumpGoes && !dump.isEmpty());
        // completeBaseName keeps every dot but the last, so "abc.def.dmp" gives "abc.def.meta".
        QCOMPARE(QFile::exists(pending + QFileInfo(dumpName).completeBaseName() + QStringLiteral(".meta")),
                 !dumpGoes && !dump.isEmpty());
        // An accepted log is emptied, not deleted; otherwise it must be byte for byte what was
        // written.
        QCOMPARE(read_file(log_file_path()), logEmptied ? QByteArray() : kLogBytes);

        QCOMPARE(QDir(m_records.path()).entryList({QStringLiteral("*.json")}).size(), before + 1);
        // The server numbers its records.
        const QJsonObject r =
            QJsonDocument::fromJson(read_file(m_records.filePath(QStringLiteral("%1.json").arg(before + 1))))
                .object();
        QVERIFY(r.value(QStringLiteral("content_length_ok")).toBool());
        const QJsonObject fields = r.value(QStringLiteral("fields")).toObject();
        const QJsonObject files = r.value(QStringLiteral("files")).toObject();
        // Fields must arrive in this order: the three fixed ones; then dumpdate, email and
        // comment, each only when present; then both digests. The file parts come last, minidump
        // before log.
        QStringList expected_fields{QStringLiteral("os"), QStringLiteral("product_name"),
                                    QStringLiteral("version")};
        if (!dump.isEmpty())
            expected_fields << QStringLiteral("dumpdate");
        if (!email.isEmpty())
            expected_fields << QStringLiteral("email");
        if (!comment.isEmpty())
            expected_fields << QStringLiteral("comment");
        expected_fields << QStringLiteral("sha_log") << QStringLiteral("sha_dump");
        QStringList order = r.value(QStringLiteral("order")).toVariant().toStringList();
        QCOMPARE(order.mid(0, expected_fields.size()), expected_fields);
        QCOMPARE(order.mid(expected_fields.size()), dump.isEmpty()
                                                        ? QStringList{QStringLiteral("upload_file_log")}
                                                        : QStringList({QStringLiteral("upload_file_minidump"),
                                                                       QStringLiteral("upload_file_log")}));
        QCOMPARE(fields.value(QStringLiteral("product_name")).toString(), QStringLiteral("ZRPLAYER"));
        QCOMPARE(fields.value(QStringLiteral("email")).toString(), email);

        // What arrives is what was on disk, and each digest says so.
        const QJsonObject log_part = files.value(QStringLiteral("upload_file_log")).toObject();
        QCOMPARE(log_part.value(QStringLiteral("filename")).toString(), QStringLiteral("zrlogfile.log"));
        QCOMPARE(log_part.value(QStringLiteral("sha256")).toString(), sha(kLogBytes));
        QVERIFY(r.value(QStringLiteral("sha_log_ok")).toBool());
        if (dump.isEmpty()) {
            // With no dump, the sha_dump field carries the log's digest.
            QCOMPARE(fields.value(QStringLiteral("sha_dump")).toString(), sha(kLogBytes));
        } else {
            const QJsonObject dump_part = files.value(QStringLiteral("upload_file_minidump")).toObject();
            // baseName stops at the first dot, so "abc.def.dmp" is sent as "abc.dmp" while the
            // file on disk keeps both dots.
            QCOMPARE(dump_part.value(QStringLiteral("filename")).toString(),
                     QFileInfo(dumpName).baseName() + QStringLiteral(".dmp"));
            QCOMPARE(dump_part.value(QStringLiteral("sha256")).toString(), sha(dump_bytes));
            QVERIFY(r.value(QStringLiteral("sha_dump_ok")).toBool());
        }
        // Removed here so that a kept dump does not show up in the next row's pending folder.
        QFile::remove(dump);
        QFile::remove(dump.chopped(4) + QStringLiteral(".meta"));
    }

    void serverWithoutTrustedCertificateGetsNothing()
    {
        // No test authority in the settings: the loopback server's certificate is not trusted.
        const QString dump = QDir::homePath() + QStringLiteral("/.ZRPlayer/crash_reports/pending/c0ffee.dmp");
        write_file(dump, "MDMP");
        write_file(log_file_path(), kLogBytes);
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(DumpSender::upload_url_setting_key(),
                      QStringLiteral("https://127.0.0.1:%1/parts-ok/traitement").arg(m_server.port()));
        // The record count must stay the same: no request reaches the server.
        const int before = QDir(m_records.path()).entryList({QStringLiteral("*.json")}).size();
        QPointer<DumpSender> sender = new DumpSender;
        sender->send(dump);
        // The sender still deletes itself after the failure, within 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(sender.isNull(), 15000);
        QCOMPARE(QDir(m_records.path()).entryList({QStringLiteral("*.json")}).size(), before);
        // A failed upload leaves the dump and the log as they were.
        QVERIFY(QFile::exists(dump));
        QCOMPARE(read_file(log_file_path()), kLogBytes);
        QFile::remove(dump);
    }

private:
    // Holds the test authority and the server's certificate and key, made once for all rows.
    QTemporaryDir m_pki;
    // The folder where the server writes its numbered JSON records.
    QTemporaryDir m_records;
    // Started once in initTestCase and shared by every upload test.
    zrtest::LoopbackServer m_server;
};

QTEST_GUILESS_MAIN(TestDumpSender)
#include "tst_dumpsender.moc"
