/*
 * Checks with a table of addresses that isOpenableUrl accepts web and mail addresses and refuses
 * other schemes, https without a host and an empty address.
 */
#include "platform/plugins.h"

#include <gtest/gtest.h>

TEST(UrlOpener, OpensOnlyWebAndMailAddresses) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://example.com/group", true},
      {"http://example.com", true},
      {"mailto:support@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://host/share", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pnd::platform::isOpenableUrl(QUrl(QString::fromLatin1(c.url))), c.openable) << c.url;
}
