#pragma once

// The export-folder chooser: Qt's own file dialog restricted to folders, which accepts
// only a folder named like a recorder's export folder ("zrcore_" and four groups of
// four hexadecimal digits), or one of its day directories, which stands for it. Its
// side bar lists the mounted volumes and the home folder.

#include <QFileDialog>
#include <QIcon>
#include <QList>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QUrl>

class QListView;

class ZRFolderDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit ZRFolderDialog(QWidget* parent = nullptr);
    ~ZRFolderDialog() override;

    // Builds a dialog, runs it modally and returns the chosen folder ("/" separators),
    // or an empty text when the user cancelled. The dialog is gone when it returns.
    Q_INVOKABLE static QString selectFolderFromDialog(QWidget* parent = nullptr);

    // Only the last path component is tested, never the folder's content.
    static bool is_export_folder_name(const QString& name);
    // The export folder a chosen folder stands for: the folder itself when it has an
    // export folder's name, the folder above a day directory ("yyyy-MM-dd") that has
    // one; empty for any other folder.
    static QString export_folder_for(const QString& path);
    // The export folder accepted by the last Open; empty before.
    QString chosen_folder() const { return m_chosen; }
    // Usable mounted volumes in path order, then the home folder; no duplicates.
    static QList<QUrl> sidebar_places();
    // The side bar's list view, recognised by its rows; null when none matches.
    QListView* sidebar_view() const;

public slots:
    void validateAndAccept();
    // Return in the name field ends here rather than in the Open button: it goes
    // through the same check.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRegularExpression m_pattern;
    QString m_chosen;
};

// Draws the side bar's rows: the home folder with the home icon, rows without an icon
// with the folder icon.
class HomeSidebarDelegate : public QStyledItemDelegate
{
public:
    explicit HomeSidebarDelegate(QObject* parent = nullptr);
    ~HomeSidebarDelegate() override;

    // The local path of a side-bar row: its user-role URL, else its tool tip.
    static QString row_path(const QModelIndex& index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QString m_home_path;
    QIcon m_home_icon;
    QIcon m_folder_icon;
};
