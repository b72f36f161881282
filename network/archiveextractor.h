#pragma once

// Unpacks a downloaded archive into a destination folder: regular files only, and only
// those whose path stays inside the destination. Links, folders and devices are never
// created; the folders files need are made by us. Optionally deletes the archive and
// reports the SHA-256 of every file under the destination. Everything runs inside
// startExtraction, on the caller's thread.

#include <QObject>
#include <QString>

class ArchiveExtractor : public QObject
{
    Q_OBJECT

public:
    // A bomb guard: past these, the rest of the archive is refused and the extraction
    // fails. Generous enough for a recorder's day of recordings.
    static constexpr qint64 kDefaultMaxTotalBytes = qint64(64) << 30;
    static constexpr int kDefaultMaxEntries = 100000;

    ArchiveExtractor(QString archive_path, QString destination, QObject* parent = nullptr);

    QString errorString() const { return m_error; }
    bool deleteArchive() const { return m_delete_archive; }
    void setDeleteArchive(bool on) { m_delete_archive = on; }
    void setHashFiles(bool on) { m_hash_files = on; }
    void setLimits(qint64 max_total_bytes, int max_entries);

    // Where an entry lands: the cleaned destination + "/" + name, or an empty text when
    // that leaves the destination or names the destination itself. destination must be
    // absolute and clean.
    static QString target_path(const QString& destination, const QString& entry_name);

public slots:
    void startExtraction();

signals:
    void extractionFinished(bool success);
    void fileHashed(QString filePath, QString sha256);

private:
    bool extract();
    bool remove_archive();
    void hash_destination();

    QString m_error;
    bool m_delete_archive = false;
    bool m_hash_files = true;
    QString m_archive_path;
    QString m_destination;
    qint64 m_max_total_bytes = kDefaultMaxTotalBytes;
    int m_max_entries = kDefaultMaxEntries;
};
