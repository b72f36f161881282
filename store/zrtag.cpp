/*
 * Each of the eight setters stores its value and clears m_untouched. After the first set of any
 * field, even to an empty string, is_untouched() returns false, and no setter turns it back to
 * true.
 */
#include "zrtag.h"

void ZRTag::set_tag_id(const QString& value)
{
    m_tag_id = value;
    m_untouched = false;
}

void ZRTag::set_tag_datetime(const QString& value)
{
    m_tag_datetime = value;
    m_untouched = false;
}

void ZRTag::set_tag_cam_id(const QString& value)
{
    m_tag_cam_id = value;
    m_untouched = false;
}

void ZRTag::set_tag_user_id(const QString& value)
{
    m_tag_user_id = value;
    m_untouched = false;
}

void ZRTag::set_tag_name(const QString& value)
{
    m_tag_name = value;
    m_untouched = false;
}

void ZRTag::set_tag_created_at(const QString& value)
{
    m_tag_created_at = value;
    m_untouched = false;
}

void ZRTag::set_tag_description(const QString& value)
{
    m_tag_description = value;
    m_untouched = false;
}

void ZRTag::set_file_encoded_at(const QString& value)
{
    m_file_encoded_at = value;
    m_untouched = false;
}
