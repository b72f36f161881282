/*
 * Lets the user drop queue rows from the keyboard: Delete or Backspace removes the current row,
 * and the cursor then moves to the row that took its place, or to the one above when the last row
 * went.
 */
#include "edittableview.h"

#include <QKeyEvent>

EditTableView::EditTableView(QWidget* parent) : QTableView(parent) {}

void EditTableView::keyPressEvent(QKeyEvent* event)
{
    if (model() && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        removeOne();
        return;
    }
    QTableView::keyPressEvent(event);
}

void EditTableView::removeOne()
{
    if (!model() || !selectionModel())
        return;
    const int row = currentIndex().row();
    if (row < 0)
        return;
    model()->removeRow(row, rootIndex());
    // The same row number now names the row that followed; past the end, row - 1 is tried, which
    // is invalid once the list is empty.
    QModelIndex next = model()->index(row, 0, rootIndex());
    if (!next.isValid())
        next = model()->index(row - 1, 0, rootIndex());
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::Select | QItemSelectionModel::Current |
                                                QItemSelectionModel::Rows);
}

void EditTableView::removeAll()
{
    if (model())
        model()->removeRows(0, model()->rowCount(rootIndex()), rootIndex());
}
