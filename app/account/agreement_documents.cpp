/*
 * Supplies the agreement texts and their version line, and passes on a privacy consent. Unreadable
 * documents count as none. The user agreement is sought in the agreement status, then in the
 * service's held copy, then from a load already running, and last by a new load. The service is
 * held by QPointer because it can be destroyed while a coroutine is suspended.
 */
#include "account/agreement_documents.h"

#include "account/account_service.h"
#include "core/server_time.h"
#include "core/text.h"

#include <QCoro/QCoroSignal>
#include <QStringList>
#include <chrono>

namespace pnd {

namespace {

std::optional<AgreementDocument> readableOrNone(const std::optional<AgreementDocument>& d) {
  return d && d->readable() ? d : std::nullopt;
}

}  // namespace

QString agreementVersionLine(const AgreementDocument& d) {
  QStringList parts;
  const QString version = trimmed(d.version);
  // Blank parts are left out, so the separator stands only between two present parts, and a
  // document with neither gives an empty line.
  if (!version.isEmpty()) parts << QStringLiteral("版本 ") + version;
  const QString published = trimmed(d.publishedAt);
  if (!published.isEmpty()) parts << QStringLiteral("发布 ") + formatBeijingDate(published);
  return parts.join(QStringLiteral("　·　"));
}

QCoro::Task<std::optional<AgreementDocument>> privacyDocumentOrNull(QPointer<AccountService> account) {
  if (!account || !account->configured()) co_return std::nullopt;
  auto fetching = account->fetchPrivacyDocument();
  co_return readableOrNone(co_await std::move(fetching));
}

QCoro::Task<std::optional<AgreementDocument>> userAgreementOrNull(QPointer<AccountService> account) {
  if (!account) co_return std::nullopt;
  if (auto latest = readableOrNone(account->agreementStatus().latest)) co_return latest;
  if (auto held = readableOrNone(account->userAgreement())) co_return held;
  if (!account->configured()) co_return std::nullopt;
  // Another screen's load already under way: its end is this one's too
  // (the service notifies when it ends; a stalled one is not waited for
  // longer than the client's own limit).
  while (account && account->userAgreementLoading()) {
    // The signal also fires for other changes, so the loop reads the flag again after each one.
    // The 20 seconds start anew with every wait.
    auto ending = qCoro(account.data(), &AccountView::changed, std::chrono::seconds(20));
    if (!co_await std::move(ending)) co_return std::nullopt;
  }
  if (!account) co_return std::nullopt;
  // The awaited load may have ended without a document; only then does this call start its own.
  if (!account->userAgreement()) {
    auto loading = account->loadUserAgreement();
    co_await std::move(loading);
  }
  if (!account) co_return std::nullopt;
  co_return readableOrNone(account->userAgreement());
}

QCoro::Task<void> reportPrivacyConsent(QPointer<AccountService> account, QString version) {
  if (!account) co_return;
  auto reporting = account->reportConsent(QStringLiteral("privacy"), std::move(version));
  // The answer is dropped, so the caller learns only that the attempt has ended.
  co_await std::move(reporting);
}

}  // namespace pnd
