/*
 * On each paint, draws the widget's style primitive so that a style sheet background shows, and
 * logs when the widget is destroyed.
 */
#include "centralwidget_zrdownload.h"

#include "zrlogger.h"

#include <QPainter>
#include <QStyleOption>

Centralwidget_zrdownload::Centralwidget_zrdownload(QWidget* parent) : QWidget(parent) {}

Centralwidget_zrdownload::~Centralwidget_zrdownload()
{
    static const ZRLogger log(QStringLiteral("Download Presentation"));
    log.info(QStringLiteral("destruct"));
}

void Centralwidget_zrdownload::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    // initFrom copies this widget's state, palette and rectangle into the option.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
