/*
 * Builds the export-folder chooser on Qt's widget-based file dialog and sends every way of
 * accepting through one check. The constructor fills the side bar from sidebar_places, finds the
 * side bar's list view by its rows to give it the home-icon delegate, filters double clicks on
 * every item view's viewport, and rewires the Open button. The Open button, accept and a double
 * click on an export folder all end in validateAndAccept, which stores the export folder in
 * m_chosen before the dialog closes. selectFolderFromDialog runs that sequence modally and reads
 * m_chosen afterwards.
 */
#include "zrfolderdialog.h"

#include "zrfile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>

namespace {

// Absolute and cleaned, so that one folder reached through "." or ".." segments or a relative path
// compares equal as one text.
QString clean_absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Adds a folder once, as a local-file URL; an empty path or anything that is not an existing
// directory is skipped.
void add_place(QList<QUrl>& places, const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    const QUrl url = QUrl::fromLocalFile(clean_absolute(path));
    if (!places.contains(url))
        places.append(url);
}

// Kernel and memory file systems are no place for recordings; offering them would only
// clutter the side bar the way unusable drive letters would.
bool is_usable_volume(const QStorageInfo& volume)
{
    // Matched against the exact file-system type name Qt reports; roots under the system trees
    // below are refused whatever their type.
    static const QSet<QByteArray> pseudo = {
        "proc", "sysfs",      "devtmpfs",    "devpts",   "tmpfs",    "cgroup", "cgroup2",   "mqueue",
        "bpf",  "securityfs", "debugfs",     "tracefs",  "pstore",   "autofs", "configfs",  "fusectl",
        "nsfs", "hugetlbfs",  "binfmt_misc", "squashfs", "efivarfs", "ramfs",  "rpc_pipefs"};
    if (!volume.isValid() || !volume.isReady())
        return false;
    if (pseudo.contains(volume.fileSystemType()))
        return false;
    const QString root = volume.rootPath();
    // A prefix test on whole path components: "/dev" and "/dev/shm" are refused, "/devices" is
    // not.
    for (const char* system : {"/proc", "/sys", "/dev", "/snap"}) {
        const QString prefix = QLatin1String(system);
        if (root == prefix || root.startsWith(prefix + QLatin1Char('/')))
            return false;
    }
    // Under /run only the removable media that desktops mount there.
    if (root.startsWith(QLatin1String("/run/")) && !root.startsWith(QLatin1String("/run/media/")))
        return false;
    return true;
}

} // namespace

ZRFolderDialog::ZRFolderDialog(QWidget* parent)
    : QFileDialog(parent, QString(), QString(), QString()), m_pattern(ZRFile::export_folder_pattern())
{
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    // The side bar, its delegate and the event filters below reach into the dialog's own widgets,
    // which exist only in the non-native dialog.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(tr("Choisir un dossier"));
    setDirectory(QDir::homePath());

    qInfo().noquote().nospace() << "[ZRFolderDialog] DontUseNativeDialog="
                                << testOption(QFileDialog::DontUseNativeDialog);
    qInfo().noquote().nospace() << "[ZRFolderDialog] sidebar(before)=" << sidebarUrls();
    setSidebarUrls(sidebar_places());
    qInfo().noquote().nospace() << "[ZRFolderDialog] sidebar(after) =" << sidebarUrls();

    // Must follow setSidebarUrls: sidebar_view recognises the view by a row count equal to those
    // URLs and by the home folder among its rows.
    if (QListView* view = sidebar_view()) {
        view->setIconSize(QSize(18, 18));
        view->setUniformItemSizes(true);
        view->setItemDelegate(new HomeSidebarDelegate(view));
    } else {
        qWarning().noquote() << "[ZRFolderDialog] Sidebar view not found for delegate";
    }

    // Mouse events reach the viewports, not the views; eventFilter climbs back to the view through
    // parentWidget.
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
        view->viewport()->installEventFilter(this);

    if (auto* box = findChild<QDialogButtonBox*>()) {
        if (QPushButton* open = box->button(QDialogButtonBox::Open)) {
            // The box would accept any folder: only our check may accept.
            open->disconnect();
            connect(open, &QPushButton::clicked, this, &ZRFolderDialog::validateAndAccept);
        }
    }
}

ZRFolderDialog::~ZRFolderDialog() = default;

bool ZRFolderDialog::is_export_folder_name(const QString& name)
{
    return ZRFile::export_folder_pattern().match(name).hasMatch();
}

QString ZRFolderDialog::export_folder_for(const QString& path)
{
    // cleanPath drops a trailing slash, so fileName() is the folder's own name rather than empty.
    const QFileInfo chosen(QDir::cleanPath(path));
    if (is_export_folder_name(chosen.fileName()))
        return chosen.filePath();
    // A user who went one level too deep, into a day, means that day's export folder.
    const QString above = chosen.path();
    if (ZRFile::day_directory_pattern().match(chosen.fileName()).hasMatch() &&
        is_export_folder_name(QFileInfo(above).fileName()))
        return above;
    // Anything deeper than a day directory, or a day directory whose parent has no export folder's
    // name, gets an empty answer.
    return QString();
}

QList<QUrl> ZRFolderDialog::sidebar_places()
{
    QList<QUrl> places;
    // Sorted by root path, so the side bar's order does not depend on the order in which the
    // system reports its mounts.
    QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    std::sort(volumes.begin(), volumes.end(),
              [](const QStorageInfo& a, const QStorageInfo& b) { return a.rootPath() < b.rootPath(); });
    for (const QStorageInfo& volume : volumes) {
        if (is_usable_volume(volume))
            add_place(places, volume.rootPath());
    }
    // The home folder comes last; add_place leaves it out when a volume root already equals it.
    add_place(places, QDir::homePath());
    return places;
}

QListView* ZRFolderDialog::sidebar_view() const
{
    // The dialog's main file list is skipped by its object name; any other list view qualifies
    // only when its row count equals the side-bar entries and one of its rows is the home folder,
    // compared ignoring letter case.
    const int entries = sidebarUrls().size();
    const QString home = clean_absolute(QDir::homePath());
    for (QListView* view : findChildren<QListView*>()) {
        if (view->objectName() == QLatin1String("listView"))
            continue;
        QAbstractItemModel* model = view->model();
        if (!model || model->rowCount() != entries)
            continue;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString path = HomeSidebarDelegate::row_path(model->index(row, 0));
            if (!path.isEmpty() && clean_absolute(path).compare(home, Qt::CaseInsensitive) == 0)
                return view;
        }
    }
    return nullptr;
}

void ZRFolderDialog::validateAndAccept()
{
    // Only the first selected path is tested; with none selected nothing happens and the dialog
    // stays open.
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    const QString folder = export_folder_for(files.first());
    if (!folder.isEmpty()) {
        m_chosen = folder;
        // The base class's accept, not this class's, which is overridden to come back here and
        // would loop.
        QFileDialog::accept();
        return;
    }
    // After the warning the dialog stays open for another choice.
    QMessageBox::warning(
        this, tr("Dossier invalide"),
        tr("Seuls les dossiers d'exportation ZRCore avec un identifiant valide sont acceptés.\n\n"
           "Exemple attendu : zrcore_aaaa-bbbb-cccc-dddd"),
        QMessageBox::Ok);
}

void ZRFolderDialog::accept()
{
    validateAndAccept();
}

bool ZRFolderDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Any other event goes on to QFileDialog's own filter untouched.
    if (event->type() != QEvent::MouseButtonDblClick)
        return QFileDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The watched object is a viewport; its parent widget is the view whose rows were hit.
    auto* view = widget ? qobject_cast<QAbstractItemView*>(widget->parentWidget()) : nullptr;
    if (!view)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QModelIndex index = view->indexAt(mouse->position().toPoint());
    if (!index.isValid() || !index.model())
        return false;

    const QAbstractItemModel* model = index.model();
    // A proxy's index is mapped to its source, since only the file-system model gives a path; with
    // any other model info stays empty and the event passes on.
    if (const auto* proxy = qobject_cast<const QSortFilterProxyModel*>(model)) {
        index = proxy->mapToSource(index);
        model = proxy->sourceModel();
    }
    QFileInfo info;
    if (const auto* files = qobject_cast<const QFileSystemModel*>(model))
        info = QFileInfo(files->filePath(index));
    if (!info.exists() || !info.isDir())
        return false;

    // Only a double click on an export folder is taken over; on any other folder, such as a day
    // directory, the dialog's own handling enters it.
    if (m_pattern.match(info.fileName()).hasMatch()) {
        selectFile(info.absoluteFilePath());
        // selectFile() leaves the selection empty while the name field has the focus;
        // the row clicked is the selection.
        if (QItemSelectionModel* selection = view->selectionModel())
            selection->setCurrentIndex(view->indexAt(mouse->position().toPoint()),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // After the view has finished with this event, not inside its handler.
        QTimer::singleShot(0, this, &ZRFolderDialog::validateAndAccept);
        // Consumed, so the view does not also enter the export folder.
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

QString ZRFolderDialog::selectFolderFromDialog(QWidget* parent)
{
    // A stack object, destroyed on return, after m_chosen has been read.
    ZRFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.chosen_folder();
}

HomeSidebarDelegate::HomeSidebarDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_home_path(QFileInfo(QDir::homePath()).absoluteFilePath()),
      m_home_icon(QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon)),
      m_folder_icon(QApplication::style()->standardIcon(QStyle::SP_DirIcon))
{
}

HomeSidebarDelegate::~HomeSidebarDelegate() = default;

QString HomeSidebarDelegate::row_path(const QModelIndex& index)
{
    // A URL that is not a local file yields an empty path and so falls back to the tool tip, which
    // may be empty too.
    const QString path = index.data(Qt::UserRole).toUrl().toLocalFile();
    if (!path.isEmpty())
        return path;
    return index.data(Qt::ToolTipRole).toString();
}

void HomeSidebarDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // Base options first, so the row's own icon is known before it is replaced or kept.
    QStyledItemDelegate::initStyleOption(option, index);
    const QString path = row_path(index);
    // The home row always gets the home icon, even when it had one; other rows keep theirs and
    // only rows without an icon get the folder icon.
    if (!path.isEmpty() &&
        clean_absolute(path).compare(QDir::cleanPath(m_home_path), Qt::CaseInsensitive) == 0) {
        option->icon = m_home_icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
    } else if (option->icon.isNull()) {
        option->icon = m_folder_icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
}
