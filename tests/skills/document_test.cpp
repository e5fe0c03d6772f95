// SKILL.md in both forms and the permission block of manifest.yaml.
#include "skills/skill_document.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The text is the input; the other three are the expected fields. All are UTF-8 and are decoded in
// the test.
struct DocCase {
  const char* label;
  const char* text;
  const char* name;
  const char* description;
  const char* body;
};

// The expected values fix the exact scanning rules. Front matter ends at the next "---" even
// inside a value: "title: a---b" gives the title "a" and a body starting with "b". An empty
// "title:" takes the following line as its value, yet that line still counts for its own key, so
// "description: x" becomes the name while "x" becomes the description. In the heading form the
// first filled quote is taken out of the body as the description, and later quotes stay in it.
const DocCase kDocCases[] = {
    {"front matter title", "---\ntitle: A\n---\nBody", "A", "", "Body"},
    {"front matter name and description, no body", "---\nname: B\ndescription: d\n---\n", "B", "d", ""},
    {"title wins over name", "---\nname: N\ntitle: T\n---\nx", "T", "", "x"},
    {"neither title nor name gives the folder name", "---\ndescription: only\n---\nx", "folder", "only", "x"},
    {"empty value takes the next line whole", "---\ntitle:\ndescription: x\n---", "description: x", "x", ""},
    {"closing marker inside a line", "---\ntitle: a---b\n---\nrest", "a", "", "b\n---\nrest"},
    {"indented and capitalised keys are no keys", "---\nname: N\n  title: X\nTitle: Y\n---\nz", "N", "", "z"},
    {"quotes stay part of the value", "---\ntitle: \"Q\"\ntype: lightweight\n---\nb", "\"Q\"", "", "b"},
    {"first matching line wins", "---\ntitle: one\ntitle: two\n---\n", "one", "", ""},
    {"leading blank line means heading form", "\n---\n# H\nbody", "H", "", "body"},
    {"heading with description", "# 名字\n\n> 说明\n正文", "名字", "说明", "正文"},
    {"lines before the title dropped", "intro\n# T\n## Part\n> d\n> more", "T", "d", "## Part\n> more"},
    {"an empty quote lets a later one describe", "# T\n> \nx\n> real", "T", "real", "x"},
    {"later titles are body lines", "# T\ntext\n# Second", "T", "", "text\n# Second"},
    {"carriage returns trimmed from values", "# T\r\n> d\r\nline\r\n", "T", "d", "line"},
};

}  // namespace

// The id is the folder argument whatever the text says; the name falls back to the same argument
// when front matter has neither title nor name.
TEST(SkillDocument, ParsesBothForms) {
  for (const DocCase& c : kDocCases) {
    SCOPED_TRACE(c.label);
    const SkillDocument d = parseSkillDocument(QString::fromUtf8(c.text), QStringLiteral("folder"));
    EXPECT_EQ(d.id, QStringLiteral("folder"));
    EXPECT_EQ(d.name, QString::fromUtf8(c.name));
    EXPECT_EQ(d.description, QString::fromUtf8(c.description));
    EXPECT_EQ(d.body, QString::fromUtf8(c.body));
  }
}

// Whitespace alone counts as empty, the ideographic space U+3000 included. A title needs a single
// "#" followed by a space, so neither "## sub" nor "#NoSpace" will do.
TEST(SkillDocument, FormatErrorsCarryTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "SKILL.md 内容不能为空"},
      {" \n\t\u3000", "SKILL.md 内容不能为空"},
      {"---\ntitle: open", "frontmatter 未闭合"},
      {"no title\n## sub", "SKILL.md 缺少标题行（# 开头）"},
      {"#NoSpace", "SKILL.md 缺少标题行（# 开头）"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parseSkillDocument(QString::fromUtf8(text), QStringLiteral("x"));
      // Reached when nothing was thrown; without it a text that parses would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const SkillFormatError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(message));
    }
  }
}

TEST(SkillPermissions, ReadsTheRequiresBlock) {
  using P = SkillPermission;
  // An unindented key such as "other: 1" ends the block, so the canon.write after it is not
  // granted, whereas an indented line without a dash is skipped. A repeated permission counts
  // once. An inline list or a block without entries gives the defaults instead of an empty set.
  const std::pair<const char*, SkillPermissionSet> cases[] = {
      {"requires:\n  - canon.write\n  - document.read", {P::canonWrite, P::documentRead}},
      {"requires:\n  - canon.read\nother: 1\n  - canon.write", {P::canonRead}},
      {"name: x\n  requires:\n\t- storybeat.write\n\n  - storybeat.write", {P::storybeatWrite}},
      {"requires:\n  requires:\n  - document.write", {P::documentWrite}},
      {"requires:\n  no dash here\n  - canon.write", {P::canonWrite}},
      {"requires: [canon.write]", defaultSkillPermissions()},
      {"requires:\n\n", defaultSkillPermissions()},
      {"name: no block", defaultSkillPermissions()},
      {"", defaultSkillPermissions()},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseSkillPermissions(QString::fromUtf8(text)), expected);
  }
  // Pins the defaults by value, since the cases above compare with whatever the function returns.
  EXPECT_EQ(defaultSkillPermissions(), (SkillPermissionSet{P::canonRead, P::documentRead, P::storybeatRead}));
}

// One unknown name fails the whole parse, even next to a valid canon.read, and case matters:
// "Canon.Read" is unknown.
TEST(SkillPermissions, UnknownDeclarationFails) {
  for (const char* text : {"requires:\n  - Canon.Read", "requires:\n  - canon.read\n  - network"}) {
    SCOPED_TRACE(text);
    try {
      parseSkillPermissions(QString::fromUtf8(text));
      ADD_FAILURE() << "parsed";
    } catch (const SkillFormatError& e) {
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("无效的权限声明: "))) << e.message().toStdString();
    }
  }
  // Checks that the message repeats the name as written. A parse that succeeds needs no failure
  // here, because the loop above already reports it for the same text.
  try {
    parseSkillPermissions(QStringLiteral("requires:\n  - Canon.Read"));
  } catch (const SkillFormatError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无效的权限声明: Canon.Read"));
  }
  // Each name must survive the trip to the enum value and back, so the two mappings have to change
  // together.
  for (const char* name : {"document.read", "document.write", "canon.read", "canon.write", "storybeat.read", "storybeat.write"}) {
    const auto p = permissionFromDeclaration(QString::fromLatin1(name));
    ASSERT_TRUE(p.has_value()) << name;
    EXPECT_EQ(permissionDeclarationName(*p), QString::fromLatin1(name));
  }
}
