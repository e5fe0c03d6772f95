/*
 * Prepares a local skill for submission to the online library and words the related texts on
 * screen. A folder name is turned into a slug, which the field checks then judge by the same rule
 * that accepted it. loadUploadFiles collects the folder's texts through the store and
 * uploadFilesProblem measures the set against the limits. findFolderBySyncedId goes the other way,
 * from a library id back to the local folder. The checks return the message to show, or none when
 * nothing is wrong.
 */
#include "skills/plaza_publishing.h"

#include "core/text.h"
#include "skills/plaza_sync.h"
#include "skills/skill_store.h"

#include <QDir>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace pnd {
namespace {

// ASCII only on purpose of the ranges: accented letters and full-width digits do not pass.
bool slugChar(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'-';
}

// A string of nothing but dashes comes out empty, as start then meets end.
QString stripDashes(QString s) {
  qsizetype start = 0, end = s.size();
  while (start < end && s.at(start) == u'-') ++start;
  while (end > start && s.at(end - 1) == u'-') --end;
  return s.mid(start, end - start);
}

// Limits count encoded bytes, not QString units: "中" is one unit but three bytes.
qint64 utf8Bytes(const QString& text) { return text.toUtf8().size(); }

// Both kinds of mark count together: 3 useful and 2 not useful are enough, 4 and 0 are not.
bool enoughMarks(const PlazaSkill& s) { return s.usefulCount + s.notUsefulCount >= 5; }

}  // namespace

// FNV-1a with 32 bits, fed whole UTF-16 units instead of bytes. The multiplication wraps in
// quint32, and padding keeps the result at eight digits. Empty text gives the start value,
// 811c9dc5.
QString fnv1aHex(const QString& text) {
  quint32 h = 2166136261u;
  for (const QChar unit : text) {
    h ^= unit.unicode();
    h *= 16777619u;
  }
  return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

bool isValidSlug(const QString& text) {
  if (text.size() < kSlugMinChars || text.size() > kSlugMaxChars) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return slugChar(c.unicode()); });
}

// Keeps a valid name, otherwise drops blanks and dots and turns other foreign characters into
// dashes. "我的 Skill.v2" becomes "--Skillv2", then "-Skillv2", then "Skillv2". When the outcome is
// still not valid, a hash of the name is used, so the same name always gets the same slug.
QString slugFromName(const QString& name) {
  const QString t = trimmed(name);
  if (isValidSlug(t)) return t;
  QString out;
  for (const char32_t cp : t.toUcs4()) {
    if (cp == U' ' || cp == 0x3000 || cp == U'.' || cp == U'\t' || cp == U'\n' || cp == U'\r') continue;
    if (slugChar(cp)) out.append(QChar(char16_t(cp)));
    else out.append(u'-');
  }
  QString collapsed;
  for (const QChar c : out)
    if (!(c == u'-' && collapsed.endsWith(u'-'))) collapsed.append(c);
  collapsed = stripDashes(collapsed);
  // The cut can land just behind a dash, so the ends are stripped once more.
  if (collapsed.size() > kSlugMaxChars) collapsed = stripDashes(collapsed.left(kSlugMaxChars));
  if (isValidSlug(collapsed)) return collapsed;
  return QStringLiteral("skill-") + fnv1aHex(t.isEmpty() ? name : t);
}

// Judges the trimmed text. Length is tested before the characters, so the last message is reached
// only when the length is right and a character is at fault.
std::optional<QString> slugProblem(const QString& text) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return QStringLiteral("这个 skill 还没有标识 —— 挑完 skill 后这里会自动按本地名字生成一个。");
  if (t.size() < kSlugMinChars)
    return QStringLiteral("标识至少 %1 个字符（现在 %2 个）—— 再加一点").arg(kSlugMinChars).arg(t.size());
  if (t.size() > kSlugMaxChars)
    return QStringLiteral("标识最多 %1 个字符（现在 %2 个）—— 短一点再传").arg(kSlugMaxChars).arg(t.size());
  if (!isValidSlug(t))
    return QStringLiteral("标识只能用字母、数字、下划线（_）和连字符（-）—— 中文、空格、点号这些都不行，改一改再传");
  return std::nullopt;
}

QString slugFieldGuide(const std::optional<QString>& picked) {
  if (!picked) return QStringLiteral("先挑一个要投稿的技能，这里会自动填上它在 skill技能库里的标识");
  const QString proposed = slugFromName(*picked);
  // Compared with the untrimmed folder name, so a name that only lost outer spaces is also
  // reported as rewritten.
  if (proposed == *picked) return QStringLiteral("skill技能库里的唯一标识；本地文件夹名本来就是合法标识，原样使用");
  return QStringLiteral("本地文件夹名「") + *picked + QStringLiteral("」当不了标识（只许字母、数字、下划线、连字符），已自动转写成「") +
         proposed + QStringLiteral("」；不满意可以在这里改");
}

std::optional<QString> slugFieldError(const QString& fieldText) {
  // A field still empty is no error here, unlike in slugProblem, which reports it.
  if (trimmed(fieldText).isEmpty()) return std::nullopt;
  return slugProblem(fieldText);
}

// Rounds to the nearest KB: 1023 stays "1023 B", 1024 is "1 KB" and 1536 is "2 KB".
QString formatUploadSize(qint64 n) {
  if (n > 1023) return QString::number(std::llround(double(n) / 1024.0)) + QStringLiteral(" KB");
  return QString::number(n) + QStringLiteral(" B");
}

QString plazaSizeText(qint64 bytes) { return formatUploadSize(bytes); }

QString plazaCardFeedbackText(const PlazaSkill& s) {
  if (!enoughMarks(s)) return QStringLiteral("暂无反馈");
  return QStringLiteral("好用 %1 人").arg(s.usefulCount);
}

QString plazaFeedbackText(const PlazaSkill& s) {
  if (!enoughMarks(s)) return QStringLiteral("暂无反馈");
  return QStringLiteral("好用 %1 人 · 不好用 %2 人").arg(s.usefulCount).arg(s.notUsefulCount);
}

PlazaSkill withFeedback(PlazaSkill s, const PlazaFeedbackResult& r) {
  s.usefulCount = r.usefulCount;
  s.notUsefulCount = r.notUsefulCount;
  s.myFeedback = r.myFeedback;
  return s;
}

// Returns the first problem found, with the cheap checks ahead of the byte counts. Sizes exactly
// at a limit pass. The total is judged after the loop, so a single oversized file is named before
// the sum is.
std::optional<QString> uploadFilesProblem(const UploadFileSet& files) {
  if (files.isEmpty()) return QStringLiteral("这个技能里一个可投稿的文件都没有");
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.first == u"SKILL.md"; }))
    return QStringLiteral("缺少主文件 SKILL.md —— 没有它的文件夹不算一个 skill，传上去别人也装不上");
  if (files.size() > kPlazaMaxFiles)
    return QStringLiteral("文件太多（%1 个），一个 skill 最多 %2 个").arg(files.size()).arg(kPlazaMaxFiles);
  qint64 sum = 0;
  for (const auto& [path, text] : files) {
    const qint64 bytes = utf8Bytes(text);
    if (bytes > kPlazaMaxFileBytes)
      return QStringLiteral("「") + path + QStringLiteral("」") + formatUploadSize(bytes) + QStringLiteral("，超过上限 ") +
             formatUploadSize(kPlazaMaxFileBytes) + QStringLiteral("（单个文件）—— 先精简一下");
    sum += bytes;
  }
  if (sum > kPlazaMaxTotalBytes)
    return QStringLiteral("整个 skill ") + formatUploadSize(sum) + QStringLiteral("，超过上限 ") + formatUploadSize(kPlazaMaxTotalBytes) +
           QStringLiteral("（所有文件加一起）—— 把附属文件精简一下再传");
  return std::nullopt;
}

QCoro::Task<std::optional<UploadFileSet>> loadUploadFiles(SkillStore* store, QString folderName) {
  if (!store) co_return std::nullopt;
  // The store may be destroyed during any await, so the loop checks this guard before each read.
  // Files are read one after another and keep the order of the listing.
  QPointer<SkillStore> guard(store);
  auto listing = store->listSkillTextFiles(folderName);
  const QStringList names = co_await std::move(listing);
  if (names.isEmpty()) co_return std::nullopt;
  UploadFileSet files;
  for (const QString& name : names) {
    if (!guard) co_return std::nullopt;
    auto reading = guard->readSkillTextFile(folderName, name);
    const std::optional<QString> text = co_await std::move(reading);
    // Unreadable or not UTF-8: left out, as it could not be shown either.
    if (text) files.append({name, *text});
  }
  // Listed files of which none could be read count as nothing to upload. A set without SKILL.md is
  // still returned, for uploadFilesProblem to report.
  if (files.isEmpty()) co_return std::nullopt;
  co_return files;
}

QCoro::Task<std::optional<QString>> findFolderBySyncedId(SkillStore* store, QString libraryId) {
  const QString id = trimmed(libraryId);
  if (id.isEmpty() || !store) co_return std::nullopt;
  const auto root = store->resolveRootNow();
  if (root.isFailure()) co_return std::nullopt;
  const QDir dir(root.value());
  if (!dir.exists()) co_return std::nullopt;
  // Folders without a readable sync record are passed over. The listing is unsorted, so if two
  // folders carry the same id, whichever is listed first is returned.
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    const auto record = readPlazaSyncIn(dir.filePath(name));
    if (record && record->id == id) co_return name;
  }
  co_return std::nullopt;
}

}  // namespace pnd
