#pragma once

// Sample export folders for tests and benchmarks, written by tools/zrsample.py in the
// recorder's formats (see that script for the layout and the options).

#include <QString>
#include <QStringList>

namespace zrtest {

// Runs the generator into out_dir with the given options ("--cameras", "2", ...) and
// returns the path of the zrcore_ folder it wrote, or an empty string on failure (the
// generator's error output then goes to the test log). Identical requests within one
// process are answered from a cache, so suites may ask for the same sample freely.
QString generate_sample(const QString& out_dir, const QStringList& options = {});

// Every seek table under a sample folder, in path order (day, hour, camera and minute).
QStringList seek_tables(const QString& folder);

} // namespace zrtest
