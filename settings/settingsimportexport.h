#pragma once

// Favourites travel between installations as ".zrfav" files: INI files holding a
// copy of the favourites sections of the store. The export and the import ask for
// the file through the user prompt; the older application's favourites are offered
// once, from the deferred step that the store's constructor schedules.

#include <QSettings>
#include <QString>

// Every key of the source into the destination.
void copy_settings(QSettings& destination, QSettings& source);
// One section into another; favourite groups whose ids the destination section
// already uses are merged under new ids of that section.
void copy_settings(const QString& set, QSettings& destination, QSettings& source,
                   const QString& source_section, const QString& destination_section);
// The favourites or groups of one favourite group (the filter is its id).
void copy_settings(const QString& set, QSettings& destination, QSettings& source,
                   const QString& source_section, const QString& destination_section,
                   const QString& group_filter);

// True when a file was written; a failed write is reported and leaves no file.
bool export_settings(const QString& set, const QString& section, const QString& group_filter);
// True when a file was imported. Only favourites sections are taken from it.
bool import_settings();
void import_legacy_settings(const QString& set);
// The offer itself, between the store and the older application's store.
void offer_legacy_import(QSettings& store, QSettings& older, const QString& set);
