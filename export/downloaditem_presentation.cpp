/*
 * Runs one queue row's transfer. A download row picks a local path, sends a GET on the given
 * manager, writes each arriving chunk into a file and, at the end, treats an empty or unwritable
 * result as a failure; a result row only shows a finished file. The reply's signals drive the row:
 * readyRead rejects HTML, JSON and non-2xx answers before any byte reaches the file,
 * downloadProgress feeds the bar and the information line, and finished and error settle
 * m_finished and m_error. statusChanged tells listeners about these changes. Only
 * start_downloading_item, tryAgain or the reply constructor give init a reply to wire.
 */
#include "downloaditem_presentation.h"

#include "downloadrowtext.h"
#include "exportfilename.h"
#include "http_singleton.h"
#include "squeezelabel.h"
#include "transferinfo.h"
#include "zrlog.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <limits>

namespace {

// Most lines of this row carry no blank around their "::".
const ZRLogger& tight()
{
    // Built once on first call and shared by every row, like the spaced logger below.
    static const ZRLogger log(QStringLiteral("DownloadItem_Presentation"), QStringLiteral("::"));
    return log;
}

const ZRLogger& spaced()
{
    static const ZRLogger log(QStringLiteral("DownloadItem_Presentation"));
    return log;
}

} // namespace

// A waiting row: nothing is sent until start_downloading_item, and the given local path, possibly
// empty, is only shown for now.
DownloadItem_Presentation::DownloadItem_Presentation(QNetworkAccessManager* manager, const QString& url,
                                                     bool ask_for_file_name, const QString& local_path,
                                                     const QString& expected_size)
    : m_manager(manager), m_url_text(url), m_ask_for_file_name(ask_for_file_name), m_local_path(local_path),
      m_expected_size(expected_size)
{
    build_form();
    fileNameLabel->setText(local_path);
    emit statusChanged();
}

// Takes over a reply already sent, so init wires its signals at once. The manager stays null, so
// tryAgain returns before sending anything.
DownloadItem_Presentation::DownloadItem_Presentation(QNetworkReply* reply, bool ask_for_file_name,
                                                     const QString& local_path)
    : m_reply(reply), m_ask_for_file_name(ask_for_file_name), m_local_path(local_path)
{
    build_form();
    fileNameLabel->setText(local_path);
    init();
    emit statusChanged();
}

// A result row: it is finished from the start and its file name is set on m_output, so open and
// openRep work without any reply.
DownloadItem_Presentation::DownloadItem_Presentation(const QString& local_path) : m_local_path(local_path)
{
    build_form();
    fileNameLabel->setText(local_path);
    m_finished = true;
    m_output.setFileName(local_path);
    show_result_look();
    apply_row_look();
}

// The row owns its reply. It is disconnected first so that the abort's signals do not call back
// into a row being destroyed; only then is it aborted and deleted.
DownloadItem_Presentation::~DownloadItem_Presentation()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

// Retry, Stop, Pause, Open, Open-folder and the bar start hidden; start_downloading_item, stop,
// finished and tryAgain show what each state needs. Only Stop is connected here.
void DownloadItem_Presentation::build_form()
{
    setup_form();
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem_Presentation::stop);
}

// A finished row no longer counts as started, which is what the window's count of working rows
// looks at.
void DownloadItem_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
}

// A trailing slash is added only to a non-empty value so that file names can be appended directly:
// a setting of "/data/dl" gives "/data/dl/".
QString DownloadItem_Presentation::download_directory()
{
    QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
    settings.beginGroup(QStringLiteral("downloadmanager"));
    QString dir = settings
                      .value(QStringLiteral("downloadDirectory"),
                             QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
                      .toString();
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString DownloadItem_Presentation::free_file_name(const QUrl& url)
{
    tight().info(QStringLiteral("getFileName"));
    // The name comes from the server: only its last segment, made safe, names the file.
    const QFileInfo info(url.path(QUrl::FullyDecoded));
    QString base = export_safe_name_part(info.completeBaseName());
    const QString suffix = export_safe_name_part(info.suffix());
    // A URL path ending in "/" gives an empty base name, which falls back to a fixed name.
    if (base.isEmpty() || base == QLatin1String("."))
        base = QStringLiteral("unnamed_download");
    const QString dir = download_directory();
    const QString dot = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    QString name = dir + base + dot;
    // Counts up until a name is unused. If dir/clip.mp4 exists the result is dir/clip-1.mp4; if
    // that exists too, dir/clip-2.mp4.
    for (int n = 1; QFile::exists(name); ++n)
        name = dir + base + QLatin1Char('-') + QString::number(n) + dot;
    return name;
}

// Keeps a path that the caller gave or that was chosen before, so a retry reuses it. Otherwise it
// proposes a free name, which the user may change when asking is set. An empty answer means the
// dialog was cancelled: the row shows the proposed name as cancelled and returns false.
bool DownloadItem_Presentation::settle_local_path()
{
    if (!m_local_path.isEmpty())
        return true;
    const QString proposed = free_file_name(m_url);
    QString chosen = proposed;
    if (m_ask_for_file_name)
        chosen = ZRUserPrompt::instance()->save_file_name(tr("Enregistrer le fichier"), proposed,
                                                          tr("Image (*.jpg)"), this);
    if (chosen.isEmpty()) {
        fileNameLabel->setText(tr("Téléchargement annulé : %1").arg(QFileInfo(proposed).fileName()));
        return false;
    }
    m_local_path = chosen;
    fileNameLabel->setText(chosen);
    return true;
}

// m_reply is overwritten here; tryAgain keeps the previous reply so it can release it afterwards.
void DownloadItem_Presentation::send_request()
{
    QNetworkRequest request(m_url);
    request.setSslConfiguration(Http_singleton::instance()->ssl_configuration());
    m_reply = m_manager->get(request);
}

// Shows the working look before any check, and stops there without a manager. A cancelled file
// choice stops the row and marks it failed, so the window can move it out of the running list.
void DownloadItem_Presentation::start_downloading_item()
{
    spaced().info(QStringLiteral("start downloading item :: from url :: ") + m_url_text);
    setStarted();
    set_shown(stopButton, true);
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    progressBar->show();
    m_url = QUrl(m_url_text);
    if (!m_manager)
        return;
    if (!settle_local_path()) {
        stop();
        m_error = true;
        emit statusChanged();
        return;
    }
    send_request();
    init();
}

// Resets the flags for a new transfer and wires the reply's signals to this row; with no reply it
// does nothing.
void DownloadItem_Presentation::init()
{
    tight().info(QStringLiteral("Init"));
    if (!m_reply)
        return;
    m_finished = false;
    m_started = true;
    m_error = false;
    m_url = m_reply->url();
    // Certificates are checked: a recorder with its own authority is reached through
    // the program's extra authority setting, not by accepting any certificate.
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem_Presentation::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this,
            qOverload<QNetworkReply::NetworkError>(&DownloadItem_Presentation::error));
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem_Presentation::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem_Presentation::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem_Presentation::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    // A minimum and maximum of 0 put the bar in its busy state until downloadProgress learns a
    // total.
    progressBar->setMaximum(0);
    progressBar->setMinimum(0);
    progressBar->setValue(0);
    // The clock behind speed and time left starts when the reply is wired, and starts again on
    // each retry.
    m_transfer_timer.start();
    // A reply that failed before init reports its error only through this check, because its
    // signals may have fired before the connections existed.
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    }
    tight().info(QStringLiteral("Init Done"));
}

void DownloadItem_Presentation::fail(const QString& text)
{
    // Marked failed before the abort, whose end report comes back inside stop().
    downloadInfoLabel->show();
    downloadInfoLabel->setText(text);
    set_shown(tryAgainButton, true);
    // Set before stop, so that finished, run by the abort, neither replaces this text with a flush
    // or empty-file message nor removes the file.
    m_error = true;
    stop();
    emit statusChanged();
}

// Runs for each arriving chunk. The content type is checked first: an HTML body becomes the error
// text and a JSON body gives its ZRRETURN_CODE. Both are read from what has arrived and fail the
// row, so neither reaches the file.
void DownloadItem_Presentation::downloadReadyRead()
{
    if (!m_reply)
        return;
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (type.contains(QLatin1String("html"))) {
        const QString body = QString::fromUtf8(m_reply->readAll());
        fail(tr("Erreur de téléchargement - %1").arg(body));
        return;
    }
    if (type.contains(QLatin1String("json"))) {
        const QJsonObject answer = QJsonDocument::fromJson(m_reply->readAll()).object();
        const QString code = answer.value(QStringLiteral("ZRRETURN_CODE")).toVariant().toString();
        spaced().info(QStringLiteral("ZRRETURN_CODE + ") + code);
        fail(tr("Erreur de téléchargement - %1").arg(code));
        return;
    }
    // An error status with a file-like content type is still no file: nothing of it may
    // land under the local path.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 (no HTTP status) and 200 to 299 pass; 404 or 301 fail the row.
    if (status != 0 && (status < 200 || status > 299)) {
        fail(tr("Erreur de téléchargement - %1").arg(QStringLiteral("Server error %1").arg(status)));
        return;
    }

    // The output is named only while it is not open, so a path set later with set_local_path does
    // not redirect a file already being written.
    if (!m_local_path.isEmpty() && !m_output.isOpen()) {
        tight().info(QStringLiteral("m_output set filename ") + m_local_path);
        m_output.setFileName(m_local_path);
        fileNameLabel->setText(QFileInfo(m_local_path).fileName());
        emit statusChanged();
    }
    // With asking on and no name yet, the chunk stays unread in the reply.
    if (m_ask_for_file_name && m_output.fileName().isEmpty())
        return;
    if (!m_output.isOpen()) {
        write_log(QStringLiteral("DownloadItem_Presentation::m_output not open"));
        tight().info(QStringLiteral("m_output WILL open"));
        // Truncate makes a reused path start from zero bytes.
        if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            tight().error(QStringLiteral("m_output ERROR opening"));
            fail(tr("Erreur à l'ouverture du fichier : %1").arg(m_output.errorString()));
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = m_reply->readAll();
    // A short write fails and stops the row; the part already written stays on disk.
    if (m_output.write(data) != data.size())
        fail(tr("Erreur à l'enregistrement : %1").arg(m_output.errorString()));
}

// Runs at each reply end, including after an abort from stop or fail. A flush error counts only
// when no earlier failure has set its own text.
void DownloadItem_Presentation::finished()
{
    progressBar->hide();
    set_shown(stopButton, false);
    if (m_output.isOpen() && !m_output.flush() && !m_error) {
        downloadInfoLabel->setText(tr("Erreur à l'enregistrement : %1").arg(m_output.errorString()));
        set_shown(tryAgainButton, true);
        m_error = true;
    }
    m_output.close();
    const QString name = m_output.fileName().isEmpty() ? m_local_path : m_output.fileName();
    const QFileInfo file(name);
    // An end without error but with no bytes on disk, such as a 200 answer with an empty body, is
    // a failure. A user's Stop leaves the reply with a cancellation error, so a stopped transfer
    // skips this branch and keeps its partial file.
    const bool empty = !m_error && m_reply && m_reply->error() == QNetworkReply::NoError && !name.isEmpty() &&
                       !file.isDir() && (!file.exists() || file.size() == 0);
    if (empty) {
        tight().error(QStringLiteral("finished :: réponse vide, aucun fichier :: ") + name);
        // A zero-size file is removed so that no empty file is left under the name.
        if (file.exists())
            QFile::remove(name);
        downloadInfoLabel->setText(tr("Erreur de téléchargement - %1").arg(tr("Fichier vide")));
        set_shown(tryAgainButton, true);
        m_error = true;
        setFinished();
    } else {
        // Both a success and an earlier failure reach this branch; they differ only by m_error.
        set_shown(openButton, true);
        set_shown(openRepButton, true);
        setFinished();
        tight().info(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    }
    emit statusChanged();
}

void DownloadItem_Presentation::error(QNetworkReply::NetworkError code)
{
    // Our own stop aborts the reply, which reports it as a cancellation.
    if (code == QNetworkReply::OperationCanceledError)
        return;
    // Shows the reply's error text, offers Retry and aborts. It emits no statusChanged itself;
    // finished, which follows a reply's error, does.
    tight().error(QStringLiteral("error"));
    const QString message = m_reply ? m_reply->errorString() : QStringLiteral("<reply invalide>");
    downloadInfoLabel->setText(tr("Erreur réseau : %1").arg(message));
    set_shown(tryAgainButton, true);
    m_error = true;
    stop();
}

void DownloadItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The reply still reports what it received after an error answer: the failure's
    // text stays.
    if (m_error)
        return;
    m_bytes_received = bytesReceived;
    // A total of -1 means the size is unknown: the bar goes busy and the line counts 0 as total.
    if (bytesTotal == -1) {
        m_bytes_total = 0;
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        // expected_size is in KiB and overrides the server: "2048" gives 2097152 bytes.
        const qint64 total = m_expected_size.isEmpty() ? bytesTotal : m_expected_size.toLongLong() * 1024;
        m_bytes_total = total;
        // The bar counts in kibibytes past its int range, so that a file over 2 GB
        // still moves it.
        const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
        progressBar->setMaximum(int(total >> shift));
        progressBar->setValue(int(bytesReceived >> shift));
    }
    updateInfoLabel();
}

// Collects the figures for transfer_info_text, which writes byte counts with this class's
// sizeText.
void DownloadItem_Presentation::updateInfoLabel()
{
    TransferProgress progress;
    progress.total = m_expected_size.isEmpty() ? m_bytes_total : m_expected_size.toLongLong() * 1024;
    progress.received = m_bytes_received;
    progress.elapsed_ms = m_transfer_timer.isValid() ? m_transfer_timer.elapsed() : 0;
    progress.done = downloadedSuccessfully();
    // Read from disk under the output's name; 0 while no such file exists.
    progress.file_size = QFileInfo(m_output.fileName()).size();
    downloadInfoLabel->setText(transfer_info_text(
        progress, DownloadRowText::info_words([this](qint64 bytes) { return sizeText(bytes); })));
}

QString DownloadItem_Presentation::sizeText(qint64 bytes) const
{
    return DownloadRowText::size_text(bytes);
}

// Called by the Stop button, by fail and error, and after a cancelled file choice. Updates are
// paused so that the four buttons switch in one repaint. Aborting a running reply ends it with a
// cancellation, which error ignores, and then runs finished.
void DownloadItem_Presentation::stop()
{
    tight().info(QStringLiteral("stop"));
    setUpdatesEnabled(false);
    set_shown(stopButton, false);
    set_shown(openButton, true);
    set_shown(openRepButton, true);
    set_shown(tryAgainButton, true);
    setUpdatesEnabled(true);
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
}

// Starts the same URL again on a new reply; it does nothing while Retry is disabled. A row built
// from a reply has no manager, so it gets the working look and stops there.
void DownloadItem_Presentation::tryAgain()
{
    tight().info(QStringLiteral("tryAgain + ") + m_url.toString());
    if (!tryAgainButton->isEnabled())
        return;
    set_shown(tryAgainButton, false);
    set_shown(stopButton, true);
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    progressBar->show();
    if (!m_manager)
        return;
    QNetworkReply* old = m_reply;
    if (!settle_local_path()) {
        stop();
        return;
    }
    send_request();
    // The old reply is disconnected only after the new request is out, so its late signals no
    // longer reach the row, and it is freed later.
    if (old) {
        old->disconnect(this);
        old->deleteLater();
    }
    // The partial file is closed and deleted before init, so the new transfer writes from scratch.
    m_output.close();
    if (QFile::exists(m_output.fileName()))
        QFile::remove(m_output.fileName());
    init();
    emit statusChanged();
}

// Uses the name the file was written under, falling back to the given path when nothing was
// opened.
void DownloadItem_Presentation::open()
{
    const QString path =
        QFileInfo(m_output.fileName().isEmpty() ? m_local_path : m_output.fileName()).absoluteFilePath();
    tight().info(QStringLiteral("open + ") + path);
    open_on_desktop(path);
}

void DownloadItem_Presentation::openRep()
{
    const QFileInfo file(m_output.fileName().isEmpty() ? m_local_path : m_output.fileName());
    tight().info(QStringLiteral("open + ") + file.absoluteFilePath());
    // Opens the folder that holds the file, not the file itself.
    open_on_desktop(file.absolutePath());
}

bool DownloadItem_Presentation::progress_visible() const
{
    return !progressBar->isHidden();
}
