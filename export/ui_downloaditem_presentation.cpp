/*
 * Builds the form of one queue row, in the order setupUi runs: the row's style sheet, an icon,
 * then a column with the file name, a progress bar and an information line, then a right-aligned
 * column of five buttons between two spacers. Its rules are made of three parts joined in a fixed
 * order, the progress bar's rules coming from DownloadRowText. retranslateUi then sets every
 * visible text, and connectSlotsByName ties slots to the object names given here. Renaming a
 * widget therefore breaks both the style rules that select it and any slot named after it.
 */
#include "ui_downloaditem_presentation.h"

#include "downloadrowtext.h"
#include "squeezelabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The row's rules before and after the progress bar's, which every row and the window share.
const char* const row_style_head = R"(QWidget{
	background:#333333;
}
#DownloadItem_Presentation{
	background:#333333;
	color:#fff;
	font-size:14px;
	font-family:"Public Sans";
	border:0px solid green;
}
SqueezeLabel{
	color:white;
}
)";
// Joined last, so for selectors of equal weight these rules follow the progress bar's in the sheet
// and win over them.
const char* const row_style_tail = R"(QProgressBar::chunk{
	background-color:#282828;
	width:20px;
}
QPushButton{
	font-weight:400;
	text-align:center;
	white-space:nowrap;
	vertical-align:middle;
	border:1px solid transparent;
	font-size:14px;
	padding:2px 5px;
	line-height:1.3;
	border-radius:3px;
	color:#fff;
	background-color:#656565;
	border-color:#656565;
	margin-left:9px;
	margin-right:9px;
	margin-bottom:9px;
	height:22px;
}
QPushButton:hover{
	color:#fff;
	background-color:#787878;
	border-color:#787878;
})";

// Each button gets an object name, which connectSlotsByName needs to find its slots, and a height
// of at least 30.
QPushButton* row_button(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(0, 30);
    return button;
}

} // namespace

void Ui_DownloadItem_Presentation::setupUi(QWidget* row)
{
    // A name the caller already gave the row is kept, and then the #DownloadItem_Presentation
    // rules of the sheet do not match it.
    if (row->objectName().isEmpty())
        row->setObjectName(QStringLiteral("DownloadItem_Presentation"));
    row->setWindowModality(Qt::NonModal);
    row->resize(423, 192);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->setMinimumSize(0, 0);
    // Order matters: head, then the progress bar's rules, then the tail. A later rule wins over an
    // earlier one of equal weight.
    row->setStyleSheet(QString::fromLatin1(row_style_head) + DownloadRowText::progress_bar_style() +
                       QString::fromLatin1(row_style_tail));

    horizontalLayout = new QHBoxLayout(row);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    fileIcon = new QLabel(row);
    fileIcon->setObjectName(QStringLiteral("fileIcon"));
    fileIcon->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout->addWidget(fileIcon);

    widget = new QWidget(row);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    // SetMaximumSize keeps the text column from growing past the maximum size of its widgets.
    verticalLayout_2->setSizeConstraint(QLayout::SetMaximumSize);
    fileNameLabel = new SqueezeLabel(widget);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    fileNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameLabel->setMinimumSize(0, 0);
    verticalLayout_2->addWidget(fileNameLabel);
    progressBar = new QProgressBar(widget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    verticalLayout_2->addWidget(progressBar);
    downloadInfoLabel = new SqueezeLabel(widget);
    downloadInfoLabel->setObjectName(QStringLiteral("downloadInfoLabel"));
    downloadInfoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    downloadInfoLabel->setMinimumSize(0, 0);
    verticalLayout_2->addWidget(downloadInfoLabel);
    horizontalLayout->addWidget(widget);

    widget_buttons = new QWidget(row);
    widget_buttons->setObjectName(QStringLiteral("widget_buttons"));
    widget_buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The button column sets its own background as well, on top of the one it inherits from the
    // row.
    widget_buttons->setStyleSheet(QStringLiteral("QWidget{\n\tbackground:#333333;\n}"));
    verticalLayout = new QVBoxLayout(widget_buttons);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // SetFixedSize holds the column at its size hint, so the buttons never stretch with the row.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    // Expanding spacers above and below the buttons share the spare height, which centres the
    // buttons vertically.
    verticalLayout->addItem(new QSpacerItem(17, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tryAgainButton = row_button(widget_buttons, "tryAgainButton");
    // Relancer and Pause start disabled. The other three buttons start enabled.
    tryAgainButton->setEnabled(false);
    verticalLayout->addWidget(tryAgainButton);
    pauseButton = row_button(widget_buttons, "pauseButton");
    pauseButton->setEnabled(false);
    verticalLayout->addWidget(pauseButton);
    stopButton = row_button(widget_buttons, "stopButton");
    verticalLayout->addWidget(stopButton);
    openButton = row_button(widget_buttons, "openButton");
    openButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout->addWidget(openButton);
    openRepButton = row_button(widget_buttons, "openRepButton");
    verticalLayout->addWidget(openRepButton);
    verticalLayout->addItem(new QSpacerItem(17, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addWidget(widget_buttons, 0, Qt::AlignRight);

    // retranslateUi reads the member pointers, so it must run after every widget above exists.
    retranslateUi(row);
    QMetaObject::connectSlotsByName(row);
}

void Ui_DownloadItem_Presentation::retranslateUi(QWidget* row)
{
    // Every text is looked up under the DownloadItem_Presentation context, so a translation must
    // use that context to apply.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("DownloadItem_Presentation", text);
    };
    row->setWindowTitle(tr("Form"));
    fileIcon->setText(tr("Ico"));
    fileNameLabel->setProperty("text", tr("Filename"));
    // The information line starts empty. Only the file name shows a placeholder until the row
    // fills it.
    downloadInfoLabel->setProperty("text", QString());
    tryAgainButton->setText(tr("Relancer"));
    pauseButton->setText(tr("Pause"));
    stopButton->setText(tr("Stop"));
    openButton->setText(tr("Ouvrir"));
    openRepButton->setText(tr("Ouvrir dossier"));
}
