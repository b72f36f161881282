// The update engine's second half: the package is saved where the user chooses,
// hashed while it arrives, kept only when its digest matches the published one,
// and handed to the desktop.

#include "downloadbinary.h"

#include "sha256digest.h"
#include "updateprotocol.h"
#include "zrdesktop.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {
// Created on first use and shared by every function in this file; C++ makes that first
// construction of a function-local static thread-safe.
const ZRLogger& log()
{
    static const ZRLogger logger(QStringLiteral("Auto Update"));
    return logger;
}

// 600000 ms is ten minutes, handed with the package URL to check_request.
constexpr int kPackageTimeoutMs = 600000;
// Bytes the network layer may hold ahead of the writer: memory stays flat
// whatever the package size, the transfer simply waits for the disk.
constexpr qint64 kReadBufferBytes = 4 << 20;
// 1 << 20 is 1 MiB: the size of chunk_buffer and the amount that must be waiting before
// onDownloadReadyRead drains; 4 << 20 holds four such chunks.
constexpr int kChunkBytes = 1 << 20;
static_assert(kReadBufferBytes > kChunkBytes,
              "a full read buffer must hold a whole chunk, or the download stalls");
} // namespace

// The Downloads folder is used only when Qt names one and it exists as a directory; otherwise the
// home folder is used.
QString DownloadBinary::download_directory()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

// true only means the request was passed on: a cancelled save dialog, a file that cannot be opened
// or a network error is still reported later through downloadFailed. Refusing an empty digest here
// gives the caller a synchronous false; download_and_install would report the same case only
// through a signal.
bool DownloadBinary::installLastAssetDetached(bool quitAfterInstall)
{
    if (!has_update()) {
        log().info(QStringLiteral("installLastAssetDetached :: aucun asset valide"));
        return false;
    }
    // A package without a published digest cannot be checked: it is never installed.
    if (offer->sha256.trimmed().isEmpty()) {
        log().warn(
            QStringLiteral("installLastAssetDetached :: aucune empreinte SHA-256 publiée, paquet refusé"));
        return false;
    }
    // No progress dialog and a save-location prompt: with the detached path, progress reaches the
    // caller through downloadProgress alone.
    download_and_install(offer->url, QString(), offer->sha256, quitAfterInstall, false, true);
    return true;
}

bool DownloadBinary::installMajorAssetDetached(bool quitAfterInstall)
{
    // Unlike the last asset, the major offer may hold no asset at all, so its presence and URL are
    // checked here.
    if (!major_offer.asset || !is_followable_url(major_offer.asset->url)) {
        log().info(QStringLiteral("installMajorAssetDetached :: aucun asset majeur valide"));
        return false;
    }
    if (major_offer.asset->sha256.trimmed().isEmpty()) {
        log().warn(
            QStringLiteral("installMajorAssetDetached :: aucune empreinte SHA-256 publiée, paquet refusé"));
        return false;
    }
    download_and_install(major_offer.asset->url, QString(), major_offer.asset->sha256, quitAfterInstall,
                         false, true);
    return true;
}

void DownloadBinary::download_and_install(const QUrl& url, const QString& targetName,
                                          const QString& expectedSha256, bool quitAfterInstall,
                                          bool showProgress, bool askLocation)
{
    // Runs before any field below is overwritten, so whatever it ends still sees the previous
    // transfer's state.
    abort_transfer();
    download_url = url;
    // Stored trimmed, and it is this value that onDownloadFinished compares and reports.
    expected_sha256 = expectedSha256.trimmed();
    quit_after_install = quitAfterInstall;

    if (!is_followable_url(url)) {
        log().warn(QStringLiteral("téléchargement refusé :: adresse ni http ni https :: ") + url.toString());
        emit downloadFailed(tr("Adresse du paquet refusée : seuls http et https sont acceptés."));
        return;
    }
    if (expected_sha256.isEmpty()) {
        log().warn(QStringLiteral("téléchargement refusé :: aucune empreinte SHA-256 publiée :: ") +
                   url.toString());
        emit downloadFailed(tr("Paquet refusé : aucune empreinte SHA-256 publiée."));
        return;
    }

    const QString folder = download_directory();
    // The name comes from targetName or the URL's last path segment; a URL ending in "/" yields an
    // empty name, which becomes "update.bin".
    QString file_name = safe_file_name(targetName.isEmpty() ? url.fileName(QUrl::FullyDecoded) : targetName);
    if (file_name.isEmpty())
        file_name = QStringLiteral("update.bin");
    if (askLocation) {
        // For "update.bin" the filter reads "Fichier (*.bin)"; a name without a suffix gives "*.".
        const QString filter = tr("Fichier (%1)").arg(QStringLiteral("*.") + QFileInfo(file_name).suffix());
        target_path = ZRUserPrompt::instance()->save_file_name(
            tr("Enregistrer la mise à jour"), QDir(folder).filePath(file_name), filter, dialog_parent);
        // Nothing has been opened yet, so cancelling leaves no file behind.
        if (target_path.isEmpty()) {
            emit downloadFailed(tr("Opération annulée par l’utilisateur."));
            return;
        }
    } else {
        target_path = QDir(folder).filePath(file_name);
    }

    // QSaveFile writes to a temporary file and replaces target_path only on commit(), so
    // cancelWriting leaves any file already at that path untouched.
    save_file = std::make_unique<QSaveFile>(target_path);
    if (!save_file->open(QIODevice::WriteOnly)) {
        save_file.reset();
        emit downloadFailed(tr("Impossible d’ouvrir le fichier destination."));
        return;
    }
    // A fresh digest for each transfer, so no bytes from an earlier one are counted.
    hash = std::make_unique<Sha256Digest>();

    QNetworkReply* r = manager->get(check_request(url, kPackageTimeoutMs));
    // Once this bound is reached Qt stops reading from the socket until drain_download consumes
    // data.
    r->setReadBufferSize(kReadBufferBytes);
    // Stored before any connection, because the slots read the member and not r.
    reply = r;
    connect(r, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
    if (showProgress) {
        show_progress_dialog(tr("Téléchargement de la mise à jour"),
                             targetName.isEmpty() ? download_url.fileName(QUrl::FullyDecoded) : targetName);
        connect(r, &QNetworkReply::downloadProgress, this, &DownloadBinary::update_progress_dialog);
        connect(r, &QNetworkReply::finished, this, &DownloadBinary::close_progress_dialog);
        connect(r, &QNetworkReply::errorOccurred, this, &DownloadBinary::close_progress_dialog);
    }
    // Emitted before the data slots are connected, which is harmless: the reply delivers nothing
    // until control returns to the event loop.
    emit downloadStarted(url, target_path);
    connect(r, &QNetworkReply::readyRead, this, &DownloadBinary::onDownloadReadyRead);
    connect(r, &QNetworkReply::downloadProgress, this, &DownloadBinary::downloadProgress);
    connect(r, &QNetworkReply::finished, this, &DownloadBinary::onDownloadFinished);
}

// Precondition: reply and save_file are non-null, which both callers ensure. The loop ends when
// read returns 0 (nothing buffered) or -1.
void DownloadBinary::drain_download()
{
    // Through one reused buffer: a fresh array per arrival would cost an allocation
    // and new pages for every chunk of a large package.
    if (chunk_buffer.isEmpty())
        chunk_buffer.resize(kChunkBytes);
    for (;;) {
        const qint64 n = reply->read(chunk_buffer.data(), chunk_buffer.size());
        if (n <= 0)
            return;
        // Hashed and written in one step, so the digest covers exactly the bytes kept.
        if (hash)
            hash->add(chunk_buffer.constData(), n);
        save_file->write(chunk_buffer.constData(), n);
    }
}

// For example, 700 KiB arriving waits; a further 400 KiB makes 1.1 MiB, and drain_download then
// empties all of it. Anything left below 1 MiB is written by onDownloadFinished.
void DownloadBinary::onDownloadReadyRead()
{
    // Small arrivals wait in the reply's bounded buffer and go out together: one
    // write and one digest step per megabyte instead of one per network read.
    if (reply && save_file && reply->bytesAvailable() >= kChunkBytes)
        drain_download();
}

void DownloadBinary::onDownloadFinished()
{
    // Copied because the signals emitted below may run slots that start a new transfer and replace
    // the member reply.
    QNetworkReply* r = reply;
    if (!r)
        return;
    // Runs on every return path. The member is cleared only if it still points at this reply, so a
    // transfer started from a slot keeps its own reply.
    const auto release = qScopeGuard([this, r] {
        r->deleteLater();
        if (reply == r)
            reply = nullptr;
    });
    auto discard = [this] {
        if (save_file) {
            save_file->cancelWriting();
            save_file.reset();
        }
        hash.reset();
    };
    // An abort, for example from the progress dialog's cancel button, ends up here; the partial
    // file is dropped.
    if (r->error() == QNetworkReply::OperationCanceledError) {
        discard();
        emit downloadFailed(tr("Téléchargement annulé."));
        return;
    }
    if (r->error() != QNetworkReply::NoError) {
        discard();
        emit downloadFailed(r->errorString());
        return;
    }
    // Writes the last bytes, those that never reached the 1 MiB threshold.
    if (save_file)
        drain_download();

    // The digest is compared before the commit: a package that does not match
    // never appears under the name the user chose.
    const QString actual = hash ? hash->hex() : QString();
    // Released before the comparison, so on a mismatch discard() finds only the save file left to
    // drop.
    hash.reset();
    if (!digests_match(expected_sha256, actual)) {
        discard();
        log().warn(QStringLiteral("vérification SHA-256 échouée :: attendu %1 :: obtenu %2")
                       .arg(expected_sha256, actual));
        emit verificationFailed(expected_sha256, actual);
        return;
    }
    if (save_file) {
        // On failure commit() leaves nothing at target_path; the file is not opened.
        const bool committed = save_file->commit();
        save_file.reset();
        if (!committed) {
            emit downloadFailed(tr("Échec de l’enregistrement du fichier."));
            return;
        }
    }
    log().info(QStringLiteral("paquet vérifié :: ") + target_path);
    emit downloadFinished(target_path);
    // Hands the verified file to the desktop. The quit is delayed by 100 ms on the application
    // object, so the signals above are handled before the event loop ends.
    if (ZRDesktop::instance()->open_url(QUrl::fromLocalFile(target_path))) {
        emit installerLaunched(target_path);
        if (quit_after_install)
            QTimer::singleShot(100, QCoreApplication::instance(), &QCoreApplication::quit);
    } else {
        emit installerLaunchFailed(tr("Impossible d’ouvrir le fichier téléchargé."));
    }
}

// Does nothing if a dialog already exists. It is called after reply is set, so the cancel button
// can be wired to it.
void DownloadBinary::show_progress_dialog(const QString& title, const QString& fileName)
{
    if (progress_dialog)
        return;
    auto* dialog = new QProgressDialog(dialog_parent);
    dialog->setWindowTitle(title.isEmpty() ? tr("Téléchargement en cours…") : title);
    dialog->setLabelText(
        tr("Téléchargement du paquet\nFichier : %1").arg(fileName.isEmpty() ? tr("(inconnu)") : fileName));
    // Shown at once, and kept open at 100% because autoClose and autoReset are off;
    // close_progress_dialog removes it.
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setCancelButtonText(tr("Annuler"));
    dialog->setWindowModality(Qt::WindowModal);
    progress_dialog = dialog;
    dialog->setRange(0, 100);
    dialog->setValue(0);
    if (reply) {
        QPointer<QNetworkReply> running = reply;
        // Through a QPointer, so a press after the reply was deleted does nothing; the abort leads
        // to onDownloadFinished with OperationCanceledError.
        connect(dialog, &QProgressDialog::canceled, this, [running] {
            if (running)
                running->abort();
        });
    }
    last_progress_bytes = 0;
    last_progress_time = QDateTime::currentMSecsSinceEpoch();
    dialog->show();
}

void DownloadBinary::update_progress_dialog(qint64 received, qint64 total)
{
    if (!progress_dialog)
        return;
    // For example, 30 MB of 120 MB gives 25. With no known total the range 0..0 shows a busy
    // indicator.
    if (total > 0) {
        progress_dialog->setRange(0, 100);
        progress_dialog->setValue(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    } else {
        progress_dialog->setRange(0, 0);
    }
    // A window-modal dialog runs the event loop inside setValue: it may be gone now.
    if (!progress_dialog)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The label is refreshed at most every 250 ms. The rate counts the bytes since the last
    // refresh: 2000000 bytes in 500 ms gives 4000000 B/s, and 40 MB left at that rate gives 10
    // seconds remaining.
    if (now - last_progress_time <= 249)
        return;
    const double rate = double(std::max<qint64>(received - last_progress_bytes, 0)) * 1000.0 /
                        double(now - last_progress_time);
    const QString rate_text = rate > 0 ? tr("%1/s").arg(format_bytes(qint64(rate))) : tr("—");
    QString extra;
    if (total > 0 && rate > 1)
        extra = tr("\nReçu : %1 / %2  ·  Débit : %3  ·  Restant : %4")
                    .arg(format_bytes(received), format_bytes(total), rate_text,
                         format_duration(qint64(double(total - received) / rate)));
    else if (received > 0)
        extra = tr("\nReçu : %1  ·  Débit : %2").arg(format_bytes(received), rate_text);
    // The text up to the first line break is kept and the old statistics after it are replaced;
    // with no line break, indexOf gives -1 and left keeps the whole label.
    const QString label = progress_dialog->labelText();
    progress_dialog->setLabelText(label.left(label.indexOf(QLatin1Char('\n'))) + extra);
    last_progress_bytes = received;
    last_progress_time = now;
}

// Connected to both finished and errorOccurred, so a second call finds the pointer null and
// returns. deleteLater defers the deletion to the event loop.
void DownloadBinary::close_progress_dialog()
{
    if (!progress_dialog)
        return;
    progress_dialog->hide();
    progress_dialog->deleteLater();
    progress_dialog = nullptr;
}
