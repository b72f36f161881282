#pragma once

// Texts and looks the transfer rows share: a byte count in the units of the download
// rows' information lines, those lines' words, and the progress bar's style of every row
// and the window.

#include "transferinfo.h"

#include <QCoreApplication>
#include <QString>

class DownloadRowText
{
    Q_DECLARE_TR_FUNCTIONS(DownloadRowText)

public:
    // Whole units, truncated: 1536 bytes are "1 ko".
    static QString size_text(qint64 bytes);
    // The words of a download row's information line; size_text writes its byte counts.
    static TransferInfoWords info_words(std::function<QString(qint64)> size_text);
    static QString progress_bar_style();
};
