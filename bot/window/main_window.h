// The bot's main window, TForm1: it owns the ICQ client ICQClient1, the room's lists (in its
// memos), texts and counters, and shows the log and statistics. The controls keep the names
// the bot has always used so that the room's lists can be found in them; the handlers stay
// thin and pass on to the lifecycle (bot_core), the working files and the chat room. Runs on
// the GUI thread; the client's events arrive there too (the library's main loop is embedded
// in Qt's by TMainLoopEmbed).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "bot/app/bot_assembly.h"
#include "bot/app/client_port.h"
#include "bot/app/console_link.h"
#include "bot/bot_core/command_line.h"
#include "bot/window/memo_line_list.h"

namespace bot {

struct TFormOptions {
  TCommandLine CommandLine;  // --server, --workdir; --uin fills the UIN edit
  std::string Password;      // UTF-8; fills the password edit when not empty
  TBotTimings Timings;       // tests shorten the timers
  // The file the window keeps its own settings in (the direct-connections check box); empty:
  // the user's configuration folder (~/.config/Velmora/velmora-bot.conf).
  std::string SettingsFile;
  TBackoffSettings Backoff;  // and the waits between reconnects
  // The page the link label shows and opens; no label when empty.
  std::string ProjectUrl = ::bot::ProjectUrl();
  // Tests: the client face the lifecycle drives instead of ICQClient1, and the clock.
  TBotClient* Client = nullptr;
  std::function<int()> TimeOfDay;
};

class TForm1 : public QWidget {
  Q_OBJECT
  // The client, lifecycle, files and room, built before the controls.
  TBotAssembly bot_;

 public:
  // Lines the log memo keeps; older ones leave it as new ones come.
  static constexpr int kLogMemoLines = 5000;

  // Builds the controls and runs FormCreate.
  explicit TForm1(TFormOptions options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- Controls, in the order of the window.
  QTabWidget* PageControl1;
  QLabel *Label1, *Label2, *Label4;
  QLineEdit *Edit1, *Edit2;
  QComboBox* ComboBox2;
  QTabWidget* TabControl1;
  QComboBox* ComboBox1;
  QPlainTextEdit* Memo2;
  QPushButton *Button2, *Button1;
  QLabel* Label3;
  QTabWidget* PageControl2;
  QPlainTextEdit* Memo1;
  QLabel *Label5, *Label6, *Label7, *Label8, *Label9;
  QLineEdit *Edit3, *Edit4, *Edit5, *Edit6, *Edit7;
  // The room under load: lines batched, refused by flood control, greetings skipped,
  // messages waiting, undelivered.
  QLineEdit* LoadEdits[5];
  QLabel* Label10;
  QPlainTextEdit* Memo3;
  QLabel* Label11;
  QPlainTextEdit* Memo6;
  QLabel* Label12;
  QPlainTextEdit* Memo7;
  QLabel* Label13;
  QLineEdit* Edit8;
  QCheckBox *CheckBox1, *CheckBox2;
  QCheckBox* CheckBox3;  // direct connections, on "Общие"; applied at the next connect
  QPlainTextEdit* Memo10;
  QLabel* Label15;
  QPushButton* Button3;
  QPlainTextEdit *Memo4, *Memo5, *Memo8, *Memo9;  // never shown
  QSystemTrayIcon* TrayIcon1 = nullptr;           // null when the desktop has no tray
  QTimer *Timer1, *Timer2, *Timer3;
  TICQClient& ICQClient1;

  // --- Handlers.
  void FormCreate();
  // The close steps; false when saving failed and the window stays open.
  bool FormClose();
  void Button1Click();
  void ComboBox2Change();
  void Button2Click();
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox3Click();
  void Edit8Exit();
  void Button3Click();
  void TrayIcon1Click();
  void Label14Click();
  void Timer1Timer();
  void Timer2Timer();
  void ICQClient1Login(void* Sender);
  void ICQClient1AuthRequest(void* Sender, const std::string& UIN, const std::string& Reason);
  void ICQClient1AddedYou(void* Sender, const std::string& UIN);
  void ICQClient1MsgAck(void* Sender, const std::string& UIN, uint16_t ID);
  void ICQClient1MessageRecv(void* Sender, const std::string& Msg, const std::string& UIN);

  // SIGHUP: the greeting, rules and broadcast texts read again into their memos.
  void ReloadTexts() { bot_.ReloadTexts(); }
  // The operator's console the command line asks for (none without --console); false with
  // the reason when its key or port cannot be had.
  bool StartConsole(std::string& error);

  // --- The bot's state behind the controls.
  // True when the next connect lets peers connect directly.
  bool DirectConnections() const { return !bot_.Client.DisableDirectConnections; }
  const TBotLifecycle& Lifecycle() const { return bot_.Life(); }
  const TRoomCounters& Counters() const { return bot_.Counters; }
  // The log file written by the last successful close.
  const std::string& LogPath() const { return bot_.Files.LogPath(); }

  // Opens a web address in the default browser; tests replace it.
  std::function<void(const QUrl&)> OpenUrl;

 signals:
  // The close steps are done; the program may end.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TMemoTexts;

  void BuildControls();
  void WireControls();
  void SyncFromLifecycle();
  void ShowLabel();
  void ShowError(const std::string& text);
  int Now() const;

  TFormOptions options_;
  TBotLifecycle& life_;
  std::unique_ptr<TMemoTexts> texts_;
  std::unique_ptr<TConsoleLink> console_;
  std::unique_ptr<TMemoLineList> members_, nicks_, admins_, bans_, rules_, greeting_, broadcast_;
  QTimer* retry_tick_ = nullptr;  // counts the reconnect's wait down on Label3
  bool closed_ = false;
};

}  // namespace bot
