#include "bot/app/bot_assembly.h"

#include "bot/bot_core/bot_texts.h"
#include "platform/codepage.h"

namespace bot {

class TBotAssembly::TSavedList : public TLineList {
 public:
  TSavedList(TLineList& list, std::function<void()> changed)
      : list_(list), changed_(std::move(changed)) {}

  size_t Count() const override { return list_.Count(); }
  std::string Line(size_t i) const override { return list_.Line(i); }
  std::string Text() const override { return list_.Text(); }
  size_t IndexOf(std::string_view text) const override { return list_.IndexOf(text); }
  void Append(const std::string& line) override {
    list_.Append(line);
    changed_();
  }
  void Delete(size_t i) override {
    if (i >= list_.Count()) return;
    list_.Delete(i);
    changed_();
  }

 private:
  TLineList& list_;
  std::function<void()> changed_;
};

TBotAssembly::TBotAssembly(const TBotSetup& setup) : Files(setup.Options.WorkDir) {
  ApplyStoredSettings(Client, setup.Options);
  TBotClient& client = setup.Client ? *setup.Client : static_cast<TBotClient&>(port_);
  life_ = std::make_unique<TBotLifecycle>(client, Log, Counters, setup.Timings, setup.TimeOfDay);
}

TBotAssembly::~TBotAssembly() {
  Client.OnLogin = nullptr;
  Client.OnMessageRecv = nullptr;
  Client.OnAddedYou = nullptr;
  Client.OnAuthRequest = nullptr;
  Client.OnMsgAck = nullptr;
}

void TBotAssembly::Attach(TBotViews views) {
  texts_ = &views.Texts;
  admins_ = std::make_unique<TSavedList>(views.Admins, [this] { SaveList(TWorkingFile::Admins); });
  bans_ = std::make_unique<TSavedList>(views.Bans, [this] { SaveList(TWorkingFile::Bans); });
  room_ = std::make_unique<TChatRoom>(
      TRoomLists{views.Members, views.Nicks, *admins_, *bans_, views.Rules, views.Greeting,
                 views.Broadcast, log_list_},
      Counters, SendThrough(Client));
  room_->SetOnlyAtJoin([this] { return life_->OnlyAtJoin(); });

  Client.OnLogin = [this](void*) { ClientLogin(); };
  Client.OnMessageRecv = [this](void*, const std::string& msg, const std::string& uin) {
    ClientMessageRecv(msg, uin);
  };
  Client.OnAddedYou = [this](void*, const std::string& uin) { ClientAddedYou(uin); };
  Client.OnAuthRequest = [this](void*, const std::string& uin, const std::string&) {
    ClientAuthRequest(uin);
  };
  Client.OnMsgAck = [this](void*, const std::string&, uint16_t) { ClientMsgAck(); };
}

bool TBotAssembly::LoadTexts(std::string& error) {
  Files.Files().RemoveStaleTemporaries();
  return Files.LoadTexts(*texts_, error);
}

void TBotAssembly::ReloadTexts() {
  std::string error;
  if (Files.ReloadTexts(*texts_, error)) {
    Log.Append(texts::kLogTextsReloaded);
  } else {
    Log.Append(platform::Utf8ToUtf16(error));
  }
}

void TBotAssembly::SaveList(TWorkingFile file) {
  std::string error;
  if (!Files.SaveNow(file, *texts_, error)) Log.Append(platform::Utf8ToUtf16(error));
}

bool TBotAssembly::Close(int now_ms_of_day, std::string& error) {
  life_->Close();
  return Files.SaveAtClose(Log.Lines(), *texts_, now_ms_of_day, error);
}

void TBotAssembly::ClientMessageRecv(const std::string& msg, const std::string& uin) {
  room_->HandleMessage(msg, uin);
}

}  // namespace bot
