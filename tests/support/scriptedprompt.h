/*
 * Plays the user's side of ZRUserPrompt in tests. Constructing it makes it the instance through
 * set_instance, and destroying it sets the instance back to null. Each prompt the program raises
 * is appended to public lists (shown, asked, filters, questions, boxes) and answered from public
 * fields that a test sets beforehand.
 */
#pragma once

// Answers the program's modal questions in tests and records them.

#include "zruserprompt.h"

#include <QStringList>

class ScriptedPrompt : public ZRUserPrompt
{
public:
    ScriptedPrompt() { ZRUserPrompt::set_instance(this); }
    ~ScriptedPrompt() override { ZRUserPrompt::set_instance(nullptr); }

    void warning(const QString& title, const QString& text) override
    {
        // Warnings and information both go into shown as "title: text", so a test can check the
        // wording but cannot tell the two kinds apart.
        shown << title + QStringLiteral(": ") + text;
    }
    void information(const QString& title, const QString& text) override
    {
        shown << title + QStringLiteral(": ") + text;
    }
    QString save_file_name(const QString& caption, const QString& start_path, const QString& filter,
                           QWidget*) override
    {
        // Recorded as "caption @ start_path", the same form that open_file_name uses.
        asked << caption + QStringLiteral(" @ ") + start_path;
        filters << filter;
        // With accept_proposed set, the dialog echoes the proposed start_path; otherwise it
        // returns save_answer, which may be empty.
        return accept_proposed ? start_path : save_answer;
    }
    bool question(QWidget*, const QString& title, const QString& text, const QString& informative,
                  const QString& details) override
    {
        // Four entries here against three from question_non_oui, so the size of an entry shows
        // which kind of question was asked.
        questions << QStringList{title, text, informative, details};
        return question_answer;
    }
    bool question_non_oui(QWidget*, const QString& title, const QString& text,
                          const QString& informative) override
    {
        questions << QStringList{title, text, informative};
        return question_answer;
    }
    // Records nothing; it only returns folder_answer.
    QString existing_directory(const QString&, const QString&) override { return folder_answer; }
    QString open_file_name(const QString& caption, const QString& start_path, const QString&) override
    {
        asked << caption + QStringLiteral(" @ ") + start_path;
        return open_answer;
    }
    bool ask_yes_no(const QString& text, const QString& informative_text) override
    {
        shown << text + QStringLiteral(": ") + informative_text;
        return yes_answer;
    }
    // Records the box and clicks the button whose text comes next in box_answers
    // (none left, or not found: the box is closed without a click).
    int ask(const ZRPromptBox& box) override
    {
        boxes << box;
        shown << box.title + QStringLiteral(": ") + box.text;
        // takeFirst uses up one preset answer per box, in order. When the list is exhausted the
        // answer is an empty string, which matches only a button whose text is empty.
        const QString answer = box_answers.isEmpty() ? QString() : box_answers.takeFirst();
        for (int i = 0; i < box.buttons.size(); ++i)
            if (box.buttons[i].text == answer)
                return i;
        return -1;
    }

    QList<ZRPromptBox> boxes;
    QStringList box_answers;
    QStringList shown;
    QStringList asked;
    QStringList filters;
    QList<QStringList> questions;
    QString save_answer;
    bool accept_proposed = false; // the save dialog returns the path it proposed
    bool question_answer = false;
    QString folder_answer;
    QString open_answer;
    bool yes_answer = false;
};
