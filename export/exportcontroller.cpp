#include "exportcontroller.h"

#include "zrlog.h"

ExportController::ExportController(QObject* parent) : QObject(parent)
{
    write_log_utf8("[INFO] ZRPlayer Export Controller :: construct");
}
