/*
 * Runs a single batch LLDB process over a list of dumps and turns the script's tagged output lines
 * into a map from each dump's path to its JSON object, so callers look dumps up by path instead of
 * parsing LLDB's text.
 */
#pragma once

// Reads minidumps with LLDB (Debian's lldb-14 and python3-lldb-14), one JSON object
// per dump: see read_minidump.py.

#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QStringList>

namespace zrtest {

inline QMap<QString, QJsonObject> read_dumps_with_lldb(const QStringList& dumps, QString* output = nullptr)
{
    const QString script = source_dir() + QStringLiteral("/tests/core/read_minidump.py");
    qputenv("PYTHONPATH", "/usr/lib/llvm-14/lib/python3.11/dist-packages");
    // The script gets the dump paths from this variable, joined with single spaces.
    qputenv("ZR_DUMPS", dumps.join(QLatin1Char(' ')).toUtf8());
    // 120000 ms bounds the whole LLDB run, over every dump at once.
    const ProcessResult r = run(
        QStringLiteral("lldb-14"),
        {QStringLiteral("--batch"), QStringLiteral("-o"), QStringLiteral("command script import ") + script},
        120000);
    if (output)
        *output = QString::fromUtf8(r.out + r.err);
    QMap<QString, QJsonObject> results;
    for (const QByteArray& line : r.out.split('\n')) {
        if (!line.startsWith("ZRDUMP "))
            continue;
        // mid(7) drops exactly the seven-character "ZRDUMP " tag; a line that is not a JSON object
        // gives an empty object, filed under an empty key.
        const QJsonObject o = QJsonDocument::fromJson(line.mid(7)).object();
        results.insert(o.value(QStringLiteral("dump")).toString(), o);
    }
    return results;
}

} // namespace zrtest
