// Where a credential may go: channel credentials only to the maker's hosts;
// a custom key over https anywhere, over plain http only to addresses of the
// writer's own network, decided on what the host resolves to.
#include "ai/endpoint_security.h"
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {

// The base may stay a dummy because the policy tests pass the address to be judged separately. The
// name and the key are fixed so that the tests can look for the first in a refusal and make sure
// the second is absent.
EndpointConfig keyedEndpoint(const QString& id, const QString& base = QStringLiteral("x")) {
  EndpointConfig c;
  c.id = id;
  c.name = QStringLiteral("家里的模型");
  c.baseUrl = base;
  c.apiKey = QStringLiteral("k-123456");
  return c;
}

using AddressTable = QHash<QString, QList<QHostAddress>>;

// Parameters are taken by value because a coroutine keeps its own copies of them, which stay valid
// while it is suspended. A name that is not in the table gives an empty list, which stands for a
// failed resolution.
QCoro::Task<QList<QHostAddress>> lookUp(AddressTable table, std::shared_ptr<QStringList> asked, QString host) {
  asked->append(host);
  co_return table.value(host);
}

// A resolver that answers from a table and records what it was asked.
HostResolver tableResolver(const AddressTable& table, std::shared_ptr<QStringList> asked) {
  // This lambda is not a coroutine itself: it hands copies to lookUp, so a task still running does
  // not depend on the resolver object staying alive.
  return [table, asked](QString host) { return lookUp(table, asked, std::move(host)); };
}

QList<QHostAddress> addresses(std::initializer_list<const char*> texts) {
  QList<QHostAddress> out;
  for (const char* t : texts) out << QHostAddress(QString::fromLatin1(t));
  return out;
}

// An empty result means the credential may be sent to url; otherwise it holds the failure the
// caller would get.
std::optional<AIException> refusal(const CredentialPolicy& policy, const EndpointConfig& config, const char* url) {
  return runTask(credentialRefusal(policy, config, QUrl(QString::fromUtf8(url))));
}

}  // namespace

TEST(CredentialPolicy, PlainHttpCarriesAKeyOnlyToTheWritersOwnNetwork) {
  const AddressTable table{
      {QStringLiteral("ollama-box"), addresses({"192.168.1.20"})},
      {QStringLiteral("gpu.lan"), addresses({"10.0.0.7"})},
      {QStringLiteral("box.home.arpa"), addresses({"172.20.1.2"})},
      {QStringLiteral("v6box.lan"), addresses({"fd12:3456::1"})},
      {QStringLiteral("localhost"), addresses({"127.0.0.1", "::1"})},
      {QStringLiteral("mapped.lan"), addresses({"::ffff:192.168.0.3"})},
      {QStringLiteral("split.lan"), addresses({"192.168.1.2", "203.0.113.9"})},
      {QStringLiteral("printer.local"), addresses({"169.254.10.20"})},
      {QStringLiteral("cgnat.internal"), addresses({"100.64.3.4"})},
      {QStringLiteral("publicbox"), addresses({"198.51.100.4"})},
      {QStringLiteral("linklocal6.lan"), addresses({"fe80::1"})},
      {QStringLiteral("mapped-public.lan"), addresses({"::ffff:8.8.8.8"})},
      {QStringLiteral("api.example.com"), addresses({"93.184.216.34"})},
  };
  // The last three all mean refused. They are kept apart for the wording: only unresolved has a
  // text of its own, and otherScheme is held to the same text as publicAddress.
  enum Outcome { allowed, publicAddress, unresolved, otherScheme };
  struct Case {
    const char* url;
    Outcome outcome;
  } cases[] = {
      // Names, by what they resolve to.
      {"http://ollama-box:11434/v1", allowed},
      {"http://gpu.lan/v1", allowed},
      {"http://box.home.arpa/v1", allowed},
      {"http://v6box.lan/v1", allowed},
      {"http://localhost:1234/v1", allowed},
      {"http://mapped.lan/v1", allowed},
      {"http://split.lan/v1", publicAddress},  // one public address is one too many
      {"http://printer.local/v1", publicAddress},
      {"http://cgnat.internal/v1", publicAddress},
      {"http://publicbox/v1", publicAddress},
      {"http://linklocal6.lan/v1", publicAddress},
      {"http://mapped-public.lan/v1", publicAddress},
      {"http://api.example.com/v1/chat/completions", publicAddress},
      {"http://nowhere.lan/v1", unresolved},
      // Address literals, without any resolution.
      {"http://127.0.0.1:11434/v1", allowed},
      {"http://[::1]:8000/v1", allowed},
      {"http://192.168.1.20:8000/v1", allowed},
      {"http://10.0.0.5/v1", allowed},
      {"http://172.16.0.1/v1", allowed},
      {"http://172.31.255.255/v1", allowed},
      {"http://[fd00::1]/v1", allowed},
      {"http://[fc00::1]/v1", allowed},
      {"http://[::ffff:10.0.0.1]/v1", allowed},
      {"http://8.8.8.8/v1", publicAddress},
      {"http://172.15.255.255/v1", publicAddress},
      {"http://172.32.0.2/v1", publicAddress},
      {"http://100.64.0.1/v1", publicAddress},
      {"http://169.254.169.254/v1", publicAddress},
      {"http://[fe80::1]/v1", publicAddress},
      {"http://[fe00::1]/v1", publicAddress},
      {"http://0.0.0.0/v1", publicAddress},
      // https needs no resolution at all; other schemes never carry a key.
      {"https://api.example.com/v1/chat/completions", allowed},
      {"https://nowhere.lan/v1", allowed},
      {"ftp://api.example.com/v1", otherScheme},
  };
  auto asked = std::make_shared<QStringList>();
  CredentialPolicy policy;
  policy.resolveHost = tableResolver(table, asked);
  const EndpointConfig custom = keyedEndpoint(QStringLiteral("custom-1"));
  QStringList namesOverHttp;
  for (const Case& c : cases) {
    const QUrl url(QString::fromUtf8(c.url));
    QHostAddress literal;
    // Collects the names the resolver should have been asked for. setAddress succeeds on a
    // literal, and QUrl::host() gives an IPv6 literal without its brackets, so "::1" is left out
    // while "localhost" is kept.
    if (url.scheme() == QLatin1String("http") && !literal.setAddress(url.host())) namesOverHttp << url.host();
    const std::optional<AIException> r = refusal(policy, custom, c.url);
    EXPECT_EQ(!r.has_value(), c.outcome == allowed) << c.url;
    // An allowed case has no failure to look at; whether it should have been allowed was checked
    // just above.
    if (!r) continue;
    EXPECT_EQ(r->type(), AIExceptionType::noApiKey) << c.url;
    EXPECT_FALSE(r->retryable()) << c.url;
    // The refusal is shown to the writer, so it names the host and the endpoint but must not
    // repeat the key.
    EXPECT_FALSE(r->message().contains(QStringLiteral("k-123456"))) << c.url;
    EXPECT_TRUE(r->message().contains(url.host())) << c.url;
    EXPECT_TRUE(r->message().contains(QStringLiteral("「家里的模型」"))) << c.url;
    if (c.outcome == unresolved)
      EXPECT_TRUE(r->message().contains(QStringLiteral("域名解析失败"))) << c.url;
    else
      EXPECT_TRUE(r->message().startsWith(QStringLiteral("为保护 API Key，不会通过未加密的 http 发给公网地址 "))) << c.url;
  }
  // Only names over plain http were resolved, each once.
  EXPECT_EQ(*asked, namesOverHttp);

  // Without a key there is nothing to protect.
  EndpointConfig keyless = custom;
  // The address used next was refused in the table above, so the missing key is the only thing
  // that lets it pass.
  keyless.apiKey.reset();
  EXPECT_FALSE(refusal(policy, keyless, "http://api.example.com/v1"));
}

TEST(CredentialPolicy, AKeyWithALineBreakIsRefusedEverywhere) {
  EndpointConfig crlf = keyedEndpoint(QStringLiteral("custom-1"));
  // CR LF ends a header line in HTTP, so the tail of this key would be sent as a header of its
  // own.
  crlf.apiKey = QStringLiteral("sk-abc\r\nX-Evil: 1");
  // An https address needs no resolution and passes with an ordinary key, which leaves the line
  // break as the only ground for refusal.
  const auto r = refusal(CredentialPolicy{}, crlf, "https://api.example.com");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type(), AIExceptionType::noApiKey);
  // Even the harmless-looking part before the break must stay out of the message.
  EXPECT_FALSE(r->message().contains(QStringLiteral("sk-abc")));
}

TEST(CredentialPolicy, ChannelCredentialsGoOnlyToTheMakersHosts) {
  const EndpointConfig official = keyedEndpoint(kOfficialChannelId, QStringLiteral("https://api.pendraleth.com/v1"));
  CredentialPolicy policy;
  // Only the host of this base counts, not its path: the base ends in /api/v1, yet
  // /v1/chat/completions on the same host is accepted. Plain http or port 8443 on that host is
  // refused.
  policy.makerApiBase = [] { return QStringLiteral("https://api.pendraleth.com/api/v1"); };
  // Adds a second host to the one taken from the base. The case below writes it in capitals, and
  // it still has to match.
  policy.makerHostAllowList = {QStringLiteral("relay.pendraleth.com")};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.pendraleth.com/v1/chat/completions", true},
      {"https://RELAY.pendraleth.com/v1/relay", true},
      {"http://api.pendraleth.com/v1/chat/completions", false},
      {"https://evil.example.com/v1/chat/completions", false},
      {"https://api.pendraleth.com:8443/v1", false},
      {"http://127.0.0.1:9/v1", false},
      {"http://192.168.1.2/v1", false},  // the private-network rule is for custom keys only
  };
  for (const Case& c : cases) EXPECT_EQ(!refusal(policy, official, c.url), c.allowed) << c.url;
  // The very address refused in the table passes once the flag is set. ClientTest relies on this
  // to reach its own server with channel credentials.
  policy.loopbackMakerHostsAllowed = true;
  EXPECT_FALSE(refusal(policy, official, "http://127.0.0.1:9/v1"));
}

TEST(CredentialPolicy, TheSystemResolverIsAskedForNames) {
  // Asks the real system, so the machine running the test has to resolve localhost, and to
  // loopback addresses only.
  const QList<QHostAddress> local = runTask(resolveWithSystem(QStringLiteral("localhost")));
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(local.isEmpty());
  for (const QHostAddress& a : local) EXPECT_TRUE(a.isLoopback()) << a.toString().toStdString();
  // The default policy resolves through it.
  EXPECT_FALSE(refusal(CredentialPolicy{}, keyedEndpoint(QStringLiteral("custom-1")), "http://localhost:9/v1"));
}

// The tests above ask the policy directly; those of this fixture go through whole clients and look
// at what reaches the server.
class CredentialRequests : public ClientTest {};

TEST_F(CredentialRequests, RefusedNamesSendNothingAndLocalNamesStream) {
  const AddressTable table{{QStringLiteral("modelbox.example"), addresses({"203.0.113.7"})}};
  // The clients read the resolver from the shared access object, so both protocols are decided by
  // this table. unknown-box.lan is missing from it and so counts as unresolved.
  access->credentials.resolveHost = tableResolver(table, std::make_shared<QStringList>());
  const QString port = QString::number(server.port());
  struct Case {
    QString base;
    // A public address is quoted after the name it came from, while a name without any address is
    // reported as not found.
    const char* says;
  } cases[] = {
      {QStringLiteral("http://modelbox.example:") + port + QStringLiteral("/v1"), "公网地址 modelbox.example（203.0.113.7）"},
      {QStringLiteral("http://unknown-box.lan:") + port + QStringLiteral("/v1"), "找不到 unknown-box.lan"},
  };
  for (const Case& c : cases) {
    EndpointConfig config = custom();
    config.baseUrl = c.base;
    const StreamResult s = drain(openAi(config)->streamChat(100, hello(), {}, 0.5));
    EXPECT_TRUE(aiError(s.error).message().contains(QString::fromUtf8(c.says))) << aiError(s.error).message().toStdString();
    // The same endpoint goes through the other client and the whole-reply call, so neither the
    // protocol nor the kind of request gets round the refusal.
    config.protocol = Protocol::anthropic;
    auto [value, error] = attempt(anthropic(config)->chat(100, hello(), {}, 0.5));
    EXPECT_TRUE(aiError(error).message().contains(QString::fromUtf8(c.says)));
  }
  // Covers both cases and both clients: the refusal came before anything was sent.
  EXPECT_TRUE(server.requests().isEmpty());

  // The system's resolver, by name, to the writer's own machine.
  access->credentials.resolveHost = {};
  EndpointConfig local = custom();
  local.baseUrl = QStringLiteral("http://localhost:") + port + QStringLiteral("/v1");
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("本机")), "data: [DONE]\n\n"}));
  const StreamResult s = drain(openAi(local)->streamChat(100, hello(), {}, 0.5));
  // The answer read next is only meaningful after a finished stream, so the test stops here and
  // prints the failure instead.
  ASSERT_TRUE(s.done) << errorText(s.error).toStdString();
  EXPECT_EQ(s.answer(), QStringLiteral("本机"));
  // The key really travels over plain http here, because the name resolves to this machine.
  EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer sk-test-key-123"));
}
