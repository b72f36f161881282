/*
 * Base behaviour that every row of the transfer window shares: started and finished flags that are
 * kept exclusive, building the form and wiring its buttons, and the looks a row switches between
 * while it runs, after it ends and when it runs again. A row calls setup_form before any look
 * helper, because those helpers reach widgets that setupUi creates.
 */
#include "presentation_interface.h"

#include "downloadrowtext.h"
#include "squeezelabel.h"
#include "zrdesktop.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

Presentation_Interface::Presentation_Interface(QWidget* parent) : QWidget(parent)
{
    // Registering the error type lets the error slot receive QNetworkReply::NetworkError through
    // queued connections, which need the type known to the meta-object system.
    qRegisterMetaType<QNetworkReply::NetworkError>();
}

Presentation_Interface::~Presentation_Interface() = default;

void Presentation_Interface::setFinished()
{
    m_finished = true;
    m_started = false;
}

void Presentation_Interface::setStarted()
{
    m_started = true;
    m_finished = false;
}

bool Presentation_Interface::downloadedSuccessfully() const
{
    // Before setup_form the retry button does not exist yet, so the null check makes such a row
    // never count as a success. A finished row whose retry button is still hidden ended without
    // offering a retry.
    return isFinished() && tryAgainButton && tryAgainButton->isHidden();
}

Presentation_Interface* Presentation_Interface::make_copy(RowCopy)
{
    // The base answer holds for single rows: nothing is carried over, and the window builds their
    // result rows itself.
    return nullptr;
}

void Presentation_Interface::setup_form()
{
    setupUi(this);
    // Server answers and error strings land in these labels: never read as markup.
    fileNameLabel->setTextFormat(Qt::PlainText);
    downloadInfoLabel->setTextFormat(Qt::PlainText);
    connect(openButton, &QPushButton::clicked, this, &Presentation_Interface::open);
    connect(openRepButton, &QPushButton::clicked, this, &Presentation_Interface::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &Presentation_Interface::tryAgain);
}

void Presentation_Interface::set_shown(QWidget* widget, bool shown)
{
    // Enabling and showing together means a button that was hidden earlier never comes back
    // visible but disabled.
    widget->setEnabled(shown);
    widget->setVisible(shown);
}

void Presentation_Interface::apply_row_look()
{
    fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    progressBar->setStyleSheet(DownloadRowText::progress_bar_style());
}

void Presentation_Interface::show_result_look()
{
    progressBar->hide();
    set_shown(stopButton, false);
    set_shown(openButton, true);
    set_shown(openRepButton, true);
}

bool Presentation_Interface::restart_row()
{
    m_started = true;
    m_finished = false;
    m_error = false;
    // The flags are reset before this check, so a row whose retry button is off still counts as
    // started afresh. Its widgets keep their look, and the caller learns the difference from the
    // false result.
    if (!tryAgainButton->isEnabled())
        return false;
    set_shown(tryAgainButton, false);
    set_shown(stopButton, true);
    set_shown(openRepButton, false);
    progressBar->show();
    return true;
}

void Presentation_Interface::open_on_desktop(const QString& path)
{
    // fromLocalFile makes a file URL from a plain path, so a path with spaces or '#' still reaches
    // the opener as one local file.
    ZRDesktop::instance()->open_url(QUrl::fromLocalFile(path));
}
