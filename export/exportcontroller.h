#pragma once

// The export controller behind the export popup. It is created and published with the
// player so that the views are wired as they will stay. It starts both kinds of export
// of a chosen range; the popup's properties and their checks come with the export window.

#include "exportrange.h"

#include <QObject>
#include <QString>

class RawExport;
class ff_export;

class ExportController : public QObject
{
    Q_OBJECT

public:
    explicit ExportController(QObject* parent = nullptr);

    // A re-encoding export of the range into output_path, configured and not started: the
    // caller (its row) starts it and deletes it once QThread::finished has come, whatever
    // the export's end. audio is taken only by MP4 files.
    ff_export* make_reencoding_export(const ExportRange& range, const QString& output_path,
                                      const QString& encoder, bool overlay_enabled,
                                      const QString& overlay_size, bool audio) const;
    // Starts a raw copy of the range under the directory of output_path. The thread
    // deletes itself when done; its progress, end and failure come out of this object's
    // valueChanged, endingsignal and error.
    RawExport* start_raw_export(const ExportRange& range, const QString& output_path);

signals:
    void valueChanged(int percent);
    // An export has ended; the player tells the user.
    void endingsignal();
    void error(int code);

private slots:
    void getvalueChanged(int value);
    void getendingsignal();
};
