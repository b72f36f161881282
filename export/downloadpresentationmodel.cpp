/*
 * Shows one of the window's lists to a view by key. rowCount and data read the window's list on
 * every call and keep no copy of it. removeRows deletes the rows a user may clear, and the window
 * announces insertions through begin_append and end_append.
 */
#include "downloadpresentationmodel.h"

#include "download_presentation.h"
#include "presentation_interface.h"
#include "squeezelabel.h"
#include "zrlog.h"

#include <QPushButton>
#include <QTextDocument>

DownloadPresentationModel::DownloadPresentationModel(Download_presentation* window, const QString& key,
                                                     QObject* parent)
    : QAbstractListModel(parent), m_window(window), m_key(key)
{
}

int DownloadPresentationModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const QList<Presentation_Interface*>* rows = m_window->rows(m_key);
    return rows ? int(rows->size()) : -1;
}

QVariant DownloadPresentationModel::data(const QModelIndex& index, int role) const
{
    // Only tooltips are answered; an index past the end of the list gives nothing.
    if (role != Qt::ToolTipRole || index.row() < 0 || index.row() >= rowCount(index.parent()))
        return {};
    write_log(QStringLiteral("[INFO] DownloadPresentationModel::Data -- ToolTipRole"));
    const Presentation_Interface* row = m_window->rows(m_key)->at(index.row());
    if (row->downloadedSuccessfully())
        return {};
    // The line may hold a server's error page: a tooltip would render it as markup.
    const QString text = row->downloadInfoLabel->text();
    // Example: a server's "<b>Not found</b>" is escaped inside <qt>, so the tooltip shows the tags
    // as characters.
    if (Qt::mightBeRichText(text))
        return QString(QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"));
    return text;
}

bool DownloadPresentationModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid())
        return false;
    QList<Presentation_Interface*>* rows = m_window->rows(m_key);
    if (!rows)
        return true;
    // Runs from the last index down, so removing row i leaves the indexes still to visit
    // unchanged.
    for (int i = row + count - 1; i >= row; --i) {
        if (m_key == QLatin1String("download"))
            write_log(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- download + ") +
                      QString::number(rows->size()));
        else if (m_key == QLatin1String("success"))
            write_log(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- success"));
        if (i < 0 || i >= rows->size())
            continue;
        Presentation_Interface* item = rows->at(i);
        // A waiting or working row has neither a success nor an enabled Retry, so it stays.
        if (!item->downloadedSuccessfully() && !item->tryAgainButton->isEnabled())
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        rows->removeAt(i);
        endRemoveRows();
        // Freed with deleteLater after the view has been told, so the row is no longer shown when
        // it goes.
        item->deleteLater();
    }
    return true;
}
