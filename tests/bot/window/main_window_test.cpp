/*
 * Drives a real TForm1 through its widgets and event handlers and checks what it shows, what it
 * passes to the client and what it leaves on disk. WindowTest keeps the options, and Open builds a
 * window from them, so a test sets timings, clock or address first. A TRecordingClient takes the
 * place of the network in all but one test, and server events are played by calling the handlers
 * of ICQClient1. Actions that might raise a dialog run inside AnswerMessageBox, and timers are
 * awaited with SpinUntil. Connect prepares the tests that start from a login under way.
 */
#include "bot/window/main_window.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/time_of_day.h"
#include "platform/codepage.h"
#include "tests/bot/recording_client.h"
#include "tests/bot/window/qt_test_support.h"

namespace bot {
namespace {

using testing::AnswerMessageBox;
using testing::App;
using testing::SpinUntil;
using testing::TBoxSeen;
using testing::TTempFolder;
using Calls = std::vector<std::string>;

// Widgets hold QString, while the client and the files get CP1251 bytes. Expectations on the
// window therefore go through here, and those on the client are spelled out in hex escapes.
QString U8(const char* text) {
  return QString::fromUtf8(text);
}
// Milliseconds since midnight, the unit of the window's clock: 21:00:00 is 21 * 3600 * 1000 =
// 75600000.
int Hms(int h, int m, int s) {
  return ((h * 60 + m) * 60 + s) * 1000;
}

// A window on a recording client, a settable clock and its own working folder.
class WindowTest : public ::testing::Test {
 protected:
  // Qt allows no widget before the application object exists.
  void SetUp() override { App(); }

  // Can be called again in one test to play the next run of the program: the folder, and the
  // settings file in it, stay the same.
  TForm1& Open() {
    TFormOptions options;
    options.CommandLine.WorkDir = dir_.Path();
    options.CommandLine.Direct = direct_option_;
    options.SettingsFile = dir_.Path() + "/window.conf";
    // The window gets a pointer only; the fixture owns the client and keeps it longer than the
    // window.
    options.Client = &client_;
    // Reads now_ at each call, so a test moves the clock by assigning to now_ after the window is
    // open.
    options.TimeOfDay = [this] { return now_; };
    options.Timings = timings_;
    options.Backoff = backoff_;
    options.ProjectUrl = project_url_;
    // The new window is built completely before the old one is destroyed, and references from an
    // earlier Open are dead afterwards.
    form_ = std::make_unique<TForm1>(options);
    return *form_;
  }

  void TearDown() override {
    // Detached first, so that a login can no longer call into the window while it is taken down. A
    // test may also end without having opened one.
    if (form_) form_->ICQClient1.OnLogin = nullptr;
    form_.reset();
  }

  QStringList MemoLines(QPlainTextEdit* memo) {
    // Skipping empty parts drops the piece after a final newline, but blank lines inside a memo go
    // unseen too.
    return memo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
  }
  // The log memo's lines without their "hh:mm:ss " stamps, which every line must have.
  QStringList LogLines(TForm1& w) {
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList lines;
    // Works on a copy of each line; the memo itself keeps its stamps.
    for (QString line : MemoLines(w.Memo1)) {
      EXPECT_TRUE(stamp.match(line).hasMatch()) << "no time stamp: " << line.toStdString();
      lines << line.remove(stamp);
    }
    return lines;
  }

  // Leaves the window in Connecting with the calls of the login already taken, so a later Take
  // shows only what the test caused. A failed ASSERT in here leaves this helper, not the test that
  // called it.
  void Connect(TForm1& w) {
    w.Edit1->setText("123456");
    w.Edit2->setText("secret");
    w.Button1->click();
    ASSERT_EQ(w.Lifecycle().State(), TBotState::Connecting);
    client_.Take();
  }

  TTempFolder dir_;
  bool direct_option_ = false;  // --direct
  TRecordingClient client_;
  // Copied into the options by Open: a later change counts only for the next window.
  TBotTimings timings_;
  TBackoffSettings backoff_;
  std::string project_url_;
  int now_ = Hms(21, 0, 0);
  // Declared last, so it is destroyed before the client and the folder it uses.
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowTest, ShowsEveryControlWithItsCaption) {
  TForm1& w = Open();
  EXPECT_EQ(w.windowTitle(), U8("Velmora Чат Бот v") + ProgramVersion());
  EXPECT_FALSE(w.windowIcon().isNull());
  // Equal minimum and maximum sizes make the window fixed.
  EXPECT_EQ(w.minimumSize(), QSize(569, 404));
  EXPECT_EQ(w.maximumSize(), QSize(569, 404));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);

  const char* tabs[] = {"Общие", "Баны/Админы", "Рассылка", "О программе"};
  ASSERT_EQ(w.PageControl1->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.PageControl1->tabText(i), U8(tabs[i]));
  ASSERT_EQ(w.PageControl2->count(), 2);
  EXPECT_EQ(w.PageControl2->tabText(0), U8("Лог"));
  EXPECT_EQ(w.PageControl2->tabText(1), U8("Статистика"));
  ASSERT_EQ(w.TabControl1->count(), 1);
  EXPECT_EQ(w.TabControl1->tabText(0), U8("XStatus"));

  struct Row {
    QLabel* label;
    const char* text;
  } labels[] = {{w.Label1, "UIN:"},
                {w.Label2, "Пароль:"},
                {w.Label4, "Статус"},
                {w.Label3, "Режим OffLine"},
                {w.Label5, "Время работы:"},
                {w.Label6, "Сообщений пришло:"},
                {w.Label7, "Сообщений ушло:"},
                {w.Label8, "Пользователей в чате:"},
                {w.Label9, "Всего было:"},
                {w.Label10, "Файл списка Админов"},
                {w.Label11, "Файл списка Банов"},
                {w.Label12, "Текст рассылки:"},
                {w.Label13, "Интервал(в минутах):"}};
  for (const auto& row : labels) EXPECT_EQ(row.label->text(), U8(row.text)) << row.text;
  EXPECT_EQ(w.Button1->text(), U8("Подключиться"));
  EXPECT_EQ(w.Button2->text(), U8("Применить"));
  EXPECT_EQ(w.Button3->text(), U8("Свернуть"));
  EXPECT_EQ(w.CheckBox1->text(), U8("Рассылать сообщение"));
  EXPECT_EQ(w.CheckBox2->text(), U8("Только при входе"));
  EXPECT_FALSE(w.CheckBox1->isChecked());
  EXPECT_FALSE(w.CheckBox2->isChecked());
  EXPECT_EQ(w.Edit8->text(), "10");
  EXPECT_EQ(w.Edit2->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(w.Label3->font().bold());
  EXPECT_EQ(w.Label3->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(w.Label15->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
  EXPECT_EQ(w.Label15->cursor().shape(), Qt::PointingHandCursor);
  for (QLineEdit* e : {w.Edit3, w.Edit4, w.Edit5, w.Edit6, w.Edit7}) EXPECT_TRUE(e->isReadOnly());
  EXPECT_TRUE(w.Memo1->isReadOnly());
  EXPECT_TRUE(w.Memo10->isReadOnly());

  const char* statuses[] = {"Онлайн", "Невидимый",     "Отошёл",         "Недоступен",
                            "Занят",  "Не беспокоить", "Готов поболтать"};
  ASSERT_EQ(w.ComboBox2->count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w.ComboBox2->itemText(i), U8(statuses[i]));
  EXPECT_EQ(w.ComboBox2->currentText(), U8("Онлайн"));
  ASSERT_EQ(w.ComboBox1->count(), 36);
  EXPECT_EQ(w.ComboBox1->itemText(0), U8("---выкл---"));
  EXPECT_EQ(w.ComboBox1->itemText(1), "ANGRY");
  EXPECT_EQ(w.ComboBox1->itemText(35), "RuJournal");
  // Nothing is chosen at the start. That is not the same as item 0, "---выкл---": Button2 sends
  // different values for the two.
  EXPECT_EQ(w.ComboBox1->currentIndex(), -1);

  // The build's version, and every command the room answers; no forum without a page.
  const QStringList about = w.Memo10->toPlainText().split(u'\n');
  EXPECT_EQ(about.value(0), U8("           velmora icq чат бот v") + ProgramVersion());
  for (const char* command : {"/Войти Ник", "/Выход", "/Правила", "/Помощь (или /help)",
                              "//Админ UIN", "//Снять UIN", "//Бан Ник или UIN", "//Разбан UIN",
                              "//Кик Ник или UIN"}) {
    // The pattern is tied to the start of the line and must end there or at " (", so a command
    // counts only on a line of its own. The names are escaped because "/Помощь (или /help)" has
    // brackets.
    EXPECT_EQ(about.filter(QRegularExpression("^" + QRegularExpression::escape(U8(command)) +
                                              "( \\(|$)"))
                  .size(),
              1)
        << command;
  }
  EXPECT_TRUE(about.filter(U8("форум")).isEmpty());
  EXPECT_EQ(about.last(), U8("                        чувствительны к регистру."));
  // The window is not shown yet, so isVisible would be false for every control; isVisibleTo tells
  // whether this one was hidden by itself.
  EXPECT_FALSE(w.Label15->isVisibleTo(&w));

  // From here isVisible means something: the four memos must stay hidden in a visible window.
  w.show();
  for (QPlainTextEdit* m : {w.Memo4, w.Memo5, w.Memo8, w.Memo9}) EXPECT_FALSE(m->isVisible());
  EXPECT_EQ(w.Memo4->lineWrapMode(), QPlainTextEdit::NoWrap);
  // The offscreen desktop has no tray; the window works without one.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_EQ(w.TrayIcon1, nullptr);
  }
}

TEST_F(WindowTest, StartWithoutTextFolderCreatesFiveEmptyFiles) {
  TForm1& w = Open();
  for (const char* f :
       {"text/admins.txt", "text/bans.txt", "text/rek.txt", "text/Rules.txt", "text/hello.txt"}) {
    EXPECT_TRUE(dir_.Exists(f)) << f;
    EXPECT_EQ(dir_.Read(f), "") << f;
  }
  EXPECT_TRUE(dir_.Exists("logs"));
  EXPECT_TRUE(w.Memo3->toPlainText().isEmpty());
  // Starting up logs nothing; the first line comes with a connect or a message.
  EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
}

TEST_F(WindowTest, StartLoadsTheFilesIntoTheirMemos) {
  std::filesystem::create_directories(dir_.Path() + "/text");
  // The files differ on purpose in encoding and line ends: \r\n, UTF-8 with a mark and \n, CP1251,
  // and no final newline at all. Each must end up as the same kind of plain lines in its memo.
  dir_.Write("text/admins.txt", "111111\r\n222222\r\n");
  dir_.Write("text/bans.txt",
             "\xEF\xBB\xBF"
             "333333\n");
  // "Реклама" in CP1251, without a mark; the memo must show the letters and not the raw bytes.
  dir_.Write("text/rek.txt", "\xD0\xE5\xEA\xEB\xE0\xEC\xE0\r\n");
  dir_.Write("text/Rules.txt", "rules");
  dir_.Write("text/hello.txt", "hello\r\n");
  TForm1& w = Open();
  EXPECT_EQ(MemoLines(w.Memo3), QStringList({"111111", "222222"}));
  EXPECT_EQ(MemoLines(w.Memo6), QStringList({"333333"}));
  EXPECT_EQ(MemoLines(w.Memo7), QStringList({U8("Реклама")}));
  EXPECT_EQ(MemoLines(w.Memo8), QStringList({"rules"}));
  EXPECT_EQ(MemoLines(w.Memo9), QStringList({"hello"}));
}

TEST_F(WindowTest, ConnectChecksShowTheWarningBoxAndChangeNothing) {
  TForm1& w = Open();
  // The rows cover just below the lowest UIN, just above one thousand million, a negative number,
  // no number, and a good UIN with no password. They all get the same text.
  struct Row {
    const char* uin;
    const char* password;
  } rows[] = {{"9999", "pw"}, {"1000000001", "pw"}, {"-5", "pw"}, {"", "pw"}, {"123456", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uin);
    w.Edit1->setText(row.uin);
    w.Edit2->setText(row.password);
    // The click does not return while the box is open, so it has to run inside the helper that
    // answers it.
    TBoxSeen box = AnswerMessageBox([&] { w.Button1->click(); });
    ASSERT_TRUE(box.Shown);
    EXPECT_EQ(box.Icon, QMessageBox::Warning);
    EXPECT_EQ(box.Title, U8("Невозможно подключиться!"));
    EXPECT_EQ(box.Text, U8("Пожалуйста введите верно UIN и Пароль"));
    EXPECT_EQ(w.Button1->text(), U8("Подключиться"));
    EXPECT_TRUE(w.Edit1->isEnabled());
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_TRUE(client_.Take().empty());
  }
}

TEST_F(WindowTest, ConnectLoginDisconnectFollowTheStates) {
  TForm1& w = Open();
  w.ComboBox2->setCurrentIndex(2);  // shows "Отошёл"; the login is online all the same
  // The lowest UIN accepted; 9999 is refused in the test above.
  w.Edit1->setText("10000");
  w.Edit2->setText(U8("пароль"));
  TBoxSeen box = AnswerMessageBox([&] { w.Button1->click(); });
  EXPECT_FALSE(box.Shown);
  // The six Cyrillic letters reach the client as six CP1251 bytes, not as twelve of UTF-8. UIN and
  // password are set before Login, in this order.
  EXPECT_EQ(client_.Take(), (Calls{"UIN 10000", "Password \xEF\xE0\xF0\xEE\xEB\xFC",
                                   "ConvertToPlaintext true", "Login 0 false"}));
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));
  EXPECT_FALSE(w.Edit1->isEnabled());
  EXPECT_FALSE(w.Edit2->isEnabled());
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_EQ(w.Timer1->interval(), 22000);
  EXPECT_TRUE(w.Timer2->isActive());
  EXPECT_EQ(w.Timer2->interval(), 1000);
  EXPECT_EQ(LogLines(w), QStringList({U8("Соединение с сервером...")}));
  EXPECT_TRUE(w.Memo1->toPlainText().startsWith("21:00:00 ")) << "stamped with the clock";

  // The recording client does not log in by itself, so the flag is set before the login event is
  // played.
  client_.logged_in = true;
  w.ICQClient1Login(&w.ICQClient1);
  EXPECT_EQ(w.Label3->text(), U8("Режим OnLine"));
  EXPECT_EQ(w.Label3->palette().color(QPalette::WindowText), QColor(0, 0x80, 0));
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_EQ(client_.Take(), (Calls{"SetClientIdentity 134219264"}));  // 0x08000600
  EXPECT_EQ(LogLines(w).last(), U8("Соединение с сервером установлено."));

  // The same button connects and disconnects; its caption tells which comes next.
  w.Button1->click();
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
  EXPECT_EQ(w.Button1->text(), U8("Подключиться"));
  EXPECT_TRUE(w.Edit1->isEnabled());
  EXPECT_TRUE(w.Edit2->isEnabled());
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_EQ(w.Label3->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_EQ(LogLines(w).last(), U8("Соединение с сервером оборвано."));
}

// The watchdog ends an attempt nothing answered and the window tries again after the
// backoff, as the headless bot does: its log says so, and no dialog waits for the operator.
TEST_F(WindowTest, WatchdogEndsTheAttemptAndTheWindowRetries) {
  timings_.WatchdogMs = 30;
  backoff_.FirstMs = 1500;
  // Without jitter the wait is exactly 1500 ms and the texts below can be compared whole.
  backoff_.Jitter = 0;
  TForm1& w = Open();
  Connect(w);
  // No box is expected; the helper is there to notice one and to keep it from blocking the test.
  TBoxSeen box = AnswerMessageBox([&] {
    SpinUntil([&] { return w.Label3->text().startsWith(U8("Переподключение")); }, 2000);
  });
  EXPECT_FALSE(box.Shown) << box.Text.toStdString();
  // The label counts whole seconds, rounded up, so 1.5 s shows as 2, while the log line below
  // gives the exact 1,5.
  EXPECT_EQ(w.Label3->text(), U8("Переподключение через 2 с"));
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
  const QStringList log = LogLines(w);
  ASSERT_EQ(log.size(), 4) << log.join(u'\n').toStdString();
  EXPECT_EQ(log[0], U8("Соединение с сервером..."));
  EXPECT_EQ(log[1], U8("Не удалось соединиться с сервером."));
  EXPECT_TRUE(log[2].startsWith(U8("Нет ответа от "))) << log[2].toStdString();
  EXPECT_EQ(log[3], U8("Повторное подключение через 1,5 с."));
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));
  // The countdown follows the wait, then the login is made again.
  EXPECT_TRUE(SpinUntil([&] { return w.Label3->text() == U8("Переподключение через 1 с"); }));
  // Looks at `calls` directly, since Take would remove the call being waited for.
  ASSERT_TRUE(SpinUntil([&] { return !client_.calls.empty(); }, 3000));
  // A retry sends only Login: UIN and password were given to the client by the first attempt.
  EXPECT_EQ(client_.Take(), (Calls{"Login 0 false"}));
  EXPECT_EQ(w.Lifecycle().State(), TBotState::Connecting);
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_TRUE(w.Timer1->isActive());
}

TEST_F(WindowTest, StatusAndExtendedStatusReachTheClient) {
  TForm1& w = Open();
  w.ComboBox2->setCurrentIndex(4);
  // setCurrentIndex does not emit activated, which Qt sends only for a choice made by the user, so
  // the test sends it.
  emit w.ComboBox2->activated(4);
  EXPECT_EQ(client_.Take(), (Calls{"SetStatus " + std::to_string(0x10000011)}));

  w.Button2->click();  // nothing chosen
  // The two numbers follow the chosen index and the index less one, in eight bits: -1 gives 255
  // and 254, 0 gives 0 and 255, 1 gives 1 and 0. An empty text goes out as one space.
  EXPECT_EQ(client_.Take(), (Calls{"SetXStatusMood 255", "SetXStatusText 254 [ ]"}));
  w.ComboBox1->setCurrentIndex(0);
  w.Button2->click();
  EXPECT_EQ(client_.Take(), (Calls{"SetXStatusMood 0", "SetXStatusText 255 [ ]"}));
  w.ComboBox1->setCurrentIndex(1);
  // QPlainTextEdit's toPlainText would turn the non-breaking space into an ordinary one. The
  // expected bytes keep it as \xA0, turn the line break into \r\n and end with the added space.
  w.Memo2->setPlainText(U8("злой\u00A0пёс\nдва"));  // a non-breaking space stays one
  w.Button2->click();
  EXPECT_EQ(client_.Take(),
            (Calls{"SetXStatusMood 1",
                   "SetXStatusText 0 [\xE7\xEB\xEE\xE9\xA0\xEF\xB8\xF1\r\n\xE4\xE2\xE0 ]"}));
}

TEST_F(WindowTest, BroadcastCheckBoxesAndInterval) {
  TForm1& w = Open();
  EXPECT_FALSE(w.Timer3->isActive());
  w.CheckBox2->click();  // "Только при входе" alone checks both
  EXPECT_TRUE(w.CheckBox1->isChecked());
  EXPECT_TRUE(w.CheckBox2->isChecked());
  EXPECT_TRUE(w.Timer3->isActive());
  // Edit8 starts at 10 minutes: 10 * 60000 ms.
  EXPECT_EQ(w.Timer3->interval(), 600000);
  // Unticking this box stops the timer, whatever the other one was set to.
  w.CheckBox1->click();
  EXPECT_FALSE(w.CheckBox1->isChecked());
  EXPECT_FALSE(w.Timer3->isActive());
  w.CheckBox1->click();
  EXPECT_TRUE(w.Timer3->isActive());

  w.Edit8->setText("5");
  // setText does not count as finished editing, so the signal is sent by hand. The running timer
  // takes the new interval at once: 5 * 60000 ms.
  emit w.Edit8->editingFinished();
  EXPECT_EQ(w.Timer3->interval(), 300000);
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(WindowTest, ClientEventsGrantAddBackCountAndReachTheRoom) {
  TForm1& w = Open();
  w.ICQClient1AuthRequest(&w.ICQClient1, "123456789", "please");
  w.ICQClient1AddedYou(&w.ICQClient1, "987654");
  // A request is granted with an empty reason, and whoever adds the bot is added in return, with
  // no question to the operator.
  EXPECT_EQ(client_.Take(), (Calls{"SendAuthResponse 123456789 true []", "AddContact 987654"}));
  w.ICQClient1MsgAck(&w.ICQClient1, "987654", 7);
  EXPECT_EQ(w.Counters().MessagesOut, 1);

  // The room works on the memos: a join fills the hidden member and nick lists, and an
  // admin typed into the admin memo bans into the ban memo.
  w.Memo3->setPlainText("111111\n");
  // Message text arrives in CP1251; the escapes spell the join command, which the log shows in
  // Cyrillic.
  w.ICQClient1MessageRecv(&w.ICQClient1, "/\xC2\xEE\xE9\xF2\xE8 Vasya", "222222");
  EXPECT_EQ(MemoLines(w.Memo4), QStringList({"222222"}));
  EXPECT_EQ(MemoLines(w.Memo5), QStringList({"Vasya"}));
  EXPECT_EQ(w.Counters().MembersNow, 1);
  // "Vas" is only the beginning of the nick Vasya, and the ban still finds him: his UIN goes to
  // the ban memo and he leaves both the member and the nick list.
  w.ICQClient1MessageRecv(&w.ICQClient1, "//\xC1\xE0\xED Vas", "111111");
  EXPECT_EQ(MemoLines(w.Memo6), QStringList({"222222"}));
  EXPECT_TRUE(MemoLines(w.Memo4).isEmpty());
  EXPECT_TRUE(MemoLines(w.Memo5).isEmpty());
  // Commands count as incoming messages too: one join and one ban.
  EXPECT_EQ(w.Counters().MessagesIn, 2);
  EXPECT_EQ(LogLines(w).first(), U8("222222: /Войти Vasya"));
}

// A lost session is reported and retried; the operator's disconnect ends the wait.
TEST_F(WindowTest, ALostSessionIsLoggedAndRetriedUntilTheOperatorDisconnects) {
  // Long enough that no retry happens during the test.
  backoff_.FirstMs = 60000;
  backoff_.Jitter = 0;
  TForm1& w = Open();
  Connect(w);
  TICQClient& c = w.ICQClient1;
  client_.logged_in = true;
  w.ICQClient1Login(&c);
  client_.Take();
  ASSERT_EQ(w.Label3->text(), U8("Режим OnLine"));
  // The three events come as one loss would bring them. The first two are only logged; the last
  // one ends the session and starts the wait.
  c.OnError(&c, ERR_SOCKET, "Could not receive data");
  c.OnServerDisconnect(&c, 1, "bye");
  c.OnConnectionFailed(&c);
  const QStringList log = LogLines(w);
  // Two lines come from connecting and logging in, so the loss begins at log[2].
  ASSERT_EQ(log.size(), 6);
  EXPECT_TRUE(log[2].startsWith(U8("Ошибка сети (")) && log[2].endsWith("Could not receive data"))
      << log[2].toStdString();
  EXPECT_EQ(log[3], U8("Сервер закрыл сессию (причина 1): bye"));
  // The reason is the server's "bye", not the socket error reported before it.
  EXPECT_EQ(log[4], U8("Сессия с сервером потеряна: bye"));
  EXPECT_EQ(log[5], U8("Повторное подключение через 60 с."));
  // The label no longer claims the session: it counts the wait down.
  EXPECT_EQ(w.Label3->text(), U8("Переподключение через 60 с"));
  EXPECT_EQ(w.Label3->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));
  // The connection is already gone, so no LogOff is sent, and Login has to wait for the backoff.
  EXPECT_TRUE(client_.calls.empty());
  // The operator's own disconnect is no loss to report, and no retry follows it.
  w.Button1->click();
  // A failure reported after the operator has disconnected must neither be logged nor start a
  // retry.
  c.OnConnectionFailed(&c);
  EXPECT_EQ(LogLines(w).last(), U8("Соединение с сервером оборвано."));
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
}

// A refused login is not retried: one message says why and the form is usable again at once,
// with no dialog of the watchdog later.
TEST_F(WindowTest, ARefusedLoginShowsOneMessageAndLeavesTheFormUsable) {
  timings_.WatchdogMs = 100;
  TForm1& w = Open();
  Connect(w);
  TICQClient& c = w.ICQClient1;
  TBoxSeen box = AnswerMessageBox([&] {
    // Two events tell of the same refusal; the count of 1 below shows that only one box comes of
    // them.
    c.OnError(&c, ERR_LOGIN_BAD_UINORPASSW, "Bad password");
    c.OnConnectionFailed(&c);
    SpinUntil([] { return false; }, 400);  // past the watchdog's time
  });
  EXPECT_EQ(box.Count, 1);
  EXPECT_EQ(box.Icon, QMessageBox::Warning);
  EXPECT_TRUE(box.Text.endsWith(U8(": Bad password"))) << box.Text.toStdString();
  // The log and the box carry the same text, so the reason can still be read after the box is
  // closed.
  EXPECT_EQ(LogLines(w).last(), box.Text);
  EXPECT_EQ(w.Lifecycle().State(), TBotState::Offline);
  EXPECT_EQ(w.Button1->text(), U8("Подключиться"));
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_TRUE(w.Edit1->isEnabled());
  EXPECT_TRUE(w.Edit2->isEnabled());
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_FALSE(w.Timer2->isActive());
  // A refused login has no session to end, hence no LogOff.
  EXPECT_TRUE(client_.Take().empty());
  // The operator corrects the password and connects again.
  w.Edit2->setText("right");
  w.Button1->click();
  EXPECT_EQ(w.Lifecycle().State(), TBotState::Connecting);
  // back() is enough here: Login comes after the UIN and the password.
  EXPECT_EQ(client_.Take().back(), "Login 0 false");
}

TEST_F(WindowTest, StatisticsShowUptimeAndCounters) {
  now_ = Hms(21, 0, 0);
  TForm1& w = Open();
  w.ICQClient1MessageRecv(&w.ICQClient1, "hi", "222222");  // a stranger: counted
  w.ICQClient1MsgAck(&w.ICQClient1, "222222", 1);
  now_ = Hms(2, 0, 0);
  // Called directly, as the timer runs only while the window is connected.
  w.Timer2Timer();
  EXPECT_EQ(w.Edit3->text(), "19:00:00");
  EXPECT_EQ(w.Edit4->text(), "1");
  EXPECT_EQ(w.Edit5->text(), "1");
  EXPECT_EQ(w.Edit6->text(), "0");
  EXPECT_EQ(w.Edit7->text(), "0");
  // The room under load: a stranger's second line within the interval is not greeted; his
  // flood past the answer bucket is refused; the client is offline, so the notice waits.
  for (int i = 0; i < 12; ++i) w.ICQClient1MessageRecv(&w.ICQClient1, "hi", "222222");
  w.Timer2Timer();
  const QString load[] = {w.LoadEdits[0]->text(), w.LoadEdits[1]->text(),
                          w.LoadEdits[2]->text(), w.LoadEdits[3]->text(),
                          w.LoadEdits[4]->text()};
  EXPECT_EQ(load[0], "0");  // lines batched
  EXPECT_EQ(load[1], "3");  // refused: 13 messages, a burst of 10
  // Of the 13 messages 10 pass the bucket; the first was greeted, which leaves 9.
  EXPECT_EQ(load[2], "9");  // greetings skipped
  EXPECT_EQ(load[3], "1");  // waiting: the flood notice (the greeting here is empty)
  EXPECT_EQ(load[4], "0");  // undelivered
  // The real timer fills them while connected.
  timings_.StatisticsMs = 20;
  // The first window is destroyed here, before Open builds the second, so the two never share the
  // client.
  form_.reset();
  TForm1& w2 = Open();
  Connect(w2);
  EXPECT_TRUE(SpinUntil([&] { return !w2.Edit3->text().isEmpty(); }));
}

TEST_F(WindowTest, TheLogMemoKeepsABoundedTailWithTheNewestLast) {
  TForm1& w = Open();
  // From as many senders, so that no flood control holds any back.
  for (int i = 0; i < 10000; ++i) {
    // The handler accepts a null sender. UINs run from 100000 to 109999, matching the line
    // numbers.
    w.ICQClient1MessageRecv(nullptr, "line " + std::to_string(i), std::to_string(100000 + i));
  }
  const QStringList lines = MemoLines(w.Memo1);
  EXPECT_EQ(lines.size(), TForm1::kLogMemoLines);
  // Each line behind its time stamp.
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" 109999: line 9999"))) << lines.back().toStdString();
  EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" 105000: line 5000"))) << lines.front().toStdString();
}

TEST_F(WindowTest, CloseWritesThreeListsAndTheLog) {
  TForm1& w = Open();
  // Written after the window has loaded its files, so the file and the memo differ; the check at
  // the end shows that closing leaves this file alone.
  dir_.Write("text/Rules.txt", "rules\n");
  Connect(w);
  // No newline at the end here; the saved file gets one all the same, and each \n becomes \r\n.
  w.Memo3->setPlainText("111111\n222222");
  w.Memo6->setPlainText(U8("333333\n"));
  w.Memo7->setPlainText(U8("Реклама\nвторая строка\n"));
  w.Memo8->setPlainText("changed rules");
  now_ = Hms(21, 5, 33);
  QSignalSpy closed(&w, &TForm1::Closed);
  // close() goes through the same steps as the operator's click: log off, save, then Closed.
  EXPECT_TRUE(w.close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
  EXPECT_EQ(w.Label3->text(), U8("Режим OffLine"));
  EXPECT_TRUE(w.Edit1->isEnabled());
  // The log carries the time its run started (21:00:00), not the closing time.
  const std::string log = "logs/" + LocalDate() + "/log_21.00.00.txt";
  EXPECT_EQ(w.LogPath(), dir_.Path() + "/" + log);
  // Time stamps appear only in the memo; the file has the bare lines.
  EXPECT_EQ(dir_.Read(log), platform::Utf8ToCp1251(
                                "Соединение с сервером...\r\nСоединение с сервером оборвано.\r\n"));
  EXPECT_EQ(dir_.Read("text/admins.txt"), "111111\r\n222222\r\n");
  EXPECT_EQ(dir_.Read("text/bans.txt"), "333333\r\n");
  EXPECT_EQ(dir_.Read("text/rek.txt"), platform::Utf8ToCp1251("Реклама\r\nвторая строка\r\n"));
  EXPECT_EQ(dir_.Read("text/Rules.txt"), "rules\n");  // never written
  EXPECT_EQ(dir_.Read("text/hello.txt"), "");
}

TEST_F(WindowTest, AFailedSaveKeepsTheWindowOpen) {
  TForm1& w = Open();
  w.show();
  std::filesystem::remove_all(dir_.Path() + "/logs");
  dir_.Write("logs", "not a folder");
  QSignalSpy closed(&w, &TForm1::Closed);
  bool accepted = true;
  // close() returns false when the window turns the close down.
  TBoxSeen box = AnswerMessageBox([&] { accepted = w.close(); });
  ASSERT_TRUE(box.Shown);
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_TRUE(box.Text.contains("log_")) << box.Text.toStdString();
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(w.isVisible());
  // Closed stands for a finished close, so it must not be sent when saving fails.
  EXPECT_EQ(closed.count(), 0);
  // Once the folder is back, closing works.
  std::filesystem::remove(dir_.Path() + "/logs");
  std::filesystem::create_directory(dir_.Path() + "/logs");
  EXPECT_TRUE(w.close());
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(WindowTest, LinkLabelOpensTheProjectPageAndButtonsHideAndShow) {
  project_url_ = "https://example.org/velmora/";
  TForm1& w = Open();
  std::vector<QUrl> opened;
  // Replaces the call that would start a browser, and keeps the address for the check.
  w.OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
  w.show();
  EXPECT_TRUE(w.Label15->isVisible());
  EXPECT_EQ(w.Label15->text(), QString::fromStdString(project_url_));
  EXPECT_TRUE(w.Memo10->toPlainText().contains(U8("оставить на форуме.")));
  QTest::mouseClick(w.Label15, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QString::fromStdString(project_url_)));

  // A click on the tray icon hides a visible window and shows a hidden one; the handler works even
  // where there is no icon.
  w.TrayIcon1Click();
  EXPECT_FALSE(w.isVisible());
  w.TrayIcon1Click();
  EXPECT_TRUE(w.isVisible());
  w.Button3->click();
  if (w.TrayIcon1) {
    EXPECT_FALSE(w.isVisible());
  } else {
    EXPECT_TRUE(w.isMinimized());  // no tray to come back from: minimised, not hidden
  }
}

// The real client behind the window: the connect goes to a login server that is not there;
// the refused connection is reported and tried again after the backoff, without a dialog.
TEST_F(WindowTest, RealClientConnectFailsAndIsRetried) {
  // Client is left unset, so the window uses its own. Open is not used, because it would put in
  // the recording one.
  TFormOptions options;
  options.CommandLine.WorkDir = dir_.Path();
  options.CommandLine.ServerHost = "127.0.0.1";
  options.CommandLine.ServerPort = 1;
  options.Backoff.FirstMs = 100;
  form_ = std::make_unique<TForm1>(options);
  TForm1& w = *form_;
  EXPECT_EQ(w.ICQClient1.ICQServer, "127.0.0.1");
  EXPECT_EQ(w.ICQClient1.ICQPort, 1);
  EXPECT_TRUE(w.ICQClient1.ConvertToPlaintext);
  w.Edit1->setText("123456");
  w.Edit2->setText("secret");
  // Counts the log lines equal to the connecting text, one for each attempt.
  auto attempts = [&] { return LogLines(w).count(U8("Соединение с сервером...")); };
  TBoxSeen box = AnswerMessageBox([&] {
    w.Button1->click();
    // Three attempts mean the first and two retries, so a retry that fails leads to another one.
    SpinUntil([&] { return attempts() >= 3; }, 5000);
  });
  EXPECT_FALSE(box.Shown);
  EXPECT_GE(attempts(), 3);
  EXPECT_EQ(w.ICQClient1.UIN, 123456u);
  EXPECT_EQ(w.ICQClient1.Password, "secret");
  EXPECT_FALSE(w.ICQClient1.LoggedIn());
  EXPECT_EQ(w.Button1->text(), U8("Отключиться"));
  w.Button1->click();
  EXPECT_EQ(w.Lifecycle().State(), TBotState::Offline);
  const int after = attempts();
  // Keeps the event loop running for 600 ms, so that a retry timer left running could show itself.
  SpinUntil([] { return false; }, 600);
  EXPECT_EQ(attempts(), after);
}

// Direct connections are off until the operator ticks the box (or gives --direct); the
// window keeps the box's state for the next run, and it cannot change while connected.
TEST_F(WindowTest, TheDirectConnectionsBoxIsOffUntilTickedAndKeptForTheNextRun) {
  TForm1& w = Open();
  EXPECT_EQ(w.CheckBox3->text(), U8("Прямые соединения"));
  EXPECT_FALSE(w.CheckBox3->isChecked());
  EXPECT_FALSE(w.DirectConnections());
  w.CheckBox3->click();
  EXPECT_TRUE(w.DirectConnections());

  // The old window still exists while this one is built, so the setting must have been saved at
  // the click and not at the end of the run. `w` is no longer valid after this line.
  TForm1& next = Open();
  EXPECT_TRUE(next.CheckBox3->isChecked());
  EXPECT_TRUE(next.DirectConnections());
  Connect(next);
  EXPECT_FALSE(next.CheckBox3->isEnabled());
  next.Button1->click();  // disconnect
  // An assertion, since a click on a disabled box would do nothing and the next check would
  // mislead.
  ASSERT_TRUE(next.CheckBox3->isEnabled());
  next.CheckBox3->click();
  EXPECT_FALSE(next.DirectConnections());

  // The unticked state is kept as well, not only the ticked one.
  EXPECT_FALSE(Open().DirectConnections());
  // The saved state is off at this point, so the ticked box can only come from the option, which
  // wins over the file.
  direct_option_ = true;
  TForm1& asked = Open();
  EXPECT_TRUE(asked.CheckBox3->isChecked());
  EXPECT_TRUE(asked.DirectConnections());
}

}  // namespace
}  // namespace bot
