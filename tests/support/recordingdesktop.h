#pragma once

// Stands in for the desktop's opener in tests: records what the program asked to
// open and accepts or refuses as told. Header only, for tests that link the core.

#include "zrdesktop.h"

#include <QList>
#include <QUrl>

class RecordingDesktop : public ZRDesktop
{
public:
    RecordingDesktop() { ZRDesktop::set_instance(this); }
    ~RecordingDesktop() override { ZRDesktop::set_instance(nullptr); }

    bool open_url(const QUrl& url) override
    {
        opened << url;
        return accepts;
    }

    QList<QUrl> opened;
    bool accepts = true;
};
