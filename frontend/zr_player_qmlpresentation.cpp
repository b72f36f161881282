#include "zr_player_qmlpresentation.h"

ZR_Player_qmlpresentation::ZR_Player_qmlpresentation(QWidget* parent) : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color:black"));
}
