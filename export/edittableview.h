#pragma once

// A list of queue rows: Delete or Backspace removes the current row when it may go.

#include <QTableView>

class EditTableView : public QTableView
{
    Q_OBJECT

public:
    explicit EditTableView(QWidget* parent = nullptr);

public slots:
    void removeOne();
    void removeAll();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
