// The file and folder pickers: where a dialog opens for each purpose, what
// is remembered after a pick (in the settings, or in memory before there are
// settings), and the toolkit's own folder dialog: a usable size and its
// type column in Chinese.
#include "shell/ui/file_pickers.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/toolkit_translations.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;
using namespace pnd::test;

namespace {

// Records what each dialog was asked and answers what the test says.
class FakeDialogs : public platform::FileDialogPlugin {
 public:
  struct Opened {
    QString kind, title, start;
    QList<platform::FileDialogFilter> filters;
  };
  QList<Opened>* opened;
  QString* answer;
  FakeDialogs(QList<Opened>* o, QString* a) : opened(o), answer(a) {}

  QString openFile(const QString& title, const QString& start, const QList<platform::FileDialogFilter>& f) override {
    opened->append({QStringLiteral("file"), title, start, f});
    return *answer;
  }
  QStringList openFiles(const QString& title, const QString& start,
                        const QList<platform::FileDialogFilter>& f) override {
    opened->append({QStringLiteral("files"), title, start, f});
    return answer->isEmpty() ? QStringList{} : QStringList{*answer};
  }
  QString saveFile(const QString& title, const QString& start, const QString&,
                   const QList<platform::FileDialogFilter>& f) override {
    opened->append({QStringLiteral("save"), title, start, f});
    return *answer;
  }
  QString pickFolder(const QString& title, const QString& start) override {
    opened->append({QStringLiteral("folder"), title, start, {}});
    return *answer;
  }
};

// A temporary home with its Documents folder, the in-memory picker folders
// emptied, and (while `dialogs` is set) the fake dialogs registered.
struct PickerRig {
  TempHome home;
  QList<FakeDialogs::Opened> opened;
  QString answer;

  PickerRig() {
    SettingsAccess::setServiceLookup({});
    PickerFolders::instance().clear();
    QDir().mkpath(home.documents());
    platform::plugins().registerFileDialogs(std::make_unique<FakeDialogs>(&opened, &answer));
  }
  ~PickerRig() {
    platform::plugins().registerFileDialogs(nullptr);
    SettingsAccess::setServiceLookup({});
    PickerFolders::instance().clear();
  }
  QString folder(const QString& relative) const {
    const QString path = home.root() + u'/' + relative;
    QDir().mkpath(path);
    return path;
  }
};

}  // namespace

TEST(FilePickers, ResolvesTheStartFolderByPurpose) {
  PickerRig rig;
  const QString documents = rig.home.documents();
  const QString preferred = rig.folder(QStringLiteral("作品"));
  const QString remembered = rig.folder(QStringLiteral("上次/去过"));
  const QString gone = rig.home.root() + QStringLiteral("/删掉了");
  struct Case {
    const char* name;
    PickerPurpose purpose;
    std::optional<QString> remembered;
    std::optional<QString> preferred;
    bool pictures;  // a Pictures folder exists
    QString expected;
  };
  const Case cases[] = {
      {"nothing known: Documents", PickerPurpose::importFile, {}, {}, true, documents},
      {"images: Pictures", PickerPurpose::imageFile, {}, {}, true, rig.home.home() + QStringLiteral("/Pictures")},
      {"images without Pictures: Documents", PickerPurpose::imageFile, {}, {}, false, documents},
      {"remembered wins", PickerPurpose::projectDirectory, remembered, preferred, false, remembered},
      {"storage: preferred wins", PickerPurpose::storageLocation, remembered, preferred, false, preferred},
      {"storage: remembered next", PickerPurpose::storageLocation, remembered, gone, false, remembered},
      {"deleted remembered: preferred", PickerPurpose::exportTarget, gone, preferred, false, preferred},
      {"deleted both: Documents", PickerPurpose::exportTarget, gone, gone, false, documents},
      {"relative preferred skipped", PickerPurpose::genericFile, {}, QStringLiteral("docs"), false, documents},
      {"untidy preferred cleaned", PickerPurpose::genericFile, {}, preferred + QStringLiteral("/./x/../"), false,
       preferred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerFolders::instance().clear();
    if (c.remembered) PickerFolders::instance().rememberFolder(c.purpose, *c.remembered);
    const QString pictures = rig.home.home() + QStringLiteral("/Pictures");
    if (c.pictures) QDir().mkpath(pictures);
    else QDir(pictures).removeRecursively();
    EXPECT_EQ(resolveDialogFolder(c.purpose, c.preferred), c.expected);
  }
  // No folder at all: the dialog chooses.
  QDir(documents).removeRecursively();
  PickerFolders::instance().clear();
  EXPECT_EQ(resolveDialogFolder(PickerPurpose::bookDissect), std::nullopt);
}

TEST(FilePickers, KeepsOnlyAbsoluteFolders) {
  for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("docs"), QStringLiteral("/"),
                             QStringLiteral("//"), QStringLiteral("\\\\"), QStringLiteral("./a")})
    EXPECT_EQ(normalizeDialogFolder(bad), std::nullopt) << bad.toStdString();
  EXPECT_EQ(normalizeDialogFolder(QStringLiteral(" /home/w//写作/./卷一/../ ")), QStringLiteral("/home/w/写作"));
  // A backslash is an ordinary character of a Linux name.
  EXPECT_EQ(normalizeDialogFolder(QStringLiteral("/home/w/a\\b")), QStringLiteral("/home/w/a\\b"));

  PickerRig rig;
  rememberDialogFolder(PickerPurpose::exportTarget, QStringLiteral("relative/out"));
  rememberDialogFolder(PickerPurpose::exportTarget, QStringLiteral("  "));
  rememberPickedFileFolder(PickerPurpose::importFile, QString());
  EXPECT_EQ(PickerFolders::instance().folderFor(PickerPurpose::exportTarget), std::nullopt);
  EXPECT_EQ(PickerFolders::instance().folderFor(PickerPurpose::importFile), std::nullopt);
  rememberPickedFileFolder(PickerPurpose::importFile, QStringLiteral("/home/w/下载/第1章.md"));
  EXPECT_EQ(PickerFolders::instance().folderFor(PickerPurpose::importFile), QStringLiteral("/home/w/下载"));
}

// Only a folder counts: a file where the folder should be, a missing path
// and an empty text do not.
TEST(FilePickers, DirectoryExistsSafeSeesOnlyFolders) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString folder = root.filePath(QStringLiteral("卷一"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = root.filePath(QStringLiteral("第1章.md"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(directoryExistsSafe(folder));
  EXPECT_FALSE(directoryExistsSafe(file));
  EXPECT_FALSE(directoryExistsSafe(root.filePath(QStringLiteral("不存在"))));
  EXPECT_FALSE(directoryExistsSafe(QString()));
}

// Each kind of picker starts where the writer went last time with that kind
// and nowhere else; a cancelled dialog remembers nothing.
TEST(FilePickers, StartWhereTheLastPickOfTheirKindWent) {
  PickerRig rig;
  const QString works = rig.folder(QStringLiteral("作品"));
  const QString novel = rig.folder(QStringLiteral("别处/长夜"));
  const QString downloads = rig.folder(QStringLiteral("下载"));
  const PickerRequest project{PickerPurpose::projectDirectory, QStringLiteral("选择项目目录"), works, {}};

  rig.answer.clear();
  EXPECT_EQ(pickFolder(project, nullptr), std::nullopt);
  rig.answer = novel;
  EXPECT_EQ(pickFolder(project, nullptr), novel);
  EXPECT_EQ(pickFolder(project, nullptr), novel);

  const PickerRequest font{PickerPurpose::genericFile, QStringLiteral("选一个字体文件（.ttf / .otf）"), std::nullopt,
                           {{QStringLiteral("字体"), {QStringLiteral("ttf"), QStringLiteral("otf")}}}};
  rig.answer = downloads + QStringLiteral("/楷体.ttf");
  EXPECT_EQ(pickOpenFile(font, nullptr), rig.answer);
  EXPECT_EQ(pickOpenFile(font, nullptr), rig.answer);

  ASSERT_EQ(rig.opened.size(), 5);
  const QStringList starts{rig.opened[0].start, rig.opened[1].start, rig.opened[2].start, rig.opened[3].start,
                           rig.opened[4].start};
  EXPECT_EQ(starts, (QStringList{works, works, novel, rig.home.documents(), downloads}));
  EXPECT_EQ(rig.opened[0].kind, QStringLiteral("folder"));
  EXPECT_EQ(rig.opened[0].title, QStringLiteral("选择项目目录"));
  EXPECT_EQ(rig.opened[3].kind, QStringLiteral("file"));
  ASSERT_EQ(rig.opened[3].filters.size(), 1);
  EXPECT_EQ(rig.opened[3].filters[0].extensions, (QStringList{QStringLiteral("ttf"), QStringLiteral("otf")}));
}

// With a settings service the folders go into settings.json (not the
// memory of this run) and the next run starts there.
TEST(FilePickers, RememberedFoldersOutliveTheRun) {
  PickerRig rig;
  const QString novel = rig.folder(QStringLiteral("别处/长夜"));
  const PickerRequest project{PickerPurpose::projectDirectory, QStringLiteral("选择项目目录"), std::nullopt, {}};
  EndpointList registry;
  {
    SettingsService settings(&registry, nullptr);
    runTask(settings.load());
    SettingsAccess::setServiceLookup([&] { return &settings; });
    rig.answer = novel;
    EXPECT_EQ(pickFolder(project, nullptr), novel);
    EXPECT_FALSE(PickerFolders::instance().folderFor(PickerPurpose::projectDirectory));
    runTask(settings.flush());
    SettingsAccess::setServiceLookup({});
  }
  SettingsService again(&registry, nullptr);
  runTask(again.load());
  SettingsAccess::setServiceLookup([&] { return &again; });
  rig.answer.clear();
  EXPECT_EQ(pickFolder(project, nullptr), std::nullopt);
  ASSERT_EQ(rig.opened.size(), 2);
  EXPECT_EQ(rig.opened[1].start, novel);
}

// Without a registered plugin the toolkit's own folder dialog opens: large
// enough for long names, and (with the toolkit's Chinese texts installed as
// the program does) its type column says 文件夹, not "Folder".
TEST(FilePickers, TheToolkitFolderDialogIsRoomyAndChinese) {
  PickerRig rig;
  platform::plugins().registerFileDialogs(nullptr);
  QTranslator* texts = installToolkitTranslations(*qApp);
  ASSERT_NE(texts, nullptr) << "install qt6-translations-l10n";
  EXPECT_EQ(QFileIconProvider().type(QFileInfo(rig.home.documents())), QStringLiteral("文件夹"));

  const QString start = rig.folder(QStringLiteral("作品"));
  rig.folder(QStringLiteral("作品/长夜"));
  QSize size;
  QString typeShown;
  // Looks for the dialog from inside its own event loop.
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    look.stop();
    size = dialog->size();
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (model) {
      waitUntil([&] {
        const QModelIndex child = model->index(start + QStringLiteral("/长夜"), 2);
        typeShown = child.isValid() ? child.data().toString() : QString();
        return !typeShown.isEmpty();
      });
    }
    dialog->reject();
  });
  look.start();
  QWidget window;
  EXPECT_EQ(pickFolder({PickerPurpose::projectDirectory, QStringLiteral("选择项目目录"), start, {}}, &window),
            std::nullopt);
  QCoreApplication::removeTranslator(texts);
  delete texts;
  EXPECT_GE(size.width(), 760);
  EXPECT_GE(size.height(), 520);
  EXPECT_EQ(typeShown, QStringLiteral("文件夹"));
}
