#pragma once

// The transfer window's row for one re-encoding export while it runs: the output path,
// a bar over the seconds of the range, "Encodage en cours [ ... ]", Stop, and the error
// table's sentence when the export fails. The row owns its export thread.

#include "encodingrow_presentation.h"

class ff_export;

class EncodeItem_Presentation : public EncodingRow_Presentation
{
    Q_OBJECT

public:
    explicit EncodeItem_Presentation(const QString& output_path, QWidget* parent = nullptr);
    // Stops and frees an export still held (a window closed while it ran).
    ~EncodeItem_Presentation() override;

    // Takes the export over; it is started by start_downloading_item.
    void set_exporter(ff_export* exporter) { m_exporter = exporter; }
    ff_export* exporter() const { return m_exporter; }
    void set_output_path(const QString& path) { set_file_path(path); }

    QString sizeText(qint64 bytes) const override;

    using EncodingRow_Presentation::error;

public slots:
    void start_downloading_item() override;
    void stop() override;

    // current: a picture's stamp "yyyyMMddHHmmsszzz"; end: the range end "HHmmss".
    void frame_downloaded_encoded(const QString& current, const QString& end);
    void error(int code);
    void destroy_exporter();

signals:
    void stop_button_pressed();

private:
    void release_job() override { destroy_exporter(); }
    TransferInfoWords info_words() const override;

    int m_range_seconds = -1;
    ff_export* m_exporter = nullptr;
};
