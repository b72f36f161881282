#pragma once

// The transfer-window row of one raw-data download: it starts the downloader when the
// window gives it its turn, shows the time span fetched so far and the downloader's
// messages, stops it, offers a retry after a failure and opens the result or its folder.
//
// The downloader is not the row's: the window hands it from row to row (failure and
// retry copies) and deletes it once a successful row's thread has ended.

#include "encodingrow_presentation.h"

#include <QPointer>

class ZRDownload_encode_data;

class DownloadEncodeItem_Presentation : public EncodingRow_Presentation
{
    Q_OBJECT

public:
    explicit DownloadEncodeItem_Presentation(const QString& file_path);
    ~DownloadEncodeItem_Presentation() override;

    Presentation_Interface* make_copy(RowCopy kind) override;
    QString sizeText(qint64 bytes) const override;

    ZRDownload_encode_data* download_encode() const { return m_download_encode; }
    void set_download_encode(ZRDownload_encode_data* downloader) { m_download_encode = downloader; }

    using EncodingRow_Presentation::error;

signals:
    void stop_button_pressed();

public slots:
    void frame_downloaded_encoded(const QString& current_timestamp, const QString& end_timestamp);
    void generic_message(const QString& message);
    void start_downloading_item() override;
    void error(int code);
    void stop_button();
    void stop() override;

private:
    TransferInfoWords info_words() const override;

    QPointer<ZRDownload_encode_data> m_download_encode; // not owned
    int m_span = -1;
};
