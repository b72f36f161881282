// The export-folder chooser: which names it accepts, how Open and a double click end
// it, and what its side bar lists.

#include "testsupport.h"
#include "zrfolderdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The folder tree made in initTestCase is shared by all tests; each test builds its own dialog.
class TstFolderDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString export_folder;
    QString plain_folder;
    // Title and text of each message box closed by close_next_box, as "title | text"; cleared
    // before each case that expects a refusal.
    QStringList warnings_closed;

    // Closes the next modal message box and remembers its title and text.
    void close_next_box()
    {
        // A 50 ms timer closes the active modal QMessageBox if there is one and otherwise re-arms
        // itself, so the box is caught whenever it appears, also when it runs its own event loop
        // inside the click that raised it.
        QTimer::singleShot(50, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warnings_closed << box->windowTitle() + QStringLiteral(" | ") + box->text();
                // Ok ends the box as a user would, letting the dialog's check return.
                box->done(QMessageBox::Ok);
            } else {
                close_next_box();
            }
        });
    }

    // The main list's index of a path, once the file system model shows it; an invalid
    // index when it is not shown within five seconds.
    static QModelIndex list_index(ZRFolderDialog& dialog, const QString& path)
    {
        // listView is the object name of the main file list in the non-native dialog.
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        if (!view)
            return {};
        // The list may show a sort/filter proxy over the file system model or that model directly;
        // both cases are handled.
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
        auto* files = proxy ? qobject_cast<QFileSystemModel*>(proxy->sourceModel())
                            : qobject_cast<QFileSystemModel*>(view->model());
        if (!files)
            return {};
        QModelIndex shown;
        // QFileSystemModel fills directories in the background, so the path is polled for up to
        // 5000 ms until it has a model index and a laid-out row on screen.
        const bool listed = QTest::qWaitFor(
            [&] {
                const QModelIndex source = files->index(path);
                shown = proxy ? proxy->mapFromSource(source) : source;
                return source.isValid() && view->visualRect(shown).isValid();
            },
            5000);
        // An index that is not on screen yet cannot be clicked: none at all then.
        return listed ? shown : QModelIndex();
    }

    static void double_click(QAbstractItemView* view, const QModelIndex& index)
    {
        // A real double click: press, release, then the second press as a double click.
        const QPoint at = view->visualRect(index).center();
        // The single click before mouseDClick gives the view a full press, release, press
        // sequence, as a real double click does.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(tmp.isValid());
        // A name of the accepted pattern: zrcore_ followed by four groups of four hexadecimal
        // digits.
        export_folder = tmp.path() + "/zrcore_0a1b-2c3d-4e5f-6789";
        plain_folder = tmp.path() + "/holidays";
        // The export folder holds a day directory with an hour directory inside; holidays is an
        // ordinary folder with an ordinary subfolder and a day-named one, for the cases of
        // open_button.
        QVERIFY(QDir().mkpath(export_folder + "/2024-03-15/100000"));
        QVERIFY(QDir().mkpath(plain_folder + "/inside"));
        QVERIFY(QDir().mkpath(plain_folder + "/2024-03-15"));
    }

    // The name must be the whole pattern: zrcore_ in either case, then four dash-separated groups
    // of exactly four hex digits; extra text, a group of three or five, a non-hex letter such as
    // g, or a bare day name are refused.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("lower case") << "zrcore_0a1b-2c3d-4e5f-6789" << true;
        QTest::newRow("upper case") << "ZRCORE_0A1B-2C3D-4E5F-ABCD" << true;
        QTest::newRow("text before") << "copy of zrcore_0a1b-2c3d-4e5f-6789" << false;
        QTest::newRow("text after") << "zrcore_0a1b-2c3d-4e5f-6789 (2)" << false;
        QTest::newRow("group of three") << "zrcore_0a1-2c3d-4e5f-6789" << false;
        QTest::newRow("group of five") << "zrcore_0a1b-2c3d-4e5f-67890" << false;
        QTest::newRow("not hexadecimal") << "zrcore_0a1g-2c3d-4e5f-6789" << false;
        QTest::newRow("day directory") << "2024-03-15" << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(ZRFolderDialog::is_export_folder_name(name), accepted);
    }

    // Open is the dialog's own check, not the button box's plain acceptance.
    void open_button_data()
    {
        // shown is the directory the dialog displays, selected the entry selected in it (empty for
        // none); both are keys of the path table in open_button.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("inside an export folder, nothing selected") << "export"
                                                                   << "" << true;
        QTest::newRow("export folder selected") << "tmp"
                                                << "export" << true;
        QTest::newRow("ordinary folder selected") << "tmp"
                                                  << "plain" << false;
        // A day directory stands for its export folder; deeper or elsewhere it does not.
        QTest::newRow("day directory of an export folder selected") << "export"
                                                                    << "day" << true;
        QTest::newRow("inside a day directory, nothing selected") << "day"
                                                                  << "" << true;
        QTest::newRow("hour directory of an export folder") << "day"
                                                            << "hour" << false;
        QTest::newRow("day-named folder outside an export folder") << "plain"
                                                                   << "plain day" << false;
    }

    void open_button()
    {
        QFETCH(QString, shown);
        QFETCH(QString, selected);
        QFETCH(bool, accepted);
        // Every accepted case must end with the export folder itself as the chosen folder, whether
        // it was shown, selected, or reached through its day directory.
        const QHash<QString, QString> paths{{"export", export_folder},
                                            {"tmp", tmp.path()},
                                            {"plain", plain_folder},
                                            {"day", export_folder + "/2024-03-15"},
                                            {"hour", export_folder + "/2024-03-15/100000"},
                                            {"plain day", plain_folder + "/2024-03-15"}};
        ZRFolderDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choisir un dossier"));
        // The non-native dialog is needed for the QWidget children these tests look up.
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        dialog.setDirectory(paths.value(shown));
        if (!selected.isEmpty())
            dialog.selectFile(paths.value(selected));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy done(&dialog, &QDialog::accepted);
        warnings_closed.clear();
        // Armed before the click, since the refusal box may block inside click().
        if (!accepted)
            close_next_box();
        auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box && box->button(QDialogButtonBox::Open));
        box->button(QDialogButtonBox::Open)->click();
        if (accepted) {
            // Acceptance happens within click(), so the count is checked without waiting.
            QCOMPARE(done.size(), 1);
            QCOMPARE(dialog.chosen_folder(), export_folder);
        } else {
            // A refusal shows exactly one box, titled Dossier invalide, whose text gives an
            // example of the accepted name; the dialog stays open and does not accept.
            QTRY_COMPARE(warnings_closed.size(), 1);
            QVERIFY(
                warnings_closed.first().startsWith(QStringLiteral("Dossier invalide | Seuls les dossiers")));
            QVERIFY(warnings_closed.first().contains(QStringLiteral("zrcore_aaaa-bbbb-cccc-dddd")));
            QCOMPARE(done.size(), 0);
            QVERIFY(dialog.isVisible());
        }
    }

    // Return in the name field is checked as Open is: a typed day directory stands for
    // its export folder, any other folder is refused.
    void return_in_the_name_field_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("day directory") << "/zrcore_0a1b-2c3d-4e5f-6789/2024-03-15" << true;
        QTest::newRow("ordinary folder") << "/holidays" << false;
    }

    void return_in_the_name_field()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        ZRFolderDialog dialog;
        dialog.setDirectory(tmp.path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // fileNameEdit is the name field of the non-native dialog; a full path is typed into it.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        name->setText(tmp.path() + typed);
        QSignalSpy done(&dialog, &QDialog::accepted);
        warnings_closed.clear();
        if (!accepted)
            close_next_box();
        // Return in the field goes through the same check as Open.
        QTest::keyClick(name, Qt::Key_Return);
        if (accepted) {
            // Acceptance may arrive through later events, so it is polled.
            QTRY_COMPARE(done.size(), 1);
            QCOMPARE(dialog.chosen_folder(), export_folder);
        } else {
            QTRY_COMPARE(warnings_closed.size(), 1);
            QCOMPARE(done.size(), 0);
        }
    }

    // A double click on an export folder accepts it while the dialog stays in the parent
    // directory, as the directory and selection checks below show.
    void double_click_on_export_folder_accepts_without_opening_it()
    {
        ZRFolderDialog dialog;
        dialog.setDirectory(tmp.path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(view);
        const QModelIndex index = list_index(dialog, export_folder);
        QVERIFY(index.isValid());
        QSignalSpy done(&dialog, &QDialog::accepted);
        double_click(view, index);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(QDir::cleanPath(dialog.directory().absolutePath()), QDir::cleanPath(tmp.path()));
        QCOMPARE(QDir::cleanPath(dialog.selectedFiles().value(0)), export_folder);
    }

    void double_click_on_other_folder_opens_it()
    {
        ZRFolderDialog dialog;
        dialog.setDirectory(tmp.path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        const QModelIndex index = list_index(dialog, plain_folder);
        QVERIFY(index.isValid());
        QSignalSpy done(&dialog, &QDialog::accepted);
        double_click(view, index);
        // A double click on an ordinary folder navigates into it, possibly after the click
        // returns, and does not accept.
        QTRY_COMPARE(QDir::cleanPath(dialog.directory().absolutePath()), plain_folder);
        QCOMPARE(done.size(), 0);
    }

    void side_bar_lists_volumes_and_home_once()
    {
        // The places must be non-empty, end with home listed exactly once, and each be an existing
        // directory outside /proc and /sys, none listed twice.
        const QList<QUrl> places = ZRFolderDialog::sidebar_places();
        QVERIFY(!places.isEmpty());
        const QUrl home = QUrl::fromLocalFile(QDir::cleanPath(QDir::homePath()));
        QCOMPARE(places.last(), home);
        QCOMPARE(places.count(home), 1);
        for (const QUrl& url : places) {
            QVERIFY2(QFileInfo(url.toLocalFile()).isDir(), qPrintable(url.toString()));
            QVERIFY2(!url.toLocalFile().startsWith("/proc") && !url.toLocalFile().startsWith("/sys"),
                     qPrintable(url.toString()));
            QCOMPARE(places.count(url), 1);
        }

        ZRFolderDialog dialog;
        // The dialog's side bar holds exactly these places, in the same order.
        QCOMPARE(dialog.sidebarUrls(), places);
        QListView* side = dialog.sidebar_view();
        QVERIFY(side);
        // The side bar view must be a different view from the main file list.
        QVERIFY(side->objectName() != QLatin1String("listView"));
        QCOMPARE(side->iconSize(), QSize(18, 18));
        // The side bar draws its rows with HomeSidebarDelegate, which tells the home row by its
        // path.
        QVERIFY(dynamic_cast<HomeSidebarDelegate*>(side->itemDelegate()));
        // The home row is recognised by its path.
        bool home_row = false;
        // Scans every side bar row; row_path must match the home path for at least one.
        for (int row = 0; row < side->model()->rowCount(); ++row)
            home_row |= HomeSidebarDelegate::row_path(side->model()->index(row, 0)) == home.toLocalFile();
        QVERIFY(home_row);
    }
};

// Q_OBJECT class defined in a .cpp file, so its moc output is included at the end.
QTEST_MAIN(TstFolderDialog)
#include "tst_folderdialog.moc"
