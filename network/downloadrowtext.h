#pragma once

// Texts and looks the download rows share: a byte count in the units their information
// lines show, and their progress bar's style.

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
