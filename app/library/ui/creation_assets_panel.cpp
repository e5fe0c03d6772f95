/*
 * Shows a novel's creation dashboard: a card of writing instructions above a grid of asset cards.
 * CreationAssetsPanel keeps its state in a few members, and rebuild() makes all the widgets anew
 * from them after each change. Two coroutines change that state: load() fills the asset registry
 * and reads the snapshot on a worker, and generateNow() asks the AI for instructions. After each
 * wait they check that the panel still exists before touching it. makeCreationDashboardView()
 * hosts the panel in the workspace, replaces it when another novel is shown, and connects the
 * asset cards to opening the document.
 */
#include "library/ui/creation_assets_panel.h"

#include "ai/ai_exception.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "library/ui/shelf_dialogs.h"
#include "library/writing_stats.h"
#include "projects/store/document_scanner.h"
#include "projects/store/document_service.h"
#include "projects/workspace/workspace_controller.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QClipboard>
#include <QDir>
#include <QHash>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {
namespace {

constexpr int kContentMaxWidth = 1040;
constexpr QRgb kEditableGreen = qRgb(26, 174, 57);
const QString kLog = QStringLiteral("[dashboard] ");

QFrame* cardFrame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setProperty("pndRole", QStringLiteral("card"));
  return frame;
}

// The switch has no default label, so a compiler that warns about unhandled enum values points
// here when a type is added. The last return serves values outside the enum.
Glyph assetGlyph(ProjectAssetType type) {
  switch (type) {
    case ProjectAssetType::protagonist: return Glyph::community;
    case ProjectAssetType::worldRules: return Glyph::simulator;
    case ProjectAssetType::outline: return Glyph::menu;
    case ProjectAssetType::openingScene: return Glyph::library;
    case ProjectAssetType::firstChapter: return Glyph::note;
  }
  return Glyph::note;
}

// A card that acts as one large button: a left release inside it runs onTap_. A child widget that
// accepts the mouse would keep the release from the card, so whoever fills the card has to make
// its children transparent to the mouse, as assetCard() does.
class TapCard : public QFrame {
 public:
  TapCard(std::function<void()> onTap, QWidget* parent) : QFrame(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setProperty("pndRole", QStringLiteral("card"));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

CreationAssetsPanel::CreationAssetsPanel(CreationDashboardInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("creation-assets-panel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  reload();
}

// May be called while an earlier load is still running; the generation count in load() makes the
// older one give way.
void CreationAssetsPanel::reload() { spawnGuarded(load(), QStringLiteral("creation assets load")); }

QCoro::Task<void> CreationAssetsPanel::load() {
  QPointer<CreationAssetsPanel> self(this);
  // Each load takes the next number and compares it after every wait. If load 1 is still reading
  // when a reload becomes load 2, load 1 resumes, sees 1 against 2, and leaves without touching
  // the state or emitting loaded().
  const int generation = ++loadGeneration_;
  loading_ = true;
  loadFailed_ = false;
  rebuild();
  std::optional<QString> failure;
  if (!in_.assets) {
    failure = QStringLiteral("没有资产登记服务");
  } else {
    // Filling the registry is a protocol write; it runs off this thread.
    auto filling = in_.assets->ensureInitialized(in_.project.id);
    const auto filled = co_await std::move(filling);
    if (!self || generation != loadGeneration_) co_return;
    if (const auto* e = filled.errorOrNull()) failure = e->message();
  }
  if (!failure) {
    // The last chapter's look-up and the word counts read chapter files:
    // off this thread, as the registry's filling.
    const RegisteredProjectEntry entry{in_.project.id, in_.project.directoryPath, std::nullopt};
    // The worker gets copies of the repository pointer, the entry and the index, never `this`, so
    // the panel can be destroyed while the files are still being read.
    const std::shared_ptr<const ProjectAssetRepository> assets = in_.assets;
    QHash<QString, ProjectDocument> indexed;
    // Cleaned paths are the keys, and the look-up cleans its path too, so "a//b.md" and "a/b.md"
    // find the same row. Of two rows with one path, the later wins.
    for (const ProjectDocument& d : in_.indexedDocuments) indexed.insert(QDir::cleanPath(d.filePath), d);
    auto reading = QtConcurrent::run([assets, entry, indexed] {
      // Answers with the indexed word count only when the path has a row and rowIsCurrent()
      // accepts it for the file. Otherwise it answers nothing, so an outdated count is not passed
      // on as the real one.
      const CountedWords counted = [&indexed](const QString& path) -> std::optional<int> {
        const auto row = indexed.constFind(QDir::cleanPath(path));
        if (row == indexed.cend() || !DocumentScanner::rowIsCurrent(*row, path)) return std::nullopt;
        return int(row->wordCount);
      };
      return loadCreationAssets(*assets, entry, [&counted](const QString& folder) { return findLastChapter(folder, counted); });
    });
    auto read = co_await std::move(reading);
    if (!self || generation != loadGeneration_) co_return;
    // After a failed reload the earlier snapshot stays in the member, but loadFailed_ makes
    // rebuild() show the retry button instead of old cards.
    if (read.isSuccess()) snapshot_ = read.takeValue();
    else failure = read.errorOrNull()->message();
  }
  if (failure) logLine(kLog, QStringLiteral("创作资产没有加载出来"), *failure);
  loading_ = false;
  loadFailed_ = failure.has_value();
  rebuild();
  // Emitted after success and failure alike; a listener cannot take it as proof that a snapshot
  // exists.
  Q_EMIT loaded();
}

// With instructions_ empty, instructionCard() falls back to the built-in examples. The call does
// nothing during a generation, whose result would otherwise replace the examples a moment later.
void CreationAssetsPanel::restoreExamples() {
  if (generating_) return;
  instructions_.reset();
  errorText_.reset();
  freeModelBlocked_ = false;
  rebuild();
}

// Asks for instructions once at a time: generating_ turns away a second call, and the rebuilt
// button is disabled as long as it is set. The flag is cleared on success and on failure, or the
// button would stay locked.
QCoro::Task<void> CreationAssetsPanel::generateNow() {
  if (generating_) co_return;
  QPointer<CreationAssetsPanel> self(this);
  generating_ = true;
  errorText_.reset();
  rebuild();
  // The outcome is gathered in locals because the panel may be gone when the wait ends. The catch
  // blocks run before the `self` check, so they must not touch members.
  std::optional<QStringList> result;
  std::optional<QString> error;
  bool freeBlocked = false;
  try {
    // A missing generator is thrown as an error, so it ends in the same catch blocks as a request
    // that failed.
    if (!in_.generate) throw NoInstructionModelError();
    auto asking = in_.generate(in_.project.directoryPath, in_.project.name);
    result = co_await std::move(asking);
  } catch (const AIException& e) {
    error = e.message();
    freeBlocked = e.freeChannel();
  } catch (const InstructionStateError& e) {
    error = e.message();
  } catch (...) {
    // Other exceptions are shown as advice to set up a provider; their own text is not displayed.
    error = QStringLiteral("先去「设置 → AI 提供商」填一个 API Key（或换一个能用的模型），再回来点一次「AI生成创作指令」。");
  }
  if (!self) co_return;
  // On failure instructions_ is left alone, so a list from an earlier run stays visible below the
  // error message.
  if (result) {
    instructions_ = *result;
    freeModelBlocked_ = false;
  } else {
    errorText_ = error;
    freeModelBlocked_ = freeBlocked;
  }
  generating_ = false;
  rebuild();
  Q_EMIT generated();
}

// Discards all widgets and builds them again from the state: spinner while loading, retry button
// after a failure, otherwise the page. Pointers to child widgets must therefore not be kept across
// a call. A change to a state member shows only after the next call.
void CreationAssetsPanel::rebuild() {
  clearLayout(layout_);
  if (loading_) {
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("creation-assets-loading"));
    // An empty range turns the bar into a busy indicator, as the progress is not known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    layout_->addStretch(1);
    layout_->addWidget(spinner, 0, Qt::AlignCenter);
    layout_->addStretch(1);
    return;
  }
  // Past this point snapshot_ is set; the grid below and assetCard() dereference it without
  // checking again.
  if (loadFailed_ || !snapshot_) {
    auto* retry = new QPushButton(QStringLiteral("加载失败，重试"), this);
    retry->setObjectName(QStringLiteral("creation-assets-retry"));
    retry->setFlat(true);
    retry->setIcon(glyphIcon(Glyph::refresh, qcolor(AppPalette::of(this).accent), 14));
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    layout_->addStretch(1);
    layout_->addWidget(retry, 0, Qt::AlignCenter);
    layout_->addStretch(1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  page->setObjectName(QStringLiteral("creation-assets-page"));
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(28, 24, 28, 24);
  auto* content = new QWidget(page);
  content->setMaximumWidth(kContentMaxWidth);
  outer->addWidget(content, 1, Qt::AlignTop);
  outer->addStretch(0);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  auto* title = plainText(in_.project.name, content, nullptr, "20");
  title->setObjectName(QStringLiteral("creation-assets-title"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  const QString premise = in_.project.premise.trimmed();
  auto* idea = plainText(premise.isEmpty() ? QStringLiteral("随时可以补充一句话创意。") : premise, content, "secondary");
  idea->setObjectName(QStringLiteral("creation-assets-premise"));
  idea->setWordWrap(true);
  col->addWidget(idea);
  col->addWidget(instructionCard(content));
  {
    auto* row = new QHBoxLayout;
    auto* heading = plainText(QStringLiteral("创作资产"), content, nullptr, "15");
    heading->setProperty("pndWeight", QStringLiteral("600"));
    row->addWidget(heading);
    row->addWidget(plainText(QStringLiteral("点任意一张卡 → 在工作台打开对应的 .md"), content, "tertiary", "12"));
    row->addStretch(1);
    col->addLayout(row);
  }
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(16);
  int i = 0;
  for (const ProjectAsset& asset : snapshot_->assets) {
    // Three cards to a row: the fifth asset (i = 4) goes to row 1, column 1.
    grid->addWidget(assetCard(asset, content), i / 3, i % 3);
    ++i;
  }
  // Equal stretch on all three columns keeps the card widths alike, even when the assets do not
  // fill a row.
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  col->addLayout(grid);
  col->addStretch(1);
  scroll->setWidget(page);
  layout_->addWidget(scroll);
}

QWidget* CreationAssetsPanel::instructionCard(QWidget* parent) {
  const AppPalette pal = AppPalette::of(this);
  auto* card = cardFrame(parent);
  card->setObjectName(QStringLiteral("instructions-card"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(18, 14, 18, 14);
  col->setSpacing(10);
  col->addWidget(plainText(QStringLiteral("下一步"), card, "tertiary", "12"));
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* icon = new QLabel(card);
    icon->setPixmap(glyphIcon(Glyph::sparkle, qcolor(pal.accent), 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* heading = plainText(QStringLiteral("AI生成创作指令"), card, nullptr, "15");
    heading->setProperty("pndWeight", QStringLiteral("600"));
    texts->addWidget(heading);
    auto* hint = plainText(QStringLiteral("点一下就把你的小说资料和创作进度（章节名与字数）发给 AI，让它知道写到哪儿了，给出这段时间最该做的 5 条创作指令。（正文一个字都不发。）"),
                           card, "secondary", "12");
    hint->setObjectName(QStringLiteral("generate-instructions-hint"));
    hint->setWordWrap(true);
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    auto* button = new QPushButton(card);
    button->setObjectName(QStringLiteral("generate-instructions-btn"));
    button->setProperty("pndRole", QStringLiteral("primary"));
    // While a request runs, the button is disabled and has no click handler. The rebuild at the
    // end of generateNow() makes a new one that is connected.
    if (generating_) {
      button->setText(QStringLiteral("生成中…"));
      button->setEnabled(false);
    } else {
      // A blocked free model takes precedence over the other two labels. The button stays enabled,
      // so the writer can try again after changing the model.
      button->setText(freeModelBlocked_ ? QStringLiteral("公益模型不可用")
                                        : (instructions_ ? QStringLiteral("重新生成") : QStringLiteral("AI生成创作指令")));
      button->setIcon(glyphIcon(Glyph::sparkle, qcolor(contrastingTextColor(pal.accent)), 14));
      connect(button, &QPushButton::clicked, this, [this] { spawnGuarded(generateNow(), QStringLiteral("writing instructions")); });
    }
    row->addWidget(button, 0, Qt::AlignTop);
    col->addLayout(row);
  }
  auto* line = new QFrame(card);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withAlpha(pal.accent, 0.2))));
  col->addWidget(line);
  {
    auto* row = new QHBoxLayout;
    const QString headingText = instructions_ ? QStringLiteral("AI 按《") + in_.project.name + QStringLiteral("》的资料与创作进度给出的 ") +
                                                    QString::number(instructions_->size()) + QStringLiteral(" 条指令：")
                                              : QStringLiteral("给AI发送如下指令示例即可开始创作：");
    auto* heading = plainText(headingText, card, nullptr, "13");
    heading->setObjectName(QStringLiteral("instructions-heading"));
    heading->setWordWrap(true);
    row->addWidget(heading, 1);
    if (instructions_) {
      auto* examples = new QPushButton(QStringLiteral("看示例"), card);
      examples->setObjectName(QStringLiteral("instructions-restore-examples"));
      examples->setFlat(true);
      examples->setEnabled(!generating_);
      connect(examples, &QPushButton::clicked, this, [this] { restoreExamples(); });
      row->addWidget(examples);
    }
    col->addLayout(row);
  }
  if (errorText_) {
    auto* error = plainText(QStringLiteral("这次没生成出来：") + *errorText_, card, "alert", "12");
    error->setObjectName(QStringLiteral("generate-instructions-error"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(pal.alert)));
    error->setWordWrap(true);
    col->addWidget(error);
  }
  // The choice depends on whether a list exists, not on its length: an empty generated list shows
  // no rows and a heading that counts 0, not the examples.
  const QStringList shown = instructions_ ? *instructions_ : exampleInstructions();
  for (const QString& instruction : shown) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* chevron = new QLabel(card);
    chevron->setPixmap(glyphIcon(Glyph::chevronRight, qcolor(pal.textTertiary), 14).pixmap(14, 14));
    row->addWidget(chevron, 0, Qt::AlignTop);
    auto* text = plainText(instruction, card);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    auto* copy = new QToolButton(card);
    copy->setObjectName(QStringLiteral("copy-instruction-") + instruction);
    copy->setToolTip(QStringLiteral("复制这条指令"));
    copy->setProperty("pndRole", QStringLiteral("icon"));
    copy->setIcon(glyphIcon(Glyph::note, qcolor(pal.textSecondary), 14));
    // The text is captured by value, since the loop's reference is gone by the time of the click.
    connect(copy, &QToolButton::clicked, this, [instruction] { QApplication::clipboard()->setText(instruction); });
    row->addWidget(copy, 0, Qt::AlignTop);
    col->addLayout(row);
  }
  auto* quality = plainText(QStringLiteral("提示：指令越详细、要求越多、越严谨，AI 创作的内容质量越好。"), card, "tertiary", "12");
  quality->setObjectName(QStringLiteral("instructions-quality-hint"));
  quality->setWordWrap(true);
  col->addWidget(quality);
  return card;
}

// Builds one asset's card from the current snapshot, so it must be called only where rebuild() has
// made sure that there is one.
QWidget* CreationAssetsPanel::assetCard(const ProjectAsset& asset, QWidget* parent) {
  const AppPalette pal = AppPalette::of(this);
  const AssetCardStatus status = assetCardStatus(*snapshot_, asset.type);
  // The asset is copied into the callback because a reload can replace the snapshot it came from.
  // The handler may be empty, and the tap then does nothing.
  auto* card = new TapCard([this, asset] {
    if (in_.onOpenAsset) in_.onOpenAsset(asset);
  }, parent);
  card->setObjectName(QStringLiteral("creation-asset-") + assetTypeName(asset.type));
  card->setMinimumHeight(116);
  card->setAccessibleName(asset.title + QStringLiteral("，") + status.text);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(6);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(card);
  icon->setPixmap(glyphIcon(assetGlyph(asset.type), qcolor(pal.accent), 18).pixmap(18, 18));
  top->addWidget(icon);
  top->addStretch(1);
  const QRgb stateColour = status.hasContent ? kEditableGreen : pal.textTertiary;
  auto* pillLabel = new QLabel(status.hasContent ? QStringLiteral("可编辑") : QStringLiteral("未开始"), card);
  pillLabel->setObjectName(QStringLiteral("creation-asset-state-") + assetTypeName(asset.type));
  pillLabel->setTextFormat(Qt::PlainText);
  // One colour serves both parts of the pill: the text takes it in full, the background at 10
  // percent opacity.
  pillLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; font-size: 11px; }")
                               .arg(cssColor(stateColour), cssColor(withAlpha(stateColour, 0.10))));
  top->addWidget(pillLabel);
  col->addLayout(top);
  auto* title = plainText(asset.title, card, nullptr, "14");
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  auto* line = plainText(status.text, card, "secondary", "12");
  line->setObjectName(QStringLiteral("creation-asset-status-") + assetTypeName(asset.type));
  line->setWordWrap(true);
  col->addWidget(line);
  col->addStretch(1);
  // This must stay after the last child is added, as findChildren() sees only what exists now. It
  // searches nested children too, so a tap on the icon, the pill or a text reaches the card.
  for (auto* child : card->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  return card;
}

namespace {

// Opens the document behind an asset card, or tells the writer that it is not there yet. It is a
// free function holding its own copy of the asset and a guarded screen pointer, so it can go on
// after the panel that started it has been replaced.
QCoro::Task<void> openAsset(QPointer<WorkspaceScreen> screen, ProjectAsset asset) {
  if (!screen || !screen->currentProject()) co_return;
  // A copy, because the screen's current project may change during the wait below.
  const Project project = *screen->currentProject();
  DocumentService* documents = screen->services().documents;
  // The parts are joined by hand, so both sides are cleaned in the comparison below: "/n//a.md"
  // and "/n/a.md" then match.
  const QString path = project.directoryPath + u'/' + asset.storagePath;
  std::optional<ProjectDocument> found;
  if (documents) {
    auto listing = documents->refreshIndex(project.directoryPath, project.id);
    const auto listed = co_await std::move(listing);
    // The screen can be closed during the refresh, so it is checked again before its next use.
    if (!screen) co_return;
    if (listed.isSuccess())
      for (const ProjectDocument& d : listed.value())
        if (QDir::cleanPath(d.filePath) == QDir::cleanPath(path)) found = d;
  }
  // A missing document service and a failed listing also end here, with the same notice as a
  // document that does not exist.
  if (!found) {
    screen->showNotice(QStringLiteral("项目里还没有「") + asset.storagePath + QStringLiteral("」这份文档，让 AI 写一份，或在左侧栏新建。"));
    co_return;
  }
  auto opening = screen->openDocument(*found);
  co_await std::move(opening);
}

}  // namespace

// Returns a host widget that stays in place while the panel inside it is exchanged, so the caller
// can keep the pointer when the writer changes novels.
QWidget* makeCreationDashboardView(WorkspaceScreen& screen, std::shared_ptr<const ProjectAssetRepository> assets,
                                   std::function<QCoro::Task<QStringList>(QString, QString)> generate, QWidget* parent) {
  auto* host = new QWidget(parent);
  host->setObjectName(QStringLiteral("creation-dashboard-host"));
  auto* col = new QVBoxLayout(host);
  col->setContentsMargins(0, 0, 0, 0);
  QPointer<WorkspaceScreen> guard(&screen);
  auto build = [host, col, guard, assets, generate] {
    clearLayout(col);
    // With no novel open the host is left empty; the signal below fills it once one is shown.
    if (!guard || !guard->currentProject()) return;
    CreationDashboardInputs in;
    in.project = *guard->currentProject();
    in.assets = assets;
    in.generate = generate;
    in.onOpenAsset = [guard](const ProjectAsset& asset) { spawnGuarded(openAsset(guard, asset), QStringLiteral("open asset")); };
    // The index is optional. Without a workspace controller it stays empty, and the look-up in
    // load() finds no ready word counts.
    if (WorkspaceController* workspace = guard->services().workspace)
      in.indexedDocuments = workspace->sessionDocuments(in.project.id);
    col->addWidget(new CreationAssetsPanel(std::move(in), host));
  };
  build();
  // A fresh dashboard (and a fresh load) for every novel shown.
  auto shownId = std::make_shared<QString>(screen.currentProject() ? screen.currentProject()->id : QString());
  // The host is the context object, so the connection ends with it and `build` cannot run on the
  // raw `host` and `col` pointers afterwards. The shown id sits behind a shared pointer because
  // the handler has to change it between signals.
  QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, host, [guard, build, shownId] {
    const QString id = guard && guard->currentProject() ? guard->currentProject()->id : QString();
    // A signal for the novel already on screen is ignored; rebuilding would throw away its
    // generated instructions and load the assets again.
    if (id == *shownId) return;
    *shownId = id;
    // Clearing the old panel also settles its unfinished work: its coroutines find their guarded
    // pointer empty and stop.
    build();
  });
  return host;
}

}  // namespace pnd
