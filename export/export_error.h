#pragma once

// The export and transfer failure codes (-1 to -34) and the French sentence the user
// reads for each. Rows take the sentence alone; the export controller shows it in a box.

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class export_error : public QObject
{
    Q_OBJECT

public:
    // The box parent is not owned; the object itself has no QObject parent.
    explicit export_error(QWidget* message_parent = nullptr);

    void set_message_parent(QWidget* parent);

    // Thread-safe: no state.
    static QString error_text(int code);

public slots:
    // Modal: returns once the user has closed the box. GUI thread only.
    void error_parse(int code);

private:
    QPointer<QWidget> m_message_parent;
};
