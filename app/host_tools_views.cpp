// The quick tools: the runner's reach (the model in use, the selected
// provider, the skills root), the bindings read before any screen, and the
// dialogs the assistant panel's quick-tool bar opens.
#include "host_views.h"

#include "account/account_service.h"
#include "ai/llm_client_registry.h"
#include "app_services.h"
#include "core/folder_sources.h"
#include "assistant/ui/assistant_panel_host.h"
#include "assistant/ui/lists/project_file_attach_sheet.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "dissect/ui/book_dissect_dialog.h"
#include "dissect/ui/style_distill_dialog.h"
#include "skills/skill_store.h"
#include "tools/idea_tool.h"
#include "tools/quick_tool.h"
#include "tools/ui/blurb_tool_dialog.h"
#include "tools/ui/idea_tool_dialog.h"
#include "tools/ui/naming_tool_dialog.h"
#include "tools/ui/ranking_tool_dialog.h"
#include "web/reference_search.h"

namespace pnd {

namespace {

// The searcher lives in this coroutine's frame, so the search is awaited here instead of handing
// its task back: returning the inner task would destroy the searcher while the search still uses
// it. The band is taken by value for the same reason.
QCoro::Task<WebReferenceDigest> searchBlurbReferences(QString band) {
  WebReferenceSearcher searcher;
  auto searching = loadBlurbReferences(searcher, band);
  co_return co_await std::move(searching);
}

// Keeps its own client alive in the frame until the fetch ends, as the blurb search does with its
// searcher. The api pointer is borrowed and may be null; the cache folder is a copy, so the
// caller's closure may go while the fetch is waiting.
QCoro::Task<QString> marketTrend(ServerApi* api, std::optional<QString> cache, QString channel, QString genre) {
  RankingsClient client(api, std::move(cache));
  auto fetching = fetchMarketTrend(std::move(channel), std::move(genre), client);
  co_return co_await std::move(fetching);
}

}  // namespace

// Looks the services up once, while hosting: a service assigned afterwards is not seen by the
// closures made here. The context's assistant holder must exist by now, because the closure below
// copies the shared pointer.
void hostToolsViews(HostContext& c) {
  AppServices* s = c.s;
  LlmClientRegistry* registry = s->llmClientRegistry.getIfAssigned();
  SettingsService* settings = c.settings;
  SkillStore* skills = s->skillStore.getIfAssigned();
  QuickToolEnv env;
  // Resolved at every call and not kept, so a tool gets the client of the model active at that
  // moment; null without a registry.
  env.activeClient = [registry]() -> std::shared_ptr<LlmClient> {
    return registry ? registry->resolveActiveClient() : nullptr;
  };
  if (settings) env.selectedProvider = [settings] { return settings->selectedProvider(); };
  env.skills = skills;
  if (skills) env.documents = skills->documentsLookup();
  setQuickToolEnv(env);
  // The bindings are in memory before any tool can be opened.
  spawnGuarded(QuickToolSkillBinding::instance().ensureLoaded(), QStringLiteral("quick tool bindings"));

  // Without a server address there is no one to ask: the ranking client
  // then says so at once.
  AccountService* account = s->accountService.getIfAssigned();
  // Decided once, here: an account that becomes configured later leaves this pointer null for
  // every tool opened through the closure below.
  ServerApi* api = account && account->configured() ? account : nullptr;
  // The works folder is asked when a tool opens: it may have moved since.
  const auto rankingsCacheNow = [folders = QPointer<FolderSources>(s->folderSources.getIfAssigned())] {
    // A works folder of "/home/me/novels" gives "/home/me/novels/cache". With the folder service
    // gone or no root set the result is nullopt; joining the path anyway would give "/cache" at
    // the root of the disk.
    const QString works = folders ? folders->worksRoot() : QString();
    return works.isEmpty() ? std::nullopt : std::optional<QString>(works + QStringLiteral("/cache"));
  };
  const QString support = s->supportFolder;
  std::shared_ptr<AssistantInFront> assistantInFront = c.assistantInFront;

  // Picks the dialog by id and starts it detached, so this call returns while the dialog is still
  // open. What the dialogs call back later therefore captures copies and never the screen. An id
  // that matches no branch opens nothing.
  c.openQuickTool = [api, rankingsCacheNow, support, assistantInFront, skills](WorkspaceScreen& screen, QWidget* panel,
                                                                           QString toolId) {
    const std::optional<QString> rankingsCache = rankingsCacheNow();
    // A reference into the screen, good for this call only; the closures below get the title,
    // folder and cache path as values of their own.
    const std::optional<Project>& project = screen.currentProject();
    const std::optional<QString> title = project ? std::optional<QString>(project->name) : std::nullopt;
    if (toolId == QLatin1String("naming")) {
      spawnGuarded(showNamingToolDialog(panel, namingRequestThroughRunner(), title), QStringLiteral("naming tool"));
    } else if (toolId == QLatin1String("blurb")) {
      BlurbToolDeps deps;
      deps.projectId = project ? project->id : QString();
      deps.title = title.value_or(QString());
      // With no support folder both paths stay unset, since "/memos.json" alone would name a file
      // at the root of the disk.
      if (!support.isEmpty()) {
        deps.historyPath = support + u'/' + BlurbHistory::fileName();
        deps.memosPath = support + QStringLiteral("/memos.json");
      }
      const QString folder = project ? project->directoryPath : QString();
      // The id passed in is ignored: the dialog stays with the folder of the novel it was opened
      // for, even when another novel comes to the front meanwhile. The folder is empty without a
      // novel.
      deps.projectFolder = [folder](const QString&) { return folder; };
      deps.references = searchBlurbReferences;
      deps.pickFiles = [](QWidget* context, QString root) { return showNovelFilePicker(context, root); };
      spawnGuarded(showBlurbToolDialog(panel, deps), QStringLiteral("blurb tool"));
    } else if (toolId == QLatin1String("idea")) {
      IdeaToolDeps deps;
      deps.title = title;
      if (!support.isEmpty()) deps.historyPath = support + QStringLiteral("/idea_history.json");
      deps.trend = [api, rankingsCache](QString channel, QString genre) {
        return marketTrend(api, rankingsCache, std::move(channel), std::move(genre));
      };
      spawnGuarded(showIdeaToolDialog(panel, deps), QStringLiteral("idea tool"));
    } else if (toolId == QLatin1String("ranking")) {
      RankingToolDeps deps;
      // Each call makes a new client that the caller owns; all of them use the cache folder found
      // when the tool was opened.
      deps.makeClient = [api, rankingsCache] { return std::make_unique<RankingsClient>(api, rankingsCache); };
      deps.fillAssistantInput = [assistantInFront](QString text) {
        // The panel is looked up when the text is sent, not when the dialog opens, and is built
        // then if need be. The text is dropped when there is still no panel.
        if (AssistantPanelHost* host = assistantInFront ? assistantInFront->data() : nullptr) host->prefill(text);
      };
      spawnGuarded(showRankingToolDialog(panel, deps), QStringLiteral("ranking tool"));
    } else if (toolId == QLatin1String("book-dissect")) {
      BookDissectDeps deps;
      deps.title = title;
      spawnGuarded(showBookDissectDialog(panel, deps), QStringLiteral("book dissect tool"));
    } else if (toolId == QLatin1String("style-distill")) {
      StyleDistillDeps deps;
      // An empty id counts as no novel, so the field is left unset and not filled with an empty
      // string.
      if (project && !project->id.isEmpty()) deps.projectId = project->id;
      deps.skills = skills;
      spawnGuarded(showStyleDistillDialog(panel, deps), QStringLiteral("style distill tool"));
    }
  };
}

}  // namespace pnd
