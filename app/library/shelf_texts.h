#pragma once

// The small texts of the bookshelf screens: word counts, relative times,
// dates, and the import name of a project package.

#include <QDateTime>
#include <QString>

namespace pnd {

// 1234567 → "1,234,567" (a leading "-" for negative numbers).
QString formatThousands(qint64 n);
// formatThousands + " 字".
QString formatWordCount(qint64 n);
// "刚刚", "N 分钟前", "N 小时前", "N 天前", else yyyy-MM-dd (local).
QString formatRelativeTime(const QDateTime& time, const QDateTime& now);
// yyyy-MM-dd HH:mm, local.
QString formatDateTimeMinute(const QDateTime& time);

}  // namespace pnd
