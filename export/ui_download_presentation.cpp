/*
 * Builds the transfer window by hand: a left panel with a header bar and the view of running rows,
 * and a right panel whose tabs hold the views of succeeded and failed rows. Each panel gets its
 * frame and the shared widget rules through panel(), whose style sheet is filled in two steps: the
 * inner background first, then the panel's object name. setupUi creates every widget before
 * retranslateUi sets their texts, and only then are slots connected by object name.
 */
#include "ui_download_presentation.h"

#include "centralwidget_zrdownload.h"
#include "downloadrowtext.h"
#include "edittableview.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The inner rules every panel shares: its widgets, progress bars, buttons, tooltips.
QString panel_style(const char* inner_background)
{
    // The template holds %1 for the inner background and %2 for the panel name. This arg fills
    // only %1 and leaves %2 for panel() to fill. For example, "widget_16" with "#333333" gives
    // background:#333333 and the rule QWidget#widget_16[panel="true"].
    return (QStringLiteral(R"(QWidget{
	background:%1;
	border-color:transparent;
	color:#fff;
	font-size:14px;
	font-family:"Public Sans";
}
QWidget#%2[panel="true"]{
	background:rgba(0,0,0,0.5);
	border:2px solid rgba(255,255,255,0.2);
	border-radius:5px;
}
)") + DownloadRowText::progress_bar_style() +
            QStringLiteral(R"(
QProgressBar::chunk{
	background-color:#B71C1C;
	width:20px;
}
QPushButton{
	font-weight:400;
	font-size:14px;
	padding:2px 5px;
	border-radius:3px;
	border:1px solid transparent;
	color:#fff;
	background-color:#B71C1C;
	border-color:#B71C1C;
	margin-left:9px;
	margin-right:9px;
	margin-bottom:9px;
	height:22px;
}
QPushButton:hover{
	background-color:#B73030;
	border-color:#B72525;
}
QToolTip{
	border:1px solid silver;
	background-color:white;
	color:black;
})"))
        .arg(QString::fromLatin1(inner_background));
}

QWidget* panel(QWidget* parent, const char* name, const char* inner_background)
{
    // A plain QWidget subclass paints no style-sheet border: the panel's frame needs the
    // container that draws it.
    auto* w = new Centralwidget_zrdownload(parent);
    w->setObjectName(QString::fromLatin1(name));
    // Rows inside hold a child of the same name: the frame rule is kept to the panel.
    w->setProperty("panel", true);
    // The second arg fills the %2 left by panel_style, so the frame rule names exactly this panel.
    w->setStyleSheet(panel_style(inner_background).arg(QString::fromLatin1(name)));
    return w;
}

const char* const tab_style = R"(QTabWidget::pane{
	border-top:2px solid #C2C7CB;
	background:#333333;
}
QTabWidget::tab-bar{
	alignment:center;
	left:1px;
}
QTabBar::tab{
	background:transparent;
	border:2px solid #656565;
	border-top-left-radius:4px;
	border-top-right-radius:4px;
	min-width:150px;
	min-height:18px;
	padding:5px;
	font-size:13px;
	font-weight:300;
}
QTabBar::tab:selected{
	background:#656565;
	border-color:#656565;
}
QTabBar::tab:hover{
	color:white;
	background:#787878;
	border-color:#787878;
})";

} // namespace

void Ui_Download_presentation::setupUi(QWidget* window)
{
    // Only a window without a name gets the default, so a name the caller set beforehand is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("Download_presentation"));
    window->resize(1093, 674);
    window->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    window->setStyleSheet(QStringLiteral("QWidget { background: #333333;}"));

    horizontalLayout = new QHBoxLayout(window);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(3, 3, 3, 1);

    widget_16 = panel(window, "widget_16", "#333333");
    widget_16->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    widget_16->setLayoutDirection(Qt::LeftToRight);
    verticalLayout_10 = new QVBoxLayout(widget_16);
    verticalLayout_10->setObjectName(QStringLiteral("verticalLayout_10"));
    verticalLayout_10->setContentsMargins(0, 0, 0, 2);
    widget_17 = new QWidget(widget_16);
    widget_17->setObjectName(QStringLiteral("widget_17"));
    widget_17->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The id selector keeps the header's background, border and rounding on widget_17 itself
    // rather than on every widget inside it.
    widget_17->setStyleSheet(QStringLiteral(
        "#widget_17{font-size:16px;font-weight:500;background:rgba(255,255,255,0.2);color:white;"
        "border-bottom:2px solid rgba(255,255,255,0.1);border-radius:5px;}"));
    horizontalLayout_13 = new QHBoxLayout(widget_17);
    horizontalLayout_13->setObjectName(QStringLiteral("horizontalLayout_13"));
    label_14 = new QLabel(widget_17);
    label_14->setObjectName(QStringLiteral("label_14"));
    label_14->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_14->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The Fixed policy and equal minimum and maximum sizes keep the badge square whatever the
    // header's height. The white background with a large radius makes it a round disc.
    label_14->setStyleSheet(
        QStringLiteral("QLabel{min-width:16px;max-width:16px;min-height:16px;max-height:16px;padding:5px;"
                       "background:#fff;border-radius:15px;margin-right:5px;}"));
    horizontalLayout_13->addWidget(label_14);
    label_current_download = new QLabel(widget_17);
    label_current_download->setObjectName(QStringLiteral("label_current_download"));
    label_current_download->setStyleSheet(
        QStringLiteral("QLabel{background:transparent;padding:5px;margin-right:5px;}"));
    horizontalLayout_13->addWidget(label_current_download);
    verticalLayout_10->addWidget(widget_17);
    // Rows that are still running are listed here, in the left panel under the header.
    downloadsView = new EditTableView(widget_16);
    downloadsView->setObjectName(QStringLiteral("downloadsView"));
    verticalLayout_10->addWidget(downloadsView);
    horizontalLayout->addWidget(widget_16);

    widget = panel(window, "widget", "transparent");
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(2, 2, 2, 2);
    tabWidget = new QTabWidget(widget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabWidget->setStyleSheet(QString::fromLatin1(tab_style));

    // Built without a parent: addTab below reparents the page into the tab widget.
    tab_success = panel(nullptr, "tab_success", "#333333");
    tab_success->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_2 = new QVBoxLayout(tab_success);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    finished_downloadsView = new EditTableView(tab_success);
    finished_downloadsView->setObjectName(QStringLiteral("finished_downloadsView"));
    finished_downloadsView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_2->addWidget(finished_downloadsView);
    // The title starts empty and retranslateUi sets it, so the text can change with the language.
    tabWidget->addTab(tab_success, QString());

    tab_failure = panel(nullptr, "tab_failure", "#333333");
    tab_failure->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_3 = new QVBoxLayout(tab_failure);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    failure_downloadsView = new EditTableView(tab_failure);
    failure_downloadsView->setObjectName(QStringLiteral("failure_downloadsView"));
    verticalLayout_3->addWidget(failure_downloadsView);
    tabWidget->addTab(tab_failure, QString());

    verticalLayout->addWidget(tabWidget);
    horizontalLayout->addWidget(widget);

    retranslateUi(window);
    // The succeeded tab is the one shown when the window opens.
    tabWidget->setCurrentIndex(0);
    // Slots of window named on_<object>_<signal> are connected to the children by their object
    // names, so these names must stay as they are set above.
    QMetaObject::connectSlotsByName(window);
}

void Ui_Download_presentation::retranslateUi(QWidget* window)
{
    // Every text is looked up under the "Download_presentation" context, which the translations
    // must use for these strings to be replaced.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("Download_presentation", text);
    };
    window->setWindowTitle(tr("Form"));
    label_14->setText(tr("Img"));
    label_current_download->setText(tr("En cours"));
    // The tab is found by its page rather than by a fixed index, so each title lands on the right
    // tab whatever the tab order.
    tabWidget->setTabText(tabWidget->indexOf(tab_success), tr("Réussis"));
    tabWidget->setTabText(tabWidget->indexOf(tab_failure), tr("Échoués"));
}
