#pragma once

// The application's enumerations with their stored value names and text
// forms. A value is stored by its value name ("blackGold") and printed as the
// enumeration's name, a full stop and the value name ("AppStyle.blackGold").
// Declaration order is part of the contract: indexes select forms elsewhere
// (AppStyle picks its style metrics, RevealStatus the outcome's text form).
//
//   valueName(AppStyle::blackGold)               -> "blackGold"
//   textForm(AppStyle::blackGold)                -> "AppStyle.blackGold"
//   enumFromName<AppStyle>("fresh")              -> AppStyle::fresh
//   enumFromNameOr<AppStyle>("x", AppStyle::spacious)
//   enumIndex(AppStyle::fresh)                   -> 1
//   enumValues<AppStyle>()                        -> every value in order
//
// Identifiers that are C++ keywords carry a trailing underscore in code
// (ProjectCardAction::export_, OpKind::delete_); their value names do not.
// Values nothing uses are declared as unusedN so later indexes stay right;
// their names are never stored. Private enumerations keep the leading
// underscore in their printed name ("_Step.outline") while the C++ type has
// a plain name (DissectStep).

#include "core/host_platform.h"
#include "core/mutation_result.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <type_traits>
#include <vector>

namespace pnd {

namespace enum_detail {
// Splits "a, b, c_" into value names ("a", "b", "c").
QStringList splitValueList(const char* list);
}  // namespace enum_detail

template <typename E>
struct EnumMeta;  // specialised for every enumeration below

#define PND_ENUM_META(Type, Printed, ListText)                                  \
  template <>                                                                   \
  struct EnumMeta<Type> {                                                       \
    static constexpr const char* printedName = Printed;                         \
    static const QStringList& names() {                                         \
      static const QStringList n = enum_detail::splitValueList(ListText);       \
      return n;                                                                 \
    }                                                                           \
  };

// Declares `enum class Type { values }` and its names. Printed is the
// enumeration name used in text forms.
#define PND_ENUM(Type, Printed, ...)          \
  enum class Type { __VA_ARGS__ };            \
  PND_ENUM_META(Type, Printed, #__VA_ARGS__)

template <typename E>
int enumIndex(E value) {
  return static_cast<int>(static_cast<std::underlying_type_t<E>>(value));
}

template <typename E>
int enumCount() {
  return static_cast<int>(EnumMeta<E>::names().size());
}

template <typename E>
QString valueName(E value) {
  const QStringList& n = EnumMeta<E>::names();
  const int i = enumIndex(value);
  return i >= 0 && i < n.size() ? n[i] : QString();
}

template <typename E>
QString enumName() {
  return QString::fromLatin1(EnumMeta<E>::printedName);
}

template <typename E>
QString textForm(E value) {
  return enumName<E>() + u'.' + valueName(value);
}

// The value whose name equals `name` exactly (case-sensitive). Unused
// placeholders are never matched.
template <typename E>
std::optional<E> enumFromName(const QString& name) {
  const QStringList& n = EnumMeta<E>::names();
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == name && !n[i].startsWith(QLatin1String("unused"))) return static_cast<E>(i);
  return std::nullopt;
}

template <typename E>
E enumFromNameOr(const QString& name, E fallback) {
  return enumFromName<E>(name).value_or(fallback);
}

template <typename E>
std::vector<E> enumValues() {
  std::vector<E> out;
  for (int i = 0; i < enumCount<E>(); ++i) out.push_back(static_cast<E>(i));
  return out;
}

// ---- enumerations declared elsewhere in core ------------------------------
PND_ENUM_META(MutationErrorCode, "MutationErrorCode",
              "projectRootAmbiguity, pathEscape, revisionConflict, unresolvedRecovery, migrationRequired, "
              "protocolUnavailable, storageFailure")
PND_ENUM_META(PlatformKind, "PlatformKind", "windows, macOS, linux, android")

// ---- core and shell -------------------------------------------------------
PND_ENUM(ThemeMode, "ThemeMode", light, dark, system)
PND_ENUM(AppRightPanelMode, "AppRightPanelMode", assistant, world)
PND_ENUM(AppRailDestination, "AppRailDestination", library, workbench, simulator, skills)
PND_ENUM(AppRailSelection, "AppRailSelection", library, workbench, simulator, settings)
PND_ENUM(MobileTab, "MobileTab", chat)
PND_ENUM(ProjectTab, "ProjectTab", overview, writing, memo, toolbox, publish)
PND_ENUM(AppCommand, "AppCommand", newProject, openProject, commandPalette, toggleAi, settings, save, dismiss)
PND_ENUM(AiPresentation, "AiPresentation", docked, collapsible, overlay)
PND_ENUM(AppStyle, "AppStyle", spacious, fresh, blackGold)
PND_ENUM(RevealStatus, "RevealStatus", success, unsupported, failed)
PND_ENUM(PickerPurpose, "PickerPurpose", importFile, exportTarget, styleDistill, bookDissect, imageFile, genericFile,
         storageLocation, projectDirectory)

// ---- project store and bookshelf -------------------------------------------
PND_ENUM(ProjectAssetType, "ProjectAssetType", protagonist, worldRules, outline, openingScene, firstChapter)
PND_ENUM(ProjectAssetState, "ProjectAssetState", notStarted, generating, editable, awaitingConfirmation, failed)
PND_ENUM(ProjectAssetSource, "ProjectAssetSource", user, ai, imported)
PND_ENUM(ProjectIdentityKind, "ProjectIdentityKind", unique, moved, duplicateCopy)
PND_ENUM(ProjectMetadataKind, "ProjectMetadataKind", canonical, legacy, none, future)
PND_ENUM(NewNovelChoice, "NewNovelChoice", byChat, bySettings, byWorldCard)
PND_ENUM(ProjectCardAction, "ProjectCardAction", changeCover, rename, moveToTrash, revealInExplorer, export_)
PND_ENUM(ProjectLibrarySort, "ProjectLibrarySort", recent, words, title)
PND_ENUM(ProjectLibraryView, "ProjectLibraryView", grid, list)

// ---- chapter writing and the mutation protocol -----------------------------
PND_ENUM(ChangeOrigin, "ChangeOrigin", userUi, agent, batchImport, skill, restore, recovery, externalMutation,
         legacyMigration)
PND_ENUM(ChangeAction, "ChangeAction", createText, replaceText, replaceAsset, restoreSnapshot)
PND_ENUM(CandidateState, "CandidateState", proposed, approved, rejected, committed, superseded)
PND_ENUM(RecoveryOutcomeType, "RecoveryOutcomeType", receiptCompleted, intentAbandoned, targetFrozen)
PND_ENUM(RouteDimensionId, "RouteDimensionId", scene, intent, inputScope)
PND_ENUM(ContextPriority, "ContextPriority", mandatory, high)
PND_ENUM(TruncationStatus, "TruncationStatus", full, truncated, omitted)
PND_ENUM(ReviewOutcome, "ReviewOutcome", handled, blocked)
PND_ENUM(BookStage, "BookStage", planning, chapterPreflight, writing, reviewAndRevise, settling, completed)
PND_ENUM(CandidateStatus, "CandidateStatus", pending, reviewing, approved, revisionNeeded, adopted, rejected, archived)
PND_ENUM(PipelineStage, "PipelineStage", idle, preflight, writing, reviewing, awaitingAdoption, adopted, rejected,
         settling, settled, rollback, error)
PND_ENUM(StageStatus, "StageStatus", unused0, unused1, completed)
PND_ENUM(SelectionRewriteKind, "SelectionRewriteKind", polish, plot)
PND_ENUM(OpKind, "_OpKind", equal, delete_, insert, replace)
PND_ENUM(AdoptMode, "AdoptMode", unused0, replaceSelection)
PND_ENUM(CanonEntryType, "CanonEntryType", character, location, lore, plotNode)
PND_ENUM(FirstChapterStage, "FirstChapterStage", idle, readingAssets, generating, candidateReady,
         waitingForConfirmation, writing, completed, rejected, cancelled, failed)

// ---- import and export ------------------------------------------------------
PND_ENUM(ExportFormat, "ExportFormat", md, txt, pdf)
PND_ENUM(ExportLayout, "ExportLayout", perChapter, merged)

// ---- notices, updates, telemetry --------------------------------------------
PND_ENUM(NoticeLevel, "NoticeLevel", info, warning, critical)
PND_ENUM(NoticeKind, "NoticeKind", notice, update)
PND_ENUM(NoticeLoadState, "NoticeLoadState", idle, loading, ready, failed)
PND_ENUM(TutorialEdition, "_TutorialEdition", windows, android)
PND_ENUM(SupportQrSource, "SupportQrSource", server, cache, bundled, none)
PND_ENUM(TelemetrySendOutcome, "TelemetrySendOutcome", skippedConsentOff, skippedTooSoon, skippedNotReady, sent, failed)
PND_ENUM(UpdateChoice, "_UpdateChoice", download, store)

// ---- quick tools, dissection --------------------------------------------------
PND_ENUM(DissectStep, "_Step", hint, results, chapters, outline)
PND_ENUM(QuickTool, "QuickTool", naming, styleDistill, bookDissect, unused3, idea, blurb)
PND_ENUM(OnlineStep, "_OnlineStep", hint, results, chapters)

// ---- agent ----------------------------------------------------------------------
PND_ENUM(ExperienceOutcome, "ExperienceOutcome", completed, miss, failed)
PND_ENUM(ToolKind, "ToolKind", git, python, crawl4ai, llmGateway)
PND_ENUM(AgentRunStatus, "AgentRunStatus", running)
PND_ENUM(NormalizedBlockType, "NormalizedBlockType", process, answer, candidate, unused3, warning)

// ---- model access and model settings ---------------------------------------------
PND_ENUM(Protocol, "Protocol", openai, anthropic)
PND_ENUM(AIExceptionType, "AIExceptionType", noApiKey, authFailed, timeout, networkError, rateLimit, serverError,
         unknown)
PND_ENUM(RecoveryAction, "RecoveryAction", checkApiKey, retryLater, checkNetwork, retry, switchProvider, checkStorage,
         manualIntervention)
PND_ENUM(ProviderHealth, "ProviderHealth", unknown, testing, ok, failed)
PND_ENUM(ProviderRatioSort, "ProviderRatioSort", none, asc, desc)
PND_ENUM(ProviderModule, "ProviderModule", overview, official, free, custom)
PND_ENUM(ModelProbeStatus, "ModelProbeStatus", ok, failed, unsupported)
PND_ENUM(MetadataSource, "MetadataSource", builtin)

// ---- skills ------------------------------------------------------------------------
PND_ENUM(SkillType, "SkillType", lightweight, heavyweight, guidedFlow)
PND_ENUM(SkillPackageState, "SkillPackageState", production, development, test)
PND_ENUM(SkillSignatureStatus, "SkillSignatureStatus", verified, unsignedDevelopment, rejected)
PND_ENUM(SkillVerificationFailure, "SkillVerificationFailure", invalidManifest, pathEscape, undeclaredFile, missingFile,
         hashMismatch, versionRollback, unused6, unused7, unused8, unsignedProduction)
PND_ENUM(SkillPermission, "SkillPermission", canonRead, canonWrite, documentRead, documentWrite, storybeatRead,
         storybeatWrite)
PND_ENUM(SkillMarketEventType, "SkillMarketEventType", installed, uninstalled)
PND_ENUM(SkillInstallSource, "SkillInstallSource", registry, bundled, offlinePackage, distilled)

// ---- account --------------------------------------------------------------------------
PND_ENUM(AccountStatus, "AccountStatus", idle, working, ready, offline, awaitingUser, blocked)
PND_ENUM(ClientConfigIntegrity, "_ClientConfigIntegrity", verified, unsigned_, tampered)
PND_ENUM(ResponseSignatureStatus, "ResponseSignatureStatus", ok, missing, malformed, mismatch, unavailable)
PND_ENUM(FirstLoginAction, "_FirstLoginAction", create, login)

// ---- sync ----------------------------------------------------------------------------------
PND_ENUM(RemoteSnapshotMethod, "RemoteSnapshotMethod", none, serverCopy, serverMove, clientCopy)
PND_ENUM(SyncState, "SyncState", unused0, syncing, done, error)
PND_ENUM(SyncDirection, "SyncDirection", both, uploadOnly, downloadOnly)

// ---- world simulation -------------------------------------------------------------------------
PND_ENUM(OpeningFieldKind, "OpeningFieldKind", text, textarea, number, slider, select, group)
PND_ENUM(PanelSectionKind, "PanelSectionKind", kv, bars, list, text)
PND_ENUM(WorldPanelPresentation, "WorldPanelPresentation", panel, simulator)
PND_ENUM(WorldRebindChoice, "_WorldRebindChoice", openBound, createNew, cancel, promptOnly)

#undef PND_ENUM

// ---- shared messages, used verbatim by several screens -------------------------
inline const QString kPdfNeedsChineseFontMessage = QStringLiteral(
    "导出 PDF 需要一份中文字体：请先联网一次，或到「设置 → 外观 → 应用字体」里下载 / 导入一款字体，然后再导出。");
inline const QString kFreeModelNotForToolsMessage = QStringLiteral(
    "公益模型不能用在这几个工具上：蒸馏 / 拆书 / 扫榜 / 脑洞 / 简介。「起名」可以用公益模型；"
    "这几个请先在模型选择里换成官方模型或你自己的接入。");
inline const QString kGenerationStoppedMessage = QStringLiteral("用户已停止生成");

// ---- small text forms of shared records ------------------------------------------
// folder + "/" + name + ".md"
QString relativeMarkdownPath(const QString& folder, const QString& name);
// label + ": " + value
QString labelledValue(const QString& label, const QString& value);
// "[" + title + "](" + address + ")" + "\n" + text
QString markdownLinkWithText(const QString& title, const QString& address, const QString& text);
// "[" + text + "](" + address + ")"
QString markdownLink(const QString& text, const QString& address);
// A decimal with at least one digit after the point: 1 -> "1.0", 1.15 -> "1.15".
QString decimalText(double value);

}  // namespace pnd
