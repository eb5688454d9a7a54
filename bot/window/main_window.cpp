/*
 * Builds the chat bot's window and ties its widgets to the bot's core. What the operator does goes
 * through short handlers to the lifecycle or the bot; changes come back through callbacks, and
 * SyncFromLifecycle then copies the lifecycle's whole state onto the widgets and timers. The memos
 * are also the storage of the room's lists and texts, which the bot reaches through adapters,
 * including memos that are never shown. The constructor depends on its order: widgets, callbacks,
 * adapters, attaching the bot, signals, and only then the first load. The destructor cuts the
 * callbacks before the members go.
 */
#include "bot/window/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <climits>

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/time_of_day.h"
#include "bot/window/program_icon.h"
#include "platform/codepage.h"

namespace bot {
namespace {

// The window's own settings: the file named, or the user's configuration folder.
constexpr const char* kDirectKey = "direct";
// A named file is read as INI; otherwise Qt picks the platform's usual place from the two names.
// Each call opens the store anew, so the constructor and CheckBox3Click must pass the same file
// name to see the same value.
std::unique_ptr<QSettings> WindowSettings(const std::string& file) {
  if (!file.empty())
    return std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
  return std::make_unique<QSettings>(QStringLiteral("Velmora"), QStringLiteral("velmora-bot"));
}

// Reads up to the terminating zero, so the text must have one; the overload below goes by the
// string's own length.
QString Q(const char16_t* text) {
  return QString::fromUtf16(text);
}
QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// The size of the area inside the frame, applied as a fixed size at the end of the constructor.
constexpr int kClientWidth = 569;
constexpr int kClientHeight = 404;

// The position in this list is what StatusChosen receives, so the order is part of the meaning:
// choosing "Занят" passes 4. Moving an item changes which status is set.
const char16_t* const kStatusItems[kStatusChoices] = {
    u"Онлайн", u"Невидимый",     u"Отошёл",         u"Недоступен",
    u"Занят",  u"Не беспокоить", u"Готов поболтать"};

// As with the statuses, ApplyXStatus gets the bare position: 0 is the "off" entry and "COFFEE" is
// 10. Names may be reworded, but not reordered on their own.
const char* const kXStatusItems[kXStatusChoices] = {
    "---выкл---", "ANGRY",    "DUCK",   "TIRED",    "PARTY",    "BEER",   "THINK",    "EAT",
    "TV",         "FRIENDS",  "COFFEE", "MUSIC",    "BUSINESS", "CINEMA", "FUNNY",    "PHONE",
    "GAMES",      "COLLEGE",  "SHOP",   "SICK",     "SLEEP",    "SURF",   "INTERNET", "WORK",
    "TYPING",     "UNK",      "PPC",    "MOBILE",   "MAN",      "WC",     "POISK",    "GEOMETR",
    "LOVE",       "RuSearch", "RuLove", "RuJournal"};

// The About text after its first line (the name and version); the two lines on the forum
// only when there is a page to go to. The commands are those the room answers.
const char* const kAboutIntro[] = {"",
                                   "",
                                   "     Данная программа позволяет вам ",
                                   "создать собственный icq чат и настроить ",
                                   "          его по своему желанию.",
                                   "Для работы бота нужно чтобы программа ",
                                   "              постоянно работала."};
const char* const kAboutForum[] = {"     Все ошибки и пожелания вы можете ",
                                   "               оставить на форуме."};
const char* const kAboutCommands[] = {"",
                                      "Доступные команды:",
                                      "",
                                      "Для всех:",
                                      "/Войти Ник",
                                      "/Выход",
                                      "/Правила",
                                      "/Помощь (или /help)",
                                      "",
                                      "Для Админов:",
                                      "//Админ UIN (назначить нового админа)",
                                      "//Снять UIN (снять админа)",
                                      "//Бан Ник или UIN (забанить)",
                                      "//Разбан UIN (снять бан)",
                                      "//Кик Ник или UIN (удалить из чата)",
                                      "",
                                      "*Команды для админа ",
                                      "                        чувствительны к регистру."};

// The label has no parent yet; the layout it is added to hands it to the widget that owns the
// layout, which later deletes it.
QLabel* MakeLabel(const char* text) {
  return new QLabel(QString::fromUtf8(text));
}

// Read-only rather than disabled, so that the operator can still select and copy a figure.
QLineEdit* MakeReadOnlyEdit() {
  auto* edit = new QLineEdit;
  edit->setReadOnly(true);
  return edit;
}

// WindowText is the role a label draws its text with. The palette is copied, changed and set back,
// so the other colours stay as they were.
void SetColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

void SetBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

// "hh:mm:ss " for a log line.
QString StampOf(int ms_of_day) {
  // The fraction of a second is dropped and a full day wraps to midnight: 3725999 ms gives 3725 s,
  // shown as 01:02:05, and 86400000 ms gives 00:00:00.
  const int s = (ms_of_day / 1000) % 86400;
  return QStringLiteral("%1:%2:%3 ")
      .arg(s / 3600, 2, 10, QChar(u'0'))
      .arg(s / 60 % 60, 2, 10, QChar(u'0'))
      .arg(s % 60, 2, 10, QChar(u'0'));
}

// Starts, stops or re-arms a Qt timer to match the lifecycle's state of it.
void FollowTimer(QTimer* timer, const TBotTimer& state) {
  // Qt takes a signed interval, so a large unsigned one is capped instead of turning negative:
  // 4000000000 becomes 2147483647.
  const int interval = static_cast<int>(std::min<uint32_t>(state.Interval, INT_MAX));
  // An interval of zero counts as off, because a Qt timer set to zero fires on every pass of the
  // event loop.
  if (!state.Enabled || interval == 0) {
    timer->stop();
  } else if (!timer->isActive() || timer->interval() != interval) {
    // start() begins the countdown again, so a running timer with the right interval is left
    // alone. Otherwise each SyncFromLifecycle would push the timeout back, and a timer might never
    // fire while changes keep coming.
    timer->start(interval);
  }
}

}  // namespace

// The five working texts in their memos.
class TForm1::TMemoTexts : public TWorkingTexts {
 public:
  explicit TMemoTexts(TForm1& form) : form_(form) {}
  void SetLines(TWorkingFile file, const TLines& lines) override {
    SetMemoLines(*Memo(file), lines);
  }
  TLines GetLines(TWorkingFile file) const override { return MemoLines(*Memo(file)); }

 private:
  // Looks the memo up through the form on every call, so this object holds no widget pointers of
  // its own. A new TWorkingFile value needs a case here, or it falls through to Memo9.
  QPlainTextEdit* Memo(TWorkingFile file) const {
    switch (file) {
      case TWorkingFile::Admins:
        return form_.Memo3;
      case TWorkingFile::Bans:
        return form_.Memo6;
      case TWorkingFile::Rek:
        return form_.Memo7;
      case TWorkingFile::Rules:
        return form_.Memo8;
      case TWorkingFile::Hello:
      case TWorkingFile::Help:  // never asked for: the assembly keeps the help text
        return form_.Memo9;
    }
    return form_.Memo9;
  }
  TForm1& form_;
};

namespace {

// Copies from the options and leaves them whole, since the constructor moves the same object into
// options_ afterwards.
TBotSetup SetupOf(const TFormOptions& options) {
  TBotSetup setup;
  setup.Options = options.CommandLine;
  setup.Timings = options.Timings;
  setup.Backoff = options.Backoff;
  setup.Client = options.Client;
  setup.TimeOfDay = options.TimeOfDay;
  return setup;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. bot_
// must stay declared before options_, which empties the argument SetupOf reads, and before
// ICQClient1 and life_, which are obtained from bot_.
TForm1::TForm1(TFormOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      bot_(SetupOf(options)),
      ICQClient1(bot_.Client),
      options_(std::move(options)),
      life_(bot_.Life()) {
  // Held as a function object so that what opens a page can be replaced; Label14Click does nothing
  // when it is empty.
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  BuildControls();

  // The callbacks below touch labels, memos and timers, so they are set after BuildControls; they
  // are in place before FormCreate, so that the log and state changes of the start already reach
  // the window.
  life_.Events.OnConnectRefused = [this] {
    QMessageBox::warning(this, Q(texts::kConnectRefusedCaption), Q(texts::kConnectRefusedText));
  };
  // The watchdog's failure is retried like any failed login; its report is the log line (a
  // dialog at every attempt would pile up while the window waits unattended).
  life_.Events.OnWatchdogFailed = [this] { bot_.WatchdogFailed(); };
  life_.Events.OnChanged = [this] { SyncFromLifecycle(); };
  // The label is redrawn at once, then retry_tick_ redraws it every second so that the countdown
  // moves. The argument is not needed: StateLabel has the current text.
  bot_.OnRetryScheduled = [this](uint32_t) {
    ShowLabel();
    retry_tick_->start();
  };
  // A login that retrying cannot help: the form is usable again and says why, once.
  bot_.OnGaveUp = [this](int, const std::u16string& why) {
    // The form is unlocked first and the dialog only queued, because a modal dialog runs its own
    // event loop and would hold up the caller until it is closed. The text is captured by value,
    // since the reference does not outlive this call, and Qt drops the queued call if the form is
    // gone by then.
    life_.GaveUp();
    const QString text = Q(why);
    QMetaObject::invokeMethod(
        this, [this, text] { QMessageBox::warning(this, windowTitle(), text); },
        Qt::QueuedConnection);
  };
  bot_.Log.OnAppend = [this](const std::u16string& line) {
    // An entry of several lines gets one time stamp, in front of the first line.
    QString text = Q(line);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo1->appendPlainText(StampOf(Now()) + text);
  };
  bot_.Log.OnClear = [this] { Memo1->clear(); };

  // The adapters wrap memos that BuildControls has made, and Attach hands them to the bot, so they
  // must stand between the two. The pairing matters: members are in Memo4 and nicks in Memo5, both
  // hidden, while admins, bans and the broadcast text are memos the operator can edit.
  texts_ = std::make_unique<TMemoTexts>(*this);
  members_ = std::make_unique<TMemoLineList>(*Memo4);
  nicks_ = std::make_unique<TMemoLineList>(*Memo5);
  admins_ = std::make_unique<TMemoLineList>(*Memo3);
  bans_ = std::make_unique<TMemoLineList>(*Memo6);
  rules_ = std::make_unique<TMemoLineList>(*Memo8);
  greeting_ = std::make_unique<TMemoLineList>(*Memo9);
  broadcast_ = std::make_unique<TMemoLineList>(*Memo7);
  bot_.Attach(
      TBotViews{*members_, *nicks_, *admins_, *bans_, *rules_, *greeting_, *broadcast_, *texts_});
  // The room reads the check box itself, as the operator sees it.
  bot_.Room().SetOnlyAtJoin([this] { return CheckBox2->isChecked(); });
  // Only made here; nothing is started until StartConsole is called, which can report an error to
  // its caller.
  console_ = std::make_unique<TConsoleLink>(bot_);

  WireControls();
  FormCreate();

  if (options_.CommandLine.Uin) Edit1->setText(QString::fromStdString(*options_.CommandLine.Uin));
  // Off unless the operator asked, now (--direct) or in an earlier run (the check box).
  CheckBox3->setChecked(options_.CommandLine.Direct ||
                        WindowSettings(options_.SettingsFile)->value(kDirectKey, false).toBool());
  // setChecked does not emit clicked, so CheckBox3Click has not run and the client is told here.
  // For the same reason --direct holds for this run only and is not written to the settings. The
  // sense is reversed: a ticked box means direct connections are not disabled.
  bot_.Client.DisableDirectConnections = !CheckBox3->isChecked();
  if (!options_.Password.empty()) Edit2->setText(QString::fromStdString(options_.Password));

  setFixedSize(kClientWidth, kClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the final size, so it follows setFixedSize. On a free area of 1920 by 1040 at the
    // origin the centres are (959, 519) and (284, 201), which puts the window at (675, 318).
    move(screen->availableGeometry().center() - rect().center());
  }
}

TForm1::~TForm1() {
  // First, while the memos it reads are all there.
  console_.reset();
  // These callbacks capture the form. They are cleared so that nothing the bot does while the
  // members are being destroyed calls into a half-destroyed window.
  life_.Events = {};
  bot_.OnRetryScheduled = nullptr;
  bot_.OnGaveUp = nullptr;
  bot_.Log.OnAppend = nullptr;
  bot_.Log.OnClear = nullptr;
}

// Makes every widget and timer the other methods use, so it runs before all of them. Only the
// retry tick is connected here; the operator's signals wait for WireControls. Layouts and parents
// make the form the owner, so nothing is deleted by hand. The title and icon come first because
// the tray icon copies them.
void TForm1::BuildControls() {
  setWindowTitle(Q(texts::kCaption) + QString::fromUtf8(ProgramVersion()));
  setWindowIcon(MakeProgramIcon());
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  setFont(font);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  root->setSpacing(4);
  PageControl1 = new QTabWidget;
  root->addWidget(PageControl1, 1);

  // "Общие": the connection on the left, log and statistics on the right.
  auto* general = new QWidget;
  auto* general_row = new QHBoxLayout(general);
  auto* left = new QVBoxLayout;
  auto* form = new QGridLayout;
  Label1 = MakeLabel("UIN:");
  Edit1 = new QLineEdit;
  Label2 = MakeLabel("Пароль:");
  Edit2 = new QLineEdit;
  Edit2->setEchoMode(QLineEdit::Password);  // masked from the first moment, whatever follows
  Label4 = MakeLabel("Статус");
  ComboBox2 = new QComboBox;
  for (const char16_t* item : kStatusItems) ComboBox2->addItem(Q(item));
  ComboBox2->setCurrentIndex(0);
  form->addWidget(Label1, 0, 0);
  form->addWidget(Edit1, 0, 1);
  form->addWidget(Label2, 1, 0);
  form->addWidget(Edit2, 1, 1);
  form->addWidget(Label4, 2, 0);
  form->addWidget(ComboBox2, 2, 1);
  CheckBox3 = new QCheckBox(QStringLiteral("Прямые соединения"));
  form->addWidget(CheckBox3, 3, 0, 1, 2);
  left->addLayout(form);

  TabControl1 = new QTabWidget;
  auto* xstatus = new QWidget;
  auto* xstatus_box = new QVBoxLayout(xstatus);
  ComboBox1 = new QComboBox;
  for (const char* item : kXStatusItems) ComboBox1->addItem(QString::fromUtf8(item));
  // Nothing is selected at first, so pressing the button before choosing passes -1 to
  // ApplyXStatus.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setMaxVisibleItems(12);
  Memo2 = new QPlainTextEdit;
  Memo2->setMinimumHeight(40);
  Button2 = new QPushButton(QStringLiteral("Применить"));
  xstatus_box->addWidget(ComboBox1);
  xstatus_box->addWidget(Memo2, 1);
  xstatus_box->addWidget(Button2);
  TabControl1->addTab(xstatus, QStringLiteral("XStatus"));
  left->addWidget(TabControl1, 1);

  Button1 = new QPushButton(Q(texts::kConnect));
  left->addWidget(Button1);
  // A starting look only; ShowLabel replaces both the text and the colour at the first
  // synchronization.
  Label3 = new QLabel(Q(texts::kModeOffline));
  Label3->setAlignment(Qt::AlignCenter);
  SetBold(Label3);
  SetColor(Label3, Qt::red);
  left->addWidget(Label3);
  auto* left_panel = new QWidget;
  left_panel->setLayout(left);
  left->setContentsMargins(0, 0, 0, 0);
  // The left column keeps its width, and the log and statistics tabs, added with a stretch of 1,
  // take what is left.
  left_panel->setFixedWidth(230);
  general_row->addWidget(left_panel);

  PageControl2 = new QTabWidget;
  Memo1 = new QPlainTextEdit;
  Memo1->setReadOnly(true);
  // The log memo shows the latest lines only; the whole log is in the run's file.
  Memo1->setMaximumBlockCount(kLogMemoLines);
  PageControl2->addTab(Memo1, QStringLiteral("Лог"));
  auto* stats = new QWidget;
  auto* stats_grid = new QGridLayout(stats);
  Label5 = MakeLabel("Время работы:");
  Label6 = MakeLabel("Сообщений пришло:");
  Label7 = MakeLabel("Сообщений ушло:");
  Label8 = MakeLabel("Пользователей в чате:");
  Label9 = MakeLabel("Всего было:");
  Edit3 = MakeReadOnlyEdit();
  Edit4 = MakeReadOnlyEdit();
  Edit5 = MakeReadOnlyEdit();
  Edit6 = MakeReadOnlyEdit();
  Edit7 = MakeReadOnlyEdit();
  // Labels and fields are paired by position and fill grid rows 0 to 4.
  QLabel* stat_labels[] = {Label5, Label6, Label7, Label8, Label9};
  QLineEdit* stat_edits[] = {Edit3, Edit4, Edit5, Edit6, Edit7};
  for (int i = 0; i < 5; ++i) {
    stat_edits[i]->setMaximumWidth(120);
    stats_grid->addWidget(stat_labels[i], i, 0);
    stats_grid->addWidget(stat_edits[i], i, 1);
  }
  // Rows 5 to 9. The order must match the values array in Timer2Timer, which fills LoadEdits by
  // the same index.
  const char* load_labels[] = {"Строк в пачках:", "Отклонено флуд-контролем:",
                               "Приветствий пропущено:", "Ждут отправки:", "Не доставлено:"};
  for (int i = 0; i < 5; ++i) {
    LoadEdits[i] = MakeReadOnlyEdit();
    LoadEdits[i]->setMaximumWidth(120);
    stats_grid->addWidget(MakeLabel(load_labels[i]), 5 + i, 0);
    stats_grid->addWidget(LoadEdits[i], 5 + i, 1);
  }
  // An empty third column and an empty row 10, the first after the ten used, soak up the spare
  // space and keep the grid in the top left corner.
  stats_grid->setColumnStretch(2, 1);
  stats_grid->setRowStretch(10, 1);
  PageControl2->addTab(stats, QStringLiteral("Статистика"));
  general_row->addWidget(PageControl2, 1);
  PageControl1->addTab(general, QStringLiteral("Общие"));

  // "Баны/Админы": the two editable lists side by side.
  auto* lists = new QWidget;
  auto* lists_row = new QHBoxLayout(lists);
  auto* admins_col = new QVBoxLayout;
  Label10 = MakeLabel("Файл списка Админов");
  Memo3 = new QPlainTextEdit;
  admins_col->addWidget(Label10);
  admins_col->addWidget(Memo3, 1);
  auto* bans_col = new QVBoxLayout;
  Label11 = MakeLabel("Файл списка Банов");
  Memo6 = new QPlainTextEdit;
  bans_col->addWidget(Label11);
  bans_col->addWidget(Memo6, 1);
  lists_row->addLayout(admins_col);
  lists_row->addLayout(bans_col);
  PageControl1->addTab(lists, QStringLiteral("Баны/Админы"));

  // "Рассылка".
  auto* broadcast = new QWidget;
  auto* broadcast_box = new QVBoxLayout(broadcast);
  Label12 = MakeLabel("Текст рассылки:");
  Memo7 = new QPlainTextEdit;
  broadcast_box->addWidget(Label12);
  broadcast_box->addWidget(Memo7, 1);
  auto* interval_row = new QHBoxLayout;
  Label13 = MakeLabel("Интервал(в минутах):");
  // Putting the text here tells the lifecycle nothing; this form reports an interval only through
  // Edit8Exit, so the number shown and the lifecycle's starting interval are two separate values.
  Edit8 = new QLineEdit(QStringLiteral("10"));
  Edit8->setMaximumWidth(60);
  interval_row->addWidget(Label13);
  interval_row->addWidget(Edit8);
  interval_row->addStretch(1);
  broadcast_box->addLayout(interval_row);
  CheckBox1 = new QCheckBox(QStringLiteral("Рассылать сообщение"));
  CheckBox2 = new QCheckBox(QStringLiteral("Только при входе"));
  broadcast_box->addWidget(CheckBox1);
  broadcast_box->addWidget(CheckBox2);
  PageControl1->addTab(broadcast, QStringLiteral("Рассылка"));

  // "О программе".
  Memo10 = new QPlainTextEdit;
  Memo10->setReadOnly(true);
  SetBold(Memo10);
  QString about = QStringLiteral("           velmora icq чат бот v") + ProgramVersion();
  // Each line brings its own leading break, so the text does not end in one, and the two empty
  // strings that open kAboutIntro leave two blank rows under the title.
  auto add = [&about](const char* line) { about += u'\n' + QString::fromUtf8(line); };
  for (const char* line : kAboutIntro) add(line);
  if (!options_.ProjectUrl.empty()) {
    for (const char* line : kAboutForum) add(line);
  }
  for (const char* line : kAboutCommands) add(line);
  Memo10->setPlainText(about);
  PageControl1->addTab(Memo10, QStringLiteral("О программе"));

  // The bottom row, outside the tabs.
  auto* bottom = new QHBoxLayout;
  Label15 = new QLabel(QString::fromStdString(options_.ProjectUrl));
  Label15->setVisible(!options_.ProjectUrl.empty());
  SetBold(Label15);
  SetColor(Label15, QColor(0x80, 0x00, 0x00));
  Label15->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal, so its mouse events are caught in eventFilter.
  Label15->installEventFilter(this);
  Button3 = new QPushButton(QStringLiteral("Свернуть"));
  bottom->addWidget(Label15);
  bottom->addStretch(1);
  bottom->addWidget(Button3);
  root->addLayout(bottom);

  // The room's hidden lists and texts: never shown, filled only by the start and the room.
  Memo4 = new QPlainTextEdit(this);
  Memo5 = new QPlainTextEdit(this);
  Memo8 = new QPlainTextEdit(this);
  Memo9 = new QPlainTextEdit(this);
  for (QPlainTextEdit* memo : {Memo4, Memo5, Memo8, Memo9}) {
    memo->setGeometry(0, 0, 0, 0);
    // These memos are children of the form but in no layout. Without an explicit hide, Qt would
    // show them together with the form.
    memo->hide();
  }
  for (QPlainTextEdit* memo : {Memo4, Memo5}) {
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }

  // Without a tray TrayIcon1 is not created, and WireControls and Button3Click test the pointer
  // before relying on it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setToolTip(windowTitle());
    TrayIcon1->show();
  }

  // The three timers start idle and without an interval; FollowTimer sets them from the
  // lifecycle's state.
  Timer1 = new QTimer(this);
  Timer2 = new QTimer(this);
  Timer3 = new QTimer(this);  // the periodic broadcast
  retry_tick_ = new QTimer(this);
  retry_tick_->setInterval(1000);
  // The label is redrawn before the check, so the last tick still shows the state left when the
  // countdown has run out.
  connect(retry_tick_, &QTimer::timeout, this, [this] {
    ShowLabel();
    if (!bot_.RetrySecondsLeft()) retry_tick_->stop();
  });
}

// The signals for buttons, boxes and lists are those Qt emits for the user's actions only, not for
// setChecked or setCurrentIndex. That lets SyncFromLifecycle write to the widgets without setting
// off the handlers again; a signal such as toggled would loop back into the lifecycle.
void TForm1::WireControls() {
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
  // Comes on Enter or when the field loses focus, so a half-typed number is not passed on.
  connect(Edit8, &QLineEdit::editingFinished, this, [this] { Edit8Exit(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  if (TrayIcon1) {
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // Trigger is a plain click; other reasons, such as a double click or a request for
              // the context menu, are ignored.
              if (reason == QSystemTrayIcon::Trigger) TrayIcon1Click();
            });
  }
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(Timer3, &QTimer::timeout, this, [this] { bot_.Broadcast(); });
}

void TForm1::ShowError(const std::string& text) {
  QMessageBox::critical(this, windowTitle(), QString::fromStdString(text));
}

// Milliseconds since local midnight, from the clock given in the options if there is one, so that
// log stamps and the closing time can follow a set clock.
int TForm1::Now() const {
  return options_.TimeOfDay ? options_.TimeOfDay() : LocalTimeOfDayMs();
}

void TForm1::ShowLabel() {
  Label3->setText(Q(bot_.StateLabel()));
  SetColor(Label3, life_.ShowsOnline() ? QColor(0x00, 0x80, 0x00) : QColor(Qt::red));
}

// Copies the complete state every time instead of tracking what changed, so calling it again
// without a change does no harm. The UIN, the password and the direct connections box are locked
// and unlocked together.
void TForm1::SyncFromLifecycle() {
  Button1->setText(Q(life_.ButtonCaption()));
  Edit1->setEnabled(life_.EditsEnabled());
  Edit2->setEnabled(life_.EditsEnabled());
  CheckBox3->setEnabled(life_.EditsEnabled());
  ShowLabel();
  CheckBox1->setChecked(life_.BroadcastChecked());
  CheckBox2->setChecked(life_.OnlyAtJoin());
  FollowTimer(Timer1, life_.Timer1());
  FollowTimer(Timer2, life_.Timer2());
  FollowTimer(Timer3, life_.Timer3());
}

// The console is given the process's default main loop. On failure the reason is left in error for
// the caller to show.
bool TForm1::StartConsole(std::string& error) {
  return console_->Start(options_.CommandLine, platform::DefaultMainLoop(), error);
}

// The folders come before the texts kept in them: if they cannot be made, the error is shown and
// nothing is loaded. A failure to load the texts is shown too, but the window stays open.
void TForm1::FormCreate() {
  std::string error;
  if (!bot_.CreateFolders(error)) {
    ShowError(error);
    return;
  }
  // The start time and the counters were set when the lifecycle was made.
  Edit2->setEchoMode(QLineEdit::Password);
  bot_.Log.Clear();
  SyncFromLifecycle();  // Timer1 stopped, 22 s
  if (!bot_.LoadTexts(error)) ShowError(error);
}

// Tells whether the window may go. When the bot cannot close properly, the error is shown and the
// answer is false, so the operator can put things right and close again.
bool TForm1::FormClose() {
  std::string error;
  if (!bot_.Close(Now(), error)) {
    ShowError(error);
    return false;
  }
  return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A window can be asked to close more than once; the bot's closing work must succeed only once,
  // so later requests are simply accepted.
  if (closed_) {
    event->accept();
    return;
  }
  if (!FormClose()) {
    event->ignore();
    return;
  }
  // Set before Closed is emitted, so a slot that closes the window again takes the short way out
  // above.
  closed_ = true;
  event->accept();
  emit Closed();
}

// Acts on the release of the left button over Label15 and swallows that event; everything else
// goes on to the base class. The type is tested before the cast, which is valid only for mouse
// events.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label15 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label14Click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::Button1Click() {
  // The operator's own connect or disconnect: no retry of the last attempt waits any more.
  bot_.StopRetrying();
  // One button both connects and disconnects; the lifecycle decides which from its state. The
  // fields are read at the click, so the latest typed values count.
  life_.ToggleConnection(Edit1->text().toStdU16String(), Edit2->text().toStdU16String());
}

void TForm1::ComboBox2Change() {
  life_.StatusChosen(ComboBox2->currentIndex());
}

void TForm1::Button2Click() {
  life_.ApplyXStatus(ComboBox1->currentIndex(), MemoText(*Memo2));
}

void TForm1::CheckBox1Click() {
  life_.BroadcastClicked(CheckBox1->isChecked());
}

// Applies the choice to the client and stores it for the next start. The box can be clicked only
// while the lifecycle allows edits.
void TForm1::CheckBox3Click() {
  bot_.Client.DisableDirectConnections = !CheckBox3->isChecked();
  std::unique_ptr<QSettings> settings = WindowSettings(options_.SettingsFile);
  settings->setValue(kDirectKey, CheckBox3->isChecked());
  // Writes the value out now, so that it does not depend on how the program ends.
  settings->sync();
}

void TForm1::CheckBox2Click() {
  life_.OnlyAtJoinClicked(CheckBox2->isChecked());
}

void TForm1::Edit8Exit() {
  life_.IntervalEdited(Edit8->text().toStdU16String());
}

void TForm1::Button3Click() {
  // Without a tray there would be no way back to a hidden window: minimise instead.
  if (TrayIcon1) {
    hide();
  } else {
    showMinimized();
  }
}

void TForm1::TrayIcon1Click() {
  if (isVisible()) {
    hide();
  } else {
    // showNormal rather than show, so that a window hidden while minimised comes back open;
    // raising and activating then bring it to the front with the focus.
    showNormal();
    raise();
    activateWindow();
  }
}

void TForm1::Label14Click() {
  if (OpenUrl && !options_.ProjectUrl.empty()) {
    OpenUrl(QUrl(QString::fromStdString(options_.ProjectUrl)));
  }
}

void TForm1::Timer1Timer() {
  // Timer1 repeats, so this is called again at each interval until the lifecycle disables the
  // timer and FollowTimer stops it. A failure found here comes back through OnWatchdogFailed.
  life_.WatchdogElapsed();
}

// Refreshes the statistics page from two sources: the lifecycle's ready-made texts and the room's
// load counters as plain numbers. The figures are as old as the last tick.
void TForm1::Timer2Timer() {
  const TStatisticsTexts t = life_.Statistics();
  Edit3->setText(Q(t.Uptime));
  Edit4->setText(Q(t.MessagesIn));
  Edit5->setText(Q(t.MessagesOut));
  Edit6->setText(Q(t.MembersNow));
  Edit7->setText(Q(t.MembersTotal));
  const TRoomLoadCounters load = bot_.RoomLoad();
  // Same order as load_labels in BuildControls. The fourth figure adds the texts waiting in the
  // room's queue to those already with the client: 12 and 3 show as 15.
  const uint64_t values[] = {load.LinesBatched, load.FloodRefused, load.GreetingsSkipped,
                             load.QueueDepth + load.ClientQueued, load.Undelivered};
  for (int i = 0; i < 5; ++i) LoadEdits[i]->setText(QString::number(values[i]));
}

// This handler and the ones below only pass the client's events on to the bot, leaving out the
// sender pointer and the arguments the bot does not take.
void TForm1::ICQClient1Login(void*) {
  bot_.ClientLogin();
}

void TForm1::ICQClient1AuthRequest(void*, const std::string& UIN, const std::string&) {
  bot_.ClientAuthRequest(UIN);
}

void TForm1::ICQClient1AddedYou(void*, const std::string& UIN) {
  bot_.ClientAddedYou(UIN);
}

void TForm1::ICQClient1MsgAck(void*, const std::string&, uint16_t) {
  bot_.ClientMsgAck();
}

void TForm1::ICQClient1MessageRecv(void*, const std::string& Msg, const std::string& UIN) {
  // The route is asked of the client and is not part of the message, so it is read here, while
  // this message is being handled.
  bot_.ClientMessageRecv(Msg, UIN, bot_.Client.MessageViaDirect());
}

}  // namespace bot
