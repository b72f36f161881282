/*
 * Exports favourite sets to INI ".zrfav" files, imports them back, and offers a one-time copy of
 * favourites from an older application's store. export_settings asks for a path and write_export
 * builds the file in a temporary draft through the copy_settings overloads, then commits it in one
 * step. import_settings refuses files holding serialized objects, keeps only favourites sections,
 * registers the set named in the file, and writes the kept keys into the store from
 * Settings::open_store. offer_legacy_import runs only when the store has no sections and the older
 * one has some, and it records the user's answer under favoris_imported.
 */
#include "settingsimportexport.h"

#include "http_singleton.h"
#include "settings.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {
const ZRLogger& log()
{
    // Built on first use and shared by every function in this file.
    static const ZRLogger logger(QStringLiteral("Settings Import & Export"));
    return logger;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("Settings", text);
}

const QString kSetList = QStringLiteral("global_favorites");
// Written only by single-set exports. Its presence on import marks a file that holds one set.
const QString kExportedSet = QStringLiteral("global_favorites/global_favorites_groupname");

// The sections an import may write: favourites, their groups and the set list.
// Everything else in a file (proxy, geometry, strip layout, markers) stays out.
bool is_favourites_section(const QString& name)
{
    // favoris_imported is excluded because it is the marker that offer_legacy_import keeps in the
    // store, not favourite data.
    return name == kSetList ||
           (name.startsWith(QLatin1String("favoris")) && name != QLatin1String("favoris_imported"));
}

// A favourites store holds texts and numbers only. An ini value written as
// "@Variant(...)" makes the reader rebuild an object of any registered type from the
// file's bytes (pictures, cursors...), which a file chosen by the user must not do:
// such a file is refused before it is parsed. "@@" is how a text beginning with "@" is
// written, so it does not count.
bool holds_serialized_objects(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened passes here. QSettings then reads no sections from it, and
    // import_settings rejects it for holding no favourites.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // "k=@Variant(" matches because "=" precedes the "@". In "k=@@Variant(" the second "@" is
    // preceded by "@" and the first is not followed by "Variant(", so it does not match.
    static const QRegularExpression object(QStringLiteral("(^|[^@])@Variant\\("));
    return object.match(QString::fromUtf8(file.readAll())).hasMatch();
}

QString default_folder()
{
    const QString home = QDir::homePath();
    // The first of these folders that exists under the home directory wins. The trailing slash
    // lets a file name be appended directly.
    for (const QString& name : {QStringLiteral("Downloads"), QStringLiteral("Téléchargements")})
        if (QDir(home + QLatin1Char('/') + name).exists())
            return home + QLatin1Char('/') + name + QLatin1Char('/');
    return home + QLatin1Char('/');
}

// For set "Work" and filter "3" the name is "favoris_export_Work_<stamp>_3.zrfav", where the stamp
// runs to milliseconds. An empty set or filter adds no part and no underscore.
QString default_name(const QString& set, const QString& group_filter)
{
    QString name = QStringLiteral("favoris_export_");
    if (!set.isEmpty())
        name += set + QLatin1Char('_');
    name += QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (!group_filter.isEmpty())
        name += QLatin1Char('_') + group_filter;
    return name + QStringLiteral(".zrfav");
}

void copy_group(QSettings& destination, QSettings& source)
{
    // Keys are relative to whatever group each side has open. Values already at the destination
    // are overwritten, and keys absent from the source are kept.
    for (const QString& key : source.allKeys())
        destination.setValue(key, source.value(key));
}

void report_export_failure(const QString& path, const QString& reason)
{
    log().error(QStringLiteral("export_settings :: ECHEC ecriture : ") + path + QStringLiteral(" :: ") +
                reason);
    ZRUserPrompt::instance()->warning(tr("Exporter les favoris"),
                                      tr("Les favoris n'ont pas pu être enregistrés dans ") + path);
}

// Fills the export into an INI file of its own, then puts it under the chosen
// name in one step: a failure leaves whatever was there before, never half a file.
bool write_export(const QString& path, const QString& set, const QString& section,
                  const QString& group_filter)
{
    QTemporaryDir work;
    if (!work.isValid()) {
        report_export_failure(path, work.errorString());
        return false;
    }
    const QString draft = work.filePath(QStringLiteral("export.zrfav"));
    // An existing file is copied into the draft first, so the export merges into it. Keys it does
    // not rewrite keep their old values.
    if (QFile::exists(path) && !QFile::copy(path, draft)) {
        report_export_failure(path, QStringLiteral("lecture du fichier existant"));
        return false;
    }
    {
        std::unique_ptr<QSettings> store = Settings::open_store();
        QSettings file(draft, QSettings::IniFormat);
        if (set == QLatin1String("all")) {
            log().info(QStringLiteral("export_settings :: export all groups"));
            // A display name containing "Défaut" maps to an empty suffix, so the bare section and
            // bare favoris_group are copied for it.
            const QStringList names = Settings(QStringLiteral("Défaut")).get_global_favorites_groupnames();
            copy_settings(set, file, *store, kSetList, kSetList);
            for (const QString& display : names) {
                const QString name = display.contains(QStringLiteral("Défaut")) ? QString() : display;
                log().info(QStringLiteral("export_settings :: settings group name :: ") + name);
                copy_settings(name, file, *store, section + name, section + name);
                if (section.contains(QLatin1String("favoris")))
                    copy_settings(name, file, *store, QStringLiteral("favoris_group") + name,
                                  QStringLiteral("favoris_group") + name);
            }
        } else if (group_filter.isEmpty()) {
            log().info(QStringLiteral("export_settings :: settings_group :: ") + section);
            // Recording the set name is what lets import_settings file the favourites under that
            // set.
            file.setValue(kExportedSet, set);
            copy_settings(set, file, *store, section + set, section + set);
            if (section.contains(QLatin1String("favoris")))
                copy_settings(set, file, *store, QStringLiteral("favoris_group") + set,
                              QStringLiteral("favoris_group") + set);
        } else {
            log().info(QStringLiteral("export_settings :: settings_group :: ") + section +
                       QStringLiteral(" // ") + group_filter);
            // Only the group_filter group and its favourites are copied. They land in the
            // unsuffixed section, so the file does not name the set.
            copy_settings(set, file, *store, section + set, section, group_filter);
            if (section.contains(QLatin1String("favoris")))
                copy_settings(set, file, *store, QStringLiteral("favoris_group") + set,
                              QStringLiteral("favoris_group"), group_filter);
        }
        file.sync();
        if (file.status() != QSettings::NoError) {
            report_export_failure(path, QStringLiteral("brouillon"));
            return false;
        }
    }

    QFile draft_file(draft);
    // QSaveFile writes to a temporary file and replaces the target only on commit. A short write
    // or a failed commit leaves the earlier file untouched.
    QSaveFile out(path);
    if (!draft_file.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        report_export_failure(path, out.errorString());
        return false;
    }
    const QByteArray content = draft_file.readAll();
    if (out.write(content) != content.size() || !out.commit()) {
        report_export_failure(path, out.errorString());
        return false;
    }
    return true;
}
} // namespace

void copy_settings(QSettings& destination, QSettings& source)
{
    log().info(QStringLiteral("copy_settings "));
    copy_group(destination, source);
}

// Merges one section into another. Groups are checked for clashing ids only when the destination
// is this set's favoris_group section.
void copy_settings(const QString& set, QSettings& destination, QSettings& source,
                   const QString& source_section, const QString& destination_section)
{
    log().info(QStringLiteral("copy_settings with group : ") + source_section + QStringLiteral(" to ") +
               destination_section);
    source.beginGroup(source_section);
    destination.beginGroup(destination_section);

    bool collision = false;
    QStringList destination_names;
    // Read after beginGroup, so these are the ids inside the destination section.
    const QStringList destination_ids = destination.childGroups();
    if (destination_section == QStringLiteral("favoris_group") + set) {
        const QStringList source_ids = source.childGroups();
        for (const QString& id : destination_ids) {
            log().info(QStringLiteral("copy_settings with group :: source group ") + id);
            // A single id present on both sides is enough to switch to renumbering.
            if (source_ids.contains(id)) {
                log().info(QStringLiteral("copy_settings with group :: source group contains ") + id);
                collision = true;
            }
            destination_names << destination.value(id + QStringLiteral("/group_name"), QString()).toString();
        }
    }

    if (!collision) {
        copy_group(destination, source);
    } else {
        // New ids come from the section being merged into, so that no copied group
        // lands on one it already holds.
        int next = Settings::highest_group_id(destination_ids) + 1;
        for (const QString& id : source.childGroups()) {
            const QString name = source.value(id + QStringLiteral("/group_name"), QString()).toString();
            // A group whose name the destination already has is not copied again.
            if (destination_names.contains(name))
                continue;
            const QString new_id = QString::number(next++);
            source.beginGroup(id);
            for (const QString& key : source.allKeys()) {
                log().info(QStringLiteral("copy_settings + copy legacy_keys      ") + key);
                destination.setValue(new_id + QLatin1Char('/') + key, source.value(key));
            }
            source.endGroup();
        }
    }
    destination.endGroup();
    source.endGroup();
}

// Copies only what belongs to group_filter, keeping source ids. If source_section is neither this
// set's favoris_group nor its favoris section, the groups are opened and closed and nothing is
// copied.
void copy_settings(const QString& set, QSettings& destination, QSettings& source,
                   const QString& source_section, const QString& destination_section,
                   const QString& group_filter)
{
    log().info(QStringLiteral("copy_settings with 2 group"));
    source.beginGroup(source_section);
    destination.beginGroup(destination_section);
    // Both tests compare the source section with the set's own section names. Because write_export
    // passes the suffixed section, the filter applies there.
    const bool groups = source_section == QStringLiteral("favoris_group") + set;
    const bool favourites = source_section == QStringLiteral("favoris") + set;
    if (groups || favourites) {
        for (const QString& id : source.childGroups()) {
            log().info(QStringLiteral("copy_settings with 2 group :: open group ") + id);
            // The group itself, or the favourites that belong to it: equal, not merely
            // containing the filter (group 1 is not group 12).
            const bool selected =
                groups
                    ? id == group_filter
                    : source.value(id + QStringLiteral("/serv_group"), QString()).toString() == group_filter;
            if (!selected)
                continue;
            log().info(QStringLiteral("copy_settings with 2 group :: open dst_group ") + id);
            source.beginGroup(id);
            for (const QString& key : source.allKeys()) {
                if (favourites)
                    log().info(QStringLiteral("copy_settings with 2 group :: keys : ") + key);
                destination.setValue(id + QLatin1Char('/') + key, source.value(key));
            }
            source.endGroup();
        }
    }
    destination.endGroup();
    source.endGroup();
}

bool export_settings(const QString& set, const QString& section, const QString& group_filter)
{
    log().info(QStringLiteral("export_settings :: global fav :: ") + set);
    const QString folder = default_folder();
    log().info(QStringLiteral("export_settings :: dirPath + ") + folder);
    const QString path = ZRUserPrompt::instance()->save_file_name(tr("Exporter les favoris"),
                                                                  folder + default_name(set, group_filter),
                                                                  tr("Favoris ZRAccess (*.zrfav)"));
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.isEmpty())
        return false;
    return write_export(path, set, section, group_filter);
}

bool import_settings()
{
    const QString path =
        ZRUserPrompt::instance()->open_file_name(tr("Importer des favoris"), QDir::homePath(),
                                                 tr("Favoris ZRAccess (*.zrfav);;Tous les fichiers (*)"));
    log().info(QStringLiteral("import_settings + filename  ") + path);
    if (path.isEmpty())
        return false;

    if (holds_serialized_objects(path)) {
        log().error(QStringLiteral("import_settings :: objets sérialisés refusés dans ") + path);
        ZRUserPrompt::instance()->warning(tr("Importer des favoris"),
                                          tr("Ce fichier ne contient aucun favori lisible : ") + path);
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    QStringList sections;
    for (const QString& name : file.childGroups()) {
        if (is_favourites_section(name))
            sections << name;
        else
            log().warn(QStringLiteral("import_settings :: section ignorée : ") + name);
    }
    // Sections are read when the file is opened, so the status already covers parsing. A file with
    // only non-favourite sections is rejected as well.
    if (file.status() != QSettings::NoError || sections.isEmpty()) {
        log().error(QStringLiteral("import_settings :: aucun favori lisible dans ") + path);
        ZRUserPrompt::instance()->warning(tr("Importer des favoris"),
                                          tr("Ce fichier ne contient aucun favori lisible : ") + path);
        return false;
    }

    const QString exported_set = file.value(kExportedSet, QString()).toString();
    if (!exported_set.isEmpty()) {
        // A single-set file keeps the store's set list. Its set name is only added to that list
        // and made current when it is new.
        sections.removeAll(kSetList);
        Settings registry(QStringLiteral("Défaut"));
        QStringList names = registry.get_global_favorites_groupnames();
        if (!names.contains(exported_set)) {
            names << exported_set;
            registry.set_global_favorites_groupnames(names);
            registry.set_global_favorites_current_groupname(exported_set);
        }
    }

    std::unique_ptr<QSettings> store = Settings::open_store();
    log().info(QStringLiteral("copy_settings "));
    for (const QString& section : sections) {
        file.beginGroup(section);
        // Keys are written under the same section and path as in the file. Store keys the file
        // lacks are kept.
        for (const QString& key : file.allKeys()) {
            // The name of the exported set belongs to the file, not to the store.
            if (section + QLatin1Char('/') + key != kExportedSet)
                store->setValue(section + QLatin1Char('/') + key, file.value(key));
        }
        file.endGroup();
    }
    store->sync();
    return true;
}

void offer_legacy_import(QSettings& store, QSettings& older, const QString& set)
{
    log().info(QStringLiteral("Application SITE EDITION"));
    const int store_groups = int(store.childGroups().size());
    const int older_groups = int(older.childGroups().size());
    log().info(QStringLiteral("SITE groups count  ") + QString::number(store_groups));
    log().info(QStringLiteral("LEGACY groups count        ") + QString::number(older_groups));
    // Runs only on a store with no sections and an older store with at least one. Once the marker
    // below is written, the store has a section, so the offer is not repeated.
    if (store_groups != 0 || older_groups < 1)
        return;
    const bool accepted = ZRUserPrompt::instance()->ask_yes_no(tr("Ancienne configuration détectée"),
                                                               tr("Souhaitez-vous réaliser l'importation ?"));
    if (accepted) {
        // The store is empty, so no group ids clash and the groups keep their older ids.
        copy_settings(set, store, older, QStringLiteral("favoris") + set, QStringLiteral("favoris") + set);
        copy_settings(set, store, older, QStringLiteral("favoris_group") + set,
                      QStringLiteral("favoris_group") + set);
    }
    // The answer is stored either way: "1" when accepted, "0" when declined.
    store.setValue(QStringLiteral("favoris_imported/import"),
                   accepted ? QStringLiteral("1") : QStringLiteral("0"));
    store.sync();
}

void import_legacy_settings(const QString& set)
{
    Http_singleton* conf = Http_singleton::instance();
    QSettings store(conf->settings_organization(), conf->settings_application());
    // Only the application named ZRLegacySite looks for an older store. That store uses the same
    // organization under the name ZRLegacy.
    if (conf->settings_application() != QLatin1String("ZRLegacySite"))
        return;
    QSettings older(conf->settings_organization(), QStringLiteral("ZRLegacy"));
    offer_legacy_import(store, older, set);
}
