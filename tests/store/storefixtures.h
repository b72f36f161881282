#pragma once

// Fixture code shared by the store tests: the writing of small files into an export
// folder, and the capture of log lines.

#include "logcapture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

namespace storefixture {

// An export folder name of the recorder's form.
inline const QString kExport = QStringLiteral("zrcore_0a1b-2c3d-4e5f-6a7b");

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace storefixture
