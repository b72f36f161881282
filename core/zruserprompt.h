#pragma once

// Modal questions to the user: message boxes and file choosers. Everything in the
// program asks through this one object, so that another implementation (a test's
// scripted answers) can stand in without a user in front of the screen.

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

// A message box described by its parts, for questions with buttons of their own.
struct ZRPromptBox
{
    struct Button
    {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        QString style_sheet;
    };

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative_text;
    QList<Button> buttons;   // none: a single OK button
    int default_button = -1; // index into buttons
    QString style_sheet;
    QWidget* parent = nullptr; // modal on this window when given
};

class ZRUserPrompt
{
public:
    virtual ~ZRUserPrompt() = default;

    // Modal boxes without parent; they return once the user has closed them.
    virtual void warning(const QString& title, const QString& text);
    virtual void information(const QString& title, const QString& text);
    // Standard save dialog, over parent when one is given; an empty text when cancelled.
    virtual QString save_file_name(const QString& caption, const QString& start_path, const QString& filter,
                                   QWidget* parent = nullptr);
    // Yes/No question box over parent; true only for Yes. Empty informative or
    // detailed texts are left out.
    virtual bool question(QWidget* parent, const QString& title, const QString& text,
                          const QString& informative, const QString& details);
    // Shows the box modally; returns the index of the clicked button, -1 for the
    // single OK button or when the box was closed otherwise.
    virtual int ask(const ZRPromptBox& box);
    // Question box over parent with the buttons "Non" and "Oui", in that order; true
    // only when "Oui" was clicked. Empty title or informative texts are left out.
    virtual bool question_non_oui(QWidget* parent, const QString& title, const QString& text,
                                  const QString& informative);
    // Folder chooser; an empty text when cancelled.
    virtual QString existing_directory(const QString& caption, const QString& start_path);
    // Standard open dialog without owner; an empty text when cancelled.
    virtual QString open_file_name(const QString& caption, const QString& start_path, const QString& filter);
    // Information box kept above every window with the buttons "Non" and "Oui";
    // true only when "Oui" was clicked (closing the box answers no).
    virtual bool ask_yes_no(const QString& text, const QString& informative_text);

    // The prompt in use; the interactive one unless a replacement was installed.
    static ZRUserPrompt* instance();
    // Installs a replacement (not owned), or the interactive one again with null.
    static void set_instance(ZRUserPrompt* prompt);
};
