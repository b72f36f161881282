#pragma once

// The files of one day, in the five lists that the day index keeps and the views
// draw: recordings, alarm pictures, tag files, audio recordings and previews. A value
// type: copies are cheap (shared lists) and independent.

#include <QFileInfo>
#include <QList>

struct DayFiles
{
    enum List
    {
        Videos,
        Alarms,
        Tags,
        Audios,
        Previews,
        ListCount
    };

    QList<QFileInfo> videos;
    QList<QFileInfo> alarms;
    QList<QFileInfo> tags;
    QList<QFileInfo> audios;
    QList<QFileInfo> previews;

    // The lists by number, in the order above, for the loops that treat them alike.
    QList<QFileInfo>& list(int which) { return this->*kMembers[which]; }
    const QList<QFileInfo>& list(int which) const { return this->*kMembers[which]; }

    void clear()
    {
        for (int k = 0; k < ListCount; ++k)
            list(k).clear();
    }

private:
    static constexpr QList<QFileInfo> DayFiles::*kMembers[ListCount] = {
        &DayFiles::videos, &DayFiles::alarms, &DayFiles::tags, &DayFiles::audios, &DayFiles::previews};
};
