#include "platform/child_process.h"

#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd::platform;

TEST(ChildProcessEnvironment, OnlyTheWhitelistNonEmptyAnyCase) {
  QProcessEnvironment parent;
  parent.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  parent.insert(QStringLiteral("home"), QStringLiteral("/home/w"));  // case differs
  parent.insert(QStringLiteral("LANG"), QStringLiteral(""));          // empty: dropped
  parent.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-secret"));
  parent.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/evil.so"));
  parent.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
  const QProcessEnvironment env = childProcessEnvironment(parent);
  EXPECT_EQ(env.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
  EXPECT_EQ(env.value(QStringLiteral("home")), QStringLiteral("/home/w"));
  EXPECT_EQ(env.value(QStringLiteral("DISPLAY")), QStringLiteral(":99"));
  EXPECT_FALSE(env.contains(QStringLiteral("LANG")));
  EXPECT_FALSE(env.contains(QStringLiteral("OPENAI_API_KEY")));
  EXPECT_FALSE(env.contains(QStringLiteral("LD_PRELOAD")));
  EXPECT_EQ(env.keys().size(), 3);
}

TEST(ChildProcess, ArgumentsReachTheChildAsGivenAndSecretsDoNot) {
  pnd::test::TempHome home;
  qputenv("OPENAI_API_KEY", "sk-must-not-leak");
  const QString out = home.root() + QStringLiteral("/out.txt");
  const QString tricky = QStringLiteral("a 'b' \"c\" $(touch x) `y` & ;\n’z");
  // The child writes its arguments and its environment, one per line.
  const int rc = runProcess(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$1\" > \"$2\"; env >> \"$2\""),
                             QStringLiteral("sh"), tricky, out});
  qunsetenv("OPENAI_API_KEY");
  ASSERT_EQ(rc, 0);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.startsWith(tricky + u'\n'));
  EXPECT_FALSE(text.contains(QStringLiteral("sk-must-not-leak")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("x")));
}
