#pragma once

// A container whose style-sheet background is painted (a plain QWidget subclass's is not).

#include <QWidget>

class Centralwidget_zrdownload : public QWidget
{
    Q_OBJECT

public:
    explicit Centralwidget_zrdownload(QWidget* parent = nullptr);
    ~Centralwidget_zrdownload() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
