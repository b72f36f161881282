#pragma once

// The transfer window's row for one re-encoding export while it runs: the output path,
// a bar over the seconds of the range, "Encodage en cours [ ... ]", Stop, and the error
// table's sentence when the export fails. The row owns its export thread.

#include "presentation_interface.h"

#include <QElapsedTimer>

class ff_export;

class EncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    explicit EncodeItem_Presentation(const QString& output_path, QWidget* parent = nullptr);
    // Stops and frees an export still held (a window closed while it ran).
    ~EncodeItem_Presentation() override;

    // Takes the export over; it is started by start_downloading_item.
    void set_exporter(ff_export* exporter) { m_exporter = exporter; }
    ff_export* exporter() const { return m_exporter; }
    void set_output_path(const QString& path) { m_output_path = path; }
    void clear_status();
    // Marks the row failed (or not) and offers the retry instead of the open buttons.
    void set_error(bool error);

    void init() override;
    void setFinished() override;
    void setStarted() override;
    QString fileName() const override { return m_output_path; }
    void updateInfoLabel() override;
    QString sizeText(qint64 bytes) const override;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void stop() override;

    // current: a picture's stamp "yyyyMMddHHmmsszzz"; end: the range end "HHmmss".
    void frame_downloaded_encoded(const QString& current, const QString& end);
    void error(int code);
    void destroy_exporter();

signals:
    void stop_button_pressed();

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    QString m_expected_size; // KiB of a network transfer; never set for exports
    qint64 m_bytes_received = 0;
    QElapsedTimer m_transfer_timer;
    QString m_output_path;
    int m_range_seconds = -1;
    bool m_paused = false;
    ff_export* m_exporter = nullptr;
};
