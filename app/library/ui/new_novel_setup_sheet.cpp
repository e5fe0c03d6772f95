/*
 * Builds the setup form of a new novel and shows it as a sheet that slides in from the right edge.
 * The constructor fills the fields from the remembered entries and files each input under a name;
 * collectSetup() reads them back by the same names. Submitting checks the title and makes a
 * ProjectBrief, while closing or cancelling gives nothing. Either way finish() stores the entries
 * before it reports, so a reopened sheet starts where the writer left off. showNewNovelSetup()
 * wraps this in an awaitable dialog, and RightEdgeSheet keeps the dialog's box in place.
 */
#include "library/ui/new_novel_setup_sheet.h"

#include "core/text.h"
#include "library/novel_creation.h"
#include "library/ui/shelf_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {
namespace {

constexpr int kSheetWidth = kSetupSheetWidth;
// Captions for an empty choice. They are display text: the entry's data stays empty, so they do
// not reach the brief.
const QString kNotYet = QStringLiteral("（先不填）");
const QString kLeaveToAi = QStringLiteral("（先不填，交给 AI）");

// Object name of an input: "title" becomes "project-title-field".
QString fieldKey(const QString& name) { return QStringLiteral("project-") + name + QStringLiteral("-field"); }

// Puts a caption above the field and returns the column holding both. The field may come without a
// parent; it is given to the column here, which then owns it.
QWidget* labelled(const QString& label, QWidget* field, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto* caption = plainText(label, column, "secondary", "12");
  caption->setWordWrap(true);
  col->addWidget(caption);
  field->setParent(column);
  col->addWidget(field);
  return column;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setProperty("pndRole", QStringLiteral("divider"));
  return line;
}

}  // namespace

// Entries of the choice boxes, keyed by the names given to choiceField(). The empty string that
// opens the lists written out here stands for "not filled in". An entry's text is also its stored
// value, so after a change of wording a remembered answer no longer matches and the box falls back
// to its first entry. The list is built once, so the returned reference stays valid.
const QList<QPair<const char*, QStringList>>& NewNovelSetupSheet::choiceLists() {
  static const QList<QPair<const char*, QStringList>> lists{
      {"channel", {QString(), QStringLiteral("男频"), QStringLiteral("女频"), QStringLiteral("不确定（交给 AI）")}},
      {"platform-style",
       {QString(), QStringLiteral("番茄小说"), QStringLiteral("起点中文网"), QStringLiteral("七猫小说"), QStringLiteral("晋江文学城"),
        QStringLiteral("飞卢小说"), QStringLiteral("不适应（按我自己的想法写）"), QStringLiteral("不确定（交给 AI）")}},
      {"pov", povChoices()},
      {"length",
       {QString(), QStringLiteral("短篇（10 万字以内）"), QStringLiteral("中篇（10–30 万字）"), QStringLiteral("长篇连载（30–100 万字）"),
        QStringLiteral("超长连载（100 万字以上）")}},
      {"pace",
       {QString(), QStringLiteral("每天 2000–3000 字"), QStringLiteral("每天 4000–6000 字"), QStringLiteral("周末集中写"),
        QStringLiteral("不确定（交给 AI）")}},
      {"ending",
       {QString(), QStringLiteral("圆满收尾（该赢的赢了、该团圆的团圆）"), QStringLiteral("悲情收尾（代价很重，但留下来的是好的）"),
        QStringLiteral("开放式（不把话说完，留白）"), QStringLiteral("还没想好（交给 AI 定）")}},
      {"readers",
       {QString(), QStringLiteral("男性读者为主"), QStringLiteral("女性读者为主"), QStringLiteral("男女读者都能看"),
        QStringLiteral("还没想好（交给 AI）")}},
  };
  return lists;
}

// The helpers append to form_ as they are called, so the order of calls below is the order on the
// screen. `onDone` is called from finish() with the brief, or with nothing when the writer backs
// out.
NewNovelSetupSheet::NewNovelSetupSheet(GenreTemplate openedWith, std::function<void(std::optional<ProjectBrief>)> onDone,
                                       QWidget* parent)
    : QWidget(parent), template_(std::move(openedWith)), onDone_(std::move(onDone)) {
  setObjectName(QStringLiteral("new-novel-setup"));
  setFixedWidth(kSheetWidth);
  // A reference to the shared store, not a copy. It is read here to fill the fields and
  // overwritten by remember() when the sheet closes.
  const RememberedSetup& r = rememberedSetup();
  const NovelSettingBrief& m = r.setup;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 16, 0, 12);
  outer->setSpacing(10);
  {
    auto* head = new QWidget(this);
    auto* hc = new QVBoxLayout(head);
    hc->setContentsMargins(20, 0, 12, 0);
    hc->addLayout(dialogTitleRow(Glyph::book, QStringLiteral("新书设定"), QStringLiteral("project-setup-close"), head,
                                 [this] { finish(std::nullopt); }));
    auto* line = plainText(QStringLiteral("只有书名必填。其余能填就填、填不了留空 —— 剩下的 AI 会按题材补上。"), head, "secondary");
    line->setWordWrap(true);
    hc->addWidget(line);
    outer->addWidget(head);
  }
  outer->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("project-setup-form"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  // Must be set before the first field helper runs: they add to form_ and take their parent from
  // form_->parentWidget(), which is `body`.
  form_ = new QVBoxLayout(body);
  form_->setContentsMargins(20, 4, 20, 12);
  form_->setSpacing(12);

  lineField(QStringLiteral("title"), QStringLiteral("书名 *"), QStringLiteral("例如：万界守夜人"), r.title);
  titleError_ = plainText(QString(), body, "alert", "12");
  titleError_->setObjectName(QStringLiteral("project-title-error"));
  titleError_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppPalette::of(this).alert)));
  titleError_->hide();
  form_->addWidget(titleError_);
  // The message answers the last attempt: once the writer types again it is
  // out of date (the title is checked again only at the next submit).
  connect(lines_.value(QStringLiteral("title")), &QLineEdit::textChanged, titleError_, &QWidget::hide);

  genre_ = new QComboBox;
  genre_->setObjectName(fieldKey(QStringLiteral("genre")));
  for (const GenreTemplate& g : genreCatalogue()) genre_->addItem(g.label, g.key);
  // The genre remembered from an earlier sheet wins over the template this one was opened with;
  // the template counts when nothing is remembered.
  const QString genreKey = r.genreKey.isEmpty() ? template_.key : r.genreKey;
  genre_->setCurrentIndex(genre_->findData(genreKey));
  form_->addWidget(labelled(QStringLiteral("题材"), genre_, body));
  choicePair({QStringLiteral("channel"), QStringLiteral("频道"), kNotYet, m.channel},
             {QStringLiteral("platform-style"), QStringLiteral("是否适应小说平台风格"), kNotYet, m.platformStyle});
  section(QStringLiteral("主角与人物"), QStringLiteral("主角立不住，别的都白搭；长篇还得有一两个人跟他一起立住。"));
  textField(QStringLiteral("protagonist"), QStringLiteral("主角是谁（身份 / 现在的处境 / 他最想要什么 / 软肋）"),
            QStringLiteral("例如：林默，殡仪馆化妆师，手很稳但怕黑；妹妹的记忆被人抹掉，他一心想找回来"), m.protagonist);
  lineField(QStringLiteral("premise"), QStringLiteral("一句话卖点（这本书最抓人的一点）"),
            QStringLiteral("例如：一个能听见死者遗言的化妆师，替他们讨回公道"), m.premise);
  textField(QStringLiteral("supporting"), QStringLiteral("其他重要人物（1–3 个：对手 / 搭档 / 亲人）"),
            QStringLiteral("例如：师父周砚，表面慈祥；师妹阿宁，唯一知道他秘密的人"), m.supporting);
  lineField(QStringLiteral("relation"), QStringLiteral("感情线（有没有、大概怎么样；不想写就留空）"),
            QStringLiteral("例如：有，慢热；她先不信他，后来两个人一起扛事"), m.relation);
  textField(QStringLiteral("growth"), QStringLiteral("主角的改变（故事结束时，他和一开始有什么不一样）"),
            QStringLiteral("例如：从只想找回妹妹的记忆，到愿意替所有说不出话的人开口"), m.growth);
  section(QStringLiteral("世界与冲突"), QStringLiteral("这两个定了，故事就有骨头了。"));
  lineField(QStringLiteral("goldenfinger"), QStringLiteral("金手指（一句话：他凭什么翻盘）"),
            QStringLiteral("例如：摸到尸体就能听见他最后三分钟听到的声音"), m.goldenFinger);
  textField(QStringLiteral("worldrule"), QStringLiteral("世界最核心的一条规则"),
            QStringLiteral("例如：说谎的人会掉一根手指；只有他记得住别人的名字"), m.worldRule);
  textField(QStringLiteral("conflict"), QStringLiteral("最大的对立 / 谁挡着他的路"),
            QStringLiteral("例如：追查真相的每条线索，最后都指向收养他的师父"), m.conflict);
  section(QStringLiteral("怎么写"), QStringLiteral("决定读起来是什么味道，也决定你写不写得下去。"));
  textField(QStringLiteral("hook"), QStringLiteral("开篇第一章要发生什么（一句话钩子）"),
            QStringLiteral("例如：他半夜接到一具没名字的尸体，而尸体在他耳边说出了他妹妹的小名"), m.hook);
  // A remembered value that is not among the choices is replaced by the first one before the box
  // is built.
  choiceField(QStringLiteral("pov"), QStringLiteral("视角与人称"), kLeaveToAi,
              povChoices().contains(m.pov) ? m.pov : povChoices().first());
  choicePair({QStringLiteral("length"), QStringLiteral("打算写多长"), kLeaveToAi, m.length},
             {QStringLiteral("pace"), QStringLiteral("每天大概能写多少"), kNotYet, m.pace});
  choicePair({QStringLiteral("ending"), QStringLiteral("结局倾向"), kLeaveToAi, m.ending},
             {QStringLiteral("readers"), QStringLiteral("写给谁看"), kNotYet, m.readers});
  section(QStringLiteral("对标与禁区"), QStringLiteral("不知道写什么，就先看同赛道最火的那三本；禁区写清楚，AI 才不会踩。"));
  lineField(QStringLiteral("comps"), QStringLiteral("对标 / 参考哪几本（同赛道最火的三本）"),
            QStringLiteral("例如：像《诡秘之主》的体系 +《明朝那些事儿》的口吻"), m.comps);
  // The setup keeps the unwanted things as one string. It is split here into known tropes for the
  // chips and the rest for the free field; collectSetup() joins them again with joinAvoid(), so
  // the two functions have to stay in step.
  const AvoidSplit avoid = splitAvoid(m.avoid);
  form_->addWidget(plainText(QStringLiteral("不要什么（可多选）"), body, "secondary", "12"));
  {
    auto* chipsRow = new QWidget(body);
    auto* grid = new QGridLayout(chipsRow);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    int i = 0;
    for (const QString& trope : antiTropes()) {
      auto* chip = new QPushButton(trope, chipsRow);
      chip->setObjectName(QStringLiteral("project-avoid-") + trope);
      chip->setCheckable(true);
      chip->setChecked(avoid.chosen.contains(trope));
      chips_.insert(trope, chip);
      // Four chips to a row: chip 5, counting from 0, lands in row 1, column 1.
      grid->addWidget(chip, i / 4, i % 4);
      ++i;
    }
    form_->addWidget(chipsRow);
  }
  lineField(QStringLiteral("avoid"), QStringLiteral("还有别的不要的？（选填）"),
            QStringLiteral("例如：不要现代梗、不要写着写着变修仙"), avoid.extra);
  form_->addWidget(plainText(QStringLiteral("将创建"), body, nullptr, "13"));
  {
    auto* what = emphasisLabel(QStringLiteral("项目目录与骨架文件（世界观 · 人物库 · 故事大纲 · 每章细纲）\n建好后会给你一段**开局提示词** —— 复制到右边的 AI 助手，它就开始写。"), body);
    what->setWordWrap(true);
    form_->addWidget(what);
  }
  form_->addStretch(1);
  scroll->setWidget(body);
  // The form takes all the spare height and scrolls inside it, so the heading and the buttons stay
  // in view.
  outer->addWidget(scroll, 1);
  outer->addWidget(divider(this));

  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(20, 0, 20, 0);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("project-create-cancel"));
  cancel->setFlat(true);
  connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  actions->addWidget(cancel);
  actions->addStretch(1);
  auto* create = new QPushButton(QStringLiteral("创建并开始构思"), this);
  create->setObjectName(QStringLiteral("project-create-submit"));
  create->setProperty("pndRole", QStringLiteral("primary"));
  create->setIcon(glyphIcon(Glyph::chevronRight, qcolor(contrastingTextColor(AppPalette::of(this).accent)), 14));
  // When submit() gives nothing the sheet stays open with the title message showing, and the
  // entries are untouched.
  connect(create, &QPushButton::clicked, this, [this] {
    if (auto brief = submit()) finish(std::move(brief));
  });
  actions->addWidget(create);
  outer->addLayout(actions);
  // Enter in the last field finishes the form, as in any form.
  connect(lines_.value(QStringLiteral("avoid")), &QLineEdit::returnPressed, create, &QPushButton::click);
}

// Covers a sheet destroyed without finish(), for example when its dialog goes away by another
// route. After finish() it must not save again: the novel may have been made and the entries
// cleared, and a late save would bring them back. The fields can still be read here because
// QWidget deletes its children after this body has run.
NewNovelSetupSheet::~NewNovelSetupSheet() {
  if (!remembered_) remember();
}

// Adds a one-line input under `name`, the key by which lineText() finds it. The name must not also
// be used by a textField(), because lineText() looks among the line inputs first.
void NewNovelSetupSheet::lineField(const QString& name, const QString& label, const QString& hint, const QString& value) {
  auto* field = new QLineEdit;
  field->setObjectName(fieldKey(name));
  field->setPlaceholderText(hint);
  field->setText(value);
  lines_.insert(name, field);
  form_->addWidget(labelled(label, field, form_->parentWidget()));
}

void NewNovelSetupSheet::textField(const QString& name, const QString& label, const QString& hint, const QString& value) {
  auto* field = new QPlainTextEdit;
  field->setObjectName(fieldKey(name));
  field->setPlaceholderText(hint);
  field->setPlainText(value);
  field->setFixedHeight(86);
  // Tab moves on to the next field, as it does in the one-line inputs, instead of putting a tab
  // character into the text.
  field->setTabChangesFocus(true);
  texts_.insert(name, field);
  form_->addWidget(labelled(label, field, form_->parentWidget()));
}

// Adds a choice box whose entries come from choiceLists(); a name without a list there gives an
// empty box. With `row` the column goes into that row, otherwise it gets a line of its own in the
// form.
void NewNovelSetupSheet::choiceField(const QString& name, const QString& label, const QString& placeholder,
                                     const QString& value, QHBoxLayout* row) {
  QStringList list;
  for (const auto& [key, entries] : choiceLists())
    if (QString::fromLatin1(key) == name) list = entries;
  auto* box = new QComboBox;
  box->setObjectName(fieldKey(name));
  // Sizes the box for about eight characters rather than its longest entry, so that long answers
  // do not push a pair beyond the sheet's fixed width.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(8);
  // The visible text and the stored data differ for the empty entry alone: it shows the
  // placeholder but keeps an empty string as its data.
  for (const QString& entry : list) box->addItem(entry.isEmpty() ? placeholder : entry, entry);
  const int at = box->findData(value);
  // findData() gives -1 for a value that is not in the list, and the first entry is then selected.
  box->setCurrentIndex(at >= 0 ? at : 0);
  choices_.insert(name, box);
  QWidget* column = labelled(label, box, form_->parentWidget());
  if (row) row->addWidget(column, 1);
  else form_->addWidget(column);
}

// Two choices side by side. Both columns are added with stretch 1, so they share the width evenly.
void NewNovelSetupSheet::choicePair(const Choice& left, const Choice& right) {
  auto* row = new QHBoxLayout;
  for (const Choice* c : {&left, &right}) choiceField(c->name, c->label, c->placeholder, c->value, row);
  form_->addLayout(row);
}

void NewNovelSetupSheet::section(const QString& name, const QString& note) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* heading = plainText(name, form_->parentWidget(), nullptr, "14");
  heading->setProperty("pndWeight", QStringLiteral("600"));
  // Heading and note differ in font size, so they are aligned on their baseline.
  row->addWidget(heading, 0, Qt::AlignBaseline);
  auto* hint = plainText(note, form_->parentWidget(), "tertiary", "12");
  hint->setWordWrap(true);
  row->addWidget(hint, 1, Qt::AlignBaseline);
  form_->addSpacing(4);
  form_->addLayout(row);
}

// Trimmed text of a one-line or multi-line input. value() gives a null pointer for an unknown
// name, so a misspelt one yields an empty string and no error.
QString NewNovelSetupSheet::lineText(const QString& name) const {
  if (auto* l = lines_.value(name)) return trimmed(l->text());
  if (auto* t = texts_.value(name)) return trimmed(t->toPlainText());
  return QString();
}

// Reads the entry's data rather than its visible text, so an untouched box gives an empty string
// and not its placeholder.
QString NewNovelSetupSheet::choiceText(const QString& name) const {
  auto* box = choices_.value(name);
  return box ? box->currentData().toString() : QString();
}

// Gathers the whole form. The names must match those used in the constructor: a mismatch does not
// fail, it just leaves that setting empty.
NovelSettingBrief NewNovelSetupSheet::collectSetup() const {
  NovelSettingBrief b;
  b.protagonist = lineText(QStringLiteral("protagonist"));
  b.premise = lineText(QStringLiteral("premise"));
  b.supporting = lineText(QStringLiteral("supporting"));
  b.relation = lineText(QStringLiteral("relation"));
  b.growth = lineText(QStringLiteral("growth"));
  b.goldenFinger = lineText(QStringLiteral("goldenfinger"));
  b.worldRule = lineText(QStringLiteral("worldrule"));
  b.conflict = lineText(QStringLiteral("conflict"));
  b.hook = lineText(QStringLiteral("hook"));
  b.comps = lineText(QStringLiteral("comps"));
  b.channel = choiceText(QStringLiteral("channel"));
  b.platformStyle = choiceText(QStringLiteral("platform-style"));
  b.pov = choiceText(QStringLiteral("pov"));
  b.length = choiceText(QStringLiteral("length"));
  b.pace = choiceText(QStringLiteral("pace"));
  b.ending = choiceText(QStringLiteral("ending"));
  b.readers = choiceText(QStringLiteral("readers"));
  // The order follows the iteration of chips_, not the order in which the writer clicked.
  QStringList chosen;
  for (auto it = chips_.begin(); it != chips_.end(); ++it)
    if (it.value()->isChecked()) chosen << it.key();
  b.avoid = joinAvoid(chosen, lineText(QStringLiteral("avoid")));
  return b;
}

// isVisible() also depends on the parents, so this is empty while the sheet itself is not shown,
// even if a message has been set.
QString NewNovelSetupSheet::titleError() const { return titleError_->isVisible() ? titleError_->text() : QString(); }

// Checks the title, the one required entry, and builds the brief. It does not close the sheet or
// remember anything; the button's handler passes the result on to finish().
std::optional<ProjectBrief> NewNovelSetupSheet::submit() {
  const QString title = lineText(QStringLiteral("title"));
  if (const auto problem = validateNovelTitle(title)) {
    titleError_->setText(*problem);
    titleError_->show();
    return std::nullopt;
  }
  titleError_->hide();
  ProjectBrief brief;
  brief.title = title;
  brief.genreId = genre_->currentData().toString();
  const auto entry = findGenreTemplate(brief.genreId);
  // If the catalogue has no entry for the chosen key, the template the sheet was opened with
  // supplies the id.
  brief.templateId = entry ? entry->id : template_.id;
  brief.setup = collectSetup();
  // Copied just when the writer gave one, so an empty field leaves the brief's own premise as it
  // was constructed.
  if (!brief.setup.premise.isEmpty()) brief.premise = brief.setup.premise;
  brief.revision = 0;
  return brief;
}

// The way out for the close icon, the cancel button and a successful submit.
void NewNovelSetupSheet::finish(std::optional<ProjectBrief> result) {
  // Remembered as the sheet closes, before the novel is made (which clears
  // the entries again once it succeeded).
  remember();
  // Set before the callback, which closes the dialog: the destructor that follows then finds the
  // entries already saved.
  remembered_ = true;
  if (onDone_) onDone_(std::move(result));
}

// Const because it changes the shared store and not the sheet. It replaces the stored title, genre
// and setup as a whole, including fields the writer has emptied.
void NewNovelSetupSheet::remember() const {
  RememberedSetup& r = rememberedSetup();
  r.title = lineText(QStringLiteral("title"));
  r.genreKey = genre_->currentData().toString();
  r.setup = collectSetup();
}

namespace {

// Holds the dialog's box against the right edge of the barrier, as high as
// the window, and slides it in from beyond that edge when it first shows.
// The dialog centres its box on every layout pass; this puts it back (the
// box's move and resize come to it after the dialog's own placing).
class RightEdgeSheet : public QObject {
 public:
  // Being a child of the dialog, this object is deleted with it, which keeps the reference to the
  // dialog usable. It filters both widgets: a resize of the dialog moves the target, and a move or
  // resize of the box may be the dialog's centring, which has to be undone.
  explicit RightEdgeSheet(AppDialog& dialog) : QObject(&dialog), dialog_(dialog), box_(dialog.box()) {
    box_->layout()->setContentsMargins(0, 0, 0, 0);
    box_->installEventFilter(this);
    dialog_.installEventFilter(this);
    slide_ = new QPropertyAnimation(box_, "pos", this);
    slide_->setDuration(kSetupSheetSlideMs);
    slide_->setEasingCurve(setupSheetSlideCurve());
    hold();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    // slid_ lets the slide play at the first show; if the dialog is hidden and shown again, the
    // box is simply in place.
    if (watched == &dialog_ && t == QEvent::Show && !slid_) {
      slid_ = true;
      hold();
      // Starts with the left side of the box on the dialog's right edge, so the whole sheet is
      // outside the view.
      slide_->setStartValue(QPoint(dialog_.width(), 0));
      slide_->setEndValue(target().topLeft());
      slide_->start();
    } else if (t == QEvent::Move || t == QEvent::Resize) {
      hold();
    }
    // The events are only observed; returning false lets the widgets handle them as usual.
    return false;
  }

 private:
  // The full-height strip at the right. For instance, if the dialog were 1200 wide and the sheet
  // 400, it would rest at x = 800, after sliding there from x = 1200.
  QRect target() const { return QRect(dialog_.width() - kSetupSheetWidth, 0, kSetupSheetWidth, dialog_.height()); }
  void hold() {
    // The resize and move below send events straight back into eventFilter(), which calls hold()
    // again; the flag ends that recursion.
    if (holding_) return;
    holding_ = true;
    const QRect want = target();
    if (box_->size() != want.size()) box_->resize(want.size());
    if (slide_->state() == QAbstractAnimation::Running) {
      // The window may be resized during the slide, so the end point follows the new target.
      slide_->setEndValue(want.topLeft());
      // While the slide runs, the box goes back to the animation's current position and not to the
      // target; jumping to the target would cut the slide short.
      if (box_->pos() != slide_->currentValue().toPoint()) box_->move(slide_->currentValue().toPoint());
    } else if (box_->pos() != want.topLeft()) {
      box_->move(want.topLeft());
    }
    holding_ = false;
  }
  AppDialog& dialog_;
  QWidget* box_;
  QPropertyAnimation* slide_ = nullptr;
  bool slid_ = false;
  bool holding_ = false;
};

}  // namespace

QEasingCurve setupSheetSlideCurve() {
  // Ease-out: the cubic from (0, 0) through (0, 0) and (0.58, 1) to (1, 1).
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // Fast first, slow at the end: halfway along the segment y is 0.5 while x is about 0.34, so half
  // the distance is covered in about a third of the time.
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

// Shows the sheet and completes with the brief, or with nothing when it was closed any other way.
// The answer travels through `result`, which the callback and this coroutine share, so it stays
// valid whichever of them ends first. The dialog's own bool is not used.
QCoro::Task<std::optional<ProjectBrief>> showNewNovelSetup(QWidget* context, GenreTemplate openedWith) {
  auto result = std::make_shared<std::optional<ProjectBrief>>();
  auto asking = showAppDialog<bool>(
      [openedWith, result](AppDialog& d) -> QWidget* {
        auto* sheet = new NewNovelSetupSheet(openedWith, [&d, result](std::optional<ProjectBrief> brief) {
          *result = std::move(brief);
          // Closing comes after the answer is stored, because it lets the awaiting coroutine go on
          // and read it.
          d.close(QVariant(result->has_value()));
        });
        sheet->setAccessibleName(QStringLiteral("关闭项目简报"));
        // Not kept in a variable: the dialog owns it as its parent.
        new RightEdgeSheet(d);
        return sheet;
      },
      context, true);
  co_await std::move(asking);
  co_return *result;
}

}  // namespace pnd
