/*
 * Checks the reading of tag side files in two forms. The current form is JSON written enciphered
 * with sidefile::write_enciphered and read by ZRFile::check_and_parse_tag_file. The old form is
 * lines of "tag_" plus scrambled text, read by check_and_parse_tag_file_old_format. Each case
 * writes a file of its own in the temporary directory, parses it, and compares the eight fields as
 * strings against its data row. The log is installed once in initTestCase, and every case starts
 * with a Log::take call in init.
 */
#include "sidefilefixtures.h"
#include "testsupport.h"
#include "zrfile.h"
#include "zrlog.h"
#include "zrtag.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using sidefile::Log;

namespace {

// id, date-time, camera, user, name, created, description, encoded
QStringList fields_of(const ZRTag& t)
{
    // Comparing one string list lets a single QCOMPARE show every field that differs. The camera
    // comes out as text, so a missing camera shows as "-1" in the current form but as "" in the
    // old form.
    return {t.tag_id(),   t.tag_datetime(),   t.tag_cam_id(),      t.tag_user_id(),
            t.tag_name(), t.tag_created_at(), t.tag_description(), t.file_encoded_at()};
}

} // namespace

class TestZRTag : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_case = 0;
    QString fresh_file(const QString& suffix)
    {
        // The pre-increment gives each call a new name (tag1.zrtag, then tag2.zrtag, and so on),
        // so no data row reads a file that an earlier row or test left behind.
        return m_dir.filePath(QStringLiteral("tag%1%2").arg(++m_case).arg(suffix));
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        set_log_level(log_level(), 1);
        Log::install();
    }
    // Takes whatever was logged before the case, so a later Log::take inside the case looks at
    // that case's own messages.
    void init() { Log::take(); }

    void currentForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isTag");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("all members")
            << QByteArray(
                   R"({"tag_id":"t9","tag_datetime":"20240331130512","tag_cam_id":4,"tag_user_id":"u2",)"
                   R"("tag_name":"Livraison","tag_created_at":"2024-03-31 13:05:20",)"
                   R"("tag_description":"Camion à quai","file_encoded_at":"2024-03-31 13:06:00"})")
            << true
            << QStringList{"t9",
                           "20240331130512",
                           "4",
                           "u2",
                           "Livraison",
                           "2024-03-31 13:05:20",
                           "Camion à quai",
                           "2024-03-31 13:06:00"};
        // A missing camera reads as -1, while every missing text member reads as an empty string.
        QTest::newRow("no camera") << QByteArray(R"({"tag_id":"t1"})") << true
                                   << QStringList{"t1", "", "-1", "", "", "", "", ""};
        // Members of the wrong JSON type are not converted: "4" as text leaves the camera at -1,
        // and a numeric name leaves the name empty.
        QTest::newRow("camera as text, name as number")
            << QByteArray(R"({"tag_cam_id":"4","tag_name":12})") << true
            << QStringList{"", "", "-1", "", "", "", "", ""};
        // A non-empty "tags" array makes the reader return no tag at all, even though a top-level
        // tag_id is present.
        QTest::newRow("list of tags")
            << QByteArray(R"({"tags":[{"tag_id":"a"},{"tag_id":"b"}],"tag_id":"c"})") << false
            << QStringList{};
        // An empty "tags" array falls back to the top-level members, so this row still yields tag
        // "c" with camera 2.
        QTest::newRow("empty list of tags") << QByteArray(R"({"tags":[],"tag_id":"c","tag_cam_id":2})")
                                            << true << QStringList{"c", "", "2", "", "", "", "", ""};
        // A JSON array instead of an object still yields a tag, with every field at its default.
        QTest::newRow("not an object")
            << QByteArray(R"(["t9"])") << true << QStringList{"", "", "-1", "", "", "", "", ""};
    }
    void currentForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isTag);
        QFETCH(QStringList, fields);
        const QString file = fresh_file(".zrtag");
        QVERIFY(sidefile::write_enciphered(file, json));
        std::unique_ptr<ZRTag> tag(ZRFile::check_and_parse_tag_file(QFileInfo(file)));
        // The reader returns either a heap tag or null, and the unique_ptr frees the tag in both
        // the passing and the failing branch.
        QCOMPARE(bool(tag), isTag);
        if (!tag)
            return;
        QCOMPARE(fields_of(*tag), fields);
        // Even an all-empty record was filled by the reader.
        QVERIFY(!tag->is_untouched());
    }

    void unreadableCurrentFormGivesNone()
    {
        // A missing file gives null from the current-form reader.
        QVERIFY(!ZRFile::check_and_parse_tag_file(QFileInfo(m_dir.filePath("missing.zrtag"))));
        const QString plain = fresh_file(".zrtag");
        // The same JSON written as plain, unenciphered text is refused too, so the current form
        // must be enciphered.
        QVERIFY(sidefile::write_lines(plain, {R"({"tag_id":"t1"})"}));
        QVERIFY(!ZRFile::check_and_parse_tag_file(QFileInfo(plain)));
    }

    void oldForm_data()
    {
        QTest::addColumn<QStringList>("decodedLines");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("all fields")
            << QStringList{"cam_id=3|user_id=12|id=t9|datetime=20240331130512|name=Livraison|"
                           "created_at=2024-03-31 13:05:20|description=Camion à quai|encoded_at=2024-03-31 "
                           "13:06"}
            << QStringList{"t9",
                           "20240331130512",
                           "3",
                           "12",
                           "Livraison",
                           "2024-03-31 13:05:20",
                           "Camion à quai",
                           "2024-03-31 13:06"};
        // "user_id=" and "cam_id=" both hold "id=": they must not fill the identifier.
        QTest::newRow("user only") << QStringList{"user_id=12"}
                                   << QStringList{"", "", "", "12", "", "", "", ""};
        // In the old form an absent identifier stays "" and an absent camera also stays "", not
        // "-1" as in the current form.
        QTest::newRow("camera only") << QStringList{"cam_id=3"}
                                     << QStringList{"", "", "3", "", "", "", "", ""};
        // Lines merge into one tag: a key repeated on a later line overwrites the earlier value,
        // and keys not repeated (here id=a) survive.
        QTest::newRow("later line wins") << QStringList{"id=a|name=Premier", "name=Second"}
                                         << QStringList{"a", "", "", "", "Second", "", "", ""};
    }
    void oldForm()
    {
        QFETCH(QStringList, decodedLines);
        QFETCH(QStringList, fields);
        QStringList lines;
        for (const QString& text : decodedLines)
            lines << "tag_" + sidefile::scramble(text);
        const QString file = fresh_file(".zrtag");
        QVERIFY(sidefile::write_lines(file, lines, "\r\n"));
        std::unique_ptr<ZRTag> tag(ZRFile::check_and_parse_tag_file_old_format(QFileInfo(file)));
        QVERIFY(tag);
        QCOMPARE(fields_of(*tag), fields);
        QVERIFY(!tag->is_untouched());
    }

    void oldFormNothingReadable()
    {
        const QString missing = m_dir.filePath("missing.zrtag");
        std::unique_ptr<ZRTag> tag(ZRFile::check_and_parse_tag_file_old_format(QFileInfo(missing)));
        // Unlike the current-form reader, the old-form reader returns a tag even for a missing
        // file. That tag is untouched, its strings are null rather than just empty, and an error
        // line is logged.
        QVERIFY(tag && tag->is_untouched());
        QVERIFY(tag->tag_id().isNull() && tag->tag_cam_id().isNull());
        QVERIFY(Log::any_contains(Log::take(), "[ERROR] ZRFile :: check_and_parse_tag_file_old_format " +
                                                   missing + " do not exist."));

        const QString garbled = fresh_file(".zrtag");
        // Lines without the expected form still give an untouched tag rather than null.
        QVERIFY(sidefile::write_lines(garbled, {"no separator here", ""}));
        tag.reset(ZRFile::check_and_parse_tag_file_old_format(QFileInfo(garbled)));
        QVERIFY(tag && tag->is_untouched());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestZRTag)
#include "tst_zrtag.moc"
