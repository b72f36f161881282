// An archive entry's name, as any archive may carry it: where the extractor puts it
// must be empty (refused) or a path strictly below the destination, with no ".." left.

#include "archiveextractor.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const QString& destination : {QStringLiteral("/dest/dir"), QStringLiteral("/")}) {
        const QString target = ArchiveExtractor::target_path(destination, name);
        if (target.isEmpty())
            continue;
        const QString prefix =
            destination.endsWith(QLatin1Char('/')) ? destination : destination + QLatin1Char('/');
        if (!target.startsWith(prefix) || target.size() == prefix.size() ||
            QDir::cleanPath(target) != target ||
            target.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            std::abort();
    }
    return 0;
}
