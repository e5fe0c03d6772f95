#pragma once

// The rules of the online library's screens that need no widget: the
// identifier a local folder proposes, the refusals of an identifier and of a
// file set before anything is sent, the size and feedback texts, and the two
// look-ups of local folders (the files a submission carries, the folder a
// submission's sync record points at).

#include "skills/plaza_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace pnd {

class SkillStore;

// Relative path → text, in the store's order (SKILL.md first).
using UploadFileSet = QList<QPair<QString, QString>>;

inline constexpr int kSlugMinChars = 2;
inline constexpr int kSlugMaxChars = 64;

// 32-bit FNV-1a over the UTF-16 code units, 8 lower-case hex digits.
QString fnv1aHex(const QString& text);
bool isValidSlug(const QString& text);
// The folder name itself when it is an identifier, else its allowed
// characters ("-" for the others), else "skill-" + fnv1aHex.
QString slugFromName(const QString& name);
std::optional<QString> slugProblem(const QString& text);
// The guide line under the identifier field, from the picked folder alone.
QString slugFieldGuide(const std::optional<QString>& pickedSkillId);
// None while the field is blank.
std::optional<QString> slugFieldError(const QString& fieldText);

// "N KB" from 1024 bytes on (nearest, halves up), else "N B".
QString formatUploadSize(qint64 bytes);
// The same rule for the library's own size texts.
QString plazaSizeText(qint64 bytes);
// "暂无反馈" below five marks, else "好用 N 人".
QString plazaCardFeedbackText(const PlazaSkill& s);
// "暂无反馈" below five marks, else "好用 N 人 · 不好用 M 人".
QString plazaFeedbackText(const PlazaSkill& s);
PlazaSkill withFeedback(PlazaSkill s, const PlazaFeedbackResult& r);

// The first reason the set may not be uploaded, or none: no file, no
// SKILL.md, more than 50 files, a file over 204,800 UTF-8 bytes, more than
// 2 MiB in all.
std::optional<QString> uploadFilesProblem(const UploadFileSet& files);
// The uploadable text files of <root>/<folder> that read as UTF-8; none
// when there is none.
QCoro::Task<std::optional<UploadFileSet>> loadUploadFiles(SkillStore* store, QString folderName);
// The folder of the root whose sync record names this library id, or none.
QCoro::Task<std::optional<QString>> findFolderBySyncedId(SkillStore* store, QString libraryId);

}  // namespace pnd
