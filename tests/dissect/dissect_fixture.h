#pragma once

// What the dissection tests share: generated files (TXT in any encoding,
// .docx archives written with libzip) on top of the quick-tool rig.

#include "tools_fixture.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <zip.h>

namespace pnd::test {

// A ZIP archive of the given entries, as bytes.
inline QByteArray zipBytes(const QList<QPair<QString, QByteArray>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  zip_source_keep(source);
  for (const auto& [name, data] : entries) {
    auto* copy = static_cast<char*>(malloc(size_t(std::max<qsizetype>(1, data.size()))));
    memcpy(copy, data.constData(), size_t(data.size()));
    zip_source_t* entry = zip_source_buffer(archive, copy, zip_uint64_t(data.size()), 1);
    zip_file_add(archive, name.toUtf8().constData(), entry, ZIP_FL_OVERWRITE);
  }
  zip_close(archive);
  QByteArray out;
  if (zip_source_open(source) == 0) {
    char buffer[65536];
    zip_int64_t got;
    while ((got = zip_source_read(source, buffer, sizeof buffer)) > 0) out.append(buffer, qsizetype(got));
    zip_source_close(source);
  }
  zip_source_free(source);
  return out;
}

inline QByteArray docxOf(const QStringList& paragraphs) {
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>";
  for (const QString& p : paragraphs) xml += "<w:p><w:r><w:t>" + p.toUtf8() + "</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  return zipBytes({{QStringLiteral("[Content_Types].xml"), "<Types/>"}, {QStringLiteral("word/document.xml"), xml}});
}

}  // namespace pnd::test
