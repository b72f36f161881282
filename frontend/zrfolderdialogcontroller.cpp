/*
 * Hands QML's request to the modal chooser, opened without a parent widget.
 */
#include "zrfolderdialogcontroller.h"

#include "zrfolderdialog.h"

QString ZRFolderDialogController::openFolderDialog()
{
    return ZRFolderDialog::selectFolderFromDialog(nullptr);
}
