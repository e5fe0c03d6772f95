#include "platform/command_line.h"

#include <gtest/gtest.h>

using pnd::platform::commandLineArguments;

TEST(CommandLineArguments, DropsProgramNameAndKeepsOrderAndBlanks) {
  // What the system hands over for: pendraleth a "b c" d
  const char* argv[] = {"/usr/bin/pendraleth", "a", "b c", "d", nullptr};
  const QStringList args = commandLineArguments(4, argv);
  ASSERT_EQ(args.size(), 3);
  EXPECT_EQ(args[0], QStringLiteral("a"));
  EXPECT_EQ(args[1], QStringLiteral("b c"));
  EXPECT_EQ(args[2], QStringLiteral("d"));
}

TEST(CommandLineArguments, InvalidUtf8BecomesEmptyInItsPlace) {
  struct Case {
    const char* bytes;
    QString expected;
  };
  const Case cases[] = {
      {"\xe7\xab\xa0\xe8\x8a\x82", QStringLiteral("章节")},
      {"\xff\xfe", QString()},           // not UTF-8 at all
      {"ab\xe7\xab", QString()},         // cut inside a character
      {"\xed\xa0\x80", QString()},       // an encoded lone surrogate
      {"", QString()},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"pendraleth", "before", c.bytes, "after", nullptr};
    const QStringList args = commandLineArguments(4, argv);
    ASSERT_EQ(args.size(), 3) << c.bytes;
    EXPECT_EQ(args[0], QStringLiteral("before"));
    EXPECT_EQ(args[1], c.expected) << c.bytes;
    EXPECT_EQ(args[2], QStringLiteral("after"));
  }
}

TEST(CommandLineArguments, LongArgumentIsCutWithoutSplittingAPair) {
  // 32,766 ASCII letters followed by one character outside the BMP: the cut
  // at 32,767 units would fall inside the pair, so the pair goes whole.
  std::string arg(32766, 'x');
  arg += "\xf0\x9f\x98\x80";
  const char* argv[] = {"pendraleth", arg.c_str(), nullptr};
  const QStringList args = commandLineArguments(2, argv);
  ASSERT_EQ(args.size(), 1);
  EXPECT_EQ(args[0].size(), 32766);
}

TEST(CommandLineArguments, NoArgumentsGivesEmptyList) {
  const char* argv[] = {"pendraleth", nullptr};
  EXPECT_TRUE(commandLineArguments(1, argv).isEmpty());
  EXPECT_TRUE(commandLineArguments(0, nullptr).isEmpty());
}
