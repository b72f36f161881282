/*
 * Produces the translatable texts of the transfer rows and the style sheet their progress bars
 * share.
 */
#include "downloadrowtext.h"

// Each step shifts by a power of 1024: 5000000 bytes are under 1073741824, so 5000000 >> 20 gives
// "4 Mo".
QString DownloadRowText::size_text(qint64 bytes)
{
    if (bytes < 1024)
        return tr("%1 %2").arg(bytes).arg(tr("o"));
    if (bytes < 1048576)
        return tr("%1 %2").arg(bytes >> 10).arg(tr("ko"));
    if (bytes < 1073741824)
        return tr("%1 %2").arg(bytes >> 20).arg(tr("Mo"));
    return tr("%1 %2").arg(bytes >> 30).arg(tr("Go"));
}

TransferInfoWords DownloadRowText::info_words(std::function<QString(qint64)> size_text)
{
    return {tr("%1 sur %2 - Arrêté"), tr("%1 sur %2 (%3/s) %4"),
            tr("- %4 %5 restantes"),  tr("?"),
            tr("secondes"),           tr("minutes"),
            std::move(size_text)};
}

QString DownloadRowText::progress_bar_style()
{
    return QStringLiteral(
        "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; "
        "font: 14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}");
}
