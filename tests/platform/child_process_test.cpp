/*
 * Checks what a started program receives from its parent: a filtered environment and unchanged
 * arguments. The first test feeds made-up parent environments to the filter and compares the whole
 * result, while the second starts a real shell and reads back what it wrote to a file.
 */
#include "platform/child_process.h"

#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd::platform;

// Only the list's variables, set and not empty, each under the list's own
// spelling: a child looks for HOME and PATH, whatever case the parent used.
TEST(ChildProcessEnvironment, OnlyTheWhitelistNonEmptyUnderItsOwnSpelling) {
  using Vars = QList<QPair<QString, QString>>;
  struct Case {
    const char* name;
    Vars parent;
    Vars child;  // in any order; nothing else
  };
  // Where two spellings of a name are present, the exact one decides even when it is empty: an
  // empty LANG beside a filled lang passes on nothing.
  const QList<Case> cases = {
      {"exact names", {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", ":99"}}, {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", ":99"}}},
      {"lower-case home", {{"home", "/home/w"}}, {{"HOME", "/home/w"}}},
      {"Path as PATH", {{"Path", "C:\\bin"}}, {{"PATH", "C:\\bin"}}},
      {"mixed-case list name", {{"WINDIR", "C:\\Windows"}, {"programdata", "C:\\ProgramData"}},
       {{"windir", "C:\\Windows"}, {"ProgramData", "C:\\ProgramData"}}},
      {"the exact spelling wins", {{"PATH", "/exact"}, {"path", "/folded"}}, {{"PATH", "/exact"}}},
      {"empty is left out", {{"TMPDIR", ""}, {"LANG", ""}, {"lang", "zh_CN.UTF-8"}}, {}},
      {"outside the list", {{"OPENAI_API_KEY", "sk-secret"}, {"LD_PRELOAD", "/tmp/evil.so"}, {"home_dir", "/x"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment parent;
    for (const auto& [k, v] : c.parent) parent.insert(k, v);
    const QProcessEnvironment env = childProcessEnvironment(parent);
    QStringList expectedKeys;
    for (const auto& [k, v] : c.child) {
      expectedKeys << k;
      EXPECT_EQ(env.value(k), v) << k.toStdString();
    }
    // Comparing the complete key lists makes an extra variable fail the case; both are sorted
    // because the order does not matter.
    QStringList keys = env.keys();
    keys.sort();
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys);
  }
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
  // Removed before the first assertion that can leave the test, so later tests do not inherit it.
  qunsetenv("OPENAI_API_KEY");
  ASSERT_EQ(rc, 0);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.startsWith(tricky + u'\n'));
  EXPECT_FALSE(text.contains(QStringLiteral("sk-must-not-leak")));
  // A file named x would mean that the $(touch x) in the argument had been run.
  EXPECT_FALSE(QFile::exists(QStringLiteral("x")));
}
