/*
 * Checks SettingsPasswordCipher against an independent reference run as a python3 script.
 * initTestCase loads the reference vectors and damaged ciphertexts as JSON; the data functions
 * turn them into rows, and the tests decrypt them and compare text, flags and error. In the other
 * direction, ciphertexts made here for every mix of compression mode, integrity mode, text and key
 * are sent to the script, which confirms it can read them and rebuild the same bytes. Further
 * tests cover the random change between encryptions, a wrong key, the size bound on compression
 * and bounded_uncompress on malformed zlib data.
 */
#include "settingspasswordcipher.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

// The reference ciphertexts come from a second implementation of the cipher written
// in Python from the format's description (cipher_vectors.py), not from this code.
class TestSettingsPasswordCipher : public QObject
{
    Q_OBJECT

    QJsonObject m_reference;

    static QString script()
    {
        return zrtest::source_dir() + QStringLiteral("/tests/settings/cipher_vectors.py");
    }

    // Decodes the base64 ciphertext and keeps its first two bytes; byte 1 holds the flags compared
    // with the reference's.
    static QByteArray header(const QString& text) { return QByteArray::fromBase64(text.toLatin1()).left(2); }

private slots:
    void initTestCase()
    {
        // A failing script fails initTestCase, which QtTest runs before the data functions, so
        // those functions can rely on m_reference being filled.
        const zrtest::ProcessResult r =
            zrtest::run(QStringLiteral("python3"), {script(), QStringLiteral("vectors")});
        QVERIFY2(r.exit_code == 0, r.err.constData());
        m_reference = QJsonDocument::fromJson(r.out).object();
        QVERIFY(!m_reference.value(QStringLiteral("vectors")).toArray().isEmpty());
    }

    void readsReferenceCiphertexts_data()
    {
        // Keys arrive as decimal strings, since a JSON number cannot hold every 64-bit value
        // exactly.
        QTest::addColumn<quint64>("key");
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        for (const QJsonValue& v : m_reference.value(QStringLiteral("vectors")).toArray()) {
            const QJsonObject o = v.toObject();
            QTest::newRow(qPrintable(o.value(QStringLiteral("name")).toString()))
                << o.value(QStringLiteral("key")).toString().toULongLong()
                << o.value(QStringLiteral("cipher")).toString() << o.value(QStringLiteral("text")).toString()
                << o.value(QStringLiteral("flags")).toInt();
        }
    }
    void readsReferenceCiphertexts()
    {
        QFETCH(quint64, key);
        QFETCH(QString, cipher);
        QFETCH(QString, text);
        QFETCH(int, flags);
        QCOMPARE(int(header(cipher).at(1)), flags);
        SettingsPasswordCipher c(key);
        QCOMPARE(c.decryptText(cipher), text);
        // A successful decryption leaves lastError at NoError.
        QCOMPARE(c.lastError(), SettingsPasswordCipher::NoError);
    }

    // What the program writes is read back by the reference, which also rebuilds
    // the same bytes from the random byte alone: header, flags (compressed only when
    // strictly shorter), prefix and chaining all agree.
    void referenceReadsAndRebuildsWhatWeWrite()
    {
        const QList<QPair<SettingsPasswordCipher::CompressionMode, QString>> compressions = {
            {SettingsPasswordCipher::WhenSmaller, QStringLiteral("WhenSmaller")},
            {SettingsPasswordCipher::Always, QStringLiteral("Always")},
            {SettingsPasswordCipher::Never, QStringLiteral("Never")}};
        const QList<QPair<SettingsPasswordCipher::IntegrityMode, QString>> integrities = {
            {SettingsPasswordCipher::Checksum, QStringLiteral("Checksum")},
            {SettingsPasswordCipher::Hash, QStringLiteral("Hash")},
            {SettingsPasswordCipher::NoIntegrity, QStringLiteral("NoIntegrity")}};
        // Texts range from empty through one character to a mixed non-ASCII string and a
        // 31-character URL repeated 40 times, which makes 1240 characters.
        const QStringList texts = {QString(), QStringLiteral("a"), QStringLiteral("abc"),
                                   QStringLiteral("Caméra d'entrée — œuvre ✓ 東京"),
                                   QStringLiteral("https://10.0.0.1:443/live?cam=1").repeated(40)};
        const QList<quint64> keys = {0x0123456789ABCDEFull, 0, ~0ull};

        QJsonArray items;
        QStringList names;
        for (const auto& compression : compressions)
            for (const auto& integrity : integrities)
                for (const QString& text : texts)
                    for (quint64 key : keys) {
                        SettingsPasswordCipher c(key, compression.first, integrity.first);
                        items.append(QJsonObject{{QStringLiteral("key"), QString::number(key)},
                                                 {QStringLiteral("cipher"), c.encryptText(text)},
                                                 {QStringLiteral("text"), text},
                                                 {QStringLiteral("compression"), compression.second},
                                                 {QStringLiteral("integrity"), integrity.second}});
                        // names runs parallel to items, so a failing result can be reported by
                        // mode, integrity, text length and key in hex.
                        names << compression.second + QLatin1Char('/') + integrity.second + QLatin1Char('/') +
                                     QString::number(text.size()) + QLatin1Char('/') +
                                     QString::number(key, 16);
                    }
        // All 135 items go to the script as one JSON document, with a 120000 ms limit.
        const zrtest::ProcessResult r =
            zrtest::run(QStringLiteral("python3"), {script(), QStringLiteral("check")}, 120000,
                        QJsonDocument(items).toJson());
        QVERIFY2(r.exit_code == 0, r.err.constData());
        const QJsonArray results = QJsonDocument::fromJson(r.out).array();
        // The script returns one result per item, in the same order.
        QCOMPARE(results.size(), items.size());
        int compressed = 0;
        for (int i = 0; i < results.size(); ++i) {
            const QJsonObject o = results.at(i).toObject();
            QVERIFY2(o.value(QStringLiteral("plain_ok")).toBool(), qPrintable(names.at(i)));
            QVERIFY2(o.value(QStringLiteral("same_bytes")).toBool(), qPrintable(names.at(i)));
            compressed += o.value(QStringLiteral("flags")).toInt() & 1;
        }
        // WhenSmaller compressed the long text only; Always compressed everything.
        QCOMPARE(compressed, (1 + int(texts.size())) * int(integrities.size() * keys.size()));
    }

    void roundTripsAndChangesEveryTime()
    {
        SettingsPasswordCipher c(0x1122334455667788ull);
        const QString empty = c.encryptText(QString());
        // Even an empty text gives an 8-character output, which decrypts back to an empty string
        // without error.
        QCOMPARE(empty.size(), 8);
        QCOMPARE(c.decryptText(empty), QString());
        QCOMPARE(c.lastError(), SettingsPasswordCipher::NoError);

        // The random first byte moves every chained byte after it.
        QSet<QString> seen;
        for (int i = 0; i < 32; ++i) {
            const QString text = c.encryptText(QStringLiteral("admin"));
            QCOMPARE(c.decryptText(text), QStringLiteral("admin"));
            seen.insert(text);
        }
        // With one random byte, repeats among 32 draws are likely, so the check asks for more than
        // 16 distinct outputs rather than 32.
        QVERIFY(seen.size() > 16);

        // A key that differs in a single bit yields an empty string and IntegrityFailed, not wrong
        // text.
        SettingsPasswordCipher other(0x1122334455667788ull ^ 0x10000);
        QCOMPARE(other.decryptText(c.encryptText(QStringLiteral("admin"))), QString());
        QCOMPARE(other.lastError(), SettingsPasswordCipher::IntegrityFailed);
    }

    // A value larger than the inflation bound is kept uncompressed, so it still reads.
    void largeValuesStayReadable()
    {
        SettingsPasswordCipher c(42);
        for (qsizetype size :
             {SettingsPasswordCipher::kMaxPlainSize - 1, SettingsPasswordCipher::kMaxPlainSize + 1}) {
            const QByteArray plain(size, 'z');
            const QByteArray cipher = c.encrypt(plain);
            QCOMPARE(bool(cipher.at(1) & SettingsPasswordCipher::kCompressed),
                     size <= SettingsPasswordCipher::kMaxPlainSize);
            QCOMPARE(c.decrypt(cipher), plain);
        }
    }

    void refusesDamagedCiphertexts_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<QString>("error");
        for (const QJsonValue& v : m_reference.value(QStringLiteral("damaged")).toArray()) {
            const QJsonObject o = v.toObject();
            QTest::newRow(qPrintable(o.value(QStringLiteral("name")).toString()))
                << o.value(QStringLiteral("cipher")).toString()
                << o.value(QStringLiteral("error")).toString();
        }
    }
    void refusesDamagedCiphertexts()
    {
        QFETCH(QString, cipher);
        QFETCH(QString, error);
        // The damaged ciphertexts all belong to the single top-level key of the reference.
        SettingsPasswordCipher c(m_reference.value(QStringLiteral("key")).toString().toULongLong());
        // A previous outcome that a too-short input must leave in place.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        // ignoreMessage also makes the test fail unless this warning is actually emitted.
        c.decrypt(QByteArray("\x02xx", 3));
        QCOMPARE(c.lastError(), SettingsPasswordCipher::BadVersion);
        // Rows that expect BadVersion emit the same warning a second time.
        if (error == QLatin1String("BadVersion"))
            QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");

        QCOMPARE(c.decryptText(cipher), QString());
        const QHash<QString, SettingsPasswordCipher::Error> errors = {
            {QStringLiteral("NoError"), SettingsPasswordCipher::NoError},
            {QStringLiteral("BadVersion"), SettingsPasswordCipher::BadVersion},
            {QStringLiteral("IntegrityFailed"), SettingsPasswordCipher::IntegrityFailed},
            {QStringLiteral("unchanged"), SettingsPasswordCipher::BadVersion}};
        QCOMPARE(c.lastError(), errors.value(error));
    }

    void boundedUncompress_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        // 13 bytes × 100 = 1300 bytes.
        const QByteArray text = QByteArray("enregistreur ").repeated(100);
        QByteArray smaller_header = qCompress(text, 9);
        // qCompress prefixes a 4-byte big-endian length; 1300 is 00 00 05 14, and setting the last
        // byte gives 00 00 05 05, which is 1285. The output must still be the full 1300 bytes.
        smaller_header[3] = 5;
        QTest::newRow("as written") << qCompress(text, 9) << text;
        QTest::newRow("header below the real size") << smaller_header << text;
        // Four zero bytes declare length 0 and carry no stream, so the result is empty.
        QTest::newRow("header alone") << QByteArray(4, '\0') << QByteArray();
        QTest::newRow("not a zlib stream") << QByteArray("\x00\x00\x00\x03xyz", 7) << QByteArray();
        // The header becomes 00 00 00 10, which declares 16 bytes while the stream still inflates
        // to 4096, past the 2048 bound used in the test.
        QByteArray growing = qCompress(QByteArray(4096, 'x'), 9);
        growing[2] = 0;
        growing[3] = 16;
        // Here the real header declares 4096, above the 2048 bound, so the result is empty before
        // any inflating.
        QTest::newRow("header past the bound") << qCompress(QByteArray(4096, 'x'), 9) << QByteArray();
        QTest::newRow("stream grows past the bound") << growing << QByteArray();
    }
    void boundedUncompress()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(bounded_uncompress(data, 2048), expected);
    }
};

// The cipher needs no GUI, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestSettingsPasswordCipher)
#include "tst_settingspasswordcipher.moc"
