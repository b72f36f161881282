#pragma once

// What a download thread needs of the row it downloads for: where the file goes and the
// file object it writes. The row touches neither while the thread runs.

#include <QString>

class QFile;

class ZRDownloadOwner
{
public:
    virtual ~ZRDownloadOwner() = default;

    // Final local path of the file being fetched; read once, when the thread is built.
    virtual QString download_path() const = 0;
    // The row's file, which the thread names, opens, writes, closes and removes.
    virtual QFile& download_file() = 0;
};
