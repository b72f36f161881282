// Favourite groups of the current set.

#include "settings.h"
#include "settingslog.h"

#include <algorithm>

namespace {
const QString kName = QStringLiteral("group_name");
const QString kCollapsed = QStringLiteral("group_collapsed");
const QString kColor = QStringLiteral("group_color");
} // namespace

// Returns -1 for an empty list, so a caller adding 1 gets id 0. Otherwise it returns the largest
// id read as base 10, with non-numeric or negative ids counting as 0. For {"0","2","5"} it returns
// 5.
int Settings::highest_group_id(const QStringList& ids)
{
    if (ids.isEmpty())
        return -1;
    int last = 0;
    for (const QString& id : ids)
        last = std::max(last, id.toInt(nullptr, 10));
    return last;
}

int Settings::get_last_favoris_group() const
{
    const QStringList ids = child_groups(groups_section());
    for (const QString& id : ids)
        settings_log_tight().info(QStringLiteral("get_last_favoris_group + ") + id);
    return highest_group_id(ids);
}

void Settings::add_favoris_group(const QString& name)
{
    // A new group gets one past the highest id, not the first gap. With ids 0, 2 and 5 it is
    // stored under "6", and with none under "0".
    const QString id = QString::number(get_last_favoris_group() + 1);
    m_store->setValue(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kName, name);
}

QString Settings::get_favoris_group_name(const QString& id) const
{
    // Unknown ids give an empty name. A known group with no stored name reports its id as its
    // name.
    if (!child_groups(groups_section()).contains(id))
        return QString();
    return m_store->value(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kName, id).toString();
}

QString Settings::get_favoris_group_id(const QString& name) const
{
    // When several groups share the name, the one listed last wins. No match leaves the result
    // empty.
    QString found;
    for (const QString& id : child_groups(groups_section()))
        if (m_store->value(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kName, QString())
                .toString() == name)
            found = id;
    return found;
}

QStringList Settings::get_favoris_group_names() const
{
    QStringList names;
    // There is one entry per group, with the id standing in for a missing name, so the list can
    // hold duplicates.
    for (const QString& id : child_groups(groups_section()))
        names << m_store->value(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kName, id)
                     .toString();
    return names;
}

bool Settings::get_favoris_group_collapsed(const QString& id) const
{
    if (!child_groups(groups_section()).contains(id))
        return false;
    return m_store->value(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kCollapsed, false)
        .toBool();
}

void Settings::set_favoris_group_collapsed(const QString& id, bool collapsed)
{
    // Setters do nothing for an unknown id, so they cannot create a group entry. Getters report
    // false or empty for such an id.
    if (child_groups(groups_section()).contains(id))
        m_store->setValue(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kCollapsed,
                          collapsed);
}

QString Settings::get_favoris_group_color(const QString& id) const
{
    if (!child_groups(groups_section()).contains(id))
        return QString();
    return m_store->value(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kColor, QString())
        .toString();
}

void Settings::set_favoris_group_color(const QString& id, const QString& color)
{
    if (child_groups(groups_section()).contains(id))
        m_store->setValue(groups_section() + QLatin1Char('/') + id + QLatin1Char('/') + kColor, color);
}

void Settings::remove_favoris_group(const QString& name)
{
    QStringList removed;
    // Every group carrying this name is removed, not just the first. Their ids are collected for
    // the clean-up below.
    for (const QString& id : child_groups(groups_section())) {
        const QString path = groups_section() + QLatin1Char('/') + id;
        if (m_store->value(path + QLatin1Char('/') + kName, QString()).toString() != name)
            continue;
        settings_log_tight().info(QStringLiteral("remove child + ") + name);
        // Removing the id's path drops its name, collapsed flag and colour together.
        m_store->remove(path);
        removed << id;
    }
    // The next group can take a removed id again: its favourites must not silently
    // join that new group.
    for (const QString& key : favoris_keys())
        if (removed.contains(get_favoris_group(key)))
            m_store->setValue(fav_path(key, QStringLiteral("serv_group")), QString());
}

void Settings::remove_all_favoris_groups()
{
    // Every group goes at once, and each favourite's group field is emptied, so none keeps an id
    // that add_favoris_group may hand out again.
    m_store->remove(groups_section());
    for (const QString& key : favoris_keys())
        m_store->setValue(fav_path(key, QStringLiteral("serv_group")), QString());
}

void Settings::refresh_favoris_group_id(const QString& id)
{
    settings_log_tight().info(QStringLiteral("refresh_favoris_group_id  : setValue + ") + id);
    // Numbers the favourites of this group 0, 1, 2 and so on under field "0", in favoris_keys
    // order. Favourites of other groups are not touched.
    int counter = 0;
    for (const QString& key : favoris_keys())
        if (get_favoris_group(key) == id)
            m_store->setValue(fav_path(key, QStringLiteral("0")), counter++);
}
