/*
 * Checks the small shared helpers: mutation errors, microsecond times, text and regular
 * expressions, path rules, and JSON reading and dumping. The helpers are called directly and
 * compared with fixed results, mostly from case tables in which a null, empty or false expectation
 * means the input must be refused. Two things reach outside the process's own values: the confined
 * path test makes real folders and a link under a TempHome, and the wall time test sets its own
 * time zone.
 */
#include "core/json.h"
#include "core/micro_time.h"
#include "core/mutation_result.h"
#include "core/paths.h"
#include "core/text.h"

#include "local_zone.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

// An error may carry a code that has no kind, such as NOT_FOUND, or no code at all. Codes are
// matched with their letter case, so path_escape is not PATH_ESCAPE.
TEST(MutationResult, CodesAndKinds) {
  EXPECT_FALSE(MutationError(QStringLiteral("File not found: a"), QStringLiteral("NOT_FOUND")).kind().has_value());
  EXPECT_EQ(MutationError(QStringLiteral("PATH_ESCAPE: ../a"), QStringLiteral("PATH_ESCAPE")).kind(),
            MutationErrorCode::pathEscape);
  EXPECT_EQ(MutationError(QStringLiteral("x"), MutationErrorCode::storageFailure).code(), QStringLiteral("STORAGE_FAILURE"));
  const MutationError plain(QStringLiteral("设置保存失败"));
  EXPECT_FALSE(plain.code().has_value());
  EXPECT_FALSE(plain.kind().has_value());
  EXPECT_EQ(mutation_error_code::fromCode(QStringLiteral("path_escape")), std::nullopt);
  EXPECT_EQ(mutation_error_code::fromCode(QStringLiteral("REVISION_CONFLICT")), MutationErrorCode::revisionConflict);
  EXPECT_EQ(mutation_error_code::fromCode(std::optional<QString>{}), std::nullopt);
}

// The same error passes from an int result through a void one to a QString one. Message and kind
// must survive each change of value type.
TEST(MutationResult, ErrorsPassUpUnchanged) {
  auto inner = [] { return MutationResult<int>::failure(MutationError(QStringLiteral("REVISION_CONFLICT: a"), QStringLiteral("REVISION_CONFLICT"))); };
  auto middle = [&]() -> VoidResult {
    auto r = inner();
    if (auto* e = r.errorOrNull()) return VoidResult::failure(*e);
    return VoidResult::success();
  };
  auto outer = [&]() -> MutationResult<QString> {
    auto r = middle();
    if (auto* e = r.errorOrNull()) return MutationResult<QString>::failure(*e);
    return MutationResult<QString>::success({});
  };
  const auto r = outer();
  ASSERT_NE(r.errorOrNull(), nullptr);
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("REVISION_CONFLICT: a"));
  EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::revisionConflict);
  const auto ok = VoidResult::success();
  EXPECT_EQ(ok.errorOrNull(), nullptr);
  // fold runs just the branch that fits, so a success gives 1 and not 2.
  EXPECT_EQ(ok.fold([] { return 1; }, [](const MutationError&) { return 2; }), 1);
}

TEST(MicroTime, IsoRoundTripsToTheMicrosecond) {
  const auto t = MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.123456Z"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->toIsoUtc(), QStringLiteral("2026-03-01T08:15:30.123456Z"));
  EXPECT_EQ(t->toIsoUtcMillis(), QStringLiteral("2026-03-01T08:15:30.123Z"));
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  // An offset is taken off to reach UTC, with or without its colon: 16:15 at +08:00 is 08:15.
  // Digits past the sixth are cut, not rounded: .1234567891 gives .123456. The 30th of February
  // and a date without a time are refused.
  const Case cases[] = {
      {"2026-03-01T16:15:30.123456+08:00", "2026-03-01T08:15:30.123456Z"},
      {"2026-03-01T08:15:30+0000", "2026-03-01T08:15:30.000000Z"},
      {"2026-03-01T08:15:30.1234567891Z", "2026-03-01T08:15:30.123456Z"},
      {"2026-03-01 08:15:30.5Z", "2026-03-01T08:15:30.500000Z"},
      {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000Z"},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-03-01", nullptr},
      {"garbage", nullptr},
  };
  for (const Case& c : cases) {
    const auto p = MicroTime::parseIso(QString::fromLatin1(c.text));
    // A refused text has no value to compare, so the loop moves on before p is read.
    if (!c.utc) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->toIsoUtc(), QString::fromLatin1(c.utc)) << c.text;
  }
  // Rounds down, not towards zero: one microsecond before 1970 belongs to millisecond -1, where
  // plain integer division would give 0.
  EXPECT_EQ(MicroTime::fromMicros(-1).millis(), -1);
  // The local form carries its offset as ±HH:MM.
  EXPECT_TRUE(ecmaRegex(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}[+-]\\d{2}:\\d{2}$"))
                  .match(t->toIsoLocal())
                  .hasMatch())
      << t->toIsoLocal().toStdString();
}

// Wall times without a zone are read in the local zone, with the offset in
// force at that time, on both sides of a change to summer time and before
// 1970; the local form gives the same wall time back.
TEST(MicroTime, LocalWallTimesTakeTheOffsetOfTheirDay) {
  // A POSIX zone rule, in which CET-1 means one hour ahead of UTC. Summer time runs from the last
  // Sunday of March to the last Sunday of October. The object is made before the first parse and
  // lives to the end of the test.
  test::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* local;
    const char* utc;
    const char* localForm;
  };
  const Case cases[] = {
      {"2026-01-15T12:00:00", "2026-01-15T11:00:00.000000Z", "2026-01-15T12:00:00.000000+01:00"},
      {"2026-07-15T12:00:00", "2026-07-15T10:00:00.000000Z", "2026-07-15T12:00:00.000000+02:00"},
      {"2026-03-29T01:59:59", "2026-03-29T00:59:59.000000Z", "2026-03-29T01:59:59.000000+01:00"},
      {"2026-03-29T03:00:00", "2026-03-29T01:00:00.000000Z", "2026-03-29T03:00:00.000000+02:00"},
      {"1969-12-31T23:59:59.500", "1969-12-31T22:59:59.500000Z", "1969-12-31T23:59:59.500000+01:00"},
  };
  // On 29 March 01:59:59 is still at +01:00 and 03:00:00 already at +02:00. In UTC they are
  // 00:59:59 and 01:00:00, one second apart, as they should be across the skipped hour.
  for (const Case& c : cases) {
    const auto t = MicroTime::parseIso(QString::fromLatin1(c.local));
    ASSERT_TRUE(t) << c.local;
    EXPECT_EQ(t->toIsoUtc(), QString::fromLatin1(c.utc)) << c.local;
    EXPECT_EQ(t->toIsoLocal(), QString::fromLatin1(c.localForm)) << c.local;
  }
}

TEST(Text, EcmaTrimAndRegex) {
  // The ideographic space, the byte order mark and the no-break space all count as white space
  // here.
  EXPECT_EQ(trimmed(QStringLiteral("\u3000\uFEFF 标题 \u00A0\n")), QStringLiteral("标题"));
  EXPECT_EQ(trimmed(QStringLiteral("\u200B")), QStringLiteral("\u200B"));  // zero-width space is not white space
  // "$" is the very end, not before a final line break.
  EXPECT_FALSE(ecmaRegex(QStringLiteral("abc$")).match(QStringLiteral("abc\n")).hasMatch());
  EXPECT_TRUE(ecmaRegex(QStringLiteral("abc$")).match(QStringLiteral("xabc")).hasMatch());
  // With the third argument true, "$" also matches before a line break inside the text.
  EXPECT_TRUE(ecmaRegex(QStringLiteral("abc$"), false, true).match(QStringLiteral("abc\nx")).hasMatch());
  EXPECT_TRUE(ecmaRegex(QStringLiteral("^\\s+$")).match(QStringLiteral("\u3000\uFEFF")).hasMatch());
  // \s must keep its wide meaning inside brackets as well, and "$" inside brackets, two lines
  // below, is a plain character.
  EXPECT_TRUE(ecmaRegex(QStringLiteral("[\\s,]+")).match(QStringLiteral("\u3000")).hasMatch());
  EXPECT_FALSE(ecmaRegex(QStringLiteral("\\S")).match(QStringLiteral("\uFEFF")).hasMatch());
  EXPECT_TRUE(ecmaRegex(QStringLiteral("[$]")).match(QStringLiteral("$")).hasMatch());
  EXPECT_FALSE(ecmaRegex(QStringLiteral("^\\d$")).match(QStringLiteral("٣")).hasMatch());  // ASCII digits only
  // The emoji takes two UTF-16 units, so a cut at 2 would split it; the half is dropped and only a
  // is left. A cut at 3 falls just after the pair and keeps it.
  EXPECT_EQ(cutUtf16(QStringLiteral("a😀b"), 2), QStringLiteral("a"));
  // Runs of digits are compared as numbers, so 2 comes before 10.
  EXPECT_LT(compareNatural(QStringLiteral("第2章"), QStringLiteral("第10章")), 0);
  EXPECT_LT(compareNatural(QStringLiteral("第02章"), QStringLiteral("第3章")), 0);
  // Leading zeros do not count, so a result of 0 does not mean the two texts are identical.
  EXPECT_EQ(compareNatural(QStringLiteral("a007"), QStringLiteral("a7")), 0);
  EXPECT_GT(compareNatural(QStringLiteral("b"), QStringLiteral("a10")), 0);
  EXPECT_LT(compareNatural(QStringLiteral("第1章"), QStringLiteral("第1章-2")), 0);
  EXPECT_EQ(cutUtf16(QStringLiteral("a😀b"), 3), QStringLiteral("a😀"));
}

TEST(Paths, ConfinedPathStaysInsideAfterLinks) {
  test::TempHome home;
  const QString root = home.documents() + QStringLiteral("/Pendraleth/小说");
  QDir().mkpath(root + QStringLiteral("/章节内容"));
  QDir().mkpath(home.home() + QStringLiteral("/outside"));
  // This link lies inside root but leads out of it, so the text of escape/x.md looks harmless and
  // only resolving the link shows where it goes.
  QFile::link(home.home() + QStringLiteral("/outside"), root + QStringLiteral("/escape"));
  struct Case {
    QString rel;
    bool allowed;
  };
  // A ".." is accepted as long as the result stays inside root, and so are folders that do not
  // exist yet. Absolute paths, drive letters and control characters are refused.
  const Case cases[] = {
      {QStringLiteral("章节内容/第1章.md"), true},
      {QStringLiteral("章节内容/../小说资料/人物库.md"), true},
      {QStringLiteral("新建/深层/文件.md"), true},
      {QStringLiteral("../outside/x.md"), false},
      {QStringLiteral("escape/x.md"), false},  // a link out of the folder
      {QStringLiteral("/etc/passwd"), false},
      {QStringLiteral("C:/x.md"), false},
      {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
      {QStringLiteral("a\nb"), false},
  };
  for (const Case& c : cases) {
    const auto p = confinedPath(root, c.rel);
    EXPECT_EQ(p.has_value(), c.allowed) << c.rel.toStdString();
    if (p) {
      // The result has its links resolved, so it is compared with the canonical root; root as
      // spelled could differ if a link lay above it.
      EXPECT_TRUE(p->startsWith(QFileInfo(root).canonicalFilePath())) << p->toStdString();
    }
  }
  EXPECT_TRUE(samePath(QStringLiteral("/a/b/../c/"), QStringLiteral("/a/c")));
  EXPECT_FALSE(samePath(QStringLiteral("/a/C"), QStringLiteral("/a/c")));
  // Sharing the first characters is not enough: /a/bc starts with /a/b but is a sibling of it, not
  // a child.
  EXPECT_FALSE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/a/bc")));
  EXPECT_EQ(joinPath(QStringLiteral("a/"), QStringLiteral("/b")), QStringLiteral("a/b"));
}

// The one key paths are compared and indexed by. On Linux letter case and a
// backslash are part of a name; only the separators' spelling is cleaned.
TEST(Paths, OneCompareKey) {
  // An empty path keeps an empty key. The Windows row differs in two ways: backslashes become
  // slashes and letters become small.
  const struct {
    QString path;
    QString key;
  } cases[] = {
      {QStringLiteral("/w/Novel//"), QStringLiteral("/w/Novel")},
      {QStringLiteral("/w/a/../Novel/./"), QStringLiteral("/w/Novel")},
      {QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第1章.md")},
      {QString(), QString()},
#ifdef _WIN32
      {QStringLiteral("C:\\Works\\Novel\\"), QStringLiteral("c:/works/novel")},
#else
      {QStringLiteral("/w/Novel"), QStringLiteral("/w/Novel")},
      {QStringLiteral("/w/a\\b"), QStringLiteral("/w/a\\b")},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(pathKey(c.path), c.key) << c.path.toStdString();
#ifndef _WIN32
  EXPECT_NE(pathKey(QStringLiteral("/w/Novel")), pathKey(QStringLiteral("/w/novel")));
  EXPECT_NE(pathKey(QStringLiteral("/w/a\\b")), pathKey(QStringLiteral("/w/a/b")));
#endif
}

// The one project-relative path rule (the protocol, the store and the side
// bar all use it): the text alone, before confinedPath looks at the disk.
TEST(ProjectRelativePaths, NormaliseOrRefuse) {
  // Doubtful paths are refused, not repaired, so a//b.md and ./a.md fail although they could be
  // cleaned. Backslashes count as separators, which is why a/..\b.md is refused as well, even
  // though it would stay inside. The leading space of a name is kept. The row with a NUL passes
  // its length, 6, because the text would otherwise end at the NUL.
  const struct {
    QString in;
    std::optional<QString> out;
  } cases[] = {
      {QStringLiteral("小说资料/人物库.md"), QStringLiteral("小说资料/人物库.md")},
      {QStringLiteral("章节内容\\第2章.md"), QStringLiteral("章节内容/第2章.md")},
      {QStringLiteral(".project_meta/assets.json"), QStringLiteral(".project_meta/assets.json")},
      {QStringLiteral(" 空格.md"), QStringLiteral(" 空格.md")},
      {QString(), std::nullopt},
      {QStringLiteral("/etc/passwd"), std::nullopt},
      {QStringLiteral("\\server\\share"), std::nullopt},
      {QStringLiteral("C:/x.md"), std::nullopt},
      {QStringLiteral("c:x.md"), std::nullopt},
      {QStringLiteral("a//b.md"), std::nullopt},
      {QStringLiteral("a/b/"), std::nullopt},
      {QStringLiteral("./a.md"), std::nullopt},
      {QStringLiteral("a/../../b.md"), std::nullopt},
      {QStringLiteral("a/..\\b.md"), std::nullopt},
      {QString::fromUtf16(u"a\u0000b.md", 6), std::nullopt},
      {QStringLiteral("a\tb.md"), std::nullopt},  // any control character
      {QStringLiteral("a") + QChar(0x7F) + QStringLiteral("b.md"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeProjectRelativePath(c.in), c.out) << c.in.toStdString();
}

TEST(Json, DumpAndTolerantReads) {
  // Keys come out in the order they were set, z before a. Chinese text and the slash are written
  // as they are, while the tab and the control character are escaped.
  Json j = Json::object();
  j["z"] = "章\t/\x01";
  j["a"] = 1;
  j["f"] = 1.5;
  EXPECT_EQ(dumpJson(j), QByteArray("{\"z\":\"章\\t/\\u0001\",\"a\":1,\"f\":1.5}"));
  // The three leading bytes are a UTF-8 byte order mark, which the parser must skip.
  const auto parsed = parseJson(QByteArray("\xEF\xBB\xBF{\"font_size\":\"x\",\"fontSize\":14,\"on\":true}"));
  ASSERT_TRUE(parsed);
  // fontSize holds 14 and is used, although the other spelling in the same object has the wrong
  // type.
  EXPECT_EQ(jsonInt(*parsed, {"fontSize", "font_size"}, 12), 14);
  EXPECT_EQ(jsonInt(*parsed, {"font_size"}, 12), 12);  // mistyped: the fallback
  EXPECT_TRUE(jsonBool(*parsed, {"on"}));
  EXPECT_FALSE(parseJson(QByteArray("{\"a\":")));
}

// A text nested a hundred thousand deep (a hostile backup's memos, a
// server's world lines) is refused with a message instead of reaching the
// recursive steps that follow a parse; brackets inside strings do not count.
TEST(Json, NestingBeyondTheLimitIsRefusedNotCrashed) {
  const auto nested = [](int depth, char open, char close) -> QByteArray {
    return QByteArray(depth, open) + QByteArray(depth, close);
  };
  QString error;
  EXPECT_FALSE(parseJson(nested(100000, '[', ']'), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("嵌套")));
  // The limit itself is still accepted, as the next line shows, and one level more is refused.
  EXPECT_FALSE(parseJson(nested(kJsonMaxDepth + 1, '[', ']')));
  ASSERT_TRUE(parseJson(nested(kJsonMaxDepth, '[', ']')));
  QByteArray deepObject;
  // Complete and valid apart from its depth, so a refusal can only come from the limit, which must
  // hold for objects as well as arrays.
  for (int i = 0; i < 5000; ++i) deepObject += "{\"a\":";
  deepObject += "1" + QByteArray(5000, '}');
  EXPECT_FALSE(parseJson(deepObject));
  // The text ends with an escaped quote, which must not be taken for the end of the string. Read
  // back, it is 100000 brackets and one quote, 100001 bytes.
  const QByteArray bracketsInText = "{\"t\":\"" + QByteArray(100000, '[') + "\\\"\"}";
  const auto read = parseJson(bracketsInText);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["t"].get<std::string>().size(), 100001u);
}
