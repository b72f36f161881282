#pragma once

// Opens a generated day on a controller the way the views do: days, then the camera
// query, asking again once a stale index has been rebuilt.

#include "zrplayerinferfacecontroller.h"

#include <QSignalSpy>
#include <QTest>

namespace zrfront {

// Returns the day's camera names; fails the test when no answer comes.
inline QStringList open_day(ZRPlayerInferfaceController& c, const QString& folder, const QString& date)
{
    c.get_available_days(folder);
    c.set_selected_date(date);
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QSignalSpy generated(&c, &ZRPlayerInferfaceController::indexGenerated);
        QSignalSpy started(&c, &ZRPlayerInferfaceController::startIndexGeneration);
        c.get_cameras_for_date_async(date);
        if (!ready.wait(60000))
            return {};
        if (!c.video_files().isEmpty())
            return ready.first().first().toStringList();
        if (started.isEmpty() && !started.wait(2000))
            return ready.first().first().toStringList();
        if (generated.isEmpty() && !generated.wait(60000))
            return {};
    }
    return {};
}

} // namespace zrfront
