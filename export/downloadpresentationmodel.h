#pragma once

// One of the transfer window's three lists as a model for its view: "download" (the
// running list), "success" or "error" (the failure list).

#include <QAbstractListModel>

class Download_presentation;

class DownloadPresentationModel : public QAbstractListModel
{
    Q_OBJECT

public:
    DownloadPresentationModel(Download_presentation* window, const QString& key, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Tooltips only: the information line of a row that did not end well.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Takes out only rows that ended well or offer a retry; a waiting or working row stays.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Insertion notifications for the window, which owns the list.
    void begin_append(int row) { beginInsertRows(QModelIndex(), row, row); }
    void end_append() { endInsertRows(); }

private:
    Download_presentation* m_window;
    QString m_key;
};
