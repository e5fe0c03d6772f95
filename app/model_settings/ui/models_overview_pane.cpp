/*
 * Lists the official, free and custom models together and probes the listed ones on request.
 * load() fills lists_ from the server, the settings signal keeps endpoints_ current, and
 * testAllModels() fills results_ one entry at a time. Each of them changes fields and then calls
 * rebuild(), which makes the whole body anew from those fields. Results are stored under
 * modelKey(), which is how a redrawn row finds its own again. The coroutines hold a QPointer to
 * the pane and leave its fields alone once it is gone.
 */
#include "model_settings/ui/models_overview_pane.h"

#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "model_settings/ui/model_parts.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr QRgb kOverviewOkGreen = StatusColors::passed;
constexpr QRgb kFailRed = StatusColors::failed;

// An id that is neither official nor free gets the gear, so the custom group needs no case of its
// own.
QString groupIcon(const QString& channelId) {
  if (channelId == kOfficialChannelId) return QStringLiteral("◆");
  if (channelId == kFreeChannelId) return QStringLiteral("♡");
  return QStringLiteral("⚙");
}

}  // namespace

ProviderModulePane::ProviderModulePane(ModelChannels& channels, QWidget* parent)
    : QWidget(parent), channels_(channels) {
  setObjectName(QStringLiteral("models-overview-pane"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  endpoints_ = channels_.settings().customEndpoints();
  // Only the endpoints are read again here. The server lists and the probe results stay, so
  // results already on screen survive a settings change.
  connect(&channels_.settings().service(), &SettingsService::changed, this, [this] {
    endpoints_ = channels_.settings().customEndpoints();
    rebuild();
  });
  ModelProber prober{channels_.account(), channels_.health().context(), {}};
  // The prober is copied into `probe` and from there into a running test, which can last longer
  // than the pane; hence the guarded pointer and not a plain `this`.
  QPointer<ProviderModulePane> self(this);
  // The endpoint of a custom row is looked up when its probe starts, so a
  // removed endpoint probes as failed.
  prober.findById = [self](const QString& id) -> std::optional<EndpointConfig> {
    if (!self) return std::nullopt;
    for (const EndpointConfig& e : self->endpoints_)
      if (e.id == id) return e;
    return std::nullopt;
  };
  probe = [prober](ModelMenuEntry entry) { return prober.probeModel(std::move(entry)); };
  // Set before the first rebuild(), so that an empty list shows the loading line and not the
  // notice that there are no models.
  loading_ = true;
  rebuild();
  spawnGuarded(load(), QStringLiteral("models overview load"));
}

// The same text again returns early, because a rebuild() throws away and remakes every row.
void ProviderModulePane::setSearchText(const QString& text) {
  if (text == search_) return;
  search_ = text;
  rebuild();
}

// Fetches the official and free lists. Without an account, or with one that has no server to
// reach, it asks for nothing and leaves a message. Custom models are listed in every case, since
// they come from endpoints_.
QCoro::Task<void> ProviderModulePane::load() {
  QPointer<ProviderModulePane> self(this);
  const ChannelAccount account = channels_.account();
  if (!account.exists() || noServerNotice(account)) {
    loading_ = false;
    // For an existing account the test above passed only because there is a notice, so there is a
    // value to read here.
    message_ = account.exists() ? *noServerNotice(account)
                                : QStringLiteral("账号状态还没读出来，官方 / 公益的模型暂时用不了；先看「自定义接入」里的模型。");
    rebuild();
    co_return;
  }
  try {
    auto loadingLists = loadServerModelLists(account);
    ServerModelLists got = co_await std::move(loadingLists);
    // The pane may have been destroyed during the wait, so this check comes before any field is
    // touched; the handler below needs the same one.
    if (!self) co_return;
    lists_ = std::move(got);
    message_.clear();
  } catch (...) {
    if (!self) co_return;
    message_ = QStringLiteral("官方 / 公益的模型没能加载出来：") + connectivityErrorText(std::current_exception());
  }
  loading_ = false;
  rebuild();
}

// Runs the same build and search as rebuild(), so a test covers exactly the models on screen when
// it starts.
std::vector<ModelMenuEntry> ProviderModulePane::listedEntries() const {
  const ModelMenuSections found = ModelMenuSections::search(ModelMenuSections::build(lists_, endpoints_), search_);
  return found.allEntries();
}

// Probes the entries listed at the start. A search typed during the run changes the rows but not
// the run: with 8 entries at the start the button keeps counting to 8, even if only 3 are still
// listed.
QCoro::Task<void> ProviderModulePane::testAllModels() {
  const auto entries = listedEntries();
  if (probing_ || entries.empty()) co_return;
  QPointer<ProviderModulePane> self(this);
  probing_ = true;
  total_ = int(entries.size());
  done_ = 0;
  results_.clear();
  rebuild();
  // The callback runs once for each finished probe and redraws the pane, so results appear as they
  // come in. It returns false, touching nothing, once the pane is gone. Entries with equal keys
  // would share one result, though done_ counts both.
  auto running = probeAllModels(entries, probe, [self](const ModelMenuEntry& entry, ModelProbeResult result) {
    if (!self) return false;
    self->results_.insert(modelKey(entry), result);
    ++self->done_;
    self->rebuild();
    return true;
  });
  co_await std::move(running);
  if (!self) co_return;
  probing_ = false;
  rebuild();
}

void ProviderModulePane::rebuild() {
  QVBoxLayout* col = freshPaneBody(body_, this, layout(), 10);
  // Read only after freshPaneBody(), which takes body_ by reference and puts the new body into it.
  QWidget* body = body_;
  const AppPalette pal = AppPalette::of(this);
  // Used for wording alone: a search of nothing but spaces is described as no search.
  const QString query = search_.trimmed();
  const ModelMenuSections found = ModelMenuSections::search(ModelMenuSections::build(lists_, endpoints_), search_);
  const int n = int(found.allEntries().size());

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = plainLabel(QStringLiteral("☰ 全部模型"), body);
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("700"));
  // arg() applies to the last piece alone, so a "%1" typed into the search is left as it is. With
  // the query "gpt" and 3 hits the line reads 搜索「gpt」，命中 3 个模型.
  auto* count = plainLabel(query.isEmpty() ? QStringLiteral("共 %1 个模型").arg(n)
                                           : QStringLiteral("搜索「") + query + QStringLiteral("」，命中 %1 个模型").arg(n),
                           body);
  count->setObjectName(QStringLiteral("provider-overview-count"));
  count->setProperty("pndTone", QStringLiteral("secondary"));
  titles->addWidget(title);
  titles->addWidget(count);
  header->addLayout(titles, 1);
  auto* test = new QPushButton(probing_ ? QStringLiteral("⟳ 测试中 %1/%2").arg(done_).arg(total_)
                                        : QStringLiteral("⚡ 一键测试全部模型"),
                               body);
  test->setObjectName(QStringLiteral("probe-all-models"));
  test->setProperty("pndRole", QStringLiteral("primary"));
  test->setEnabled(!probing_ && n > 0);
  connect(test, &QPushButton::clicked, this, [this] { spawnGuarded(testAllModels(), QStringLiteral("probe all models")); });
  header->addWidget(test, 0, Qt::AlignTop);
  col->addLayout(header);

  // Covers the results of the latest run, including models that the present search hides.
  if (!results_.isEmpty()) {
    auto* summary = plainLabel(QStringLiteral("⚡ ") + probeSummary(results_), body);
    summary->setObjectName(QStringLiteral("provider-probe-summary"));
    summary->setWordWrap(true);
    col->addWidget(summary);
  }
  if (loading_) {
    auto* l = plainLabel(QStringLiteral("⤓ 正在加载官方 / 公益模型…"), body);
    l->setObjectName(QStringLiteral("provider-overview-loading"));
    l->setProperty("pndTone", QStringLiteral("secondary"));
    col->addWidget(l);
  }
  if (!message_.isEmpty()) {
    auto* m = plainLabel(QStringLiteral("ⓘ ") + message_, body);
    m->setObjectName(QStringLiteral("provider-overview-message"));
    m->setWordWrap(true);
    m->setProperty("pndTone", QStringLiteral("secondary"));
    col->addWidget(m);
  }
  if (n == 0 && !loading_) {
    col->addWidget(noticeBox(QStringLiteral("provider-overview-empty"),
                             query.isEmpty() ? QStringLiteral("这里还没有可用的模型：官方 / 公益的没加载出来，也还没添加自定义接口。")
                                             : noMatchText({}, query),
                             body));
  }
  for (const ModelMenuGroup& group : found.groups) {
    if (group.entries.empty()) continue;
    auto* gh = new QWidget(body);
    gh->setObjectName(QStringLiteral("provider-channel-header-") + group.channelId);
    auto* ghRow = new QHBoxLayout(gh);
    ghRow->setContentsMargins(0, 6, 0, 0);
    auto* gl = plainLabel(groupIcon(group.channelId) + QStringLiteral(" ") + channelLabel(group.channelId), gh);
    gl->setProperty("pndWeight", QStringLiteral("600"));
    ghRow->addWidget(gl);
    auto* gc = plainLabel(QStringLiteral("%1 个模型").arg(group.entries.size()), gh);
    gc->setProperty("pndTone", QStringLiteral("tertiary"));
    ghRow->addWidget(gc);
    ghRow->addStretch(1);
    col->addWidget(gh);
    for (const ModelMenuEntry& e : group.entries) {
      const QString key = modelKey(e);
      auto* row = paneCard(QStringLiteral("provider-model-") + key, body);
      row->layout()->setContentsMargins(12, 8, 12, 8);
      auto* line = new QHBoxLayout;
      line->addWidget(plainLabel(QStringLiteral("◇"), row), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->addWidget(new OfficialModelRow(e, 13, 400, QStringLiteral("provider-model-stats-") + key, false, row));
      // A model that has not been probed has no entry here and gets no result line.
      const auto it = results_.constFind(key);
      if (it != results_.cend()) {
        auto* probeText = plainLabel(probeLine(*it), row);
        probeText->setObjectName(QStringLiteral("provider-probe-") + key);
        probeText->setProperty("pndSize", QStringLiteral("12"));
        // A status that is neither ok nor failed takes the neutral secondary colour.
        const QRgb c = it->status == ModelProbeStatus::ok     ? kOverviewOkGreen
                       : it->status == ModelProbeStatus::failed ? kFailRed
                                                                : pal.textSecondary;
        probeText->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(cssColor(c)));
        texts->addWidget(probeText);
      }
      line->addLayout(texts, 1);
      // The cast relies on paneCard() giving its card a vertical box layout; QLayout itself has no
      // addLayout().
      static_cast<QVBoxLayout*>(row->layout())->addLayout(line);
      col->addWidget(row);
    }
  }
  col->addStretch(1);
}

}  // namespace pnd
