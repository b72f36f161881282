/*
 * Checks the Encrypt file cipher: round trips at several sizes, interchange with the openssl
 * command-line tool in both directions, a fallback key pair, refusal of unreadable files with
 * their log lines, directory creation and failed writes, hex decoding, key material taken from
 * user settings, and concurrent use. initTestCase installs a handler that appends every log
 * message to a mutex-guarded list, and init empties that list before each test, so a test compares
 * only its own lines. openssl_key_args turns a key pair into the tool's -K and -iv arguments, and
 * the small helpers wrap Encrypt's path-based calls.
 */
#include "encrypt.h"
#include "testsupport.h"
#include "zrlog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QMutex g_log_mutex;
QStringList g_log;

// Messages can come from the worker threads of concurrentWritersAndReaders, hence the lock.
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_log_mutex);
    g_log.append(message);
}

// The swap empties the list and returns its contents in one locked step.
QStringList take_log()
{
    QMutexLocker lock(&g_log_mutex);
    QStringList lines;
    lines.swap(g_log);
    return lines;
}

// Each Latin-1 character becomes two hex digits, the form openssl's -K and -iv expect.
QByteArray hex_of(const QString& text)
{
    return text.toLatin1().toHex();
}

// The tool's arguments for one key pair: the primary pair is the characters of the
// texts themselves, the fallback pair their hex value.
QStringList openssl_key_args(bool primary, const QString& key_text = Encrypt::default_key_text(),
                             const QString& iv_text = Encrypt::default_iv_text())
{
    // The primary pair takes the first 32 key and 16 IV characters as raw bytes, which gives the
    // 64 and 32 hex digits of AES-256-CBC's 32-byte key and 16-byte IV.
    if (primary)
        return {"-K", hex_of(key_text.left(32)), "-iv", hex_of(iv_text.left(16))};
    // The fallback pair passes the texts as they are, so they must already be hex.
    return {"-K", key_text, "-iv", iv_text};
}

zrtest::ProcessResult openssl(const QStringList& direction_and_keys, const QByteArray& input)
{
    return zrtest::run(QStringLiteral("openssl"), QStringList{"enc", "-aes-256-cbc"} + direction_and_keys,
                       30000, input);
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray decrypt(const QString& path)
{
    return Encrypt().decrypt_file(QFile::encodeName(path).constData());
}

// Returns 1 on success; the failure tests below expect -1.
int encrypt(const QByteArray& plain, const QString& path)
{
    return Encrypt().encrypt_to_file(plain, QFile::encodeName(path).constData());
}

} // namespace

class TestEncrypt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        set_log_level(log_level(), 1);
        qInstallMessageHandler(capture);
    }
    void init() { take_log(); }

    void roundTripAndSize_data()
    {
        QTest::addColumn<QByteArray>("plain");
        // Even an empty text gives one whole padding block, a 16-byte file.
        QTest::newRow("empty") << QByteArray();
        // This text is exactly 16 bytes, so the file is (16 / 16 + 1) * 16 = 32 bytes.
        QTest::newRow("one block exactly") << QByteArray(R"({"cam_id":12345})");
        QTest::newRow("utf-8") << QStringLiteral(R"({"cam_name":"Entrée côté cour"})").toUtf8();
        QTest::newRow("large")
            << QJsonDocument(QJsonObject{{"x", QString(300000, QLatin1Char('z'))}}).toJson();
    }
    void roundTripAndSize()
    {
        QFETCH(QByteArray, plain);
        const QString file = path(QStringLiteral("roundtrip.bin"));
        QCOMPARE(encrypt(plain, file), 1);
        // PKCS#7 always adds padding: a whole block when the text fills its blocks.
        QCOMPARE(QFileInfo(file).size(), (plain.size() / 16 + 1) * 16);
        QCOMPARE(decrypt(file), plain);
        // A successful round trip logs nothing.
        QCOMPARE(take_log(), QStringList());
    }

    // The files are shared with recorders and other tools: the same key material
    // must work with a stock AES-256-CBC implementation, in both directions.
    void ourFileDeciphersWithOpenssl()
    {
        const QByteArray plain =
            QStringLiteral(R"({"cameras":[{"cam_id":1,"cam_name":"Quai n°2"}]})").toUtf8();
        const QString file = path(QStringLiteral("ours.zrnfo"));
        QCOMPARE(encrypt(plain, file), 1);
        // openssl gets the file's bytes on its input with the primary pair, and must exit with 0
        // and print the plain text exactly.
        const auto r = openssl(QStringList{"-d"} + openssl_key_args(true), file_bytes(file));
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, plain);
    }

    void opensslFileReadsBack_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::newRow("primary pair") << true;
        QTest::newRow("fallback pair") << false;
    }
    void opensslFileReadsBack()
    {
        QFETCH(bool, primary);
        const QByteArray plain = R"({"tag_id":"t1","tag_name":"Livraison"})";
        // openssl seals with either pair, and Encrypt must read both kinds of file without
        // logging.
        const auto r = openssl(QStringList{"-e"} + openssl_key_args(primary), plain);
        QCOMPARE(r.exit_code, 0);
        const QString file = path(QStringLiteral("theirs.zrtag"));
        put_file(file, r.out);
        QCOMPARE(decrypt(file), plain);
        QCOMPARE(take_log(), QStringList());
    }

    // A wrong key gives valid-looking padding about once in 256 files; such a file
    // must still come back through the fallback pair, not as garbage.
    void wrongKeyWithValidPaddingFallsBack()
    {
        Encrypt cipher;
        unsigned char primary_key[32], primary_iv[16], fallback_key[32], fallback_iv[16];
        // load_primary_key fills the arrays, while load_fallback_key also reports whether a
        // fallback pair exists.
        cipher.load_primary_key(primary_key, primary_iv);
        QVERIFY(cipher.load_fallback_key(fallback_key, fallback_iv));

        QByteArray plain;
        QByteArray sealed;
        // Candidates are sealed with the fallback pair until one deciphers under the primary pair
        // with padding that passes; at about one in 256, 20000 tries make finding none very
        // unlikely.
        for (int i = 0; i < 20000 && sealed.isEmpty(); ++i) {
            const QByteArray candidate =
                QStringLiteral(R"({"cameras":[{"cam_id":%1,"cam_name":"Porte"}]})").arg(i).toUtf8();
            // The output has room for the text plus one padding block.
            QByteArray out(candidate.size() + 16, '\0');
            const int n = cipher.encrypt_buffer(reinterpret_cast<const unsigned char*>(candidate.constData()),
                                                int(candidate.size()), fallback_key, fallback_iv,
                                                reinterpret_cast<unsigned char*>(out.data()));
            QVERIFY(n > 0);
            out.truncate(n);
            QByteArray trial(n + 16, '\0');
            if (cipher.decrypt_buffer(reinterpret_cast<const unsigned char*>(out.constData()), n, primary_key,
                                      primary_iv, reinterpret_cast<unsigned char*>(trial.data())) >= 0) {
                plain = candidate;
                sealed = out;
            }
        }
        QVERIFY2(!sealed.isEmpty(), "no file whose padding passes with the wrong key");
        // The outside tool confirms the trap: the primary pair "succeeds" on it.
        QCOMPARE(openssl(QStringList{"-d"} + openssl_key_args(true), sealed).exit_code, 0);

        const QString file = path(QStringLiteral("lucky.zrnfo"));
        put_file(file, sealed);
        // The file must read back as the original text, which padding that passes under the
        // primary pair alone would not give.
        QCOMPARE(decrypt(file), plain);
    }

    void unreadableFilesGiveNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QStringList>("log");
        // A missing file logs an open failure and then a read failure, in that order.
        QTest::newRow("missing") << "missing.bin" << QByteArray()
                                 << QStringList{"[ERROR] Encrypt :: read file :: open failed: ",
                                                "[ERROR] Encrypt :: Decrypt file :: read failed"};
        QTest::newRow("empty") << "empty.bin" << QByteArray("")
                               << QStringList{"[ERROR] Encrypt :: Decrypt file :: read failed"};
        // 17 bytes is not a whole number of 16-byte blocks.
        QTest::newRow("17 bytes") << "odd.bin" << QByteArray(17, 'x')
                                  << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
        QTest::newRow("plain text") << "plain.bin" << QByteArray(R"({"cam_id":1,"cam_name":"A"}..)")
                                    << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
    }
    void unreadableFilesGiveNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, log);
        if (!content.isNull())
            put_file(path(name), content);
        QCOMPARE(decrypt(path(name)), QByteArray());
        const QStringList lines = take_log();
        // Counts must match and each line must contain its expected text in order; the
        // open-failure line is matched only up to its trailing colon.
        QCOMPARE(lines.size(), log.size());
        for (int i = 0; i < log.size(); ++i)
            QVERIFY2(lines.at(i).contains(log.at(i)), qPrintable(lines.at(i)));
    }

    void writeCreatesMissingDirectories()
    {
        const QString file = path(QStringLiteral("a/b/c/index.zrnfo"));
        QCOMPARE(encrypt(R"({"cameras":[]})", file), 1);
        QCOMPARE(decrypt(file), QByteArray(R"({"cameras":[]})"));
    }

    void writeFailuresKeepFormerFile()
    {
        // A plain file stands where a directory is needed, so creating the folders fails and the
        // write gives -1.
        const QString blocker = path(QStringLiteral("blocker"));
        put_file(blocker, "not a directory");
        QCOMPARE(encrypt("{}", blocker + QStringLiteral("/x/index.zrnfo")), -1);
        QVERIFY(
            take_log().join('\n').contains("[ERROR] Encrypt :: write to file :: cannot create directory: "));

        const QString file = path(QStringLiteral("kept.zrnfo"));
        QCOMPARE(encrypt(R"({"v":1})", file), 1);
        const QByteArray before = file_bytes(file);
        const unsigned char byte = 0;
        // A zero length and a null path both count as invalid arguments, and the existing file
        // must stay unchanged.
        QCOMPARE(Encrypt().write_to_file(QFile::encodeName(file).constData(), &byte, 0), -1);
        QCOMPARE(Encrypt().write_to_file(nullptr, &byte, 1), -1);
        const QStringList lines = take_log();
        // Two lines are expected, but only the first is checked by its text.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains("[ERROR] Encrypt :: write to file :: invalid args"));
        QCOMPARE(file_bytes(file), before);
    }

    void hexDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("outLength");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        // Upper and lower case digits both decode, and six digits give three bytes.
        QTest::newRow("mixed case") << QByteArray("00aF7e") << 3 << true << QByteArray("\x00\xaf\x7e", 3);
        QTest::newRow("odd length") << QByteArray("abc") << 1 << false << QByteArray();
        // Four digits need two bytes, but the output holds one.
        QTest::newRow("out too small") << QByteArray("abcd") << 1 << false << QByteArray();
        QTest::newRow("not hex") << QByteArray("0g") << 1 << false << QByteArray();
    }
    void hexDecode()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, outLength);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        QByteArray out(outLength, '\0');
        QCOMPARE(Encrypt().hex_decode(text.constData(), size_t(text.size()),
                                      reinterpret_cast<unsigned char*>(out.data()), size_t(outLength)),
                 ok);
        if (ok)
            QCOMPARE(out, bytes);
        // A null text is refused even with a nonzero length.
        QVERIFY(!Encrypt().hex_decode(nullptr, 2, reinterpret_cast<unsigned char*>(out.data()), 1));
    }

    // A site with other recorders sets its own key material; files then follow it.
    void siteKeyMaterialFromSettings()
    {
        const QString key =
            QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        const QString iv = QStringLiteral("ffeeddccbbaa99887766554433221100");
        {
            // The key material is written to the same organisation and application settings that
            // Encrypt reads.
            QSettings s(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
            s.setValue(Encrypt::key_text_setting(), key);
            s.setValue(Encrypt::iv_text_setting(), iv);
        }
        const QString file = path(QStringLiteral("site.zrnfo"));
        const QByteArray plain = R"({"site":true})";
        QCOMPARE(encrypt(plain, file), 1);
        {
            QSettings s(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
            // Removing the cipher group drops both settings, which returns Encrypt to the build's
            // material.
            s.remove(QStringLiteral("cipher"));
        }
        // openssl with the site pair reads the file, which shows it was sealed with the site's
        // material.
        const auto theirs = openssl(QStringList{"-d"} + openssl_key_args(true, key, iv), file_bytes(file));
        QCOMPARE(theirs.out, plain);
        // Back on the build's material, the site's file no longer reads.
        QCOMPARE(decrypt(file), QByteArray());
    }

    // Index workers, the integrity check and the GUI thread use the cipher at once:
    // a reader must always see one whole file, never a half-written one.
    void concurrentWritersAndReaders()
    {
        const QString file = path(QStringLiteral("shared/index.zrnfo"));
        QCOMPARE(encrypt(R"({"writer":-1,"pad":""})", file), 1);
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        // Three writers each write 60 files whose pad grows by 37 characters a time, so readers
        // see the size change between writes.
        for (int w = 0; w < 3; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < 60; ++i) {
                    const QByteArray text =
                        QJsonDocument(QJsonObject{{"writer", w}, {"pad", QString(i * 37, 'p')}})
                            .toJson(QJsonDocument::Compact);
                    if (encrypt(text, file) != 1)
                        ++bad;
                }
            });
        // Readers loop until the writers are done; any read that is not a JSON object with a
        // writer field counts as bad.
        for (int r = 0; r < 3; ++r)
            threads.emplace_back([&] {
                while (!stop) {
                    const QJsonObject o = QJsonDocument::fromJson(decrypt(file)).object();
                    if (!o.contains(QStringLiteral("writer")))
                        ++bad;
                }
            });
        // Writers are joined first and readers only stopped afterwards, so reading goes on through
        // every write.
        for (int w = 0; w < 3; ++w)
            threads[size_t(w)].join();
        stop = true;
        for (size_t r = 3; r < threads.size(); ++r)
            threads[r].join();
        QCOMPARE(bad.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEncrypt)
#include "tst_encrypt.moc"
