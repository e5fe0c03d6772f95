/*
 * Shows the saves dialog: a list of world lines, and behind each line its automatic and manual
 * saves, to load or, in manage mode, also to rename, delete, export and create. One shared state
 * object carries the chosen line, the busy flag and the closed flag through the widgets' handlers
 * and the coroutines. The page is not updated piecemeal: each step changes that state or the
 * controller, and a rebuild function clears the host layout and draws it anew, also on the
 * controller's change signal. Operations that ask a question go through a runner that lets one run
 * at a time, and they look at the closed flag again after each wait. The caller gets true when a
 * save was loaded and false for other endings.
 */
#include "world/ui/world_saves_page.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "library/shelf_texts.h"
#include "library/ui/shelf_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_lobby.h"
#include "world/ui/world_save_export.h"
#include "world/ui/world_text.h"
#include "world/world_chat_controller.h"
#include "world/world_export.h"
#include "world/world_lines.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace pnd {

namespace {

constexpr QRgb kSavesErrorRed = 0xFFDC2626;
constexpr QRgb kAmber = 0xFFDD5B00;  // (221, 91, 0)

// A frame that acts as one large button. The tap counts on release of the left button inside the
// frame, so a press that is dragged off and let go outside does nothing. With no handler set the
// tile is inert, which is how unreadable saves stay untappable.
class Tile : public QFrame {
 public:
  using QFrame::QFrame;
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap();
    QFrame::mouseReleaseEvent(e);
  }
};

// Held by shared_ptr because the handlers and suspended coroutines can outlast the dialog's
// widgets; they read `closed` here before touching the page again.
struct SavesState {
  WorldSavesInputs in;
  // Empty means the list of lines is shown; an id means that line's saves are shown.
  QString selectedLine;
  bool busy = false;
  // Set when loading a save fails, and cleared on moving between the list and a line so that it
  // doesn't follow the user to another view.
  QString error;
  // Set before each close the page itself asks for, and once more after the dialog's await, which
  // covers endings that ran no handler of the page.
  bool closed = false;
};

QString minuteText(const MicroTime& t) { return formatDateTimeMinute(QDateTime::fromMSecsSinceEpoch(t.millis())); }

// The controller's own status text wins over the given fallback, since it can name the actual
// cause; the fallback is used when that text is blank or the controller is gone. Without a notice
// callback the failure is not shown at all.
void showFailure(const SavesState& s, const QString& text) {
  if (!s.in.showNotice) return;
  const QString status = s.in.controller ? s.in.controller->statusText() : QString();
  s.in.showNotice(trimmed(status).isEmpty() ? text : status);
}

// Exports one save as Markdown or plain text; runs under the page's busy flag.
QCoro::Task<void> exportSave(std::shared_ptr<SavesState> state, WorldSave save, QWidget* host) {
  // The format question suspends this coroutine, and the page can be torn down meanwhile; the
  // guarded pointer tells whether `host` may still be used as the parent of the file dialog.
  QPointer<QWidget> guard(host);
  auto asking = askWorldSaveExportFormat(save, host);
  const std::optional<bool> markdown = co_await std::move(asking);
  if (!markdown || state->closed || !guard) co_return;
  const QString fileName = worldSaveExportFileName(save, *markdown);
  // Rendered after the format is known and from the copied save, so a change to the controller's
  // saves during the question doesn't affect the exported text.
  const QString text = renderWorldSaveExport(save, *markdown);
  const std::optional<QString> written = writeWorldSaveExport(fileName, text, *markdown, host);
  // The file may have been written even though the page closed in the meantime; then just the
  // notice is dropped.
  if (state->closed || !state->in.showNotice) co_return;
  if (written) state->in.showNotice(QStringLiteral("已导出：") + QFileInfo(*written).fileName());
  else state->in.showNotice(QStringLiteral("没导出成：保存位置没选（或者取消了），也可能文件没能写进去，请再试一次。"));
}

}  // namespace

QList<WorldSave> savesOfLine(const WorldChatController& controller, const QString& lineId) {
  QList<WorldSave> out;
  for (const WorldSave& s : controller.savesByRecent())
    if (s.lineId == lineId) out.append(s);
  // Newest first; at the same time the longer save comes first, so of two saves made at one
  // instant with 8 and 12 messages the one with 12 leads. The stable sort leaves full ties in the
  // controller's recent order, which keeps tiles from swapping places between rebuilds.
  std::stable_sort(out.begin(), out.end(), [](const WorldSave& a, const WorldSave& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.messageCount > b.messageCount;
  });
  return out;
}

QCoro::Task<bool> showWorldSavesPage(WorldSavesInputs in, QWidget* context) {
  auto state = std::make_shared<SavesState>();
  state->in = std::move(in);
  auto asking = showAppDialog<bool>(
      [state](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("world-save-dialog"));
        // At most 560, and never wider than the window leaves.
        box->setFixedWidth(std::min(560, (d.window() ? d.window()->width() : 640) - 80));
        // Height is capped by the screen and the window, whichever is tighter: a 900 px screen
        // allows 756, a 700 px window allows 644, so 644 wins. Without a window the screen height
        // itself is the second bound.
        const int screenH = d.screen() ? d.screen()->availableGeometry().height() : 900;
        box->setMaximumHeight(std::min(int(screenH * 0.84), d.window() ? int(d.window()->height() * 0.92) : screenH));
        // The minimum follows the cap down, because a fixed 420 would exceed the maximum in a low
        // window: at 400 px the cap is 368 and the minimum becomes 368 too.
        box->setMinimumHeight(std::min(420, box->maximumHeight()));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(18, 14, 18, 12);
        col->setSpacing(10);
        // The part that each rebuild empties and refills. The bottom close button sits outside it,
        // so it survives rebuilds and stays usable while an operation has the other actions off.
        auto* host = new QWidget(box);
        auto* hostCol = new QVBoxLayout(host);
        hostCol->setContentsMargins(0, 0, 0, 0);
        col->addWidget(host, 1);
        auto* doneRow = new QHBoxLayout;
        doneRow->addStretch(1);
        auto* done = new QPushButton(QStringLiteral("关闭"), box);
        done->setObjectName(QStringLiteral("world-save-done"));
        done->setFlat(true);
        QObject::connect(done, &QPushButton::clicked, &d, [&d, state] {
          // The flag goes up before the close so that a change signal or a finishing operation
          // arriving during teardown finds the rebuild switched off.
          state->closed = true;
          d.close(QVariant(false));
        });
        doneRow->addWidget(done);
        col->addLayout(doneRow);

        // The function must be reachable from handlers it creates itself. They hold it weakly,
        // since a strong reference stored inside the function would be a cycle that is never
        // freed; a failed lock means the page is gone and the redraw is skipped.
        auto rebuild = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> again = rebuild;
        AppDialog* dialog = &d;
        // Runs an operation of the dialog: one at a time, the actions off meanwhile.
        auto run = [state, again](std::function<QCoro::Task<void>()> op) {
          // A second request during a running operation is dropped, not queued.
          if (state->busy) return;
          // The coroutine lambda captures nothing and gets its values as parameters, because
          // parameters are copied into the coroutine frame while captures would die with the
          // temporary lambda. Keeping `op` in the frame also keeps alive what the operation itself
          // captured until it has finished.
          spawnGuarded(
              [](std::shared_ptr<SavesState> state, std::weak_ptr<std::function<void()>> again,
                 std::function<QCoro::Task<void>()> op) -> QCoro::Task<void> {
                state->busy = true;
                // Redraws at once so that the buttons come back disabled; the redraw at the end
                // enables them again.
                if (auto f = again.lock()) (*f)();
                try {
                  co_await op();
                } catch (...) {
                  // The flag must be released before the exception goes on, or the page would
                  // refuse each later operation. The rethrow leaves the reporting to spawnGuarded.
                  state->busy = false;
                  if (auto f = again.lock()) (*f)();
                  throw;
                }
                state->busy = false;
                if (auto f = again.lock()) (*f)();
              }(state, again, std::move(op)),
              QStringLiteral("world saves"));
        };
        *rebuild = [state, host, hostCol, dialog, run, again] {
          // Redraws the whole page from the shared state and the controller. Nothing in the host
          // layout outlives a call, so handlers must keep copies of ids and records and not
          // pointers to the widgets or rows of an earlier pass.
          if (state->closed) return;
          WorldChatController* c = state->in.controller;
          clearLayout(hostCol);
          // With the controller gone the page is left blank; the close button below it still
          // works.
          if (!c) return;
          const AppPalette pal = AppPalette::of(host);
          // In a window under 460 px a save's actions move to a row of their own below its text.
          // Without a window 1024 is assumed, so the wide layout is used.
          const bool narrow = (host->window() ? host->window()->width() : 1024) < 460;
          // A chosen line that went meanwhile falls back to the list.
          if (!state->selectedLine.isEmpty() &&
              std::none_of(c->lines().cbegin(), c->lines().cend(), [&](const WorldLine& l) { return l.id == state->selectedLine; }))
            state->selectedLine.clear();
          // Null means the list view. The pointer serves this pass alone; the handlers made below
          // carry copied lines, saves or ids, since the controller's list can change before they
          // run.
          const WorldLine* selected = nullptr;
          for (const WorldLine& l : c->lines())
            if (l.id == state->selectedLine) selected = &l;

          auto* header = new QHBoxLayout;
          header->setSpacing(8);
          if (selected) {
            auto* back = worldIconButton(Glyph::chevronLeft, QStringLiteral("回到存档列表"), QStringLiteral("world-save-back"), host);
            // Going back is blocked during an operation, so the view its question belongs to stays
            // in place behind it.
            back->setEnabled(!state->busy);
            QObject::connect(back, &QToolButton::clicked, host, [state, again] {
              state->selectedLine.clear();
              state->error.clear();
              if (auto f = again.lock()) (*f)();
            });
            header->addWidget(back, 0, Qt::AlignTop);
          }
          auto* icon = new QLabel(host);
          icon->setPixmap(glyphIcon(selected ? Glyph::refresh : Glyph::folder, qcolor(pal.accent), 18).pixmap(18, 18));
          header->addWidget(icon, 0, Qt::AlignTop);
          auto* titles = new QVBoxLayout;
          QString titleText = state->in.manage ? QStringLiteral("存档管理") : QStringLiteral("读档");
          if (selected) {
            titleText = trimmed(selected->title);
            if (titleText.isEmpty()) titleText = QStringLiteral("未命名世界线");
          }
          auto* title = worldWrappedLabel(titleText, WorldType::title, pal.textPrimary, host, true);
          title->setObjectName(QStringLiteral("world-save-title"));
          titles->addWidget(title);
          titles->addWidget(worldWrappedLabel(selected ? QStringLiteral("自动分支存档每推进一步就有一条（最多留最近 5 个）；手动分支存档是你自己存的、永久保留。读档会回到那一刻。")
                                           : QStringLiteral("一条世界线就是一个存档（开局就自动存，全都在本地）；点进去看它的自动分支存档与手动分支存档。读档会回到那一刻，更晚的内容会移除。"),WorldType::small, pal.textSecondary, host));
          header->addLayout(titles, 1);
          auto* close = worldIconButton(Glyph::close, QStringLiteral("关闭"), QStringLiteral("world-save-close"), host);
          // Closing stays possible while an operation waits for an answer. The operation then sees
          // `closed` after its question and ends without renaming, deleting or saving anything.
          QObject::connect(close, &QToolButton::clicked, dialog, [dialog, state] {
            state->closed = true;
            dialog->close(QVariant(false));
          });
          header->addWidget(close, 0, Qt::AlignTop);
          hostCol->addLayout(header);

          auto* scroll = new QScrollArea(host);
          scroll->setWidgetResizable(true);
          scroll->setFrameShape(QFrame::NoFrame);
          scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          auto* body = new QWidget;
          auto* bcol = new QVBoxLayout(body);
          bcol->setContentsMargins(0, 0, 6, 0);
          bcol->setSpacing(8);
          // Adds the stored error at the point where it is called, which lets each view choose its
          // place; without an error it adds nothing.
          auto errorLine = [&] {
            if (state->error.isEmpty()) return;
            auto* e = worldWrappedLabel(state->error, WorldType::nav, kSavesErrorRed, body);
            e->setObjectName(QStringLiteral("world-save-error"));
            bcol->addWidget(e);
          };

          if (!selected) {
            const QList<WorldLine> lines = c->linesByRecent();
            auto newLine = [&] {
              auto* b = new QPushButton(QStringLiteral("开一局新的（选一张世界卡）"), body);
              b->setObjectName(QStringLiteral("world-save-new-line"));
              b->setEnabled(!state->busy);
              // The page closes first and the world panel is opened after that, so the panel
              // doesn't come up behind this dialog. The result is false, as nothing was loaded.
              QObject::connect(b, &QPushButton::clicked, dialog, [dialog, state] {
                state->closed = true;
                dialog->close(QVariant(false));
                if (state->in.showWorldPanel) state->in.showWorldPanel();
              });
              bcol->addWidget(b);
            };
            if (lines.isEmpty() && !state->error.isEmpty()) {
              errorLine();
            } else if (lines.isEmpty()) {
              auto* e = worldWrappedLabel(QStringLiteral("还没有任何世界线。开一局新的吧 —— 开局就会自动有一条存档。"), WorldType::nav, pal.textSecondary, body);
              e->setObjectName(QStringLiteral("world-save-empty"));
              bcol->addWidget(e);
              newLine();
            } else {
              for (const WorldLine& line : lines) {
                WorldLineTileInputs t;
                t.line = line;
                t.isCurrent = line.id == c->currentLineId();
                t.boundNovelName = state->in.boundNovelName ? state->in.boundNovelName(line) : QString();
                t.actionLabel = t.isCurrent ? QStringLiteral("继续") : QStringLiteral("进去");
                t.compact = narrow;
                // Copied for the handler, which runs after this loop's list is gone.
                const QString id = line.id;
                t.onOpen = [state, again, id] {
                  // Opening a line doesn't go through the runner, so it has to check the busy flag
                  // itself.
                  if (state->busy) return;
                  state->selectedLine = id;
                  state->error.clear();
                  if (auto f = again.lock()) (*f)();
                };
                // Rename and delete are wired up in manage mode alone, and left empty during an
                // operation; the redraw at its end supplies them again.
                if (state->in.manage && !state->busy) {
                  t.onRename = [state, run, line, host] {
                    run([state, line, host]() -> QCoro::Task<void> {
                      const QString current = trimmed(line.title);
                      TextPrompt prompt;
                      prompt.title = QStringLiteral("给这条世界线改个名字");
                      prompt.prefill = current.isEmpty() ? QStringLiteral("未命名世界线") : current;
                      prompt.placeholder = QStringLiteral("世界线名字");
                      prompt.keyPrefix = QStringLiteral("world-rename");
                      prompt.trimmedAnswer = true;
                      QPointer<QWidget> guard(host);
                      auto asking = askText(prompt, host);
                      const std::optional<QString> text = co_await std::move(asking);
                      // Stops when the question was cancelled, the page went away, or the name is
                      // the same after trimming, so an unchanged title costs no write.
                      if (!text || state->closed || !guard || trimmed(*text) == current) co_return;
                      // No redraw is needed on success, because the runner rebuilds the page when
                      // this coroutine returns.
                      if (!state->in.controller->renameLine(line.id, *text)) showFailure(*state, QStringLiteral("改名没成功，请再试一次。"));
                    });
                  };
                  t.onDelete = [state, run, line, host] {
                    run([state, line, host]() -> QCoro::Task<void> {
                      ConfirmRequest r;
                      r.title = QStringLiteral("删掉这条世界线");
                      r.text = QStringLiteral("《") + worldLineLabel(line) +
                               QStringLiteral("》会被删掉：这条世界线的对话、以及它下面的全部存档（自动档 / 手动档）都会一起没，删了就找不回来了。确定吗？");
                      r.confirmLabel = QStringLiteral("删掉");
                      r.confirmKey = QStringLiteral("world-session-delete-yes");
                      r.cancelKey = QStringLiteral("world-session-delete-cancel");
                      r.dialogKey = QStringLiteral("world-session-delete-confirm");
                      auto asking = askConfirm(r, host);
                      const bool yes = co_await std::move(asking);
                      // The confirmation can outlast the page; a yes that arrives after closing
                      // deletes nothing.
                      if (!yes || state->closed) co_return;
                      if (!state->in.controller->deleteLine(line.id)) showFailure(*state, QStringLiteral("删除没成功，请再试一次。"));
                    });
                  };
                }
                bcol->addWidget(makeWorldLineTile(t, body));
              }
              bcol->addSpacing(4);
              newLine();
              errorLine();
            }
          } else {
            const QList<WorldSave> saves = savesOfLine(*c, selected->id);
            QList<WorldSave> autos, manuals;
            // Splitting keeps the newest-first order within both groups, which the numbered
            // automatic slots below rely on.
            for (const WorldSave& s : saves) (s.isAuto() ? autos : manuals).append(s);
            auto tileOf = [&](const WorldSave& s) -> QWidget* {
              // A save without a snapshot id has nothing to go back to. It is still listed, with a
              // note, faded and without a tap handler, and in manage mode it can still be renamed
              // or deleted.
              const bool loadable = !s.snapshot.id.isEmpty();
              auto* tile = new Tile(body);
              tile->setObjectName(QStringLiteral("world-save-") + s.id);
              // The rule names this one object because QLabel is a QFrame as well; a plain QFrame
              // rule would draw the border and background around the labels inside the tile too.
              tile->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                                      .arg(tile->objectName(), cssColor(pal.border), cssColor(pal.surface)));
              auto* outer = new QVBoxLayout(tile);
              outer->setContentsMargins(10, 8, 10, 8);
              auto* row = new QHBoxLayout;
              auto* ic = new QLabel(tile);
              ic->setPixmap(glyphIcon(s.isAuto() ? Glyph::refresh : Glyph::check, qcolor(pal.accent), 16).pixmap(16, 16));
              ic->setStyleSheet(QStringLiteral("border: none;"));
              row->addWidget(ic, 0, Qt::AlignTop);
              auto* tc = new QVBoxLayout;
              auto* first = new QHBoxLayout;
              auto* name = worldWrappedLabel(saveDisplayName(s), WorldType::body, pal.textPrimary, tile, true);
              name->setObjectName(QStringLiteral("world-save-name-") + s.id);
              first->addWidget(name, 1);
              first->addWidget(worldWrappedLabel(s.isAuto() ? QStringLiteral("自动") : QStringLiteral("手动"), WorldType::small, pal.textTertiary, tile), 0, Qt::AlignTop);
              tc->addLayout(first);
              auto* sub = worldWrappedLabel(QStringLiteral("共 ") + QString::number(s.messageCount) + QStringLiteral(" 条 · ") +
                                    minuteText(s.createdAt),WorldType::small, pal.textSecondary, tile);
              sub->setObjectName(QStringLiteral("world-save-sub-") + s.id);
              tc->addWidget(sub);
              if (!loadable) tc->addWidget(worldWrappedLabel(QStringLiteral("这条存档读不回来了（快照不完整）。"), WorldType::small, kAmber, tile));
              row->addLayout(tc, 1);
              auto* actions = new QHBoxLayout;
              // In load mode the word at the end is a mere label, as the tile itself takes the
              // tap. Manage mode puts buttons there, and the tile still loads when tapped beside
              // them.
              if (!state->in.manage) {
                auto* l = worldWrappedLabel(loadable ? QStringLiteral("读档") : QStringLiteral("不可读"), WorldType::nav, loadable ? pal.accent : pal.textTertiary, tile);
                l->setWordWrap(false);
                actions->addWidget(l);
              } else {
                auto button = [&](Glyph g, const QString& tip, const QString& key) {
                  // The save's id is appended to the key, so the same button has a distinct object
                  // name on each tile.
                  auto* b = worldIconButton(g, tip, key + s.id, tile);
                  b->setEnabled(!state->busy);
                  actions->addWidget(b);
                  return b;
                };
                auto* exporting = button(Glyph::arrowDown, QStringLiteral("导出（Markdown / 纯文本）"), QStringLiteral("world-save-export-"));
                // The save is captured by value here and in the two handlers below: the reference
                // belongs to this pass's list, while the click comes later and the question later
                // still.
                QObject::connect(exporting, &QToolButton::clicked, tile, [state, run, s, host] {
                  run([state, s, host]() -> QCoro::Task<void> { return exportSave(state, s, host); });
                });
                auto* rename = button(Glyph::note, QStringLiteral("改名"), QStringLiteral("world-save-rename-"));
                auto* del = button(Glyph::trash, QStringLiteral("删掉"), QStringLiteral("world-save-delete-"));
                QObject::connect(rename, &QToolButton::clicked, tile, [state, run, s, host] {
                  run([state, s, host]() -> QCoro::Task<void> {
                    TextPrompt prompt;
                    prompt.title = QStringLiteral("给这个存档改个名字");
                    prompt.prefill = saveDisplayName(s);
                    prompt.placeholder = QStringLiteral("存档名（例如：决战之前）");
                    prompt.keyPrefix = QStringLiteral("world-save-rename");
                    prompt.trimmedAnswer = true;
                    auto asking = askText(prompt, host);
                    const std::optional<QString> text = co_await std::move(asking);
                    // Compared with the displayed name, which is also the prefill. Confirming the
                    // prefilled text unchanged therefore doesn't turn a generated name into a
                    // stored one.
                    if (!text || state->closed || trimmed(*text) == saveDisplayName(s)) co_return;
                    if (!state->in.controller->renameSave(s.id, *text)) showFailure(*state, QStringLiteral("改名没成功，请再试一次。"));
                  });
                });
                QObject::connect(del, &QToolButton::clicked, tile, [state, run, s, host] {
                  run([state, s, host]() -> QCoro::Task<void> {
                    ConfirmRequest r;
                    r.title = QStringLiteral("删掉这个存档");
                    r.text = QStringLiteral("《") + saveDisplayName(s) + QStringLiteral("》会被删掉，删了就找不回来了。确定吗？");
                    r.confirmLabel = QStringLiteral("删掉");
                    r.confirmKey = QStringLiteral("world-save-delete-yes");
                    r.cancelKey = QStringLiteral("world-save-delete-cancel");
                    r.dialogKey = QStringLiteral("world-save-delete-confirm");
                    auto asking = askConfirm(r, host);
                    const bool yes = co_await std::move(asking);
                    if (!yes || state->closed) co_return;
                    if (!state->in.controller->deleteSave(s.id)) showFailure(*state, QStringLiteral("删除没成功，请再试一次。"));
                  });
                });
              }
              outer->addLayout(row);
              // The same actions row is placed either below the text, pushed to the right by the
              // stretch, or at the end of the text row. A layout can have just one parent, so
              // exactly one branch may add it.
              if (narrow) {
                auto* under = new QHBoxLayout;
                under->addStretch(1);
                under->addLayout(actions);
                outer->addLayout(under);
              } else {
                row->addLayout(actions);
              }
              if (!loadable) {
                auto* fade = new QGraphicsOpacityEffect(tile);
                fade->setOpacity(0.5);
                tile->setGraphicsEffect(fade);
              } else {
                tile->setCursor(Qt::PointingHandCursor);
                tile->onTap = [state, dialog, s] {
                  // Loading runs outside the runner and would replace the state under a waiting
                  // rename or delete, so it is refused while one is open.
                  if (state->busy || state->closed) return;
                  WorldChatController* c = state->in.controller;
                  if (!c->loadSave(s.id)) {
                    showFailure(*state, QStringLiteral("这个存档没读回来（它可能已经不在了），请再存一个。"));
                    state->error = c->statusText();
                    return;
                  }
                  state->closed = true;
                  // The one close that carries true; it tells the caller that the controller now
                  // stands at the loaded save.
                  dialog->close(QVariant(true));
                };
              }
              return tile;
            };
            bcol->addWidget(worldWrappedLabel(QStringLiteral("自动分支存档（最近 5 个）"), WorldType::body, pal.textPrimary, body, true));
            // Slots count from 1 while the list counts from 0. With two automatic saves, slots 1
            // and 2 show autos[0] and autos[1], and the remaining slots up to kAutoSavesPerLine
            // are drawn as dashed placeholders. Saves past that limit would get no tile.
            for (int i = 1; i <= WorldChatController::kAutoSavesPerLine; ++i) {
              if (i <= autos.size()) {
                bcol->addWidget(tileOf(autos[i - 1]));
                continue;
              }
              auto* slot = new QFrame(body);
              slot->setObjectName(QStringLiteral("world-save-slot-empty-") + QString::number(i));
              slot->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px dashed %2; border-radius: 8px; }")
                                      .arg(slot->objectName(), cssColor(pal.border)));
              auto* r = new QHBoxLayout(slot);
              r->setContentsMargins(10, 6, 10, 6);
              auto* ic = new QLabel(slot);
              ic->setPixmap(glyphIcon(Glyph::refresh, qcolor(pal.textTertiary), 14).pixmap(14, 14));
              ic->setStyleSheet(QStringLiteral("border: none;"));
              r->addWidget(ic);
              r->addWidget(worldWrappedLabel(QStringLiteral("空位 ") + QString::number(i), WorldType::nav, pal.textTertiary, slot), 1);
              bcol->addWidget(slot);
            }
            if (autos.isEmpty()) {
              auto* e = worldWrappedLabel(QStringLiteral("自动分支存档会在你每推进一步后出现。"), WorldType::small, pal.textTertiary, body);
              e->setObjectName(QStringLiteral("world-save-auto-empty"));
              bcol->addWidget(e);
            }
            auto* manualRow = new QHBoxLayout;
            manualRow->addWidget(worldWrappedLabel(QStringLiteral("手动分支存档"), WorldType::body, pal.textPrimary, body, true), 1);
            // Offered for the current line alone: saveManual takes a name but no line id, so under
            // another line's heading the button would promise a save for a line the call can't be
            // told about.
            if (state->in.manage && selected->id == c->currentLineId()) {
              auto* create = new QPushButton(glyphIcon(Glyph::check, qcolor(pal.accent), 14), QStringLiteral("存一个"), body);
              create->setObjectName(QStringLiteral("world-save-create"));
              create->setEnabled(!state->busy);
              QObject::connect(create, &QPushButton::clicked, body, [state, run, host] {
                run([state, host]() -> QCoro::Task<void> {
                  // Built once per click and reused for a blank answer, so the stored name carries
                  // the time that was proposed even if the question stays open for several
                  // minutes.
                  const QString proposal = QStringLiteral("手动存档 · ") + minuteText(MicroTime::now());
                  TextPrompt prompt;
                  prompt.title = QStringLiteral("把这一刻存下来");
                  prompt.prefill = proposal;
                  prompt.placeholder = QStringLiteral("存档名（例如：决战之前）");
                  prompt.keyPrefix = QStringLiteral("world-save-name");
                  // This question doesn't ask for a trimmed answer, so the blank check and the
                  // trimming are done on the result below.
                  auto asking = askText(prompt, host);
                  const std::optional<QString> text = co_await std::move(asking);
                  if (!text || state->closed) co_return;
                  // A blank answer stores the proposed name, as the play screen does.
                  const QString name = trimmed(*text).isEmpty() ? proposal : trimmed(*text);
                  if (state->in.controller->saveManual(name)) {
                    if (state->in.showNotice) state->in.showNotice(QStringLiteral("已经存档：") + name);
                  } else {
                    showFailure(*state, QStringLiteral("存档没成功，请再试一次。"));
                  }
                });
              });
              manualRow->addWidget(create);
            }
            bcol->addLayout(manualRow);
            if (manuals.isEmpty()) {
              auto* e = worldWrappedLabel(QStringLiteral("还没有手动分支存档。推进到想记住的地方，点那一屏上的「存档」存一个。"), WorldType::small, pal.textTertiary, body);
              e->setObjectName(QStringLiteral("world-save-manual-empty"));
              bcol->addWidget(e);
            }
            for (const WorldSave& s : manuals) bcol->addWidget(tileOf(s));
            errorLine();
          }
          // Takes up the spare height so that a few tiles stay at the top instead of spreading
          // over the page.
          bcol->addStretch(1);
          // The body is created without a parent; the scroll area takes ownership here, and
          // clearing the host layout on the next rebuild can then remove both together.
          scroll->setWidget(body);
          hostCol->addWidget(scroll, 1);
        };
        // The empty handler exists for its capture: this connection holds the strong reference to
        // the rebuild function after the builder returns. It goes away with the box, and from then
        // on the weak references fail to lock. Without it the function would be freed as soon as
        // the page is shown, and no later redraw would happen.
        QObject::connect(box, &QObject::destroyed, [rebuild] {});
        // The box is the connection's context object, so the controller, which can live longer
        // than the dialog, stops calling here once the box is destroyed.
        if (state->in.controller)
          QObject::connect(state->in.controller, &WorldChatController::changed, box, [again] {
            if (auto f = again.lock()) (*f)();
          });
        (*rebuild)();
        return box;
      },
      context, true);
  const std::optional<bool> loaded = co_await std::move(asking);
  // Covers a dialog that ended without one of the page's own close handlers. An operation still
  // waiting on its question sees the flag and stops.
  state->closed = true;
  // An empty answer means the dialog was dismissed without a value, and counts as nothing loaded.
  co_return loaded.value_or(false);
}

}  // namespace pnd
