#pragma once

// Copies the recordings of a range unchanged, with their seek tables, their audio and the
// export folder's camera lists, into an output directory, keeping each file's place below
// the export folder, so that the copy is itself an export folder the player opens.
// Runs once on its own thread; configured before the start and only read afterwards.

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>

class RawExport : public QThread
{
    Q_OBJECT

public:
    RawExport();
    ~RawExport() override;

    // Only the directory part is used: the root of the copy.
    void setOutputFileInfo(const QFileInfo& output) { m_output = output; }
    // The selected recordings (.zrvideo), in range order.
    void setFiles(const QList<QFileInfo>& files) { m_files = files; }
    // The chosen range ("HHmmss") and stream: a copy whose recordings hold nothing of it
    // (a range in a gap of the camera) fails as the re-encoding export does. Without a
    // range every file is copied.
    void setRange(const QString& begin, const QString& end, const QString& stream);

    // One copy; never replaces a different file already at the destination.
    bool copyFile(const QString& source, const QString& destination);

signals:
    void valueChanged(int percent);
    // The copy is complete. Exactly one of endingsignal and error ends a run.
    void endingsignal();
    // Some file could not be copied (its code from the error table); the others were.
    void error(int code);

protected:
    void run() override;

private:
    // Whether the path lies in an export folder; a path outside one counts as a failure.
    bool has_marker(const QString& path);
    void copy_from_marker(const QString& source);
    void copy_camera_lists();
    void note_failure(int code);
    bool holds_part_of_range() const;

    QFileInfo m_output;
    QList<QFileInfo> m_files;
    QString m_begin;
    QString m_end;
    QString m_stream;
    // Run thread only: the first failure of the run, 0 while there is none.
    int m_failure = 0;
};
