/*
 * Shows the program's modal dialogs: plain-text message boxes, question boxes (some with Oui and
 * Non buttons), and file and folder pickers. Each call runs its dialog with exec and blocks until
 * the user answers. instance returns the replacement given to set_instance, or a function-local
 * static when none is installed or after set_instance(nullptr).
 */
#include "zruserprompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
ZRUserPrompt* installed = nullptr;
}

void ZRUserPrompt::warning(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text);
    // Names coming from the recording folder are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ZRUserPrompt::information(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int ZRUserPrompt::ask(const ZRPromptBox& request)
{
    // NoButton leaves only the request's own buttons; with a parent, the box blocks just that
    // window.
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent);
    box.setTextFormat(Qt::PlainText);
    if (request.parent)
        box.setWindowModality(Qt::WindowModal);
    if (!request.informative_text.isEmpty())
        box.setInformativeText(request.informative_text);
    if (!request.style_sheet.isEmpty())
        box.setStyleSheet(request.style_sheet);
    QList<QPushButton*> buttons;
    for (const ZRPromptBox::Button& b : request.buttons) {
        QPushButton* button = box.addButton(b.text, b.role);
        if (!b.style_sheet.isEmpty())
            button->setStyleSheet(b.style_sheet);
        buttons << button;
    }
    // With no buttons in the request a standard Ok is added; it is not in buttons, so clicking it
    // gives -1.
    if (buttons.isEmpty())
        box.addButton(QMessageBox::Ok);
    // An index out of range, such as -1, or 2 with two buttons, leaves the default to Qt.
    if (request.default_button >= 0 && request.default_button < buttons.size())
        box.setDefaultButton(buttons[request.default_button]);
    box.exec();
    // The result is the clicked button's index in request.buttons, or -1 when no button of the
    // request was clicked.
    return int(buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

QString ZRUserPrompt::save_file_name(const QString& caption, const QString& start_path, const QString& filter,
                                     QWidget* parent)
{
    return QFileDialog::getSaveFileName(parent, caption, start_path, filter);
}

bool ZRUserPrompt::question(QWidget* parent, const QString& title, const QString& text,
                            const QString& informative, const QString& details)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Only Yes gives true; any other way the box ends gives false.
    return box.exec() == QMessageBox::Yes;
}

bool ZRUserPrompt::question_non_oui(QWidget* parent, const QString& title, const QString& text,
                                    const QString& informative)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    if (!title.isEmpty())
        box.setWindowTitle(title);
    box.setText(text);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    // The answer is compared with the Oui button itself, so closing the box reads as Non.
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.exec();
    return box.clickedButton() == yes;
}

QString ZRUserPrompt::existing_directory(const QString& caption, const QString& start_path)
{
    // Qt's own dialog is used, with no parent; cancelling gives an empty string.
    return QFileDialog::getExistingDirectory(nullptr, caption, start_path,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

QString ZRUserPrompt::open_file_name(const QString& caption, const QString& start_path, const QString& filter)
{
    return QFileDialog::getOpenFileName(nullptr, caption, start_path, filter);
}

bool ZRUserPrompt::ask_yes_no(const QString& text, const QString& informative_text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative_text);
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    // The box has no parent, so it is kept above other windows.
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.exec();
    return box.clickedButton() == yes;
}

ZRUserPrompt* ZRUserPrompt::instance()
{
    // The interactive prompt is built on first use and serves whenever no replacement is
    // installed.
    static ZRUserPrompt interactive;
    return installed ? installed : &interactive;
}

void ZRUserPrompt::set_instance(ZRUserPrompt* prompt)
{
    installed = prompt;
}
