/*
 * Shows the dialog that sends either a crash report or, when no dump path is given, the logs to
 * support. The mode depends only on whether m_dump_path is empty. build_form creates the widgets,
 * set_form_texts writes the crash-mode texts, and set_mode_texts then adds the crash date or
 * replaces texts for logs mode; changeEvent repeats this order. Sending needs an edited
 * description and an email, then hands the texts and the path to a DumpSender and accepts.
 * Declining a crash report asks before removing the dump.
 */
#include "reporterwidget.h"

#include "detaildialog.h"
#include "dumpsender.h"
#include "http_singleton.h"
#include "zruserprompt.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Its selectors rely on object names set in build_form: the dialog's own "ReporterWidget",
// "restartButton" for the send button, and the label names.
const char* const kDialogStyle =
    "QDialog#ReporterWidget { background:#262626; font-family:'Public Sans'; }"
    "QLabel { background:transparent; color:#FFFFFF; }"
    "QLineEdit, QTextEdit { background:#1F1F1F; color:#FFFFFF; border:1px solid #555555; border-radius:6px; "
    "padding:5px 10px; }"
    "QLineEdit:focus, QTextEdit:focus { border:1px solid #2196F3; }"
    "QPushButton { background:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px; "
    "font-size:13px; font-weight:500; padding:7px 14px; }"
    "QPushButton:hover   { background:#333333; border:1px solid #2196F3; color:#FFFFFF; }"
    "QPushButton:pressed { background:#2A2A2A; }"
    "QPushButton#restartButton { background:#1976D2; color:#FFFFFF; border:0px; }"
    "QPushButton#restartButton:hover   { background:#2196F3; border:0px; }"
    "QPushButton#restartButton:pressed { background:#1565C0; border:0px; }"
    "QLabel#requiredHintLabel { color:#787878; }"
    "QLabel#subtitleLabel { color:#B0B0B0; }"
    "QLabel#crashdateLabel { color:#B0B0B0; }"
    "QLabel#descriptionHintLabel { color:#B0B0B0; }";

// Used for the quit button in crash mode, where declining deletes the dump; kNeutralButtonStyle
// takes its place in logs mode.
const char* const kRedButtonStyle =
    "QPushButton { background:transparent; color:#E53935; border:1px solid #E53935; border-radius:6px; "
    "font-size:13px; font-weight:500; padding:7px 14px; }"
    "QPushButton:hover   { background:#B71C1C; color:#FFFFFF; border:1px solid #B71C1C; }"
    "QPushButton:pressed { background:#8F1616; border:1px solid #8F1616; }";

const char* const kNeutralButtonStyle =
    "QPushButton { background:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px; "
    "font-size:13px; font-weight:500; padding:7px 14px; }"
    "QPushButton:hover   { background:#333333; border:1px solid #2196F3; color:#FFFFFF; }"
    "QPushButton:pressed { background:#2A2A2A; }";

// Applied to every prompt the dialog raises, both the warnings and the delete confirmation.
const char* const kMessageBoxStyle =
    "QMessageBox { background:#262626; }"
    "QMessageBox QLabel { color:#FFFFFF; background:transparent; }"
    "QMessageBox QPushButton { background:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; "
    "border-radius:6px; "
    "padding:6px 16px; min-width:80px; font-weight:500; }"
    "QMessageBox QPushButton:hover { background:#333333; border:1px solid #2196F3; color:#FFFFFF; }";

// Styles only the delete choice of the confirmation in decline_report.
const char* const kDeleteButtonStyle =
    "QPushButton { background:transparent; color:#E53935; border:1px solid #E53935; border-radius:6px; "
    "padding:6px 16px; min-width:80px; font-weight:500; }"
    "QPushButton:hover { background:#B71C1C; color:#FFFFFF; border:1px solid #B71C1C; }";

} // namespace

ReporterWidget::ReporterWidget(const QString& dump_file_name, const QString& dump_path, QWidget* parent)
    : QDialog(parent), m_dump_file_name(dump_file_name), m_dump_path(dump_path)
{
    // Must run first, because every statement below uses the widgets it creates.
    build_form();

    setAttribute(Qt::WA_StyledBackground, true);
    // Replaces the font-only sheet that build_form set, since setStyleSheet does not add to the
    // previous sheet.
    setStyleSheet(QString::fromUtf8(kDialogStyle));
    // Sets the placeholder colour through the palette of both edits, for every colour group.
    for (QWidget* edit : {static_cast<QWidget*>(m_email_edit), static_cast<QWidget*>(m_comment_edit)}) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::All, QPalette::PlaceholderText, QColor(119, 119, 119));
        edit->setPalette(palette);
    }
    setMinimumSize(440, 520);
    m_email_edit->setAccessibleName(QStringLiteral("Adresse e-mail"));
    m_comment_edit->setAccessibleName(QStringLiteral("Description du problème"));

    connect(m_send_button, &QPushButton::clicked, this, &ReporterWidget::send_report);
    connect(m_quit_button, &QPushButton::clicked, this, &ReporterWidget::decline_report);
    connect(m_detail_button, &QPushButton::clicked, this, &ReporterWidget::show_details);
    // textEdited fires only on edits by the user, not on setText.
    connect(m_email_edit, &QLineEdit::textEdited, this, &ReporterWidget::emailAdressChanged);
    // send_report checks this flag rather than the text, so any single change marks the
    // description as given.
    connect(m_comment_edit, &QTextEdit::textChanged, this, [this]() {
        m_description_edited = true;
        emit commentChanged(m_comment_edit->toPlainText());
    });

    // Red when declining deletes a dump, neutral when declining only closes the dialog.
    m_quit_button->setStyleSheet(
        QString::fromUtf8(m_dump_path.isEmpty() ? kNeutralButtonStyle : kRedButtonStyle));
    m_crashdate_label->setVisible(!m_dump_path.isEmpty());
    set_mode_texts();
}

void ReporterWidget::build_form()
{
    // An existing name is kept. The default name is the selector of the dialog rule in
    // kDialogStyle.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ReporterWidget"));
    resize(422, 510);
    setStyleSheet(QStringLiteral("font-family : 'Public Sans'"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);

    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    m_title_label = label("mainWidgetTopLabel");
    QFont title_font(QStringLiteral("Public Sans"));
    title_font.setPointSize(20);
    m_title_label->setFont(title_font);
    m_title_label->setScaledContents(false);
    m_subtitle_label = label("subtitleLabel");
    m_subtitle_label->setWordWrap(true);
    m_crashdate_label = label("crashdateLabel");

    auto* email_row = new QHBoxLayout;
    email_row->setObjectName(QStringLiteral("horizontalLayout_2"));
    email_row->setSpacing(6);
    m_email_label = label("label_3");
    m_email_edit = new QLineEdit(this);
    m_email_edit->setObjectName(QStringLiteral("emailLineEdit"));
    // Focus given to the label goes to the email edit.
    m_email_label->setBuddy(m_email_edit);
    email_row->addWidget(m_email_label);
    email_row->addWidget(m_email_edit);

    m_description_label = label("descriptionLabel");
    QFont description_font(QStringLiteral("Public Sans"));
    description_font.setWeight(QFont::Normal);
    m_description_label->setFont(description_font);
    m_description_hint_label = label("descriptionHintLabel");
    m_description_hint_label->setWordWrap(true);
    m_comment_edit = new QTextEdit(this);
    m_comment_edit->setObjectName(QStringLiteral("commentTextEdit"));
    m_required_hint_label = label("requiredHintLabel");

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(6);
    auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    m_detail_button = button("detailButton");
    m_quit_button = button("quitButton");
    // The name "restartButton" is what the accent rules of kDialogStyle select.
    m_send_button = button("restartButton");
    m_send_button->setEnabled(true);
    buttons->addWidget(m_detail_button);
    // The expanding spacer pushes the quit and send buttons to the right, away from the details
    // button.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(m_quit_button);
    buttons->addWidget(m_send_button);

    layout->addWidget(m_title_label);
    layout->addWidget(m_subtitle_label);
    layout->addWidget(m_crashdate_label);
    layout->addLayout(email_row);
    layout->addWidget(m_description_label);
    layout->addWidget(m_description_hint_label);
    layout->addWidget(m_comment_edit);
    layout->addWidget(m_required_hint_label);
    layout->addLayout(buttons);

    // Focus runs email, description, send, quit, details, which is not the left-to-right order of
    // the button row.
    setTabOrder(m_email_edit, m_comment_edit);
    setTabOrder(m_comment_edit, m_send_button);
    setTabOrder(m_send_button, m_quit_button);
    setTabOrder(m_quit_button, m_detail_button);

    // Filled here so every widget has its text before set_mode_texts adjusts some of them.
    set_form_texts();
}

// The form's own texts: those of crash mode.
void ReporterWidget::set_form_texts()
{
    setWindowTitle(tr("ZRCore Access — Rapport d'incident"));
    m_title_label->setText(tr("Envoyer un rapport d'incident"));
    m_subtitle_label->setText(tr(
        "L'application a rencontré un problème. Décrivez ce qu'il s'est passé pour nous aider à corriger."));
    m_crashdate_label->setText(tr("Date de l'incident : "));
    m_email_label->setText(tr("Adresse e-mail *"));
    m_email_edit->setPlaceholderText(tr("prenom.nom@entreprise.fr"));
    m_description_label->setText(tr("Description *"));
    m_description_hint_label->setText(
        tr("Par exemple : ouverture d'une caméra, export vidéo, lecture d'un enregistrement…"));
    m_comment_edit->setPlaceholderText(tr("Que faisiez-vous au moment du plantage ?"));
    m_required_hint_label->setText(tr("* Champs obligatoires"));
    m_detail_button->setText(tr("Détails"));
    m_quit_button->setText(tr("Ne pas envoyer"));
    m_send_button->setText(tr("Envoyer"));
}

void ReporterWidget::set_mode_texts()
{
    // Crash mode: the form texts already fit, so only the hint is set again and the date is
    // appended to its label.
    if (!m_dump_path.isEmpty()) {
        m_description_hint_label->setText(
            tr("Par exemple : ouverture d'une caméra, export vidéo, lecture d'un enregistrement…"));
        m_crashdate_label->setText(tr("Date de l'incident : ") + crash_date());
        return;
    }
    // Logs mode: the fields not set here keep the crash-mode texts from set_form_texts, including
    // the email and description labels.
    setWindowTitle(tr("ZRCore Access — Envoi des journaux"));
    m_title_label->setText(tr("Envoyer les journaux au support"));
    m_subtitle_label->setText(
        tr("Vous allez transmettre les journaux de l'application au support technique."));
    m_comment_edit->setPlaceholderText(tr("Décrivez le problème rencontré."));
    m_description_hint_label->setText(
        tr("Ces informations aident le support à diagnostiquer votre problème."));
    m_quit_button->setText(tr("Annuler"));
}

QString ReporterWidget::crash_date() const
{
    // The dump file's last modification time stands for the crash time. A missing file gives an
    // invalid date, and so an empty string.
    return QFileInfo(m_dump_path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void ReporterWidget::changeEvent(QEvent* event)
{
    // The base class handles the event first. Texts are rewritten only on a language change, form
    // texts before mode texts, or the logs-mode texts would be overwritten.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The form's texts are those of crash mode: the send-logs dialog puts its own back.
        set_form_texts();
        set_mode_texts();
    }
}

void ReporterWidget::warn(const QString& title, const QString& text)
{
    ZRPromptBox box;
    box.icon = QMessageBox::Warning;
    box.title = title;
    box.text = text;
    box.style_sheet = QString::fromUtf8(kMessageBoxStyle);
    box.parent = this;
    ZRUserPrompt::instance()->ask(box);
}

void ReporterWidget::send_report()
{
    // The description is checked before the email, and focus goes to the field that is missing.
    if (!m_description_edited) {
        warn(tr("Description manquante"),
             tr("Décrivez brièvement ce que vous faisiez au moment du plantage avant d'envoyer."));
        m_comment_edit->setFocus();
        return;
    }
    if (m_email_edit->text().isEmpty()) {
        warn(tr("Adresse e-mail manquante"),
             tr("Indiquez une adresse e-mail pour que le support puisse vous recontacter."));
        m_email_edit->setFocus();
        return;
    }
    // The sender goes on after the dialog closes and deletes itself once answered.
    auto* sender = new DumpSender(nullptr);
    sender->set_comment(m_comment_edit->toPlainText());
    sender->set_email(m_email_edit->text());
    sender->send(m_dump_path);
    // Closes with QDialog::Accepted only after the sender has been given the comment, the email
    // and the path.
    accept();
}

void ReporterWidget::decline_report()
{
    // Logs mode has no dump to delete, so it closes without asking.
    if (m_dump_path.isEmpty()) {
        reject();
        return;
    }
    ZRPromptBox box;
    box.icon = QMessageBox::Warning;
    box.title = tr("Supprimer le rapport ?");
    box.text = tr(
        "Ce rapport de plantage sera définitivement supprimé et l'incident ne sera pas transmis au support.");
    box.informative_text = tr("Voulez-vous vraiment continuer ?");
    box.buttons = {{tr("Supprimer"), QMessageBox::DestructiveRole, QString::fromUtf8(kDeleteButtonStyle)},
                   {tr("Annuler"), QMessageBox::RejectRole, QString()}};
    // Points at the second entry, Annuler.
    box.default_button = 1;
    box.style_sheet = QString::fromUtf8(kMessageBoxStyle);
    box.parent = this;
    // Any answer other than 0, the Supprimer entry, leaves the dialog open and the dump in place.
    if (ZRUserPrompt::instance()->ask(box) != 0)
        return;
    // The dump is removed before reject() closes the dialog.
    DumpSender sender;
    sender.remove_dump(m_dump_path);
    reject();
}

void ReporterWidget::show_details()
{
    // Built only on the first call, as a child of this dialog, so it is deleted with it. Its text
    // is fixed at that moment, so later edits of the email or the comment do not appear in it.
    if (!m_details) {
        m_details = new DetailDialog(this);
        m_details->setWindowTitle(tr("Détails du rapport"));
        Http_singleton* config = Http_singleton::instance();
        QString text = tr("Les informations suivantes seront envoyées:\n\n");
        text += tr("Système : %1\n").arg(DumpSender::system_text());
        text += tr("Nom produit : %1\n").arg(config->product_name());
        text += tr("Version : %1\n").arg(config->version());
        // Only fields that hold something are listed: the date in crash mode, the email when
        // typed, the comment once edited.
        if (!m_dump_path.isEmpty())
            text += tr("Date de l'incident : %1\n").arg(crash_date());
        if (!m_email_edit->text().isEmpty())
            text += tr("Adresse e-mail : %1\n").arg(m_email_edit->text());
        if (m_description_edited)
            text += tr("Commentaires : %1\n").arg(m_comment_edit->toPlainText());
        m_details->set_text(text);
    }
    // A dialog that is already visible is restored with showNormal, which also brings back a
    // minimized one; a hidden dialog is shown again.
    if (m_details->isVisible())
        m_details->showNormal();
    else
        m_details->show();
}
