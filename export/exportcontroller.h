#pragma once

// The export controller behind the export popup. It is created and published with the
// player so that the views are wired as they will stay; this build exports nothing.

#include <QObject>

class ExportController : public QObject
{
    Q_OBJECT

public:
    explicit ExportController(QObject* parent = nullptr);

signals:
    // An export has ended; the player tells the user.
    void endingsignal();
};
