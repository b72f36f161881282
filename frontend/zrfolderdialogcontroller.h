#pragma once

// What QML calls to let the user choose an export folder.

#include <QObject>
#include <QString>

class ZRFolderDialogController : public QObject
{
    Q_OBJECT

public:
    explicit ZRFolderDialogController(QObject* parent = nullptr) : QObject(parent) {}

    // The chosen export folder with "/" separators; empty when cancelled. Returns once
    // the user has closed the chooser.
    Q_INVOKABLE QString openFolderDialog();
};
