#pragma once

#include <QWidget>

// The player's main window.
class ZR_Player_qmlpresentation : public QWidget
{
    Q_OBJECT

public:
    explicit ZR_Player_qmlpresentation(QWidget* parent = nullptr);
};
