/*
 * Builds a modal tool dialog that follows one check through its signals. It holds a title and
 * path, a progress bar whose maximum is the file count, a column of message labels, and one button
 * that first stops the check and then closes the dialog. get_file_count sets the total before
 * begin_check_file moves the bar. start_check adds the status label that end_check later rewrites
 * and switches the button to its stop text. The button's text is its state: handle_close_or_stop
 * compares it to choose between emitting user_stopped and closing. messages() and messageStyle()
 * read the labels back in layout order.
 */
#include "integritydialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Sheet chosen when the window background is dark; kLightSheet is used otherwise.
const char* const kDarkSheet =
    "QWidget { background-color: #121212; color: #EEEEEE; }"
    "QLabel { color: #EEEEEE; }"
    "QPushButton { background-color: #2E2E2E; color: #FFFFFF; border: 1px solid #444; "
    "padding: 6px 12px; }"
    "QPushButton:hover { background-color: #3E3E3E; }"
    "QProgressBar { border: 1px solid #555; border-radius: 5px; text-align: center; "
    "font: 14px; background-color: #1E1E1E; color: white; padding-top: 3px; "
    "padding-bottom: 3px; }"
    "QProgressBar::chunk { background-color: #00C853; width: 20px; }";

const char* const kLightSheet =
    "QWidget { background-color: palette(window); color: black; }"
    "QLabel { color: black; }"
    "QPushButton { background-color: #f0f0f0; color: black; border: 1px solid #aaa; "
    "padding: 6px 12px; }"
    "QPushButton:hover { background-color: #e0e0e0; }"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; "
    "font: 14px; background-color: rgba(255,255,255,0.2); color: black; "
    "padding-top: 3px; padding-bottom: 3px; }"
    "QProgressBar::chunk { background-color: gray; width: 20px; }";

// Bar style set at construction; end_check replaces it with a sheet whose chunk colour shows the
// outcome.
const char* const kProgressStyle =
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center;color:black; font: 14px; "
    "background-color: rgba(255,255,255,0.2); padding-top:3px; padding-bottom:3px; }"
    "QProgressBar::chunk { background-color: gray; width: 20px; }";

// Style of the failure messages.
const QString kRed = QStringLiteral("color: red;");

} // namespace

IntegrityDialog::IntegrityDialog(const QString& exportFolderPath, const QString& dayName, QWidget* parent)
    : QDialog(parent), m_exportFolderPath(exportFolderPath), m_dayName(dayName)
{
    // Qt deletes the dialog when it closes, so a caller keeping a raw pointer must not use it
    // after close().
    setAttribute(Qt::WA_DeleteOnClose);
    // A tool window that shows a title but none of the frame's own buttons, so the dialog's button
    // is the way out.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);

    // Lightness runs 0 to 255 and below 128 counts as dark; a window colour of #121212 has
    // lightness 18 and picks the dark sheet.
    m_dark = palette().color(QPalette::Window).lightness() < 128;
    setStyleSheet(QString::fromLatin1(m_dark ? kDarkSheet : kLightSheet));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel(QStringLiteral("Vérification d'intégrité de la journée du ") + dayName, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    title->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(title);

    auto* path = new QLabel(QStringLiteral("[") + exportFolderPath + QStringLiteral("]"), this);
    path->setAlignment(Qt::AlignCenter);
    path->setStyleSheet(QStringLiteral("font: 10px;"));
    path->setObjectName(QStringLiteral("pathLabel"));
    layout->addWidget(path);

    auto* barHolder = new QWidget(this);
    barHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* barLayout = new QHBoxLayout(barHolder);
    m_progress = new QProgressBar(barHolder);
    m_progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_progress->setMinimumHeight(30);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("Vérification en attente ..."));
    m_progress->setStyleSheet(QString::fromLatin1(kProgressStyle));
    barLayout->addWidget(m_progress);
    layout->addWidget(barHolder);

    auto* messageHolder = new QWidget(this);
    messageHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_messages = new QVBoxLayout(messageHolder);
    layout->addWidget(messageHolder);

    m_button = new QPushButton(QStringLiteral("Fermer"), this);
    m_button->setStyleSheet(QStringLiteral("padding: 6px 12px; font: 12px;"));
    layout->addWidget(m_button, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, this, &IntegrityDialog::handle_close_or_stop);
}

void IntegrityDialog::add_message(const QString& text, const QString& style)
{
    // Made without a parent; addWidget reparents it to the message holder, which then owns it.
    auto* label = new QLabel(text);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    m_messages->addWidget(label);
}

QStringList IntegrityDialog::messages() const
{
    QStringList out;
    // Only items holding a label count; the spacing added by end_check has no widget, and
    // qobject_cast of that null gives null.
    for (int i = 0; i < m_messages->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(m_messages->itemAt(i)->widget()))
            out.append(label->text());
    }
    return out;
}

// index counts labels only, in the order messages() returns them, so spacings do not shift it; an
// index out of range gives an empty string.
QString IntegrityDialog::messageStyle(int index) const
{
    int seen = 0;
    for (int i = 0; i < m_messages->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(m_messages->itemAt(i)->widget())) {
            if (seen++ == index)
                return label->styleSheet();
        }
    }
    return {};
}

void IntegrityDialog::is_hash_file_found(bool found)
{
    if (found)
        add_message(QStringLiteral("Fichier HASH trouvé : OK"));
    else
        add_message(QStringLiteral("Fichier HASH trouvé : ERREUR"), kRed);
}

void IntegrityDialog::get_file_count(int count)
{
    // Kept for the percentage in begin_check_file; the bar's maximum becomes the same count.
    m_total = count;
    m_progress->setMaximum(count);
    add_message(QStringLiteral("Nombre de fichiers à vérifier : ") + QString::number(count));
}

void IntegrityDialog::is_file_count_check(bool ok)
{
    if (ok)
        add_message(QStringLiteral("Intégrité du compte de fichiers : OK"));
    else
        add_message(QStringLiteral("Intégrité du compte de fichiers : ERREUR"), kRed);
}

// Resets the counters and the stop flag for a new run, and adds a fresh status label for end_check
// to rewrite.
void IntegrityDialog::start_check()
{
    m_done = 0;
    m_progress->setValue(0);
    // From here a click means stop; handle_close_or_stop reads this text.
    m_button->setText(QStringLiteral("Arrêter"));
    m_button->setEnabled(true);
    m_userStopped = false;
    m_status = new QLabel(QStringLiteral("État de la vérification d'intégrité : EN COURS ..."));
    m_messages->addWidget(m_status);
}

void IntegrityDialog::begin_check_file(const QString& file)
{
    // Counted on begin, so the file being checked already shows as done: file 3 of 40 gives value
    // 3 and 3 * 100 / 40 = 7 %.
    ++m_done;
    m_progress->setValue(m_done);
    // The qint64 product keeps m_done * 100 from overflowing int; a total below 1 shows 0 %
    // instead of dividing by zero.
    const int percent = m_total < 1 ? 0 : int(qint64(m_done) * 100 / m_total);
    m_progress->setFormat(QString::number(percent) + QStringLiteral(" %  [ ") + file + QStringLiteral(" ]"));
}

void IntegrityDialog::end_check_file(const QString& file, bool ok)
{
    // Only failures are listed; files that pass leave no message.
    if (!ok)
        add_message(QStringLiteral("Erreur lors de la vérification du fichier : ") + file, kRed);
}

void IntegrityDialog::end_check(bool ok)
{
    QString status;
    QString progressText;
    QString chunk;
    QString finalLine;
    bool failing = false;
    // A user stop outranks ok: whatever the check reports after stopping, the stop is shown, and
    // finalLine stays empty, so the closing label is blank.
    if (m_userStopped) {
        status = QStringLiteral("État de la vérification : interrompue par l'utilisateur");
        progressText = QStringLiteral("Vérification arrêtée");
        chunk = QStringLiteral("grey");
        add_message(QStringLiteral("Vérification interrompue avant la fin."),
                    QStringLiteral("font-weight: bold; color: orange;"));
    } else if (ok) {
        finalLine = QStringLiteral("Vérification d'intégrité terminée et validée");
        progressText = QStringLiteral("Intégrité validée");
        chunk = QStringLiteral("green");
        status = QStringLiteral("État de la vérification d'intégrité : OK");
    } else {
        failing = true;
        finalLine = QStringLiteral("Vérification d'intégrité terminée et non conforme");
        progressText = QStringLiteral("Intégrité non valide");
        chunk = QStringLiteral("red");
        status = QStringLiteral("État de la vérification d'intégrité : ERREUR");
        // With both bounds at 0 a Qt progress bar shows as a busy indicator; a range is set so the
        // bar can be drawn filled.
        if (m_progress->maximum() == 0)
            m_progress->setMaximum(100);
        m_progress->setValue(100);
    }
    // Null unless start_check ran, so a check that ends before checking files has no status line
    // to update.
    if (m_status)
        m_status->setText(status);
    m_progress->setFormat(progressText);
    // The whole bar sheet is rebuilt around the outcome's chunk colour: grey for a stop, green for
    // success, red for failure.
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; "
                       "font-weight: bold; font-size: 14px; background-color: "
                       "rgba(255,255,255,0.2);padding-top:3px; padding-bottom:3px; }"
                       "QProgressBar::chunk { background-color: ") +
        chunk + QStringLiteral("; width: 20px; }"));
    m_messages->addSpacing(20);
    auto* last = new QLabel(finalLine);
    last->setAlignment(Qt::AlignCenter);
    last->setStyleSheet(failing ? QStringLiteral("font-weight: bold;color: red;")
                                : QStringLiteral("font-weight: bold;"));
    m_messages->addWidget(last);

    // Back to the close text, so the next click closes; the button disabled by a stop request is
    // enabled again here.
    m_button->setText(QStringLiteral("Fermer"));
    m_button->setEnabled(true);
    m_button->setFocus();
}

void IntegrityDialog::handle_close_or_stop()
{
    // The stop text is set only by start_check and replaced only by end_check, so it means a check
    // is running.
    if (m_button->text() == QStringLiteral("Arrêter")) {
        m_userStopped = true;
        add_message(QStringLiteral("Arrêt de la vérification demandé par l'utilisateur."),
                    QStringLiteral("color: orange;"));
        // Disabled until end_check arrives, so further clicks can neither ask to stop again nor
        // close the dialog mid-run.
        m_button->setEnabled(false);
        emit user_stopped();
    } else {
        close();
    }
}
