#pragma once

// The two legal documents the server publishes, as the About page's two
// dialogs read them: the privacy policy (fetched each time) and the user
// agreement (the one the account already holds, else loaded once), the
// line under their titles, and the report of an agreement to the privacy
// policy. Without an account service there is no document and no report;
// without a configured server nothing is sent.

#include "account/account_api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

namespace pnd {

class AccountService;

// "版本 <v>" and "发布 <Beijing date>", joined by "　·　"; either part only
// when present, "" when neither is.
QString agreementVersionLine(const AgreementDocument& document);

// A document readable now, or none. Never fails.
QCoro::Task<std::optional<AgreementDocument>> privacyDocumentOrNull(QPointer<AccountService> account);
QCoro::Task<std::optional<AgreementDocument>> userAgreementOrNull(QPointer<AccountService> account);

// Tells the server of an agreement already recorded on this machine;
// nothing without an account service. Never fails.
QCoro::Task<void> reportPrivacyConsent(QPointer<AccountService> account, QString version);

}  // namespace pnd
