#pragma once

// "关于本软件", the last page of the settings frame: the product and its
// version, the ways to get help (tutorial, feedback, report, customer
// service, the official chat groups), the maintenance entries (update
// check, diagnostics log, crash logs), the agreements and licences, and the
// filing numbers of the client configuration. It keeps no data of its own:
// every row opens a dialog or a flow of its own part.

#include "service_info/community_api_client.h"
#include "service_info/filings.h"
#include "service_info/service_helpers.h"
#include "service_info/ui/tutorial.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;

namespace pnd {

class DiagnosticsJournal;
class FeedbackFormBase;
class FilingInfoBlock;
class SnackBar;
class SupportContactCard;
class SupportQrService;

// The national ICP filing lookup site and the operating business this build
// was made with.
QString builtInIcpFilingSite();
QString builtInOperatingBusiness();

struct AboutPageDeps {
  // The maker's API for the chat groups panel and the feedback and report
  // forms (an empty apiBase: the application's current API base).
  CommunityApiConfig community;
  // The application's diagnostics journal: the diagnostics dialog shows it,
  // the forms record their outcome in it. May be null (a failed start).
  DiagnosticsJournal* journal = nullptr;
  // The customer-service card; null: the "联系客服" row never shows.
  SupportQrService* support = nullptr;
  // Opens the "联系客服" dialog over the page; empty: the row's button is
  // disabled.
  std::function<void(QWidget* page)> openSupportQr;
  // The filings of the client configuration; none until one is delivered
  // (the built-in configuration holds none). Later changes: setFilings.
  std::optional<Filings> filings;
  TutorialLinks tutorials = TutorialLinks::builtIn();
  QString icpFilingSite = builtInIcpFilingSite();
  QString operatingBusiness = builtInOperatingBusiness();
  // Opens addresses in the browser; empty: openInExternalBrowser.
  ExternalUrlOpener openUrl;
  // Entries whose parts are not built yet: while empty the entry stays
  // disabled and its tooltip says so.
  std::function<void(QWidget* page)> runUpdateCheck;
  std::function<void(QWidget* page)> openUserAgreement;
  std::function<void(QWidget* page)> openPrivacyPolicy;
};

class AboutPage : public QWidget {
  Q_OBJECT
 public:
  explicit AboutPage(AboutPageDeps deps, QWidget* parent = nullptr);

  // The client configuration changed: the filing block shows the new
  // numbers at once.
  void setFilings(std::optional<Filings> filings);

  // The entries' actions (the buttons call these).
  void openTutorialChoice();
  void openFeedback();
  void openReport();
  void openDiagnostics();
  void openCrashLogs();
  void openIcpFilingSite();

  // The page's 4-second notice at its bottom edge.
  void showNotice(const QString& text);
  QString lastNotice() const { return lastNotice_; }

  FilingInfoBlock* filingBlock() const { return filings_; }
  SupportContactCard* supportCard() const { return supportCard_; }

 private:
  void build();
  // The sentence a feedback or report form closed with becomes the notice.
  void watchForm(FeedbackFormBase* form);
  bool openUrl(const QUrl& url) const;

  AboutPageDeps deps_;
  FilingInfoBlock* filings_ = nullptr;
  SupportContactCard* supportCard_ = nullptr;
  SnackBar* snack_ = nullptr;
  QString lastNotice_;
};

}  // namespace pnd
