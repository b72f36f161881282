// The archive extractor on archives made by outside tools (bsdtar, Python's zipfile and
// tarfile): regular files land with their digests checked by sha256sum; crafted entries
// (climbing names, links, a link already in the destination) never write outside it;
// the bounds, damaged archives and the removal of the archive.

#include "archiveextractor.h"
#include "logcapture.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes an archive from a list of entries: {"name", "type": file|dir|symlink|hardlink,
// "data": text, "zeros": count, "link": target}. Formats: zip (zipfile), tar and tgz
// (tarfile); both keep names exactly as given, "..", "/" and all.
const char* const kCraft = R"PY(
import io, json, sys, tarfile, zipfile
def body(e):
    return e.get("data", "").encode() if "zeros" not in e else bytes(e["zeros"])
def craft(fmt, out, entries):
  if fmt == "zip":
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"])
            if e.get("type") == "symlink":
                info.external_attr = (0o120777 << 16)
                z.writestr(info, e["link"])
            elif e.get("type") == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = (0o100644 << 16)
                info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
                z.writestr(info, body(e))
  else:
    with tarfile.open(out, "w:gz" if fmt == "tgz" else "w", format=tarfile.PAX_FORMAT) as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            kind = e.get("type", "file")
            if kind == "file":
                data = body(e)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
                continue
            info.type = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE}[kind]
            info.linkname = e.get("link", "")
            t.addfile(info)
for job in json.load(sys.stdin):
    craft(job["format"], job["out"], job["entries"])
)PY";

// Makes every archive of the list in one run: {"format", "out", "entries"}.
bool craft_all(const QJsonArray& jobs)
{
    // All archives of the list are made by one python3 process: the jobs go in as JSON on standard
    // input and the script reads them with json.load, with a 60-second limit for the whole batch.
    const zrtest::ProcessResult r =
        zrtest::run(QStringLiteral("python3"), {"-c", kCraft}, 60000, QJsonDocument(jobs).toJson());
    // Python's error output, such as a traceback naming the bad entry, is printed so that a failed
    // initTestCase shows why it failed.
    if (r.exit_code != 0)
        qWarning("%s", r.err.constData());
    return r.exit_code == 0;
}

// Has no "type" key, so the script's zip branch and its tar branch (default "file") both write it
// as a regular file holding the text encoded as UTF-8.
QJsonObject file_entry(const QString& name, const QString& data)
{
    return {{"name", name}, {"data", data}};
}

// The target goes in "link": the zip branch stores it as the symlink's body and the tar branch as
// linkname. For a "dir" entry with an empty target, the target is ignored by zip and is an empty
// linkname in tar.
QJsonObject link_entry(const QString& type, const QString& name, const QString& target)
{
    return {{"name", name}, {"type", type}, {"link", target}};
}

QString sha256sum(const QString& path)
{
    // sha256sum prints the 64 hex digits of the digest, then the path. If the tool fails, the
    // output is empty, so the result is empty and any comparison with it fails.
    const zrtest::ProcessResult r = zrtest::run(QStringLiteral("sha256sum"), {path});
    // left(64) keeps only the digest, so it can be compared directly with what fileHashed emits.
    return QString::fromLatin1(r.out.left(64));
}

// Every file under a folder, relative to it, links included.
QStringList tree(const QString& folder)
{
    QStringList out;
    // Hidden lists dot files and System lists broken links. Without FollowSymlinks the iterator
    // never enters a linked folder, so a link to the outside folder shows as one entry and not as
    // its contents.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Sorted, so that the expected lists compare equal whatever order the file system returns.
    out.sort();
    return out;
}

// What one extraction reported through its signals, gathered while startExtraction runs.
struct Run
{
    bool finished_signal = false;
    bool success = false;
    QMap<QString, QString> hashes; // relative path -> digest
    // Stays true only if every fileHashed came before extractionFinished.
    bool hashes_before_end = true;
};

// The lambdas write into run as signals arrive. Cases that check finished_signal right after the
// return therefore require the extractor to emit both signals before startExtraction returns.
Run extract(ArchiveExtractor& x, const QString& destination)
{
    Run run;
    QObject::connect(&x, &ArchiveExtractor::fileHashed, [&](const QString& path, const QString& sha) {
        // Keys become paths relative to the destination, for example "sub/b.bin", matching the
        // names given to the archive.
        run.hashes.insert(QDir(destination).relativeFilePath(path), sha);
        run.hashes_before_end = run.hashes_before_end && !run.finished_signal;
    });
    QObject::connect(&x, &ArchiveExtractor::extractionFinished, [&](bool ok) {
        // The failure is recorded for the current test function; its return only leaves the
        // lambda.
        QVERIFY2(!run.finished_signal, "extractionFinished emitted twice");
        run.finished_signal = true;
        run.success = ok;
    });
    x.startExtraction();
    return run;
}

} // namespace

class TestArchiveExtractor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every crafted case ends with check_outside_untouched, which compares this folder's whole
    // content.
    QString m_outside; // a folder beside every destination, holding secret.txt

    // Every fixture is built once in initTestCase and then shared, read-only, by the cases.
    // copy_of exists for the cases that damage or delete their archive.
    QString fixture(const QString& name) const { return m_dir.filePath(QStringLiteral("fixtures/") + name); }

    // A copy the case may damage or delete.
    QString copy_of(const QString& name, const QTemporaryDir& work) const
    {
        const QString copy = work.filePath(name);
        // QFile::copy does not overwrite an existing file. On failure the empty path makes the
        // caller's open or extraction fail visibly.
        return QFile::copy(fixture(name), copy) ? copy : QString();
    }

    void check_outside_untouched()
    {
        // Any new entry, such as a file or link written through an escape, makes this list differ
        // from the single secret.txt.
        QCOMPARE(tree(m_outside), QStringList{"secret.txt"});
        QFile secret(m_outside + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        // Also catches an overwrite of the file in place, for example through a hard link or a
        // followed file link.
        QCOMPARE(secret.readAll(), QByteArray("secret"));
    }

    static QJsonObject job(const QString& format, const QString& out, const QJsonArray& entries)
    {
        // The keys match the ones the Python script reads: format, out, entries.
        return {{"format", format}, {"out", out}, {"entries", entries}};
    }

    // The crafted archives of crafted_entries_never_leave_the_destination, by row.
    struct Crafted
    {
        const char* row;
        const char* format;
        const char* kind;
        const char* name;
        const char* link; // OUTSIDE stands for the outside folder
        // Selects which warning the case expects: true expects the "hors du dossier de
        // destination" text, false the "type non regulier" one.
        bool left;        // refused for leaving the destination, else as not regular
    };
    static const QList<Crafted>& crafted_rows()
    {
        // A row's index is also its fixture's number, crafted-<index>, so reordering rows keeps
        // the two in step; a cpio row must stay last-made by bsdtar below.
        static const QList<Crafted> rows{
            {"zip climbing name", "zip", "file", "../evil.txt", "", true},
            {"tar climbing deep name", "tar", "file", "sub/../../evil.txt", "", true},
            {"tar symlink out", "tar", "symlink", "escape", "OUTSIDE", false},
            {"zip symlink out", "zip", "symlink", "escape", "OUTSIDE", false},
            {"tar hard link to an outside file", "tar", "hardlink", "hard", "OUTSIDE/secret.txt", false},
            {"tgz folder", "tgz", "dir", "emptydir", "", false},
            // A regular entry to libarchive, linked to a path it resolves from the
            // process's folder, and carrying the data it would write there.
            {"cpio hard link carrying data", "cpio", "hardlink", "hard", "OUTSIDE/secret.txt", false},
        };
        return rows;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("fixtures"))));
        m_outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(m_outside));
        QFile secret(m_outside + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();

        // Python starts slowly on a loaded machine: every archive in one run.
        QJsonArray jobs;
        // The two .zrtar names, in both letter cases, are extracted but are expected without a
        // digest; see the key check in extracts_regular_files_with_their_digests.
        QJsonArray plain;
        for (const QString& n : {"a.txt", "sub/b.bin", "c.zrtar", "D.ZRTAR"})
            plain.append(file_entry(n, QStringLiteral("content of ") + n));
        jobs.append(job(QStringLiteral("zip"), fixture(QStringLiteral("plain.zip")), plain));
        for (int i = 0; i < crafted_rows().size(); ++i) {
            const Crafted& c = crafted_rows()[i];
            // zipfile and tarfile cannot write cpio, so those rows are made by bsdtar below under
            // the same crafted-<i> name.
            if (QLatin1String(c.format) == QLatin1String("cpio"))
                continue;
            const QString name = QString::fromUtf8(c.name);
            const QString kind = QString::fromUtf8(c.kind);
            // OUTSIDE becomes the absolute outside path: "OUTSIDE/secret.txt" turns into
            // "<m_dir>/outside/secret.txt".
            const QJsonObject crafted =
                kind == QLatin1String("file")
                    ? file_entry(name, QStringLiteral("evil"))
                    : link_entry(kind, name,
                                 QString::fromUtf8(c.link).replace(QStringLiteral("OUTSIDE"), m_outside));
            // The crafted entry comes first and the plain one after, so the case shows that
            // extraction goes on past a skipped entry.
            QJsonArray entries{crafted, file_entry(QStringLiteral("plain.txt"), QStringLiteral("plain"))};
            // After a link entry, a file through it: it must land in a real folder.
            if (kind == QLatin1String("symlink"))
                entries.append(file_entry(name + QStringLiteral("/through.txt"), QStringLiteral("evil")));
            jobs.append(
                job(QString::fromUtf8(c.format), fixture(QStringLiteral("crafted-%1").arg(i)), entries));
        }
        // Named like the file link that links_already_in_the_destination_are_not_followed places
        // in the destination beforehand.
        jobs.append(job(QStringLiteral("tar"), fixture(QStringLiteral("overwrite.tar")),
                        {file_entry(QStringLiteral("filelink"), QStringLiteral("x"))}));
        // Its path passes through dirlink, which that same case makes a link to the outside
        // folder.
        jobs.append(job(QStringLiteral("tar"), fixture(QStringLiteral("through.tar")),
                        {file_entry(QStringLiteral("dirlink/evil.txt"), QStringLiteral("evil"))}));
        QJsonArray bomb;
        for (int i = 0; i < 3; ++i)
            bomb.append(QJsonObject{{"name", QStringLiteral("f%1.bin").arg(i)}, {"zeros", 60000}});
        jobs.append(job(QStringLiteral("tgz"), fixture(QStringLiteral("bomb.tgz")), bomb));
        // Stored without compression, so the 200000 zero bytes lie in the archive as they are and
        // the crc case can flip one of them.
        const QJsonObject big{{"name", "big.bin"}, {"zeros", 200000}, {"stored", true}};
        jobs.append(job(QStringLiteral("zip"), fixture(QStringLiteral("damage.zip")),
                        {file_entry(QStringLiteral("a.txt"), QStringLiteral("a")), big}));
        jobs.append(job(QStringLiteral("zip"), fixture(QStringLiteral("small.zip")),
                        {file_entry(QStringLiteral("a.txt"), QStringLiteral("a"))}));
        QVERIFY(craft_all(jobs));

        // bsdtar writes the hard link of a cpio archive, renamed to point outside.
        const QString src = m_dir.filePath(QStringLiteral("cpio-src"));
        QVERIFY(QDir().mkpath(src));
        QFile payload(src + QStringLiteral("/payload"));
        QVERIFY(payload.open(QIODevice::WriteOnly));
        payload.write("evil");
        payload.close();
        // A second name for payload, so that bsdtar stores "hard" as a hard-link entry pointing at
        // payload.
        QCOMPARE(
            zrtest::run(QStringLiteral("ln"), {payload.fileName(), src + QStringLiteral("/hard")}).exit_code,
            0);
        for (int i = 0; i < crafted_rows().size(); ++i) {
            if (QLatin1String(crafted_rows()[i].format) != QLatin1String("cpio"))
                continue;
            // newc is a cpio format and -P keeps the absolute name. The -s rule renames payload to
            // "<outside>/secret.txt", so the first entry carries "evil" under that absolute name
            // and "hard" links to it.
            const QStringList args{"--format",
                                   "newc",
                                   "-P",
                                   "-s",
                                   QStringLiteral(",^payload$,%1/secret.txt,").arg(m_outside),
                                   "-cf",
                                   fixture(QStringLiteral("crafted-%1").arg(i)),
                                   "-C",
                                   src,
                                   "payload",
                                   "hard"};
            QCOMPARE(zrtest::run(QStringLiteral("bsdtar"), args).exit_code, 0);
        }
    }

    void target_path_stays_inside_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("target");
        QTest::newRow("plain") << "/d"
                               << "a.txt"
                               << "/d/a.txt";
        QTest::newRow("folder") << "/d"
                                << "sub/b.bin"
                                << "/d/sub/b.bin";
        // The name is normalised before the check: sub/.. cancels out and the result stays inside.
        QTest::newRow("climb and come back") << "/d"
                                             << "sub/../a.txt"
                                             << "/d/a.txt";
        // A leading slash is not honoured: the name is joined below the destination.
        QTest::newRow("absolute joins below") << "/d"
                                              << "/etc/passwd"
                                              << "/d/etc/passwd";
        QTest::newRow("two dots in a name") << "/d"
                                            << "..a"
                                            << "/d/..a";
        // An empty target is how target_path refuses a name.
        QTest::newRow("climb out") << "/d"
                                   << "../a.txt"
                                   << "";
        QTest::newRow("climb out deeply") << "/d"
                                          << "sub/../../a.txt"
                                          << "";
        // "/dd/a.txt" starts with the characters "/d" but lies beside the destination, so a plain
        // string-prefix test would wrongly accept it.
        QTest::newRow("sibling with the same prefix") << "/d"
                                                      << "../dd/a.txt"
                                                      << "";
        // A name that resolves to the destination itself is refused as well.
        QTest::newRow("destination itself") << "/d"
                                            << "."
                                            << "";
        QTest::newRow("empty") << "/d"
                               << ""
                               << "";
        // With "/" as the destination the result has a single slash and is not "//a/b".
        QTest::newRow("root destination") << "/"
                                          << "a/b"
                                          << "/a/b";
        QTest::newRow("climbing above the root") << "/"
                                                 << "../../etc/passwd"
                                                 << "";
    }
    void target_path_stays_inside()
    {
        QFETCH(QString, destination);
        QFETCH(QString, name);
        QFETCH(QString, target);
        // target_path is static, so the data rows test it without an archive or a file system.
        QCOMPARE(ArchiveExtractor::target_path(destination, name), target);
    }

    void extracts_regular_files_with_their_digests_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::newRow("zip by zipfile") << "zip";
        QTest::newRow("tar.gz by bsdtar") << "bsdtar:-czf";
        QTest::newRow("7z by bsdtar") << "bsdtar:--format=7zip -cf";
    }
    void extracts_regular_files_with_their_digests()
    {
        QFETCH(QString, maker);
        QTemporaryDir work;
        const QStringList names{"a.txt", "sub/b.bin", "c.zrtar", "D.ZRTAR"};
        QString archive = fixture(QStringLiteral("plain.zip"));
        if (maker != QLatin1String("zip")) {
            archive = work.filePath(QStringLiteral("in.archive"));
            const QString src = work.filePath(QStringLiteral("src"));
            for (const QString& n : names) {
                QDir().mkpath(QFileInfo(src + QLatin1Char('/') + n).absolutePath());
                QFile f(src + QLatin1Char('/') + n);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("content of " + n.toUtf8());
            }
            // mid(7) drops "bsdtar:". For example "--format=7zip -cf" gives ["--format=7zip",
            // "-cf"], and the archive path appended next becomes the argument of -f.
            QStringList args = maker.mid(7).split(QLatin1Char(' '));
            // Adding "sub" as a folder makes bsdtar store a directory entry as well as sub/b.bin
            // inside it.
            args << archive << QStringLiteral("-C") << src << QStringLiteral("a.txt") << QStringLiteral("sub")
                 << QStringLiteral("c.zrtar") << QStringLiteral("D.ZRTAR");
            QCOMPARE(zrtest::run(QStringLiteral("bsdtar"), args).exit_code, 0);
        }
        const QString destination = work.filePath(QStringLiteral("out"));
        ArchiveExtractor x(archive, destination);
        const Run run = extract(x, destination);
        QVERIFY(run.finished_signal);
        QVERIFY2(run.success, qPrintable(x.errorString()));
        QVERIFY(x.errorString().isEmpty());
        QVERIFY(QFileInfo(destination + QStringLiteral("/sub")).isDir());
        for (const QString& n : names)
            QVERIFY2(QFileInfo::exists(destination + QLatin1Char('/') + n), qPrintable(n));
        // QMap keys come back sorted. Only a.txt and sub/b.bin are hashed, never the .zrtar files
        // in either letter case.
        QCOMPARE(run.hashes.keys(), (QStringList{"a.txt", "sub/b.bin"}));
        for (auto it = run.hashes.cbegin(); it != run.hashes.cend(); ++it)
            QCOMPARE(it.value(), sha256sum(destination + QLatin1Char('/') + it.key()));
        QVERIFY(run.hashes_before_end);
        // Deletion is not asked for here, so the archive must remain.
        QVERIFY(QFileInfo::exists(archive));
    }

    // Each archive holds a crafted entry and a plain one; the extraction succeeds with
    // the plain file only, nothing appears beside the destination, and the crafted
    // entry is really in the archive as bsdtar lists it.
    void crafted_entries_never_leave_the_destination_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < crafted_rows().size(); ++i)
            QTest::newRow(crafted_rows()[i].row) << i;
    }
    void crafted_entries_never_leave_the_destination()
    {
        QFETCH(int, index);
        const Crafted& c = crafted_rows()[index];
        const QString name = QString::fromUtf8(c.name);
        const QString archive = fixture(QStringLiteral("crafted-%1").arg(index));
        // Proves the crafted entry really exists in the archive with its name intact, so a clean
        // result means it was skipped and not simply absent.
        const zrtest::ProcessResult listing = zrtest::run(QStringLiteral("bsdtar"), {"-tvf", archive});
        QCOMPARE(listing.exit_code, 0);
        QVERIFY2(listing.out.contains(name.toUtf8()), listing.out.constData());

        // The work folder lies inside m_dir, beside "outside". A climbing name such as
        // "../evil.txt" would land in work, where the tree filter below finds it.
        QTemporaryDir work(m_dir.filePath(QStringLiteral("work-XXXXXX")));
        const QString destination = work.filePath(QStringLiteral("dest"));
        zrtest::LogCapture log;
        ArchiveExtractor x(archive, destination);
        const Run run = extract(x, destination);
        // A skipped entry does not fail the extraction.
        QVERIFY2(run.success, qPrintable(x.errorString()));
        // The logged line ends with the entry's name after " :: ", so appending name matches
        // exactly that entry.
        const QString warning = c.left ? QStringLiteral("entree hors du dossier de destination, ignoree :: ")
                                       : QStringLiteral("entree ignoree (type non regulier) :: ");
        QVERIFY2(log.contains(warning + name), qPrintable(log.all().join(QLatin1Char('\n'))));
        check_outside_untouched();
        const bool through = QString::fromUtf8(c.kind) == QLatin1String("symlink");
        // Only symlink rows expect through.txt. Because tree does not follow links, finding
        // dest/escape/through.txt means escape was created as a real folder.
        QCOMPARE(tree(work.path()).filter(QRegularExpression(QStringLiteral("evil|through"))),
                 through ? QStringList{"dest/escape/through.txt"} : QStringList());
        // The archive's one plain file: the cpio's first entry, its absolute name joined below.
        const bool cpio = QLatin1String(c.format) == QLatin1String("cpio");
        // For cpio the plain file is the first entry, whose absolute name is joined below:
        // "<dest>" plus "<m_dir>/outside/secret.txt".
        QVERIFY(QFileInfo::exists(
            destination + (cpio ? m_outside + QStringLiteral("/secret.txt") : QStringLiteral("/plain.txt"))));
        // No link of any kind may be left in the destination.
        for (const QString& path : tree(destination))
            QVERIFY2(!QFileInfo(destination + QLatin1Char('/') + path).isSymLink(), qPrintable(path));
    }

    // A link the destination already holds is neither followed to write a file nor to
    // overwrite the file it points at.
    void links_already_in_the_destination_are_not_followed()
    {
        QTemporaryDir work(m_dir.filePath(QStringLiteral("work-XXXXXX")));
        const QString destination = work.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(destination));
        // dirlink points at the outside folder and filelink at the secret file, as if left there
        // before the extraction.
        QVERIFY(QFile::link(m_outside, destination + QStringLiteral("/dirlink")));
        QVERIFY(QFile::link(m_outside + QStringLiteral("/secret.txt"),
                            destination + QStringLiteral("/filelink")));

        ArchiveExtractor a(fixture(QStringLiteral("overwrite.tar")), destination);
        // Writing the regular "filelink" entry succeeds, and afterwards the name is no longer a
        // link: the link was replaced, not written through.
        QVERIFY(extract(a, destination).success);
        QVERIFY(!QFileInfo(destination + QStringLiteral("/filelink")).isSymLink());

        ArchiveExtractor b(fixture(QStringLiteral("through.tar")), destination);
        // A path through an existing link folder fails the whole extraction with a reason, instead
        // of being skipped like a crafted entry.
        QVERIFY(!extract(b, destination).success);
        QVERIFY(!b.errorString().isEmpty());
        // Together with the check above, the secret file kept its content after both runs.
        check_outside_untouched();
    }

    void bounds_refuse_the_rest_of_the_archive_data()
    {
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<int>("max_entries");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warning");
        // One GiB makes only the entry count bind.
        QTest::newRow("entries") << qint64(1 << 30) << 2 << "Archive refusée : plus de 2 entrées."
                                 << "nombre d'entrees maximal atteint, reste de l'archive refuse :: 2 :: ";
        // 1000 entries makes only the byte count bind.
        QTest::newRow("bytes") << qint64(100000) << 1000
                               << "Archive refusée : plus de 100000 octets à extraire."
                               << "taille maximale atteinte, reste de l'archive refuse :: 100000 :: ";
    }
    void bounds_refuse_the_rest_of_the_archive()
    {
        QFETCH(qint64, max_bytes);
        QFETCH(int, max_entries);
        QFETCH(QString, message);
        QFETCH(QString, warning);
        QTemporaryDir work;
        const QString destination = work.filePath(QStringLiteral("dest"));
        zrtest::LogCapture log;
        ArchiveExtractor x(fixture(QStringLiteral("bomb.tgz")), destination);
        // Limits are set before startExtraction, which is where they apply.
        x.setLimits(max_bytes, max_entries);
        const Run run = extract(x, destination);
        QVERIFY(!run.success);
        QCOMPARE(x.errorString(), message);
        QVERIFY(log.contains(warning));
        // What lay within the bounds is whole; nothing beyond them was written.
        const QStringList written = tree(destination);
        // From 3 files of 60000 bytes: the entry limit of 2 lets f0 and f1 through. With 100000
        // bytes, f0 (60000) fits but f1 would bring the total to 120000, so only one file is
        // written.
        QCOMPARE(written.size(), max_entries == 2 ? 2 : 1);
        // No partial file is allowed: each written file has all of its 60000 bytes.
        for (const QString& f : written)
            QCOMPARE(QFileInfo(destination + QLatin1Char('/') + f).size(), qint64(60000));
    }

    void damaged_archives_fail_with_a_reason_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("not an archive") << "text";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("bad checksum") << "crc";
    }
    void damaged_archives_fail_with_a_reason()
    {
        QFETCH(QString, damage);
        QTemporaryDir work;
        QString archive = copy_of(QStringLiteral("damage.zip"), work);
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // The copy is written back unchanged, but the extractor is pointed at a path that was
        // never created.
        if (damage == QLatin1String("missing")) {
            archive = work.filePath(QStringLiteral("none.zip"));
        } else if (damage == QLatin1String("text")) {
            bytes = "just some words\n";
        } else if (damage == QLatin1String("truncate")) {
            // Half the bytes loses the end of the zip, where its central directory lies.
            bytes.truncate(bytes.size() / 2);
        } else {
            // A byte of the second entry's stored data: its checksum no longer matches.
            const int at = bytes.indexOf("big.bin") + 7 + 1000;
            // The XOR with 0x55 changes the zero byte to 0x55. The size and layout stay valid;
            // only the CRC no longer matches.
            bytes[at] = char(bytes[at] ^ 0x55);
        }
        // Truncating and then rewinding makes the write replace the whole file, even when the new
        // content is shorter.
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        const QString destination = work.filePath(QStringLiteral("dest"));
        ArchiveExtractor x(archive, destination);
        const Run run = extract(x, destination);
        QVERIFY(run.finished_signal);
        QVERIFY(!run.success);
        QVERIFY(!x.errorString().isEmpty());
        // Even in the crc case, where a.txt comes before the damaged entry, a failed extraction
        // must emit no digest.
        QVERIFY(run.hashes.isEmpty());
    }

    void deletes_the_archive_after_success()
    {
        QTemporaryDir work;
        const QString archive = copy_of(QStringLiteral("small.zip"), work);
        const QString destination = work.filePath(QStringLiteral("dest"));
        ArchiveExtractor x(archive, destination);
        x.setDeleteArchive(true);
        // With hashing off, no fileHashed is expected, even on success.
        x.setHashFiles(false);
        const Run run = extract(x, destination);
        QVERIFY(run.success);
        QVERIFY(!QFileInfo::exists(archive));
        QVERIFY(run.hashes.isEmpty());
    }

    // An archive that cannot be removed (immutable here) is tried twice, 500 ms apart;
    // the files stay, are hashed, and the failure is reported after them.
    void an_archive_that_cannot_be_removed_is_reported()
    {
        QTemporaryDir work;
        const QString archive = copy_of(QStringLiteral("small.zip"), work);
        // Making the file immutable needs privileges and file-system support; a nonzero exit skips
        // the case instead of failing it.
        if (zrtest::run(QStringLiteral("chattr"), {"+i", archive}).exit_code != 0)
            QSKIP("no immutable attribute on this file system");
        const QString destination = work.filePath(QStringLiteral("dest"));
        ArchiveExtractor x(archive, destination);
        x.setDeleteArchive(true);
        QElapsedTimer timer;
        timer.start();
        const Run run = extract(x, destination);
        const qint64 elapsed = timer.elapsed();
        // The flag is cleared before any check, because a failing QVERIFY returns early and
        // QTemporaryDir could not remove an immutable file.
        zrtest::run(QStringLiteral("chattr"), {"-i", archive});
        QVERIFY(!run.success);
        // Two removal attempts 500 ms apart take at least that long.
        QVERIFY(elapsed >= 500);
        QCOMPARE(x.errorString(),
                 QStringLiteral("Extraction réussie, mais suppression de l’archive échouée."));
        QVERIFY(QFileInfo::exists(archive));
        // The files were extracted and hashed even though the later removal failed.
        QCOMPARE(run.hashes.keys(), QStringList{"a.txt"});
        QVERIFY(run.hashes_before_end);
    }
};

// Runs without a GUI application, since the extractor needs no windows.
QTEST_GUILESS_MAIN(TestArchiveExtractor)
#include "tst_archiveextractor.moc"
