// The library client through the real account service against the maker's
// loopback fake: the paths and query strings exactly as sent, an id with a
// "/" as one segment, the bearer, the body of a call that has none, and the
// expired login renewed once and the call repeated once.
#include "plaza_rig.h"

#include "skills/plaza_client.h"

using namespace pnd;
using namespace pnd::test;

namespace {

class PlazaWire : public PlazaRig {};

TEST_F(PlazaWire, PathsAndQueriesAsSent) {
  signIn();
  PlazaClient client(account.get());
  struct Case {
    PlazaQuery query;
    const char* target;
  };
  const QList<Case> cases = {
      {{{}, QStringLiteral("name"), std::nullopt, QStringLiteral("new"), 0, std::nullopt}, "/skills/plaza?by=name&sort=new&limit=20&offset=0"},
      {{QStringLiteral("a b"), QStringLiteral("summary"), QString(), QStringLiteral("hot"), 20, 7},
       "/skills/plaza?q=a+b&by=summary&sort=hot&limit=20&offset=20&days=7"},
      {{QStringLiteral("仙侠"), QStringLiteral("name"), QStringLiteral("A&B"), QStringLiteral("useful"), 40, 30},
       "/skills/plaza?q=%E4%BB%99%E4%BE%A0&by=name&tag=A%26B&sort=useful&limit=20&offset=40&days=30"},
  };
  for (const Case& c : cases) runTask(client.fetchPage(c.query));
  const auto sent = targets("GET", "/skills/plaza");
  ASSERT_EQ(sent.size(), size_t(cases.size()));
  for (int i = 0; i < cases.size(); ++i) EXPECT_EQ(sent[size_t(i)], cases[i].target);

  fake.setLibrary("GET /skills/plaza/:id", plazaEntry("a/b", "ab", "斜杠"));
  fake.setLibrary("DELETE /skills/plaza/:id", Json::object());
  EXPECT_EQ(runTask(client.fetchSkill(QStringLiteral("a/b"))).id, QStringLiteral("a/b"));
  runTask(client.remove(QStringLiteral("a/b")));
  const auto all = fake.libraryRequests();
  ASSERT_GE(all.size(), 2u);
  const RecordedRequest& get = all[all.size() - 2];
  const RecordedRequest& del = all.back();
  EXPECT_EQ(get.target, "/skills/plaza/a%2Fb");
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.target, "/skills/plaza/a%2Fb");
  EXPECT_EQ(del.body, "{}");
  for (const RecordedRequest& r : all) EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer access-0") << r.target;
}

TEST_F(PlazaWire, AnExpiredLoginIsRenewedOnceAndTheCallRepeatedOnce) {
  signIn();
  PlazaClient client(account.get());
  // The token this machine holds is no longer the fake's.
  fake.rotate("access-elsewhere");
  const PlazaLimits limits = runTask(client.fetchTags());
  EXPECT_EQ(limits.tags.size(), 3);
  auto sent = fake.libraryRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers.find("Authorization")->second, "Bearer access-0");
  EXPECT_EQ(sent[1].headers.find("Authorization")->second, "Bearer " + fake.currentAccess());
  EXPECT_EQ(fake.count("/auth/refresh"), 1);

  // A server that keeps refusing: one renewal, one repeat, then the failure.
  fake.handle("GET /skills/plaza/tags", [](const HttpRequest&, HttpResponse& res) {
    res.status = 401;
    res.setContent(envelopeFail("登录已过期", 40101), "application/json");
  });
  const int refreshes = fake.count("/auth/refresh");
  const auto failure = apiFailureOf(client.fetchTags());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, QStringLiteral("登录已过期，请重新登录"));
  EXPECT_EQ(fake.libraryRequests().size(), 4u);
  EXPECT_EQ(fake.count("/auth/refresh"), refreshes + 1);
}

}  // namespace
