// Signatures of TICQClient's events. Each is a std::function the owner assigns; an empty one
// is skipped. Sender comes first (the client, unless the event says otherwise), then the
// event's parameters in their fixed order. Texts are single-byte code page 1251 strings;
// UINs passed as text are decimal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icq/direct/direct_limit.h"
#include "icq/works/icq_types.h"

using TOnServerDisconnect =
    std::function<void(void* Sender, int32_t Reason, const std::string& Description)>;
using TOnAvatarReceive = std::function<void(
    void* Sender, const std::string& UIN, uint16_t AvatarId, uint8_t AvatarFlags,
    const std::string& AvatarHash, const std::string& AvatarData, const std::string& AvatarExt)>;
using TOnUploadAvatarOk =
    std::function<void(void* Sender, uint32_t AvatarId, const std::string& Hash)>;
using TOnUploadAvatarFailed = std::function<void(void* Sender, uint16_t ErrorCode)>;
using TOnUINEvent = std::function<void(void* Sender, const std::string& UIN)>;

using TOnMessageRecv =
    std::function<void(void* Sender, const std::string& Msg, const std::string& UIN)>;
using TOnURLRecv = std::function<void(void* Sender, const std::string& Description,
                                      const std::string& URL, const std::string& UIN)>;
using TOnWPagerRecv =
    std::function<void(void* Sender, const std::string& PSender, const std::string& PEmail,
                       const std::string& PSenderIP, const std::string& Msg)>;
using TOnOfflineMsgRecv = std::function<void(void* Sender, TDateTime DateTime,
                                             const std::string& Msg, const std::string& UIN)>;
using TOnOfflineURLRecv =
    std::function<void(void* Sender, TDateTime DateTime, const std::string& Description,
                       const std::string& URL, const std::string& UIN)>;
using TOnMsgAck = std::function<void(void* Sender, const std::string& UIN, uint16_t ID)>;
using TOnAdvancedMsgAck = std::function<void(void* Sender, const std::string& UIN, uint16_t ID,
                                             uint8_t AcceptType, const std::string& AcceptMsg)>;
using TOnAutoMsgResponse = std::function<void(void* Sender, const std::string& UIN, uint16_t ID,
                                              uint8_t RespStatus, const std::string& Msg)>;
using TOnTypingNotification =
    std::function<void(void* Sender, const std::string& UIN, uint16_t NotificationType)>;
using TOnICBMError = std::function<void(void* Sender, uint16_t ErrorCode)>;
// Holding true: SNACs started waiting for the server's rate limits; false: all have been sent.
using TOnPacing = std::function<void(void* Sender, bool Holding)>;
using TOnContactListRecv = std::function<void(void* Sender, const std::string& UIN,
                                              const std::vector<std::string>& ContactList)>;
using TOnContactListRequest =
    std::function<void(void* Sender, const std::string& UIN, const std::string& Reason)>;
using TOnSMSReply =
    std::function<void(void* Sender, const std::string& Source, const std::string& SmsSender,
                       const std::string& Time, const std::string& Text)>;
using TOnDirectPacketAck = std::function<void(void* Sender, uint16_t ID)>;

using TOnStatusChange = std::function<void(void* Sender, const std::string& UIN, uint32_t Status)>;
using TOnOnlineInfo = std::function<void(
    void* Sender, const std::string& UIN, uint16_t Port, const std::string& InternalIP,
    const std::string& ExternalIP, TDateTime OnlineTime, uint16_t IdleTime, uint32_t ICQVersion,
    uint32_t MirandaVersion, uint8_t ProtoVer, const std::string& UserCaps, uint16_t AvatarId,
    uint8_t AvatarFlags, const std::string& AvatarHash, bool NewXStatusSet,
    uint8_t NewXStatusMoodNum, const std::string& NewXStatusNote)>;

using TOnAuthRequest =
    std::function<void(void* Sender, const std::string& UIN, const std::string& Reason)>;
using TOnAuthResponse = std::function<void(void* Sender, const std::string& UIN, bool Granted,
                                           const std::string& Reason)>;
using TOnServerListRecv =
    std::function<void(void* Sender, const std::vector<TSrvContactItem>& SrvContactList)>;
using TOnSSLChangeResponse = std::function<void(void* Sender, uint32_t Id, uint16_t ErrorCode)>;

using TOnUserGeneralInfo = std::function<void(
    void* Sender, const std::string& UIN, const std::string& NickName, const std::string& FirstName,
    const std::string& LastName, const std::string& Email, const std::string& City,
    const std::string& State, const std::string& Phone, const std::string& Fax,
    const std::string& Street, const std::string& Cellular, const std::string& Zip,
    const std::string& Country, uint8_t TimeZone, bool PublishEmail)>;
using TOnUserWorkInfo = std::function<void(
    void* Sender, const std::string& UIN, const std::string& WCity, const std::string& WState,
    const std::string& WPhone, const std::string& WFax, const std::string& WAddress,
    const std::string& WZip, const std::string& WCountry, const std::string& WCompany,
    const std::string& WDepartment, const std::string& WPosition, const std::string& WOccupation,
    const std::string& WHomePage)>;
using TOnUserInfoMore = std::function<void(
    void* Sender, const std::string& UIN, uint16_t Age, uint8_t Gender, const std::string& HomePage,
    uint16_t BirthYear, uint16_t BirthMonth, uint16_t BirthDay, const std::string& Lang1,
    const std::string& Lang2, const std::string& Lang3)>;
using TOnUserInfoAbout =
    std::function<void(void* Sender, const std::string& UIN, const std::string& About)>;
using TOnUserInfoInterests = std::function<void(void* Sender, const std::string& UIN,
                                                const std::vector<std::string>& Interests)>;
using TOnUserInfoMoreEmails = std::function<void(void* Sender, const std::string& UIN,
                                                 const std::vector<std::string>& Emails)>;
using TOnUserInfoBackground =
    std::function<void(void* Sender, const std::string& UIN, const std::vector<std::string>& Pasts,
                       const std::vector<std::string>& Affiliations)>;
using TOnUserInfoShort = std::function<void(
    void* Sender, const std::string& UIN, const std::string& NickName, const std::string& FirstName,
    const std::string& LastName, const std::string& Email, bool UserFound, bool AuthRequired)>;
using TOnUserFound = std::function<void(
    void* Sender, const std::string& UIN, const std::string& Nick, const std::string& FirstName,
    const std::string& LastName, const std::string& Email, uint16_t Status, uint8_t Gender,
    uint8_t Age, bool SearchComplete, bool Authorize)>;
using TOnInfoChanged = std::function<void(void* Sender, TInfoType InfoType, bool ChangedOk)>;
using TOnSMSAck =
    std::function<void(void* Sender, const std::string& Source, const std::string& Network,
                       const std::string& MsgId, bool Deliverable)>;

// Direct connections and file transfer (passed through from the direct connection manager).
using TOnPktDirectParse = std::function<void(void* Sender, const uint8_t* Buffer, uint32_t BufLen,
                                             bool Incoming, uint32_t UIN)>;
using TOnFTRequest = std::function<void(void* Sender, const TFTRequestRec& RequestRec)>;
// TOnDirectLimit, a direct session closed because its peer went past a limit: direct_limit.h.
using TOnFTInit =
    std::function<void(void* Sender, uint32_t UIN, uint32_t FileCount, uint32_t TotalBytes,
                       uint32_t Speed, const std::string& NickName)>;
using TOnFTStart =
    std::function<void(void* Sender, const TFTStartRec& StartRec, const std::string& FileName,
                       uint32_t FileSize, uint32_t Speed)>;
using TOnFTFileData = std::function<void(void* Sender, uint32_t UIN, const uint8_t* Data,
                                         uint32_t DataLen, bool LastPacket)>;
using TOnSendFileStart =
    std::function<void(void* Sender, uint32_t UIN, const TSendFileRec& SendFileRec)>;
// The handler fills Data (room for DataLen bytes), sets DataLen to the bytes written and
// IsLastPacket when the file ends.
using TOnSendFileData = std::function<void(void* Sender, uint32_t UIN, uint8_t* Data,
                                           uint32_t& DataLen, bool& IsLastPacket)>;
