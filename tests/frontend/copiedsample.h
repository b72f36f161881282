#pragma once

// A generated export folder for controller suites (two cameras from 2024-03-15 10:00,
// two minutes a day, 160x120 at 5 fps) and fresh copies of it that a test may alter.

#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace zrfront {

struct CopiedSample
{
    QTemporaryDir tmp;
    QString sample;
    ScriptedPrompt* prompt = nullptr;
    int copies = 0;

    // For initTestCase, before anything reads HOME; the suite deletes the prompt when done.
    void set_up(const QString& days)
    {
        zrtest::isolate_home();
        prompt = new ScriptedPrompt;
        QVERIFY(tmp.isValid());
        sample = zrtest::generate_sample(tmp.path() + "/gen",
                                         {"--cameras", "2", "--days", days, "--date", "2024-03-15", "--start",
                                          "10:00", "--minutes", "2", "--size", "160x120", "--fps", "5"});
        QVERIFY(!sample.isEmpty());
    }

    // A copy of the sample of its own, or an empty string when copying failed.
    QString fresh_copy()
    {
        const QString to =
            tmp.path() + "/copy" + QString::number(++copies) + "/" + QFileInfo(sample).fileName();
        QDir().mkpath(QFileInfo(to).absolutePath());
        return zrtest::run("cp", {"-a", sample, to}).exit_code == 0 ? to : QString();
    }
};

} // namespace zrfront
