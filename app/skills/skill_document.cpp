/*
 * Turns the text of a SKILL.md into a SkillDocument and the text of a manifest into a set of
 * permissions. parseSkillDocument refuses blank text, then picks the front-matter or the heading
 * parser from the first three characters; both trim what they store and take the id from the
 * caller. Permissions go through one name table in both directions. Text that breaks a format rule
 * ends in a SkillFormatError, so callers get a complete result or an exception.
 */
#include "skills/skill_document.h"

#include "core/text.h"

#include <QStringList>

namespace pnd {
namespace {

const QString kFrontMatterMarker = QStringLiteral("---");

// The values index the pattern array in keyPattern, so both lists must keep the same order.
enum class FrontMatterKey { title, name, description };

// The first line of the front matter that starts with "<key>:"; the space
// after the colon may run over line ends, so an empty value takes the next
// non-blank line.
// Folder scans parse on worker threads: each thread keeps its own compiled
// patterns instead of compiling three per document.
const QRegularExpression& keyPattern(FrontMatterKey key) {
  auto make = [](const char* name) { return ecmaRegex(u'^' + QLatin1String(name) + QStringLiteral(":\\s*(.+)$"), false, true); };
  thread_local const QRegularExpression patterns[] = {make("title"), make("name"), make("description")};
  return patterns[int(key)];
}

std::optional<QString> frontMatterValue(const QString& frontMatter, FrontMatterKey key) {
  const QRegularExpressionMatch m = keyPattern(key).match(frontMatter);
  if (!m.hasMatch()) return std::nullopt;
  return trimmed(m.captured(1));
}

struct PermissionName {
  SkillPermission value;
  const char16_t* name;
};

// Both look-ups read this table. A permission without a row would have an empty declaration name
// and be refused in a manifest.
constexpr PermissionName kPermissionNames[] = {
    {SkillPermission::documentRead, u"document.read"},   {SkillPermission::documentWrite, u"document.write"},
    {SkillPermission::canonRead, u"canon.read"},         {SkillPermission::canonWrite, u"canon.write"},
    {SkillPermission::storybeatRead, u"storybeat.read"}, {SkillPermission::storybeatWrite, u"storybeat.write"},
};

}  // namespace

SkillFormatError::SkillFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

SkillDocument parseSkillDocument(const QString& text, const QString& id) {
  if (trimmed(text).isEmpty()) throw SkillFormatError(QStringLiteral("SKILL.md 内容不能为空"));
  // The text is not trimmed first: a blank line or space before "---" sends it to the heading
  // parser.
  return text.startsWith(kFrontMatterMarker) ? parseSkillFrontMatter(text, id) : parseSkillHeadingDocument(text, id);
}

SkillDocument parseSkillFrontMatter(const QString& text, const QString& id) {
  // The first "---" after the opening one closes the front matter, even in
  // the middle of a line.
  const qsizetype close = text.indexOf(kFrontMatterMarker, 3);
  if (close < 0) throw SkillFormatError(QStringLiteral("frontmatter 未闭合"));
  // For "---\nname: A\n---\nHi" the closing marker is at 12: the nine characters from 3 trim to
  // "name: A", and the body from 15 trims to "Hi".
  const QString frontMatter = trimmed(text.mid(3, close - 3));
  SkillDocument doc;
  doc.id = id;
  doc.body = trimmed(text.mid(close + 3));
  // The title wins over the name, and the folder id stands in when neither is there.
  if (auto title = frontMatterValue(frontMatter, FrontMatterKey::title))
    doc.name = *title;
  else
    doc.name = frontMatterValue(frontMatter, FrontMatterKey::name).value_or(id);
  doc.description = frontMatterValue(frontMatter, FrontMatterKey::description).value_or(QString());
  return doc;
}

SkillDocument parseSkillHeadingDocument(const QString& text, const QString& id) {
  const QStringList lines = text.split(u'\n');
  qsizetype title = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Only a first-level heading counts, so "## Setup" is passed over. Lines above the title reach
    // neither the description nor the body.
    if (lines[i].startsWith(QLatin1String("# "))) {
      title = i;
      break;
    }
  }
  if (title < 0) throw SkillFormatError(QStringLiteral("SKILL.md 缺少标题行（# 开头）"));
  SkillDocument doc;
  doc.id = id;
  doc.name = trimmed(lines[title].mid(2));
  QString body;
  for (qsizetype i = title + 1; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // The first quote line with text, anywhere below the title, becomes the description and is
    // left out of the body. Later quote lines stay in the body, because the description is no
    // longer empty.
    if (doc.description.isEmpty() && line.startsWith(QLatin1String("> "))) {
      doc.description = trimmed(line.mid(2));
      continue;
    }
    body += line;
    body += u'\n';
  }
  doc.body = trimmed(body);
  return doc;
}

QString permissionDeclarationName(SkillPermission permission) {
  for (const auto& p : kPermissionNames)
    if (p.value == permission) return QString::fromUtf16(p.name);
  return {};
}

std::optional<SkillPermission> permissionFromDeclaration(const QString& name) {
  for (const auto& p : kPermissionNames)
    if (name == QStringView(p.name)) return p.value;
  return std::nullopt;
}

SkillPermissionSet defaultSkillPermissions() {
  return {SkillPermission::canonRead, SkillPermission::documentRead, SkillPermission::storybeatRead};
}

// Finds the first "requires:" line, collects the block under it and maps each list item to a
// permission. Duplicates collapse in the set.
SkillPermissionSet parseSkillPermissions(const QString& manifestText) {
  const QStringList lines = manifestText.split(u'\n');
  const QLatin1String opener("requires:");
  qsizetype open = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (trimmedStart(lines[i]).startsWith(opener)) {
      open = i;
      break;
    }
  }
  if (open < 0) return defaultSkillPermissions();
  // The block runs over empty and indented lines; text after "requires:" on
  // the opening line is not part of it.
  QStringList block;
  for (qsizetype i = open + 1; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // An unindented line ends the block, so list items must be indented to be read.
    if (!line.isEmpty() && line.at(0) != u' ' && line.at(0) != u'\t') break;
    if (trimmedStart(line).startsWith(opener)) continue;
    block.append(line);
  }
  thread_local const QRegularExpression item = ecmaRegex(QStringLiteral("^\\s*-\\s*(.+)$"), false, true);
  SkillPermissionSet declared;
  // Only lines of the form "- name" match; other lines in the block are passed over without an
  // error.
  auto it = item.globalMatch(trimmed(block.join(u'\n')));
  while (it.hasNext()) {
    const QString name = trimmed(it.next().captured(1));
    const auto permission = permissionFromDeclaration(name);
    // One unknown name rejects the whole manifest, so a misspelt permission is not silently
    // dropped.
    if (!permission) throw SkillFormatError(QStringLiteral("无效的权限声明: ") + name);
    declared.insert(*permission);
  }
  // A block without items counts as no declaration, so a manifest cannot ask for zero permissions
  // this way.
  return declared.empty() ? defaultSkillPermissions() : declared;
}

}  // namespace pnd
