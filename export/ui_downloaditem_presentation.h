#pragma once

// The form every queue row shows: an icon, the file name, a progress bar, an information
// line and the row's buttons. Rows inherit it, so its widgets are members of every row.

// Every row reaches the form's widgets, so their classes come with it.
#include "squeezelabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

class Ui_DownloadItem_Presentation
{
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* fileIcon = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    SqueezeLabel* fileNameLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    SqueezeLabel* downloadInfoLabel = nullptr;
    QWidget* widget_buttons = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* tryAgainButton = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* openRepButton = nullptr;

    void setupUi(QWidget* row);
    void retranslateUi(QWidget* row);
};

namespace Ui {
class DownloadItem_Presentation : public Ui_DownloadItem_Presentation
{
};
} // namespace Ui
