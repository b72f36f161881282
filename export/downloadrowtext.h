#pragma once

// Texts and looks the transfer rows share: a byte count in the units of the download
// rows' information lines, and the progress bar's style of every row and the window.

#include <QCoreApplication>
#include <QString>

class DownloadRowText
{
    Q_DECLARE_TR_FUNCTIONS(DownloadRowText)

public:
    // Whole units, truncated: 1536 bytes are "1 ko".
    static QString size_text(qint64 bytes);
    static QString progress_bar_style();
};
